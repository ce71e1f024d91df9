#include "trees/Trees.h"

#include "trees/Textures.h"
#include "treert/TreeFileWriter.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace forestgen
{
namespace
{
using V3 = std::array<float, 3>;
constexpr float c_fPi = 3.14159265f;
constexpr float c_fAlphaRef = 84.0f / 255.0f;

V3 Normalize(V3 v)
{
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return l > 0 ? V3 { v[0] / l, v[1] / l, v[2] / l } : v;
}

float Shade(const float* pN, const SBakeLight& light, bool bTwoSided, float fWrap)
{
    if (!pN)
        return light.fAmbient + light.fDiffuse * 0.6f;
    float d = pN[0] * light.aDir[0] + pN[1] * light.aDir[1] + pN[2] * light.aDir[2];
    if (bTwoSided)
        d = std::fabs(d);
    d = std::max(0.0f, fWrap + (1.0f - fWrap) * d);
    return light.fAmbient + light.fDiffuse * d;
}

void DrawStrips(CRaster& r, const StripGeometry& g, const CImage* pTex, float fAlphaRef, const SBakeLight& light, bool bTwoSided)
{
    if (g.m_nLodIndex < 0 || !g.m_pCoords || g.m_fAlphaTestValue >= 255.0f)
        return;
    auto vert = [&](std::uint16_t i) {
        const float* p = g.m_pCoords + 3 * i;
        const float* t = g.m_pTexCoords0 ? g.m_pTexCoords0 + 2 * i : nullptr;
        const float s = Shade(g.m_pNormals ? g.m_pNormals + 3 * i : nullptr, light, bTwoSided, bTwoSided ? 0.2f : 0.0f);
        return SRasterVertex { p[0], p[1], p[2], t ? t[0] : 0.0f, t ? t[1] : 0.0f, s, s, s };
    };
    for (int sidx = 0; sidx < g.m_usStripCount; ++sidx)
    {
        const std::uint16_t* pIdx = g.m_pStrips[sidx];
        const int n = g.m_pStripLengths[sidx];
        for (int k = 2; k < n; ++k)
        {
            const std::uint16_t a = pIdx[k - 2], b = pIdx[k - 1], c = pIdx[k];
            if (a == b || b == c || a == c)
                continue;
            r.Triangle(vert(a), vert(b), vert(c), pTex, fAlphaRef);
        }
    }
}

void DrawLeaves(CRaster& r, const LeafGeometry& g, const CImage& cComposite, const SBakeLight& light)
{
    if (!g.m_bIsActive || g.m_nDiscreteLodLevel < 0 || g.m_fAlphaTestValue >= 255.0f)
        return;
    const float fRef = std::max(c_fAlphaRef, g.m_fAlphaTestValue / 255.0f);
    for (int i = 0; i < g.m_usLeafCount; ++i)
    {
        const float* c = g.m_pCenterCoords + 3 * i;
        const float* k = g.m_pLeafMapCoords[i];
        const float* t = g.m_pLeafMapTexCoords[i];
        const float s = Shade(g.m_pNormals ? g.m_pNormals + 3 * i : nullptr, light, false, 0.35f);
        SRasterVertex v[4];
        for (int j = 0; j < 4; ++j)
            v[j] = { c[0] + k[4 * j], c[1] + k[4 * j + 1], c[2] + k[4 * j + 2], t[2 * j], t[2 * j + 1], s, s, s };
        r.Triangle(v[0], v[1], v[2], &cComposite, fRef);
        r.Triangle(v[0], v[2], v[3], &cComposite, fRef);
    }
}

void SetRuntimeCamera(const V3& eye, const V3& target)
{
    const V3 dir = Normalize({ target[0] - eye[0], target[1] - eye[1], target[2] - eye[2] });
    CArbolixRT::SetCamera(eye.data(), dir.data());
}

void DrawQuad(CRaster& r, const BillboardGeometry& b, const CImage& cComposite)
{
    if (!b.m_bIsActive || !b.m_pCoords || b.m_fAlphaTestValue >= 255.0f)
        return;
    SRasterVertex v[4];
    for (int j = 0; j < 4; ++j)
        v[j] = { b.m_pCoords[3 * j], b.m_pCoords[3 * j + 1], b.m_pCoords[3 * j + 2], b.m_pTexCoords[2 * j], b.m_pTexCoords[2 * j + 1], 1, 1, 1 };
    const float fRef = std::max(c_fAlphaRef, b.m_fAlphaTestValue / 255.0f);
    r.Triangle(v[0], v[1], v[2], &cComposite, fRef);
    r.Triangle(v[0], v[2], v[3], &cComposite, fRef);
}

std::uint32_t SpeciesSeed(const SDesign& d, std::uint32_t uiRunSeed)
{
    // Model seeds 0 and 1 have special meanings; keep to 2 .. 999999.
    return 2 + HashText(d.strName, uiRunSeed * 7919u + static_cast<std::uint32_t>(d.nDesignSeed)) % 999998u;
}

std::mutex g_mBarkCache;
std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<SBarkMaps>> g_mapBark;
std::map<std::pair<std::string, std::uint32_t>, std::vector<CImage>> g_mapBillboards;
} // namespace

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

void DrawTree(CRaster& r, CGrownSpecies& s, const CImage& cComposite, float fLod, const V3& eye, const V3& target, const SBakeLight& light)
{
    SetRuntimeCamera(eye, target);
    CArbolixRT& t = s.Tree();
    t.SetLodLevel(fLod);
    TreeGeometry g;
    t.GetGeometry(g, CArbolixRT::BranchGeometry | CArbolixRT::FrondGeometry | CArbolixRT::LeafGeometryFlag);
    DrawStrips(r, g.m_sBranches, &s.Bark().cColor, 0.0f, light, false);
    DrawStrips(r, g.m_sFronds, &cComposite, c_fAlphaRef, light, true);
    DrawLeaves(r, g.m_sLeaves0, cComposite, light);
    DrawLeaves(r, g.m_sLeaves1, cComposite, light);
}

void DrawBillboard(CRaster& r, CGrownSpecies& s, const CImage& cComposite, float fLod, const V3& eye, const V3& target)
{
    SetRuntimeCamera(eye, target);
    CArbolixRT& t = s.Tree();
    t.SetLodLevel(fLod);
    TreeGeometry g;
    t.GetGeometry(g, CArbolixRT::BillboardGeometryFlag | CArbolixRT::SingleBillboardImage);
    DrawQuad(r, g.m_sBillboard0, cComposite);
    DrawQuad(r, g.m_sHorizontalBillboard, cComposite);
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
// The billboard images of one species: directions 0..n-1, then the view from above.
std::vector<CImage> RenderBillboards(CGrownSpecies& s, const CImage& cComposite, const SBakeLight& light)
{
    const auto box = s.Box();
    const float W = s.BillboardWidth(), H = box[5];
    const int n = std::max(1, s.Design().n360Images);
    const auto rc = SCompositeLayout::Billboard(0, 0);
    const float fDist = 4.0f * std::max(W, H) + 10.0f;
    std::vector<CImage> v;
    const float fLod = LastDetailedLod(s);
    for (int k = 0; k < n; ++k)
    {
        // Image k is the one the runtime picks when the camera sits at azimuth 360 k / n
        // as seen from the tree.
        const float phi = 2.0f * c_fPi * static_cast<float>(k) / static_cast<float>(n);
        const V3 toCam { std::cos(phi), std::sin(phi), 0.0f };
        // Seen from a little above: each point is projected along that view onto the
        // vertical card through the trunk, so the card matches the tree from low views and
        // from the views of a camera above the canopy alike.
        const float fTan = std::tan(s.Design().fBakeElevation * c_fPi / 180.0f);
        const V3 right { -toCam[1], toCam[0], 0.0f }; // screen right for a camera looking at -toCam
        SCamera cam;
        cam.mViewProj = { right[0] / (W * 0.5f), -fTan * toCam[0] / (H * 0.5f), -toCam[0] / (2 * fDist), 0,
                          right[1] / (W * 0.5f), -fTan * toCam[1] / (H * 0.5f), -toCam[1] / (2 * fDist), 0,
                          0, 1.0f / (H * 0.5f), 0, 0,
                          0, -1.0f, 0.5f, 1 };
        CRaster r(rc.w, rc.h, 3);
        r.SetCamera(cam);
        const float fElev = std::atan(fTan);
        const V3 eye { toCam[0] * fDist * std::cos(fElev), toCam[1] * fDist * std::cos(fElev), H * 0.5f + fDist * std::sin(fElev) };
        const V3 target { 0.0f, 0.0f, H * 0.5f };
        // Leaves face this camera, as in the forest's far view.
        DrawTree(r, s, cComposite, fLod, eye, target, light);
        v.push_back(r.Resolve());
    }
    {
        const float cx = (box[0] + box[3]) * 0.5f, cy = (box[1] + box[4]) * 0.5f;
        const V3 eye { cx, cy, box[5] + fDist };
        CRaster r(rc.w, rc.h, 3);
        r.SetCamera(OrthoCamera(eye, { 0, 0, -1 }, { 0, 1, 0 }, box[0] - cx, box[3] - cx, box[1] - cy, box[4] - cy, 0.1f, 2 * fDist + box[5]));
        DrawTree(r, s, cComposite, fLod, eye, { cx, cy, 0.0f }, light);
        v.push_back(r.Resolve());
    }
    for (CImage& img : v)
        img.BleedColor(6);
    return v;
}
} // namespace

void BakeBillboards(CImage& cComposite, CGrownSpecies& s, const SBakeLight& light)
{
    // A species grown from the same design and seed looks the same in every environment
    // (only its slot in the map differs): its images are rendered once per run.
    std::vector<CImage> vImages;
    {
        std::lock_guard lock(g_mBarkCache);
        auto it = g_mapBillboards.find({ s.Design().strName, s.ModelSeed() });
        if (it != g_mapBillboards.end() && light.aDir == SBakeLight().aDir && light.fAmbient == SBakeLight().fAmbient &&
            light.fDiffuse == SBakeLight().fDiffuse)
            vImages = it->second;
    }
    if (vImages.empty())
    {
        vImages = RenderBillboards(s, cComposite, light);
        std::lock_guard lock(g_mBarkCache);
        g_mapBillboards[{ s.Design().strName, s.ModelSeed() }] = vImages;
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

} // namespace forestgen
