/*
 * Grows a tree from a seed: branch tubes go to the geometry builder, fronds to the frond engine,
 * and leaves into the returned result. GrowTree runs a one-shot CGrower, which recurses from the
 * trunk; a branch draws its shape, lays out its cross-sections, hands over its vertices and then
 * grows its children or places leaves. Once the trunk is complete, branches are ranked by size and
 * shared out among the detail levels. Results depend on the order of draws from two shared random
 * generators, so moving or adding a draw changes the trees that existing seeds give.
 */
#include "treert/TreeGrowth.h"

#include "core/ProcessRandom.h"
#include "treert/LeafGrid.h"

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

// Starts the wind table with four identity matrices, which leave a point where it is.
SRuntimeGlobals::SRuntimeGlobals()
{
    Matrix16 m { };
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    m_vWindMatrices.assign(4, m);
}

// Built on the first call and shared by the whole process. Growth reads its two flags and resets
// and advances its wind group counter, so a run leaves a trace here.
SRuntimeGlobals& RuntimeGlobals()
{
    static SRuntimeGlobals s_sGlobals;
    return s_sGlobals;
}

std::uint8_t CWindEngine::MatrixIndex(unsigned uiGroup) const
{
    // A count of zero or less acts as one, which avoids a division by zero. With start 8 and count
    // 4, group 10 gives 8 + 10 % 4 = 10.
    int nCount = std::max(m_nLocalCount, 1);
    return static_cast<std::uint8_t>(m_nLocalStart + static_cast<int>(uiGroup % static_cast<unsigned>(nCount)));
}

// ---------------------------------------------------------------------------------------
// Branch generator

namespace
{
// Limits that keep a hostile model from growing without bound (time and memory).
constexpr long c_lMaxGrowthWork = 16'000'000;
// Grow recurses once per level, so this also bounds the call depth.
constexpr int c_nMaxLevels = 1000;
constexpr int c_nMaxSectionsPerBranch = 65536;

// State of a single run. Run appends to the entry lists and does not reset the work counter, so a
// second tree needs a new object.
class CGrower
{
public:
    // The grid initialisers call LargestThreshold, which reads m_rLeaf, so that member must stay
    // declared before the two grids.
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
        // m_fRadius scales the radius profile along the branch; m_fBaseRadius is the resulting
        // radius at the start, which a frond's record is ended with.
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
        // Seed -1 must give a new state at each call, so it bypasses the table.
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
        // The count runs over the whole tree. Callers charge before they do the work, so the throw
        // comes before the cost.
        m_lWork += lUnits;
        if (m_lWork > c_lMaxGrowthWork)
            throw std::runtime_error(Format("tree model asks for more than %d growth steps", static_cast<int>(c_lMaxGrowthWork)));
    }
    float LargestThreshold() const
    {
        float fLargest = 0.0f;
        // A NaN product loses the comparison in the outer std::max and is skipped; an infinite
        // result becomes 0 below, which switches the grids off.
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
    // Seeds the separate process generator that MakeFlares draws from.
    ProcessSrand(m_rModel.m_uiSrandSeed);
    // Writes the leaf sizes back into the caller's model, from the nominal size and not from the
    // drawn one: a relative width of 0.1 at size 20 gives 2. A nominal size of zero or less keeps
    // the absolute sizes as they are.
    if (m_rInfo.m_fSize > 0.0f)
        for (CLeafTexture& t : m_rLeaf.m_vTextures)
        {
            t.m_cAbsoluteSize.x = t.m_cRelativeSize.x * m_rInfo.m_fSize;
            t.m_cAbsoluteSize.y = t.m_cRelativeSize.y * m_rInfo.m_fSize;
        }
    // The cell size follows from the absolute leaf sizes, which may just have changed, so the
    // grids made in the constructor are replaced.
    m_cTreeLeaves = CLeafGrid(LargestThreshold());
    m_cBranchLeaves = CLeafGrid(LargestThreshold());

    // Seeded a second time so that the size draw above leaves no mark on the branch draws.
    CRandom::Reseed(static_cast<int>(uiSeed));
    m_rBuilder.SetLodCount(m_rInfo.m_nBranchLodLevels);
    m_rBuilder.ClearStrips(0);
    // Groups are numbered from the seed upward; MatrixIndex folds them into the range of matrices
    // in use.
    g.m_uiWindGroupCounter = uiSeed;

    if ((int)m_rInfo.m_vBranchLevels.size() > c_nMaxLevels)
        throw std::runtime_error(Format("tree model has more than %d branch levels", c_nMaxLevels));

    SGrowthResult r;
    r.m_fTreeSize = m_fSize;
    // Without levels the result has a size but no trunk and no leaves.
    if (!m_rInfo.m_vBranchLevels.empty())
    {
        // The trunk has no parent: a radius limit of -1 switches the limit off in ShapeBranch, and
        // rigidity 1 stands for a wind weight of 0.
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
    // Leaves before the first draw, so a level without flares does not move the process generator.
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
        // Regularity 1 spaces the flares evenly, and 0 lets the step shrink to nothing. With 4
        // flares and regularity 0.5 the spacing is 90 degrees and g is 45, so flare 2 lands 90 to
        // 180 degrees after the start.
        float g = fSpacing * v.m_fRegularity;
        s.m_fAngle = (g + r() * (fSpacing - g)) * static_cast<float>(i) + fStart;
        // With draws and regularity in 0..1, start and offset are at most one turn each, so a
        // single subtraction brings the angle back.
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

// Sums what the flares add to the radius at angle h and height p, as a fraction of that radius. A
// flare counts with its full scale at its own angle at the base and fades to zero at its width and
// its length.
float CGrower::FlareFactor(const SBranchNode& n, float h, float p) const
{
    float fSum = 0.0f;
    for (const SFlare& f : n.m_vFlares)
    {
        float x = h, fAngle = f.m_fAngle;
        float fDiff = x - fAngle;
        // Measures across the seam the short way: h at 350 degrees and a flare at 10 give 370 -
        // 350 = 20, not 340.
        if (std::fabs(fDiff) > c_fPi)
        {
            if (x < fAngle)
                x += c_fTwoPi;
            else
                fAngle += c_fTwoPi;
            fDiff = x - fAngle;
        }
        fDiff = std::fabs(fDiff);
        // Also keeps a zero width or length from reaching the divisions below.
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
    // k is 1 for a horizontal branch and falls to 0 at straight up or down.
    float k = 1.0f - std::fabs(90.0f - fTheta) * 0.011111111f;
    CVec3 cAxis = cDirection.Cross(cDown);
    // A branch pointing straight up or down has no bending axis: no gravity rotation.
    float fLength = cAxis.Length();
    if (!(fLength > 0.0f) || !std::isfinite(fLength))
        return;
    cAxis = cAxis * (1.0f / fLength);
    CRotTransform cRotation;
    // A profile value of 0.5 is neutral, and 0 and 1 turn opposite ways. For a horizontal branch
    // with g = 1 and scale 0.5 the angle is -1 x 1 x 90 x 0.5 = -45 degrees.
    cRotation.SetAxisRotation((g - 0.5f) * 2.0f * -1.0f * k * fTheta * fScale, cAxis);
    frame = frame * cRotation;
}

void CGrower::EmitRing(SBranchNode& n, const SSection& s, float R, float A, float T, float O)
{
    const bool bFlip = RuntimeGlobals().m_bTexCoordFlip;
    const int nSides = n.m_nSides;
    // The flares are charged too, since FlareFactor walks through them for each vertex.
    Work(nSides + 1 + static_cast<long>(nSides + 1) * static_cast<long>(n.m_vFlares.size()));
    // Includes the vertices still waiting in m_vBranchVertices, which have not been appended to
    // the builder yet.
    m_rBuilder.CheckRoom(static_cast<int>(m_vBranchVertices.size()) + nSides + 1);
    const CVec3 r1 = s.m_cFrame.Row(1), r2 = s.m_cFrame.Row(2);
    // The angles depend on the side count alone, so rings of equal size reuse them. The last entry
    // repeats the first direction with u = 1, which gives the texture seam its own column. nSides
    // is at least 1 here, as StartBranchGeometry has checked.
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
        // A flare factor of 0.5 puts the vertex at 1.5 times the section radius.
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
    // The vertices must land at n.m_nFirstVertex, where the strip already points. They do because
    // Grow finishes a branch before its children append theirs.
    const CGeometryBuilder::SVertexSpan o = m_rBuilder.AppendVertices(nRing * nRings);
    const std::uint8_t ucWindIndex = m_rWind.MatrixIndex(e);
    for (int i = 0; i < nRings; ++i)
        for (int j = 0; j < nRing; ++j)
        {
            // The first and last columns lie at the same place, so their neighbours skip the
            // duplicate. With 4 sides, columns 0 and 4 both use 3 and 1, get the same normal and
            // show no seam in the light.
            int jPrev = j == 0 ? nRing - 2 : j - 1;
            int jNext = j == nRing - 1 ? 1 : j + 1;
            if (nRing < 3)
                jPrev = 0, jNext = nRing - 1;
            // Only the direction of the cross product matters: one normalisation suffices.
            CVec3 cAround = at(i, jNext) - at(i, jPrev);
            // At the first and last ring the clamp turns this into a one-sided difference.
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
            // The builder's pointers choose the output: with a colour array the light is baked in
            // here, and no normals, binormals or tangents are stored.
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

// One triangle strip over the whole tube, band by band. With nFirst 0, 3 sides and 2 sections it
// is 4 0 5 1 6 2 7 3 4 4. Indices are 16-bit, so vertex numbers have to fit in that.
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
        // The repeated index makes zero-area triangles that lead over to the next band. Two extra
        // indices keep the band length even, so the winding does not flip.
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
    // Fronds begin at a level and take in the deeper ones too, so a frond has no meshed
    // descendants.
    sShape.m_bFrond = fv.m_bEnabled && d >= fv.m_nLevel;
    // A branch at the wind level opens its own wind group; deeper branches and leaves inherit it
    // through e.
    if (d == m_rInfo.m_nWindLevel)
        e = g.m_uiWindGroupCounter++;
    sShape.m_uiWindGroup = e;
    if (!sShape.m_bFrond)
    {
        // The strip is numbered from here, so no other branch may append vertices until this one
        // is finished.
        n.m_nFirstVertex = m_rBuilder.VertexCount();
        MakeFlares(L, n);
    }
    ShapeBranch(a, c, f, L, pParent, n, sShape);

    const long lSections = static_cast<long>(L.m_nSegments) + 1;
    // With no segments the branch gets no cross-sections, mesh or children, yet its shape draws
    // are spent and its node is returned.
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

    // The roll doubles as the random texture offset, so no extra draw is needed.
    sShape.m_fOffset = L.m_bRandomTexOffset ? sShape.m_fRoll + 0.5f + c : 0.0f;
    // A relative repeat is multiplied by the circumference, so thick and thin branches show the
    // texture at the same scale: radius 0.5 and repeat 2 give 6.28 repeats.
    sShape.m_fAround = L.m_bAroundAbsolute ? L.m_fRepeatAround : c_fTwoPi * L.m_fRepeatAround * fRadius;
    sShape.m_fAlong = L.m_bAlongAbsolute ? L.m_fRepeatAlong
                                         : (m_fSize != 0.0f ? sShape.m_fLength / m_fSize * L.m_fRepeatAlong : 0.0f);
    // Child k, counted from 0, has the parent's seed plus 3(k + 1) and k siblings before it. The
    // sum grows by 4 per child, so meshed siblings share one twist sign, set by the parity of the
    // parent's seed.
    unsigned uiSiblings = pParent ? static_cast<unsigned>(pParent->m_vChildren.size()) : 0u;
    sShape.m_fTwist = Odd(a + uiSiblings) ? -L.m_fTexTwist : L.m_fTexTwist;

    // A child is never thicker than 0.85 of its parent where it starts.
    sShape.m_fBaseRadius = fRadius * L.m_cRadiusProfile.Evaluate(0.0f);
    // The limit replaces the radius itself, so the whole branch thins and not just its start: with
    // f = 2 and a profile of 1 at the base, a child of radius 3 is cut to 1.7.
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
    // EmitRing divides by the side count, so zero has to stop here.
    if (n.m_nSides < 1)
        throw std::runtime_error(Format("branch level %d needs at least one side", n.m_nLevel));
    // In 64 bits: a side count near the top of int must not wrap past the check.
    const long long llRing = static_cast<long long>(n.m_nSides) + 1;
    // Matches the length BranchStrip produces: 8 sides and 5 sections need 9 x 5 = 45 vertices and
    // 2 x 10 x 4 = 80 indices.
    const long long llStripLength = 2LL * (llRing + 1) * (nSections - 1);
    if (llRing * nSections > c_nMaxVertices || llStripLength > c_nMaxVertices)
        throw std::runtime_error(Format("branch vertices exceed %d", c_nMaxVertices));
    // While the tree grows, level 0 holds the strips of the meshed branches; BuildLods finds each
    // one again by this number.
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
    // Above the wind level branches stay rigid at 1. At the wind level rigidity drops from 1 at
    // the base, so flex 0.5 at t = 0.5 gives 0.75. Deeper branches start from the rigidity w
    // handed down to them, reduced by their own flex when the flag is set.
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
    // Two named draws fix their order; as call arguments they could be evaluated either way round.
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
    // Here gravity follows the disturbance, while in the loop below it comes first; exchanging
    // them changes the shape.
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
        // An exponent above 1 crowds the sections towards the base: with 4 segments and exponent
        // 2, t is 0.0625, 0.25, 0.5625 and 1. At least two sections exist, so the divisor is not
        // zero.
        float t = std::pow(static_cast<float>(i) / static_cast<float>(nSections - 1), L.m_sFlares.m_fSectionExponent);
        // The step starts from the distance already reached; for length 8 and those t values the
        // steps are 0.5, 1.5, 2.5 and 3.5.
        float fStep = t * fLength - fDistance;
        s.m_fRadius = L.m_cRadiusProfile.Evaluate(t) * fRadius;
        fFlex = L.m_cFlexibilityProfile.Evaluate(t) * fFlexScale;
        s.m_cFrame = prev.m_cFrame;
        Gravity(s.m_cFrame, L.m_cGravityProfile.Evaluate(t), fGravityScale);
        float k1 = L.m_cDisturbance.EvaluateVariance(t);
        float k2 = L.m_cDisturbance.EvaluateVariance(t);
        s.m_cFrame.RotateTwoAngles(k2, k1);
        // The centre moves along the previous section's direction, so the turn made here shows
        // from the next step on.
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
    // Adds the side-view area of each slice, the sum of its two radii times their distance: radii
    // 1 and 0.5 at distance 4 give 6. BuildLods ranks branches by this total.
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
    // With two or more levels the last one is not grown as branches: its record shapes the leaves
    // that the level before it places.
    if (d + 1 < nLevels && m_fSize != 0.0f)
    {
        const bool bLast = d + 1 == nLevels - 1;
        // fLength already contains the tree size, so dividing by the size keeps the count the same
        // for large and small trees: frequency 10, size 20 and length 5 give 2.5, so 2 children.
        int nCount = SafeTrunc(static_cast<double>(L.m_fFrequency) / m_fSize * fLength);
        // The whole count is charged at once, so an absurd frequency fails before the loop starts.
        if (nCount > 0)
            Work(nCount);
        const float fLo = L.m_fFirstChild, fHi = L.m_fLastChild;
        for (int nChild = 0; nChild < nCount; ++nChild)
        {
            Work(1);
            float fRangeLo = fLo, fRangeHi = fHi;
            if (!bLast)
            {
                // A child branch gets its own seed, so its position does not depend on how many
                // draws the sibling before it used. Leaves skip this and go on drawing from the
                // running sequence.
                a += 3;
                Reseed(static_cast<int>(a));
                if (nChild == 0)
                {
                    // The first child branch sits near the far end of the range: for 0.2 to 1 it
                    // falls between 0.88 and 0.96.
                    fRangeLo = fLo + 0.85f * (fHi - fLo);
                    fRangeHi = fLo + 0.95f * (fHi - fLo);
                }
            }
            float x = CRandom::GetUniform(fRangeLo, fRangeHi);
            // Finds the segment that contains x. Section k + 1 exists in either outcome, because i
            // stays below nSections and there are at least two sections.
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
            // The child sways with the point it grows from: rigidities 0.8 and 0.6 with u = 0.5
            // give 0.7. Otherwise the branch's own w is passed on.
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
            // Position within the child range, at which the child's curves are read: x = 0.6 in
            // 0.2 to 1 gives 0.5. An empty range gives 0.
            float fPos = fHi != fLo ? (x - fLo) / (fHi - fLo) : 0.0f;
            if (bLast)
                PlaceLeaf(cStart, sk.m_cFrame, sk.m_cDirection, fPos, fChildRigidity, e, n);
            else
            {
                float fLimit = sk.m_fRadius + u * (sk1.m_fRadius - sk.m_fRadius);
                auto child = Grow(a, d + 1, cStart, fPos, sk.m_cFrame, sk.m_cDirection, fChildRigidity, e, fLimit, &n);
                // A frond's node is dropped here: its sections are already in the frond engine,
                // and BuildLods has no strip to look up for it.
                if (!(fv.m_bEnabled && d + 1 >= fv.m_nLevel))
                    n.m_vChildren.push_back(std::move(child));
            }
        }
        // Mode 2 compares leaves within one branch, so its grid starts afresh for the next.
        if (bLast)
            m_cBranchLeaves.Clear();
    }
}

void CGrower::PlaceLeaf(const CVec3& P, const CRotTransform& F, const CVec3& D, float b, float r, unsigned e,
                        const SBranchNode& parent)
{
    const CBranchLevel& cLeafLevel = m_rInfo.m_vBranchLevels.back();
    // Distance from branch to leaf: length 2 at size 1 with 4 segments gives 0.5. A segment count
    // below 1 is taken as 1 to avoid dividing by zero.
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
    // Climbs nDepth ancestors; past the trunk, or at a branch without sections, the parent itself
    // serves.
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
        // The draw happens only above the threshold, so the number of draws per leaf varies with
        // its position.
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
    // No entry in the chosen set means no leaf, though the draws made so far stay spent.
    if (nEntry < 0)
        return;
    // Entries 2i and 2i + 1 share texture i: entry 5 belongs to texture 2.
    const CLeafTexture& cTexture = m_rLeaf.m_vTextures[nEntry / 2];

    const int nMode = m_rLeaf.m_nCollisionMode;
    float fThreshold = std::max(cTexture.m_cAbsoluteSize.x, cTexture.m_cAbsoluteSize.y) * m_rLeaf.m_fSpacing;
    // The spacing of the new leaf's own texture decides. A rejected leaf is not stored, so it
    // cannot block later ones.
    if ((nMode == 1 && m_cTreeLeaves.Near(cPosition, fThreshold)) || (nMode == 2 && m_cBranchLeaves.Near(cPosition, fThreshold)))
        return;

    float g = b;
    if (m_rLeaf.m_bDimming)
    {
        const SBranchNode* pNode = &parent;
        // Multiplies the positions up the ancestry: b = 0.5 on a branch at 0.8 of its parent gives
        // 0.4 for depth 1.
        for (int i = 0; i < nDepth && pNode; ++i, pNode = pNode->m_pParent)
            g *= pNode->m_fPosOnParent;
    }
    // Strength 0 gives 1 and strength 1 gives g. With g = 0.4 and strength 0.5 it is 0.4 + 0.5 x
    // 0.6 = 0.7, stored as 178.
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

    // Below 0.0001 the outward direction is unreliable, so the leaf's own direction is used.
    // Otherwise m_fColorVariance blends from outward at 0 to the leaf's direction at 1; the same
    // field also sets the colour noise below.
    CVec3 cNormal = cToLeaf.Length() < 0.0001f ? cDirection
                                               : cSpherical + (cDirection - cSpherical) * cTexture.m_fColorVariance;
    cNormal.Normalize();
    if (m_rLeaf.m_bDimming && m_rLighting.m_nLeafMethod == 0)
    {
        // Pulls the normals of dimmed leaves downward: g = 0.4 and strength 0.5 take 0.6 off z, so
        // the length has to be restored afterwards.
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
    // One draw serves the three channels, so the noise shifts them together.
    float fNoise = CRandom::GetUniform(-v, v);
    float fChannelScale = static_cast<float>(l.m_ucColorScale) / 255.0f;
    l.m_uiColor = PackColor((cTexture.m_cColor.x + fNoise) * fChannelScale, (cTexture.m_cColor.y + fNoise) * fChannelScale,
                            (cTexture.m_cColor.z + fNoise) * fChannelScale);
    m_vLeaves.push_back(l);
}

void CGrower::BuildLods(SBranchNode& trunk)
{
    std::vector<SBranchNode*> vNodes;
    // Depth-first without recursion. Children are pushed in reverse so that branches come out in
    // the order they grew, which the draws below depend on.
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
        // Branches close to the largest skip the draw: with fraction 0.2 and largest 50, that
        // means sizes above 40.
        if (p->m_fSize > (1.0f - m_rInfo.m_fAlwaysKeptFraction) * fLargest)
        {
            p->m_fImportance = p->m_fSize;
            vKept.push_back(p);
        }
        else
        {
            float u = CRandom::GetUniform(0.0f, m_rInfo.m_fBranchImportanceRandomness);
            // u shifts the importance towards the largest size: size 10, largest 50 and u = 0.25
            // give 20.
            p->m_fImportance = std::max(0.0f, (1.0f - u) * p->m_fSize + u * fLargest);
            vOthers.push_back(p);
        }
    }
    auto byImportance = [](const SBranchNode* a, const SBranchNode* b) { return a->m_fImportance > b->m_fImportance; };
    // A stable sort keeps ties in growth order, so the ranking does not depend on the library's
    // sorting method.
    std::stable_sort(vKept.begin(), vKept.end(), byImportance);
    std::stable_sort(vOthers.begin(), vOthers.end(), byImportance);
    // The kept group stays in front even where a drawn importance is higher.
    vKept.insert(vKept.end(), vOthers.begin(), vOthers.end());

    const int nLevels = m_rBuilder.LodCount();
    // How many of the ranked branches each level takes: the running size up to its target.
    std::vector<std::size_t> vTaken(static_cast<std::size_t>(nLevels), 0);
    for (int k = 0; k < nLevels; ++k)
    {
        // Targets change in equal steps: from 1 to 0.2 over three levels they are 1, 0.6 and 0.2.
        // A lone level aims at the full sum.
        float fFraction = 1.0f;
        if (nLevels > 1)
            fFraction = m_rInfo.m_fLargestBranchFraction + static_cast<float>(k) / static_cast<float>(nLevels - 1) *
                                                               (m_rInfo.m_fSmallestBranchFraction - m_rInfo.m_fLargestBranchFraction);
        float fTarget = fFraction * fSum;
        float fRunning = 0.0f;
        std::size_t& nTaken = vTaken[static_cast<std::size_t>(k)];
        for (const SBranchNode* p : vKept)
        {
            // The branch that crosses the target still counts: sizes 5, 3 and 2 with target 6 take
            // two branches.
            if (!(fRunning < fTarget))
                break;
            fRunning += p->m_fSize;
            ++nTaken;
        }
    }
    // Each level gets the branch strips made while growing: copies, and the strip itself
    // at the last level that takes it.
    std::vector<std::vector<std::uint16_t>> vStrips = std::move(m_rBuilder.m_vLods[0].m_vStrips);
    // k rises in the loop below, so the final write leaves the highest level that uses the branch,
    // or -1 for none.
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
            // A strip may be moved only at its last use; moving it earlier would leave later
            // levels an empty one.
            m_rBuilder.AddStrip(k, vLastLevel[q] == k ? std::move(v) : v);
        }
        // Level 0 keeps at least one strip, if an empty one, for instance when the trunk itself is
        // a frond.
        if (k == 0 && nTaken == 0)
            m_rBuilder.AddStrip(0, {});
    }
}
}

SGrowthResult GrowTree(STreeModel& rModel, unsigned uiSeed, CGeometryBuilder& rBranches, CFrondEngine& rFronds,
                       const CWindEngine& rWind, const CLightingInfo& rLighting)
{
    // Run clears the branch strips itself but not the fronds. A growth limit that throws leaves
    // the builder and the frond engine partly filled.
    rFronds.Clear();
    CGrower cGrower(rModel, rBranches, rFronds, rWind, rLighting);
    return cGrower.Run(uiSeed);
}
