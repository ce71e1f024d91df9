// The forest's device objects and the terrain pass on an offscreen device: loading progress,
// no cracks across levels of detail, one draw per visible region, the switches, the recycled
// patch buffers, and shadows stamped into the terrain.
#include "forestrender/ForestFixture.h"

#include <algorithm>
#include <set>

namespace
{
TEST_F(CForestRenderTest, DeviceObjectsReportProgressAndGiveEveryRegionAPlane)
{
    Build(SForestScene{});
    ASSERT_EQ(m_vfProgress.size(), 8u);
    for (int k = 1; k <= 8; ++k)
        EXPECT_NEAR(m_vfProgress[k - 1], 0.9f + k / 90.0f, 1e-5f) << k;
    for (int nEntry = 0; nEntry < 64; ++nEntry)
        EXPECT_GT(m_pForest->GetTerrainIndexBuffer(nEntry).GetCount(), 2u) << nEntry;
    std::set<const CLightmapPlane*> sPlanes;
    for (const CTerrainRegion& r : m_pForest->GetRegions())
    {
        ASSERT_NE(r.m_pLowResLightmapPlane, nullptr);
        sPlanes.insert(r.m_pLowResLightmapPlane);
    }
    EXPECT_EQ(sPlanes.size(), m_pForest->GetRegions().size()) << "every region its own plane";
}

TEST_F(CForestRenderTest, NoCracksAcrossLevelBoundaries)
{
    Build(SForestScene{});
    std::set<int> sLevels, sStitched;
    int nFrames = 0, nChecked = 0;
    for (int n = 0; n < 54; ++n)
    {
        // Positions on a spiral round the middle, heights from walking to flying, every heading.
        const float fAngle = n * 0.7f;
        const float fRadius = 2000.0f + 150.0f * n;
        float p[3] = {fRadius * std::cos(fAngle), fRadius * std::sin(fAngle), 0.0f};
        const float afLift[3] = {12.0f, 80.0f, 400.0f};
        p[2] = GetTerrainSample(p[0], p[1]).m_fHeight + afLift[n % 3];
        const float fHeading = n * 47.0f;
        const float fPitch = -4.0f - (n % 4) * 4.0f;
        Look(p, fHeading, fPitch);
        for (const CTerrainRegion* r : m_pForest->GetVisibleRegions())
        {
            sLevels.insert(r->m_nTerrainLod);
            if (r->m_nStitchFlags)
                sStitched.insert(r->m_nIndexBuffer);
        }
        RenderTerrainFrame();
        ++nFrames;
        int nClear = 0;
        // Every ray that reaches the lowest possible ground inside the terrain and well inside
        // the visibility must have met the terrain on its way.
        const float fFloor = -0.5f * 600.0f;
        for (unsigned y = 0; y < c_uiHeight; ++y)
            for (unsigned x = 0; x < c_uiWidth; ++x)
            {
                float d[3];
                PixelRay(x, y, d);
                if (d[2] >= -1e-4f)
                    continue;
                const float t = (fFloor - p[2]) / d[2];
                const float gx = p[0] + t * d[0], gy = p[1] + t * d[1];
                const float fLength = t * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (fLength > m_fVisibility - 3000.0f || std::fabs(gx) > m_fSide / 2 - 100.0f ||
                    std::fabs(gy) > m_fSide / 2 - 100.0f)
                    continue;
                ++nChecked;
                if (At(x, y) == (c_cClear & 0xffffff) + 0xff000000u)
                    ++nClear;
            }
        // Both layers are darker in blue than in green at every mip level, lit or not.
        const int nOffColour = static_cast<int>(std::count_if(m_vPixels.begin(), m_vPixels.end(), [](std::uint32_t c) {
            return c != c_cClear && (c & 0xff) > ((c >> 8) & 0xff) + 4;
        }));
        EXPECT_EQ(nOffColour, 0) << "frame " << n;
        SaveFrame("sweep_" + std::to_string(n));
        if (nClear)
            SavePng("/tmp/forestrender_crack_" + std::to_string(n) + ".png");
        EXPECT_EQ(nClear, 0) << "frame " << n << " at " << p[0] << ", " << p[1] << ", " << p[2] << " heading "
                             << fHeading;
    }
    EXPECT_GE(nFrames, 50);
    EXPECT_GT(nChecked, 50 * 1000);
    EXPECT_EQ(sLevels, (std::set<int>{0, 1, 2, 3})) << "the sweep crosses every level boundary";
    EXPECT_GE(sStitched.size(), 6u) << "stitched variants were drawn";
}

TEST_F(CForestRenderTest, OneDrawPerVisibleRegionAndTheSwitches)
{
    Build(SForestScene{});
    const float p[3] = {0.0f, 0.0f, GetTerrainSample(0, 0).m_fHeight + 100.0f};
    Look(p, 30.0f, -10.0f);
    const std::vector<CTerrainRegion*>& vVisible = m_pForest->GetVisibleRegions();
    ASSERT_GT(vVisible.size(), 20u);
    const std::uint64_t uiBefore = m_pDevice->DrawCallCount();
    RenderTerrainFrame();
    EXPECT_EQ(m_pDevice->DrawCallCount() - uiBefore, vVisible.size());
    EXPECT_EQ(m_sStats.m_nDrawCalls, static_cast<int>(vVisible.size()));
    EXPECT_EQ(m_sStats.m_nTerrainPatches, static_cast<int>(vVisible.size()));
    EXPECT_EQ(m_sStats.m_nVisibleRegions, static_cast<int>(vVisible.size()));
    int nTriangles = 0;
    for (const CTerrainRegion* r : vVisible)
    {
        ASSERT_NE(r->m_pTerrainBuffer, nullptr);
        nTriangles += static_cast<int>(m_pForest->GetTerrainIndexBuffer(r->m_nIndexBuffer).GetCount()) - 2;
    }
    EXPECT_EQ(m_sStats.m_nTerrainTriangles, nTriangles);
    const std::vector<std::uint32_t> vLit = m_vPixels;

    // Terrain off: nothing drawn, buffers left as they are.
    g_uiRenderFlags &= ~0x0002u;
    std::vector<CVertexBuffer*> vBuffers;
    for (const CTerrainRegion* r : vVisible)
        vBuffers.push_back(r->m_pTerrainBuffer);
    const std::uint64_t uiOff = m_pDevice->DrawCallCount();
    RenderTerrainFrame();
    EXPECT_EQ(m_pDevice->DrawCallCount(), uiOff);
    EXPECT_EQ(m_sStats.m_nTerrainPatches, 0);
    for (std::size_t k = 0; k < vVisible.size(); ++k)
        EXPECT_EQ(vVisible[k]->m_pTerrainBuffer, vBuffers[k]);
    EXPECT_TRUE(std::all_of(m_vPixels.begin(), m_vPixels.end(), [](std::uint32_t c) { return c == c_cClear; }));

    // Shadow layer off: white lightmaps, so no pixel darker than with the layer on.
    g_uiRenderFlags |= 0x0002u;
    g_uiRenderFlags &= ~0x0020u;
    RenderTerrainFrame();
    int nDarker = 0;
    for (std::size_t k = 0; k < m_vPixels.size(); ++k)
        nDarker += ((m_vPixels[k] >> 8) & 0xff) + 2 < ((vLit[k] >> 8) & 0xff);
    EXPECT_EQ(nDarker, 0);
}

TEST_F(CForestRenderTest, PatchBuffersAreRecycledAndRebuilt)
{
    Build(SForestScene{});
    const float p[3] = {-20000.0f, 0.0f, GetTerrainSample(-20000, 0).m_fHeight + 50.0f};
    Look(p, 0.0f, -10.0f);
    RenderTerrainFrame();
    const std::size_t uiFirst = m_pForest->GetVisibleRegions().size();
    CTerrainRegion* pNearest = m_pForest->GetVisibleRegions().front();
    ASSERT_NE(pNearest->m_pTerrainBuffer, nullptr);
    // Turn round: the first view's regions give their buffers back, the new ones take them.
    Look(p, 180.0f, -10.0f);
    RenderTerrainFrame();
    std::size_t uiHeld = 0;
    for (const CTerrainRegion& r : m_pForest->GetRegions())
        uiHeld += r.m_pTerrainBuffer != nullptr;
    EXPECT_EQ(uiHeld, m_pForest->GetVisibleRegions().size());
    EXPECT_LE(m_pForest->RenderState().m_vpTerrainBuffers.size(),
              std::max(uiFirst, m_pForest->GetVisibleRegions().size()) + uiFirst);
    // Back again: patches rebuilt with the region's own heights.
    Look(p, 0.0f, -10.0f);
    RenderTerrainFrame();
    ASSERT_NE(pNearest->m_pTerrainBuffer, nullptr);
    const float* b = pNearest->m_afBounds;
    EXPECT_FLOAT_EQ(b[2], std::min({GetTerrainSample(b[0], b[1]).m_fHeight, b[2]}));
    EXPECT_LE(b[2], b[5]);
}
} // namespace
