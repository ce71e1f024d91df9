// The forest's collision test of the helicopter's probe points: a mesh of a near visible region
// stops the step and bounces the helicopter back; open air and a standing helicopter do not.
#include "forest/ForestFixture.h"
#include "forest/ForestHelicopter.h"

#include "math/Matrix.h"
#include "render/TreeScene.h"
#include "treert/ReferenceTrees.h"
#include "wind/Zephra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace
{
class CHelicopterCollideTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_cDir = TestDataDir("helicopter_collide");
        PopulateTestForest(m_cForest, m_cDir);
        // Look along +x from the forest's west part so that near regions are visible.
        const float afEye[3] = {-2500.0f, 0.0f, GetTerrainSample(-2500.0f, 0.0f).m_fHeight + 60.0f};
        const D3DXVECTOR3 vEye(afEye[0], afEye[1], afEye[2]), vAt(afEye[0] + 1.0f, afEye[1], afEye[2] - 0.1f),
            vUp(0, 0, 1);
        D3DXMATRIX mView, mProjection;
        D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
        D3DXMatrixPerspectiveFovRH(&mProjection, 60.0f / 57.29578f, 16.0f / 9.0f, 1.0f, m_cForest.GetVisibility());
        m_cForest.SetFrustum(mProjection, mView);
        SCullCamera sCamera;
        std::copy(afEye, afEye + 3, sCamera.m_afPosition);
        const float fLength = std::sqrt(1.0f + 0.01f);
        sCamera.m_afForward[0] = 1.0f / fLength;
        sCamera.m_afForward[2] = -0.1f / fLength;
        m_cForest.CullRegions(sCamera);
        m_cForest.CullTrees(afEye);
        m_cForest.CullMeshes(afEye);
    }

    // A mesh the collision test considers: in a near visible region and not culled.
    const CMeshInstance* NearMesh() const
    {
        for (const CTerrainRegion* pRegion : m_cForest.GetVisibleRegions())
            if (!pRegion->m_bFar)
                for (const CMeshInstance* p : pRegion->m_vMeshes)
                    if (!p->m_ucCulled)
                        return p;
        return nullptr;
    }

    static std::array<std::array<float, 3>, 6> Probes(const double* p)
    {
        std::array<std::array<float, 3>, 6> a;
        for (auto& v : a)
            v = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        return a;
    }

    std::filesystem::path m_cDir;
    CForest m_cForest;
};
} // namespace

TEST_F(CHelicopterCollideTest, AMeshStopsTheStepAndBouncesBack)
{
    const CMeshInstance* pMesh = NearMesh();
    ASSERT_NE(pMesh, nullptr);
    const float f = pMesh->GetScale();
    const float* c = pMesh->m_pSpecies->GetCenter();
    const double adCentre[3] = {f * c[0] + pMesh->m_afPos[0], f * c[1] + pMesh->m_afPos[1], f * c[2] + pMesh->m_afPos[2]};
    // Moving along +x, a little aside, into the mesh's ellipsoid (a head-on step is only
    // stopped, with nothing to push along).
    const double adOld[3] = {adCentre[0] - 12.0, adCentre[1] + 1.0, adCentre[2]};
    double adNew[3] = {adCentre[0] - 0.5, adCentre[1] + 1.0, adCentre[2]};
    float afBounce[3] = {0, 0, 0};
    const float afBounceIn[3] = {0, 0, 0};
    CForestHelicopterCollider cCollider(m_cForest);
    ASSERT_TRUE(cCollider.CollideHelicopter(adOld, adNew, Probes(adNew), afBounce, afBounceIn, 10.0f));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(adNew[k], adOld[k]);
    // The bounce follows the step as the obstacle deflects it: out to the side it passes on,
    // sized 0.6 x the last distance flown.
    EXPECT_GT(afBounce[1], 0.0f);
    EXPECT_NEAR(std::sqrt(afBounce[0] * afBounce[0] + afBounce[1] * afBounce[1] + afBounce[2] * afBounce[2]), 6.0f,
                1e-4f);

    // A short last step still bounces at least 0.2 feet.
    double adAgain[3] = {adCentre[0] - 0.5, adCentre[1] + 1.0, adCentre[2]};
    ASSERT_TRUE(cCollider.CollideHelicopter(adOld, adAgain, Probes(adAgain), afBounce, afBounceIn, 0.01f));
    EXPECT_NEAR(std::sqrt(afBounce[0] * afBounce[0] + afBounce[1] * afBounce[1] + afBounce[2] * afBounce[2]), 0.2f,
                1e-5f);
}

TEST_F(CHelicopterCollideTest, OpenAirAndStandingStillHitNothing)
{
    CForestHelicopterCollider cCollider(m_cForest);
    float afBounce[3] = {7, 7, 7};
    const float afBounceIn[3] = {0, 0, 0};
    // High above the ground nothing is near.
    const double adOld[3] = {0.0, 0.0, 5000.0};
    double adNew[3] = {10.0, 0.0, 5000.0};
    EXPECT_FALSE(cCollider.CollideHelicopter(adOld, adNew, Probes(adNew), afBounce, afBounceIn, 10.0f));
    EXPECT_EQ(adNew[0], 10.0);
    EXPECT_EQ(afBounce[0], 7.0f);
    // No step: no test at all, even inside a mesh.
    const CMeshInstance* pMesh = NearMesh();
    ASSERT_NE(pMesh, nullptr);
    const double adAt[3] = {pMesh->m_afPos[0], pMesh->m_afPos[1], pMesh->m_afPos[2] + 1.0};
    double adSame[3] = {adAt[0], adAt[1], adAt[2]};
    EXPECT_FALSE(cCollider.CollideHelicopter(adAt, adSame, Probes(adSame), afBounce, afBounceIn, 10.0f));
}

namespace
{
// A forest of one real species (the broadleaf, with its cylinder collision object 1.2 feet
// wide and 12 high) so that trees under the helicopter's downwash carry collision objects.
class CHelicopterTreeCollideTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pScene = std::make_unique<CTreeScene>(32, 32);
        ASSERT_TRUE(m_pScene->Valid()) << m_pScene->Error();
        const std::filesystem::path cDir = TestDataDir("helicopter_tree_collide");
        UseEnvironment(cDir, "global_ambient 0.3\nlight_dir 1 0 1\nmesh_cutoff 2000\n");
        SetSun(0.7071f, 0.7071f, 0.7f, 0.3f);
        WriteTestTerrain(cDir);
        std::unique_ptr<CTree> pTree = m_pScene->LoadSpecies(MakeBroadleaf(), "broadleaf");
        STreeSpeciesData sData;
        sData.m_fFrequency = 1.0f;
        sData.m_fHeight = pTree->GetHeight();
        sData.m_pTree = pTree.get();
        m_fHeight = sData.m_fHeight;
        m_cForest.AddTreeSpecies(std::move(pTree), sData);
        ProcessSrand(77);
        m_cForest.Populate(3600, 36000, c_fTestSide * c_fTestSide, 10.0f, c_fTestHeight, 3000.0f, 350.0f, 1000.0f,
                           m_fHeight);
        ZephraParams sParams;
        sParams.NumMatrices = 1;
        sParams.NumLeafAngles = 4;
        for (int i = 0; i < c_nNumWindObjects; ++i)
            m_cForest.GetWindObject(i).SetParameters(sParams);
        for (const CTreeInstance* p : m_cForest.GetRegion(10, 30).m_vTrees)
            m_pTree = p;
        ASSERT_NE(m_pTree, nullptr);
        // Cull from a camera 40 feet from the tree, looking at it.
        const D3DXVECTOR3 vEye(m_pTree->m_afPos[0] - 40, m_pTree->m_afPos[1], m_pTree->m_afPos[2] + 10);
        const D3DXVECTOR3 vAt(m_pTree->m_afPos[0], m_pTree->m_afPos[1], m_pTree->m_afPos[2] + 10), vUp(0, 0, 1);
        D3DXMATRIX mView, mProjection;
        D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
        D3DXMatrixPerspectiveFovRH(&mProjection, 0.7f, 1.5f, 1.0f, m_cForest.GetVisibility());
        m_cForest.SetFrustum(mProjection, mView);
        SCullCamera sCamera;
        sCamera.m_afPosition[0] = vEye.x, sCamera.m_afPosition[1] = vEye.y, sCamera.m_afPosition[2] = vEye.z;
        sCamera.m_afForward[0] = 1, sCamera.m_afForward[1] = 0, sCamera.m_afForward[2] = 0;
        m_cForest.CullRegions(sCamera);
        m_cForest.CullTrees(sCamera.m_afPosition);
        m_cForest.CullMeshes(sCamera.m_afPosition);
    }

    // The downwash reaches the tree with the helicopter dAbove feet over its crown.
    void HoverOver(float fAbove)
    {
        const float afForward[3] = {1, 0, 0};
        const float afHeli[3] = {m_pTree->m_afPos[0], m_pTree->m_afPos[1],
                                 m_pTree->m_afPos[2] + 0.85f * m_fHeight + 10.0f + fAbove};
        m_cForest.SetHelicopterPosition(afHeli);
        m_cForest.UpdateWind(100.0f, afForward);
        m_cForest.UpdateDownwash(afForward);
    }

    std::unique_ptr<CTreeScene> m_pScene;
    CForest m_cForest;
    const CTreeInstance* m_pTree = nullptr;
    float m_fHeight = 0.0f;
};

std::array<std::array<float, 3>, 6> SameProbes(const double* p)
{
    std::array<std::array<float, 3>, 6> a;
    for (auto& v : a)
        v = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    return a;
}
} // namespace

TEST_F(CHelicopterTreeCollideTest, ATrunkUnderTheDownwashStopsTheStep)
{
    HoverOver(0.0f);
    ASSERT_NE(m_pTree->m_pDownwash, nullptr);
    const float* t = m_pTree->m_afPos;
    // Along +x, 2 feet aside, into the trunk's cylinder (radius 1.2 + 6) 6 feet above its base.
    const double adOld[3] = {t[0] - 20.0, t[1] + 2.0, t[2] + 6.0};
    double adNew[3] = {t[0] - 3.0, t[1] + 2.0, t[2] + 6.0};
    float afBounce[3] = {0, 0, 0};
    const float afBounceIn[3] = {0, 0, 0};
    CForestHelicopterCollider cCollider(m_cForest);
    ASSERT_TRUE(cCollider.CollideHelicopter(adOld, adNew, SameProbes(adNew), afBounce, afBounceIn, 5.0f));
    EXPECT_EQ(adNew[0], adOld[0]);
    EXPECT_NEAR(std::sqrt(afBounce[0] * afBounce[0] + afBounce[1] * afBounce[1] + afBounce[2] * afBounce[2]), 3.0f,
                1e-4f);
    EXPECT_GT(afBounce[1], 0.0f);

    // Above the trunk's 12 feet nothing is hit.
    const double adHighOld[3] = {t[0] - 20.0, t[1] + 2.0, t[2] + 30.0};
    double adHigh[3] = {t[0] - 3.0, t[1] + 2.0, t[2] + 30.0};
    EXPECT_FALSE(cCollider.CollideHelicopter(adHighOld, adHigh, SameProbes(adHigh), afBounce, afBounceIn, 5.0f));
}

TEST_F(CHelicopterTreeCollideTest, TreesOutsideTheDownwashAreNotTested)
{
    // Far above, the downwash does not reach the tree: the same step inside its trunk is free.
    HoverOver(5000.0f);
    const float* t = m_pTree->m_afPos;
    const double adOld[3] = {t[0] - 20.0, t[1] + 2.0, t[2] + 6.0};
    double adNew[3] = {t[0] - 3.0, t[1] + 2.0, t[2] + 6.0};
    float afBounce[3] = {0, 0, 0};
    const float afBounceIn[3] = {0, 0, 0};
    CForestHelicopterCollider cCollider(m_cForest);
    EXPECT_FALSE(cCollider.CollideHelicopter(adOld, adNew, SameProbes(adNew), afBounce, afBounceIn, 5.0f));
    EXPECT_EQ(adNew[0], t[0] - 3.0);
}
