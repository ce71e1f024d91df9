// The generated glade through the demo's loading steps: its rocks and logs load with every
// level and draw where they stand, and the passes of a frame as the device records them.
#include "forestrender/GladeFixture.h"

#include "render/MeshModel.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Pixel rectangle (x0, y0, x1, y1) of a mesh instance's box, the whole frame when a corner
// lies behind the camera.
std::array<float, 4> ScreenBox(const CGladeTest& t, const CMeshInstance& m, unsigned w, unsigned h,
                               bool (CGladeTest::*pProject)(const float*, float&, float&) const)
{
    const std::array<float, 6> b = m.GetBoundingBox();
    std::array<float, 4> r = {1e9f, 1e9f, -1e9f, -1e9f};
    for (int k = 0; k < 8; ++k)
    {
        const float p[3] = {m.m_afPos[0] + b[(k & 1) ? 3 : 0], m.m_afPos[1] + b[(k & 2) ? 4 : 1],
                            m.m_afPos[2] + b[(k & 4) ? 5 : 2]};
        float x, y;
        if (!(t.*pProject)(p, x, y))
            return {0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)};
        r = {std::min(r[0], x), std::min(r[1], y), std::max(r[2], x), std::max(r[3], y)};
    }
    return r;
}
} // namespace

class CGladeMeshTest : public CGladeTest
{
protected:
    std::array<float, 4> BoxOf(const CMeshInstance& m) const
    {
        return ScreenBox(*this, m, c_uiWidth, c_uiHeight, &CGladeMeshTest::Project);
    }
    using CGladeTest::Project;
};

TEST_F(CGladeMeshTest, RocksAndLogsLoadEveryLevelAndDrawWhereTheyStand)
{
    LoadGlade();
    const std::vector<SMeshSpec>& vSpecs = CForestConfig::MeshSpecs();
    ASSERT_GE(vSpecs.size(), 2u) << "the glade names rocks and logs";
    ASSERT_EQ(m_pForest->GetMeshSpecies().size(), vSpecs.size());
    for (std::size_t i = 0; i < vSpecs.size(); ++i)
    {
        const SMeshSpeciesData& d = m_pForest->GetMeshData(static_cast<int>(i));
        ASSERT_EQ(d.m_vpLodModels.size(), vSpecs[i].m_vLods.size()) << i;
        ASSERT_EQ(d.m_vLodDistances.size(), vSpecs[i].m_vLods.size()) << i;
        for (const CMeshModel* pModel : d.m_vpLodModels)
        {
            ASSERT_NE(pModel, nullptr);
            EXPECT_TRUE(pModel->IsLoaded()) << pModel->GetFilename();
            EXPECT_GT(pModel->GetIndexBuffer(0).GetCount(), 2u) << pModel->GetFilename();
        }
        const CShadowCaster& c = *m_pForest->GetMeshSpecies()[i];
        EXPECT_GT(c.GetRadius(), 0.5f) << "the species' box comes from its first level";
        ASSERT_NE(c.m_pShadowTexture, nullptr) << "its shadow image was painted";
        // The image is the mesh in black, seen from the sun: covered texels are opaque and
        // carry no colour.
        std::vector<std::uint32_t> vTexels;
        ASSERT_EQ(m_pDevice->ReadSurface(c.m_pShadowSurface, vTexels), D3D_OK);
        std::size_t uiCovered = 0, uiColoured = 0;
        for (std::uint32_t t : vTexels)
        {
            if ((t >> 24) < 128)
                continue;
            ++uiCovered;
            uiColoured += (t & 0xffffff) != 0;
        }
        EXPECT_GT(uiCovered, vTexels.size() / 8) << "mesh species " << i << " casts a shadow";
        EXPECT_EQ(uiColoured, 0u) << "mesh species " << i << " is drawn black into its shadow image";
    }

    // Instances nearest the middle first.
    std::vector<CMeshInstance*> vMeshes;
    for (CTerrainRegion& r : m_pForest->GetRegions())
        vMeshes.insert(vMeshes.end(), r.m_vMeshes.begin(), r.m_vMeshes.end());
    ASSERT_GT(vMeshes.size(), 10u);
    std::sort(vMeshes.begin(), vMeshes.end(), [](const CMeshInstance* a, const CMeshInstance* b) {
        return std::hypot(a->m_afPos[0], a->m_afPos[1]) < std::hypot(b->m_afPos[0], b->m_afPos[1]);
    });

    // Walk up to each of a few instances from four sides; each frame with and without the
    // mesh bit. Meshes change pixels only inside their own boxes, and the instance looked at
    // shows in at least one view of every species.
    std::vector<bool> vSpeciesSeen(vSpecs.size(), false);
    std::vector<const CMeshInstance*> vLooked;
    for (std::size_t i = 0; i < vSpecs.size(); ++i)
    {
        int nTaken = 0;
        for (const CMeshInstance* m : vMeshes)
            if (m->InstanceOf()->GetIndex() == static_cast<int>(i) && nTaken++ < 2)
                vLooked.push_back(m);
    }
    int nViews = 0;
    for (std::size_t k = 0; k < vLooked.size(); ++k)
    {
        const CMeshInstance& m = *vLooked[k];
        const std::array<float, 6> b = m.GetBoundingBox();
        const float afCentre[3] = {m.m_afPos[0] + 0.5f * (b[0] + b[3]), m.m_afPos[1] + 0.5f * (b[1] + b[4]),
                                   m.m_afPos[2] + 0.5f * (b[2] + b[5])};
        const float fDistance = 2.5f * m.GetRadius() + 6.0f;
        for (int nSide = 0; nSide < 4; ++nSide)
        {
            const float a = nSide * 1.5707963f + 0.4f;
            float p[3] = {afCentre[0] - fDistance * std::cos(a), afCentre[1] - fDistance * std::sin(a), 0.0f};
            p[2] = std::max(GetTerrainSample(p[0], p[1]).m_fHeight + 5.0f, m.m_afPos[2] + b[5] + 1.0f);
            LookAt(p, afCentre);
            const std::vector<CMeshInstance*>& vVisible = m_pForest->GetVisibleMeshes();
            ASSERT_NE(std::find(vVisible.begin(), vVisible.end(), &m), vVisible.end())
                << "culling keeps the mesh in front of the camera (" << k << ", side " << nSide << ")";
            RenderFrame(0x3d3e);
            const SFrameStats sWith = m_sStats;
            const std::vector<std::uint32_t> vWith = m_vPixels;
            RenderFrame(0x3d3e & ~0x2000u);
            const std::vector<std::uint32_t> vWithout = m_vPixels;
            const int nDrawnWithout = m_sStats.m_nMeshesDrawn;
            // The view drawn again gives the same frame.
            if (nSide == 0)
            {
                RenderFrame(0x3d3e);
                EXPECT_TRUE(m_vPixels == vWith) << "the frame repeats (" << k << ")";
            }
            ++nViews;
            EXPECT_GE(sWith.m_nMeshesDrawn, 1);
            EXPECT_GT(sWith.m_nMeshTriangles, 0);
            EXPECT_EQ(nDrawnWithout, 0) << "the mesh bit stops the pass";

            std::vector<std::array<float, 4>> vBoxes;
            for (const CMeshInstance* v : vVisible)
                vBoxes.push_back(BoxOf(*v));
            const std::array<float, 4> r = BoxOf(m);
            int nInside = 0, nOutside = 0, nArea = 0;
            for (unsigned y = 0; y < c_uiHeight; ++y)
                for (unsigned x = 0; x < c_uiWidth; ++x)
                {
                    const float fx = x + 0.5f, fy = y + 0.5f;
                    const bool bOwn = fx >= r[0] && fx <= r[2] && fy >= r[1] && fy <= r[3];
                    nArea += bOwn;
                    const std::size_t i = static_cast<std::size_t>(y) * c_uiWidth + x;
                    if (vWith[i] == vWithout[i])
                        continue;
                    const bool bAny = std::any_of(vBoxes.begin(), vBoxes.end(), [&](const std::array<float, 4>& q) {
                        return fx >= q[0] - 1.0f && fx <= q[2] + 1.0f && fy >= q[1] - 1.0f && fy <= q[3] + 1.0f;
                    });
                    nOutside += !bAny;
                    nInside += bOwn;
                }
            EXPECT_EQ(nOutside, 0) << "a mesh drew outside every mesh box (" << k << ", side " << nSide << ")";
            // A quarter of its box changes: it is drawn there and not hidden by a tree.
            if (nArea > 0 && nInside * 4 >= nArea)
                vSpeciesSeen[static_cast<std::size_t>(m.InstanceOf()->GetIndex())] = true;
            if (k % 2 == 0)
            {
                m_vPixels = vWith;
                SaveFrame("glade_mesh_" + std::to_string(k) + "_" + std::to_string(nSide));
            }
        }
    }
    EXPECT_GE(nViews, 2 * 4 * static_cast<int>(vSpecs.size()));
    for (std::size_t i = 0; i < vSpeciesSeen.size(); ++i)
        EXPECT_TRUE(vSpeciesSeen[i]) << "mesh species " << i << " never showed in front of the camera";
}

// ---- The passes of a frame as the device saw them --------------------------------------

namespace
{
// One draw call: the technique of the effect pass it was drawn in ("" outside a pass), its
// primitives, and the pass and species the forest's observer last named.
struct SDraw
{
    std::string m_strTechnique;
    unsigned m_uiPrimitives;
    std::string m_strPass;
    int m_nSpecies;
};

bool StartsWith(const std::string& s, const char* sz) { return s.rfind(sz, 0) == 0; }
} // namespace

class CGladePassTest : public CGladeTest
{
protected:
    // The glade with the snag species never placed (frequency 0), so it has no instances.
    void LoadWithoutSnags()
    {
        std::ifstream cIn(s_cGlade / "high_detail.env");
        std::stringstream cText;
        cText << cIn.rdbuf();
        const std::string strText =
            std::regex_replace(cText.str(), std::regex("(filename Snag\\.vrd\\s+freq )[0-9.]+"), "$010");
        ASSERT_NE(strText, cText.str()) << "the glade names a snag species";
        std::ofstream(s_cGlade / "pass_order.env") << strText;
        Load(s_cGlade / "pass_order.env");
        for (std::size_t s = 0; s < CForestConfig::TreeSpecs().size(); ++s)
        {
            const std::string& strFile = CForestConfig::TreeSpecs()[s].m_strFilename;
            if (strFile.find("Snag") != std::string::npos)
                m_nSnag = static_cast<int>(s);
            if (strFile.find("Fern") != std::string::npos)
                m_nFern = static_cast<int>(s);
        }
        ASSERT_GE(m_nSnag, 0);
        ASSERT_GE(m_nFern, 0);
    }

    // Draws a frame as the frame loop does (terrain, trees, meshes) and records its draws;
    // the region lightmaps are brought up to date first, outside the record.
    void RecordFrame(std::uint32_t uiFlags)
    {
        g_uiRenderFlags = uiFlags;
        m_pForest->UpdateRegionLightmaps();
        m_vDraws.clear();
        std::string strPass;
        int nSpecies = -1;
        m_pForest->SetPassTrace([&](const char* sz, int n) {
            strPass = sz;
            nSpecies = n;
        });
        CEffect* pEffect = m_pEffect;
        m_pDevice->SetDrawHook([&](const CDevice::SDrawRecord& s) {
            const char* szTechnique = pEffect->GetPassTechnique();
            m_vDraws.push_back({szTechnique ? szTechnique : "", s.m_uiPrimitives, strPass, nSpecies});
        });
        RenderTerrainFrameOnly();
        strPass = "terrain";
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        m_pForest->RenderTrees(m_sStats, m_afCamera, m_afForward);
        strPass = "meshes";
        nSpecies = -1;
        if (uiFlags & 0x2000)
            m_pForest->RenderMeshes(m_sStats);
        m_pDevice->SetDrawHook(nullptr);
        m_pForest->SetPassTrace(nullptr);
        m_pDevice->ReadBackBuffer(m_vPixels);
    }

    std::map<std::string, int> DrawsByTechnique() const
    {
        std::map<std::string, int> m;
        for (const SDraw& d : m_vDraws)
            ++m[d.m_strTechnique];
        return m;
    }

    // A camera at walking height some way from a fern, looking at it across the glade.
    void LookAtAFern()
    {
        const CTreeInstance* pFern = nullptr;
        float fBest = 1e9f;
        const float afFrom[2] = {-0.3f * m_fSide, -0.3f * m_fSide};
        for (CTerrainRegion& r : m_pForest->GetRegions())
            for (const CTreeInstance* t : r.m_vTrees)
            {
                const float d = std::hypot(t->m_afPos[0] - afFrom[0], t->m_afPos[1] - afFrom[1]);
                if (t->InstanceOf()->GetIndex() == m_nFern && d < fBest)
                {
                    fBest = d;
                    pFern = t;
                }
            }
        ASSERT_NE(pFern, nullptr) << "the glade has ferns";
        const float* f = pFern->m_afPos;
        const float fLength = std::hypot(f[0], f[1]) + 1.0f;
        // From the side away from the middle, so the rest of the glade lies behind it.
        float p[3] = {f[0] + 25.0f * f[0] / fLength, f[1] + 25.0f * f[1] / fLength, 0.0f};
        p[2] = GetTerrainSample(p[0], p[1]).m_fHeight + 6.0f;
        const float afAt[3] = {f[0], f[1], f[2] + 1.0f};
        LookAt(p, afAt);
    }

    int m_nSnag = -1, m_nFern = -1;
    std::vector<SDraw> m_vDraws;
};

TEST_F(CGladePassTest, DrawsComeInPassOrderOnePerRegionAndNoneForAnAbsentSpecies)
{
    LoadWithoutSnags();
    LookAtAFern();
    ASSERT_FALSE(m_pForest->GetVisibleTrees()[static_cast<std::size_t>(m_nFern)].empty()) << "a fern is near";
    ASSERT_TRUE(m_pForest->GetVisibleTrees()[static_cast<std::size_t>(m_nSnag)].empty());
    RecordFrame(0x3d3e);
    SaveFrame("glade_pass_order");

    // Techniques in pass order; every draw belongs to one of them.
    const std::vector<std::string> vOrder = {"TTerrain", "TBranch", "TFrond", "TLeaf", "TBillboards",
                                             "TBillboards_InTransition", "TStandardMesh"};
    auto Rank = [&vOrder](const std::string& s) {
        for (std::size_t k = vOrder.size(); k-- > 0;)
            if (s == vOrder[k] || (StartsWith(s, vOrder[k].c_str()) && s.find("_InTransition") == std::string::npos &&
                                   vOrder[k] != "TBillboards"))
                return static_cast<int>(k);
        return -1;
    };
    int nLast = 0;
    for (std::size_t i = 0; i < m_vDraws.size(); ++i)
    {
        const SDraw& d = m_vDraws[i];
        const int nRank = d.m_strTechnique == "TBumpmappedMesh" ? 6 : Rank(d.m_strTechnique);
        ASSERT_GE(nRank, 0) << "draw " << i << " outside the passes' techniques: '" << d.m_strTechnique << "'";
        EXPECT_GE(nRank, nLast) << "draw " << i << " (" << d.m_strTechnique << ") after " << vOrder[nLast];
        nLast = std::max(nLast, nRank);
        EXPECT_NE(d.m_nSpecies, m_nSnag) << "a draw for the species without instances in " << d.m_strTechnique;
    }

    // Terrain: one draw per visible region, with its chosen strip.
    const std::vector<CTerrainRegion*>& vRegions = m_pForest->GetVisibleRegions();
    std::vector<unsigned> vTerrain;
    for (const SDraw& d : m_vDraws)
        if (d.m_strTechnique == "TTerrain")
            vTerrain.push_back(d.m_uiPrimitives);
    ASSERT_EQ(vTerrain.size(), vRegions.size());
    for (std::size_t k = 0; k < vRegions.size(); ++k)
        EXPECT_EQ(vTerrain[k] + 2, m_pForest->GetTerrainIndexBuffer(vRegions[k]->m_nIndexBuffer).GetCount()) << k;

    // Geometry passes: per species in order, at most one draw per visible instance, and the
    // fern's fronds among them.
    std::map<std::string, std::map<int, int>> mPerSpecies;
    for (const SDraw& d : m_vDraws)
        if (d.m_strTechnique == "TBranch" || d.m_strTechnique == "TFrond" || d.m_strTechnique == "TLeaf")
            ++mPerSpecies[d.m_strTechnique][d.m_nSpecies];
    for (const auto& [strTechnique, mCounts] : mPerSpecies)
        for (const auto& [nSpecies, nDraws] : mCounts)
        {
            ASSERT_GE(nSpecies, 0) << strTechnique;
            EXPECT_LE(static_cast<std::size_t>(nDraws), 2 * m_pForest->GetVisibleTrees()[static_cast<std::size_t>(nSpecies)].size())
                << strTechnique << " species " << nSpecies;
        }
    EXPECT_GT(mPerSpecies["TFrond"][m_nFern], 0) << "the fern's fronds are drawn";
    EXPECT_GT(mPerSpecies["TBranch"].size(), 0u);
    EXPECT_GT(mPerSpecies["TLeaf"].size(), 0u);
    for (const char* sz : {"TBranch", "TFrond", "TLeaf"})
    {
        int nPrevious = -1;
        for (const SDraw& d : m_vDraws)
            if (d.m_strTechnique == sz)
            {
                EXPECT_GE(d.m_nSpecies, nPrevious) << sz << ": species drawn in order, each once";
                nPrevious = d.m_nSpecies;
            }
    }

    // Billboards: one draw per far region with trees, of four triangles per tree, in the
    // visible list's order, then the near list in one draw.
    std::vector<unsigned> vExpected;
    for (const CTerrainRegion* r : vRegions)
        if (r->m_bFar && !r->m_vTrees.empty())
            vExpected.push_back(4u * static_cast<unsigned>(r->m_vTrees.size()));
    ASSERT_GT(vExpected.size(), 5u) << "far regions are in view";
    if (m_pForest->GetBillboardCount() > 0)
        vExpected.push_back(4u * static_cast<unsigned>(m_pForest->GetBillboardCount()));
    std::vector<unsigned> vBillboards;
    for (const SDraw& d : m_vDraws)
        if (d.m_strTechnique == "TBillboards")
            vBillboards.push_back(d.m_uiPrimitives);
    EXPECT_EQ(vBillboards, vExpected);
    // The recorded draws are the ones the frame's statistics count.
    EXPECT_EQ(static_cast<int>(m_vDraws.size()), m_sStats.m_nDrawCalls);
}

TEST_F(CGladePassTest, EverySwitchOfThePassesTakesEffect)
{
    LoadWithoutSnags();
    LookAtAFern();
    RecordFrame(0x3d3e);
    const std::map<std::string, int> mAll = DrawsByTechnique();
    const std::vector<std::uint32_t> vAll = m_vPixels;
    for (const char* sz : {"TTerrain", "TBranch", "TFrond", "TLeaf", "TBillboards", "TBillboards_InTransition", "TStandardMesh"})
        ASSERT_GT(mAll.count(sz) ? mAll.at(sz) : 0, 0) << sz << " draws with every switch on";

    // Each switch off: what its techniques become ("" = gone); the other draws stay.
    struct SCase
    {
        std::uint32_t m_uiBit;
        std::vector<std::pair<std::string, std::string>> m_vBecome;
    };
    const SCase asCases[] = {
        {0x0002, {{"TTerrain", ""}}},
        {0x0008, {{"TBranch", ""}}},
        {0x0100, {{"TFrond", ""}}},
        {0x0004, {{"TLeaf", ""}}},
        {0x0010, {{"TBillboards", ""}, {"TBillboards_InTransition", ""}}},
        {0x1000, {{"TBranch", "TBranch_NoProj"}, {"TLeaf", "TLeaf_NoProj"}}},
        {0x0020, {}},
        {0x2000, {{"TStandardMesh", ""}, {"TBumpmappedMesh", ""}}},
    };
    for (const SCase& c : asCases)
    {
        SCOPED_TRACE(c.m_uiBit);
        std::map<std::string, int> mExpected;
        for (const auto& [strTechnique, n] : mAll)
        {
            std::string strNew = strTechnique;
            for (const auto& [strFrom, strTo] : c.m_vBecome)
                if (strTechnique == strFrom)
                    strNew = strTo;
            if (!strNew.empty())
                mExpected[strNew] += n;
        }
        RecordFrame(0x3d3e & ~c.m_uiBit);
        EXPECT_EQ(DrawsByTechnique(), mExpected);
        if (c.m_uiBit == 0x0020)
        {
            // Without the shadow layer the ground is nowhere darker and somewhere lighter.
            int nDarker = 0, nLighter = 0;
            for (std::size_t k = 0; k < m_vPixels.size(); ++k)
            {
                const int nOff = (m_vPixels[k] >> 8) & 0xff, nOn = (vAll[k] >> 8) & 0xff;
                nDarker += nOff + 2 < nOn;
                nLighter += nOff > nOn + 8;
            }
            EXPECT_LT(nDarker, static_cast<int>(m_vPixels.size() / 200));
            EXPECT_GT(nLighter, 50) << "the shadows went";
        }
    }
}
