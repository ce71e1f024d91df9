#pragma once
// An offscreen device with the demo's effect and one small species on disk (a reference tree
// model with solid bark, leaf and shadow textures), for the species renderer's tests and
// benchmark. The camera looks at the tree horizontally from -y.

#include "core/FrameStats.h"
#include "math/Matrix.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/KelDx9.h"
#include "render/Tree.h"
#include "treert/TreeModel.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A8R8G8B8 colours of the scene's textures.
constexpr std::uint32_t c_uiSceneClear = 0x00000000;
constexpr std::uint32_t c_uiBarkColour = 0xffc08040;
constexpr std::uint32_t c_uiLeafColour = 0xff40c040;

// Writes an uncompressed A8R8G8B8 DDS file of one colour.
void WriteSolidDds(const std::filesystem::path& cPath, unsigned uiSize, std::uint32_t uiArgb);
// Writes a 4 x 4 A8R8G8B8 DDS file: its top two rows one colour, the bottom two another.
void WriteSplitDds(const std::filesystem::path& cPath, std::uint32_t uiTop, std::uint32_t uiBottom);
// Writes pixels (A8R8G8B8, row 0 at the top) as a PNG for looking at.
bool SavePng(const std::string& strPath, unsigned uiWidth, unsigned uiHeight, const std::vector<std::uint32_t>& vPixels);

class CTreeScene
{
public:
    CTreeScene(unsigned uiWidth, unsigned uiHeight);
    ~CTreeScene();

    bool Valid() const { return m_bValid; }
    const std::string& Error() const { return m_strError; }

    // Writes the model and its textures into a directory of their own and loads the species.
    std::unique_ptr<CTree> LoadSpecies(const STreeModel& rModel, const std::string& strName, int nIndex = 0,
                                       bool bDoubleSidedFronds = true);

    // Places the camera at eye looking at at (z up) and sets the projection parameters.
    void SetCamera(const float* pEye, const float* pAt, float fFovDegrees = 40.0f);
    // The camera that frames a species' box from -y at the given distance factor.
    void FrameSpecies(const CTree& rTree, float fDistance = 2.2f);

    // Clears, draws the instance's branches, fronds and leaves (the parts flagged) and reads
    // the frame back.
    enum EParts : unsigned
    {
        PART_BRANCHES = 1,
        PART_FRONDS = 2,
        PART_LEAVES = 4,
        PART_ALL = 7
    };
    void Clear();
    void Draw(CTree& rTree, const STreeDrawInstance& sInstance, unsigned uiParts, SFrameStats& sStats);
    std::vector<std::uint32_t> Read();

    // The box's corners projected to pixels: x0, y0, x1, y1 (row 0 at the top).
    std::array<float, 4> ProjectedBox(const CTree& rTree, const float* pOffset) const;

    CDevice& Device() { return *m_pDevice; }
    CEffect& Effect() { return *CTree::GetEffect(); }
    const D3DXMATRIX& ViewProjection() const { return m_mViewProjection; }
    unsigned Width() const { return m_uiWidth; }
    unsigned Height() const { return m_uiHeight; }
    const std::filesystem::path& Directory() const { return m_cDir; }
    CGfxTexture* WhiteTexture() const { return m_cWhite.GetTexture(); }

private:
    unsigned m_uiWidth, m_uiHeight;
    bool m_bValid = false;
    std::string m_strError;
    std::unique_ptr<COffscreenContext> m_pContext;
    std::unique_ptr<CDevice> m_pDevice;
    std::filesystem::path m_cDir;
    CTexture m_cWhite, m_cShadowMap;
    D3DXMATRIX m_mViewProjection;
};
