#pragma once
// Forestgen's offscreen renderer: the demo's species renderer (CTree) with the forest's
// effect on a headless GL context. It bakes the billboard images and draws the trees and
// billboards for the gallery and the checks, lit as the forest lights a tree.

#include "render/Tree.h"
#include "trees/Image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class COffscreenContext;
class CDevice;

namespace forestgen
{

class CGrownSpecies;

// Row-major matrix for row vectors (p' = p x M), clip depth 0..1.
using Mat4 = std::array<float, 16>;

// A view: its projection and where the eye sits and looks, which turns the leaf cards.
struct SCamera
{
    Mat4 mViewProj {};
    std::array<float, 3> afEye {}, afDir {};
};

// Camera looking from eye along dir with the given up; ortho spans [l, r] x [b, t] in the
// view's right and up axes; perspective has a vertical field of view in degrees.
SCamera OrthoCamera(const std::array<float, 3>& eye, const std::array<float, 3>& dir, const std::array<float, 3>& up,
                    float l, float r, float b, float t, float fNear, float fFar);
SCamera PerspectiveCamera(const std::array<float, 3>& eye, const std::array<float, 3>& target, float fFovY, float fAspect,
                          float fNear, float fFar);

// The sun the billboards are baked under: the environments' suns stand 40 to 50 degrees
// high with about 0.4 ambient; the billboards are shared by every environment whose sun is
// on the same side (BillboardBakeLight turns it). Checks light
// a scene as an environment does: its sun, ambient and saturations.
struct SBakeLight
{
    std::array<float, 3> afDir { 0.70710678f, 0.0f, 0.70710678f }; // towards the sun, unit
    float fAmbient = CTree::c_fBillboardPictureAmbient;
    std::array<float, 3> afSun { 1.0f, 1.0f, 1.0f };
    float fGlobalSaturation = 1.0f, fBranchSaturation = 1.0f, fFrondSaturation = 1.0f, fLeafSaturation = 1.0f,
          fBillboardSaturation = 1.0f;
};

class CBakeScene
{
public:
    // The largest image (with its supersampling) any caller draws.
    static constexpr int c_nMaxFrame = 576;
    // The one scene of the process, made on first use. llvmpipe is pinned to a fixed
    // thread count and software rendering, so every machine bakes the same bytes.
    // Throws std::runtime_error when no GL context can be made.
    static CBakeScene& Get();
    ~CBakeScene();

    // The composite leaf map the trees and billboards are drawn from (written with its
    // coverage-keeping mips, as the environment's file is) and the self-shadow map.
    void UseLeafMap(const CImage& cComposite, const CImage& cSelfShadow, int nSpecies);
    // The species renderer of a grown species (loaded once per species, seed and slot).
    CTree& Species(CGrownSpecies& s);

    // The light the following draws use, set as the forest sets its effect (the bake's own
    // light by default). A new sun direction reloads the species, whose branch vertices
    // carry the direction they were loaded under.
    void SetLight(const SBakeLight& sLight);
    const SBakeLight& Light() const { return m_sLight; }

    // The tree at level of detail fLod, w x h pixels, each the mean of nSuper x nSuper
    // samples: alpha is the covered share, colour the mean of the covered samples. fShade is
    // the share of direct sun on its ground.
    CImage DrawTree(CGrownSpecies& s, const SCamera& cam, float fLod, int w, int h, int nSuper, float fShade = 1.0f);
    // The billboards the runtime hands out at fLod for this view (the two 360 images as it
    // blends them, and the horizontal image), drawn as the forest draws billboards, with the
    // ground's light byte as their colour.
    CImage DrawBillboard(CGrownSpecies& s, const SCamera& cam, float fLod, int w, int h, int nSuper,
                         std::uint8_t ucLight = 255);

private:
    struct SBillboardDraw
    {
        float fAlphaTest;
        int nSlot, nImage; // table entries
        std::uint32_t uiColour;
    };
    CBakeScene();
    void Begin(const SCamera& cam, int w, int h, int nSuper, std::uint32_t uiClear);
    CImage Render(const SCamera& cam, int w, int h, int nSuper, const std::function<void()>& fnDraw);
    void DrawSpecies(CTree& t, float fLod, float fShade);
    void DrawQuads(const std::vector<SBillboardDraw>& vDraws);

    std::unique_ptr<COffscreenContext> m_pContext;
    std::unique_ptr<CDevice> m_pDevice;
    std::filesystem::path m_cDir;
    int m_nLeafMaps = 0;
    SBakeLight m_sLight;
    std::map<std::tuple<std::string, std::uint32_t, int, std::array<float, 3>>, std::unique_ptr<CTree>> m_mapTrees;
};

} // namespace forestgen
