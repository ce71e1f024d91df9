// The forest's collision test of the helicopter's probe points: a mesh of a near visible region
// stops the step and bounces the helicopter back; open air and a standing helicopter do not.
#include "forest/ForestFixture.h"
#include "forest/ForestHelicopter.h"

#include "math/Matrix.h"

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
