// Guards of the forest passes against inputs their formulas cannot take (billboards a species
// lacks, a fog range of zero length, the shadow rectangle inset of small lightmaps, one
// object plane per lightmap texture), and the formulas of their effect parameters.
#include "forestrender/ForestFixture.h"

#include <set>

namespace
{
float EffectFloat(CEffect* pEffect, const char* szName, UINT uiElement)
{
    float f = -12345.0f;
    EXPECT_TRUE(SUCCEEDED(pEffect->GetFloatArray(pEffect->GetParameterElement(szName, uiElement), &f, 1)));
    return f;
}

std::array<float, 2> EffectPair(CEffect* pEffect, const char* szName, UINT uiElement)
{
    std::array<float, 2> a = {-12345.0f, -12345.0f};
    EXPECT_TRUE(SUCCEEDED(pEffect->GetFloatArray(pEffect->GetParameterElement(szName, uiElement), a.data(), 2)));
    return a;
}

std::array<float, 2> EffectPair(CEffect* pEffect, const char* szName)
{
    std::array<float, 2> a = {-12345.0f, -12345.0f};
    EXPECT_TRUE(SUCCEEDED(pEffect->GetFloatArray(szName, a.data(), 2)));
    return a;
}
} // namespace

// The conifer has no billboard images at all: both of its billboards must be invisible (zero
// coordinates, alpha 0, below the reference 77), while the broadleaf's first one shows.
TEST_F(CForestRenderTest, BillboardsASpeciesLacksAreNeverSeen)
{
    BuildWoods();
    const float p[3] = {-2000.0f, 0.0f, 200.0f};
    Look(p, 0.0f, -10.0f);
    RenderTrees();
    constexpr int c_nConifer = 1;
    for (int b = 0; b < 2; ++b)
    {
        EXPECT_EQ(EffectFloat(m_pEffect, "g_afBillboardAlphaValues", static_cast<UINT>(c_nConifer + 8 * b)), 0.0f)
            << "billboard " << b;
        for (int k = 0; k < 4; ++k)
        {
            const auto a = EffectPair(m_pEffect, "g_avBillboardTexCoords", static_cast<UINT>(4 * c_nConifer + k + 32 * b));
            EXPECT_EQ(a[0], 0.0f);
            EXPECT_EQ(a[1], 0.0f);
        }
    }
    EXPECT_GT(EffectFloat(m_pEffect, "g_afBillboardAlphaValues", 0), 0.0f) << "the broadleaf's billboard 0 shows";
}

// A fog that starts where it ends would divide by zero in the shaders: the range the effect
// gets is one foot long.
TEST_F(CForestRenderTest, FogRangeOfZeroLengthBecomesOneFoot)
{
    SForestScene s;
    Build(std::move(s));
    struct
    {
        float fStart, fEnd, fWantEnd;
    } aCases[] = {{10.0f, 10.0f, 11.0f}, {500.0f, 500.5f, 501.0f}, {10.0f, 20.0f, 20.0f}, {0.0f, 1.0f, 1.0f}};
    for (const auto& c : aCases)
    {
        m_pForest->SetFogRange(c.fStart, c.fEnd);
        m_pForest->SetupEffect();
        const auto a = EffectPair(m_pEffect, "g_vFogParams");
        EXPECT_EQ(a[0], c.fStart);
        EXPECT_EQ(a[1], c.fWantEnd) << c.fStart << " .. " << c.fEnd;
    }
}

// A low-resolution terrain plane is inset by half a texel of its own lightmap (256 pixels
// here), so the filter stays inside its cell whatever the lightmap size.
TEST_F(CForestRenderTest, ShadowRectangleInsetIsHalfATexelOfItsLightmap)
{
    SForestScene s;
    Build(std::move(s));
    const float p[3] = {0.0f, 0.0f, 3000.0f};
    Look(p, 30.0f, -30.0f);
    g_uiRenderFlags = 0x3d3e;
    RenderTerrainFrame();
    // The last region drawn is the farthest; it has only its low-resolution plane.
    ASSERT_FALSE(m_pForest->GetVisibleRegions().empty());
    const CTerrainRegion& r = *m_pForest->GetVisibleRegions().back();
    ASSERT_EQ(r.m_pHiResLightmapPlane, nullptr);
    const CLightmapPlane& c = *r.m_pLowResLightmapPlane;
    ASSERT_EQ(c.m_pLightmap->m_uiSize, 256u);
    const float fInset = 0.5f / 256.0f;
    const auto afMin = EffectPair(m_pEffect, "g_vShadowMin"), afMax = EffectPair(m_pEffect, "g_vShadowMax");
    EXPECT_FLOAT_EQ(afMin[0], c.m_fUlo + fInset);
    EXPECT_FLOAT_EQ(afMin[1], c.m_fVlo + fInset);
    EXPECT_FLOAT_EQ(afMax[0], c.m_fUhi - fInset);
    EXPECT_FLOAT_EQ(afMax[1], c.m_fVhi - fInset);
}

// Object shaders read the red channel, so every near object's plane is the red channel of a
// lightmap of its own: an object never shows another's shadow.
TEST_F(CForestRenderTest, EveryObjectPlaneIsTheRedChannelOfItsOwnLightmap)
{
    BuildWoods();
    const float p[3] = {-2000.0f, 0.0f, 60.0f};
    Look(p, 0.0f, -5.0f);
    std::set<const CLightmap*> sLightmaps;
    size_t uiNear = 0;
    for (const auto& v : m_pForest->GetVisibleTrees())
        for (const CTreeInstance* pTree : v)
        {
            ++uiNear;
            ASSERT_NE(pTree->m_pLightmapPlane, nullptr);
            EXPECT_EQ(pTree->m_pLightmapPlane->m_ePlane, 0);
            EXPECT_TRUE(sLightmaps.insert(pTree->m_pLightmapPlane->m_pLightmap).second) << "a lightmap shared";
        }
    EXPECT_GT(uiNear, 3u);
}

// The shared quad index buffer reaches 10921 quads: longer billboard lists are drawn in
// batches, each from its own first vertex. 12000 quads: all but the last 100 stand behind
// the camera, so the visible ones are only drawn when the second batch starts at its own
// vertices; a count of 0 draws nothing.
TEST_F(CForestRenderTest, LongBillboardListsAreDrawnInBatches)
{
    BuildWoods();
    const float p[3] = {0.0f, 0.0f, 200.0f};
    Look(p, 0.0f, 0.0f);
    RenderTrees(); // every pass's parameters as a frame sets them
    const CTree& cTree = *m_pForest->GetTreeData(0).m_pTree;
    constexpr int c_nQuads = 12000, c_nVisible = 100;
    std::vector<SBillboardVertex> vVertices(static_cast<size_t>(4 * c_nQuads));
    for (int q = 0; q < c_nQuads; ++q)
    {
        STreeDrawInstance s;
        const bool bVisible = q >= c_nQuads - c_nVisible;
        s.m_afPosition[0] = bVisible ? 300.0f : -300.0f;
        s.m_afPosition[1] = bVisible ? 0.0f : static_cast<float>(q % 100);
        s.m_afPosition[2] = 185.0f;
        s.m_uiBillboardColor = 0xffffffff;
        cTree.WriteBillboardVertices(s, 0, &vVertices[static_cast<size_t>(4 * q)]);
    }
    std::unique_ptr<CVertexBuffer> pBuffer = CForest::MakeBillboardBuffer();
    pBuffer->SetData(vVertices.data(), static_cast<unsigned>(vVertices.size() * sizeof(SBillboardVertex)), true);

    const auto Draw = [&](int nQuads) {
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_cClear, 1.0f, 0);
        UINT uiPasses = 0;
        EXPECT_TRUE(SUCCEEDED(m_pEffect->SetTechnique("TBillboards")));
        EXPECT_TRUE(SUCCEEDED(m_pEffect->Begin(&uiPasses, 0)));
        EXPECT_TRUE(SUCCEEDED(m_pEffect->BeginPass(0)));
        m_pDevice->SetRenderState(D3DRS_ALPHAREF, 77);
        m_pForest->SetBillboardConstants();
        const std::uint64_t uiBefore = m_pDevice->DrawCallCount();
        m_pForest->DrawBillboardQuads(*pBuffer, nQuads);
        const std::uint64_t uiDraws = m_pDevice->DrawCallCount() - uiBefore;
        m_pEffect->EndPass();
        m_pEffect->End();
        m_pDevice->ReadBackBuffer(m_vPixels);
        int nCovered = 0;
        for (std::uint32_t c : m_vPixels)
            nCovered += c != c_cClear;
        return std::pair{uiDraws, nCovered};
    };
    const auto [uiDraws, nCovered] = Draw(c_nQuads);
    SaveFrame("billboard_batches");
    EXPECT_EQ(uiDraws, 2u);
    EXPECT_GT(nCovered, 50) << "the quads of the second batch";
    const auto [uiNone, nNone] = Draw(0);
    EXPECT_EQ(uiNone, 0u);
    EXPECT_EQ(nNone, 0);
}

// The per-frame parameters follow their formulas: ambient and saturations scaled by the global
// saturation, the light of the loader's light 0, the height fog from the camera, the
// self-shadow motion from the wind phase; and the billboard table from each species' billboards.
TEST_F(CForestRenderTest, EffectParametersFollowTheirFormulas)
{
    BuildWoods(2, {"broadleaf360", "conifer"});
    const float fSaturation = CForestConfig::GlobalSaturation();
    CForestConfig::SetGlobalSaturation(0.8f);
    m_pForest->SetWindStrength(0.5f);
    m_pForest->UpdateWind(1.0f, m_afBack);
    m_pForest->UpdateWind(3.0f, m_afBack);
    const float p = m_pForest->GetWindPhase();
    ASSERT_GT(p, 1.0f);
    const float afCamera[3] = {10.0f, 20.0f, 345.0f};
    m_pForest->SetCameraPosition(afCamera);
    m_pForest->SetupEffect();

    auto Get = [this](const char* szName, int nCount) {
        std::array<float, 4> a = {-12345.0f, -12345.0f, -12345.0f, -12345.0f};
        EXPECT_TRUE(SUCCEEDED(m_pEffect->GetFloatArray(szName, a.data(), static_cast<UINT>(nCount)))) << szName;
        return a;
    };
    const float* pLight = GetLightTable().m_asRecords[0].m_afValues;
    const float fAmbient = CForestConfig::GlobalAmbient() * 0.8f;
    struct SCase
    {
        const char* szName;
        std::vector<float> vWant;
    };
    const SCase c_asCases[] = {
        {"g_vGlobalAmbient", {fAmbient, fAmbient, fAmbient}},
        {"g_vLightPosition", {pLight[0], pLight[1], pLight[2], 1.0f}},
        {"g_vLightDiffuse", {pLight[3], pLight[4], pLight[5], 1.0f}},
        {"g_vLightAmbient", {pLight[6], pLight[7], pLight[8], 1.0f}},
        {"g_fBranchSaturation", {CForestConfig::BranchSaturation() * 0.8f}},
        {"g_fLeafSaturation", {CForestConfig::LeafSaturation() * 0.8f}},
        {"g_fFrondSaturation", {CForestConfig::FrondSaturation() * 0.8f}},
        {"g_vHeightFogParams", {CForestConfig::TerrainHeight() * 0.5f, CForestConfig::FogHeightMultiplier(), 345.0f}},
        {"g_vSelfShadowMotion", {std::cos(0.05f * p) * std::sin(0.075f * p) * 0.005f}},
    };
    for (const SCase& c : c_asCases)
    {
        const auto a = Get(c.szName, static_cast<int>(c.vWant.size()));
        for (std::size_t i = 0; i < c.vWant.size(); ++i)
            EXPECT_FLOAT_EQ(a[i], c.vWant[i]) << c.szName << "[" << i << "]";
    }
    CForestConfig::SetGlobalSaturation(fSaturation);

    // The billboard table: looking along +x the broadleaf (species 0, its images all round) is
    // between its two images, so both billboards are in use.
    const float afEye[3] = {-2000.0f, 0.0f, 200.0f};
    Look(afEye, 0.0f, -10.0f);
    // The table is taken at level 0 whatever level the runtime is at: billboards only, with
    // the runtime at full detail.
    CArbolixRT& cRuntime = m_pForest->GetTreeData(0).m_pTree->GetRuntime();
    cRuntime.SetLodLevel(1.0f);
    const std::uint32_t uiFlags = g_uiRenderFlags;
    g_uiRenderFlags = 0x0010;
    RenderTrees();
    g_uiRenderFlags = uiFlags;
    const float fLod = cRuntime.GetLodLevel();
    cRuntime.SetLodLevel(0.0f);
    TreeGeometry sGeometry;
    cRuntime.GetGeometry(sGeometry, CArbolixRT::BillboardGeometryFlag);
    cRuntime.SetLodLevel(fLod);
    const BillboardGeometry* apBillboards[2] = {&sGeometry.m_sBillboard0, &sGeometry.m_sBillboard1};
    for (int b = 0; b < 2; ++b)
    {
        const BillboardGeometry& g = *apBillboards[b];
        const bool bValid = g.m_pTexCoords && g.m_pCoords;
        ASSERT_TRUE(bValid) << "billboard " << b;
        EXPECT_FLOAT_EQ(EffectFloat(m_pEffect, "g_afBillboardAlphaValues", static_cast<UINT>(8 * b)),
                        1.0f - (g.m_fAlphaTestValue - 70.0f) * 0.0054054055f)
            << "billboard " << b;
        for (int k = 0; k < 4; ++k)
        {
            const auto a = EffectPair(m_pEffect, "g_avBillboardTexCoords", static_cast<UINT>(k + 32 * b));
            EXPECT_EQ(a[0], g.m_pTexCoords[2 * k]) << "billboard " << b << " corner " << k;
            EXPECT_EQ(a[1], g.m_pTexCoords[2 * k + 1]) << "billboard " << b << " corner " << k;
        }
    }
    for (int k = 0; k < 4; ++k)
    {
        std::array<float, 4> a{};
        ASSERT_TRUE(SUCCEEDED(m_pEffect->GetFloatArray(
            m_pEffect->GetParameterElement("g_avBillboardCoords", static_cast<UINT>(k)), a.data(), 4)));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(a[i], sGeometry.m_sBillboard0.m_pCoords[3 * k + i]) << "corner " << k;
        // w: the species' crown sun gain, for the billboards' light.
        EXPECT_EQ(a[3], m_pForest->GetTreeData(0).m_pTree->m_fCrownSunGain);
    }
    EXPECT_GT(m_pForest->GetTreeData(0).m_pTree->m_fCrownSunGain, 0.0f);
}
