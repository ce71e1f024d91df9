// The region grid, the species lists and the one-time population of the forest.
#include "forest/Forest.h"

#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "core/ProcessRandom.h"
#include "grass/Grass.h"
#include "render/ShadowCaster.h"
#include "terrain/Terrain.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace
{
// The grass field's cell grid over the same terrain.
constexpr int c_nGrassCellsPerSide = 300;

float Rand01() { return static_cast<float>(ProcessRand()) * (1.0f / 32767.0f); }

float Distance2d(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1];
    return std::sqrt(dx * dx + dy * dy);
}

// Decreasing x; ties keep their order so every run lists them alike.
template <class T>
void SortByDecreasingX(std::vector<T*>& v)
{
    std::stable_sort(v.begin(), v.end(), [](const T* a, const T* b) { return a->m_afPos[0] > b->m_afPos[0]; });
}
} // namespace

// ---- instances ---------------------------------------------------------------------------

bool CForestInstance::IsTree() const { return m_pSpecies->GetKind() == CShadowCaster::KIND_TREE; }

std::array<float, 6> CTreeInstance::GetBoundingBox() const { return m_pSpecies->GetBoundingBox(); }

std::array<float, 8> CTreeInstance::GetShadowFootprint() const
{
    std::array<float, 8> af;
    std::copy(m_pSpecies->GetShadowFootprint(), m_pSpecies->GetShadowFootprint() + 8, af.begin());
    return af;
}

float CTreeInstance::GetRadius() const { return m_pSpecies->GetRadius(); }
float CTreeInstance::GetMaxSlope() const { return m_pSpecies->m_fMaxSlope; }

std::array<float, 6> CMeshInstance::GetBoundingBox() const
{
    std::array<float, 6> af = m_pSpecies->GetBoundingBox();
    for (float& f : af)
        f *= m_fScale;
    return af;
}

std::array<float, 8> CMeshInstance::GetShadowFootprint() const
{
    std::array<float, 8> af;
    for (int i = 0; i < 8; ++i)
        af[i] = m_pSpecies->GetShadowFootprint()[i] * m_fScale;
    return af;
}

float CMeshInstance::GetRadius() const { return m_pSpecies->GetRadius() * m_fScale; }
float CMeshInstance::GetMaxSlope() const { return m_pSpecies->m_fMaxSlope; }

// ---- forest --------------------------------------------------------------------------------

CForest::CForest() = default;
CForest::~CForest() = default;

void CForest::Progress(float fValue)
{
    if (m_fnProgress)
        m_fnProgress(fValue);
}

void CForest::AddTreeSpecies(std::unique_ptr<CShadowCaster> pSpecies, const STreeSpeciesData& sData)
{
    if (m_vTreeSpecies.size() >= static_cast<size_t>(c_nMaxTreeSpecies))
        FatalError("Too many tree species: at most %d are supported", c_nMaxTreeSpecies);
    STreeSpeciesData s = sData;
    s.m_fHeight = pSpecies->GetBoxMax()[2];
    m_vTreeSpecies.push_back(std::move(pSpecies));
    m_vTreeData.push_back(s);
}

void CForest::AddMeshSpecies(std::unique_ptr<CShadowCaster> pSpecies, const SMeshSpeciesData& sData)
{
    SMeshSpeciesData s = sData;
    for (int i = 0; i < 3; ++i)
        s.m_afCollisionHalfAxes[i] = (pSpecies->GetBoxMax()[i] - pSpecies->GetCenter()[i]) * 1.4142135f;
    m_vMeshSpecies.push_back(std::move(pSpecies));
    m_vMeshData.push_back(std::move(s));
}

CShadowCaster* CForest::PickSpecies()
{
    float fTotal = 0.0f;
    for (const STreeSpeciesData& s : m_vTreeData)
        fTotal += s.m_fFrequency;
    for (const SMeshSpeciesData& s : m_vMeshData)
        fTotal += s.m_fFrequency;
    const float u = static_cast<float>(ProcessRand()) * (1.0f / 32767.0f) * fTotal;
    float fSum = 0.0f;
    for (size_t i = 0; i < m_vTreeSpecies.size(); ++i)
    {
        fSum += m_vTreeData[i].m_fFrequency;
        if (fSum > u)
            return m_vTreeSpecies[i].get();
    }
    for (size_t i = 0; i + 1 < m_vMeshSpecies.size(); ++i)
    {
        fSum += m_vMeshData[i].m_fFrequency;
        if (fSum > u)
            return m_vMeshSpecies[i].get();
    }
    if (!m_vMeshSpecies.empty())
        return m_vMeshSpecies.back().get();
    return m_vTreeSpecies.empty() ? nullptr : m_vTreeSpecies.back().get();
}

bool CForest::SpacingAllows(const CForestInstance& cCandidate, const CForestInstance& cOther, float fMinSpacing) const
{
    float d = Distance2d(cCandidate.m_afPos, cOther.m_afPos);
    if (!cOther.IsTree())
        d -= cOther.GetRadius();
    else if (!cCandidate.IsTree())
        d -= cCandidate.GetRadius();
    if (d < fMinSpacing)
        return false;
    return !(cCandidate.m_pSpecies == cOther.m_pSpecies && d < cCandidate.m_pSpecies->m_fSpacing);
}

void CForest::PlaceInRegion(CTerrainRegion& r, float fTerrainHeight, float fMinSpacing)
{
    const int k = m_nObjectsPerRegion;
    const float x0 = r.m_afBounds[0], y0 = r.m_afBounds[1], x1 = r.m_afBounds[3], y1 = r.m_afBounds[4];
    std::vector<std::unique_ptr<CForestInstance>> vAccepted;
    vAccepted.reserve(static_cast<size_t>(k));
    for (int nAttempt = 0; nAttempt < 3 * k && static_cast<int>(vAccepted.size()) < k; ++nAttempt)
    {
        const float x = x0 + Rand01() * (x1 - x0);
        const float y = y0 + Rand01() * (y1 - y0);
        const STerrainSample s = GetTerrainSample(x, y);
        if (!s.m_bObject)
            continue;
        CShadowCaster* pSpecies = PickSpecies();
        const bool bTree = pSpecies->GetKind() == CShadowCaster::KIND_TREE;
        std::unique_ptr<CForestInstance> pCandidate;
        const int nNumber = static_cast<int>(m_vpInstances.size() + vAccepted.size());
        if (bTree)
            pCandidate = std::make_unique<CTreeInstance>(pSpecies, nNumber);
        else
        {
            auto pMesh = std::make_unique<CMeshInstance>(pSpecies, nNumber);
            const SMeshSpeciesData& sMesh = m_vMeshData[static_cast<size_t>(pSpecies->GetIndex())];
            pMesh->m_fScale = sMesh.m_afScale[0] + Rand01() * (sMesh.m_afScale[1] - sMesh.m_afScale[0]);
            pCandidate = std::move(pMesh);
        }
        const float fHalf = fTerrainHeight * 0.5f;
        if (s.m_fHeight < pSpecies->m_fMinElevation - fHalf || s.m_fHeight > pSpecies->m_fMaxElevation - fHalf)
            continue;
        // Slope limit in the byte's units, clamped before the conversion.
        const float fSlopeLimit = std::clamp(pSpecies->m_fMaxSlope * 9.0f, 0.0f, 255.0f);
        if (static_cast<unsigned char>(fSlopeLimit) < s.m_ucSlope)
            continue;
        pCandidate->m_afPos[0] = x;
        pCandidate->m_afPos[1] = y;
        bool bFree = true;
        for (const auto& pOther : vAccepted)
            if (!(bFree = SpacingAllows(*pCandidate, *pOther, fMinSpacing)))
                break;
        for (size_t n = 0; bFree && n < r.m_vNeighbours.size(); ++n)
        {
            const CTerrainRegion& cNeighbour = *r.m_vNeighbours[n];
            for (const CTreeInstance* p : cNeighbour.m_vTrees)
                if (!(bFree = SpacingAllows(*pCandidate, *p, fMinSpacing)))
                    break;
            for (size_t m = 0; bFree && m < cNeighbour.m_vMeshes.size(); ++m)
                bFree = SpacingAllows(*pCandidate, *cNeighbour.m_vMeshes[m], fMinSpacing);
        }
        if (!bFree)
            continue;

        float z = s.m_fHeight - static_cast<float>(s.m_ucSlope);
        if (bTree)
            z -= m_vTreeData[static_cast<size_t>(pSpecies->GetIndex())].m_fSink;
        pCandidate->m_afPos[2] = z;
        pCandidate->m_pRegion = &r;
        const float fHeight = pCandidate->GetBoundingBox()[5];
        r.m_afBounds[5] = std::max(r.m_afBounds[5], z + 1.25f * fHeight);
        r.m_afBounds[2] = std::min(r.m_afBounds[2], z);
        pCandidate->m_uiBillboardColor = 0xFF000000u + s.m_ucLight * 0x010101u;
        vAccepted.push_back(std::move(pCandidate));
    }

    std::stable_sort(vAccepted.begin(), vAccepted.end(),
                     [](const auto& a, const auto& b) { return a->m_afPos[0] > b->m_afPos[0]; });
    for (auto& p : vAccepted)
    {
        if (p->IsTree())
            r.m_vTrees.push_back(static_cast<CTreeInstance*>(p.get()));
        else
            r.m_vMeshes.push_back(static_cast<CMeshInstance*>(p.get()));
        m_vpInstances.push_back(std::move(p));
    }
}

void CForest::Populate(int nRegionCount, unsigned uiObjectCount, float fArea, float fMinSpacing,
                       float fTerrainHeight, float fVisibility, float fNearLod, float fFarLod, float fTallestTree)
{
    std::printf("- populating forest with [%d] objects... \n", static_cast<int>(uiObjectCount));
    m_fTallestTree = fTallestTree;
    const int n = static_cast<int>(std::sqrt(static_cast<double>(std::max(nRegionCount, 1))));
    if (n != c_nRegionsPerSide)
        FatalError("The forest needs %d regions (%d x %d); %d were asked for", c_nNumRegions, c_nRegionsPerSide,
                   c_nRegionsPerSide, nRegionCount);
    m_nRegionsPerSide = n;
    m_vRegions.assign(static_cast<size_t>(n) * n, CTerrainRegion{});
    m_vpInstances.clear();
    m_fLargestRegionRadius = 0.0f;
    m_fVisibility = fVisibility;
    m_fNearLod = fNearLod;
    m_fFarLod = fFarLod;
    m_fMeshCutoff = CForestConfig::MeshCutoff();

    if (!(fArea > 0.0f))
        FatalError("The terrain area must be positive (total_area %g)", fArea);
    m_fTerrainSide = std::sqrt(fArea);
    m_fRegionSize = m_fTerrainSide / static_cast<float>(n);
    m_nObjectsPerRegion = static_cast<int>(uiObjectCount / static_cast<unsigned>(n * n));
    const std::uint64_t uiBillboardBytes =
        static_cast<std::uint64_t>(m_nObjectsPerRegion) * static_cast<std::uint64_t>(c_nBillboardBytesPerTree);
    if (uiBillboardBytes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        FatalError("object_count %u is too large: the billboard data of one region would not fit in 32 bits",
                   uiObjectCount);

    for (int cx = 0; cx < n; ++cx)
    {
        Progress(0.1f * static_cast<float>(cx) / static_cast<float>(n));
        for (int ry = 0; ry < n; ++ry)
        {
            CTerrainRegion& r = GetRegion(cx, ry);
            r.m_nColumn = cx;
            r.m_nRow = ry;
            r.m_apLinks[0] = ry > 0 ? &GetRegion(cx, ry - 1) : nullptr;
            r.m_apLinks[1] = cx + 1 < n ? &GetRegion(cx + 1, ry) : nullptr;
            r.m_apLinks[2] = ry + 1 < n ? &GetRegion(cx, ry + 1) : nullptr;
            r.m_apLinks[3] = cx > 0 ? &GetRegion(cx - 1, ry) : nullptr;
        }
    }

    const float fHalfSide = m_fTerrainSide * 0.5f;
    SetTerrainBounds(-fHalfSide, -fHalfSide, -fTerrainHeight * 0.5f, fHalfSide, fHalfSide, fTerrainHeight * 0.5f);
    const float afMin[3] = {-fHalfSide, -fHalfSide, -fTerrainHeight * 0.5f};
    const float afMax[3] = {fHalfSide, fHalfSide, fTerrainHeight * 0.5f};
    CPratumRT::SetRegionGrid(afMin, afMax, c_nGrassCellsPerSide);

    const bool bSpecies = !m_vTreeSpecies.empty() || !m_vMeshSpecies.empty();
    if (!bSpecies && m_nObjectsPerRegion > 0)
        Warning("The environment defines no tree or mesh species: nothing is placed");

    for (int cx = 0; cx < n; ++cx)
    {
        Progress(0.1f + 0.7f * static_cast<float>(cx) / static_cast<float>(n));
        for (int ry = 0; ry < n; ++ry)
        {
            CTerrainRegion& r = GetRegion(cx, ry);
            const float x0 = -fHalfSide + m_fRegionSize * cx, y0 = -fHalfSide + m_fRegionSize * ry;
            const float x1 = -fHalfSide + m_fRegionSize * (cx + 1), y1 = -fHalfSide + m_fRegionSize * (ry + 1);
            float fMinZ = std::numeric_limits<float>::max(), fMaxZ = -std::numeric_limits<float>::max();
            for (int i = 0; i <= 16; ++i)
                for (int j = 0; j <= 16; ++j)
                {
                    const float h = GetTerrainSample(x0 + i * m_fRegionSize / 17.0f, y0 + j * m_fRegionSize / 17.0f)
                                        .m_fHeight;
                    fMinZ = std::min(fMinZ, h);
                    fMaxZ = std::max(fMaxZ, h);
                }
            r.m_afBounds[0] = x0;
            r.m_afBounds[1] = y0;
            r.m_afBounds[2] = fMinZ;
            r.m_afBounds[3] = x1;
            r.m_afBounds[4] = y1;
            r.m_afBounds[5] = fMaxZ;
            r.m_afSphere[0] = 0.5f * (x0 + x1);
            r.m_afSphere[1] = 0.5f * (y0 + y1);
            r.m_vNeighbours.clear();
            for (int dx = -1; dx <= 1; ++dx)
                for (int dy = -1; dy <= 1; ++dy)
                {
                    const int c = cx + dx, w = ry + dy;
                    if ((dx != 0 || dy != 0) && c >= 0 && c < n && w >= 0 && w < n)
                        r.m_vNeighbours.push_back(&GetRegion(c, w));
                }
            if (bSpecies && m_nObjectsPerRegion > 0)
                PlaceInRegion(r, fTerrainHeight, fMinSpacing);
            r.m_afSphere[2] = 0.5f * (r.m_afBounds[2] + r.m_afBounds[5]);
            const float dx = x1 - r.m_afSphere[0], dy = y1 - r.m_afSphere[1],
                        dz = r.m_afBounds[5] + m_fTallestTree - r.m_afSphere[2];
            r.m_afSphere[3] = std::sqrt(dx * dx + dy * dy + dz * dz);
            m_fLargestRegionRadius = std::max(m_fLargestRegionRadius, r.m_afSphere[3]);
        }
    }

    // Shadows that reach into a region from its neighbours.
    for (CTerrainRegion& r : m_vRegions)
    {
        r.m_vShadowOverlaps.clear();
        for (const CTerrainRegion* pNeighbour : r.m_vNeighbours)
        {
            const auto Reaches = [&r](const CForestInstance& c) {
                const std::array<float, 8> af = c.GetShadowFootprint();
                for (int i = 0; i < 4; ++i)
                {
                    const float x = c.m_afPos[0] + af[2 * i], y = c.m_afPos[1] + af[2 * i + 1];
                    if (x >= r.m_afBounds[0] && x < r.m_afBounds[3] && y >= r.m_afBounds[1] && y < r.m_afBounds[4])
                        return true;
                }
                return false;
            };
            for (CTreeInstance* p : pNeighbour->m_vTrees)
                if (Reaches(*p))
                    r.m_vShadowOverlaps.push_back(p);
            for (CMeshInstance* p : pNeighbour->m_vMeshes)
                if (Reaches(*p))
                    r.m_vShadowOverlaps.push_back(p);
        }
        SortByDecreasingX(r.m_vShadowOverlaps);
    }

    // Billboard vertices per region: billboard 0 of every tree, then billboard 1 of every tree.
    size_t uiMostTrees = 0;
    for (const CTerrainRegion& r : m_vRegions)
        uiMostTrees = std::max(uiMostTrees, r.m_vTrees.size());
    m_uiBillboardDataSize = uiMostTrees * c_nBillboardBytesPerTree;
    const size_t uiHalf = c_nBillboardBytesPerTree / 2;
    for (CTerrainRegion& r : m_vRegions)
    {
        const size_t uiTrees = r.m_vTrees.size();
        r.m_vBillboardData.assign(uiTrees * c_nBillboardBytesPerTree, 0);
        for (size_t i = 0; i < uiTrees; ++i)
        {
            WriteBillboardVertices(*r.m_vTrees[i], 0, r.m_vBillboardData.data() + i * uiHalf);
            WriteBillboardVertices(*r.m_vTrees[i], 1, r.m_vBillboardData.data() + (uiTrees + i) * uiHalf);
        }
    }

    Progress(0.9f);
    m_vVisibleTrees.assign(m_vTreeSpecies.size(), {});
    m_vBillboards.reserve(m_vTreeSpecies.size() * static_cast<size_t>(m_nObjectsPerRegion));
}

CTerrainRegion* CForest::LocateRegion(const float* pPoint, int& nColumn, int& nRow, int nSubdivisions, float* pCell,
                                      float* pCellIndex, int* pM, int* pQ)
{
    const int n = m_nRegionsPerSide;
    const auto GridIndex = [this, n](float f) {
        const float u = m_fTerrainSide > 0.0f ? (f + m_fTerrainSide * 0.5f) / m_fTerrainSide * n : 0.0f;
        if (!(u > 0.0f))
            return 0;
        return u >= static_cast<float>(n - 1) ? n - 1 : static_cast<int>(u);
    };
    nColumn = GridIndex(pPoint[0]);
    nRow = GridIndex(pPoint[1]);
    if (m_vRegions.empty())
        return nullptr;
    CTerrainRegion& r = GetRegion(nColumn, nRow);
    if (nSubdivisions > 0 && pCell)
    {
        const float l = m_fRegionSize / static_cast<float>(nSubdivisions);
        const auto CellIndex = [l, nSubdivisions](float f) {
            const float u = l > 0.0f ? f / l : 0.0f;
            if (!(u > 0.0f))
                return 0;
            return u >= static_cast<float>(nSubdivisions - 1) ? nSubdivisions - 1 : static_cast<int>(u);
        };
        const int m = CellIndex(pPoint[0] - r.m_afBounds[0]);
        const int q = CellIndex(pPoint[1] - r.m_afBounds[1]);
        pCell[0] = r.m_afBounds[0] + l * m;
        pCell[1] = r.m_afBounds[1] + l * q;
        pCell[2] = r.m_afBounds[0] + l * (m + 1);
        pCell[3] = r.m_afBounds[1] + l * (q + 1);
        if (pCellIndex)
            *pCellIndex = static_cast<float>(n * m + q + nSubdivisions * (nRow + n * nColumn));
        if (pM)
            *pM = m;
        if (pQ)
            *pQ = q;
    }
    return &r;
}
