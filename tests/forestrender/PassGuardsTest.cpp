// Guards of the forest passes against inputs their formulas cannot take: billboards a species
// lacks, a fog range of zero length, the shadow rectangle inset of small lightmaps, and one
// object plane per lightmap texture.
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
