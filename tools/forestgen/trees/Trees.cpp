#include "trees/Trees.h"

#include "trees/Textures.h"
#include "treert/TreeFileWriter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace forestgen
{
namespace
{
using V3 = std::array<float, 3>;
constexpr float c_fPi = 3.14159265f;
constexpr float c_fAlphaRef = 84.0f / 255.0f;
// Samples per billboard texel side.
constexpr int c_nBakeSuper = 2;

std::uint32_t SpeciesSeed(const SDesign& d, std::uint32_t uiRunSeed)
{
    // Model seeds 0 and 1 have special meanings; keep to 2 .. 999999.
    return 2 + HashText(d.strName, uiRunSeed * 7919u + static_cast<std::uint32_t>(d.nDesignSeed)) % 999998u;
}

std::mutex g_mBarkCache;
std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<SBarkMaps>> g_mapBark;
// Baked images by species name, model seed and the sun's azimuth they were baked under.
std::map<std::tuple<std::string, std::uint32_t, float>, std::vector<CImage>> g_mapBillboards;
} // namespace

SBakeLight BillboardBakeLight(float fSunAzimuth)
{
    SBakeLight l;
    const float fHorizontal = std::hypot(l.afDir[0], l.afDir[1]);
    l.afDir[0] = fHorizontal * std::cos(fSunAzimuth);
    l.afDir[1] = fHorizontal * std::sin(fSunAzimuth);
    return l;
}

float SunAzimuth(const std::array<float, 3>& afSun)
{
    // The demo drops the sun's y: only the side of x counts.
    return afSun[0] < 0.0f ? c_fPi : 0.0f;
}

SCompositeLayout::SRect SCompositeLayout::Billboard(int nSlot, int nImage)
{
    return { nImage * c_nTile + c_nPad, nSlot * c_nTile + c_nPad, c_nTile - 2 * c_nPad, c_nTile - 2 * c_nPad };
}

SCompositeLayout::SRect SCompositeLayout::Leaf(int nSlot, int nTexture)
{
    const int x0 = nSlot * (c_nLeafTile + c_nFrondW), y0 = c_nMaxSpecies * c_nTile;
    return { x0 + c_nPad, y0 + nTexture * c_nLeafTile + c_nPad, c_nLeafTile - 2 * c_nPad, c_nLeafTile - 2 * c_nPad };
}

SCompositeLayout::SRect SCompositeLayout::Frond(int nSlot)
{
    const int x0 = nSlot * (c_nLeafTile + c_nFrondW) + c_nLeafTile, y0 = c_nMaxSpecies * c_nTile;
    return { x0 + c_nPad, y0 + c_nPad, c_nFrondW - 2 * c_nPad, c_nFrondH - 2 * c_nPad };
}

TexCoords8 SCompositeLayout::Coords(const SRect& r, bool bCorner0Right)
{
    const float n = static_cast<float>(c_nSize);
    const float s0 = r.x / n, s1 = (r.x + r.w) / n;
    const float tTop = 1.0f - r.y / n, tBottom = 1.0f - (r.y + r.h) / n;
    if (bCorner0Right)
        return { s1, tTop, s0, tTop, s0, tBottom, s1, tBottom };
    return { s0, tTop, s1, tTop, s1, tBottom, s0, tBottom };
}

CGrownSpecies::CGrownSpecies(SDesign sDesign, int nSlot, std::uint32_t uiRunSeed)
    : m_sDesign(std::move(sDesign)), m_nSlot(nSlot), m_pTree(std::make_unique<CArbolixRT>())
{
    STreeModel m = m_sDesign.sModel;
    m.m_cTreeInfo.m_uiSeed = SpeciesSeed(m_sDesign, uiRunSeed);
    m_uiModelSeed = m.m_cTreeInfo.m_uiSeed;
    CCompositeCoords cc;
    for (std::size_t i = 0; i < m.m_cTreeInfo.m_cLeafInfo.m_vTextures.size(); ++i)
        cc.m_vLeafCoords.push_back(SCompositeLayout::Coords(SCompositeLayout::Leaf(nSlot, static_cast<int>(i)), false));
    for (std::size_t i = 0; i < m.m_sFronds.m_vTextures.size(); ++i)
        cc.m_vFrondCoords.push_back(SCompositeLayout::Coords(SCompositeLayout::Frond(nSlot), false));
    const int nImages = std::max(1, m_sDesign.n360Images);
    for (int k = 0; k < nImages; ++k)
        cc.m_vBillboardCoords.push_back(SCompositeLayout::Coords(SCompositeLayout::Billboard(nSlot, k), false));
    cc.m_vBillboardCoords.push_back(SCompositeLayout::Coords(SCompositeLayout::Billboard(nSlot, 8), true));
    cc.m_strName = "CompositeLeafMap.dds";
    m.m_oComposite = cc;
    CProjectionInfo pi;
    pi.m_acVectors[0] = CVec3(1, 0, 0);
    pi.m_acVectors[1] = CVec3(0, 1, 0);
    pi.m_acVectors[2] = CVec3(0, 0, 1);
    pi.m_strName = "CompositeShadowMap.dds";
    m.m_oProjection = pi;
    m_vModel = WriteTreeModel(m);

    const std::string strFile = m_sDesign.path.string();
    CArbolixRT::SetBillboardLod(true);
    CArbolixRT::SetTexCoordFlip(true);
    CArbolixRT& t = *m_pTree;
    if (!t.LoadTree(m_vModel.data(), static_cast<unsigned>(m_vModel.size())))
        throw CDesignError(strFile + ": the written model does not load: " + CArbolixRT::GetLastErrorText());
    t.SetBranchLightingMethod(0);
    t.SetLeafLightingMethod(0);
    t.SetFrondLightingMethod(0);
    if (!t.Compute(nullptr, 1, true))
        throw CDesignError(strFile + ": the tree does not grow: " + CArbolixRT::GetLastErrorText());
    float afBox[6];
    t.GetBoundingBox(afBox);
    std::copy_n(afBox, 6, m_aBox.begin());
    m_fBillboardWidth = t.GetBillboardWidth();

    t.SetLodLevel(1.0f);
    TreeGeometry g;
    t.GetGeometry(g, CArbolixRT::BranchGeometry | CArbolixRT::FrondGeometry | CArbolixRT::LeafGeometryFlag);
    m_nBranchVertices = g.m_sBranches.m_usVertexCount;
    m_nFrondVertices = g.m_sFronds.m_usVertexCount;
    m_nLeaves = g.m_sLeaves0.m_bIsActive ? g.m_sLeaves0.m_usLeafCount : 0;
    if (m_nBranchVertices + m_nFrondVertices > c_nMaxBranchFrondVertices)
        throw CDesignError(strFile + ": " + std::to_string(m_nBranchVertices + m_nFrondVertices) +
                           " branch and frond vertices exceed the budget of " + std::to_string(c_nMaxBranchFrondVertices));
    if (m_nLeaves > c_nMaxLeaves)
        throw CDesignError(strFile + ": " + std::to_string(m_nLeaves) + " leaves exceed the budget of " + std::to_string(c_nMaxLeaves));
    if (t.GetBranchLodCount() < 4 || (m_nLeaves > 0 && t.GetLeafLodCount() < 4))
        throw CDesignError(strFile + ": a species needs at least four levels of detail");

    std::lock_guard lock(g_mBarkCache);
    auto& p = g_mapBark[{ m_sDesign.strName, uiRunSeed }];
    if (!p)
        p = std::make_shared<SBarkMaps>(PaintBark(m_sDesign.sBark, HashText(m_sDesign.strName + "bark", uiRunSeed)));
    m_pBark = p;
}

float LastDetailedLod(CGrownSpecies& s)
{
    const int nLeafLevels = std::max<int>(1, s.Tree().GetLeafLodCount());
    return 1.0f / static_cast<float>(nLeafLevels + 1) + s.Design().sModel.m_fTransitionStart + 0.01f;
}

CImage PaintCardsAndFronds(const std::vector<SDesign>& vDesigns, std::uint32_t uiRunSeed)
{
    CImage c(SCompositeLayout::c_nSize, SCompositeLayout::c_nSize);
    for (std::size_t s = 0; s < vDesigns.size(); ++s)
    {
        const SDesign& d = vDesigns[s];
        for (std::size_t i = 0; i < d.vLeafStyles.size(); ++i)
        {
            const auto rc = SCompositeLayout::Leaf(static_cast<int>(s), static_cast<int>(i));
            CImage img = PaintLeaf(d.vLeafStyles[i], HashText(d.strName + "leaf" + std::to_string(i), uiRunSeed), rc.w, rc.h);
            img.BleedColor(4);
            c.Blit(img, rc.x, rc.y);
        }
        for (std::size_t i = 0; i < d.vFrondStyles.size(); ++i)
        {
            const auto rc = SCompositeLayout::Frond(static_cast<int>(s));
            CImage img = PaintFrond(d.vFrondStyles[i], HashText(d.strName + "frond", uiRunSeed), rc.w, rc.h);
            img.BleedColor(4);
            c.Blit(img, rc.x, rc.y);
        }
    }
    return c;
}

namespace
{
// Sum of the covered colour of a view.
double CoveredLight(const CImage& c)
{
    double d = 0.0;
    for (int y = 0; y < c.Height(); ++y)
        for (int x = 0; x < c.Width(); ++x)
        {
            const SRgba& p = c.At(x, y);
            d += p.a * (p.r + p.g + p.b);
        }
    return d;
}

// The billboard images of one species: directions 0..n-1, then the view from above, drawn
// by the species renderer from the leaf map the bake scene holds.
std::vector<CImage> RenderBillboards(CGrownSpecies& s, float fSunAzimuth)
{
    CBakeScene& scene = CBakeScene::Get();
    // The images are baked under the bake's own light turned to the environment's sun,
    // whatever a check set before.
    const SBakeLight sBefore = scene.Light();
    scene.SetLight(BillboardBakeLight(fSunAzimuth));
    const auto box = s.Box();
    const float W = s.BillboardWidth(), H = box[5];
    const int n = std::max(1, s.Design().n360Images);
    const auto rc = SCompositeLayout::Billboard(0, 0);
    const float fDist = 4.0f * std::max(W, H) + 10.0f;
    std::vector<CImage> v;
    const float fLod = LastDetailedLod(s);
    double dSun = 0.0, dShade = 0.0;
    for (int k = 0; k < n; ++k)
    {
        // Image k is the one the runtime picks when the camera sits at azimuth 360 k / n
        // as seen from the tree.
        const float phi = 2.0f * c_fPi * static_cast<float>(k) / static_cast<float>(n);
        const V3 toCam { std::cos(phi), std::sin(phi), 0.0f };
        // Seen from a little above (the design's bake elevation): each point is projected
        // along that view onto the vertical card through the trunk.
        const float fTan = std::tan(s.Design().fBakeElevation * c_fPi / 180.0f);
        const V3 right { -toCam[1], toCam[0], 0.0f }; // screen right for a camera looking at -toCam
        SCamera cam;
        cam.mViewProj = { right[0] / (W * 0.5f), -fTan * toCam[0] / (H * 0.5f), -toCam[0] / (2 * fDist), 0,
                          right[1] / (W * 0.5f), -fTan * toCam[1] / (H * 0.5f), -toCam[1] / (2 * fDist), 0,
                          0, 1.0f / (H * 0.5f), 0, 0,
                          0, -1.0f, 0.5f, 1 };
        const float fElev = std::atan(fTan);
        cam.afEye = { toCam[0] * fDist * std::cos(fElev), toCam[1] * fDist * std::cos(fElev), H * 0.5f + fDist * std::sin(fElev) };
        cam.afDir = { -toCam[0] * std::cos(fElev), -toCam[1] * std::cos(fElev), -std::sin(fElev) };
        // Leaves face this camera, as in the forest's far view.
        v.push_back(scene.DrawTree(s, cam, fLod, rc.w, rc.h, c_nBakeSuper));
        dSun += CoveredLight(v.back());
        dShade += CoveredLight(scene.DrawTree(s, cam, fLod, rc.w, rc.h, c_nBakeSuper, 0.0f));
    }
    {
        const float cx = (box[0] + box[3]) * 0.5f, cy = (box[1] + box[4]) * 0.5f;
        const V3 eye { cx, cy, box[5] + fDist };
        const SCamera cam = OrthoCamera(eye, { 0, 0, -1 }, { 0, 1, 0 }, box[0] - cx, box[3] - cx, box[1] - cy, box[4] - cy, 0.1f,
                                        2 * fDist + box[5]);
        v.push_back(scene.DrawTree(s, cam, fLod, rc.w, rc.h, c_nBakeSuper));
    }
    // The billboard shaders light a picture as its tree is lit: by the ambient, and by the sun
    // as much as the species' crown takes it. So the pictures, drawn in sun, are scaled to the
    // crown's mean brightness in shade around the tree: the sun's pattern across each crown and
    // from view to view stays, its share is added back by the shaders.
    const float fScale = dSun > 0.0 ? static_cast<float>(dShade / dSun) : 1.0f;
    for (CImage& img : v)
        for (int y = 0; y < img.Height(); ++y)
            for (int x = 0; x < img.Width(); ++x)
            {
                SRgba& p = img.At(x, y);
                p.r *= fScale, p.g *= fScale, p.b *= fScale;
            }
    for (CImage& img : v)
        img.BleedColor(6);
    scene.SetLight(sBefore);
    return v;
}

auto FindBaked(const CGrownSpecies& s, float fSunAzimuth)
{
    return g_mapBillboards.find({ s.Design().strName, s.ModelSeed(), fSunAzimuth });
}
} // namespace

bool BillboardsBaked(const CGrownSpecies& s, float fSunAzimuth)
{
    std::lock_guard lock(g_mBarkCache);
    return FindBaked(s, fSunAzimuth) != g_mapBillboards.end();
}

void BakeBillboards(CImage& cComposite, CGrownSpecies& s, float fSunAzimuth)
{
    // A species grown from the same design and seed looks the same in every environment
    // with the sun on the same side (only its slot in the map differs): its images are
    // rendered once per run and sun side.
    std::vector<CImage> vImages;
    {
        std::lock_guard lock(g_mBarkCache);
        if (auto it = FindBaked(s, fSunAzimuth); it != g_mapBillboards.end())
            vImages = it->second;
    }
    if (vImages.empty())
    {
        vImages = RenderBillboards(s, fSunAzimuth);
        std::lock_guard lock(g_mBarkCache);
        g_mapBillboards[{ s.Design().strName, s.ModelSeed(), fSunAzimuth }] = vImages;
    }
    const int n = static_cast<int>(vImages.size()) - 1;
    for (int k = 0; k < n; ++k)
    {
        const auto rc = SCompositeLayout::Billboard(s.Slot(), k);
        cComposite.Blit(vImages[static_cast<std::size_t>(k)], rc.x, rc.y);
    }
    const auto rc = SCompositeLayout::Billboard(s.Slot(), 8);
    cComposite.Blit(vImages.back(), rc.x, rc.y);
}

CImage SelfShadowMap(std::uint32_t uiRunSeed)
{
    return PaintSelfShadow(HashText("selfshadow", uiRunSeed));
}

CImage MakeCompositeMap(std::vector<std::unique_ptr<CGrownSpecies>>& vGrown, const std::vector<SDesign>& vDesigns,
                        std::uint32_t uiRunSeed, float fSunAzimuth)
{
    CImage cComposite = PaintCardsAndFronds(vDesigns, uiRunSeed);
    for (std::size_t i = vGrown.size(); i < vDesigns.size(); ++i)
        vGrown.push_back(std::make_unique<CGrownSpecies>(vDesigns[i], static_cast<int>(i), uiRunSeed));
    // The bake draws the leaves from this environment's cards; the map is handed to the
    // renderer only when some species still needs its images.
    if (std::any_of(vGrown.begin(), vGrown.end(), [&](const auto& p) { return !BillboardsBaked(*p, fSunAzimuth); }))
        CBakeScene::Get().UseLeafMap(cComposite, SelfShadowMap(uiRunSeed), static_cast<int>(vGrown.size()));
    for (auto& g : vGrown)
        BakeBillboards(cComposite, *g, fSunAzimuth);
    return cComposite;
}

std::vector<std::uint8_t> EncodeCompositeMap(const CImage& cComposite, int nSpecies)
{
    std::vector<SRegion> v;
    // Regions in this order: per species its nine billboard tiles, two leaf tiles and its frond
    // tile (twelve, so the billboard tiles' parity is their image's).
    auto add = [&](const SCompositeLayout::SRect& r, bool bBillboard) { v.push_back({ r.x, r.y, r.w, r.h, bBillboard, !bBillboard }); };
    for (int s = 0; s < nSpecies; ++s)
    {
        for (int k = 0; k <= 8; ++k)
            add(SCompositeLayout::Billboard(s, k), true);
        add(SCompositeLayout::Leaf(s, 0), false);
        add(SCompositeLayout::Leaf(s, 1), false);
        add(SCompositeLayout::Frond(s), false);
    }
    return EncodeDds(cComposite, true, c_fAlphaRef, std::move(v));
}

} // namespace forestgen
