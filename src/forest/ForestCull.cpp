// Per-pass visibility: the frustum, visible regions and their terrain levels, near trees and
// their levels of detail, billboards, meshes, and the lightmap planes that follow them.
#include "forest/Forest.h"

#include "forest/TerrainMesh.h"

#include "core/ForestConfig.h"
#include "render/ShadowCaster.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cmath>

namespace
{
float Length3(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Removes in place, keeping order, every entry fnDrop says to drop.
template <class T, class F>
void DropIf(std::vector<T*>& v, F&& fnDrop)
{
    v.erase(std::remove_if(v.begin(), v.end(), fnDrop), v.end());
}
} // namespace

void CForest::SetFrustum(const float* pProjection, const float* pView)
{
    float m[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            float f = 0.0f;
            for (int k = 0; k < 4; ++k)
                f += pView[4 * i + k] * pProjection[4 * k + j];
            m[4 * i + j] = f;
        }
    const auto Column = [&m](int j, float* p) {
        for (int i = 0; i < 4; ++i)
            p[i] = m[4 * i + j];
    };
    float c0[4], c1[4], c2[4], c3[4];
    Column(0, c0);
    Column(1, c1);
    Column(2, c2);
    Column(3, c3);
    for (int i = 0; i < 4; ++i)
    {
        m_aafFrustum[0][i] = c3[i] + c0[i]; // left
        m_aafFrustum[1][i] = c3[i] - c0[i]; // right
        m_aafFrustum[2][i] = c3[i] + c1[i]; // bottom
        m_aafFrustum[3][i] = c3[i] - c1[i]; // top
        m_aafFrustum[4][i] = c2[i];         // near (depth 0 to 1)
        m_aafFrustum[5][i] = c3[i] - c2[i]; // far
    }
    for (auto& af : m_aafFrustum)
    {
        const float fLength = std::sqrt(af[0] * af[0] + af[1] * af[1] + af[2] * af[2]);
        if (fLength > 0.0f)
            for (float& f : af)
                f /= fLength;
    }
    // The view's axes in world space (columns of its rotation) and the tangents of the
    // half angles (x and y scale of a perspective projection are their inverses), so the
    // ground under the whole frustum can be bounded.
    for (int i = 0; i < 3; ++i)
    {
        m_afViewRight[i] = pView[4 * i + 0];
        m_afViewUp[i] = pView[4 * i + 1];
        m_afViewForward[i] = -pView[4 * i + 2];
    }
    m_fTanHalfX = pProjection[0] > 0.0f ? 1.0f / pProjection[0] : 1e3f;
    m_fTanHalfY = pProjection[5] > 0.0f ? 1.0f / pProjection[5] : 1e3f;
}

bool CForest::Inside(const float* pCentre, float fRadius) const
{
    for (const auto& af : m_aafFrustum)
        if (af[0] * pCentre[0] + af[1] * pCentre[1] + af[2] * pCentre[2] + af[3] <= -fRadius)
            return false;
    return true;
}

bool CForest::Straddles(const float* pCentre) const
{
    for (const auto& af : m_aafFrustum)
        if (af[0] * pCentre[0] + af[1] * pCentre[1] + af[2] * pCentre[2] + af[3] <= 0.0f)
            return true;
    return false;
}

void CForest::CullRegions(const SCullCamera& sCamera)
{
    ++m_uiFrameStamp;
    m_vVisibleRegions.clear();
    if (m_vRegions.empty())
        return;
    const float* q = sCamera.m_afPosition;
    // Cells under the frustum: the bounding rectangle of the camera and the four corners of
    // the far plane (at the visibility distance), grown by the largest region sphere so a
    // sphere reaching in from outside is still tested.
    const float V = m_fVisibility;
    float fMinX = q[0], fMaxX = q[0], fMinY = q[1], fMaxY = q[1];
    for (float fSideX : {-1.0f, 1.0f})
        for (float fSideY : {-1.0f, 1.0f})
        {
            float af[2];
            for (int i = 0; i < 2; ++i)
                af[i] = q[i] + V * (m_afViewForward[i] + fSideX * m_fTanHalfX * m_afViewRight[i] +
                                    fSideY * m_fTanHalfY * m_afViewUp[i]);
            fMinX = std::min(fMinX, af[0]);
            fMaxX = std::max(fMaxX, af[0]);
            fMinY = std::min(fMinY, af[1]);
            fMaxY = std::max(fMaxY, af[1]);
        }
    const float n = static_cast<float>(m_nRegionsPerSide);
    const float fGrow = std::ceil(m_fLargestRegionRadius / m_fRegionSize);
    const auto Cell = [this, n](float f) { return std::floor((f + m_fTerrainSide * 0.5f) / m_fTerrainSide * n); };
    const auto Clamp = [n](float f) { return static_cast<int>(std::clamp(f, 0.0f, n - 1.0f)); };
    const int c0 = Clamp(Cell(fMinX) - fGrow), c1 = Clamp(Cell(fMaxX) + fGrow);
    const int r0 = Clamp(Cell(fMinY) - fGrow), r1 = Clamp(Cell(fMaxY) + fGrow);
    // A view entirely beside the terrain visits nothing.
    if (Cell(fMaxX) + fGrow < 0.0f || Cell(fMinX) - fGrow > n - 1.0f || Cell(fMaxY) + fGrow < 0.0f ||
        Cell(fMinY) - fGrow > n - 1.0f)
        return;

    for (int cx = c0; cx <= c1; ++cx)
        for (int ry = r0; ry <= r1; ++ry)
        {
            CTerrainRegion& r = GetRegion(cx, ry);
            r.m_bFar = false;
            r.m_bPartlyOutside = false;
            if (!Inside(r.m_afSphere, r.m_afSphere[3]))
                continue;
            r.m_uiFrameStamp = m_uiFrameStamp;
            r.m_fDistance = Length3(q, r.m_afSphere) - r.m_afSphere[3];
            r.m_bFar = r.m_fDistance >= m_fFarLod;
            r.m_bPartlyOutside = Straddles(r.m_afSphere);
            m_vVisibleRegions.push_back(&r);
        }
    // Nearest first; equal distances by grid position, so the order is total and repeats
    // (a stable sort would need a buffer per pass).
    std::sort(m_vVisibleRegions.begin(), m_vVisibleRegions.end(), [](const CTerrainRegion* a, const CTerrainRegion* b) {
        if (a->m_fDistance != b->m_fDistance)
            return a->m_fDistance < b->m_fDistance;
        return a->m_nColumn != b->m_nColumn ? a->m_nColumn < b->m_nColumn : a->m_nRow < b->m_nRow;
    });

    // Every level first, so the stitching below sees this pass's neighbours. The coarsest
    // level is reached at the environment's terrain_lod_distance.
    const float fLodDistance = CForestConfig::TerrainLodDistance();
    for (CTerrainRegion* r : m_vVisibleRegions)
        r->m_nTerrainLod = static_cast<int>(3.0f * std::clamp(r->m_fDistance / fLodDistance, 0.0f, 1.0f));
    for (CTerrainRegion* r : m_vVisibleRegions)
        ChooseTerrainIndexBuffer(*r);
    m_sCullStats.m_nVisibleRegions = static_cast<int>(m_vVisibleRegions.size());
}

void CForest::ChooseTerrainIndexBuffer(CTerrainRegion& r)
{
    // Only neighbours visible in this pass count.
    std::array<int, 4> anLevels;
    for (int i = 0; i < 4; ++i)
    {
        const CTerrainRegion* p = r.m_apLinks[i];
        anLevels[i] = p && p->m_uiFrameStamp == m_uiFrameStamp ? p->m_nTerrainLod : -1;
    }
    r.m_nStitchFlags = TerrainStitchFlags(r.m_nTerrainLod, anLevels);
    r.m_nIndexBuffer = c_nTerrainVariants * r.m_nTerrainLod + r.m_nStitchFlags;
}

STree3dData* CForest::Take3dData()
{
    if (m_vFree3dData.empty())
    {
        m_vp3dData.push_back(std::make_unique<STree3dData>());
        return m_vp3dData.back().get();
    }
    STree3dData* p = m_vFree3dData.back();
    m_vFree3dData.pop_back();
    *p = STree3dData{};
    return p;
}

void CForest::CullTrees(const float* q)
{
    for (auto& v : m_vVisibleTrees)
        v.clear();
    m_vBillboards.clear();
    m_vNearTrees.clear();
    const float fFarSq = m_fFarLod * m_fFarLod;
    for (CTerrainRegion* r : m_vVisibleRegions)
    {
        if (r->m_bFar)
            continue;
        for (CTreeInstance* p : r->m_vTrees)
        {
            bool bCulled = false;
            if (r->m_bPartlyOutside)
            {
                const float* c = p->m_pSpecies->GetCenter();
                const float afCentre[3] = {c[0] + p->m_afPos[0], c[1] + p->m_afPos[1], c[2] + p->m_afPos[2]};
                bCulled = !Inside(afCentre, p->m_pSpecies->GetRadius());
            }
            p->m_ucCulled = bCulled ? 1 : 0;
            if (bCulled)
                continue;
            const float dx = q[0] - p->m_afPos[0], dy = q[1] - p->m_afPos[1], dz = q[2] - p->m_afPos[2];
            if (dx * dx + dy * dy + dz * dz < fFarSq)
            {
                p->m_uiFrameStamp = m_uiFrameStamp;
                m_vNearTrees.push_back(p);
            }
            else
                m_vBillboards.push_back(p);
        }
    }

    // Trees that left the near range give back their record and plane.
    DropIf(m_vPlaneTrees, [this](CTreeInstance* p) {
        if (p->m_uiFrameStamp == m_uiFrameStamp)
            return false;
        m_vFree3dData.push_back(p->m_p3dData);
        p->m_p3dData = nullptr;
        if (p->m_pLightmapPlane && m_pLightmapCalls)
            m_pLightmapCalls->ReleaseObjectPlane(p->m_pLightmapPlane);
        p->m_pLightmapPlane = nullptr;
        return true;
    });

    const float fNear = m_fNearLod;
    const float fSpan = m_fFarLod - fNear;
    for (CTreeInstance* p : m_vNearTrees)
    {
        if (!p->m_p3dData)
        {
            p->m_p3dData = Take3dData();
            p->m_p3dData->m_fTerrainShading = TerrainShade(p->m_afPos[0], p->m_afPos[1]);
            m_vPlaneTrees.push_back(p);
        }
        if (!p->m_pLightmapPlane && m_pLightmapCalls)
        {
            p->m_pLightmapPlane = m_pLightmapCalls->AllocateObjectPlane();
            m_pLightmapCalls->RenderShadowsOntoObject(*this, *p);
        }
        p->m_uiFrameStamp = m_uiFrameStamp;
        m_vVisibleTrees[static_cast<size_t>(p->m_pSpecies->GetIndex())].push_back(p);
        const float fDistance = Length3(q, p->m_afPos);
        p->m_p3dData->m_fDistance = fDistance;
        // A far plane at or inside the near distance leaves every near tree at full detail.
        const float fLod = fSpan > 0.0f ? std::clamp(1.0f - (fDistance - fNear) / fSpan, 0.0f, 1.0f) : 1.0f;
        p->m_p3dData->m_fLod = fLod;
        if (fLod > 0.0f)
            SetTreeLod(p->m_pSpecies->GetIndex(), fLod);
    }
    m_nBillboardCount = static_cast<int>(m_vBillboards.size());
    m_sCullStats.m_nNearTrees = static_cast<int>(m_vNearTrees.size());
    m_sCullStats.m_nBillboards = m_nBillboardCount;
}

void CForest::CullMeshes(const float* q)
{
    m_vVisibleMeshes.clear();
    for (CTerrainRegion* r : m_vVisibleRegions)
    {
        if (!(r->m_fDistance < m_fMeshCutoff))
            continue;
        for (CMeshInstance* p : r->m_vMeshes)
        {
            const SMeshSpeciesData& s = m_vMeshData[static_cast<size_t>(p->m_pSpecies->GetIndex())];
            const float* c = p->m_pSpecies->GetCenter();
            const float afCentre[3] = {p->m_fScale * c[0] + p->m_afPos[0], p->m_fScale * c[1] + p->m_afPos[1],
                                       p->m_fScale * c[2] + p->m_afPos[2]};
            const float dx = p->m_afPos[0] - q[0], dy = p->m_afPos[1] - q[1], dz = p->m_afPos[2] - q[2];
            bool bCulled = r->m_bPartlyOutside && !Inside(afCentre, p->GetRadius());
            if (!s.m_vLodDistances.empty() &&
                dx * dx + dy * dy + dz * dz > s.m_vLodDistances.back() * s.m_vLodDistances.back())
                bCulled = true;
            p->m_ucCulled = bCulled ? 1 : 0;
            if (bCulled)
                continue;
            p->m_uiFrameStamp = m_uiFrameStamp;
            m_vVisibleMeshes.push_back(p);
        }
    }
    DropIf(m_vPlaneMeshes, [this](CMeshInstance* p) {
        if (p->m_uiFrameStamp == m_uiFrameStamp)
            return false;
        if (p->m_pLightmapPlane)
            m_vFreeMeshPlanes.push_back(p->m_pLightmapPlane);
        p->m_pLightmapPlane = nullptr;
        return true;
    });
    for (CMeshInstance* p : m_vVisibleMeshes)
    {
        // The shade of a mesh's ground never changes: computed the first time it is seen.
        if (!p->m_bShaded)
        {
            const float fShade = std::clamp(TerrainShade(p->m_afPos[0], p->m_afPos[1]) * 255.0f, 0.0f, 255.0f);
            p->m_uiBillboardColor = 0xFF000000u + static_cast<std::uint32_t>(fShade) * 0x010101u;
            p->m_bShaded = true;
        }
        if (!p->m_pLightmapPlane && m_pLightmapCalls)
        {
            if (!m_vFreeMeshPlanes.empty())
            {
                p->m_pLightmapPlane = m_vFreeMeshPlanes.back();
                m_vFreeMeshPlanes.pop_back();
            }
            else
                p->m_pLightmapPlane = m_pLightmapCalls->AllocateObjectPlane();
            m_pLightmapCalls->RenderShadowsOntoObject(*this, *p);
            // A failed paint gave the plane back: the mesh tries again next pass, listed once.
            if (p->m_pLightmapPlane)
                m_vPlaneMeshes.push_back(p);
        }
    }
    m_sCullStats.m_nMeshes = static_cast<int>(m_vVisibleMeshes.size());
}

void CForest::UpdateRegionLightmaps()
{
    if (!m_pLightmapCalls)
        return;
    m_vNewHiRes.clear();
    for (CTerrainRegion* r : m_vVisibleRegions)
        if (r->m_uiFrameStamp == m_uiFrameStamp && !r->m_bFar && !r->m_pHiResLightmapPlane)
            m_vNewHiRes.push_back(r);
    DropIf(m_vHiResRegions, [this](CTerrainRegion* r) {
        if (r->m_uiFrameStamp == m_uiFrameStamp && !r->m_bFar)
            return false;
        m_pLightmapCalls->ReleaseHiResPlane(r->m_pHiResLightmapPlane);
        r->m_pHiResLightmapPlane = nullptr;
        return true;
    });
    for (CTerrainRegion* r : m_vNewHiRes)
    {
        r->m_pHiResLightmapPlane = m_pLightmapCalls->AllocateHiResPlane();
        m_vHiResRegions.push_back(r);
        m_pLightmapCalls->RenderRegionLightmap(*this, *r, r->m_pHiResLightmapPlane);
    }
}
