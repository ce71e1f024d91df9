#pragma once
// The sun's lens flare: a row of additive flare elements on the line from the sun through
// the screen centre, and a glow around the sun, drawn in pixel space after the scene.

#include "render/KelDx9.h"

#include <array>
#include <string>
#include <vector>

struct SFlareElement
{
    CTexture* m_pTexture = nullptr;
    float m_fPosition = 0.0f; // -1 the sun, 0 the screen centre, 1 opposite the sun
    float m_fHalfSize = 0.0f; // pixels
    const float* m_pColor = nullptr; // r, g, b, a
};

// One flare vertex in pixel space.
struct SFlareVertex
{
    float m_afPosition[3];
    DWORD m_dwColor;
    float m_afTexCoord[2];
};
static_assert(sizeof(SFlareVertex) == 24);

class CLensFlare
{
public:
    static constexpr int c_nNumElements = 8;

    CLensFlare();

    // Loads the eight element textures and "GlowFlare.dds" from the flare directory and
    // stores the glow and brightness parameters.
    void Load(const std::string& strFlareDirectory, float fGlowSize, const std::array<float, 3>& afGlowColor,
              float fMaxBrightness, float fMaxGlowBrightness);
    void SetSunPosition(float x, float y);
    // Scales by the maxima and clamps each to 0..1.
    void SetBrightness(float fBrightness, float fGlow);
    void SetOnScreen(bool bOnScreen) { m_bOnScreen = bOnScreen; }
    // The visible fraction of the sun, 0..1.
    void SetSunVisibility(float fVisibility) { m_fSunVisibility = fVisibility; }
    void Render(float fScreenWidth, float fScreenHeight) const;

    // Where element nIndex is centred for the sun and screen size given.
    static std::array<float, 2> ElementCentre(float fPosition, float fSunX, float fSunY, float fWidth,
                                             float fHeight);
    // The packed colour of an element: rgb of the element, alpha scaled by the intensity.
    static DWORD ElementColor(const float* pColor, float fIntensity);
    // Whether Render would draw anything.
    bool WouldDraw() const;

    float GetFlareBrightness() const { return m_fFlareBrightness; }
    float GetGlowBrightness() const { return m_fGlowBrightness; }
    bool IsGlowEnabled() const { return m_bGlowEnabled; }
    const std::vector<SFlareElement>& Elements() const { return m_vElements; }

private:
    float m_fSunX = 0.0f;
    float m_fSunY = 0.0f;
    float m_fFlareBrightness = 0.0f;
    float m_fGlowBrightness = 0.0f;
    bool m_bOnScreen = false;
    float m_fGlowSize = 0.0f;
    std::vector<SFlareElement> m_vElements;
    bool m_bEnabled = true;
    CTexture m_cGlowTexture;
    float m_fSunVisibility = 1.0f;
    std::array<float, 3> m_afGlowColor{1.0f, 1.0f, 1.0f};
    float m_fMaxBrightness = 0.75f;
    float m_fMaxGlowBrightness = 1.0f;
    bool m_bGlowEnabled = true;
    // One texture per distinct flare file, shared by the elements that use it.
    std::array<CTexture, 5> m_acTextures;
};
