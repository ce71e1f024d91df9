#include "treert/TreeGrowth.h"

#include "core/ProcessRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <unordered_map>

namespace
{
constexpr float c_fPi = std::numbers::pi_v<float>;
constexpr float c_fTwoPi = 2.0f * std::numbers::pi_v<float>;

std::string Format(const char* szFormat, int n)
{
    char sz[160];
    std::snprintf(sz, sizeof sz, szFormat, n);
    return sz;
}
}

SRuntimeGlobals::SRuntimeGlobals()
{
    Matrix16 m { };
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    m_vWindMatrices.assign(4, m);
}

SRuntimeGlobals& RuntimeGlobals()
{
    static SRuntimeGlobals s_sGlobals;
    return s_sGlobals;
}

std::uint32_t PackColor(float fR, float fG, float fB, float fA)
{
    auto channel = [](float f) {
        f = std::clamp(f, 0.0f, 1.0f);
        if (!(f == f))
            f = 0.0f;
        return static_cast<std::uint32_t>(f * 255.0f + 0.5f);
    };
    return channel(fR) | channel(fG) << 8 | channel(fB) << 16 | channel(fA) << 24;
}

CVec3 LightDirection(const SLight& l, const CVec3& p, float& fAttenuation)
{
    const auto& a = l.m_afAttributes;
    CVec3 cLight(a[0], a[1], a[2]);
    fAttenuation = 1.0f;
    if (a[12] == 0.0f)
        return cLight.Normalized();
    float d = cLight.FastDistance(p);
    float fDenominator = a[13] + a[14] * d + a[15] * d * d;
    fAttenuation = fDenominator > 0.0f ? 1.0f / fDenominator : 1.0f;
    return (cLight - p).Normalized();
}

std::uint32_t ComputeVertexColor(const CVec3& p, const CVec3& n, const CLightingInfo::Material& mat)
{
    float afColor[3] = { 0.0f, 0.0f, 0.0f };
    for (const SLight& l : RuntimeGlobals().m_asLights)
    {
        if (!l.m_bEnabled)
            continue;
        const auto& a = l.m_afAttributes;
        float fAttenuation;
        CVec3 cDirection = LightDirection(l, p, fAttenuation);
        float fDiffuse = std::max(0.0f, cDirection.Dot(n));
        for (int c = 0; c < 3; ++c)
            afColor[c] += fAttenuation * (fDiffuse * a[3 + c] * mat[c] + a[6 + c] * mat[3 + c]) + mat[9 + c];
    }
    return PackColor(afColor[0], afColor[1], afColor[2]);
}

std::uint8_t CWindEngine::MatrixIndex(unsigned uiGroup) const
{
    int nCount = std::max(m_nLocalCount, 1);
    return static_cast<std::uint8_t>(m_nLocalStart + static_cast<int>(uiGroup % static_cast<unsigned>(nCount)));
}

// ---------------------------------------------------------------------------------------
// Geometry builder

void CGeometryBuilder::Configure(bool bStaticLighting, int nWindMethod)
{
    m_bStaticLighting = bStaticLighting;
    m_nWindMethod = nWindMethod;
    m_bWindData = nWindMethod != 2;
}

void CGeometryBuilder::AddVertex(const SVertex& v)
{
    if (VertexCount() >= c_nMaxVertices)
        throw std::runtime_error(std::string(m_szKind) + Format(" vertices exceed %d", c_nMaxVertices));
    auto push3 = [](std::vector<float>& a, const CVec3& c) {
        a.push_back(c.x);
        a.push_back(c.y);
        a.push_back(c.z);
    };
    push3(m_vCoords, v.m_cPosition);
    if (m_nWindMethod == 1)
        push3(m_vRestCoords, v.m_cPosition);
    if (m_bStaticLighting)
        m_vColors.push_back(v.m_uiColor);
    else
    {
        push3(m_vNormals, v.m_cNormal);
        push3(m_vBinormals, v.m_cBinormal);
        push3(m_vTangents, v.m_cTangent);
    }
    m_vTexCoords.push_back(v.m_fS);
    m_vTexCoords.push_back(v.m_fT);
    if (m_bWindData)
    {
        m_vWindWeights.push_back(v.m_fWindWeight);
        m_vWindIndices.push_back(v.m_ucWindIndex);
    }
}

void CGeometryBuilder::CheckRoom(int nMore) const
{
    if (VertexCount() + nMore > c_nMaxVertices)
        throw std::runtime_error(std::string(m_szKind) + Format(" vertices exceed %d", c_nMaxVertices));
}

CGeometryBuilder::SVertexSpan CGeometryBuilder::AppendVertices(int nCount)
{
    CheckRoom(nCount);
    const std::size_t n = static_cast<std::size_t>(nCount);
    auto grow = [](auto& a, std::size_t nMore) {
        std::size_t nOld = a.size();
        a.resize(nOld + nMore);
        return a.data() + nOld;
    };
    SVertexSpan r;
    r.m_pCoords = grow(m_vCoords, 3 * n);
    if (m_nWindMethod == 1)
        r.m_pRestCoords = grow(m_vRestCoords, 3 * n);
    if (m_bStaticLighting)
        r.m_pColors = grow(m_vColors, n);
    else
    {
        r.m_pNormals = grow(m_vNormals, 3 * n);
        r.m_pBinormals = grow(m_vBinormals, 3 * n);
        r.m_pTangents = grow(m_vTangents, 3 * n);
    }
    r.m_pTexCoords = grow(m_vTexCoords, 2 * n);
    if (m_bWindData)
    {
        r.m_pWindWeights = grow(m_vWindWeights, n);
        r.m_pWindIndices = grow(m_vWindIndices, n);
    }
    return r;
}

void CGeometryBuilder::SetLodCount(int nCount)
{
    m_vLods.resize(static_cast<std::size_t>(std::max(nCount, 0)));
}

void CGeometryBuilder::RefreshPointers(int nLod)
{
    SLod& l = m_vLods[nLod];
    l.m_vPointers.clear();
    for (const auto& v : l.m_vStrips)
        l.m_vPointers.push_back(v.data());
}

void CGeometryBuilder::AddStrip(int nLod, std::vector<std::uint16_t> vStrip)
{
    SLod& l = m_vLods[nLod];
    int nLength = static_cast<int>(vStrip.size());
    l.m_vLengths.push_back(static_cast<std::uint16_t>(nLength));
    l.m_nTriangles += std::max(0, nLength - 2);
    l.m_vStrips.push_back(std::move(vStrip));
    // Moving the outer list keeps every strip's buffer where it is.
    l.m_vPointers.push_back(l.m_vStrips.back().data());
}

void CGeometryBuilder::ClearStrips(int nLod)
{
    SLod& l = m_vLods[nLod];
    l.m_vStrips.clear();
    l.m_vLengths.clear();
    l.m_vPointers.clear();
    l.m_nTriangles = 0;
}

int CGeometryBuilder::TriangleCount(int nLod) const
{
    return nLod >= 0 && nLod < LodCount() ? m_vLods[nLod].m_nTriangles : 0;
}

void CGeometryBuilder::JoinStrips()
{
    for (int k = 0; k < LodCount(); ++k)
    {
        SLod& l = m_vLods[k];
        std::vector<std::vector<std::uint16_t>> vJoined;
        std::vector<std::uint16_t> vCurrent;
        std::size_t nTotal = 0;
        for (const auto& vStrip : l.m_vStrips)
            nTotal += vStrip.size() + 2;
        vCurrent.reserve(std::min(nTotal, static_cast<std::size_t>(c_nMaxVertices)));
        for (const auto& vStrip : l.m_vStrips)
        {
            if (vStrip.empty())
                continue;
            if (!vCurrent.empty())
            {
                // A strip length is 16 bits: past that a new strip starts.
                if (vCurrent.size() + 2 + vStrip.size() > static_cast<std::size_t>(c_nMaxVertices))
                {
                    vJoined.push_back(std::move(vCurrent));
                    vCurrent.clear();
                }
                else
                {
                    std::uint16_t uiLast = vCurrent.back();
                    vCurrent.push_back(uiLast);
                    vCurrent.push_back(vStrip.front());
                }
            }
            vCurrent.insert(vCurrent.end(), vStrip.begin(), vStrip.end());
        }
        if (vCurrent.empty() && vJoined.empty())
            continue;
        if (!vCurrent.empty())
            vJoined.push_back(std::move(vCurrent));
        l.m_vStrips = std::move(vJoined);
        l.m_vLengths.clear();
        for (const auto& v : l.m_vStrips)
            l.m_vLengths.push_back(static_cast<std::uint16_t>(v.size()));
        RefreshPointers(k);
    }
}

void CGeometryBuilder::Transform(const CTransform& m)
{
    auto points = [&m](std::vector<float>& a) {
        for (std::size_t i = 0; i + 2 < a.size(); i += 3)
        {
            CVec3 v = m.TransformPoint({ a[i], a[i + 1], a[i + 2] });
            a[i] = v.x, a[i + 1] = v.y, a[i + 2] = v.z;
        }
    };
    auto directions = [&m](std::vector<float>& a) {
        for (std::size_t i = 0; i + 2 < a.size(); i += 3)
        {
            CVec3 v = m.TransformDirection({ a[i], a[i + 1], a[i + 2] }).Normalized();
            a[i] = v.x, a[i + 1] = v.y, a[i + 2] = v.z;
        }
    };
    points(m_vCoords);
    points(m_vRestCoords);
    directions(m_vNormals);
    directions(m_vBinormals);
    directions(m_vTangents);
}

void CGeometryBuilder::Extend(CRegion& r) const
{
    // CRegion::Extend for every vertex, with the corners kept in registers.
    CVec3 cMin = r.m_cMin, cMax = r.m_cMax;
    for (std::size_t i = 0; i + 2 < m_vCoords.size(); i += 3)
    {
        const float x = m_vCoords[i], y = m_vCoords[i + 1], z = m_vCoords[i + 2];
        cMin = { std::min(cMin.x, x), std::min(cMin.y, y), std::min(cMin.z, z) };
        cMax = { std::max(cMax.x, x), std::max(cMax.y, y), std::max(cMax.z, z) };
    }
    r.m_cMin = cMin;
    r.m_cMax = cMax;
}

void CGeometryBuilder::MarkWindStale()
{
    for (SLod& l : m_vLods)
        l.m_bWindUpToDate = false;
}

void CGeometryBuilder::WindUpdate(int nLod)
{
    if (m_nWindMethod != 1 || nLod < 0 || nLod >= LodCount() || m_vLods[nLod].m_bWindUpToDate)
        return;
    const auto& vMatrices = RuntimeGlobals().m_vWindMatrices;
    for (const auto& vStrip : m_vLods[nLod].m_vStrips)
        for (std::uint16_t uiIndex : vStrip)
        {
            std::size_t i = 3u * uiIndex;
            if (i + 2 >= m_vRestCoords.size())
                continue;
            CVec3 r(m_vRestCoords[i], m_vRestCoords[i + 1], m_vRestCoords[i + 2]);
            std::uint8_t ucMatrix = m_vWindIndices[uiIndex];
            CVec3 b = r;
            if (ucMatrix < vMatrices.size())
            {
                const Matrix16& m = vMatrices[ucMatrix];
                b = { r.x * m[0] + r.y * m[4] + r.z * m[8] + m[12], r.x * m[1] + r.y * m[5] + r.z * m[9] + m[13],
                      r.x * m[2] + r.y * m[6] + r.z * m[10] + m[14] };
            }
            CVec3 c = r + (b - r) * m_vWindWeights[uiIndex];
            m_vCoords[i] = c.x, m_vCoords[i + 1] = c.y, m_vCoords[i + 2] = c.z;
        }
    m_vLods[nLod].m_bWindUpToDate = true;
}

// ---------------------------------------------------------------------------------------
// Frond recording

void CFrondEngine::StartFrond()
{
    m_vRecords.emplace_back();
}

void CFrondEngine::AddSection(const SFrondSection& s)
{
    m_vRecords.back().m_vSections.push_back(s);
}

void CFrondEngine::EndFrond(float fBaseRadius)
{
    SFrondRecord& r = m_vRecords.back();
    r.m_fLength = 0.0f;
    for (std::size_t i = 1; i < r.m_vSections.size(); ++i)
        r.m_fLength += r.m_vSections[i].m_cCentre.FastDistance(r.m_vSections[i - 1].m_cCentre);
    const auto& vTextures = m_sValues.m_vTextures;
    if (!vTextures.empty())
    {
        int nDraw = SafeTrunc(CRandom::GetUniform(0.0f, 100000.0f));
        r.m_nTexture = static_cast<int>(static_cast<unsigned>(nDraw) % vTextures.size());
        const CFrondTexture& t = vTextures[r.m_nTexture];
        r.m_fWidth = t.m_fAspect * r.m_fLength * 0.5f * t.m_fSizeScale;
        r.m_fAngleOffset = CRandom::GetUniform(t.m_fMinAngle, t.m_fMaxAngle);
        if ((m_vRecords.size() - 1) % 2 == 1)
            r.m_fAngleOffset = -r.m_fAngleOffset;
    }
    else
    {
        r.m_nTexture = 0;
        r.m_fAngleOffset = 0.0f;
        r.m_fWidth = r.m_fLength * 0.5f;
    }
    r.m_fSize = fBaseRadius * r.m_fLength;
}

// ---------------------------------------------------------------------------------------
// Branch generator

namespace
{
// Limits that keep a hostile model from growing without bound (time and memory).
constexpr long c_lMaxGrowthWork = 16'000'000;
constexpr int c_nMaxLevels = 1000;
constexpr int c_nMaxSectionsPerBranch = 65536;

// Leaves placed so far, hashed on a grid whose cell is the largest spacing threshold.
class CLeafGrid
{
public:
    explicit CLeafGrid(float fLargestThreshold) : m_fCell(2.0f * fLargestThreshold) { }
    void Clear()
    {
        m_vPoints.clear();
        m_vNext.clear();
        if (m_nCells != 0)
        {
            std::fill(m_vSlots.begin(), m_vSlots.end(), SSlot {});
            m_nCells = 0;
        }
    }
    void Add(const CVec3& p)
    {
        if (!(m_fCell > 0.0f))
            return;
        m_vPoints.push_back(p);
        // Few points are scanned directly; the grid is built once there are many.
        if (m_vPoints.size() == c_nScanLimit + 1)
            for (std::size_t i = 0; i < m_vPoints.size(); ++i)
                Insert(static_cast<std::int32_t>(i));
        else if (m_vPoints.size() > c_nScanLimit)
            Insert(static_cast<std::int32_t>(m_vPoints.size() - 1));
    }
    // True when a stored point lies within +-fThreshold of p on all three axes.
    bool Near(const CVec3& p, float fThreshold) const
    {
        if (!(m_fCell > 0.0f) || !(fThreshold > 0.0f))
            return false;
        if (m_vPoints.size() <= c_nScanLimit)
            return std::any_of(m_vPoints.begin(), m_vPoints.end(), [&](const CVec3& q) { return Close(p, q, fThreshold); });
        // Cells are twice the largest threshold: the box around p spans at most two per axis.
        const std::int64_t x0 = Cell(p.x - fThreshold), x1 = Cell(p.x + fThreshold);
        const std::int64_t y0 = Cell(p.y - fThreshold), y1 = Cell(p.y + fThreshold);
        const std::int64_t z0 = Cell(p.z - fThreshold), z1 = Cell(p.z + fThreshold);
        for (std::int64_t i = x0; i <= x1 && i <= x0 + 2; ++i)
            for (std::int64_t j = y0; j <= y1 && j <= y0 + 2; ++j)
                for (std::int64_t k = z0; k <= z1 && k <= z0 + 2; ++k)
                    for (std::int32_t q = Find(Key(i, j, k)); q >= 0; q = m_vNext[q])
                        if (Close(p, m_vPoints[q], fThreshold))
                            return true;
        return false;
    }

private:
    // Open-addressed table of the occupied cells, each the head of a list of its points.
    struct SSlot
    {
        std::int64_t m_llKey = 0;
        std::int32_t m_nHead = -1;
    };
    // floor(f / cell) saturated to the int range (NaN gives 0).
    std::int64_t Cell(float f) const
    {
        const double d = std::floor(f / m_fCell);
        if (!(d == d))
            return 0;
        if (d >= 2147483647.0)
            return 2147483647;
        if (d <= -2147483648.0)
            return -2147483647 - 1;
        return static_cast<int>(d);
    }
    static std::int64_t Key(std::int64_t x, std::int64_t y, std::int64_t z)
    {
        return ((x & 0x1fffff) | (y & 0x1fffff) << 21 | (z & 0x1fffff) << 42) * 0x9E3779B97F4A7C15ll;
    }
    std::size_t SlotOf(std::int64_t llKey) const
    {
        return static_cast<std::size_t>(static_cast<std::uint64_t>(llKey) >> 40) & (m_vSlots.size() - 1);
    }
    std::int32_t Find(std::int64_t llKey) const
    {
        for (std::size_t s = SlotOf(llKey);; s = (s + 1) & (m_vSlots.size() - 1))
        {
            const SSlot& c = m_vSlots[s];
            if (c.m_nHead < 0 || c.m_llKey == llKey)
                return c.m_nHead;
        }
    }
    void Insert(std::int32_t nPoint)
    {
        if (2 * (m_nCells + 1) > m_vSlots.size())
            Rehash(std::max<std::size_t>(256, 2 * m_vSlots.size()));
        const CVec3& p = m_vPoints[nPoint];
        const std::int64_t llKey = Key(Cell(p.x), Cell(p.y), Cell(p.z));
        m_vNext.resize(m_vPoints.size(), -1);
        for (std::size_t s = SlotOf(llKey);; s = (s + 1) & (m_vSlots.size() - 1))
        {
            SSlot& c = m_vSlots[s];
            if (c.m_nHead < 0)
            {
                c = { llKey, nPoint };
                m_vNext[nPoint] = -1;
                ++m_nCells;
                return;
            }
            if (c.m_llKey == llKey)
            {
                m_vNext[nPoint] = c.m_nHead;
                c.m_nHead = nPoint;
                return;
            }
        }
    }
    void Rehash(std::size_t nSlots)
    {
        std::vector<SSlot> vOld(nSlots);
        vOld.swap(m_vSlots);
        m_nCells = 0;
        for (const SSlot& c : vOld)
            if (c.m_nHead >= 0)
            {
                std::size_t s = SlotOf(c.m_llKey);
                while (m_vSlots[s].m_nHead >= 0)
                    s = (s + 1) & (m_vSlots.size() - 1);
                m_vSlots[s] = c;
                ++m_nCells;
            }
    }
    static bool Close(const CVec3& p, const CVec3& q, float t)
    {
        return std::fabs(q.x - p.x) < t && std::fabs(q.y - p.y) < t && std::fabs(q.z - p.z) < t;
    }
    static constexpr std::size_t c_nScanLimit = 48;
    float m_fCell;
    std::vector<CVec3> m_vPoints;
    std::vector<std::int32_t> m_vNext; // next point of the same cell, -1 at the end
    std::vector<SSlot> m_vSlots;
    std::size_t m_nCells = 0;
};

class CGrower
{
public:
    CGrower(STreeModel& m, CGeometryBuilder& b, CFrondEngine& f, const CWindEngine& w, const CLightingInfo& l)
        : m_rModel(m), m_rInfo(m.m_cTreeInfo), m_rLeaf(m.m_cTreeInfo.m_cLeafInfo), m_rBuilder(b), m_rFronds(f),
          m_rWind(w), m_rLighting(l), m_cTreeLeaves(LargestThreshold()), m_cBranchLeaves(LargestThreshold())
    {
    }

    SGrowthResult Run(unsigned uiSeed);

private:
    // What a branch draws before its sections are grown, and what they need.
    struct SBranchShape
    {
        bool m_bFrond = false;
        unsigned m_uiWindGroup = 0;
        float m_fLength = 0.0f, m_fRoll = 0.0f, m_fStartAngle = 0.0f, m_fGravityScale = 0.0f;
        float m_fRadius = 0.0f, m_fBaseRadius = 0.0f, m_fFlexScale = 0.0f;
        float m_fOffset = 0.0f, m_fAround = 0.0f, m_fAlong = 0.0f, m_fTwist = 0.0f; // texture values
    };
    // Grow in its steps, in order.
    std::unique_ptr<SBranchNode> Grow(unsigned a, int d, const CVec3& P, float c, const CRotTransform& F, const CVec3& D,
                                      float w, unsigned e, float f, SBranchNode* pParent);
    void ShapeBranch(unsigned a, float c, float f, const CBranchLevel& L, const SBranchNode* pParent, SBranchNode& n,
                     SBranchShape& sShape);
    void StartBranchGeometry(SBranchNode& n, bool bFrond);
    void GrowSections(const CBranchLevel& L, const CVec3& P, const CRotTransform& F, const CVec3& D, float w,
                      SBranchNode& n, const SBranchShape& sShape);
    void FinishBranch(SBranchNode& n, const SBranchShape& sShape);
    void GrowChildren(unsigned a, const CBranchLevel& L, float w, SBranchNode& n, const SBranchShape& sShape);
    void MakeFlares(const CBranchLevel& L, SBranchNode& n);
    float FlareFactor(const SBranchNode& n, float h, float p) const;
    void Gravity(CRotTransform& frame, float fGravity, float fScale) const;
    void EmitRing(SBranchNode& n, const SSection& s, float R, float A, float T, float O);
    void FinishBranchVertices(const SBranchNode& n, unsigned e);
    void PlaceLeaf(const CVec3& P, const CRotTransform& F, const CVec3& D, float b, float r, unsigned e,
                   const SBranchNode& parent);
    void BuildLods(SBranchNode& trunk);
    // CRandom::Reseed through a table of the states seeds give: child seeds repeat across
    // the tree (the k-th child's a + 3k is also a seed below an earlier sibling).
    void Reseed(int nSeed)
    {
        if (nSeed == -1)
            return CRandom::Reseed(nSeed);
        auto it = m_mSeedStates.find(nSeed);
        if (it != m_mSeedStates.end())
        {
            RandomState() = it->second;
            return;
        }
        CRandom::Reseed(nSeed);
        m_mSeedStates.emplace(nSeed, RandomState());
    }
    void Work(long lUnits)
    {
        m_lWork += lUnits;
        if (m_lWork > c_lMaxGrowthWork)
            throw std::runtime_error(Format("tree model asks for more than %d growth steps", static_cast<int>(c_lMaxGrowthWork)));
    }
    float LargestThreshold() const
    {
        float fLargest = 0.0f;
        for (const CLeafTexture& t : m_rLeaf.m_vTextures)
            fLargest = std::max(fLargest, std::max(t.m_cAbsoluteSize.x, t.m_cAbsoluteSize.y) * m_rLeaf.m_fSpacing);
        return std::isfinite(fLargest) ? fLargest : 0.0f;
    }

    STreeModel& m_rModel;
    CTreeInfo& m_rInfo;
    CLeafInfo& m_rLeaf;
    CGeometryBuilder& m_rBuilder;
    CFrondEngine& m_rFronds;
    const CWindEngine& m_rWind;
    const CLightingInfo& m_rLighting;
    float m_fSize = 0.0f;
    std::vector<int> m_vMainEntries, m_vSecondaryEntries;
    std::vector<CLodLeaf> m_vLeaves;
    CLeafGrid m_cTreeLeaves, m_cBranchLeaves;
    long m_lWork = 0;
    struct SRingAngle
    {
        float m_fSin, m_fCos, m_fSinQuarter, m_fCosQuarter;
        float m_fU, m_fAngle; // fraction of the way around and its angle
    };
    std::unordered_map<int, SRandomState> m_mSeedStates;
    std::vector<SRingAngle> m_vRing; // angles of the current ring size
    // Vertices of the branch being grown, handed to the builder once it is complete.
    struct SBranchVertex
    {
        CVec3 m_cPosition, m_cTangent, m_cBinormal;
        float m_fS, m_fT, m_fWindWeight;
    };
    std::vector<SBranchVertex> m_vBranchVertices;
};

bool Odd(unsigned u)
{
    return (u & 1u) != 0;
}

SGrowthResult CGrower::Run(unsigned uiSeed)
{
    SRuntimeGlobals& g = RuntimeGlobals();
    // Leaf entries: 2i and 2i+1 per texture, split into the main and the secondary set.
    for (std::size_t i = 0; i < m_rLeaf.m_vTextures.size() && i < 128; ++i)
    {
        auto& v = m_rLeaf.m_vTextures[i].m_bSecondary ? m_vSecondaryEntries : m_vMainEntries;
        v.push_back(static_cast<int>(2 * i));
        v.push_back(static_cast<int>(2 * i + 1));
    }

    CRandom::Reseed(static_cast<int>(uiSeed));
    m_fSize = CRandom::GetUniform(m_rInfo.m_fSize - m_rInfo.m_fSizeVariance, m_rInfo.m_fSize + m_rInfo.m_fSizeVariance);
    ProcessSrand(m_rModel.m_uiSrandSeed);
    if (m_rInfo.m_fSize > 0.0f)
        for (CLeafTexture& t : m_rLeaf.m_vTextures)
        {
            t.m_cAbsoluteSize.x = t.m_cRelativeSize.x * m_rInfo.m_fSize;
            t.m_cAbsoluteSize.y = t.m_cRelativeSize.y * m_rInfo.m_fSize;
        }
    m_cTreeLeaves = CLeafGrid(LargestThreshold());
    m_cBranchLeaves = CLeafGrid(LargestThreshold());

    CRandom::Reseed(static_cast<int>(uiSeed));
    m_rBuilder.SetLodCount(m_rInfo.m_nBranchLodLevels);
    m_rBuilder.ClearStrips(0);
    g.m_uiWindGroupCounter = uiSeed;

    if ((int)m_rInfo.m_vBranchLevels.size() > c_nMaxLevels)
        throw std::runtime_error(Format("tree model has more than %d branch levels", c_nMaxLevels));

    SGrowthResult r;
    r.m_fTreeSize = m_fSize;
    if (!m_rInfo.m_vBranchLevels.empty())
    {
        r.m_pTrunk = Grow(uiSeed, 0, CVec3(0, 0, 0), 0.0f, CRotTransform(), CVec3(0, 0, 1), 1.0f, uiSeed, -1.0f, nullptr);
        BuildLods(*r.m_pTrunk);
    }
    if (m_vLeaves.size() > static_cast<std::size_t>(c_nMaxVertices))
        throw std::runtime_error(Format("leaves exceed %d", c_nMaxVertices));
    r.m_vLeaves = std::move(m_vLeaves);
    return r;
}

void CGrower::MakeFlares(const CBranchLevel& L, SBranchNode& n)
{
    const CFlareValues& v = L.m_sFlares;
    if (v.m_nCount <= 0)
        return;
    Work(v.m_nCount);
    auto r = [] { return static_cast<float>(ProcessRand()) / 32767.0f; };
    auto ranged = [&r](float fLo, float fHi) { return fLo + r() * (fHi - fLo); };
    float fStart = r() * c_fTwoPi;
    float fSpacing = c_fTwoPi / static_cast<float>(v.m_nCount);
    for (int i = 0; i < v.m_nCount; ++i)
    {
        SFlare s;
        float g = fSpacing * v.m_fRegularity;
        s.m_fAngle = (g + r() * (fSpacing - g)) * static_cast<float>(i) + fStart;
        if (s.m_fAngle > c_fTwoPi)
            s.m_fAngle -= c_fTwoPi;
        s.m_fWidth = ranged(v.m_fWidth - v.m_fWidthVariance, v.m_fWidth + v.m_fWidthVariance) * 0.017453292f;
        s.m_fRadialExponent = v.m_fRadialExponent;
        s.m_fLength = ranged(v.m_fLength - v.m_fLengthVariance, v.m_fLength + v.m_fLengthVariance);
        s.m_fLengthExponent = v.m_fLengthExponent;
        s.m_fScale = ranged(v.m_fScale - v.m_fScaleVariance, v.m_fScale + v.m_fScaleVariance);
        n.m_vFlares.push_back(s);
    }
}

float CGrower::FlareFactor(const SBranchNode& n, float h, float p) const
{
    float fSum = 0.0f;
    for (const SFlare& f : n.m_vFlares)
    {
        float x = h, fAngle = f.m_fAngle;
        float fDiff = x - fAngle;
        if (std::fabs(fDiff) > c_fPi)
        {
            if (x < fAngle)
                x += c_fTwoPi;
            else
                fAngle += c_fTwoPi;
            fDiff = x - fAngle;
        }
        fDiff = std::fabs(fDiff);
        if (fDiff >= f.m_fWidth || p >= f.m_fLength)
            continue;
        fSum += std::pow(1.0f - fDiff / f.m_fWidth, f.m_fRadialExponent) *
                std::pow((f.m_fLength - p) / f.m_fLength, f.m_fLengthExponent) * f.m_fScale;
    }
    return fSum;
}

void CGrower::Gravity(CRotTransform& frame, float g, float fScale) const
{
    const CVec3 cDown(0.0f, 0.0f, -1.0f);
    CVec3 cDirection = frame.Row(0);
    float fTheta = cDirection.AngleBetween(cDown) * 57.29578f;
    float k = 1.0f - std::fabs(90.0f - fTheta) * 0.011111111f;
    CVec3 cAxis = cDirection.Cross(cDown);
    // A branch pointing straight up or down has no bending axis: no gravity rotation.
    float fLength = cAxis.Length();
    if (!(fLength > 0.0f) || !std::isfinite(fLength))
        return;
    cAxis = cAxis * (1.0f / fLength);
    CRotTransform cRotation;
    cRotation.SetAxisRotation((g - 0.5f) * 2.0f * -1.0f * k * fTheta * fScale, cAxis);
    frame = frame * cRotation;
}

void CGrower::EmitRing(SBranchNode& n, const SSection& s, float R, float A, float T, float O)
{
    const bool bFlip = RuntimeGlobals().m_bTexCoordFlip;
    const int nSides = n.m_nSides;
    Work(nSides + 1 + static_cast<long>(nSides + 1) * static_cast<long>(n.m_vFlares.size()));
    m_rBuilder.CheckRoom(static_cast<int>(m_vBranchVertices.size()) + nSides + 1);
    const CVec3 r1 = s.m_cFrame.Row(1), r2 = s.m_cFrame.Row(2);
    if (static_cast<int>(m_vRing.size()) != nSides + 1)
    {
        m_vRing.clear();
        for (int i = 0; i <= nSides; ++i)
        {
            float u = static_cast<float>(i) / static_cast<float>(nSides);
            float h = c_fTwoPi * u;
            m_vRing.push_back({ std::sin(h), std::cos(h), std::sin(h + 0.5f * c_fPi), std::cos(h + 0.5f * c_fPi), u, h });
        }
    }
    // Every vertex of a ring shares t, the wind weight and the twist term of s.
    float fT = (s.m_fT + O) * A;
    if (bFlip)
        fT = -fT;
    const float fTwist = T * s.m_fT;
    const float fWindWeight = 1.0f - s.m_fRigidity;
    const bool bFlares = !n.m_vFlares.empty();
    for (int i = 0; i <= nSides; ++i)
    {
        const SRingAngle& a = m_vRing[i];
        SBranchVertex v;
        const CVec3 cRadial = r2 * a.m_fSin + r1 * a.m_fCos;
        v.m_cTangent = r2 * a.m_fSinQuarter + r1 * a.m_fCosQuarter;
        v.m_cBinormal = v.m_cTangent.Cross(cRadial);
        const float fFlare = bFlares ? FlareFactor(n, a.m_fAngle, s.m_fT) : 0.0f;
        v.m_cPosition = s.m_cCentre + cRadial * (s.m_fRadius * (1.0f + fFlare));
        v.m_fS = a.m_fU * R + fTwist;
        v.m_fT = fT;
        v.m_fWindWeight = fWindWeight;
        m_vBranchVertices.push_back(v);
    }
}

// Vertex normals of one finished branch from its neighbours around and along, and the
// static colours that use them; then the branch's vertices go to the builder at once.
void CGrower::FinishBranchVertices(const SBranchNode& n, unsigned e)
{
    const int nRing = n.m_nSides + 1;
    const int nRings = n.m_nSections;
    const SBranchVertex* pVertices = m_vBranchVertices.data();
    auto at = [&](int i, int j) -> const CVec3& { return pVertices[i * nRing + j].m_cPosition; };
    const CGeometryBuilder::SVertexSpan o = m_rBuilder.AppendVertices(nRing * nRings);
    const std::uint8_t ucWindIndex = m_rWind.MatrixIndex(e);
    for (int i = 0; i < nRings; ++i)
        for (int j = 0; j < nRing; ++j)
        {
            int jPrev = j == 0 ? nRing - 2 : j - 1;
            int jNext = j == nRing - 1 ? 1 : j + 1;
            if (nRing < 3)
                jPrev = 0, jNext = nRing - 1;
            // Only the direction of the cross product matters: one normalisation suffices.
            CVec3 cAround = at(i, jNext) - at(i, jPrev);
            CVec3 cAlong = at(std::min(i + 1, nRings - 1), j) - at(std::max(i - 1, 0), j);
            // Around x along faces outward for the ring order used here.
            CVec3 cNormal = cAround.Cross(cAlong).Normalized();
            const std::size_t k = static_cast<std::size_t>(i * nRing + j);
            const SBranchVertex& v = pVertices[k];
            auto put3 = [k](float* p, const CVec3& c) {
                p[3 * k] = c.x;
                p[3 * k + 1] = c.y;
                p[3 * k + 2] = c.z;
            };
            put3(o.m_pCoords, v.m_cPosition);
            if (o.m_pRestCoords != nullptr)
                put3(o.m_pRestCoords, v.m_cPosition);
            if (o.m_pColors != nullptr)
                o.m_pColors[k] = ComputeVertexColor(v.m_cPosition, cNormal, m_rLighting.m_afBranchMaterial);
            else
            {
                put3(o.m_pNormals, cNormal);
                put3(o.m_pBinormals, v.m_cBinormal);
                put3(o.m_pTangents, v.m_cTangent);
            }
            o.m_pTexCoords[2 * k] = v.m_fS;
            o.m_pTexCoords[2 * k + 1] = v.m_fT;
            if (o.m_pWindWeights != nullptr)
            {
                o.m_pWindWeights[k] = v.m_fWindWeight;
                o.m_pWindIndices[k] = ucWindIndex;
            }
        }
    m_vBranchVertices.clear();
}

std::vector<std::uint16_t> BranchStrip(int nFirst, int nSides, int nSections)
{
    std::vector<std::uint16_t> v;
    v.reserve(static_cast<std::size_t>(2 * (nSides + 2) * (nSections - 1)));
    int nRing = nSides + 1;
    for (int k = 0; k + 1 < nSections; ++k)
    {
        int L = nFirst + k * nRing, U = L + nRing;
        for (int j = 0; j <= nSides; ++j)
        {
            v.push_back(static_cast<std::uint16_t>(U + j));
            v.push_back(static_cast<std::uint16_t>(L + j));
        }
        v.push_back(static_cast<std::uint16_t>(U));
        v.push_back(static_cast<std::uint16_t>(U));
    }
    return v;
}

// One branch of level d attached at P (position c along its parent, 0..1) with the parent's
// frame F and direction D, rigidity w, wind group e and radius limit f; its children follow.
std::unique_ptr<SBranchNode> CGrower::Grow(unsigned a, int d, const CVec3& P, float c, const CRotTransform& F,
                                           const CVec3& D, float w, unsigned e, float f, SBranchNode* pParent)
{
    SRuntimeGlobals& g = RuntimeGlobals();
    const CBranchLevel& L = m_rInfo.m_vBranchLevels[d];
    const SFrondValues& fv = m_rFronds.m_sValues;
    auto node = std::make_unique<SBranchNode>();
    SBranchNode& n = *node;
    n.m_pParent = pParent;
    n.m_fPosOnParent = c;
    n.m_nLevel = d;
    Work(1);

    SBranchShape sShape;
    sShape.m_bFrond = fv.m_bEnabled && d >= fv.m_nLevel;
    if (d == m_rInfo.m_nWindLevel)
        e = g.m_uiWindGroupCounter++;
    sShape.m_uiWindGroup = e;
    if (!sShape.m_bFrond)
    {
        n.m_nFirstVertex = m_rBuilder.VertexCount();
        MakeFlares(L, n);
    }
    ShapeBranch(a, c, f, L, pParent, n, sShape);

    const long lSections = static_cast<long>(L.m_nSegments) + 1;
    if (lSections < 2)
        return node;
    if (lSections > c_nMaxSectionsPerBranch)
        throw std::runtime_error(Format("branch level %d has too many cross-sections", d));
    n.m_nSections = static_cast<int>(lSections);
    StartBranchGeometry(n, sShape.m_bFrond);
    GrowSections(L, P, F, D, w, n, sShape);
    FinishBranch(n, sShape);
    GrowChildren(a, L, w, n, sShape);
    if (d == static_cast<int>(m_rInfo.m_vBranchLevels.size()) - 1)
        m_cTreeLeaves.Clear();
    return node;
}

// The branch's length, radius, roll and texture values, drawn in this order.
void CGrower::ShapeBranch(unsigned a, float c, float f, const CBranchLevel& L, const SBranchNode* pParent, SBranchNode& n,
                          SBranchShape& sShape)
{
    float& fRadius = sShape.m_fRadius;
    sShape.m_fLength = L.m_cLength.Evaluate(c) * m_fSize;
    sShape.m_fRoll = CRandom::GetUniform(-180.0f, 180.0f);
    sShape.m_fStartAngle = L.m_cStartAngle.Evaluate(c);
    sShape.m_fGravityScale = L.m_cGravityScale.Evaluate(c);
    fRadius = L.m_cRadius.Evaluate(c) * m_fSize;
    sShape.m_fFlexScale = L.m_cFlexibility.Evaluate(c);
    n.m_nSides = L.m_nSides;

    sShape.m_fOffset = L.m_bRandomTexOffset ? sShape.m_fRoll + 0.5f + c : 0.0f;
    sShape.m_fAround = L.m_bAroundAbsolute ? L.m_fRepeatAround : c_fTwoPi * L.m_fRepeatAround * fRadius;
    sShape.m_fAlong = L.m_bAlongAbsolute ? L.m_fRepeatAlong
                                         : (m_fSize != 0.0f ? sShape.m_fLength / m_fSize * L.m_fRepeatAlong : 0.0f);
    unsigned uiSiblings = pParent ? static_cast<unsigned>(pParent->m_vChildren.size()) : 0u;
    sShape.m_fTwist = Odd(a + uiSiblings) ? -L.m_fTexTwist : L.m_fTexTwist;

    // A child is never thicker than 0.85 of its parent where it starts.
    sShape.m_fBaseRadius = fRadius * L.m_cRadiusProfile.Evaluate(0.0f);
    if (f > 0.0f && 0.85f * f < sShape.m_fBaseRadius)
        sShape.m_fBaseRadius = fRadius = 0.85f * f;
}

// A meshed branch checks its vertex budget and takes its strip; a frond starts its record.
void CGrower::StartBranchGeometry(SBranchNode& n, bool bFrond)
{
    if (bFrond)
    {
        m_rFronds.StartFrond();
        return;
    }
    const int nSections = n.m_nSections;
    if (n.m_nSides < 1)
        throw std::runtime_error(Format("branch level %d needs at least one side", n.m_nLevel));
    // In 64 bits: a side count near the top of int must not wrap past the check.
    const long long llRing = static_cast<long long>(n.m_nSides) + 1;
    const long long llStripLength = 2LL * (llRing + 1) * (nSections - 1);
    if (llRing * nSections > c_nMaxVertices || llStripLength > c_nMaxVertices)
        throw std::runtime_error(Format("branch vertices exceed %d", c_nMaxVertices));
    n.m_nStrip = static_cast<int>(m_rBuilder.m_vLods[0].m_vStrips.size());
    m_rBuilder.AddStrip(0, BranchStrip(n.m_nFirstVertex, n.m_nSides, nSections));
    n.m_bHasGeometry = true;
}

// The cross-sections from the base along the branch, each turned by gravity and
// disturbance, handed to the ring builder or the frond record as they are made.
void CGrower::GrowSections(const CBranchLevel& L, const CVec3& P, const CRotTransform& F, const CVec3& D, float w,
                           SBranchNode& n, const SBranchShape& sShape)
{
    const SRuntimeGlobals& g = RuntimeGlobals();
    const int d = n.m_nLevel;
    const int nWindLevel = m_rInfo.m_nWindLevel;
    const int nSections = n.m_nSections;
    const float fLength = sShape.m_fLength, fRadius = sShape.m_fRadius, fFlexScale = sShape.m_fFlexScale;
    const float fGravityScale = sShape.m_fGravityScale;
    auto rigidityFor = [&](float fFlex, float t, bool bFirst) {
        if (d > nWindLevel)
            return g.m_bWindWeightFlag ? w - w * fFlex : w;
        if (d == nWindLevel && !bFirst)
            return 1.0f - fFlex * t;
        return 1.0f;
    };
    auto emit = [&](const SSection& s) {
        if (sShape.m_bFrond)
            m_rFronds.AddSection({ s.m_cCentre, s.m_cFrame, s.m_fRadius, 1.0f - s.m_fRigidity, m_rWind.MatrixIndex(sShape.m_uiWindGroup) });
        else
            EmitRing(n, s, sShape.m_fAround, sShape.m_fAlong, sShape.m_fTwist, sShape.m_fOffset);
    };

    n.m_vSections.reserve(static_cast<std::size_t>(nSections));
    SSection s0;
    s0.m_cCentre = P;
    float j1 = L.m_cDisturbance.EvaluateVariance(0.0f);
    float j2 = L.m_cDisturbance.EvaluateVariance(0.0f);
    s0.m_cFrame = F;
    s0.m_cFrame = [&] {
        CRotTransform r;
        r.SetAxisRotation(sShape.m_fRoll, F.ApplyColumn(D));
        return r * F;
    }();
    s0.m_cFrame.RotateTwoAngles(j2 + sShape.m_fStartAngle, j1);
    s0.m_fRadius = L.m_cRadiusProfile.Evaluate(0.0f) * fRadius;
    float fFlex = L.m_cFlexibilityProfile.Evaluate(0.0f) * fFlexScale;
    Gravity(s0.m_cFrame, L.m_cGravityProfile.Evaluate(0.0f), fGravityScale);
    s0.m_cDirection = s0.m_cFrame.Row(0);
    s0.m_fRigidity = rigidityFor(fFlex, 0.0f, true);
    s0.m_fT = 0.0f;
    n.m_vSections.push_back(s0);
    emit(s0);

    float fDistance = 0.0f;
    for (int i = 1; i < nSections; ++i)
    {
        Work(1);
        const SSection& prev = n.m_vSections[i - 1];
        SSection s;
        float t = std::pow(static_cast<float>(i) / static_cast<float>(nSections - 1), L.m_sFlares.m_fSectionExponent);
        float fStep = t * fLength - fDistance;
        s.m_fRadius = L.m_cRadiusProfile.Evaluate(t) * fRadius;
        fFlex = L.m_cFlexibilityProfile.Evaluate(t) * fFlexScale;
        s.m_cFrame = prev.m_cFrame;
        Gravity(s.m_cFrame, L.m_cGravityProfile.Evaluate(t), fGravityScale);
        float k1 = L.m_cDisturbance.EvaluateVariance(t);
        float k2 = L.m_cDisturbance.EvaluateVariance(t);
        s.m_cFrame.RotateTwoAngles(k2, k1);
        s.m_cCentre = prev.m_cCentre + prev.m_cDirection * fStep;
        s.m_cDirection = s.m_cFrame.Row(0);
        s.m_fRigidity = rigidityFor(fFlex, t, false);
        s.m_fT = t;
        fDistance += fStep;
        s.m_fDistance = fDistance;
        n.m_vSections.push_back(s);
        emit(n.m_vSections.back());
    }
}

// A frond ends its record; a meshed branch hands its vertices over and sums its size.
void CGrower::FinishBranch(SBranchNode& n, const SBranchShape& sShape)
{
    if (sShape.m_bFrond)
    {
        m_rFronds.EndFrond(sShape.m_fBaseRadius);
        return;
    }
    FinishBranchVertices(n, sShape.m_uiWindGroup);
    for (int k = 0; k + 1 < n.m_nSections; ++k)
        n.m_fSize += (n.m_vSections[k].m_fRadius + n.m_vSections[k + 1].m_fRadius) *
                     n.m_vSections[k].m_cCentre.FastDistance(n.m_vSections[k + 1].m_cCentre);
}

// Children along the branch (or, on the level before the last, leaves), each seeded from a.
void CGrower::GrowChildren(unsigned a, const CBranchLevel& L, float w, SBranchNode& n, const SBranchShape& sShape)
{
    const SRuntimeGlobals& g = RuntimeGlobals();
    const SFrondValues& fv = m_rFronds.m_sValues;
    const int d = n.m_nLevel;
    const int nLevels = static_cast<int>(m_rInfo.m_vBranchLevels.size());
    const int nWindLevel = m_rInfo.m_nWindLevel;
    const int nSections = n.m_nSections;
    const float fLength = sShape.m_fLength;
    const unsigned e = sShape.m_uiWindGroup;
    if (d + 1 < nLevels && m_fSize != 0.0f)
    {
        const bool bLast = d + 1 == nLevels - 1;
        int nCount = SafeTrunc(static_cast<double>(L.m_fFrequency) / m_fSize * fLength);
        if (nCount > 0)
            Work(nCount);
        const float fLo = L.m_fFirstChild, fHi = L.m_fLastChild;
        for (int nChild = 0; nChild < nCount; ++nChild)
        {
            Work(1);
            float fRangeLo = fLo, fRangeHi = fHi;
            if (!bLast)
            {
                a += 3;
                Reseed(static_cast<int>(a));
                if (nChild == 0)
                {
                    fRangeLo = fLo + 0.85f * (fHi - fLo);
                    fRangeHi = fLo + 0.95f * (fHi - fLo);
                }
            }
            float x = CRandom::GetUniform(fRangeLo, fRangeHi);
            int k = 0;
            for (int i = 1; i < nSections; ++i)
                if (x * fLength < n.m_vSections[i].m_fDistance)
                {
                    k = i - 1;
                    break;
                }
            const SSection& sk = n.m_vSections[k];
            const SSection& sk1 = n.m_vSections[k + 1];
            float fSpan = sk1.m_fDistance - sk.m_fDistance;
            float u = fSpan != 0.0f ? (x * fLength - sk.m_fDistance) / fSpan : 0.0f;
            float fChildRigidity = w;
            if (d == nWindLevel || g.m_bWindWeightFlag)
                fChildRigidity = sk.m_fRigidity + u * (sk1.m_fRigidity - sk.m_fRigidity);
            // Seeding with a again and drawing once restores the state right after x was
            // drawn, which is the state now: only the clock seed (-1) differs.
            if (!bLast && static_cast<int>(a) == -1)
            {
                CRandom::Reseed(static_cast<int>(a));
                CRandom::GetUniform(0.0f, 100.0f);
            }
            CVec3 cStart = sk.m_cCentre + (sk1.m_cCentre - sk.m_cCentre) * u;
            float fPos = fHi != fLo ? (x - fLo) / (fHi - fLo) : 0.0f;
            if (bLast)
                PlaceLeaf(cStart, sk.m_cFrame, sk.m_cDirection, fPos, fChildRigidity, e, n);
            else
            {
                float fLimit = sk.m_fRadius + u * (sk1.m_fRadius - sk.m_fRadius);
                auto child = Grow(a, d + 1, cStart, fPos, sk.m_cFrame, sk.m_cDirection, fChildRigidity, e, fLimit, &n);
                if (!(fv.m_bEnabled && d + 1 >= fv.m_nLevel))
                    n.m_vChildren.push_back(std::move(child));
            }
        }
        if (bLast)
            m_cBranchLeaves.Clear();
    }
}

void CGrower::PlaceLeaf(const CVec3& P, const CRotTransform& F, const CVec3& D, float b, float r, unsigned e,
                        const SBranchNode& parent)
{
    const CBranchLevel& cLeafLevel = m_rInfo.m_vBranchLevels.back();
    float fOffset = cLeafLevel.m_cLength.Evaluate(b) * m_fSize / static_cast<float>(std::max(cLeafLevel.m_nSegments, 1));
    float fRoll = CRandom::GetUniform(-180.0f, 180.0f);

    CRotTransform frame;
    frame.SetAxisRotation(fRoll, F.ApplyColumn(D));
    frame = frame * F;
    // The 60-degree tilt away from row 2, built once.
    static const CRotTransform s_cTilt = [] {
        CRotTransform r;
        r.RotateY(60.0f);
        return r;
    }();
    frame = s_cTilt * frame;
    CVec3 cDirection = frame.Row(0);
    CVec3 cPosition = P + cDirection * fOffset;

    const int nDepth = m_rLeaf.m_nReferenceDepth;
    const SBranchNode* pReference = &parent;
    for (int i = 0; i < nDepth && pReference; ++i)
        pReference = pReference->m_pParent;
    if (pReference == nullptr || pReference->m_vSections.empty())
        pReference = &parent;
    CVec3 cToLeaf = cPosition - pReference->m_vSections.front().m_cCentre;
    CVec3 cSpherical = cToLeaf.Normalized();

    // Texture entry.
    int nEntry = -1;
    bool bSecondary = false;
    if (!m_vSecondaryEntries.empty())
    {
        float fValue = nDepth != 0 ? b : parent.m_fPosOnParent;
        if (fValue > m_rLeaf.m_fSecondaryThreshold && CRandom::GetUniform(0.0f, 1.0f) <= m_rLeaf.m_fSecondaryProbability)
            bSecondary = true;
    }
    if (bSecondary)
    {
        unsigned uiDraw = static_cast<unsigned>(SafeTrunc(CRandom::GetUniform(0.0f, 100000.0f)));
        nEntry = m_vSecondaryEntries[uiDraw % static_cast<unsigned>(m_vSecondaryEntries.size())];
    }
    else if (!m_vMainEntries.empty())
    {
        unsigned uiDraw = static_cast<unsigned>(SafeTrunc(CRandom::GetUniform(0.0f, 1000000.0f)));
        nEntry = m_vMainEntries[uiDraw % static_cast<unsigned>(m_vMainEntries.size())];
    }
    if (nEntry < 0)
        return;
    const CLeafTexture& cTexture = m_rLeaf.m_vTextures[nEntry / 2];

    const int nMode = m_rLeaf.m_nCollisionMode;
    float fThreshold = std::max(cTexture.m_cAbsoluteSize.x, cTexture.m_cAbsoluteSize.y) * m_rLeaf.m_fSpacing;
    if ((nMode == 1 && m_cTreeLeaves.Near(cPosition, fThreshold)) || (nMode == 2 && m_cBranchLeaves.Near(cPosition, fThreshold)))
        return;

    float g = b;
    if (m_rLeaf.m_bDimming)
    {
        const SBranchNode* pNode = &parent;
        for (int i = 0; i < nDepth && pNode; ++i, pNode = pNode->m_pParent)
            g *= pNode->m_fPosOnParent;
    }
    float fScale = g + (1.0f - m_rLeaf.m_fDimmingStrength) * (1.0f - g);

    if (m_vLeaves.size() >= static_cast<std::size_t>(c_nMaxVertices))
        throw std::runtime_error(Format("leaves exceed %d", c_nMaxVertices));
    CLodLeaf l;
    l.m_cPosition = cPosition;
    l.m_ucColorScale = static_cast<std::uint8_t>(std::clamp(SafeTrunc(fScale * 255.0f), 0, 255));
    l.m_nAngleGroup = static_cast<int>(static_cast<unsigned>(SafeTrunc(CRandom::GetUniform(0.0f, 10000.0f))) %
                                       static_cast<unsigned>(std::max(m_rLeaf.m_nAngleGroups, 1)));
    l.m_fWindWeight = r;
    l.m_nWindGroup = static_cast<int>(e);
    l.m_ucTexEntry = static_cast<std::uint8_t>(nEntry);
    if (nMode == 1)
        m_cTreeLeaves.Add(cPosition);
    if (nMode == 2)
        m_cBranchLeaves.Add(cPosition);

    CVec3 cNormal = cToLeaf.Length() < 0.0001f ? cDirection
                                               : cSpherical + (cDirection - cSpherical) * cTexture.m_fColorVariance;
    cNormal.Normalize();
    if (m_rLeaf.m_bDimming && m_rLighting.m_nLeafMethod == 0)
    {
        cNormal.z += -2.0f * (1.0f - g) * m_rLeaf.m_fDimmingStrength;
        cNormal.Normalize();
    }
    l.m_cNormal = cNormal;
    l.m_cBinormal = cNormal.Cross(CVec3(0.0f, 0.0f, 1.0f)).Normalized();
    // A vertical normal has no horizontal cross product: take the x axis as the reference.
    if (l.m_cBinormal.Length() == 0.0f)
        l.m_cBinormal = cNormal.Cross(CVec3(1.0f, 0.0f, 0.0f)).Normalized();
    l.m_cTangent = cNormal.Cross(l.m_cBinormal).Normalized();

    float v = cTexture.m_fColorVariance;
    float fNoise = CRandom::GetUniform(-v, v);
    float fChannelScale = static_cast<float>(l.m_ucColorScale) / 255.0f;
    l.m_uiColor = PackColor((cTexture.m_cColor.x + fNoise) * fChannelScale, (cTexture.m_cColor.y + fNoise) * fChannelScale,
                            (cTexture.m_cColor.z + fNoise) * fChannelScale);
    m_vLeaves.push_back(l);
}

void CGrower::BuildLods(SBranchNode& trunk)
{
    std::vector<SBranchNode*> vNodes;
    std::vector<SBranchNode*> vStack { &trunk };
    while (!vStack.empty())
    {
        SBranchNode* p = vStack.back();
        vStack.pop_back();
        if (p->m_bHasGeometry)
            vNodes.push_back(p);
        for (auto it = p->m_vChildren.rbegin(); it != p->m_vChildren.rend(); ++it)
            vStack.push_back(it->get());
    }
    float fSum = 0.0f, fLargest = 0.0f;
    for (const SBranchNode* p : vNodes)
    {
        fSum += p->m_fSize;
        fLargest = std::max(fLargest, p->m_fSize);
    }
    std::vector<SBranchNode*> vKept, vOthers;
    for (SBranchNode* p : vNodes)
    {
        if (p->m_fSize > (1.0f - m_rInfo.m_fAlwaysKeptFraction) * fLargest)
        {
            p->m_fImportance = p->m_fSize;
            vKept.push_back(p);
        }
        else
        {
            float u = CRandom::GetUniform(0.0f, m_rInfo.m_fBranchImportanceRandomness);
            p->m_fImportance = std::max(0.0f, (1.0f - u) * p->m_fSize + u * fLargest);
            vOthers.push_back(p);
        }
    }
    auto byImportance = [](const SBranchNode* a, const SBranchNode* b) { return a->m_fImportance > b->m_fImportance; };
    std::stable_sort(vKept.begin(), vKept.end(), byImportance);
    std::stable_sort(vOthers.begin(), vOthers.end(), byImportance);
    vKept.insert(vKept.end(), vOthers.begin(), vOthers.end());

    const int nLevels = m_rBuilder.LodCount();
    // How many of the ranked branches each level takes: the running size up to its target.
    std::vector<std::size_t> vTaken(static_cast<std::size_t>(nLevels), 0);
    for (int k = 0; k < nLevels; ++k)
    {
        float fFraction = 1.0f;
        if (nLevels > 1)
            fFraction = m_rInfo.m_fLargestBranchFraction + static_cast<float>(k) / static_cast<float>(nLevels - 1) *
                                                               (m_rInfo.m_fSmallestBranchFraction - m_rInfo.m_fLargestBranchFraction);
        float fTarget = fFraction * fSum;
        float fRunning = 0.0f;
        std::size_t& nTaken = vTaken[static_cast<std::size_t>(k)];
        for (const SBranchNode* p : vKept)
        {
            if (!(fRunning < fTarget))
                break;
            fRunning += p->m_fSize;
            ++nTaken;
        }
    }
    // Each level gets the branch strips made while growing: copies, and the strip itself
    // at the last level that takes it.
    std::vector<std::vector<std::uint16_t>> vStrips = std::move(m_rBuilder.m_vLods[0].m_vStrips);
    std::vector<int> vLastLevel(vKept.size(), -1);
    for (int k = 0; k < nLevels; ++k)
        for (std::size_t q = 0; q < vTaken[static_cast<std::size_t>(k)]; ++q)
            vLastLevel[q] = k;
    for (int k = 0; k < nLevels; ++k)
    {
        m_rBuilder.ClearStrips(k);
        const std::size_t nTaken = vTaken[static_cast<std::size_t>(k)];
        for (std::size_t q = 0; q < nTaken; ++q)
        {
            std::vector<std::uint16_t>& v = vStrips[static_cast<std::size_t>(vKept[q]->m_nStrip)];
            m_rBuilder.AddStrip(k, vLastLevel[q] == k ? std::move(v) : v);
        }
        if (k == 0 && nTaken == 0)
            m_rBuilder.AddStrip(0, {});
    }
}
}

SGrowthResult GrowTree(STreeModel& rModel, unsigned uiSeed, CGeometryBuilder& rBranches, CFrondEngine& rFronds,
                       const CWindEngine& rWind, const CLightingInfo& rLighting)
{
    rFronds.Clear();
    CGrower cGrower(rModel, rBranches, rFronds, rWind, rLighting);
    return cGrower.Run(uiSeed);
}
