#pragma once
// The screen overlay: the statistics text, the logo with its circling heading marker, the
// map with the view cone and the helicopter, the help pages and the one-line notice.

#include "core/FrameStats.h"

#include <memory>
#include <string>
#include <vector>

class CDevice;
class CFont;
class CGfxTexture;

// The grouped number form of the statistics: 1234567 -> "1,234,567".
std::string FormatCount(int n);
// A float with 4 significant digits, no trailing zeros: 16.66668 -> "16.67".
std::string FormatFloat(float f);

// The one-line on-screen notice; the camera's map-edge clamp is its only writer.
struct SNotice
{
    std::string m_strText;
    float m_fEndTime = 0.0f;
    int m_nLines = 1;
};
SNotice& OnScreenNotice();
// Shows the notice until the application time reaches fEndTime.
void ShowNotice(const std::string& strText, float fEndTime);

// What the overlay shows of the frame besides the statistics.
struct SOverlayView
{
    float m_fTime = 0.0f;            // application time
    int m_nHudMode = 0;              // 0 off, 1 short, 2 full
    bool m_bMap = false;
    int m_nHelpPage = -1;            // -1 none, 0..2
    double m_fCameraHeading = 0.0;   // the camera's compass bearing (GetHeading)
    float m_afCamera[2] = {0, 0};    // camera position x, y
    float m_afHelicopter[2] = {0, 0};
    float m_fTerrainSide = 65000.0f; // feet
    float m_fVisibility = 50000.0f;  // feet
    float m_fGlobalSaturation = 1.0f;
    float m_fBaseWindStrength = 0.1f;
};

// The statistics lines of one frame: y position and text, in drawing order.
struct SHudLine
{
    int m_nY;
    std::string m_strText;
};
std::vector<SHudLine> StatisticsLines(const SFrameStats& sStats, const SOverlayView& sView, int nHeight);

// Pixel-space drawing for the 2D layers (loading screen, overlay, help pages): y down,
// identity view and world, no shaders, lighting, fog, culling, alpha test or depth; blended.
void SetScreenSpaceStates(float fWidth, float fHeight);

// Map placement of a world point: world +x runs to the left, +y downwards.
void MapPoint(float fX, float fY, float fSide, int nWidth, float& fMapX, float& fMapY);

class COverlay
{
public:
    COverlay();
    ~COverlay();
    COverlay(const COverlay&) = delete;
    COverlay& operator=(const COverlay&) = delete;

    // The five images built into the program; a missing one is fatal.
    void CreateTextures(CDevice* pDevice);
    // The screen font ("Arial", height 10); false when it cannot be made.
    bool CreateFont(CDevice* pDevice);
    // Restores the font's device objects after a reset.
    void RestoreFont(CDevice* pDevice);
    // Takes the map image ("/map.dds"); held while the overlay lives.
    void SetMap(CGfxTexture* pMap);

    void DrawStatistics(const SFrameStats& sStats, const SOverlayView& sView);
    void DrawOverlay(const SOverlayView& sView);
    void DrawHelpPage(const SOverlayView& sView);

    CFont* Font() { return m_pFont.get(); }

private:
    void ComputeLayout(unsigned uiWidth, unsigned uiHeight);
    void SetOverlayStates();

    std::unique_ptr<CFont> m_pFont;
    CGfxTexture* m_pLogo = nullptr;
    CGfxTexture* m_pCompass = nullptr;
    CGfxTexture* m_apHelp[3] = {nullptr, nullptr, nullptr};
    CGfxTexture* m_pMap = nullptr;
    // Layout, computed once from the first frame's size.
    bool m_bLayout = false;
    float m_fW = 0, m_fH = 0;
    float m_fConeLength = 0;
};
