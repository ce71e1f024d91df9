/*
 * Thins leaves into coarser levels and turns every level into the arrays a renderer reads.
 * BuildLeafLodLists derives each list from the one before by pairing near leaves and merging or
 * dropping the pairs. CLeafBuilder::Setup copies the lists into per-level arrays, with pointers
 * into shared texture coordinate and corner tables. Fill and BillboardTable recompute a level
 * through Rebuild only when it is marked stale, so MarkStale must follow a change of camera, time
 * or wind. Pairing, merging and phases draw on the shared CRandom sequence or on list order, so
 * changing the order of steps changes the resulting tree.
 */
#include "treert/LeafGeometry.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Degrees added to the camera-facing angles in RockMatrix, read forwards for one axis and
// backwards for the other, so that leaf cards do not all lie parallel.
const float c_afLeafRockOffsets[30] = { 6, -10, 16, -8, 2, -18, -14, 0, -4, 10, -6, 8, 4, -2, 14,
                                        -12, 14, -16, 4, -18, 13, 9, 17, -9, 3, -7, -15, 7, -5, 15 };

namespace
{
std::uint32_t Average(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t r = 0;
    // Works on each byte alone, so no carry reaches the neighbouring channel. Halves round down:
    // 255 and 0 give 127.
    for (int i = 0; i < 32; i += 8)
        r |= ((((a >> i) & 0xFF) + ((b >> i) & 0xFF)) / 2) << i;
    return r;
}

struct SCell
{
    std::int64_t x, y, z;
};

SCell CellOf(const CVec3& p, float fCell)
{
    // Floor rather than plain truncation, so that cells on both sides of zero are equally large:
    // with a cell of 10, -5 falls in cell -1 and 5 in cell 0.
    return { SafeTrunc(std::floor(p.x / fCell)), SafeTrunc(std::floor(p.y / fCell)), SafeTrunc(std::floor(p.z / fCell)) };
}

std::int64_t CellKey(std::int64_t x, std::int64_t y, std::int64_t z)
{
    // Packs the low 21 bits of each coordinate into a non-negative key. Cells 2^21 apart share a
    // key, which merely offers extra candidates that the distance test then turns down.
    return (x & 0x1fffff) | (y & 0x1fffff) << 21 | (z & 0x1fffff) << 42;
}


// Leaves in structure-of-arrays form for the partner search, with a paired flag each
// (0 free, ~0 taken).
struct SLeafArrays
{
    std::vector<float> m_vX, m_vY, m_vZ;
    std::vector<std::int32_t> m_vIndex;
    std::vector<std::uint32_t> m_vPaired;
    void Resize(std::size_t n)
    {
        for (auto* v : { &m_vX, &m_vY, &m_vZ })
            v->resize(n);
        m_vIndex.resize(n);
        // Only the flags are reset here; the other arrays may hold values of the previous level
        // until Set overwrites them.
        m_vPaired.assign(n, 0u);
    }
    void Set(std::size_t k, const CVec3& p, std::int32_t nIndex)
    {
        m_vX[k] = p.x, m_vY[k] = p.y, m_vZ[k] = p.z;
        m_vIndex[k] = nIndex;
    }
};

// Best partner so far: an order key of its approximate distance (smaller is nearer) and
// its index (smaller wins a tie).
struct SNearest
{
    // The start values lose to every real candidate with a smaller key, and index -1 cannot be
    // beaten on a tie because real indices begin at 0.
    std::uint32_t m_uiKey = ~0u;
    std::int32_t m_nIndex = -1;
    bool Better(std::uint32_t uiKey, std::int32_t nIndex) const
    {
        return uiKey < m_uiKey || (uiKey == m_uiKey && nIndex < m_nIndex);
    }
};

using V4f = float __attribute__((vector_size(16)));
using V4u = std::uint32_t __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));

template <class V, class T>
V Load(const T* p)
{
    V v;
    // Copying through memcpy allows any start address, which Fold needs because its runs rarely
    // begin on a 16-byte boundary.
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Order key of an approximate distance given as its bits: the bits themselves, or with
// bFloatOrder a key that orders them as floats (negative below positive).
inline std::uint32_t OrderKey(std::uint32_t uiBits, bool bFloatOrder)
{
    if (!bFloatOrder)
        return uiBits;
    // For example 2.0 (0x40000000) becomes 0xC0000000 and -1.0 (0xBF800000) becomes 0x407FFFFF, so
    // an unsigned compare puts the negative one first.
    return (uiBits & 0x80000000u) ? ~uiBits : (uiBits | 0x80000000u);
}

// Nearest partner of p among runs of entries of a: free entries whose FastSqrt distance
// to p is below fRadius compete on (distance key, index). Groups of four go through four
// lanes side by side, reduced once at the end. Without bAnyOrder the entries come in
// rising index order, so an equal key never replaces a lane's best.
template <bool bFloatOrder, bool bAnyOrder>
class CNearestSearch
{
public:
    CNearestSearch(const SLeafArrays& a, const CVec3& p, float fRadius)
        : m_rArrays(a), m_cPoint(p), m_fRadius(fRadius), m_vX { p.x, p.x, p.x, p.x }, m_vY { p.y, p.y, p.y, p.y },
          m_vZ { p.z, p.z, p.z, p.z }, m_vRadius { fRadius, fRadius, fRadius, fRadius }
    {
    }
    // May be called for several runs in turn; the best entries carry over from call to call. An
    // empty run (b equal to e) changes nothing.
    void Fold(std::size_t b, std::size_t e)
    {
        const float* X = m_rArrays.m_vX.data();
        const float* Y = m_rArrays.m_vY.data();
        const float* Z = m_rArrays.m_vZ.data();
        const std::int32_t* J = m_rArrays.m_vIndex.data();
        const std::uint32_t* P = m_rArrays.m_vPaired.data();
        std::size_t k = b;
        for (; k + 4 <= e; k += 4)
        {
            V4f dx = m_vX - Load<V4f>(X + k), dy = m_vY - Load<V4f>(Y + k), dz = m_vZ - Load<V4f>(Z + k);
            V4f d2 = dx * dx + dy * dy + dz * dz;
            // Approximate square root on the bits: the shift halves the exponent and the constant
            // restores its bias. A squared distance of 4 gives exactly 2, and 2 gives 1.5. The
            // result is never below the true root apart from rounding, so what passes the radius
            // test really lies within the radius. Keys must match those of FastSqrt in the tail
            // loop, since Result compares the two.
            V4u uiBits = (std::bit_cast<V4u>(d2) >> 1) + 0x1fc00000u;
            V4f fApprox = std::bit_cast<V4f>(uiBits);
            // Vector comparisons give all ones or all zeros per lane, so the conditions combine as
            // bit masks.
            V4i bValid = (fApprox < m_vRadius) & (Load<V4u>(P + k) == 0u);
            V4u uiKey = uiBits;
            if (bFloatOrder)
            {
                // The arithmetic shift spreads the sign bit over the lane, which makes this the
                // branch-free form of OrderKey.
                V4u uiNegative = std::bit_cast<V4u>(std::bit_cast<V4i>(uiBits) >> 31);
                uiKey = (~uiBits & uiNegative) | ((uiBits | 0x80000000u) & ~uiNegative);
            }
            // Lanes that are out of reach or already taken get the largest key, which can never
            // replace a lane's best.
            uiKey = (uiKey & std::bit_cast<V4u>(bValid)) | ~std::bit_cast<V4u>(bValid);
            V4i nIndex = Load<V4i>(J + k);
            V4i bBetter = uiKey < m_vBest;
            if (bAnyOrder)
                bBetter |= (uiKey == m_vBest) & (nIndex < m_vBestIndex);
            V4u uiBetter = std::bit_cast<V4u>(bBetter);
            m_vBest = (uiKey & uiBetter) | (m_vBest & ~uiBetter);
            m_vBestIndex = (nIndex & bBetter) | (m_vBestIndex & ~bBetter);
        }
        // The one to three entries left over after the groups of four go into m_sScalar.
        for (; k < e; ++k)
        {
            float dx = m_cPoint.x - X[k], dy = m_cPoint.y - Y[k], dz = m_cPoint.z - Z[k];
            float fApprox = FastSqrt(dx * dx + dy * dy + dz * dz);
            // Written as a negated "less than" so that a NaN distance is rejected as well.
            if (!(fApprox < m_fRadius) || P[k] != 0u)
                continue;
            std::uint32_t uiKey = OrderKey(std::bit_cast<std::uint32_t>(fApprox), bFloatOrder);
            if (m_sScalar.Better(uiKey, J[k]))
                m_sScalar.m_uiKey = uiKey, m_sScalar.m_nIndex = J[k];
        }
    }
    // Index of the partner, -1 for none.
    std::int32_t Result() const
    {
        // Comparing the lanes by key and then by index makes the answer independent of which lane,
        // or the tail, an entry happened to fall in.
        SNearest r = m_sScalar;
        for (int l = 0; l < 4; ++l)
            if (m_vBest[l] != ~0u && r.Better(m_vBest[l], m_vBestIndex[l]))
                r.m_uiKey = m_vBest[l], r.m_nIndex = m_vBestIndex[l];
        return r.m_nIndex;
    }

private:
    const SLeafArrays& m_rArrays;
    CVec3 m_cPoint;
    float m_fRadius;
    V4f m_vX, m_vY, m_vZ, m_vRadius;
    V4u m_vBest = { ~0u, ~0u, ~0u, ~0u };
    V4i m_vBestIndex = { -1, -1, -1, -1 };
    SNearest m_sScalar;
};
}

// Expects vLists[0] to be filled; every later list is replaced. Each level costs one pass of
// greedy pairing, in which a leaf with a lower index picks first.
void BuildLeafLodLists(std::vector<std::vector<CLodLeaf>>& vLists, const CLeafInfo& rInfo, float fLodSizeFactor,
                       float fReduction)
{
    float fBase = 0.0f;
    // The longest texture side times the spacing sets the scale: a 2 by 3 texture with spacing 0.5
    // gives a base of 1.5 and a pairing radius of 15. Without textures the radius is 100.
    for (const CLeafTexture& t : rInfo.m_vTextures)
        fBase = std::max(fBase, std::max(std::fabs(t.m_cAbsoluteSize.x), std::fabs(t.m_cAbsoluteSize.y)) * rInfo.m_fSpacing);
    if (rInfo.m_vTextures.empty())
        fBase = 10.0f;
    const float fRadius = fBase * 10.0f;
    SLeafArrays sLeaves;
    struct SCellRange
    {
        std::int64_t m_llKey;
        std::uint32_t m_uiBegin, m_uiEnd;
    };
    std::vector<SCellRange> vRanges;
    std::vector<std::uint32_t> vPosition; // place of each leaf in sLeaves (grid order)
    std::vector<std::pair<std::int64_t, std::int32_t>> vOrder;
    std::vector<std::uint32_t> vCellOf, vNeighbours, vNeighbourStart;
    for (std::size_t k = 1; k < vLists.size(); ++k)
    {
        // A reference into vLists, so the outer vector must not be resized inside the loop.
        const std::vector<CLodLeaf>& vPrevious = vLists[k - 1];
        // Same growth as in Rebuild: with a factor of 0.5, level 2 draws its leaves at twice the
        // size.
        const float fSizeFactor = 1.0f + static_cast<float>(k) * fLodSizeFactor;
        const std::size_t n = vPrevious.size();
        std::vector<int> vPartner(n, -1);
        std::vector<char> vPaired(n, 0);
        // Few hundred leaves are scanned directly. More are hashed on cells as large as the
        // pairing radius, partners looked for in the 27 cells around (distances compare as
        // floats there, as bits in the scan: the same order for every finite distance).
        const bool bScan = n <= 512;
        // When neither search applies, no leaf finds a partner and the level repeats the previous
        // list.
        const bool bGrid = !bScan && fRadius > 0.0f && std::isfinite(fRadius);
        sLeaves.Resize(n);
        if (bScan)
        {
            for (std::size_t i = 0; i < n; ++i)
                sLeaves.Set(i, vPrevious[i].m_cPosition, static_cast<std::int32_t>(i));
            for (std::size_t i = 0; i < n; ++i)
            {
                if (vPaired[i])
                    continue;
                CNearestSearch<false, false> cSearch(sLeaves, vPrevious[i].m_cPosition, fRadius);
                // Looking only at later leaves loses nothing: an earlier leaf that is still free
                // found no free partner in reach, and leaves never become free again.
                cSearch.Fold(i + 1, n);
                const std::int32_t nBest = cSearch.Result();
                if (nBest >= 0)
                {
                    vPartner[i] = nBest;
                    vPaired[i] = vPaired[nBest] = 1;
                    // The flags in sLeaves are what Fold reads, so both copies must change
                    // together. In the scan a leaf's place equals its index.
                    sLeaves.m_vPaired[i] = sLeaves.m_vPaired[nBest] = ~0u;
                }
            }
        }
        if (bGrid)
        {
            // Leaves sorted by cell, in index order within each cell.
            std::vector<SCell> vCells(n);
            vOrder.resize(n);
            for (std::size_t i = 0; i < n; ++i)
            {
                vCells[i] = CellOf(vPrevious[i].m_cPosition, fRadius);
                vOrder[i] = { CellKey(vCells[i].x, vCells[i].y, vCells[i].z), static_cast<std::int32_t>(i) };
            }
            // Pairs sort by key and then by index. Equal cells thus form one run each, and the
            // rising indices inside a run are what the upper_bound below depends on.
            std::sort(vOrder.begin(), vOrder.end());
            const std::int32_t* pIndex = sLeaves.m_vIndex.data();
            const std::int32_t* pIndexOrder = pIndex;
            vPosition.resize(n);
            vRanges.clear();
            vCellOf.resize(n);
            for (std::size_t q = 0; q < n; ++q)
            {
                const auto [llKey, nIndex] = vOrder[q];
                sLeaves.Set(q, vPrevious[nIndex].m_cPosition, nIndex);
                // Maps a leaf index back to its place in sLeaves, needed to mark it as paired.
                vPosition[nIndex] = static_cast<std::uint32_t>(q);
                // A new key opens a range; the end then moves along with every leaf of that cell.
                if (vRanges.empty() || vRanges.back().m_llKey != llKey)
                    vRanges.push_back({ llKey, static_cast<std::uint32_t>(q), static_cast<std::uint32_t>(q) });
                vRanges.back().m_uiEnd = static_cast<std::uint32_t>(q + 1);
                vCellOf[nIndex] = static_cast<std::uint32_t>(vRanges.size() - 1);
            }
            // The occupied cells among the 27 around each occupied cell, found once per cell.
            vNeighbours.clear();
            // Neighbours of range q lie from vNeighbourStart[q] up to vNeighbourStart[q + 1],
            // hence the leading 0 and one entry more than there are ranges.
            vNeighbourStart.assign(1, 0u);
            for (std::size_t q = 0; q < vRanges.size(); ++q)
            {
                // Any leaf of the range could supply the cell; its first one is used.
                const SCell& c = vCells[pIndexOrder[vRanges[q].m_uiBegin]];
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dz = -1; dz <= 1; ++dz)
                        {
                            const std::int64_t llKey = CellKey(c.x + dx, c.y + dy, c.z + dz);
                            // The ranges were made in sorted key order, so a binary search finds a
                            // cell or shows that it is empty.
                            auto it = std::lower_bound(vRanges.begin(), vRanges.end(), llKey,
                                                       [](const SCellRange& a, std::int64_t b) { return a.m_llKey < b; });
                            if (it != vRanges.end() && it->m_llKey == llKey)
                                vNeighbours.push_back(static_cast<std::uint32_t>(it - vRanges.begin()));
                        }
                vNeighbourStart.push_back(static_cast<std::uint32_t>(vNeighbours.size()));
            }
            for (std::size_t i = 0; i < n; ++i)
            {
                if (vPaired[i])
                    continue;
                const std::uint32_t uiCell = vCellOf[i];
                // Neighbour cells are visited by position and not by leaf index, so ties have to
                // be settled on the index to give the same partner as the scan.
                CNearestSearch<true, true> cSearch(sLeaves, vPrevious[i].m_cPosition, fRadius);
                for (std::uint32_t q = vNeighbourStart[uiCell]; q < vNeighbourStart[uiCell + 1]; ++q)
                {
                    const SCellRange& cRange = vRanges[vNeighbours[q]];
                    // Only later leaves can be partners.
                    const std::int32_t* pFirst = std::upper_bound(pIndex + cRange.m_uiBegin, pIndex + cRange.m_uiEnd,
                                                                  static_cast<std::int32_t>(i));
                    cSearch.Fold(static_cast<std::size_t>(pFirst - pIndex), cRange.m_uiEnd);
                }
                const std::int32_t nBest = cSearch.Result();
                if (nBest >= 0)
                {
                    vPartner[i] = nBest;
                    vPaired[i] = vPaired[nBest] = 1;
                    sLeaves.m_vPaired[vPosition[i]] = sLeaves.m_vPaired[vPosition[nBest]] = ~0u;
                }
            }
        }
        // Unpaired leaves come first and merged ones last. The next level pairs by position in
        // this list, so the order is part of the result.
        std::vector<CLodLeaf> vList, vMerged;
        for (std::size_t i = 0; i < n; ++i)
            if (!vPaired[i])
                vList.push_back(vPrevious[i]);
        for (std::size_t i = 0; i < n; ++i)
        {
            if (vPartner[i] < 0)
                continue;
            const CLodLeaf& a = vPrevious[i];
            const CLodLeaf& b = vPrevious[vPartner[i]];
            // One draw per pair, in index order. At or below fReduction both leaves vanish: of 100
            // pairs with 0.25, about 75 merged leaves remain.
            if (!(CRandom::GetUniform(0.0f, 1.0f) > fReduction))
                continue;
            // Everything not set below, such as texture entry and vectors, comes from the leaf
            // with the lower index.
            CLodLeaf m = a;
            float h = 0.0f, oy = 0.5f;
            // Each texture owns two entries, plain and mirrored, so entries 6 and 7 both mean
            // texture 3. An entry beyond the table leaves h at 0 and the height unshifted.
            std::size_t nTexture = a.m_ucTexEntry / 2u;
            if (nTexture < rInfo.m_vTextures.size())
            {
                h = rInfo.m_vTextures[nTexture].m_cAbsoluteSize.y;
                oy = rInfo.m_vTextures[nTexture].m_cOrigin.y;
            }
            m.m_cPosition.x = 0.5f * (a.m_cPosition.x + b.m_cPosition.x);
            m.m_cPosition.y = 0.5f * (a.m_cPosition.y + b.m_cPosition.y);
            // Besides the midpoint, the height shifts with the texture origin: height 2, size
            // factor 1.5 and origin 0 lower the leaf by 0.75, while an origin of 0.5 shifts
            // nothing.
            m.m_cPosition.z = 0.5f * (a.m_cPosition.z + b.m_cPosition.z) + h * fSizeFactor * 0.5f * (oy - 0.5f);
            m.m_uiColor = Average(a.m_uiColor, b.m_uiColor);
            vMerged.push_back(m);
        }
        vList.insert(vList.end(), vMerged.begin(), vMerged.end());
        vLists[k] = std::move(vList);
    }
}

void CLeafBuilder::Setup(const std::vector<std::vector<CLodLeaf>>& vLists, const CLeafInfo& rInfo,
                         const CLightingInfo& rLighting, const CWindEngine& rWind, float fLodSizeFactor)
{
    // At least one group, because the group count is a divisor here and in RockMatrix.
    m_nGroups = std::max(rInfo.m_nAngleGroups, 1);
    // Two entries per texture have to fit in the 8-bit entry index: 128 textures use 0 to 255.
    m_nTextures = static_cast<int>(std::min<std::size_t>(rInfo.m_vTextures.size(), 128));
    m_fLodSizeFactor = fLodSizeFactor;
    m_bCpuWind = rWind.m_nLeafMethod == 1;
    m_vTextureShapes.clear();
    for (int t = 0; t < m_nTextures; ++t)
    {
        const CLeafTexture& lt = rInfo.m_vTextures[t];
        m_vTextureShapes.push_back({ lt.m_cOrigin.x, lt.m_cOrigin.y, lt.m_cAbsoluteSize.x, lt.m_cAbsoluteSize.y });
    }
    // Every entry starts with the full texture square, until ApplyCompositeCoords supplies the
    // real coordinates.
    m_vTexCoords.assign(static_cast<std::size_t>(2 * m_nTextures), TexCoords8 { 0, 1, 1, 1, 1, 0, 0, 0 });
    m_vPhases.clear();
    // One random phase per group keeps the groups from rocking in step.
    for (int j = 0; j < m_nGroups; ++j)
        m_vPhases.push_back(CRandom::GetUniform(0.0f, 10000.0f));

    m_vLods.clear();
    // With no textures there are no levels, so BillboardTable returns null.
    if (m_nTextures == 0)
        return;
    const int nEntries = 2 * m_nTextures;
    const bool bDynamic = rLighting.m_nLeafMethod != 1;
    const bool bWind = rWind.m_nLeafMethod != 2;
    m_vLods.resize(vLists.size());
    for (std::size_t k = 0; k < vLists.size(); ++k)
    {
        SLod& d = m_vLods[k];
        // Four corners of four floats for each entry and group; 3 textures and 4 groups take 6 * 4
        // * 16 = 384 floats. The size must stay fixed from here on, as the leaves store pointers
        // into this table.
        d.m_vCorners.assign(static_cast<std::size_t>(nEntries * m_nGroups * 16), 0.0f);
        const std::size_t n = vLists[k].size();
        for (auto* v : { &d.m_vEntries, &d.m_vCornerIndices })
            v->reserve(n);
        d.m_vPositions.reserve(3 * n);
        d.m_vColors.reserve(n);
        d.m_vTexCoordPointers.reserve(n);
        d.m_vCornerPointers.reserve(n);
        if (bDynamic)
            for (auto* v : { &d.m_vNormals, &d.m_vTangents, &d.m_vBinormals })
                v->reserve(3 * n);
        if (bWind)
        {
            d.m_vWindWeights.reserve(n);
            d.m_vWindIndices.reserve(n);
        }
        auto push3 = [](std::vector<float>& v, const CVec3& c) {
            v.push_back(c.x);
            v.push_back(c.y);
            v.push_back(c.z);
        };
        for (const CLodLeaf& l : vLists[k])
        {
            // Entries and groups beyond the tables (possible in stored lists) wrap around.
            int nEntry = l.m_ucTexEntry % nEntries;
            // The unsigned casts keep a negative group from giving a negative remainder.
            int nGroup = static_cast<int>(static_cast<unsigned>(l.m_nAngleGroup) % static_cast<unsigned>(m_nGroups));
            // Entry 5 in group 2 of 4 gets corner set 22; RockMatrix splits the number back the
            // same way.
            int nCorner = nEntry * m_nGroups + nGroup;
            d.m_vEntries.push_back(static_cast<std::uint8_t>(nEntry));
            d.m_vCornerIndices.push_back(static_cast<std::uint8_t>(nCorner));
            push3(d.m_vPositions, l.m_cPosition);
            d.m_vColors.push_back(l.m_uiColor);
            // Points into the shared table, so coordinates that ApplyCompositeCoords writes later
            // reach every leaf without touching the levels.
            d.m_vTexCoordPointers.push_back(m_vTexCoords[nEntry].data());
            d.m_vCornerPointers.push_back(d.m_vCorners.data() + 16 * nCorner);
            if (bDynamic)
            {
                push3(d.m_vNormals, l.m_cNormal);
                push3(d.m_vTangents, l.m_cTangent);
                push3(d.m_vBinormals, l.m_cBinormal);
            }
            if (bWind)
            {
                // Stored inverted: a leaf weight of 0 becomes 1, which makes the leaf follow its
                // wind matrix fully in Rebuild.
                d.m_vWindWeights.push_back(1.0f - l.m_fWindWeight);
                d.m_vWindIndices.push_back(rWind.MatrixIndex(static_cast<unsigned>(l.m_nWindGroup)));
            }
        }
        if (bWind)
            d.m_vRestPositions = d.m_vPositions;
    }
}

// Overwrites the two entries of one texture in place, keeping the pointers handed out by Setup
// valid. A texture number out of range is ignored.
void CLeafBuilder::ApplyCompositeCoords(int nTexture, const TexCoords8& a, bool bFlip)
{
    if (nTexture < 0 || nTexture >= m_nTextures)
        return;
    TexCoords8 b = a;
    if (bFlip)
        for (int i = 1; i < 8; i += 2)
            b[i] = -b[i];
    m_vTexCoords[2 * nTexture] = b;
    // The mirrored entry swaps s between corners 0 and 1, and 2 and 3.
    static const int c_anMirror[4] = { 1, 0, 3, 2 };
    TexCoords8 m = b;
    // Only s is exchanged: 0 1, 1 1, 1 0, 0 0 turns into 1 1, 0 1, 0 0, 1 0.
    for (int k = 0; k < 4; ++k)
        m[2 * k] = b[2 * c_anMirror[k]];
    m_vTexCoords[2 * nTexture + 1] = m;
}

void CLeafBuilder::Transform(const CTransform& m)
{
    for (SLod& d : m_vLods)
        for (std::vector<float>* v : { &d.m_vPositions, &d.m_vRestPositions })
            for (std::size_t i = 0; i + 2 < v->size(); i += 3)
            {
                CVec3 p = m.TransformPoint({ (*v)[i], (*v)[i + 1], (*v)[i + 2] });
                (*v)[i] = p.x, (*v)[i + 1] = p.y, (*v)[i + 2] = p.z;
            }
    for (SLod& d : m_vLods)
        for (std::vector<float>* v : { &d.m_vNormals, &d.m_vTangents, &d.m_vBinormals })
            for (std::size_t i = 0; i + 2 < v->size(); i += 3)
            {
                CVec3 p = m.TransformDirection({ (*v)[i], (*v)[i + 1], (*v)[i + 2] }).Normalized();
                (*v)[i] = p.x, (*v)[i + 1] = p.y, (*v)[i + 2] = p.z;
            }
    // The corner tables are not transformed directly. The scale gathers in m_fScale, and marking
    // the levels stale makes Rebuild apply it.
    m_fScale *= m.m_afData[0][0];
    MarkStale();
}

void CLeafBuilder::UpdateColors(const std::vector<std::vector<CLodLeaf>>& vLists)
{
    // Matches leaves by position, so the lists must be in the order Setup received; surplus
    // entries on either side are skipped.
    for (std::size_t k = 0; k < m_vLods.size() && k < vLists.size(); ++k)
        for (std::size_t i = 0; i < m_vLods[k].m_vColors.size() && i < vLists[k].size(); ++i)
            m_vLods[k].m_vColors[i] = vLists[k][i].m_uiColor;
}

void CLeafBuilder::MarkStale()
{
    for (SLod& d : m_vLods)
        d.m_bComputed = false;
}

// Builds the rotation of one corner set: turned to the camera, offset by the table, then rocked.
// It reads camera and time from the globals, so its result ages with them.
CRotTransform CLeafBuilder::RockMatrix(int c, const CWindEngine& w) const
{
    const SRuntimeGlobals& g = RuntimeGlobals();
    const float* d = g.m_afCameraDir;
    float fAzimuth = std::atan2(d[1], d[0]) * 57.29578f;
    // The clamp protects asin, which gives NaN once rounding pushes a unit vector's component past
    // 1. A direction along +y yields azimuth 90 and pitch 0.
    float fPitch = -std::asin(std::clamp(d[2], -1.0f, 1.0f)) * 57.29578f;
    int v = c / m_nGroups, j = c % m_nGroups;
    // Using the entry number as a multiplier gives entries of the same group different phases.
    float fSlot = static_cast<float>(v + 1) * m_vPhases[j];
    // The offset table has 30 slots; later combinations reuse them in turn.
    int nSlot = c % 30;
    float fRock = 0.0f, fRustle = 0.0f;
    bool bTables = w.m_nAngleTableCount > 0 && w.m_pRockAngles != nullptr && w.m_pRustleAngles != nullptr;
    if (!bTables)
    {
        if (w.m_bLeafRocking)
        {
            float a = w.m_fRockAmplitude;
            // Maps the sine from -1..1 to 0..1, and the next line spreads that over -a..a.
            float f = (std::sin(fSlot + g.m_fTime * w.m_fRockSpeed + w.m_fPhase) + 1.0f) * 0.5f;
            fRock = -a + f * 2.0f * a;
        }
        else
        {
            float f = (std::sin(fSlot) + 1.0f) * 0.5f;
            // Without rocking, each corner set still gets a fixed tilt that depends on its phase
            // and not on time.
            float fLimit = 0.15f * w.m_fRockAmplitudeFactor;
            fRock = -fLimit + f * 2.0f * fLimit;
        }
    }
    else if (w.m_bLeafRocking)
    {
        // Corner sets beyond the table length reuse its angles in turn. When tables exist but
        // rocking is off, both angles stay 0.
        fRock = w.m_pRockAngles[c % w.m_nAngleTableCount] * w.m_fRockScale;
        fRustle = w.m_pRustleAngles[c % w.m_nAngleTableCount] * w.m_fRustleScale;
    }
    CRotTransform m;
    // Rotations do not commute, so the order of these calls matters. Corner set 31 uses slot 1,
    // with offsets -10 here and -5 below.
    m.RotateZ(fAzimuth + c_afLeafRockOffsets[nSlot]);
    m.RotateY(fPitch + c_afLeafRockOffsets[29 - nSlot]);
    if (bTables)
        m.RotateZ(fRustle);
    m.RotateX(fRock);
    return m;
}

void CLeafBuilder::Rebuild(int nLod, const CWindEngine& rWind)
{
    SLod& d = m_vLods[nLod];
    // Positions are bent here only for CPU wind; otherwise just the corner table is recomputed.
    if (m_bCpuWind && !d.m_vRestPositions.empty())
    {
        const auto& vMatrices = RuntimeGlobals().m_vWindMatrices;
        for (std::size_t i = 0; i < d.m_vWindWeights.size(); ++i)
        {
            CVec3 r(d.m_vRestPositions[3 * i], d.m_vRestPositions[3 * i + 1], d.m_vRestPositions[3 * i + 2]);
            // Starting from the rest position leaves the leaf unmoved when its matrix index lies
            // outside the table.
            CVec3 b = r;
            if (d.m_vWindIndices[i] < vMatrices.size())
            {
                const Matrix16& m = vMatrices[d.m_vWindIndices[i]];
                b = { r.x * m[0] + r.y * m[4] + r.z * m[8] + m[12], r.x * m[1] + r.y * m[5] + r.z * m[9] + m[13],
                      r.x * m[2] + r.y * m[6] + r.z * m[10] + m[14] };
            }
            CVec3 c = r + (b - r) * d.m_vWindWeights[i];
            d.m_vPositions[3 * i] = c.x, d.m_vPositions[3 * i + 1] = c.y, d.m_vPositions[3 * i + 2] = c.z;
        }
    }
    // Coarser levels hold fewer leaves and draw them larger: level 2 with a factor of 0.5 doubles
    // the card, on top of the scale from Transform.
    const float s = (nLod == 0 ? 1.0f : static_cast<float>(nLod) * m_fLodSizeFactor + 1.0f) * m_fScale;
    for (int t = 0; t < m_nTextures; ++t)
    {
        const auto& sh = m_vTextureShapes[t];
        const float ox = sh[0], oy = sh[1], w = sh[2], h = sh[3];
        // The card lies in the plane x = 0 with the texture origin at the leaf centre, which is
        // the pivot of the rotation. With s 1, origin 0.5 and 0, and size 2 by 3, y runs from -1
        // to 1 and z from 0 to 3.
        const CVec3 acCorners[4] = { { 0.0f, s * (1.0f - ox) * w, s * (1.0f - oy) * h },
                                     { 0.0f, -s * ox * w, s * (1.0f - oy) * h },
                                     { 0.0f, -s * ox * w, -s * oy * h },
                                     { 0.0f, s * (1.0f - ox) * w, -s * oy * h } };
        // The plain and the mirrored entry share the same corners but are rotated apart, since
        // their corner set numbers differ.
        for (int v = 2 * t; v <= 2 * t + 1; ++v)
            for (int j = 0; j < m_nGroups; ++j)
            {
                int c = v * m_nGroups + j;
                CRotTransform m = RockMatrix(c, rWind);
                float* p = d.m_vCorners.data() + 16 * c;
                for (const CVec3& k : acCorners)
                {
                    CVec3 r = k * m;
                    *p++ = r.x, *p++ = r.y, *p++ = r.z, *p++ = 0.0f;
                }
            }
    }
    d.m_bComputed = true;
}

// Hands out pointers into the level's own arrays, which stay usable until Setup runs again. The
// contents change with the next Rebuild.
bool CLeafBuilder::Fill(LeafGeometry& r, int nLod, const CWindEngine& rWind)
{
    // Cleared first, so a false return leaves no pointers from an earlier call in r.
    r = LeafGeometry();
    if (nLod < 0 || nLod >= LodCount())
        return false;
    SLod& d = m_vLods[nLod];
    if (!d.m_bComputed)
        Rebuild(nLod, rWind);
    // An array that was not kept, such as normals without dynamic lighting, is reported as null
    // and not as a pointer to nothing.
    auto ptr = [](const auto& v) { return v.empty() ? nullptr : v.data(); };
    r.m_bIsActive = true;
    r.m_nDiscreteLodLevel = nLod;
    r.m_usLeafCount = static_cast<std::uint16_t>(d.m_vEntries.size());
    r.m_pLeafMapIndices = ptr(d.m_vEntries);
    r.m_pLeafClusterIndices = ptr(d.m_vCornerIndices);
    r.m_pCenterCoords = ptr(d.m_vPositions);
    r.m_pLeafMapTexCoords = ptr(d.m_vTexCoordPointers);
    r.m_pLeafMapCoords = ptr(d.m_vCornerPointers);
    r.m_pColors = ptr(d.m_vColors);
    r.m_pNormals = ptr(d.m_vNormals);
    r.m_pTangents = ptr(d.m_vTangents);
    r.m_pBinormals = ptr(d.m_vBinormals);
    r.m_pWindWeights = ptr(d.m_vWindWeights);
    r.m_pWindMatrixIndices = ptr(d.m_vWindIndices);
    return true;
}

// Gives the corner table of level 0 for all entries and groups. The count is in floats, 16 per
// corner set, and pCount may be null.
const float* CLeafBuilder::BillboardTable(unsigned* pCount, const CWindEngine& rWind)
{
    if (m_vLods.empty())
    {
        if (pCount != nullptr)
            *pCount = 0;
        return nullptr;
    }
    if (!m_vLods[0].m_bComputed)
        Rebuild(0, rWind);
    if (pCount != nullptr)
        *pCount = static_cast<unsigned>(m_vLods[0].m_vCorners.size());
    return m_vLods[0].m_vCorners.data();
}
