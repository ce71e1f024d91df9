// The forest's device objects and the terrain pass on an offscreen device: loading progress,
// no cracks across levels of detail, one draw per visible region, the switches, the recycled
// patch buffers, and shadows stamped into the terrain.
#include "forestrender/ForestFixture.h"

#include <algorithm>
#include <map>
#include <set>

#include "render/MeshModel.h"
#include "render/MeshModelFile.h"

namespace
{
// Checks what Build leaves behind before a frame is drawn: the progress values it reported, the
// terrain index buffers, and a low-resolution lightmap plane for each region.
TEST_F(CForestRenderTest, DeviceObjectsReportProgressAndGiveEveryRegionAPlane)
{
    Build(SForestScene{});
    ASSERT_EQ(m_vfProgress.size(), 8u);
    // Report k must be 0.9 + k/90, so the eight values climb from 0.9111 to 0.9889 and stay short
    // of 1.0. The stream of k names the failing step.
    for (int k = 1; k <= 8; ++k)
        EXPECT_NEAR(m_vfProgress[k - 1], 0.9f + k / 90.0f, 1e-5f) << k;
    // The indices form a triangle strip, where n indices make n - 2 triangles; a count above 2
    // therefore means that the entry draws at least one triangle.
    for (int nEntry = 0; nEntry < 64; ++nEntry)
        EXPECT_GT(m_pForest->GetTerrainIndexBuffer(nEntry).GetCount(), 2u) << nEntry;
    // A set drops duplicates, so its size equals the region count only if no two regions share a
    // plane.
    std::set<const CLightmapPlane*> sPlanes;
    for (const CTerrainRegion& r : m_pForest->GetRegions())
    {
        // This has to stop the test before the insert, because one null plane would count as a
        // distinct entry and the size check could still pass.
        ASSERT_NE(r.m_pLowResLightmapPlane, nullptr);
        sPlanes.insert(r.m_pLowResLightmapPlane);
    }
    EXPECT_EQ(sPlanes.size(), m_pForest->GetRegions().size()) << "every region its own plane";
}

// Flies a camera over the terrain and looks for pixels of the clear colour where ground should be;
// such a pixel means a gap between neighbouring patches. The levels and stitched index buffers
// seen on the way are collected to prove that the sweep met the boundaries it is meant to test.
TEST_F(CForestRenderTest, NoCracksAcrossLevelBoundaries)
{
    Build(SForestScene{});
    std::set<int> sLevels, sStitched;
    int nFrames = 0;
    long lChecked = 0;
    // The steps of angle, height, heading and pitch have different periods, so the combinations
    // vary. For n = 5 the angle is 3.5 radians, the radius 2750, the lift 400 (5 % 3 is 2), the
    // heading 235 and the pitch -8.
    for (int n = 0; n < 54; ++n)
    {
        // Positions on a spiral round the middle, heights from walking to flying, every heading.
        const float fAngle = n * 0.7f;
        const float fRadius = 2000.0f + 150.0f * n;
        float p[3] = {fRadius * std::cos(fAngle), fRadius * std::sin(fAngle), 0.0f};
        const float afLift[3] = {12.0f, 80.0f, 400.0f};
        // The lift is added to the ground height under the camera, so even the 12-unit case starts
        // above the terrain wherever the spiral leads.
        p[2] = GetTerrainSample(p[0], p[1]).m_fHeight + afLift[n % 3];
        const float fHeading = n * 47.0f;
        const float fPitch = -4.0f - (n % 4) * 4.0f;
        Look(p, fHeading, fPitch);
        for (const CTerrainRegion* r : m_pForest->GetVisibleRegions())
        {
            sLevels.insert(r->m_nTerrainLod);
            // Flags of zero mean that no edge is stitched. The index buffer number is stored
            // rather than the flags, so the set counts distinct stitched variants.
            if (r->m_nStitchFlags)
                sStitched.insert(r->m_nIndexBuffer);
        }
        RenderTerrainFrame();
        ++nFrames;
        // lChecked adds up over all frames and gives the number of pixels examined, which is
        // needed at the end to show that zero cracks was a real finding.
        const int nClear = CountClearBelowGround(p, GetTerrainBounds(), lChecked);
        // Both layers are darker in blue than in green at every mip level, lit or not.
        const int nOffColour = static_cast<int>(std::count_if(m_vPixels.begin(), m_vPixels.end(), [](std::uint32_t c) {
            return c != c_cClear && (c & 0xff) > ((c >> 8) & 0xff) + 4;
        }));
        EXPECT_EQ(nOffColour, 0) << "frame " << n;
        SaveFrame("sweep_" + std::to_string(n));
        // The picture is written before the expectation fails, so a failing frame leaves an image
        // to look at under its own number.
        if (nClear)
            SavePng("/tmp/forestrender_crack_" + std::to_string(n) + ".png");
        EXPECT_EQ(nClear, 0) << "frame " << n << " at " << p[0] << ", " << p[1] << ", " << p[2] << " heading "
                             << fHeading;
    }
    EXPECT_GE(nFrames, 50);
    // Without this floor the test could pass by examining nothing; it asks for more than 50000
    // pixels over the sweep.
    EXPECT_GT(lChecked, 50L * 1000L);
    // The sets must be equal, so a missing level fails and so does a level outside 0 to 3.
    EXPECT_EQ(sLevels, (std::set<int>{0, 1, 2, 3})) << "the sweep crosses every level boundary";
    EXPECT_GE(sStitched.size(), 6u) << "stitched variants were drawn";
}

// Renders one fixed view three times: with everything on, with the terrain bit cleared, and with
// the shadow bit cleared. The first frame supplies the counts and the picture that the other two
// are compared with.
TEST_F(CForestRenderTest, OneDrawPerVisibleRegionAndTheSwitches)
{
    Build(SForestScene{});
    const float p[3] = {0.0f, 0.0f, GetTerrainSample(0, 0).m_fHeight + 100.0f};
    Look(p, 30.0f, -10.0f);
    // This is a reference to the forest's own list, not a copy. The camera is not moved again in
    // this test, so all three frames are compared with the same view.
    const std::vector<CTerrainRegion*>& vVisible = m_pForest->GetVisibleRegions();
    ASSERT_GT(vVisible.size(), 20u);
    // The device is shared by the whole test program and its draw count runs on, so only the
    // difference across a frame says anything.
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
        // Each region is one strip, so its triangles are its index count minus 2; a strip of 10
        // indices adds 8. The entry depends on the region's level and stitching, so the sum has to
        // be taken region by region.
        nTriangles += static_cast<int>(m_pForest->GetTerrainIndexBuffer(r->m_nIndexBuffer).GetCount()) - 2;
    }
    EXPECT_EQ(m_sStats.m_nTerrainTriangles, nTriangles);
    // A copy is needed because the next frame overwrites m_vPixels, and the lit picture is used
    // again for the shadow comparison at the end.
    const std::vector<std::uint32_t> vLit = m_vPixels;

    // Terrain off: nothing drawn, buffers left as they are.
    g_uiRenderFlags &= ~0x0002u;
    // The buffer pointers are noted before the frame, so a pass that gave buffers back or swapped
    // them while switched off would show up in the loop below.
    std::vector<CVertexBuffer*> vBuffers;
    for (const CTerrainRegion* r : vVisible)
        vBuffers.push_back(r->m_pTerrainBuffer);
    const std::uint64_t uiOff = m_pDevice->DrawCallCount();
    RenderTerrainFrame();
    EXPECT_EQ(m_pDevice->DrawCallCount(), uiOff);
    EXPECT_EQ(m_sStats.m_nTerrainPatches, 0);
    for (std::size_t k = 0; k < vVisible.size(); ++k)
        EXPECT_EQ(vVisible[k]->m_pTerrainBuffer, vBuffers[k]);
    // An all-clear picture also shows that the frame is still cleared and read back with the
    // terrain off, rather than keeping the previous image.
    EXPECT_TRUE(std::all_of(m_vPixels.begin(), m_vPixels.end(), [](std::uint32_t c) { return c == c_cClear; }));

    // Shadow layer off: white lightmaps, so no pixel darker than with the layer on.
    g_uiRenderFlags |= 0x0002u;
    g_uiRenderFlags &= ~0x0020u;
    RenderTerrainFrame();
    int nDarker = 0;
    // Compares green pixel by pixel with a tolerance of 2: where the shadowed frame had 100, a
    // value of 98 passes and 97 counts as darker. Each comparison adds 0 or 1.
    for (std::size_t k = 0; k < m_vPixels.size(); ++k)
        nDarker += ((m_vPixels[k] >> 8) & 0xff) + 2 < ((vLit[k] >> 8) & 0xff);
    EXPECT_EQ(nDarker, 0);
}

// The hook notes the program of each draw, and the list is then matched by position with the
// visible regions. That pairing needs one draw per region, in the order of the visible list.
TEST_F(CForestRenderTest, TerrainDrawsReadTheirPlanesChannelAndFollowTheFogSwitch)
{
    // Planes share a lightmap texture in its three channels; each region's draw must read its own
    // plane's channel (the high-resolution plane when it has one), so regions of different
    // channels draw through different programs and regions of one channel through the same one.
    // With the shadow layer off the program of the last shadowed draw stays.
    Build(SForestScene{});
    const float p[3] = {-20000.0f, 0.0f, GetTerrainSample(-20000, 0).m_fHeight + 50.0f};
    Look(p, 0.0f, -10.0f);
    // The lightmaps are updated before the hook is set, so any draw made for them stays out of
    // vPrograms and the positions still match the regions.
    m_pForest->UpdateRegionLightmaps();
    std::vector<unsigned> vPrograms;
    m_pDevice->SetDrawHook([&](const CDevice::SDrawRecord& s) { vPrograms.push_back(s.m_uiProgram); });
    RenderTerrainFrameOnly();
    const auto& vVisible = m_pForest->GetVisibleRegions();
    ASSERT_EQ(vPrograms.size(), vVisible.size());
    // Two maps are needed to prove a one-to-one match. The first finds a channel drawn with
    // several programs; the second finds a program shared by several channels, which the first
    // alone would miss.
    std::map<int, std::set<unsigned>> mProgramsOfChannel;
    std::map<unsigned, std::set<int>> mChannelsOfProgram;
    int nHiRes = 0;
    for (std::size_t i = 0; i < vVisible.size(); ++i)
    {
        const CTerrainRegion& r = *vVisible[i];
        // The high-resolution plane takes precedence when a region holds one, and the
        // low-resolution plane is the fallback. The channel expected of the draw follows from this
        // choice.
        const CLightmapPlane* pPlane = r.m_pHiResLightmapPlane ? r.m_pHiResLightmapPlane : r.m_pLowResLightmapPlane;
        ASSERT_NE(pPlane, nullptr);
        nHiRes += r.m_pHiResLightmapPlane != nullptr;
        mProgramsOfChannel[pPlane->m_ePlane].insert(vPrograms[i]);
        mChannelsOfProgram[vPrograms[i]].insert(pPlane->m_ePlane);
    }
    // With no high-resolution plane in view the precedence above would go untested, so at least
    // one is required.
    EXPECT_GT(nHiRes, 0);
    EXPECT_EQ(mProgramsOfChannel.size(), 3u) << "regions of all three channels in view";
    for (const auto& [nChannel, sPrograms] : mProgramsOfChannel)
        EXPECT_EQ(sPrograms.size(), 1u) << "channel " << nChannel;
    for (const auto& [uiProgram, sChannels] : mChannelsOfProgram)
        EXPECT_EQ(sChannels.size(), 1u) << "program " << uiProgram;

    const unsigned uiLast = vPrograms.back();
    // The hook holds a reference to this vector, so clearing it is enough to record the next frame
    // from position 0.
    vPrograms.clear();
    const std::uint32_t uiFlags = g_uiRenderFlags;
    g_uiRenderFlags &= ~0x0020u;
    RenderTerrainFrameOnly();
    g_uiRenderFlags = uiFlags;
    // The hook refers to a local vector while the device outlives the test, so it must be removed
    // before the test returns.
    m_pDevice->SetDrawHook(nullptr);
    ASSERT_EQ(vPrograms.size(), vVisible.size());
    for (unsigned uiProgram : vPrograms)
        EXPECT_EQ(uiProgram, uiLast);

    // The device fog follows the forest's fog switch (key F).
    for (bool bFog : {false, true})
    {
        m_pForest->SetFogEnabled(bFog);
        // The device is first set to the opposite of the expected state, so a pass that left the
        // fog state alone would fail in both rounds.
        m_pDevice->SetRenderState(D3DRS_FOGENABLE, bFog ? FALSE : TRUE);
        RenderTerrainFrameOnly();
        // The start value 2 is non-zero, so if the query wrote nothing the round with fog off
        // would fail instead of passing by luck.
        DWORD dwFog = 2;
        m_pDevice->GetRenderState(D3DRS_FOGENABLE, &dwFog);
        EXPECT_EQ(dwFog != 0, bFog);
    }
}

// Looks one way, then the opposite way, then back, and follows the terrain buffers as they pass
// between regions. The last view also recomputes each visible region's bounds from the terrain
// samples.
TEST_F(CForestRenderTest, PatchBuffersAreRecycledAndRebuilt)
{
    // A species (none placed) gives the regions' bounds the tallest tree's room.
    SForestScene sScene;
    sScene.m_vstrTrees = {"broadleaf"};
    Build(std::move(sScene));
    const float p[3] = {-20000.0f, 0.0f, GetTerrainSample(-20000, 0).m_fHeight + 50.0f};
    Look(p, 0.0f, -10.0f);
    RenderTerrainFrame();
    const std::size_t uiFirst = m_pForest->GetVisibleRegions().size();
    // The pointer is kept across both turns, so the same region can be checked for a buffer again
    // once the camera faces it a second time.
    CTerrainRegion* pNearest = m_pForest->GetVisibleRegions().front();
    ASSERT_NE(pNearest->m_pTerrainBuffer, nullptr);
    // Turn round: the first view's regions give their buffers back, the new ones take them.
    Look(p, 180.0f, -10.0f);
    RenderTerrainFrame();
    // The count runs over all regions, not just the visible ones, so a region that left the view
    // but kept its buffer makes the total too large.
    std::size_t uiHeld = 0;
    for (const CTerrainRegion& r : m_pForest->GetRegions())
        uiHeld += r.m_pTerrainBuffer != nullptr;
    EXPECT_EQ(uiHeld, m_pForest->GetVisibleRegions().size());
    // The pool was made at load with a buffer per region and neither view grew it; every
    // buffer is either held or free.
    const SForestRender& r = m_pForest->RenderState();
    EXPECT_GT(uiFirst, 0u);
    EXPECT_EQ(r.m_vpTerrainBuffers.size(), m_pForest->GetRegions().size());
    // Held and free buffers must add up to the whole pool. A buffer lost by both sides makes the
    // sum too small, and one listed as free while still held makes it too large.
    EXPECT_EQ(r.m_vpFreeTerrainBuffers.size() + uiHeld, r.m_vpTerrainBuffers.size());
    for (const auto& pBuffer : r.m_vpTerrainBuffers)
        EXPECT_EQ(pBuffer->GetCapacity(), c_nTerrainPatchVertices * sizeof(STerrainVertex));
    // Back again: patches rebuilt, and each visible region's vertical bounds, centre height and
    // radius are those of its own patch with room for the tallest tree.
    Look(p, 0.0f, -10.0f);
    RenderTerrainFrame();
    ASSERT_NE(pNearest->m_pTerrainBuffer, nullptr);
    const float T = m_pForest->GetTallestTree();
    // A tallest tree of zero would make the check of the upper bound unable to tell whether the
    // room was added.
    ASSERT_GT(T, 0.0f);
    for (const CTerrainRegion* pRegion : m_pForest->GetVisibleRegions())
    {
        const float* b = pRegion->m_afBounds;
        float fMin = 3.4e38f, fMax = -3.4e38f;
        // Samples the terrain at the same coordinates as the patch's vertices, using the region's
        // own x range (b[0] to b[3]) and y range (b[1] to b[4]). Heights between vertices do not
        // count towards the bounds.
        for (int i = 0; i < c_nTerrainPatchSide; ++i)
            for (int j = 0; j < c_nTerrainPatchSide; ++j)
            {
                const float h = GetTerrainSample(TerrainPatchCoordinate(b[0], b[3], i, false),
                                                 TerrainPatchCoordinate(b[1], b[4], j, false))
                                    .m_fHeight;
                fMin = std::min(fMin, h);
                fMax = std::max(fMax, h);
            }
        // Exact equality is intended: both sides must come from the same samples, so a different
        // sampling grid or an added margin would show.
        ASSERT_EQ(b[2], fMin);
        ASSERT_EQ(b[5], fMax + T);
        const float* c = pRegion->m_afSphere;
        // The centre height is halfway between the bounds and the radius reaches the upper corner.
        // With ground from 10 to 50 and a tree of 30, the bounds are 10 and 80 and the centre 45;
        // with half sides of 50 the radius is sqrt(2500 + 2500 + 1225), about 78.9.
        ASSERT_FLOAT_EQ(c[2], 0.5f * (b[2] + b[5]));
        ASSERT_FLOAT_EQ(c[3], std::sqrt((b[3] - c[0]) * (b[3] - c[0]) + (b[4] - c[1]) * (b[4] - c[1]) +
                                        (b[5] - c[2]) * (b[5] - c[2])));
    }
}
} // namespace

namespace
{
// Adds nothing to its base and serves to group the tree tests in a suite of their own. gtest runs
// the inherited SetUpTestSuite again for this suite, and the early return there keeps the one
// shared scene.
class CForestTreesTest : public CForestRenderTest
{
};

// The pools made at load hold every view: the near regions, near trees and far billboards
// of cameras all over the terrain never make the pools grow, and never exceed the bounds.
TEST_F(CForestTreesTest, PoolsMadeAtLoadHoldEveryView)
{
    BuildWoods();
    const CForest::SNearBounds sBounds = m_pForest->NearBounds();
    const SForestRender& r = m_pForest->RenderState();
    ASSERT_GT(sBounds.m_uiRegions, 0u);
    ASSERT_GT(sBounds.m_uiTrees, 0u);
    // The pool sizes are noted before the first view and compared after the last one; equal
    // numbers mean that no view made a pool grow.
    const std::size_t uiObjectPlanes = r.m_pShadows->ObjectPool().PlaneCount();
    const std::size_t uiHiResPlanes = r.m_pShadows->HiResPool().PlaneCount();
    const std::size_t uiRecords = m_pForest->GetNum3dRecords();
    const std::size_t uiBillboards = r.m_vpBillboardBuffers.size();
    // Near trees and near meshes draw on the same object pool, so it has to cover both bounds
    // together, while the 3D records below are for trees alone.
    EXPECT_GE(uiObjectPlanes, sBounds.m_uiTrees + sBounds.m_uiMeshes);
    EXPECT_GE(uiHiResPlanes, sBounds.m_uiRegions);
    EXPECT_EQ(uiRecords, sBounds.m_uiTrees);
    std::size_t uiMostNearRegions = 0, uiMostNearTrees = 0;
    g_uiRenderFlags = 0x0010; // billboards only: the far regions take their buffers
    // The loops make 24 views: three x by two y positions, two heights and two headings. Cameras 6
    // above the ground look level, and those 300 above look down by 60 degrees.
    for (float x : {-2900.0f, 0.0f, 2500.0f})
        for (float y : {-2900.0f, 1700.0f})
            for (float fAbove : {6.0f, 300.0f})
                for (float fHeading : {0.0f, 180.0f})
                {
                    const float p[3] = {x, y, GetTerrainSample(x, y).m_fHeight + fAbove};
                    Look(p, fHeading, fAbove > 100.0f ? -60.0f : 0.0f);
                    m_pForest->UpdateRegionLightmaps();
                    m_pForest->RenderTrees(m_sStats, m_afCamera, m_afForward);
                    std::size_t uiNear = 0;
                    for (const CTerrainRegion* pRegion : m_pForest->GetVisibleRegions())
                        uiNear += !pRegion->m_bFar;
                    // The maxima over all views are kept, since the bound has to hold for the
                    // worst view and not for an average one.
                    uiMostNearRegions = std::max(uiMostNearRegions, uiNear);
                    std::size_t uiTrees = 0;
                    for (const auto& v : m_pForest->GetVisibleTrees())
                        uiTrees += v.size();
                    uiMostNearTrees = std::max(uiMostNearTrees, uiTrees);
                }
    // If no view had near trees, the unchanged pools would prove nothing.
    EXPECT_GT(uiMostNearTrees, 0u) << "the views saw near trees";
    // Whatever the view, no more than what lies within the far plane of the camera: counted
    // by hand from cameras over the whole terrain, and beside it.
    const float fFar = m_pForest->GetFarLod();
    // A grid of 45 by 45 cameras, 2025 in all. No view direction is involved, so each count covers
    // everything around the camera and is at least as strict as any single heading.
    for (float x = -3300.0f; x <= 3300.0f; x += 150.0f)
        for (float y = -3300.0f; y <= 3300.0f; y += 150.0f)
        {
            const float q[3] = {x, y, GetTerrainSample(x, y).m_fHeight + 6.0f};
            std::size_t uiRegions = 0, uiTrees = 0;
            for (const CTerrainRegion& cRegion : m_pForest->GetRegions())
            {
                const float* c = cRegion.m_afSphere;
                // The nested hypot is the distance in three dimensions. Taking off the radius
                // counts a region as soon as its sphere reaches inside the far distance: at
                // distance 1100 with radius 150, 950 is below a far distance of 1000 and the
                // region counts.
                uiRegions += std::hypot(std::hypot(q[0] - c[0], q[1] - c[1]), q[2] - c[2]) - c[3] < fFar;
                for (const CTreeInstance* pTree : cRegion.m_vTrees)
                {
                    const float* t = pTree->m_afPos;
                    // Trees are measured from their position alone, without a radius.
                    uiTrees += std::hypot(std::hypot(q[0] - t[0], q[1] - t[1]), q[2] - t[2]) < fFar;
                }
            }
            // ASSERT stops at the first camera that breaks the bound, so one failure does not
            // repeat over the rest of the grid.
            ASSERT_LE(uiRegions, sBounds.m_uiRegions) << x << ", " << y;
            ASSERT_LE(uiTrees, sBounds.m_uiTrees) << x << ", " << y;
        }
    EXPECT_LE(uiMostNearRegions, sBounds.m_uiRegions);
    EXPECT_LE(uiMostNearTrees, sBounds.m_uiTrees);
    EXPECT_EQ(r.m_pShadows->ObjectPool().PlaneCount(), uiObjectPlanes);
    EXPECT_EQ(r.m_pShadows->HiResPool().PlaneCount(), uiHiResPlanes);
    EXPECT_EQ(m_pForest->GetNum3dRecords(), uiRecords);
    EXPECT_EQ(r.m_vpBillboardBuffers.size(), uiBillboards);
}

// A view from 6 above the ground, looking slightly upward, has to contain branches, leaves and
// billboards in one frame. It shows that near trees and distant billboards can appear together.
TEST_F(CForestTreesTest, WalkingHeightShowsTreesBillboardsAndTerrain)
{
    BuildWoods();
    const float p[3] = {150.0f, -40.0f, GetTerrainSample(150, -40).m_fHeight + 6.0f};
    Look(p, 75.0f, 2.0f);
    RenderFrame();
    SaveFrame("walk");
    EXPECT_GT(m_sStats.m_nBranchTriangles, 0);
    EXPECT_GT(m_sStats.m_nLeafTriangles, 0);
    EXPECT_GT(m_sStats.m_nBillboardTriangles, 0);
    EXPECT_GT(m_sStats.m_nTreesRendered, 0);
    int nNear = 0;
    // Visible trees are kept in one list per species, so the near count is the sum of the list
    // sizes.
    for (const auto& v : m_pForest->GetVisibleTrees())
        nNear += static_cast<int>(v.size());
    EXPECT_GT(nNear, 0);
}

// Looks down at 45 degrees from 400 above the ground. Leaves must still be drawn, so near trees
// are found from a steep view as well as from walking height.
TEST_F(CForestTreesTest, FromAbove)
{
    BuildWoods();
    const float p[3] = {0.0f, -300.0f, GetTerrainSample(0, -300).m_fHeight + 400.0f};
    Look(p, 90.0f, -45.0f);
    RenderFrame();
    SaveFrame("above");
    EXPECT_GT(m_sStats.m_nLeafTriangles, 0);
}
} // namespace
namespace
{
// Switches off one pass at a time and compares the frame counters with those of a full frame. The
// camera stays put, so a change in a counter comes from the flag.
TEST_F(CForestTreesTest, EachPassSwitchTakesEffect)
{
    BuildWoods();
    const float p[3] = {150.0f, -40.0f, GetTerrainSample(150, -40).m_fHeight + 6.0f};
    Look(p, 75.0f, 2.0f);
    struct SCase
    {
        std::uint32_t uiOff;
        // A pointer to a member of the statistics, so one loop can read a different counter for
        // each flag.
        int SFrameStats::*pCount;
    };
    const SCase asCases[] = {{0x0008, &SFrameStats::m_nBranchTriangles},
                             {0x0004, &SFrameStats::m_nLeafTriangles},
                             {0x0010, &SFrameStats::m_nBillboardTriangles}};
    RenderFrame();
    const SFrameStats sAll = m_sStats;
    for (const SCase& c : asCases)
    {
        SCOPED_TRACE(c.uiOff);
        // The counter must be above zero in the full frame; otherwise its zero with the pass off
        // would mean nothing.
        ASSERT_GT(sAll.*c.pCount, 0);
        // Only one bit leaves the mask each time: 0x3d3e becomes 0x3d36 without 0x0008, 0x3d3a
        // without 0x0004 and 0x3d2e without 0x0010.
        RenderFrame(0x3d3e & ~c.uiOff);
        EXPECT_EQ(m_sStats.*c.pCount, 0);
        // The other counters must match the full frame exactly, which catches a flag that also
        // stops or changes a neighbouring pass.
        for (const SCase& o : asCases)
        {
            if (o.uiOff != c.uiOff)
            {
                EXPECT_EQ(m_sStats.*o.pCount, sAll.*o.pCount) << "only its own pass stops";
            }
        }
    }
}

// Calls the tree pass directly with billboards alone and compares draws, trees and buffers with
// the visible regions. It then walks forward to see far regions turn near and give their buffers
// back.
TEST_F(CForestTreesTest, FarRegionsDrawTheirBillboardsOnceEach)
{
    BuildWoods();
    const float p[3] = {-2500.0f, -2500.0f, GetTerrainSample(-2500, -2500).m_fHeight + 300.0f};
    Look(p, 45.0f, -6.0f);
    int nFarRegions = 0, nFarTrees = 0;
    for (const CTerrainRegion* r : m_pForest->GetVisibleRegions())
    {
        // A far region without trees needs no draw, so it must not raise the expected number of
        // draws.
        if (r->m_bFar && !r->m_vTrees.empty())
        {
            ++nFarRegions;
            nFarTrees += static_cast<int>(r->m_vTrees.size());
        }
    }
    ASSERT_GT(nFarRegions, 50);
    int nNear = 0;
    for (const auto& v : m_pForest->GetVisibleTrees())
        nNear += static_cast<int>(v.size());
    const std::uint64_t uiBefore = m_pDevice->DrawCallCount();
    // RenderTrees is called directly here, so the counters are set to zero first; otherwise the
    // draws counted would include earlier work.
    m_sStats.ResetCounters();
    g_uiRenderFlags = 0x0010;
    m_pForest->RenderTrees(m_sStats, m_afCamera, m_afForward);
    const int nDraws = static_cast<int>(m_pDevice->DrawCallCount() - uiBefore);
    EXPECT_EQ(nDraws, m_sStats.m_nDrawCalls) << "every draw is counted";
    // One draw per far region, one for the near list, at most two per near tree in transition.
    const int nListDraws = m_pForest->GetBillboardCount() > 0 ? 1 : 0;
    EXPECT_GE(nDraws, nFarRegions + nListDraws);
    EXPECT_LE(nDraws, nFarRegions + nListDraws + 2 * nNear);
    EXPECT_EQ(m_sStats.m_nTreesRendered, nFarTrees + m_pForest->GetBillboardCount());
    // Billboards drawn again from the same buffers: nothing rebuilt, nothing new.
    const std::size_t uiBuffers = m_pForest->RenderState().m_vpBillboardBuffers.size();
    m_pForest->RenderTrees(m_sStats, m_afCamera, m_afForward);
    EXPECT_EQ(m_pForest->RenderState().m_vpBillboardBuffers.size(), uiBuffers);
    // Walked 1500 feet on: regions that came near give their far buffers back and are drawn
    // as trees and near billboards only, never also as a far region.
    std::set<const CTerrainRegion*> sFarBefore;
    for (const CTerrainRegion* r : m_pForest->GetVisibleRegions())
        if (r->m_bFar && !r->m_vTrees.empty())
            sFarBefore.insert(r);
    // A step of 1060 along both x and y is about 1499 along the diagonal, which is the direction
    // the camera faces.
    const float q[3] = {p[0] + 1060.0f, p[1] + 1060.0f, GetTerrainSample(p[0] + 1060.0f, p[1] + 1060.0f).m_fHeight + 300.0f};
    Look(q, 45.0f, -6.0f);
    int nNowNear = 0, nFarTreesNow = 0;
    for (const CTerrainRegion* r : m_pForest->GetVisibleRegions())
    {
        // Counts regions that are visible and near now and were far before; the condition adds 0
        // or 1.
        nNowNear += !r->m_bFar && sFarBefore.count(r);
        if (r->m_bFar)
            nFarTreesNow += static_cast<int>(r->m_vTrees.size());
    }
    ASSERT_GT(nNowNear, 0) << "the walk brings no far region near";
    m_sStats.ResetCounters();
    m_pForest->RenderTrees(m_sStats, m_afCamera, m_afForward);
    // Goes over all regions, so both mistakes are caught: a buffer kept by a region that is near
    // or out of view, and a far region with trees that has none. The frame stamp tells the regions
    // of the current view from those stamped earlier.
    for (const CTerrainRegion& r : m_pForest->GetRegions())
        EXPECT_EQ(r.m_pBillboardBuffer != nullptr,
                  r.m_uiFrameStamp == m_pForest->GetFrameStamp() && r.m_bFar && !r.m_vTrees.empty())
            << "region " << r.m_nColumn << ", " << r.m_nRow;
    EXPECT_EQ(m_sStats.m_nTreesRendered, nFarTreesNow + m_pForest->GetBillboardCount());
    // Billboards off: nothing at all.
    g_uiRenderFlags = 0x0000;
    const std::uint64_t uiOff = m_pDevice->DrawCallCount();
    m_pForest->RenderTrees(m_sStats, m_afCamera, m_afForward);
    EXPECT_EQ(m_pDevice->DrawCallCount(), uiOff);
}

// First draws the view with the downwash off to get reference triangle counts, then with it on
// while a hook records position and wind matrix for each draw. The recorded draws are matched to
// trees afterwards.
TEST_F(CForestTreesTest, TreesInTheDownwashAreDrawnOnceWithTheirBlend)
{
    // The helicopter hovers over a near tree: its leaves move to the second sweep (drawn once,
    // not twice), and every geometry pass draws it with its downwash blend's wind while the
    // others keep their base wind objects.
    BuildWoods();
    const float p[3] = {-2000.0f, 0.0f, GetTerrainSample(-2000, 0).m_fHeight + 30.0f};
    Look(p, 0.0f, -10.0f);
    const CTreeInstance* pTree = nullptr;
    // The search is limited to the first species. A tree may have no 3D data, so the pointer is
    // tested before the distance is read.
    for (const CTreeInstance* t : m_pForest->GetVisibleTrees()[0])
        if (t->Get3dData() && t->Get3dData()->m_fDistance < 300.0f)
        {
            pTree = t;
            break;
        }
    ASSERT_NE(pTree, nullptr);
    const float afHeli[3] = {pTree->m_afPos[0], pTree->m_afPos[1], pTree->m_afPos[2] + 60.0f};
    m_pForest->SetHelicopterPosition(afHeli);
    const std::uint32_t uiFlags = g_uiRenderFlags;
    // Billboards are left out, so the recorded draws come from the geometry passes and the two
    // triangle counts can be compared directly.
    g_uiRenderFlags = 0x0004 | 0x0008;
    m_pForest->SetDownwashEnabled(false);
    RenderTrees();
    const int nLeavesAlone = m_sStats.m_nLeafTriangles, nBranchesAlone = m_sStats.m_nBranchTriangles;
    ASSERT_GT(nLeavesAlone, 0);

    m_pForest->SetDownwashEnabled(true);
    struct SDraw
    {
        std::array<float, 4> afOffset;
        std::array<float, 16> afWind;
    };
    std::vector<SDraw> vDraws;
    // The effect's parameters are overwritten from draw to draw, so they have to be read inside
    // the hook, at the moment of each draw.
    m_pDevice->SetDrawHook([&](const CDevice::SDrawRecord&) {
        SDraw s{};
        m_pEffect->GetFloatArray("g_vTreeOffset", s.afOffset.data(), 4);
        m_pEffect->GetFloatArray(m_pEffect->GetParameterElement("g_amWindMatrices", 0), s.afWind.data(), 16);
        vDraws.push_back(s);
    });
    // A few frames so the downwash wind departs from the base wind.
    for (int nFrame = 0; nFrame < 10; ++nFrame)
    {
        Look(p, 0.0f, -10.0f);
        // Cleared in each round so that the last frame's draws remain. They must be compared with
        // wind matrices of the same frame, because the wind changes between frames.
        vDraws.clear();
        RenderTrees();
    }
    m_pDevice->SetDrawHook(nullptr);
    g_uiRenderFlags = uiFlags;
    ASSERT_NE(pTree->m_pDownwash, nullptr);
    // The counts must equal the run without downwash. A tree drawn in both leaf sweeps would raise
    // the total, and one missed by both would lower it.
    EXPECT_EQ(m_sStats.m_nLeafTriangles, nLeavesAlone) << "each tree's leaves drawn once";
    EXPECT_EQ(m_sStats.m_nBranchTriangles, nBranchesAlone);
    const float* pBlend = pTree->m_pDownwash->m_cBlend.GetWindMatrix(0);
    const float* pBase = m_pForest->GetWindObject(CForest::GetWindIndex(*pTree)).GetWindMatrix(0);
    // If the blend still equalled the base wind, the checks below could not tell which of the two
    // a draw had used.
    ASSERT_FALSE(std::equal(pBlend, pBlend + 16, pBase)) << "the blend is still the base wind";
    int nDownwashDraws = 0, nOtherDraws = 0;
    for (const SDraw& d : vDraws)
    {
        // A draw is tied to its tree by an exact comparison of x and y, which works as long as the
        // tree's position reaches the effect unchanged.
        const bool bHere = d.afOffset[0] == pTree->m_afPos[0] && d.afOffset[1] == pTree->m_afPos[1];
        const CTreeInstance* pOther = nullptr;
        for (const auto& v : m_pForest->GetVisibleTrees())
            for (const CTreeInstance* t : v)
                if (!t->m_pDownwash && d.afOffset[0] == t->m_afPos[0] && d.afOffset[1] == t->m_afPos[1])
                    pOther = t;
        if (bHere)
        {
            ++nDownwashDraws;
            EXPECT_TRUE(std::equal(pBlend, pBlend + 16, d.afWind.begin())) << "the hovered tree takes its blend";
        }
        else if (pOther)
        {
            ++nOtherDraws;
            const float* pOwn = m_pForest->GetWindObject(CForest::GetWindIndex(*pOther)).GetWindMatrix(0);
            EXPECT_TRUE(std::equal(pOwn, pOwn + 16, d.afWind.begin())) << "a tree outside takes its base wind";
        }
    }
    EXPECT_GE(nDownwashDraws, 2) << "branches and leaves of the hovered tree";
    EXPECT_GT(nOtherDraws, 0);
}

// Reads the render states at each draw for the four combinations of the two switches, and sorts
// the draws by the start of their technique's name.
TEST_F(CForestTreesTest, TreeDrawsFollowTheFogAndLeafBlendSwitches)
{
    // Every tree draw is fogged exactly while the fog switch (key F) is on; leaves, and only
    // leaves, are blended while the alpha-blend switch (key 0) is on; every tree draw is alpha
    // tested.
    BuildWoods();
    const float p[3] = {-2000.0f, 0.0f, GetTerrainSample(-2000, 0).m_fHeight + 30.0f};
    Look(p, 0.0f, -10.0f);
    struct SDraw
    {
        std::string strTechnique;
        DWORD dwFog, dwBlend, dwAlphaTest;
    };
    std::vector<SDraw> vDraws;
    m_pDevice->SetDrawHook([&](const CDevice::SDrawRecord&) {
        const char* sz = m_pEffect->GetPassTechnique();
        SDraw d{sz ? sz : "", 0, 0, 0};
        m_pDevice->GetRenderState(D3DRS_FOGENABLE, &d.dwFog);
        m_pDevice->GetRenderState(D3DRS_ALPHABLENDENABLE, &d.dwBlend);
        m_pDevice->GetRenderState(D3DRS_ALPHATESTENABLE, &d.dwAlphaTest);
        vDraws.push_back(d);
    });
    struct SCase
    {
        bool bFog, bBlend;
    };
    for (const SCase& c : {SCase{true, false}, SCase{false, true}, SCase{false, false}, SCase{true, true}})
    {
        m_pForest->SetFogEnabled(c.bFog);
        m_pForest->SetAlphaBlend(c.bBlend);
        // States left over from elsewhere must not decide.
        m_pDevice->SetRenderState(D3DRS_FOGENABLE, c.bFog ? FALSE : TRUE);
        m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        vDraws.clear();
        RenderTrees();
        std::set<std::string> sTechniques;
        for (const SDraw& d : vDraws)
        {
            sTechniques.insert(d.strTechnique);
            // rfind with position 0 can match only at the start, so this is a prefix test: a
            // technique beginning with TLeaf passes, one that contains it further on does not.
            const bool bLeaf = d.strTechnique.rfind("TLeaf", 0) == 0;
            EXPECT_EQ(d.dwFog != 0, c.bFog) << d.strTechnique;
            EXPECT_NE(d.dwAlphaTest, 0u) << d.strTechnique;
            // Blending is checked for branches, fronds and leaves. Other techniques, billboards
            // among them, are checked for fog and alpha test alone.
            if (d.strTechnique.rfind("TBranch", 0) == 0 || d.strTechnique.rfind("TFrond", 0) == 0 || bLeaf)
            {
                EXPECT_EQ(d.dwBlend != 0, bLeaf && c.bBlend) << d.strTechnique;
            }
        }
        // Each kind must occur in every combination, or its state checks would pass without having
        // seen a draw. Fronds are not required.
        for (const char* sz : {"TBranch", "TLeaf", "TBillboards"})
            EXPECT_TRUE(std::any_of(sTechniques.begin(), sTechniques.end(),
                                    [sz](const std::string& s) { return s.rfind(sz, 0) == 0; }))
                << sz << " drawn";
    }
    m_pDevice->SetDrawHook(nullptr);
    m_pForest->SetFogEnabled(true);
    m_pForest->SetAlphaBlend(false);
}

// Brightness of the frame at a world point (sum of channels), or -1 off screen.
int CForestRenderTest_Brightness(const CForestRenderTest& t, const D3DXMATRIX& mViewProjection, float x, float y,
                                 float z, const std::vector<std::uint32_t>& vPixels, unsigned w, unsigned h)
{
    (void)t;
    // The point is taken as a row vector and multiplied by the matrix, which fits the view *
    // projection order the caller uses.
    const float v[4] = {x, y, z, 1.0f};
    float c[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k)
            c[j] += v[k] * mViewProjection(k, j);
    // A w of zero or less means the point is not in front of the camera; dividing by it would give
    // a false position or none at all.
    if (c[3] <= 0.0f)
        return -1;
    // Maps -1..1 to pixels, with y turned over because rows count downward. On a 256 by 192 frame,
    // x/w = 0.5 gives column 192 and y/w = 0.5 gives row 48.
    const float sx = (c[0] / c[3] * 0.5f + 0.5f) * w, sy = (0.5f - c[1] / c[3] * 0.5f) * h;
    // The upper limits are excluded, since a column equal to w would read the first pixel of the
    // next row. The test comes before the conversion to an unsigned index, which a negative value
    // would not survive.
    if (sx < 0 || sy < 0 || sx >= w || sy >= h)
        return -1;
    const std::uint32_t p = vPixels[static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)];
    return static_cast<int>(((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff));
}

// Renders the same view with and without the shadow bit and measures, beside each visible tree,
// how much darker the shadows make the ground at three points. Averages over many trees even out
// single points that happen to lie in another tree's shadow.
TEST_F(CForestRenderTest, LowSunShadowsDarkenTheGroundAwayFromTheSun)
{
    SForestScene s;
    s.m_fSide = 6000.0f;
    s.m_fTerrainHeight = 60.0f;
    s.m_fVisibility = 6000.0f;
    s.m_uiObjects = 3600 * 2;
    s.m_vstrTrees = {"broadleaf"};
    // The horizontal and vertical parts, 0.866 and 0.5, belong to a sun 30 degrees up, so on level
    // ground a shadow is about 1.73 times as long as its object is high. That length keeps crown
    // and base apart.
    s.m_afSun[0] = 0.8660254f;
    s.m_afSun[1] = 0.5f;
    s.m_strMoreEnvironment = "light_dir 0.8660254 0 0.5\n";
    Build(std::move(s));
    const float p[3] = {0.0f, -250.0f, GetTerrainSample(0, -250).m_fHeight + 350.0f};
    Look(p, 90.0f, -55.0f);
    // The region lightmaps are brought up to date for this view before the frame that samples
    // them.
    m_pForest->UpdateRegionLightmaps();
    RenderTerrainFrame();
    SaveFrame("shadow_on");
    const std::vector<std::uint32_t> vOn = m_vPixels;
    g_uiRenderFlags &= ~0x0020u;
    RenderTerrainFrame();
    SaveFrame("shadow_off");
    const std::vector<std::uint32_t> vOff = m_vPixels;
    // The camera does not move between the two frames, so one matrix finds the same ground point
    // in both pictures.
    const D3DXMATRIX mViewProjection = m_mView * m_mProjection;

    // Ground beside every tree in view, off the trunk's line: on the side away from the sun
    // (-x) near the base (only the trunk could shade it) and further out where the crown's
    // shadow falls; and on the sun's side just past the crown.
    auto darkening = [&](float x, float y) {
        const float z = GetTerrainSample(x, y).m_fHeight;
        const int nOn = CForestRenderTest_Brightness(*this, mViewProjection, x, y, z, vOn, c_uiWidth, c_uiHeight);
        const int nOff = CForestRenderTest_Brightness(*this, mViewProjection, x, y, z, vOff, c_uiWidth, c_uiHeight);
        // Positive means darker with shadows. Brightness lies between 0 and 765, so a real
        // difference cannot fall below -765 and -1000 is free to mark a point that is off screen
        // in either picture.
        return (nOn < 0 || nOff < 0) ? -1000 : nOff - nOn;
    };
    long lFar = 0, lNear = 0, lSun = 0;
    int nSamples = 0;
    for (const CTerrainRegion* r : m_pForest->GetVisibleRegions())
    {
        for (const CTreeInstance* t : r->m_vTrees)
        {
            const std::array<float, 8> f = t->GetShadowFootprint();
            const std::array<float, 6> b = t->GetBoundingBox();
            // The line runs beside the trunk, 15 percent of the box's y extent past its middle:
            // with b from -10 to 10 that is y + 3.
            const float y = t->m_afPos[1] + 0.5f * (b[1] + b[4]) + 0.15f * (b[4] - b[1]);
            // f[0] is the shadow's reach along x. With a reach of -50 the far point lies 35 from
            // the trunk and the near point 6, both on the -x side.
            const int nFar = darkening(t->m_afPos[0] + 0.7f * f[0], y);
            const int nNear = darkening(t->m_afPos[0] + 0.12f * f[0], y);
            const int nSun = darkening(t->m_afPos[0] + b[3] + 3.0f, y);
            // A tree counts only if all three points are on screen, so the three averages cover
            // the same trees and can be compared.
            if (nFar == -1000 || nNear == -1000 || nSun == -1000)
                continue;
            lFar += nFar;
            lNear += nNear;
            lSun += nSun;
            ++nSamples;
        }
    }
    ASSERT_GT(nSamples, 10);
    const double fFar = static_cast<double>(lFar) / nSamples, fNear = static_cast<double>(lNear) / nSamples,
                 fSun = static_cast<double>(lSun) / nSamples;
    // The factors ask for a clear ratio, and the added 10 keeps the comparison meaningful when the
    // other average is near zero. With 5 on the sun's side and 10 near the base, the limits are
    // 40, 25 and 30.
    EXPECT_GT(fFar, 40.0) << "the ground away from the sun is darker with shadows";
    EXPECT_GT(fFar, 3.0 * fSun + 10.0) << "much more than on the sun's side (" << fSun << ")";
    EXPECT_GT(fFar, 2.0 * fNear + 10.0) << "the crown's shadow lies far from the base (" << fNear << ")";
}

// Stamps one region's shadows into a fresh plane, reads the texels back, and asks of each dark one
// whether a listed shadow could have put it there.
TEST_F(CForestRenderTest, RegionLightmapShowsOnlyItsListedShadows)
{
    SForestScene s;
    s.m_fSide = 6000.0f;
    s.m_fTerrainHeight = 60.0f;
    s.m_uiObjects = 3600 * 4;
    s.m_vstrTrees = {"broadleaf"};
    Build(std::move(s));
    SForestRender& r = m_pForest->RenderState();
    // A region in the middle and a plane of its own, stamped from its lists.
    CTerrainRegion& cRegion = m_pForest->GetRegion(30, 30);
    CLightmapPlane* pPlane = r.m_pShadows->AllocateHiResPlane();
    r.m_pShadows->RenderRegionLightmap(*m_pForest, cRegion, pPlane);
    std::vector<SShadowStamp> vStamps;
    r.m_pShadows->CollectRegionStamps(cRegion, vStamps);
    // The stamps must be exactly the region's own trees, its meshes and the shadows reaching in
    // from elsewhere, so none is dropped or added on the way.
    ASSERT_EQ(vStamps.size(), cRegion.m_vTrees.size() + cRegion.m_vMeshes.size() + cRegion.m_vShadowOverlaps.size());
    std::vector<std::uint32_t> vTexels;
    m_pDevice->ReadSurface(pPlane->m_pLightmap->m_pSurface, vTexels);
    const unsigned n = pPlane->m_pLightmap->m_uiSize;
    // The plane's number selects its colour channel: 0 gives a shift of 16 (red), 1 gives 8
    // (green) and 2 gives 0 (blue). The other channels belong to other planes and must not be
    // read.
    const int nShift = 16 - 8 * pPlane->m_ePlane;
    const float* b = cRegion.m_afBounds;
    int nDark = 0, nStray = 0;
    for (unsigned y = 0; y < n; ++y)
        for (unsigned x = 0; x < n; ++x)
        {
            if (static_cast<int>((vTexels[y * n + x] >> nShift) & 0xff) > 200)
                continue;
            ++nDark;
            // Converts the texel's centre to a world position. For a region from 0 to 100 with 64
            // texels a side, texel 0 lies at 0.78 and texel 63 at 99.22.
            const float wx = b[0] + (x + 0.5f) / n * (b[3] - b[0]);
            const float wy = b[1] + (y + 0.5f) / n * (b[4] - b[1]);
            bool bCovered = false;
            for (const SShadowStamp& st : vStamps)
            {
                const float* f = st.m_pFootprint;
                // The footprint holds offsets from the stamp's position, as x, y pairs. Their
                // signs depend on the way the shadow falls, so min and max sort them before the
                // range test.
                const float x0 = st.m_afPosition[0] + std::min(f[0], f[4]), x1 = st.m_afPosition[0] + std::max(f[0], f[4]);
                const float y0 = st.m_afPosition[1] + std::min(f[1], f[3]), y1 = st.m_afPosition[1] + std::max(f[1], f[3]);
                // One unit of slack on each side allows for filtering and for texels that straddle
                // the shadow's edge.
                bCovered = bCovered || (wx >= x0 - 1 && wx <= x1 + 1 && wy >= y0 - 1 && wy <= y1 + 1);
            }
            nStray += !bCovered;
        }
    // An empty plane would have no stray texels either, so some shadow has to be present first.
    EXPECT_GT(nDark, 50) << "its own trees' shadows are there";
    EXPECT_EQ(nStray, 0) << "no shadow of a tree elsewhere";
}
} // namespace

namespace
{
// Pushes the fog height far above the ground, renders from higher still, and expects each terrain
// pixel to show the pure fog colour.
TEST_F(CForestRenderTest, HeightFogStaysDefinedBelowItsFloor)
{
    // The height-fog bias puts the whole terrain below the fog's floor while the camera is
    // above it: the factor's product turns negative. The ground must then be fogged, not
    // left clear of fog by a negative factor.
    SForestScene s;
    s.m_strMoreEnvironment = "terrain_height -2000\nfog_height_multiplier 1\n";
    Build(std::move(s));
    // Such a short range puts all ground seen from this height far past the end of the fog, so
    // full fog is the one acceptable result.
    m_pForest->SetFogRange(10.0f, 20.0f);
    // Pure blue cannot be mistaken for unfogged ground, whose blue stays at or near its green or
    // below.
    m_pDevice->SetRenderState(D3DRS_FOGCOLOR, 0xff0000ff);
    const float p[3] = {0.0f, 0.0f, 2000.0f};
    Look(p, 0.0f, -60.0f);
    RenderTerrainFrame();
    SaveFrame("fog_floor");
    int nTerrain = 0, nFogged = 0;
    for (std::uint32_t c : m_vPixels)
    {
        // Clear pixels show no terrain and are skipped, so the final comparison is between terrain
        // pixels alone. The mask below ignores alpha.
        if (c == c_cClear)
            continue;
        ++nTerrain;
        nFogged += (c & 0xffffff) == 0x0000ff;
    }
    ASSERT_GT(nTerrain, 1000);
    EXPECT_EQ(nFogged, nTerrain);
}
} // namespace

namespace
{
// A mesh species of one model: a flat square rock drawn through the fixed pipeline into its
// shadow image.
class CRockSpecies : public CShadowCaster
{
public:
    // The argument is empty once it has been moved, so the constructor body takes the bounding box
    // through the member and not through pModel.
    CRockSpecies(int nIndex, std::unique_ptr<CMeshModel> pModel) : CShadowCaster(KIND_MESH, nIndex), m_pModel(std::move(pModel))
    {
        SetBoundingBox(m_pModel->GetBoundingBox());
    }
    void RenderIntoLightmap() override { m_pModel->Draw(nullptr, false); }
    // Owns the model, while the mesh data of the scene keeps a plain pointer to it; the species
    // must therefore live as long as that data is in use.
    std::unique_ptr<CMeshModel> m_pModel;
};

// Builds a scene with one mesh species twice, with a far and a near switch distance, and checks
// for each that the mesh pass makes one draw per visible mesh with that mesh's own parameters.
TEST_F(CForestRenderTest, MeshPassDrawsEachVisibleMeshAtItsLevel)
{
    struct SCase
    {
        float fSwitch; // the one level's switch distance
    };
    // Zero marks the first round. It stores the number of meshes seen with the far distance, which
    // the second round has to stay below.
    std::size_t uiAllVisible = 0;
    for (const SCase& c : {SCase{100000.0f}, SCase{420.0f}})
    {
        SCOPED_TRACE(c.fSwitch);
        SForestScene s;
        s.m_fSide = 6000.0f;
        s.m_fTerrainHeight = 60.0f;
        s.m_uiObjects = 3600 * 2;
        s.m_strMoreEnvironment = "mesh_cutoff 3000\n";
        // A low sun, so the ground's shade under the meshes is below full light.
        s.m_afSun[0] = 0.94f;
        s.m_afSun[1] = 0.34f;
        s.m_fnAfterEnvironment = [&c](SForestScene& sScene) {
            const std::filesystem::path p = std::filesystem::path(CForestConfig::DataDir()) / "meshes";
            std::filesystem::create_directories(p);
            // The model's texture is copied beside it. Overwriting is needed because the callback
            // runs once per round, and the second copy would otherwise fail on the existing file.
            std::filesystem::copy_file(p.parent_path() / "rock.dds", p / "rock.dds",
                                       std::filesystem::copy_options::overwrite_existing);
            SMeshFileData d;
            // The two low bits of i choose the corner: 0 is (-4, -4), 1 is (4, -4), 2 is (-4, 4)
            // and 3 is (4, 4), all at height 1. This order suits a strip.
            for (int i = 0; i < 4; ++i)
            {
                SMeshFileVertex v;
                v.m_afPosition[0] = (i & 1) ? 4.0f : -4.0f;
                v.m_afPosition[1] = (i >> 1) ? 4.0f : -4.0f;
                v.m_afPosition[2] = 1.0f;
                v.m_vTexCoords.push_back({0.0f, static_cast<float>(i & 1), static_cast<float>(i >> 1)});
                d.m_vVertices.push_back(v);
            }
            d.m_afBoxMin[0] = d.m_afBoxMin[1] = -4.0f;
            d.m_afBoxMax[0] = d.m_afBoxMax[1] = 4.0f;
            d.m_afBoxMax[2] = 2.0f;
            SMeshFileGroup g;
            g.m_vTextures = {{0, 0, "rock.dds"}};
            // Four indices in a strip give two triangles, and -1 ends the strip. The triangle
            // count expected at the end is therefore two per mesh.
            g.m_vIndices = {0, 1, 2, 3, -1};
            d.m_vGroups.push_back(g);
            // A failed ASSERT here leaves the callback but not the test itself; the scene then
            // goes on without the rock species.
            ASSERT_TRUE(WriteMeshModelFile((p / "rock.mdl").string(), d));
            auto pModel = std::make_unique<CMeshModel>();
            ASSERT_TRUE(pModel->Load((p / "rock.mdl").string().c_str(), false));
            SMeshSpeciesData sData;
            sData.m_fFrequency = 1.0f;
            sData.m_vLodDistances = {c.fSwitch};
            // The plain pointer is taken before the unique_ptr is moved into the species below.
            // Moving changes the owner and not the model's address, so the pointer remains valid.
            sData.m_vpLodModels = {pModel.get()};
            sData.m_afScale[0] = 0.5f;
            sData.m_afScale[1] = 1.5f;
            sScene.m_vMeshData.push_back(sData);
            sScene.m_vpMeshes.push_back(std::make_unique<CRockSpecies>(0, std::move(pModel)));
        };
        Build(std::move(s));
        const float p[3] = {0.0f, -300.0f, GetTerrainSample(0, -300).m_fHeight + 300.0f};
        Look(p, 90.0f, -40.0f);
        const std::vector<CMeshInstance*>& vVisible = m_pForest->GetVisibleMeshes();
        ASSERT_GT(vVisible.size(), 2u);
        int nNear = 0;
        for (const CMeshInstance* m : vVisible)
        {
            const float dx = m->m_afPos[0] - p[0], dy = m->m_afPos[1] - p[1], dz = m->m_afPos[2] - p[2];
            nNear += std::sqrt(dx * dx + dy * dy + dz * dz) < c.fSwitch;
        }
        // Culling keeps only meshes within the last level's distance.
        EXPECT_EQ(nNear, static_cast<int>(vVisible.size()));
        // The second round must see fewer meshes than the first, which shows that the switch
        // distance takes part in the culling.
        if (uiAllVisible == 0)
            uiAllVisible = vVisible.size();
        else
            EXPECT_LT(vVisible.size(), uiAllVisible);
        RenderTerrainFrame();
        // The count starts after the terrain frame, so the terrain's draws do not mix with those
        // of the meshes.
        const std::uint64_t uiBefore = m_pDevice->DrawCallCount();
        m_sStats.ResetCounters();
        // Each draw's instance parameters, read as the draw is made.
        struct SMeshDraw
        {
            float afOffset[4];
            float fShade, fScale, fSaturation;
        };
        std::vector<SMeshDraw> vDraws;
        m_pDevice->SetDrawHook([&](const CDevice::SDrawRecord&) {
            SMeshDraw d{};
            m_pEffect->GetFloatArray("g_vTreeOffset", d.afOffset, 4);
            m_pEffect->GetFloatArray("g_fTerrainShade", &d.fShade, 1);
            m_pEffect->GetFloatArray("g_fMeshScale", &d.fScale, 1);
            m_pEffect->GetFloatArray("g_fMeshSaturation", &d.fSaturation, 1);
            vDraws.push_back(d);
        });
        // The saturation is a global setting, so the old value is kept and put back after the
        // checks. 0.7 differs from 1, so a pass that ignored it would be noticed.
        const float fSaturation = CForestConfig::GlobalSaturation();
        CForestConfig::SetGlobalSaturation(0.7f);
        m_pForest->RenderMeshes(m_sStats);
        m_pDevice->SetDrawHook(nullptr);
        ASSERT_EQ(vDraws.size(), static_cast<std::size_t>(nNear));
        bool bShaded = false, bScaled = false;
        for (const SMeshDraw& d : vDraws)
        {
            // Finds the mesh behind a draw by its exact position, so the check does not depend on
            // the order in which meshes are drawn.
            const auto it = std::find_if(vVisible.begin(), vVisible.end(), [&d](const CMeshInstance* m) {
                return m->m_afPos[0] == d.afOffset[0] && m->m_afPos[1] == d.afOffset[1] && m->m_afPos[2] == d.afOffset[2];
            });
            ASSERT_NE(it, vVisible.end()) << "a draw at no visible mesh";
            EXPECT_EQ(d.afOffset[3], 0.0f);
            // The expected shade is the lowest byte of the billboard colour scaled to 0..1; a byte
            // of 204 gives 0.8.
            EXPECT_FLOAT_EQ(d.fShade, static_cast<float>((*it)->GetBillboardColor() & 0xff) / 255.0f);
            EXPECT_FLOAT_EQ(d.fScale, (*it)->GetScale());
            EXPECT_FLOAT_EQ(d.fSaturation, m_pForest->GetMeshData(0).m_fSaturation * 0.7f);
            // At least one mesh must be shaded and one scaled, otherwise default values of 1 would
            // satisfy every comparison above.
            bShaded |= d.fShade < 0.99f;
            bScaled |= d.fScale != 1.0f;
        }
        CForestConfig::SetGlobalSaturation(fSaturation);
        EXPECT_TRUE(bScaled);
        EXPECT_TRUE(bShaded) << "every mesh in full light: the shade tests nothing";
        EXPECT_EQ(m_sStats.m_nMeshesDrawn, nNear);
        EXPECT_EQ(m_pDevice->DrawCallCount() - uiBefore, static_cast<std::uint64_t>(nNear));
        EXPECT_EQ(m_sStats.m_nMeshTriangles, 2 * nNear);
        EXPECT_EQ(CMeshModel::GetMeshTechnique(), 0) << "the pass ends its technique";
        m_pDevice->ReadBackBuffer(m_vPixels);
        SaveFrame("meshes_" + std::to_string(static_cast<int>(c.fSwitch)));
        m_pForest.reset();
    }
}
} // namespace

namespace
{
// Records each pass and species as the forest announces them, then checks that the passes follow
// one another in the expected order and that the unplaced species does not appear.
TEST_F(CForestRenderTest, PassesRunInOrderAndSkipSpeciesWithoutVisibleTrees)
{
    // Three species; the third is never placed, so it has no visible instances.
    SForestScene s;
    s.m_fSide = 6000.0f;
    s.m_fTerrainHeight = 120.0f;
    s.m_fVisibility = 6000.0f;
    s.m_uiObjects = 3600 * 6;
    s.m_vstrTrees = {"broadleaf", "conifer", "sapling"};
    s.m_vfTreeFrequencies = {1.0f, 1.0f, 0.0f};
    Build(std::move(s));
    std::vector<std::pair<std::string, int>> vTrace;
    m_pForest->SetPassTrace([&vTrace](const char* sz, int n) { vTrace.emplace_back(sz, n); });
    const float p[3] = {150.0f, -40.0f, GetTerrainSample(150, -40).m_fHeight + 6.0f};
    Look(p, 75.0f, 2.0f);
    // Both preconditions matter: the third species has to be empty for the skip to be tested, and
    // the first has to be visible for the trace to hold anything.
    ASSERT_TRUE(m_pForest->GetVisibleTrees()[2].empty());
    ASSERT_FALSE(m_pForest->GetVisibleTrees()[0].empty());
    RenderTrees();
    // The passes in their order; within each, species in order and each once.
    const std::vector<std::string> vOrder = {"branches", "fronds", "leaves", "billboards", "transition billboards"};
    int nLastPass = -1, nLastSpecies = -1;
    std::set<std::string> sSeen;
    for (const auto& [strPass, nSpecies] : vTrace)
    {
        // The position in vOrder serves as the pass's rank. An unknown name gives the end
        // position, 5, and is caught by the next check.
        const int nPass = static_cast<int>(std::find(vOrder.begin(), vOrder.end(), strPass) - vOrder.begin());
        ASSERT_LT(nPass, static_cast<int>(vOrder.size())) << strPass;
        // Ranks may repeat but not fall. On the first entry the rank is above -1, so the check
        // holds and the message does not index the list with -1.
        EXPECT_GE(nPass, nLastPass) << strPass << " after " << vOrder[static_cast<std::size_t>(nLastPass)];
        // Species are compared within one pass, since each new pass starts over. The strict
        // comparison also rejects a repeat: branches 0, branches 1, leaves 0 passes, but branches
        // 1, branches 1 fails.
        if (nPass == nLastPass)
        {
            EXPECT_GT(nSpecies, nLastSpecies) << strPass;
        }
        EXPECT_NE(nSpecies, 2) << "the species without visible trees is drawn in " << strPass;
        nLastPass = nPass;
        nLastSpecies = nSpecies;
        sSeen.insert(strPass);
    }
    // Fronds and transition billboards are not demanded, because a view need not contain them.
    EXPECT_TRUE(sSeen.count("branches") && sSeen.count("leaves") && sSeen.count("billboards"));
    // Without the leaf and branch bits those passes leave the trace.
    vTrace.clear();
    // The mask 0x000c joins the leaf bit 0x0004 and the branch bit 0x0008, leaving 0x3d32. The
    // camera is unchanged, so the missing passes are due to the flags.
    g_uiRenderFlags = 0x3d3e & ~0x000cu;
    RenderTrees();
    for (const auto& [strPass, nSpecies] : vTrace)
        EXPECT_TRUE(strPass != "branches" && strPass != "leaves") << strPass;
}
} // namespace

namespace
{
// First reads the object planes of the near trees directly and checks that they contain shadows,
// then renders with and without the projected shadows to see that these reach the picture.
TEST_F(CForestTreesTest, ProjectedShadowsDarkenNearTreesUnderTheirNeighbours)
{
    // Close woods: near trees get object planes with their sun-side neighbours' shadows.
    BuildWoods(12);
    SForestRender& r = m_pForest->RenderState();
    const float p[3] = {150.0f, -40.0f, GetTerrainSample(150, -40).m_fHeight + 6.0f};
    Look(p, 75.0f, 2.0f);
    int nPlanes = 0, nStamped = 0;
    std::size_t uiDark = 0, uiTexels = 0;
    for (const auto& v : m_pForest->GetVisibleTrees())
        for (const CTreeInstance* t : v)
        {
            ASSERT_NE(t->m_pLightmapPlane, nullptr) << "every near tree holds an object plane";
            ++nPlanes;
            std::vector<SShadowStamp> vStamps;
            // An empty list means that no neighbour shades this tree. More than half of the near
            // trees must have at least one stamp.
            r.m_pShadows->CollectObjectStamps(*t, vStamps);
            nStamped += !vStamps.empty();
            std::vector<std::uint32_t> vTexels;
            m_pDevice->ReadSurface(t->m_pLightmapPlane->m_pLightmap->m_pSurface, vTexels);
            uiTexels += vTexels.size();
            // Object planes are painted in red.
            uiDark += static_cast<std::size_t>(
                std::count_if(vTexels.begin(), vTexels.end(), [](std::uint32_t c) { return ((c >> 16) & 0xff) < 128; }));
        }
    ASSERT_GT(nPlanes, 50);
    EXPECT_GT(nStamped, nPlanes / 2);
    // Multiplying instead of dividing keeps this in whole numbers: more than one texel in twenty
    // must be dark, so 100000 texels need over 5000.
    EXPECT_GT(uiDark * 20, uiTexels) << "the planes hold their neighbours' shadows";
    // Bit 0x1000 off: the trees take the white texture, so they are nowhere darker and in
    // places lighter.
    RenderFrame(0x3d3e);
    const std::vector<std::uint32_t> vOn = m_vPixels;
    RenderFrame(0x3d3e & ~0x1000u);
    // Adds up the three colour channels and leaves alpha out, so a pixel's value lies between 0
    // and 765.
    auto Sum = [](std::uint32_t c) { return int((c >> 16) & 0xff) + int((c >> 8) & 0xff) + int(c & 0xff); };
    int nLighter = 0, nDarker = 0;
    for (std::size_t k = 0; k < vOn.size(); ++k)
    {
        // A difference of up to 6 in the sum is treated as rounding and counts neither way.
        nLighter += Sum(m_vPixels[k]) > Sum(vOn[k]) + 6;
        nDarker += Sum(m_vPixels[k]) + 6 < Sum(vOn[k]);
    }
    EXPECT_GT(nLighter, 300);
    // A few darker pixels are tolerated, fewer than a twentieth of the lighter ones: with 400
    // lighter pixels at most 19 may be darker.
    EXPECT_LT(nDarker, nLighter / 20);
}
} // namespace
