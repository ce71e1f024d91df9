// The frustum, region culling with terrain levels, tree culling with the near/far switch
// and levels of detail, mesh culling, and the lightmap planes handed out and taken back.
#include "forest/ForestFixture.h"

#include "forest/TerrainMesh.h"
#include "math/Matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace
{
// Hands out distinct fake planes and counts what is outstanding and painted.
class CFakeLightmaps : public CForestLightmapCalls
{
public:
    // The set is passed by reference, so each pool keeps its own record of outstanding planes. A
    // plane returned to the wrong pool fails just as one returned twice does.
    CLightmapPlane* AllocateObjectPlane() override { return Take(m_sObjects); }
    void ReleaseObjectPlane(CLightmapPlane* p) override { Give(m_sObjects, p); }
    CLightmapPlane* AllocateHiResPlane() override { return Take(m_sHiRes); }
    void ReleaseHiResPlane(CLightmapPlane* p) override { Give(m_sHiRes, p); }
    void RenderShadowsOntoObject(CForest&, CForestInstance& c) override
    {
        // The cull must have stored the plane on the instance before it asks for a paint, because
        // the painter gets no plane of its own.
        EXPECT_NE(c.m_pLightmapPlane, nullptr);
        ++m_nObjectPaints;
        if (m_bPaintsFail)
        {
            // As the forest's lightmaps do when a paint fails: the plane goes back.
            Give(m_sObjects, c.m_pLightmapPlane);
            // Clearing the pointer tells the cull that the instance holds nothing. A pointer left
            // here would be handed in again later and fail the check in Give.
            c.m_pLightmapPlane = nullptr;
        }
    }
    void RenderRegionLightmap(CForest&, CTerrainRegion& r, CLightmapPlane* p) override
    {
        // The plane arrives both as an argument and through the region, and the two must already
        // agree when painting starts.
        EXPECT_EQ(r.m_pHiResLightmapPlane, p);
        ++m_nRegionPaints;
    }

    // A plane is in one of these sets from Take until Give, so the sizes are the numbers of planes
    // currently held by the forest.
    std::set<CLightmapPlane*> m_sObjects, m_sHiRes;
    int m_nObjectPaints = 0, m_nRegionPaints = 0;
    // May be switched between passes; it affects object paints only, region paints always succeed.
    bool m_bPaintsFail = false;

private:
    // Uses the address of one byte of the store as a plane's identity; nothing here reads through
    // the pointer. The index only grows and both pools share it, so an address is never issued
    // twice and a stale pointer cannot pass for a newer plane. One object can serve as many calls
    // as the store has bytes.
    CLightmapPlane* Take(std::set<CLightmapPlane*>& s)
    {
        CLightmapPlane* p = reinterpret_cast<CLightmapPlane*>(&m_acStore[m_nNext++]);
        s.insert(p);
        return p;
    }
    // erase returns 1 only for a plane outstanding in this very set. A second return, the other
    // pool's plane or a null pointer gives 0 and fails the test.
    void Give(std::set<CLightmapPlane*>& s, CLightmapPlane* p) { EXPECT_EQ(s.erase(p), 1u) << "given back twice"; }
    std::array<char, 100000> m_acStore{};
    int m_nNext = 0;
};

// Angles are in degrees with z up: heading 0 looks along +x and 90 along +y, and a negative pitch
// looks down. The aspect is width over height.
struct SView
{
    float m_afEye[3];
    float m_fHeadingDegrees;
    float m_fPitchDegrees = 0.0f;
    float m_fAspect = 16.0f / 9.0f;
};

// Projection and view of a right-handed camera; culls with it and returns the camera.
SCullCamera Look(CForest& c, const SView& s)
{
    // 57.29578 is the number of degrees in a radian.
    const float a = s.m_fHeadingDegrees / 57.29578f, p = s.m_fPitchDegrees / 57.29578f;
    const D3DXVECTOR3 vEye(s.m_afEye[0], s.m_afEye[1], s.m_afEye[2]);
    // The direction has unit length for any heading and pitch. Heading 0 with pitch -45 gives
    // about (0.707, 0, -0.707).
    const D3DXVECTOR3 vForward(std::cos(a) * std::cos(p), std::sin(a) * std::cos(p), std::sin(p));
    const D3DXVECTOR3 vAt(vEye.x + vForward.x, vEye.y + vForward.y, vEye.z + vForward.z);
    // Up must not be parallel to the view direction, or the view matrix degenerates. A pitch of
    // exactly 90 or -90 is therefore ruled out, and the view looking straight down uses -89.
    const D3DXVECTOR3 vUp(0, 0, 1);
    D3DXMATRIX mView, mProjection;
    D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
    // The 40 degrees are the vertical opening, 20 to either side of the axis; the horizontal one
    // follows from the aspect. The far plane lies at the forest's visibility.
    D3DXMatrixPerspectiveFovRH(&mProjection, 40.0f / 57.29578f, s.m_fAspect, 1.0f, c.GetVisibility());
    // The frustum has to be set before the three culls, and regions go first: the tests judge
    // trees and meshes by the visible list, distances and far flags that the region pass leaves
    // behind.
    c.SetFrustum(mProjection, mView);
    SCullCamera sCamera;
    std::copy(s.m_afEye, s.m_afEye + 3, sCamera.m_afPosition);
    sCamera.m_afForward[0] = vForward.x;
    sCamera.m_afForward[1] = vForward.y;
    sCamera.m_afForward[2] = vForward.z;
    c.CullRegions(sCamera);
    c.CullTrees(s.m_afEye);
    c.CullMeshes(s.m_afEye);
    return sCamera;
}

// Tests a sphere against every plane, whose normals point into the view. It is out only when it
// lies wholly behind one plane: a centre 5 behind with radius 10 is in, since -5 is greater than
// -10, while one 10 behind just touches and is out. Radius 0 tests a point. Near a corner a sphere
// can pass although it misses the view, so the cull is expected to keep it too.
bool InsideAll(const CForest& c, const float* p, float fRadius)
{
    for (const auto& af : c.GetFrustum())
        if (af[0] * p[0] + af[1] * p[1] + af[2] * p[2] + af[3] <= -fRadius)
            return false;
    return true;
}

// A region straddles the frustum when its centre lies on or behind some plane.
bool CentreOnOrBehindAPlane(const CForest& c, const float* p)
{
    // No radius is used: a sphere of radius 10 whose centre is 5 inside a plane pokes through it
    // but does not count as straddling. Trees and meshes of such a region are then expected to go
    // untested.
    for (const auto& af : c.GetFrustum())
        if (af[0] * p[0] + af[1] * p[1] + af[2] * p[2] + af[3] <= 0.0f)
            return true;
    return false;
}

// One forest serves all tests of the suite, because populating it per test would be repeated work.
// Culling results, frame stamps and lightmap calls therefore carry over, so a test calls Look
// before it reads any list and detaches what it attached.
class CulledForest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new std::filesystem::path(TestDataDir("forest_cull"));
        s_pForest = new CForest();
        PopulateTestForest(*s_pForest, *s_pDir);
    }
    static void TearDownTestSuite()
    {
        delete s_pForest;
        delete s_pDir;
    }
    // Eyes are placed relative to this height so that a view starts above the terrain wherever it
    // stands.
    static float Ground(float x, float y) { return GetTerrainSample(x, y).m_fHeight; }
    static CForest* s_pForest;
    static std::filesystem::path* s_pDir;
};
CForest* CulledForest::s_pForest = nullptr;
std::filesystem::path* CulledForest::s_pDir = nullptr;
} // namespace

TEST_F(CulledForest, FrustumPlanesBoundTheView)
{
    CForest& c = *s_pForest;
    const float z = Ground(0, 0) + 20;
    Look(c, {{0, 0, z}, 0.0f, 0.0f, 16.0f / 9.0f});
    // Half the horizontal opening: tan(20 degrees) is 0.364, times 16/9 is 0.647, which is about
    // 0.574 radians or 32.9 degrees.
    const float fHalf = std::atan(std::tan(20.0f / 57.29578f) * 16.0f / 9.0f);
    struct SCase
    {
        float x, y, z;
        bool bInside;
    };
    // Points lie closely on both sides of each limit. At 100 ahead the side plane is crossed at
    // about 64.7, so y of about 60.5 is in and -69 is out. The top is at 0.349 radians, between
    // 0.33 and 0.36. The far cases need a visibility between 2900 and 3100.
    const SCase c_asCases[] = {
        {100, 0, z, true},
        {-100, 0, z, false},                                  // behind
        {2900, 0, z, true},
        {3100, 0, z, false},                                  // beyond the far plane
        {0.5f, 0, z, false},                                  // before the near plane
        {100, 100 * std::tan(fHalf - 0.03f), z, true},        // just inside the side
        {100, -100 * std::tan(fHalf + 0.03f), z, false},      // just outside
        {100, 0, z + 100 * std::tan(0.36f), false},           // above the top (20 degrees)
        {100, 0, z + 100 * std::tan(0.33f), true},
    };
    for (const SCase& s : c_asCases)
    {
        const float af[3] = {s.x, s.y, s.z};
        EXPECT_EQ(InsideAll(c, af, 0.0f), s.bInside) << s.x << ", " << s.y << ", " << s.z;
    }
}

TEST_F(CulledForest, VisibleRegionsAreExactlyThoseInTheFrustumNearestFirst)
{
    CForest& c = *s_pForest;
    const SView c_asViews[] = {
        {{0, 0, Ground(0, 0) + 20}, 0.0f},                 // along +x
        {{-2500, 2500, Ground(-2500, 2500) + 30}, -45.0f},
        {{-2500, 0, Ground(-2500, 0) + 200}, 30.0f, -45.0f}, // pitched down: the footprint widens // from a corner, 16:9
        {{1000, -500, Ground(1000, -500) + 10}, 200.0f, 0.0f, 2.4f},
        {{0, 0, 1900}, 90.0f, -89.0f},                     // looking straight down
        {{4500, 0, 500}, 180.0f}, // outside the map, looking in
    };
    for (const SView& s : c_asViews)
    {
        const SCullCamera sCamera = Look(c, s);
        // The expected set is built by testing every region of the forest one by one,
        // independently of how the cull walks them.
        std::set<const CTerrainRegion*> sExpected;
        for (const CTerrainRegion& r : c.GetRegions())
            if (InsideAll(c, r.m_afSphere, r.m_afSphere[3]))
                sExpected.insert(&r);
        const auto& v = c.GetVisibleRegions();
        // An empty list would let the loop below pass without checking anything.
        ASSERT_FALSE(v.empty());
        // Comparing sets ignores the order, which the loop checks separately.
        EXPECT_EQ(std::set<const CTerrainRegion*>(v.begin(), v.end()), sExpected) << "heading " << s.m_fHeadingDegrees;
        int nStraddling = 0;
        for (size_t i = 0; i < v.size(); ++i)
        {
            const CTerrainRegion& r = *v[i];
            ASSERT_EQ(r.m_bPartlyOutside, CentreOnOrBehindAPlane(c, r.m_afSphere)) << "heading " << s.m_fHeadingDegrees;
            nStraddling += r.m_bPartlyOutside;
            if (i > 0)
            {
                ASSERT_LE(v[i - 1]->m_fDistance, r.m_fDistance);
            }
            // The distance runs to the surface of the bounding sphere, not its centre, and so is
            // negative while the eye is inside the sphere.
            const float dx = r.m_afSphere[0] - sCamera.m_afPosition[0], dy = r.m_afSphere[1] - sCamera.m_afPosition[1],
                        dz = r.m_afSphere[2] - sCamera.m_afPosition[2];
            ASSERT_NEAR(r.m_fDistance, std::sqrt(dx * dx + dy * dy + dz * dz) - r.m_afSphere[3], 1e-2f);
            // A region exactly at the far distance already counts as far.
            ASSERT_EQ(r.m_bFar, r.m_fDistance >= c.GetFarLod());
            ASSERT_EQ(r.m_uiFrameStamp, c.GetFrameStamp());
            // The level grows linearly and is truncated: 10000 gives 1.2 and so level 1, and level
            // 3 is reached only from 25000 on. The clamp turns negative distances into level 0.
            ASSERT_EQ(r.m_nTerrainLod, static_cast<int>(3.0f * std::clamp(r.m_fDistance / 25000.0f, 0.0f, 1.0f)));
            // Each level owns a block of 16 index buffers, one per combination of stitch flags;
            // level 2 with flags 5 uses buffer 37.
            ASSERT_EQ(r.m_nIndexBuffer, 16 * r.m_nTerrainLod + r.m_nStitchFlags);
        }
        // Every view has regions reaching in from outside its sides.
        EXPECT_GT(nStraddling, 0) << "heading " << s.m_fHeadingDegrees;
    }
}

TEST_F(CulledForest, TerrainLodDistanceSetsTheDistanceOfTheCoarsestLevel)
{
    // The key moves where the levels change: without it the coarsest level is reached at
    // 25,000 ft, so the small test forest stays at level 0 near the camera.
    CForest& c = *s_pForest;
    struct SCase
    {
        const char* szEnvironment;
        float fLodDistance;
        int nLowestFarLevel; // the coarsest level seen must be at least this
    };
    // The steps lie at thirds of the distance: 25000 starts level 1 at about 8333, 6000 at 2000
    // and 1500 at 500. The first case, with no key at all, must act like an explicit 25000.
    const SCase c_asCases[] = {
        {"", 25000.0f, 0},
        {"terrain_lod_distance 25000\n", 25000.0f, 0},
        {"terrain_lod_distance 6000\n", 6000.0f, 1},
        {"terrain_lod_distance 1500\n", 1500.0f, 3},
    };
    const SView sView{{-2500, 0, Ground(-2500, 0) + 60}, 0.0f, -3.0f};
    for (const SCase& s : c_asCases)
    {
        // The settings are static, so a value from the previous case would otherwise survive into
        // a text that does not set it.
        CForestConfig::Reset();
        std::istringstream cText(s.szEnvironment);
        // Whatever Parse prints is captured and dropped to keep it out of the test output.
        testing::internal::CaptureStdout();
        CForestConfig::Parse(cText);
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(CForestConfig::TerrainLodDistance(), s.fLodDistance) << s.szEnvironment;
        // The forest is not populated again, so a changed distance has to take effect with the
        // next cull.
        Look(c, sView);
        int nCoarsest = 0;
        std::set<int> sLevels;
        for (const CTerrainRegion* r : c.GetVisibleRegions())
        {
            ASSERT_EQ(r->m_nTerrainLod,
                      static_cast<int>(3.0f * std::clamp(r->m_fDistance / s.fLodDistance, 0.0f, 1.0f)))
                << s.szEnvironment << " at " << r->m_fDistance;
            nCoarsest = std::max(nCoarsest, r->m_nTerrainLod);
            sLevels.insert(r->m_nTerrainLod);
        }
        EXPECT_GE(nCoarsest, s.nLowestFarLevel) << s.szEnvironment;
        EXPECT_EQ(sLevels.count(0), 1u) << s.szEnvironment << ": the nearest regions keep the finest level";
    }
    // Puts the defaults back for tests that run later in the same process.
    CForestConfig::Reset();
}

TEST_F(CulledForest, NearTreesGetLevelsFarOnesBillboards)
{
    CForest& c = *s_pForest;
    Look(c, {{-2000, 0, Ground(-2000, 0) + 15}, 10.0f});
    // Sets make the membership checks below cheap; the order of the lists does not matter here.
    std::set<const CTreeInstance*> sNear, sBillboards(c.GetBillboardList().begin(), c.GetBillboardList().end());
    for (const auto& v : c.GetVisibleTrees())
        sNear.insert(v.begin(), v.end());
    EXPECT_EQ(static_cast<size_t>(c.GetBillboardCount()), c.GetBillboardList().size());
    // These minimums make sure the view really offers both kinds before the single trees are
    // judged.
    ASSERT_GT(sNear.size(), 50u);
    ASSERT_GT(sBillboards.size(), 20u);
    const float* q = nullptr;
    float afEye[3] = {-2000, 0, Ground(-2000, 0) + 15};
    q = afEye;
    bool bFull = false, bPartial = false;
    int nCulled = 0;
    for (const CTerrainRegion* r : c.GetVisibleRegions())
    {
        for (const CTreeInstance* p : r->m_vTrees)
        {
            // Trees of a far region belong in neither list, so they are not tested one by one.
            if (r->m_bFar)
            {
                ASSERT_FALSE(sNear.count(p) || sBillboards.count(p));
                continue;
            }
            // Distance is measured to the tree's position, while the frustum test below uses the
            // centre of its bounds.
            const float dx = p->m_afPos[0] - q[0], dy = p->m_afPos[1] - q[1], dz = p->m_afPos[2] - q[2];
            const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
            const float* pc = p->InstanceOf()->GetCenter();
            // The species' centre is relative to the tree and is only shifted here; for meshes it
            // is scaled as well.
            const float afCentre[3] = {pc[0] + p->m_afPos[0], pc[1] + p->m_afPos[1], pc[2] + p->m_afPos[2]};
            // Only trees of regions whose centre is outside some plane are tested themselves.
            const bool bOut = CentreOnOrBehindAPlane(c, r->m_afSphere) && !InsideAll(c, afCentre, p->GetRadius());
            nCulled += bOut;
            // The flag must be cleared as well as set, since the trees carry it over from earlier
            // views.
            ASSERT_EQ(p->m_ucCulled != 0, bOut);
            if (bOut)
                continue;
            // The comparison is strict: a tree at exactly the far distance becomes a billboard.
            if (d < c.GetFarLod())
            {
                ASSERT_TRUE(sNear.count(p));
                ASSERT_NE(p->Get3dData(), nullptr);
                ASSERT_NEAR(p->Get3dData()->m_fDistance, d, 1e-2f);
                // Detail is full up to 350 and then falls linearly to 0 at the far distance. With
                // a far distance of 1000, a tree at 675 gets 1 - 325 / 650 = 0.5.
                const float fLod = std::clamp(1.0f - (d - 350.0f) / (c.GetFarLod() - 350.0f), 0.0f, 1.0f);
                ASSERT_NEAR(p->Get3dData()->m_fLod, fLod, 1e-4f);
                bFull |= d <= 350.0f && p->Get3dData()->m_fLod == 1.0f;
                bPartial |= fLod > 0.0f && fLod < 1.0f;
                ASSERT_EQ(p->m_uiFrameStamp, c.GetFrameStamp());
                ASSERT_NEAR(p->Get3dData()->m_fTerrainShading, TerrainShade(p->m_afPos[0], p->m_afPos[1]), 1e-6f);
            }
            else
                ASSERT_TRUE(sBillboards.count(p));
        }
    }
    // Both flags and the count show that the view reached every branch: full detail, the ramp
    // between, and trees culled on their own.
    EXPECT_TRUE(bFull);
    EXPECT_TRUE(bPartial);
    EXPECT_GT(nCulled, 0) << "trees beside the view in straddling regions are culled";
    // Visible lists are per species.
    for (size_t n = 0; n < c.GetVisibleTrees().size(); ++n)
        for (const CTreeInstance* p : c.GetVisibleTrees()[n])
            ASSERT_EQ(p->InstanceOf()->GetIndex(), static_cast<int>(n));
}

TEST_F(CulledForest, ATreeExactlyAtTheFarDistanceIsABillboard)
{
    // The camera level with a tree, exactly the far distance away along x, looking at it: the
    // tree is no longer near. A little closer it is near, at the lowest level of detail.
    CForest& c = *s_pForest;
    const float F = c.GetFarLod();
    const CTreeInstance* pTree = nullptr;
    float fEyeX = 0.0f;
    for (const CTerrainRegion& r : c.GetRegions())
    {
        for (const CTreeInstance* p : r.m_vTrees)
        {
            const float x = p->m_afPos[0] + F;
            // Adding F in floating point may round. Only a tree for which the subtraction returns
            // F exactly lies precisely on the limit; a rounding error could put it on either side.
            // The bounds of 2500 keep the eye within the test area.
            if (x - p->m_afPos[0] == F && std::fabs(x) < 2500.0f && std::fabs(p->m_afPos[1]) < 2500.0f)
            {
                pTree = p;
                fEyeX = x;
                break;
            }
        }
        if (pTree)
            break;
    }
    ASSERT_NE(pTree, nullptr);
    struct SCase
    {
        float fEyeX;
        bool bNear;
    };
    // nextafter moves the eye by the smallest possible step towards the tree, so the two cases sit
    // directly on either side of the limit.
    for (const SCase& s : {SCase{fEyeX, false}, SCase{std::nextafter(fEyeX, pTree->m_afPos[0]), true}})
    {
        // The eye takes the tree's y and z, which leaves only the x difference in the distance. It
        // stands at larger x, so heading 180 looks at the tree.
        Look(c, {{s.fEyeX, pTree->m_afPos[1], pTree->m_afPos[2]}, 180.0f});
        const auto& vBillboards = c.GetBillboardList();
        const auto& vNear = c.GetVisibleTrees()[static_cast<size_t>(pTree->InstanceOf()->GetIndex())];
        const bool bBillboard = std::find(vBillboards.begin(), vBillboards.end(), pTree) != vBillboards.end();
        const bool bNear = std::find(vNear.begin(), vNear.end(), pTree) != vNear.end();
        EXPECT_EQ(bNear, s.bNear) << "eye x " << s.fEyeX;
        EXPECT_EQ(bBillboard, !s.bNear) << "eye x " << s.fEyeX;
        if (bNear)
        {
            // Just inside the far distance the ramp has almost reached 0.
            EXPECT_LT(pTree->Get3dData()->m_fLod, 1e-3f);
        }
    }
}

TEST_F(CulledForest, MeshesWithinTheirLastLevelAndCutoff)
{
    CForest& c = *s_pForest;
    float afEye[3] = {-2000, 0, Ground(-2000, 0) + 15};
    Look(c, {{afEye[0], afEye[1], afEye[2]}, 10.0f});
    std::set<const CMeshInstance*> sVisible(c.GetVisibleMeshes().begin(), c.GetVisibleMeshes().end());
    ASSERT_GT(sVisible.size(), 10u);
    // Exactly the meshes of visible regions nearer than the cutoff that are within their last
    // level and, in regions straddling the view, inside it.
    std::set<const CMeshInstance*> sExpected;
    int nOutside = 0, nBeyond = 0;
    for (const CTerrainRegion* r : c.GetVisibleRegions())
        for (const CMeshInstance* p : r->m_vMeshes)
        {
            // The cutoff applies to the distance of the region, not of the mesh, so all meshes of
            // a region drop out together.
            if (!(r->m_fDistance < 2000.0f))
                continue;
            const float* pc = p->InstanceOf()->GetCenter();
            // The mesh's centre is scaled before it is shifted, because each instance has its own
            // scale.
            const float afCentre[3] = {p->GetScale() * pc[0] + p->m_afPos[0], p->GetScale() * pc[1] + p->m_afPos[1],
                                       p->GetScale() * pc[2] + p->m_afPos[2]};
            const float dx = p->m_afPos[0] - afEye[0], dy = p->m_afPos[1] - afEye[1], dz = p->m_afPos[2] - afEye[2];
            const bool bOutside = CentreOnOrBehindAPlane(c, r->m_afSphere) && !InsideAll(c, afCentre, p->GetRadius());
            // A mesh at exactly 800 is still shown.
            const bool bBeyond = std::sqrt(dx * dx + dy * dy + dz * dz) > 800.0f;
            nOutside += bOutside;
            // Meshes already rejected by the frustum are left out, so this count proves that the
            // distance limit rejects meshes by itself.
            nBeyond += bBeyond && !bOutside;
            if (!bOutside && !bBeyond)
                sExpected.insert(p);
        }
    EXPECT_EQ(sVisible, sExpected);
    EXPECT_GT(nOutside, 0);
    EXPECT_GT(nBeyond, 0);
    for (const CMeshInstance* p : sVisible)
    {
        const float dx = p->m_afPos[0] - afEye[0], dy = p->m_afPos[1] - afEye[1], dz = p->m_afPos[2] - afEye[2];
        ASSERT_LE(std::sqrt(dx * dx + dy * dy + dz * dz), 800.0f + 1e-2f);
        ASSERT_LT(p->m_pRegion->m_fDistance, 2000.0f);
        // The shade is truncated to a byte and copied into the three colour channels under full
        // alpha: 0.5 gives 127, hence 0xFF7F7F7F.
        const auto uiShade = static_cast<std::uint32_t>(TerrainShade(p->m_afPos[0], p->m_afPos[1]) * 255.0f);
        ASSERT_EQ(p->GetBillboardColor(), 0xFF000000u + uiShade * 0x010101u);
        ASSERT_GE(p->GetScale(), 0.5f);
        ASSERT_LE(p->GetScale(), 2.0f);
    }
}

TEST(MeshCutoff, RegionsFromTheCutoffOnShowNoMeshes)
{
    // A cutoff nearer than the meshes' last level: meshes of regions at or beyond it stay
    // hidden although they are near enough for a level.
    const auto pDir = TestDataDir("forest_mesh_cutoff");
    CForest c;
    PopulateTestForest(c, pDir, 36000, 1000.0f, 1234, "mesh_cutoff 300\n");
    const float afEye[3] = {-2000, 0, GetTerrainSample(-2000, 0).m_fHeight + 15};
    Look(c, {{afEye[0], afEye[1], afEye[2]}, 10.0f});
    ASSERT_FALSE(c.GetVisibleMeshes().empty());
    for (const CMeshInstance* p : c.GetVisibleMeshes())
        EXPECT_LT(p->m_pRegion->m_fDistance, 300.0f);
    int nHidden = 0;
    // Regions straddling the view are skipped because their meshes could be hidden by the frustum.
    // What is counted here can only be missing because of the cutoff.
    for (const CTerrainRegion* r : c.GetVisibleRegions())
        if (r->m_fDistance >= 300.0f && !CentreOnOrBehindAPlane(c, r->m_afSphere))
            for (const CMeshInstance* p : r->m_vMeshes)
            {
                const float dx = p->m_afPos[0] - afEye[0], dy = p->m_afPos[1] - afEye[1], dz = p->m_afPos[2] - afEye[2];
                nHidden += std::sqrt(dx * dx + dy * dy + dz * dz) < 800.0f;
            }
    EXPECT_GT(nHidden, 0) << "no mesh within its levels lies beyond the cutoff: the view tests nothing";
}

TEST_F(CulledForest, PlanesFollowNearInstancesAndComeBackWhenTheyLeave)
{
    CForest& c = *s_pForest;
    CFakeLightmaps cLightmaps;
    c.SetLightmapCalls(&cLightmaps);
    // Every object on a visible list must hold a plane that is still outstanding. Take never
    // returns null, so looking up a null pointer fails as well.
    const auto Check = [&]() {
        size_t uiTrees = 0;
        for (const auto& v : c.GetVisibleTrees())
            for (const CTreeInstance* p : v)
            {
                ++uiTrees;
                EXPECT_TRUE(cLightmaps.m_sObjects.count(p->m_pLightmapPlane));
            }
        for (const CMeshInstance* p : c.GetVisibleMeshes())
            EXPECT_TRUE(cLightmaps.m_sObjects.count(p->m_pLightmapPlane));
        // Trees give planes back to the pool; meshes keep theirs on the forest's free list.
        EXPECT_GE(cLightmaps.m_sObjects.size(), uiTrees + c.GetVisibleMeshes().size());
        size_t uiHiRes = 0;
        for (const CTerrainRegion* r : c.GetVisibleRegions())
            if (!r->m_bFar)
            {
                ++uiHiRes;
                EXPECT_TRUE(cLightmaps.m_sHiRes.count(r->m_pHiResLightmapPlane));
            }
        // Equality, not a lower bound: regions that are far or out of view may not hold on to a
        // high-resolution plane.
        EXPECT_EQ(cLightmaps.m_sHiRes.size(), uiHiRes);
        return uiTrees;
    };
    Look(c, {{-2000, 0, Ground(-2000, 0) + 15}, 10.0f});
    c.UpdateRegionLightmaps();
    const size_t uiFirst = Check();
    const int nPaints = cLightmaps.m_nObjectPaints;
    // Each near tree needed at least one paint; the meshes add theirs.
    EXPECT_GE(static_cast<size_t>(nPaints), uiFirst);
    // The same view again paints nothing new.
    Look(c, {{-2000, 0, Ground(-2000, 0) + 15}, 10.0f});
    c.UpdateRegionLightmaps();
    EXPECT_EQ(cLightmaps.m_nObjectPaints, nPaints);
    const int nRegionPaints = cLightmaps.m_nRegionPaints;
    // Stepped 1500 feet back: regions still in view but now far give their planes back.
    std::set<const CTerrainRegion*> sNearBefore;
    // Collected before the next Look, which rewrites the visible list and the far flags.
    for (const CTerrainRegion* r : c.GetVisibleRegions())
        if (!r->m_bFar)
            sNearBefore.insert(r);
    // The step runs straight back along heading 10: 1500 times the cosine is 1477 and times the
    // sine is 260.
    Look(c, {{-3477, -260, Ground(-3477, -260) + 15}, 10.0f});
    c.UpdateRegionLightmaps();
    int nNowFar = 0;
    for (const CTerrainRegion* r : c.GetVisibleRegions())
        nNowFar += r->m_bFar && sNearBefore.count(r);
    EXPECT_GT(nNowFar, 0) << "no near region became far";
    Check();
    // Turned around: the former near trees give their planes back.
    Look(c, {{-2000, 0, Ground(-2000, 0) + 15}, 190.0f});
    c.UpdateRegionLightmaps();
    Check();
    EXPECT_GT(cLightmaps.m_nRegionPaints, nRegionPaints);
    EXPECT_LT(cLightmaps.m_sObjects.size(), uiFirst + c.GetVisibleMeshes().size() + c.GetVisibleTrees()[0].size() +
                                                c.GetVisibleTrees()[1].size() + 200);
    // 3D records are recycled: turning back needs no more than the first view made.
    const size_t uiRecords = c.GetNum3dRecords();
    Look(c, {{-2000, 0, Ground(-2000, 0) + 15}, 10.0f});
    EXPECT_EQ(c.GetNum3dRecords(), uiRecords);
    // The shared forest outlives the local fake and must not keep a pointer to it.
    c.SetLightmapCalls(nullptr);
}

TEST(CullPasses, PlanesStayPaintedAfterHundredsOfPasses)
{
    // Each pass advances the frame stamps; far beyond 255 passes an instance that stays near
    // must still be recognised as kept, not repainted every pass.
    const auto pDir = TestDataDir("forest_passes");
    CForest c;
    PopulateTestForest(c, pDir);
    CFakeLightmaps cLightmaps;
    c.SetLightmapCalls(&cLightmaps);
    const SView sView{{-2000, 0, GetTerrainSample(-2000, 0).m_fHeight + 15}, 10.0f};
    Look(c, sView);
    c.UpdateRegionLightmaps();
    // Baselines after the first pass: equal totals at the end mean that none of the later passes
    // painted anything.
    const int nObjectPaints = cLightmaps.m_nObjectPaints, nRegionPaints = cLightmaps.m_nRegionPaints;
    ASSERT_GT(nObjectPaints, 0);
    ASSERT_GT(nRegionPaints, 0);
    for (int nPass = 0; nPass < 300; ++nPass)
    {
        Look(c, sView);
        c.UpdateRegionLightmaps();
    }
    EXPECT_EQ(cLightmaps.m_nObjectPaints, nObjectPaints);
    EXPECT_EQ(cLightmaps.m_nRegionPaints, nRegionPaints);
    for (const auto& v : c.GetVisibleTrees())
        for (const CTreeInstance* p : v)
            ASSERT_EQ(p->m_uiFrameStamp, c.GetFrameStamp());
    // Near regions keep their high-resolution planes.
    size_t uiNear = 0;
    for (const CTerrainRegion* r : c.GetVisibleRegions())
        if (!r->m_bFar)
        {
            ++uiNear;
            ASSERT_TRUE(cLightmaps.m_sHiRes.count(r->m_pHiResLightmapPlane));
        }
    EXPECT_GT(uiNear, 0u);
    // No other region holds a plane, so hundreds of passes have not piled any up.
    EXPECT_EQ(cLightmaps.m_sHiRes.size(), uiNear);
    // The fake is declared after the forest and destroyed first, so it is detached while both
    // exist.
    c.SetLightmapCalls(nullptr);
}

TEST(CullPasses, FailedObjectPaintsLeaveNoEmptyPlanesBehind)
{
    // While paints fail, near meshes and trees go without a plane and try again the next
    // pass; once they work, every visible object holds a plane of the pool, also after the
    // objects left and came back.
    const auto pDir = TestDataDir("forest_failed_paints");
    CForest c;
    PopulateTestForest(c, pDir);
    CFakeLightmaps cLightmaps;
    c.SetLightmapCalls(&cLightmaps);
    const SView sNear{{-2000, 0, GetTerrainSample(-2000, 0).m_fHeight + 15}, 10.0f};
    // The opposite heading from the same spot, so that the objects of one view leave in the other.
    const SView sAway{{-2000, 0, GetTerrainSample(-2000, 0).m_fHeight + 15}, 190.0f};
    cLightmaps.m_bPaintsFail = true;
    // Look alone is enough, as object planes are taken and painted during culling. Repeating it
    // covers retries on instances whose last paint failed.
    for (int i = 0; i < 3; ++i)
        Look(c, sNear);
    ASSERT_FALSE(c.GetVisibleMeshes().empty());
    for (const CMeshInstance* p : c.GetVisibleMeshes())
        ASSERT_EQ(p->m_pLightmapPlane, nullptr);
    // Each plane taken for a failed paint has come back, for trees as well as meshes.
    EXPECT_TRUE(cLightmaps.m_sObjects.empty());
    cLightmaps.m_bPaintsFail = false;
    // The first view starts from objects without planes; the alternation then sends planes back
    // and out again, where a null or already returned one would show up.
    for (const SView& s : {sNear, sAway, sNear, sAway, sNear})
    {
        Look(c, s);
        for (const CMeshInstance* p : c.GetVisibleMeshes())
            ASSERT_TRUE(cLightmaps.m_sObjects.count(p->m_pLightmapPlane)) << "a mesh without a plane of the pool";
        for (const auto& v : c.GetVisibleTrees())
            for (const CTreeInstance* p : v)
                ASSERT_TRUE(cLightmaps.m_sObjects.count(p->m_pLightmapPlane)) << "a tree without a plane of the pool";
    }
    c.SetLightmapCalls(nullptr);
}

TEST(CullPasses, StitchingSeesEveryNeighboursLevelOfThisPass)
{
    // A terrain wide enough for several ground levels; walking across it changes the
    // regions' levels from pass to pass, and every region must stitch towards the levels its
    // neighbours got in the same pass.
    const auto pDir = TestDataDir("forest_stitch");
    // Settings, terrain and species are in place before Populate, and the fixed seed makes the
    // forest the same in every run.
    UseEnvironment(pDir, "global_ambient 0.3\nlight_dir 1 0 1\n");
    WriteTestTerrain(pDir);
    CForest c;
    AddTestSpecies(c);
    ProcessSrand(5);
    const float fSide = 60000.0f;
    c.Populate(3600, 3600, fSide * fSide, 10.0f, c_fTestHeight, 40000.0f, 350.0f, 1000.0f, 50.0f);
    std::set<int> sLevels;
    int nStitched = 0;
    for (int nStep = 0; nStep < 8; ++nStep)
    {
        // Over eight steps the eye moves from (-25000, -20000) to (17000, -2500) while the heading
        // turns from 30 to 170 degrees.
        const float x = -25000.0f + 6000.0f * nStep, y = -20000.0f + 2500.0f * nStep;
        Look(c, {{x, y, GetTerrainSample(x, y).m_fHeight + 50.0f}, 30.0f + 20.0f * nStep, -10.0f});
        for (const CTerrainRegion* r : c.GetVisibleRegions())
        {
            std::array<int, 4> anLevels;
            for (int i = 0; i < 4; ++i)
            {
                const CTerrainRegion* p = r->m_apLinks[i];
                // A link is null where there is no neighbour. A neighbour without this pass's
                // stamp still carries the level of an older pass, so both cases count as -1 rather
                // than as a level to stitch to.
                anLevels[i] = p && p->m_uiFrameStamp == c.GetFrameStamp() ? p->m_nTerrainLod : -1;
            }
            ASSERT_EQ(r->m_nStitchFlags, TerrainStitchFlags(r->m_nTerrainLod, anLevels)) << "step " << nStep;
            sLevels.insert(r->m_nTerrainLod);
            nStitched += r->m_nStitchFlags != 0;
        }
    }
    // Levels must differ somewhere for the stitching to be exercised.
    EXPECT_GE(sLevels.size(), 3u);
    EXPECT_GT(nStitched, 0);
}

TEST(FarLod, FarPlaneInsideTheNearDistanceKeepsFullDetail)
{
    const auto pDir = TestDataDir("forest_farlod");
    CForest c;
    // The far distance of 100 lies below the 350 where the ramp starts, which turns the ramp
    // around: at 50 it would give 1 - (-300 / -250) = -0.2, clamped to no detail. Near trees must
    // get full detail instead.
    PopulateTestForest(c, pDir, 36000, 100.0f);
    const float afEye[3] = {-2000, 0, GetTerrainSample(-2000, 0).m_fHeight + 15};
    Look(c, {{afEye[0], afEye[1], afEye[2]}, 10.0f});
    size_t uiNear = 0;
    for (const auto& v : c.GetVisibleTrees())
        for (const CTreeInstance* p : v)
        {
            ++uiNear;
            EXPECT_EQ(p->Get3dData()->m_fLod, 1.0f);
            EXPECT_LT(p->Get3dData()->m_fDistance, 100.0f);
        }
    // Without a near tree the loop would have checked nothing.
    EXPECT_GT(uiNear, 0u);
}
