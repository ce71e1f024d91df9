// The species renderer drawn offscreen: coverage inside the projected box, level transitions
// without holes or doubling, lit back faces of double-sided fronds, and its failure texts.
#include "render/TreeScene.h"

#include "core/ErrorReport.h"
#include "platform/gfx/Effect.h"
#include "treert/ReferenceTrees.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <functional>
#include "treert/TreeFileWriter.h"
#include <memory>

namespace
{
constexpr unsigned c_uiW = 160, c_uiH = 160;

// One scene and one broadleaf serve all tests of the suite. Camera, effect parameters and the
// runtime's level of detail carry over from test to test, so a test that draws must first set its
// own view.
class CTreeRenderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pScene = std::make_unique<CTreeScene>(c_uiW, c_uiH);
        // A failed assertion leaves this function before the species is loaded. SetUp then fails
        // each test instead of letting it use a null tree.
        ASSERT_TRUE(s_pScene->Valid()) << s_pScene->Error();
        s_pBroadleaf = s_pScene->LoadSpecies(MakeBroadleaf(), "broadleaf");
    }
    static void TearDownTestSuite()
    {
        // The tree goes first, while the scene that loaded it still holds its device.
        s_pBroadleaf.reset();
        s_pScene.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_pScene && s_pScene->Valid()); }

    // Counts pixels whose colour is not black, ignoring alpha. This relies on a clear colour
    // without red, green or blue, and something drawn in pure black would not be counted.
    static unsigned Covered(const std::vector<std::uint32_t>& v)
    {
        unsigned n = 0;
        for (std::uint32_t u : v)
            n += (u & 0x00ffffff) != 0 ? 1 : 0;
        return n;
    }
    static void Save(const std::vector<std::uint32_t>& v, const std::string& strName)
    {
        // Without the variable nothing is written. The folder it names must already exist, and a
        // failed write does not fail the test.
        if (const char* sz = std::getenv("LUMERIA_SAVE_FRAMES"))
            SavePng(std::string(sz) + "/" + strName + ".png", c_uiW, c_uiH, v);
    }

    static std::unique_ptr<CTreeScene> s_pScene;
    static std::unique_ptr<CTree> s_pBroadleaf;
};
std::unique_ptr<CTreeScene> CTreeRenderTest::s_pScene;
std::unique_ptr<CTree> CTreeRenderTest::s_pBroadleaf;
} // namespace

TEST_F(CTreeRenderTest, CoversOnlyItsProjectedBox)
{
    CTree& rTree = *s_pBroadleaf;
    s_pScene->FrameSpecies(rTree);
    // At level 0 only the box and the repeatability are checked; no coverage is demanded there.
    for (float fLod : {1.0f, 0.5f, 0.0f})
    {
        STreeDrawInstance sInstance;
        sInstance.m_fLod = fLod;
        SFrameStats sStats;
        s_pScene->Clear();
        s_pScene->Draw(rTree, sInstance, CTreeScene::PART_ALL, sStats);
        const std::vector<std::uint32_t> v = s_pScene->Read();
        // The level is multiplied by ten for the name: 0.5 is saved as tree_lod_5.
        Save(v, "tree_lod_" + std::to_string(static_cast<int>(fLod * 10)));
        // Left, top, right and bottom in pixels. The test below allows one pixel of slack for
        // rasterisation: with a left edge at 40.5, pixel 40 passes (41 is not below 40.5) while
        // pixel 39 counts as outside.
        const std::array<float, 4> afBox = s_pScene->ProjectedBox(rTree, sInstance.m_afPosition);
        unsigned nOutside = 0;
        for (unsigned y = 0; y < c_uiH; ++y)
            for (unsigned x = 0; x < c_uiW; ++x)
                if ((v[y * c_uiW + x] & 0x00ffffff) != 0 &&
                    (x + 1.0f < afBox[0] || x > afBox[2] + 1.0f || y + 1.0f < afBox[1] || y > afBox[3] + 1.0f))
                    ++nOutside;
        EXPECT_EQ(nOutside, 0u) << "lod " << fLod;
        if (fLod > 0.0f)
        {
            EXPECT_GT(Covered(v), 200u) << "lod " << fLod;
            EXPECT_GT(sStats.m_nDrawCalls, 0);
        }
        // The same draw gives the same frame.
        s_pScene->Clear();
        // sStats is not reset, since its counts were checked before this second draw and are not
        // read again.
        s_pScene->Draw(rTree, sInstance, CTreeScene::PART_ALL, sStats);
        EXPECT_TRUE(s_pScene->Read() == v) << "lod " << fLod;
    }
}

namespace
{
// The leaf parts DrawLeaves uses at a level of detail.
int ActiveLeafParts(CTree& rTree, float fLod, float* pAlphas = nullptr)
{
    TreeGeometry g;
    // The level stays set in the tree's runtime after the return, so a caller that needs another
    // level must set it again.
    rTree.GetRuntime().SetLodLevel(fLod);
    rTree.GetRuntime().GetGeometry(g, CArbolixRT::LeafGeometryFlag);
    int n = 0;
    for (const LeafGeometry* p : {&g.m_sLeaves0, &g.m_sLeaves1})
        if (p->m_bIsActive && p->m_nDiscreteLodLevel >= 0)
        {
            // The array needs room for two values. They are packed from the front: if only the
            // second part is active, its value lands in pAlphas[0].
            if (pAlphas)
                pAlphas[n] = p->m_fAlphaTestValue;
            ++n;
        }
    return n;
}

// Draws the leaves of one leaf level alone at the given alpha reference.
void DrawLeafLevel(CTreeScene& rScene, CTree& rTree, std::size_t uiLevel, int nAlphaRef)
{
    // Follows the leaf branch of CTreeScene::Draw up to the tables, then replaces DrawLeaves by
    // one level's buffers and a reference of the caller's choice.
    rTree.BeginLeaves(false, false);
    rScene.Device().SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rTree.SetLeafTables();
    STreeDrawInstance sInstance;
    SFrameStats sStats;
    rTree.SetProjectedShadow(sInstance);
    // The pass is already open, so parameters set since its start reach the shaders only through
    // this commit.
    rScene.Effect().CommitChanges();
    // The scene's alpha test keeps values greater than or equal to the reference. Of the leaf
    // map's even spread over 84..255, a reference of 84 keeps every texel and one of 170 keeps 86
    // of 172 values, half of them.
    rScene.Device().SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(nAlphaRef));
    rTree.GetLeafVertexBuffer(uiLevel).Bind();
    rTree.GetLeafIndexBuffer(uiLevel).Bind();
    rTree.GetLeafIndexBuffer(uiLevel).Draw(0);
    CTree::EndPass();
}
} // namespace

TEST_F(CTreeRenderTest, LevelTransitionNeitherHolesNorDoubles)
{
    CTree& rTree = *s_pBroadleaf;
    s_pScene->FrameSpecies(rTree);
    // The middle of the first leaf transition: both parts active with equal alpha references.
    float fMiddle = -1.0f, fBestGap = 1e9f;
    // Walks from full detail downwards in steps of 0.002, remembering the level where the two
    // references lie closest. The step bounds the precision, so the gap is small but need not be
    // zero.
    for (float fLod = 1.0f; fLod >= 0.0f; fLod -= 0.002f)
    {
        float afAlpha[2];
        // The count is tested first because both array entries are written only when two parts are
        // active.
        if (ActiveLeafParts(rTree, fLod, afAlpha) == 2 && std::fabs(afAlpha[0] - afAlpha[1]) < fBestGap)
        {
            fBestGap = std::fabs(afAlpha[0] - afAlpha[1]);
            fMiddle = fLod;
        }
        // Once a candidate exists, the first level with fewer than two active parts ends the
        // search, so a later transition cannot replace the first one.
        if (fMiddle >= 0.0f && ActiveLeafParts(rTree, fLod) < 2)
            break;
    }
    ASSERT_GE(fMiddle, 0.0f) << "no level transition found";
    std::printf("middle %.4f gap %.2f\n", fMiddle, fBestGap);
    TreeGeometry g;
    rTree.GetRuntime().SetLodLevel(fMiddle);
    rTree.GetRuntime().GetGeometry(g, CArbolixRT::LeafGeometryFlag);
    // This query names leaf level 0 explicitly to get the reference of a level shown alone, with
    // 84 as the value if the query fails.
    const int nThreshold = static_cast<int>(rTree.GetRuntime().GetGeometry(g, CArbolixRT::LeafGeometryFlag, -1, -1, 0)
                                                ? g.m_sLeaves0.m_fAlphaTestValue
                                                : 84.0f);
    // The query above overwrote g, so the level is set and the geometry fetched again. Otherwise
    // the two levels and references read below would not be those of the transition.
    rTree.GetRuntime().SetLodLevel(fMiddle);
    rTree.GetRuntime().GetGeometry(g, CArbolixRT::LeafGeometryFlag);
    // Both parts were active at fMiddle, which ActiveLeafParts grants only to levels of 0 or more,
    // so the conversion to unsigned cannot wrap.
    const std::size_t uiA = static_cast<std::size_t>(g.m_sLeaves0.m_nDiscreteLodLevel);
    const std::size_t uiB = static_cast<std::size_t>(g.m_sLeaves1.m_nDiscreteLodLevel);

    STreeDrawInstance sInstance;
    sInstance.m_fLod = fMiddle;
    SFrameStats sStats;
    s_pScene->Clear();
    s_pScene->Draw(rTree, sInstance, CTreeScene::PART_LEAVES, sStats);
    const unsigned nBoth = Covered(s_pScene->Read());
    // One call for each of the two active levels.
    EXPECT_EQ(sStats.m_nDrawCalls, 2);
    // DrawLeaves draws exactly the two levels at their own references: the same pixels as the
    // two levels drawn one after the other by hand.
    s_pScene->Clear();
    // No clear between the two calls: the second level is added to the colour and depth of the
    // first, as within one DrawLeaves.
    DrawLeafLevel(*s_pScene, rTree, uiA, static_cast<int>(g.m_sLeaves0.m_fAlphaTestValue));
    DrawLeafLevel(*s_pScene, rTree, uiB, static_cast<int>(g.m_sLeaves1.m_fAlphaTestValue));
    const unsigned nByHand = Covered(s_pScene->Read());
    // The tolerance is one percent of the count drawn by hand: for 5000 pixels the two may differ
    // by 50.
    EXPECT_NEAR(static_cast<double>(nBoth), static_cast<double>(nByHand), 0.01 * nByHand);

    // Against either level alone at the threshold: never more (no doubling); less by what two
    // alpha-tested layers at the middle reference leave, a few percent.
    unsigned anAlone[2];
    for (int i = 0; i < 2; ++i)
    {
        // Each level starts from an empty frame here, so its count holds nothing of the other.
        s_pScene->Clear();
        DrawLeafLevel(*s_pScene, rTree, i == 0 ? uiA : uiB, nThreshold);
        anAlone[i] = Covered(s_pScene->Read());
    }
    for (unsigned n : anAlone)
    {
        // A floor on the single counts, so that the ratio below is not taken from a nearly empty
        // picture.
        EXPECT_GT(n, 300u);
        // If one level alone covers 1000 pixels, both together must cover more than 850 and fewer
        // than 1050.
        const double fRatio = static_cast<double>(nBoth) / n;
        EXPECT_GT(fRatio, 0.85) << "both " << nBoth << " alone " << n;
        EXPECT_LT(fRatio, 1.05) << "both " << nBoth << " alone " << n;
        std::printf("transition coverage ratio %.3f\n", fRatio);
    }
}

TEST_F(CTreeRenderTest, DoubleSidedFrondsShowTheirBackLit)
{
    STreeModel sModel = MakeSapling();
    sModel.m_sFronds.m_bEnabled = true;
    sModel.m_sFronds.m_nLevel = 1;
    sModel.m_sFronds.m_nType = 0;
    sModel.m_sFronds.m_vTextures = {{"fern.png", 0.4f, 1.5f, -10.0f, 10.0f}};
    // Both trees come from the same model and differ only in the flag. The separate names give
    // each its own folder.
    std::unique_ptr<CTree> pDouble = s_pScene->LoadSpecies(sModel, "fronds_double", 0, true);
    std::unique_ptr<CTree> pSingle = s_pScene->LoadSpecies(sModel, "fronds_single", 0, false);
    ASSERT_TRUE(pDouble->m_bHasFronds);
    // Back copies: twice the vertices, 2k + 3 indices per level.
    TreeGeometry g;
    ASSERT_TRUE(pDouble->GetRuntime().GetGeometry(g, CArbolixRT::FrondGeometry, -1, 0));
    // A vertex takes 48 bytes, so 100 runtime vertices need 2 * 48 * 100 = 9600 bytes. In the
    // index check a strip of 10 indices gives 2 * 10 + 3 = 23.
    EXPECT_EQ(pDouble->GetFrondVertexBuffer().GetSize(), 2u * 48u * g.m_sFronds.m_usVertexCount);
    EXPECT_EQ(pDouble->GetFrondIndexBuffer(0).GetCount(), 2u * g.m_sFronds.m_pStripLengths[0] + 3u);

    // The camera looks along x from fSide; the light comes from fLight along x.
    auto fnBrightness = [&](CTree& rTree, float fSide, float fLight) {
        // Returns the number of covered pixels and their mean green, from 0 to 1. Averaging over
        // covered pixels only keeps the background out, so the mean tells shading apart from
        // coverage.
        const float* pMin = rTree.GetBoxMin();
        const float* pMax = rTree.GetBoxMax();
        const float fSize = std::max({pMax[0] - pMin[0], pMax[1] - pMin[1], pMax[2] - pMin[2]});
        const float afAt[3] = {0.5f * (pMin[0] + pMax[0]), 0.5f * (pMin[1] + pMax[1]), 0.5f * (pMin[2] + pMax[2])};
        // The eye stands level with the box centre, two times the longest side away, on the +x
        // side for fSide 1 and the -x side for -1.
        const float afEye[3] = {afAt[0] + fSide * 2.0f * fSize, afAt[1], afAt[2]};
        s_pScene->SetCamera(afEye, afAt);
        const D3DXVECTOR4 vLight(fLight, 0, 0, 1);
        // The parameter belongs to the shared effect and outlives the call; the end of the test
        // puts the scene's own light back.
        s_pScene->Effect().SetVector("g_vLightPosition", &vLight);
        STreeDrawInstance sInstance;
        SFrameStats sStats;
        s_pScene->Clear();
        s_pScene->Draw(rTree, sInstance, CTreeScene::PART_FRONDS, sStats);
        const std::vector<std::uint32_t> v = s_pScene->Read();
        // Both numbers are exactly 1 or -1 here, so comparing them directly is reliable. A light
        // beside the camera on the +x side gives fronds_double_px_lit.
        Save(v, std::string("fronds_") + (&rTree == pDouble.get() ? "double" : "single") + (fSide > 0 ? "_px" : "_nx") +
                    (fSide == fLight ? "_lit" : "_behind"));
        double fSum = 0.0;
        unsigned n = 0;
        for (std::uint32_t u : v)
            if ((u & 0xffffff) != 0)
                fSum += ((u >> 8) & 0xff) / 255.0, ++n;
        // An empty frame gives a mean of 0 instead of a division by zero.
        return std::make_pair(n, n ? fSum / n : 0.0);
    };
    // The runtime's frond normals face where the strip's front faces look (counter-clockwise
    // on screen, what clockwise culling keeps), so the front copy is lit from its own side.
    int nAgree = 0, nTriangles = 0;
    {
        const StripGeometry& f = g.m_sFronds;
        const std::uint16_t* s = f.m_pStrips[0];
        // Each index from the third on closes a triangle with the two before it, so a strip of k
        // indices has k - 2 of them, degenerate ones included.
        for (int i = 0; i + 2 < f.m_pStripLengths[0]; ++i)
        {
            int a = s[i], b = s[i + 1], c = s[i + 2];
            // A repeated index makes a triangle without area, which has no normal to compare.
            if (a == b || b == c || a == c)
                continue;
            // Winding alternates along a strip, so odd triangles need two corners exchanged. For
            // indices 0 1 2 3 the triangles are (0, 1, 2) and then (2, 1, 3), both turning the
            // same way.
            if (i % 2)
                std::swap(a, b);
            const float* P = f.m_pCoords;
            const float* N = f.m_pNormals;
            float u[3], w[3];
            for (int k = 0; k < 3; ++k)
                u[k] = P[3 * b + k] - P[3 * a + k], w[k] = P[3 * c + k] - P[3 * a + k];
            // The cross product of two edges points to the side from which a, b, c run
            // counter-clockwise. Its length does not matter, as only the sign of the dot product
            // is used.
            const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            // Compared with the normal of corner a alone, taken after the swap. A perpendicular
            // normal gives 0 and counts as disagreement.
            nAgree += n[0] * N[3 * a] + n[1] * N[3 * a + 1] + n[2] * N[3 * a + 2] > 0.0f ? 1 : 0;
            ++nTriangles;
        }
    }
    // Without this, a strip with no usable triangle would pass the next check as 0 equals 0.
    ASSERT_GT(nTriangles, 0);
    EXPECT_EQ(nAgree, nTriangles) << "frond normals against the front-face winding";
    // From either side the camera sees front copies and back copies. A double-sided frond
    // turns the back copy's normal towards the camera: lit by a light beside the camera, dark
    // with the light behind the frond. A single-sided one keeps the front's normal on the back
    // copy: the reverse. The same faces are drawn either way.
    for (float fSide : {1.0f, -1.0f})
        for (bool bLightBeside : {true, false})
        {
            // Beside the camera means the same sign as the side: from -1 with the light behind the
            // frond, the light comes from +1.
            const float fLight = bLightBeside ? fSide : -fSide;
            const auto [nDouble, fDouble] = fnBrightness(*pDouble, fSide, fLight);
            const auto [nSingle, fSingle] = fnBrightness(*pSingle, fSide, fLight);
            EXPECT_GT(nDouble, 100u);
            // Pure black is not counted, so equal numbers also require that faces turned away from
            // the light keep some colour.
            EXPECT_EQ(nDouble, nSingle);
            std::printf("fronds from %+.0f, light %s: double %.3f single %.3f\n", fSide,
                        bLightBeside ? "beside the camera" : "behind", fDouble, fSingle);
            // The margin of 0.1 is on the 0 to 1 brightness scale, so a mere rounding difference
            // cannot decide the check.
            if (bLightBeside)
                EXPECT_GT(fDouble, fSingle + 0.1) << "side " << fSide;
            else
                EXPECT_GT(fSingle, fDouble + 0.1) << "side " << fSide;
        }
    // The same direction the scene's constructor sets, so that later tests do not inherit a light
    // along x.
    const D3DXVECTOR4 vLight(0.70710678f, 0, 0.70710678f, 1);
    s_pScene->Effect().SetVector("g_vLightPosition", &vLight);
}

TEST_F(CTreeRenderTest, BillboardVerticesIndexTheSpeciesTables)
{
    STreeModel sModel = MakeSapling();
    sModel.m_oComposite = CCompositeCoords();
    sModel.m_oComposite->m_vBillboardCoords = {{0, 1, 1, 1, 1, 0, 0, 0}};
    // Species index 3, not 0, so that an index left out of the formulas below would show.
    std::unique_ptr<CTree> pThird = s_pScene->LoadSpecies(sModel, "third", 3);
    STreeDrawInstance sInstance;
    sInstance.m_afPosition[0] = 10.0f, sInstance.m_afPosition[1] = -20.0f, sInstance.m_afPosition[2] = 5.0f;
    sInstance.m_uiBillboardColor = 0xff808080;
    SBillboardVertex av[8];
    // Each call writes the four corners of one billboard, so the second must start four vertices
    // further on.
    pThird->WriteBillboardVertices(sInstance, 0, av);
    pThird->WriteBillboardVertices(sInstance, 1, av + 4);
    for (int b = 0; b < 2; ++b)
        for (int k = 0; k < 4; ++k)
        {
            const SBillboardVertex& v = av[4 * b + k];
            EXPECT_EQ(v.m_afPosition[1], -20.0f);
            EXPECT_EQ(v.m_uiColor, 0xff808080u);
            // Four entries per species put index 3 at 12, and the second billboard's entries
            // follow 32 later. Corner 2 of billboard 1 is therefore 12 + 2 + 32 = 46.
            EXPECT_EQ(v.m_fTexCoordIndex, 12 + k + 32 * b);
            // The corner index has no such offset: both billboards of a species share the same
            // four entries.
            EXPECT_EQ(v.m_fCornerIndex, 12 + k);
            // One entry per species here, so the second billboard lies 8 further on, 3 + 8 = 11.
            // This is the same step as above, where 8 species take 32 corners.
            EXPECT_EQ(v.m_fAlphaIndex, 3 + 8 * b);
        }
    // Two billboards of four vertices each, which leaves 224 / 8 = 28 bytes for a vertex.
    EXPECT_EQ(CTree::c_nBillboardBytesPerTree, 224u);
    EXPECT_GT(pThird->m_afBillboardSize[0], 0.0f);
    EXPECT_NEAR(pThird->m_afBillboardSize[1], pThird->GetBoxMax()[2], 0.5f);
}

TEST_F(CTreeRenderTest, LightmapImageIsTheSpeciesFromTheSun)
{
    CTree& rTree = *s_pBroadleaf;
    // Seen from the sun through an orthographic box around the tree: opaque where it casts.
    const float* pMin = rTree.GetBoxMin();
    const float* pMax = rTree.GetBoxMax();
    // Light record 0, filled by the scene's constructor; its first three values point towards the
    // sun.
    const float* L = GetLightTable().m_asRecords[0].m_afValues;
    const float afMid[3] = {0.5f * (pMin[0] + pMax[0]), 0.5f * (pMin[1] + pMax[1]), 0.5f * (pMin[2] + pMax[2])};
    // The eye is only one unit from the box centre. That is enough, since an orthographic view
    // depends on the direction and not on the distance.
    const D3DXVECTOR3 vEye(afMid[0] + L[0], afMid[1] + L[1], afMid[2] + L[2]), vAt(afMid[0], afMid[1], afMid[2]),
        vUp(0, 0, 1);
    D3DXMATRIX mView, mProjection, m;
    D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
    // Scales with the longest side: for a side of 100 the view is 150 units wide.
    const float fHalf = 0.75f * std::max({pMax[0] - pMin[0], pMax[1] - pMin[1], pMax[2] - pMin[2]});
    // The near plane lies at -1000 because parts of the tree are behind an eye placed so close to
    // its centre; a positive near plane would cut them off.
    D3DXMatrixOrthoOffCenterRH(&mProjection, -fHalf, fHalf, -fHalf, fHalf, -1000, 1000);
    D3DXMatrixMultiply(&m, &mView, &mProjection);
    // Set on the effect directly, so neither the scene's stored matrix nor the runtime camera
    // follows. A later draw needs its own SetCamera first.
    s_pScene->Effect().SetMatrix("g_mWorldViewProjection", &m);
    s_pScene->Effect().SetFloat("g_fNumLightmapPasses", 1.0f);
    CDevice& rDevice = s_pScene->Device();
    CGfxTexture* pTarget = nullptr;
    CGfxSurface* pSurface = nullptr;
    CGfxSurface* pBackBuffer = nullptr;
    ASSERT_TRUE(SUCCEEDED(rDevice.CreateTexture(c_uiW, c_uiH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                                D3DPOOL_DEFAULT, &pTarget, nullptr)));
    ASSERT_TRUE(SUCCEEDED(pTarget->GetSurfaceLevel(0, &pSurface)));
    rDevice.GetRenderTarget(0, &pBackBuffer);
    rDevice.SetRenderTarget(0, pSurface);
    // Alpha is cleared to 0 because it is what marks a covered pixel below.
    rDevice.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
    rTree.RenderIntoLightmap();
    std::vector<std::uint32_t> v;
    rDevice.ReadSurface(pSurface, v);
    // The back buffer is put back before the target is released, and the tests that follow draw
    // into it again.
    rDevice.SetRenderTarget(0, pBackBuffer);
    pSurface->Release();
    pTarget->Release();
    // Black with the pass count as alpha where the tree stands between the sun and the ground.
    std::vector<std::uint32_t> vShown(v.size());
    unsigned nCovered = 0;
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        nCovered += (v[i] >> 24) > 0 ? 1 : 0;
        // The alpha is subtracted from each colour channel of white: 0 stays white, 1 gives
        // 0xfefefe and 255 gives black. The largest product is 0xffffff, so nothing is borrowed
        // from the top byte.
        vShown[i] = 0xffffffffu - (v[i] >> 24) * 0x010101u;
    }
    Save(vShown, "tree_lightmap");
    EXPECT_GT(nCovered, 500u);
    // Three quarters of 160 x 160 pixels are 19,200. The upper bound catches a target filled as a
    // whole, the lower one a target left empty.
    EXPECT_LT(nCovered, v.size() * 3 / 4);

    // The runtime camera is restored.
    float afPosition[3], afDirection[3];
    // RenderIntoLightmap must not leave the runtime looking along the light. Only the direction is
    // compared; the position is fetched because the call returns both.
    CArbolixRT::GetCamera(afPosition, afDirection);
    EXPECT_FALSE(afDirection[0] == L[0] && afDirection[1] == L[1] && afDirection[2] == L[2]);
}

TEST_F(CTreeRenderTest, FailuresEndTheProgramWithTheirText)
{
    // Works through the handler the scene's constructor installs, which turns a fatal error into
    // an exception. If nothing fails, the returned text matches none of the searches below, so a
    // missing failure also fails the test.
    auto fnFatal = [](const std::function<void()>& fn) -> std::string {
        try
        {
            fn();
        }
        catch (const SFatalErrorException& e)
        {
            return e.m_strText;
        }
        return "no fatal error";
    };
    const std::string strMissing = (s_pScene->Directory() / "none.vrd").string();
    EXPECT_NE(fnFatal([&] { CTree(0).Load(strMissing.c_str()); }).find("Failed to load '" + strMissing + "'\n"),
              std::string::npos);

    STreeModel sHuge = MakeSapling();
    // 65536 is one more than an unsigned 16-bit number can hold; a single segment keeps the rest
    // of the branch small.
    sHuge.m_cTreeInfo.m_vBranchLevels[0].m_nSides = 65536;
    sHuge.m_cTreeInfo.m_vBranchLevels[0].m_nSegments = 1;
    EXPECT_NE(fnFatal([&] { s_pScene->LoadSpecies(sHuge, "huge"); }).find("Failed to compute '"), std::string::npos);

    // Three leaf textures need more leaf cluster vectors than the effect holds.
    STreeModel sLeafy = MakeBroadleaf();
    auto& vTextures = sLeafy.m_cTreeInfo.m_cLeafInfo.m_vTextures;
    // The standard vector allows pushing a copy of its own element, even when it has to
    // reallocate.
    vTextures.push_back(vTextures.front());
    EXPECT_NE(fnFatal([&] { s_pScene->LoadSpecies(sLeafy, "leafy"); }).find("leaf cluster"), std::string::npos);

    // More leaves at one level (about 18,000) than 16-bit indices reach with four corners each.
    STreeModel sDense = MakeSapling();
    sDense.m_cTreeInfo.m_vBranchLevels[0].m_fFrequency = 20.0f;
    // With four corners each, about 18,000 leaves need 72,000 vertices, while 16-bit indices tell
    // only 65,536 apart.
    sDense.m_cTreeInfo.m_vBranchLevels[1].m_fFrequency = 3000.0f;
    const std::string strDense = fnFatal([&] { s_pScene->LoadSpecies(sDense, "dense"); });
    EXPECT_NE(strDense.find("fit 16-bit indices"), std::string::npos) << strDense;

    // More frond vertices (33,600) than 16-bit indices reach once the back side doubles them.
    STreeModel sFronds = MakeSapling();
    sFronds.m_sFronds.m_bEnabled = true;
    sFronds.m_sFronds.m_nLevel = 1;
    sFronds.m_sFronds.m_nType = 0;
    // Doubling gives 67,200 vertices. The limit of 32768 in the expected text is half of 65,536.
    sFronds.m_sFronds.m_nBlades = 560;
    sFronds.m_sFronds.m_vTextures = {{"fern.png", 0.4f, 1.5f, -10.0f, 10.0f}};
    const std::string strFronds = fnFatal([&] { s_pScene->LoadSpecies(sFronds, "many_fronds"); });
    EXPECT_NE(strFronds.find("frond vertices; at most 32768"), std::string::npos) << strFronds;

    // A missing bark texture is fatal through the texture loader.
    STreeModel sNoBark = MakeSapling();
    // The stored name has a folder and another extension; the expected text has neither, only the
    // bare name with .dds.
    sNoBark.m_cTreeInfo.m_strBarkTexture = "dir\\nobark.tga";
    const std::filesystem::path cDir = s_pScene->Directory() / "nobark";
    std::filesystem::create_directories(cDir);
    const std::vector<unsigned char> vBytes = WriteTreeModel(sNoBark);
    // Written by hand because LoadSpecies would also create the bark textures. The temporary
    // stream closes at the end of the statement, so the file is complete before Load opens it.
    std::ofstream(cDir / "tree.vrd", std::ios::binary)
        .write(reinterpret_cast<const char*>(vBytes.data()), static_cast<std::streamsize>(vBytes.size()));
    EXPECT_NE(fnFatal([&] { CTree(0).Load((cDir / "tree.vrd").c_str()); }).find((cDir / "/nobark.dds").string()),
              std::string::npos);
}
