#include "forest/ForestHelicopter.h"

#include "forest/CameraCollision.h"
#include "forest/Forest.h"
#include "render/Tree.h"

#include <cmath>

namespace
{
// The probe point nearest to c (horizontally, or in all three axes); the first of equals wins.
const std::array<float, 3>& Nearest(const std::array<std::array<float, 3>, 6>& aProbes, const CameraPoint& c,
                                    bool bHorizontal)
{
    std::size_t uiBest = 0;
    double dBest = 1e300;
    for (std::size_t i = 0; i < aProbes.size(); ++i)
    {
        const double dx = aProbes[i][0] - c[0], dy = aProbes[i][1] - c[1];
        const double dz = bHorizontal ? 0.0 : aProbes[i][2] - c[2];
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < dBest)
            dBest = d, uiBest = i;
    }
    return aProbes[uiBest];
}
} // namespace

bool CForestHelicopterCollider::CollideHelicopter(const double* pOld, double* pNew,
                                                  const std::array<std::array<float, 3>, 6>& aProbes, float* pBounce,
                                                  const float* pBounceIn, float fDistance)
{
    if (pNew[0] == pOld[0] && pNew[1] == pOld[1] && pNew[2] == pOld[2])
        return false;
    const CameraPoint vMove = {pNew[0] - pOld[0], pNew[1] - pOld[1], pNew[2] - pOld[2]};
    CameraPoint vPush = {0.0, 0.0, 0.0};
    int nHits = 0;
    // One camera test with the probe point p as the moved point and p - move as where it was.
    auto fnTest = [&](const std::array<float, 3>& p, auto fnCollide) {
        CameraPoint vMoved = {p[0], p[1], p[2]};
        const CameraPoint vFrom = {p[0] - vMove[0], p[1] - vMove[1], p[2] - vMove[2]};
        const SCameraStep sStep = BeginCameraStep(vFrom, vMoved);
        if (fnCollide(sStep, vMoved))
        {
            for (int k = 0; k < 3; ++k)
                vPush[k] += vMoved[k] - vFrom[k];
            ++nHits;
        }
    };

    // Trees whose downwash the helicopter stirs, when it is within twice their radius.
    for (const CTreeInstance* pTree : m_rForest.GetDownwashTrees())
    {
        if (!pTree->m_pDownwash || pTree->m_pDownwash->m_fDistance > 2.0f * pTree->m_pSpecies->GetRadius() ||
            pTree->m_pSpecies->GetKind() != CShadowCaster::KIND_TREE)
            continue;
        const CArbolixRT& rRuntime = static_cast<const CTree*>(pTree->m_pSpecies)->GetRuntime();
        for (int i = 0; i < rRuntime.GetCollisionObjectCount(); ++i)
        {
            int nType = -1;
            float afPos[3], afDims[3];
            if (!rRuntime.GetCollisionObject(i, &nType, afPos, afDims))
                continue;
            const CameraPoint c = {afPos[0] + pTree->m_afPos[0], afPos[1] + pTree->m_afPos[1],
                                   afPos[2] + pTree->m_afPos[2]};
            if (nType == 0)
                fnTest(Nearest(aProbes, c, false),
                       [&](const SCameraStep& s, CameraPoint& v) { return CollideSphere(s, v, c, afDims[0]); });
            else if (nType == 1)
                fnTest(Nearest(aProbes, c, true), [&](const SCameraStep& s, CameraPoint& v) {
                    return CollideCylinder(s, v, c, afDims[0] + 6.0, afDims[1]);
                });
        }
    }

    // Meshes of the near visible regions that were not culled.
    for (const CTerrainRegion* pRegion : m_rForest.GetVisibleRegions())
    {
        if (pRegion->m_bFar)
            continue;
        for (const CMeshInstance* pMesh : pRegion->m_vMeshes)
        {
            if (pMesh->m_ucCulled)
                continue;
            const CShadowCaster* pSpecies = pMesh->m_pSpecies;
            const float f = pMesh->GetScale();
            const float* pc = pSpecies->GetCenter();
            const CameraPoint c = {f * pc[0] + pMesh->m_afPos[0], f * pc[1] + pMesh->m_afPos[1],
                                   f * pc[2] + pMesh->m_afPos[2]};
            const double dx = pNew[0] - c[0], dy = pNew[1] - c[1], dz = pNew[2] - c[2];
            if (!(std::sqrt(dx * dx + dy * dy + dz * dz) < 2.0 * pMesh->GetRadius()))
                continue;
            const SMeshSpeciesData& s = m_rForest.GetMeshData(pSpecies->GetIndex());
            const CameraPoint vAxes = {f * s.m_afCollisionHalfAxes[0] + 2.0, f * s.m_afCollisionHalfAxes[1] + 2.0,
                                       f * s.m_afCollisionHalfAxes[2] + 2.0};
            fnTest(Nearest(aProbes, c, false),
                   [&](const SCameraStep& st, CameraPoint& v) { return CollideEllipsoid(st, v, c, vAxes); });
        }
    }

    if (nHits == 0 || (vPush[0] == 0.0 && vPush[1] == 0.0 && vPush[2] == 0.0))
        return false;
    for (int k = 0; k < 3; ++k)
        pNew[k] = pOld[k];
    // Bounce away along the push and the fading bounce still under way, sized by the last step.
    const double adDir[3] = {vPush[0] + pBounceIn[0], vPush[1] + pBounceIn[1], vPush[2] + pBounceIn[2]};
    const double dLength = std::sqrt(adDir[0] * adDir[0] + adDir[1] * adDir[1] + adDir[2] * adDir[2]);
    const double dSize = std::max(0.6 * fDistance, 0.2);
    for (int k = 0; k < 3; ++k)
        pBounce[k] = dLength > 0.0 ? static_cast<float>(adDir[k] / dLength * dSize) : 0.0f;
    return true;
}
