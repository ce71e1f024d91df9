// The camera's collision with the forest: trees by their collision objects, meshes by an
// ellipsoid round their box, then the ground and the map edge.
#include "forest/CameraCollision.h"
#include "forest/Forest.h"

#include "core/RenderFlags.h"
#include "render/ShadowCaster.h"
#include "render/Tree.h"
#include "terrain/Terrain.h"

#include <cmath>

namespace
{
double DistanceTo(const float* pPos, const CameraPoint& v)
{
    const double dx = pPos[0] - v[0], dy = pPos[1] - v[1], dz = pPos[2] - v[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}

bool CForest::CollideCamera(const CameraPoint& vOld, CameraPoint& vNew, double dStep, bool* pAtEdge)
{
    if (pAtEdge)
        *pAtEdge = false;
    if (vNew == vOld)
        return false;
    const SCameraStep sStep = BeginCameraStep(vOld, vNew);
    bool bHit = false;

    if (g_uiRenderFlags & (0x0004 | 0x0008 | 0x0100))
    {
        for (size_t nSpecies = 0; nSpecies < m_vVisibleTrees.size() && nSpecies < m_vTreeSpecies.size(); ++nSpecies)
        {
            CShadowCaster* pCaster = m_vTreeSpecies[nSpecies].get();
            if (pCaster->GetKind() != CShadowCaster::KIND_TREE)
                continue;
            const CArbolixRT& cRuntime = static_cast<CTree*>(pCaster)->GetRuntime();
            const int nObjects = cRuntime.GetCollisionObjectCount();
            for (const CTreeInstance* p : m_vVisibleTrees[nSpecies])
            {
                const double dDistance = p->Get3dData() ? p->Get3dData()->m_fDistance : DistanceTo(p->m_afPos, vOld);
                if (!(2.0 * pCaster->GetRadius() >= dDistance - dStep))
                    continue;
                for (int i = 0; i < nObjects; ++i)
                {
                    int nType = -1;
                    float afPos[3], afDims[3];
                    if (!cRuntime.GetCollisionObject(i, &nType, afPos, afDims))
                        continue;
                    const CameraPoint c = {afPos[0] + p->m_afPos[0], afPos[1] + p->m_afPos[1], afPos[2] + p->m_afPos[2]};
                    if (nType == 0)
                        bHit |= CollideSphere(sStep, vNew, c, afDims[0]);
                    else if (nType == 1)
                        bHit |= CollideCylinder(sStep, vNew, c, afDims[0], afDims[1]);
                }
            }
        }
    }

    if (g_uiRenderFlags & 0x2000)
    {
        for (const CMeshInstance* p : m_vVisibleMeshes)
        {
            if (p->m_pRegion && p->m_pRegion->m_bFar)
                continue;
            if (!(2.0 * p->GetRadius() >= DistanceTo(p->m_afPos, vOld) - dStep))
                continue;
            const CShadowCaster* pSpecies = p->m_pSpecies;
            const SMeshSpeciesData& s = m_vMeshData[static_cast<size_t>(pSpecies->GetIndex())];
            const float* c = pSpecies->GetCenter();
            const float f = p->GetScale();
            const CameraPoint vCentre = {f * c[0] + p->m_afPos[0], f * c[1] + p->m_afPos[1], f * c[2] + p->m_afPos[2]};
            const CameraPoint vAxes = {f * s.m_afCollisionHalfAxes[0] + 2.0, f * s.m_afCollisionHalfAxes[1] + 2.0,
                                       f * s.m_afCollisionHalfAxes[2] + 2.0};
            bHit |= CollideEllipsoid(sStep, vNew, vCentre, vAxes);
        }
    }

    const bool bEdge = FinishCameraStep(
        vOld, vNew, dStep, bHit, [](float x, float y) { return GetTerrainSample(x, y).m_fHeight; }, m_fTerrainSide);
    if (pAtEdge)
        *pAtEdge = bEdge;
    return bHit;
}
