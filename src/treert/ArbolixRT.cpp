/*
 * Loads a tree model, grows it once into branch, frond and leaf geometry, and then hands out
 * pointers to that geometry at a chosen level of detail. Each tree keeps its state in an SImpl;
 * camera, time, wind matrices, lights and the billboard and flip switches are process-wide in
 * RuntimeGlobals(). The expected order is LoadTree, then the lighting and wind method setters,
 * then Compute, then the queries, because those setters are refused after a successful Compute.
 * Camera and wind changes only mark cached data stale, and GetGeometry brings it up to date on
 * demand. Exceptions are turned into a failure result plus a process-wide error text.
 */
#include "treert/ArbolixRT.h"

#include "treert/LeafGeometry.h"
#include "treert/LevelOfDetail.h"
#include "treert/TreeGrowth.h"
#include "treert/TreeModel.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// Shared by all trees and written only through SetError. A successful call does not clear it, so
// the text has meaning only right after a call that reported failure.
std::string g_strLastError;
// Non-owning list of live trees, filled by the constructor and pruned by the destructor, so that
// process-wide changes can reach each tree.
std::vector<CArbolixRT*> g_vTrees;

void SetError(std::string str)
{
    g_strLastError = std::move(str);
}

// The format may hold at most two %s and no other conversion. An unused second argument is passed
// as "".
std::string Printf(const char* szFormat, const char* a, const char* b)
{
    // The sum of the three lengths is always enough, since each %s gives way to its argument; the
    // extra 1 is for the terminating zero.
    std::vector<char> v(std::strlen(szFormat) + std::strlen(a) + std::strlen(b) + 1);
    std::snprintf(v.data(), v.size(), szFormat, a, b);
    return v.data();
}

// Runs f, turning every exception into the last error text of operation szName.
template <class T, class F>
T Guarded(const char* szName, T tFallback, F&& f)
{
    try
    {
        return f();
    }
    catch (const std::exception& e)
    {
        SetError(Printf("%s - failed [%s]", szName, e.what()));
    }
    catch (...)
    {
        SetError(Printf("%s - threw an unknown system exception", szName, ""));
    }
    return tFallback;
}

// An empty vector counts as finite, so optional attributes that were not built do not fail the
// check.
bool AllFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float f) { return std::isfinite(f); });
}
}

TreeTextures::~TreeTextures() = default;

struct CArbolixRT::SImpl
{
    STreeModel m_sModel;
    CGeometryBuilder m_cBranches { "branch" };
    CGeometryBuilder m_cFronds { "frond" };
    bool m_bHasBranches = true;
    bool m_bHasFronds = true;
    CFrondEngine m_cFrondEngine;
    CLeafBuilder m_cLeaves;
    CWindEngine m_cWind;
    float m_afBillboardCorners[12] = { };
    SGrowthResult m_sGrowth;
    // Goes false once in DeleteTransientData, which uses it to refuse a second call.
    bool m_bTransientIntact = true;
    // Minimum x, y, z followed by maximum x, y, z. The unit box stays in place until
    // ComputeBoundingBox finds some geometry.
    float m_afBox[6] = { 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f };
    float m_fBillboardWidth = 1.0f;
    float m_afHorizontalQuad[12] = { };
    // Alpha test value for geometry that is not fading, and the lower end of the billboard fade in
    // FillBillboards.
    unsigned char m_ucAlphaThreshold = 84;
    // Set only after Compute has succeeded, and from then on it locks the method setters and
    // further Compute calls.
    bool m_bComputed = false;
    int m_nFrondLodCount = 0;
    // Filled by the first GetLeafLodSizeAdjustments call and kept, because callers receive a
    // pointer into it.
    std::vector<float> m_vLeafLodSizeAdjustments;
    // True when m_afBillboardCorners no longer matches the camera direction or the box;
    // FillBillboards rebuilds the corners and clears it.
    bool m_bBillboardStale = true;
    // Kept apart from m_vLeafLods so that the count survives DeleteTransientData, which empties
    // those lists.
    int m_nLeafLodCount = 0;

    // Compute in its steps, in order.
    void Compute(const float* pTransform, unsigned uiSeed, bool bCompositeStrips);
    unsigned ChooseSeed(unsigned uiSeed);
    void GrowBranchesAndLeaves(unsigned uiSeed, const CLightingInfo& li);
    void BuildFrondsAndLightLeaves(const CLightingInfo& li);
    void TakeWindValues();
    void SetUpLeavesAndComposite();
    void ApplyTransform(const float* pTransform);
    void ComputeBoundingBox();
    void ComputeShadowCoords();
    void BuildHorizontalQuad();
    void CheckFinite() const;
    void Reset();
    SLodSettings LodSettings() const;
    int LeafLodCount() const { return m_nLeafLodCount; }
    bool BillboardStageActive() const;
    void FillStrips(StripGeometry& g, CGeometryBuilder& b, int nLod, float fLod);
    // The leaf levels GetGeometry hands out at a level of detail (index -1: none).
    struct SLeafChoice
    {
        int m_anIndex[2] = { -1, -1 };
        float m_afAlpha[2] = { -1.0f, -1.0f };
    };
    SLeafChoice ChooseLeafLevels(int nLeafLod, float fLod) const;
    void FillLeaves(TreeGeometry& g, int nLeafLod, float fLod);
    void FillBillboards(TreeGeometry& g, unsigned uiFlags, float fLod);
    void OnEvent(int nEvent);
    CVec3 GeometryCentre() const;
};

SLodSettings CArbolixRT::SImpl::LodSettings() const
{
    SLodSettings s;
    s.m_fHalfWidth = m_sModel.m_fTransitionStart;
    s.m_fExponent = m_sModel.m_fTransitionLength;
    s.m_fOverlap = m_sModel.m_fBillboardTransitionWidth;
    s.m_fAlpha = static_cast<float>(m_ucAlphaThreshold);
    return s;
}

// When this holds, the level of detail range has one stage more than there are leaf levels: with L
// leaf levels, index L means the billboard. The optional is tested before it is read, and a true
// result also guarantees at least one billboard image.
bool CArbolixRT::SImpl::BillboardStageActive() const
{
    return RuntimeGlobals().m_bBillboardLod && m_sModel.m_oComposite && !m_sModel.m_oComposite->m_vBillboardCoords.empty();
}

// Nothing is recomputed here. The flags are settled when geometry is next requested, so many
// events between two frames cost one update.
void CArbolixRT::SImpl::OnEvent(int nEvent)
{
    if (nEvent == WindChanged)
    {
        // Vertex data depends on the wind only under method 1; with other methods the cached
        // vertices stay valid and are left alone.
        if (m_cWind.m_nBranchMethod == 1)
            m_cBranches.MarkWindStale();
        if (m_cWind.m_nFrondMethod == 1)
            m_cFronds.MarkWindStale();
        // Rocking changes the leaves whatever the leaf wind method is, so it needs the refresh as
        // well.
        if (m_cWind.m_nLeafMethod == 1 || m_cWind.m_bLeafRocking)
            m_cLeaves.MarkStale();
    }
    else if (nEvent == CameraChanged)
    {
        // Both leaves and billboard corners are built for a camera direction, unlike branches and
        // fronds, which keep their vertices when the camera moves.
        m_cLeaves.MarkStale();
        m_bBillboardStale = true;
    }
}

// Drops what a failed Compute may have half built. The loaded model and the wind settings are
// kept.
void CArbolixRT::SImpl::Reset()
{
    m_cBranches = CGeometryBuilder("branch");
    m_cFronds = CGeometryBuilder("frond");
    m_cLeaves = CLeafBuilder();
    m_cFrondEngine.Clear();
    m_sGrowth = SGrowthResult();
    m_nLeafLodCount = 0;
    m_nFrondLodCount = 0;
}

// The order matters: fronds need the grown skeleton, static leaf light needs the fronds, and the
// box, shadow coordinates and horizontal quad must be measured on geometry that has already been
// transformed. CheckFinite comes last so that it sees the final values.
void CArbolixRT::SImpl::Compute(const float* pTransform, unsigned uiSeed, bool bCompositeStrips)
{
    const CLightingInfo& li = m_sModel.m_cLighting;
    GrowBranchesAndLeaves(ChooseSeed(uiSeed), li);
    BuildFrondsAndLightLeaves(li);
    TakeWindValues();
    SetUpLeavesAndComposite();
    if (bCompositeStrips)
    {
        m_cBranches.JoinStrips();
        m_cFronds.JoinStrips();
    }
    if (pTransform != nullptr)
        ApplyTransform(pTransform);
    ComputeBoundingBox();
    ComputeShadowCoords();
    BuildHorizontalQuad();
    CheckFinite();
    m_cLeaves.MarkStale();
    m_bBillboardStale = true;
}

// Seed 0 draws a fresh one, 1 keeps the file's; the seed used is stored with the tree.
unsigned CArbolixRT::SImpl::ChooseSeed(unsigned uiSeed)
{
    CTreeInfo& ti = m_sModel.m_cTreeInfo;
    if (uiSeed == 0)
    {
        // The draw starts at 2, so a drawn seed cannot be confused with the special requests 0 and
        // 1.
        CRandom::Reseed(-1);
        uiSeed = static_cast<unsigned>(SafeTrunc(CRandom::GetUniform(2.0f, 1000000.0f)));
    }
    else if (uiSeed == 1)
        uiSeed = ti.m_uiSeed;
    ti.m_uiSeed = uiSeed;
    return uiSeed;
}

// Branch skeleton, branch geometry and leaves; the leaf levels unless the file has them.
void CArbolixRT::SImpl::GrowBranchesAndLeaves(unsigned uiSeed, const CLightingInfo& li)
{
    CTreeInfo& ti = m_sModel.m_cTreeInfo;
    // The wind method setters for branches and fronds only store their value in m_cWind; this is
    // where it reaches the builders, so it must come before GrowTree.
    m_cBranches.Configure(li.m_nBranchMethod == 1, m_cWind.m_nBranchMethod);
    m_cFronds.Configure(li.m_nFrondMethod == 1, m_cWind.m_nFrondMethod);
    m_cFrondEngine.m_sValues = m_sModel.m_sFronds;

    m_sGrowth = GrowTree(m_sModel, uiSeed, m_cBranches, m_cFrondEngine, m_cWind, li);
    // Without stored levels, level 0 receives the full set of grown leaves and BuildLeafLodLists
    // derives the others from it. With zero levels the list stays empty and the tree has no
    // leaves.
    if (!ti.m_bHasLeafLod)
    {
        ti.m_vLeafLods.assign(static_cast<std::size_t>(ti.m_cLeafInfo.m_nLodLevels), {});
        if (!ti.m_vLeafLods.empty())
            ti.m_vLeafLods[0] = m_sGrowth.m_vLeaves;
        BuildLeafLodLists(ti.m_vLeafLods, ti.m_cLeafInfo, m_sModel.m_fLeafLodSizeFactor, ti.m_fLeafReduction);
    }
    m_nLeafLodCount = static_cast<int>(ti.m_vLeafLods.size());
    // Each level is checked by itself, not the sum of them. The exception ends Compute, which then
    // resets the tree.
    for (const auto& v : ti.m_vLeafLods)
        if (v.size() > static_cast<std::size_t>(c_nMaxVertices))
            throw std::runtime_error("leaves exceed 65535");
}

// Frond geometry, then static leaf colours (their centre includes the fronds).
void CArbolixRT::SImpl::BuildFrondsAndLightLeaves(const CLightingInfo& li)
{
    CTreeInfo& ti = m_sModel.m_cTreeInfo;
    m_cFrondEngine.Compute(m_cFronds, li);
    m_nFrondLodCount = m_cFronds.LodCount();
    // Static colours are wanted only for lighting method 1 with at least one light flag set.
    // ComputeLeafStaticLighting applies the same conditions when leaves are lit again later.
    if (li.m_nLeafMethod == 1 && li.m_nLightFlags != 0 && !ti.m_vLeafLods.empty())
        LightLeaves(ti.m_vLeafLods, li, GeometryCentre());
}

// Wind values of the model.
void CArbolixRT::SImpl::TakeWindValues()
{
    const CWindInfo& wi = m_sModel.m_cTreeInfo.m_cWindInfo;
    // Replaces any strength given to SetWindStrength before Compute with the model's own, so a
    // caller's strength has to be set after Compute to last.
    m_cWind.m_fStrength = wi.m_fStrength;
    m_cWind.m_fRockAmplitudeFactor = wi.m_cLeafRock.x;
    m_cWind.m_fRockSpeedFactor = wi.m_cLeafRock.y;
    // For strength 0.5, a speed factor of 0.25 gives 0.25 * 0.5 * 8 = 1, and an amplitude factor
    // of 0.1 in the next line gives 0.5 * 0.1 * 180 = 9.
    m_cWind.m_fRockSpeed = m_cWind.m_fRockSpeedFactor * m_cWind.m_fStrength * 8.0f;
    m_cWind.m_fRockAmplitude = m_cWind.m_fStrength * m_cWind.m_fRockAmplitudeFactor * 180.0f;
    m_cWind.m_fRockScale = m_sModel.m_fRockScale;
    m_cWind.m_fRustleScale = m_sModel.m_fRustleScale;
}

// The leaf builder's tables, then the composite map's coordinates of leaves and fronds.
void CArbolixRT::SImpl::SetUpLeavesAndComposite()
{
    CTreeInfo& ti = m_sModel.m_cTreeInfo;
    // Setup must come first, since the composite coordinates below are applied to the tables it
    // creates, and it must follow LightLeaves so that the lists already carry their static
    // colours.
    m_cLeaves.Setup(ti.m_vLeafLods, ti.m_cLeafInfo, m_sModel.m_cLighting, m_cWind, m_sModel.m_fLeafLodSizeFactor);
    if (!m_sModel.m_oComposite)
        return;
    const bool bFlip = RuntimeGlobals().m_bTexCoordFlip;
    const CCompositeCoords& c = *m_sModel.m_oComposite;
    // The position of an entry in the composite table is the index handed to the builder, so the
    // order of the table has to be kept.
    for (std::size_t i = 0; i < c.m_vLeafCoords.size(); ++i)
        m_cLeaves.ApplyCompositeCoords(static_cast<int>(i), c.m_vLeafCoords[i], bFlip);
    for (std::size_t i = 0; i < c.m_vFrondCoords.size(); ++i)
        m_cFrondEngine.ApplyCompositeCoords(m_cFronds, static_cast<int>(i), c.m_vFrondCoords[i], bFlip);
}

// The caller's matrix moves every vertex, leaf and collision object.
void CArbolixRT::SImpl::ApplyTransform(const float* pTransform)
{
    CTransform m;
    // The 16 floats are read row by row: element 7, for instance, lands in row 1, column 3.
    for (int i = 0; i < 16; ++i)
        m.m_afData[i / 4][i % 4] = pTransform[i];
    m_cBranches.Transform(m);
    m_cFronds.Transform(m);
    m_cLeaves.Transform(m);
    // The lists are moved along with the leaf builder because GeometryCentre mixes them with
    // branch and frond vertices; all must lie in the same space when leaves are lit again after
    // Compute.
    for (auto& vList : m_sModel.m_cTreeInfo.m_vLeafLods)
        for (CLodLeaf& l : vList)
        {
            l.m_cPosition = m.TransformPoint(l.m_cPosition);
            // Directions are normalized again because a matrix with scale changes their length.
            l.m_cNormal = m.TransformDirection(l.m_cNormal).Normalized();
            l.m_cBinormal = m.TransformDirection(l.m_cBinormal).Normalized();
            l.m_cTangent = m.TransformDirection(l.m_cTangent).Normalized();
        }
    if (m_sModel.m_oCollision)
        for (CCollisionObject& o : *m_sModel.m_oCollision)
        {
            o.m_cPosition = m.TransformPoint(o.m_cPosition);
            const auto& a = m.m_afData;
            // Only the diagonal of the matrix is used, so a dimension takes on scale but no
            // rotation. Type 2 scales each dimension by its own axis; the others scale the first
            // two by the x factor and keep the third. With an x factor of 3, (2, 5, 0) becomes (6,
            // 15, 0).
            if (o.m_nType == 2)
                o.m_cDimensions = { o.m_cDimensions.x * a[0][0], o.m_cDimensions.y * a[1][1], o.m_cDimensions.z * a[2][2] };
            else
                o.m_cDimensions = { o.m_cDimensions.x * a[0][0], o.m_cDimensions.y * a[0][0], o.m_cDimensions.z };
        }
}

// Bounding box and billboard width.
void CArbolixRT::SImpl::ComputeBoundingBox()
{
    CRegion r;
    m_cBranches.Extend(r);
    // All leaf levels are included, not just the finest, so the box holds at any level of detail.
    // Leaves count by position alone, without their size.
    for (int k = 0; k < m_cLeaves.LodCount(); ++k)
    {
        const std::vector<float>& v = m_cLeaves.Positions(k);
        for (std::size_t i = 0; i + 2 < v.size(); i += 3)
            r.Extend(CVec3(v[i], v[i + 1], v[i + 2]));
    }
    m_cFronds.Extend(r);
    // A region that nothing has extended has its minimum above its maximum; the previous box and
    // width are then kept.
    if (r.m_cMin.x <= r.m_cMax.x)
    {
        const float afBox[6] = { r.m_cMin.x, r.m_cMin.y, r.m_cMin.z, r.m_cMax.x, r.m_cMax.y, r.m_cMax.z };
        std::copy(afBox, afBox + 6, m_afBox);
        float fLargest = 0.0f;
        // The width is twice the distance from the z axis, not from the box centre, to the
        // farthest corner, because the billboard turns about that axis. A box with x from -3 to 1
        // and y from -4 to 2 has its farthest corner at (-3, -4), distance 5, so the width is 10.
        for (float x : { afBox[0], afBox[3] })
            for (float y : { afBox[1], afBox[4] })
                fLargest = std::max(fLargest, FastSqrt(x * x + y * y));
        m_fBillboardWidth = 2.0f * fLargest;
    }
}

// Self-shadow coordinates of branches and fronds, from the projection axes over the box.
void CArbolixRT::SImpl::ComputeShadowCoords()
{
    // Without projection data the coordinates stay empty, and FillStrips hands out a null second
    // texture coordinate pointer.
    if (!m_sModel.m_oProjection)
        return;
    const CProjectionInfo& p = *m_sModel.m_oProjection;
    CVec3 cMin(m_afBox[0], m_afBox[1], m_afBox[2]), cMax(m_afBox[3], m_afBox[4], m_afBox[5]);
    CVec3 cCentre = (cMin + cMax) * 0.5f;
    // Half the box diagonal bounds the distance of any point in the box from its centre, so
    // projections on the unit axes lie between -fHalf and fHalf.
    float fHalf = (cMax - cMin).Length() * 0.5f;
    CVec3 cAxis1 = p.m_acVectors[0].Normalized(), cAxis2 = p.m_acVectors[1].Normalized();
    const float* h = m_sModel.m_oComposite ? m_sModel.m_oComposite->m_afHorizontal.data() : nullptr;
    for (CGeometryBuilder* b : { &m_cBranches, &m_cFronds })
    {
        b->m_vShadowCoords.clear();
        // One pair is added per vertex, in vertex order, so the array runs parallel to m_vCoords.
        for (std::size_t i = 0; i + 2 < b->m_vCoords.size(); i += 3)
        {
            CVec3 v = CVec3(b->m_vCoords[i], b->m_vCoords[i + 1], b->m_vCoords[i + 2]) - cCentre;
            // Maps -fHalf..fHalf to 0..1: with fHalf 5 and a projection of 2, s is (5 + 2) / 10 =
            // 0.7. A box without extent yields 0 instead of a division by zero.
            float s = fHalf > 0.0f ? (fHalf + v.Dot(cAxis1)) / (2.0f * fHalf) : 0.0f;
            float t = fHalf > 0.0f ? (fHalf + v.Dot(cAxis2)) / (2.0f * fHalf) : 0.0f;
            if (h != nullptr)
            {
                // With a composite map the 0..1 range is squeezed into the map's horizontal
                // rectangle, where s runs from h[2] to h[0] and t from h[5] to h[1]. With h[2] =
                // 0.1 and h[0] = 0.5, s = 0.7 becomes 0.1 + 0.4 * 0.7 = 0.38.
                s = h[2] + (h[0] - h[2]) * s;
                t = h[5] + (h[1] - h[5]) * t;
            }
            if (RuntimeGlobals().m_bTexCoordFlip)
                t = -t;
            b->m_vShadowCoords.insert(b->m_vShadowCoords.end(), { s, t });
        }
    }
}

// The horizontal billboard quad at half the box height.
void CArbolixRT::SImpl::BuildHorizontalQuad()
{
    if (!m_sModel.m_bHorizontalBillboard)
        return;
    // A box from z = 0 to z = 10 puts the quad at height 5. The corners then run around the box
    // outline from the maximum x and y, and FillBillboards hands them out in that order.
    float c = (m_afBox[2] + m_afBox[5]) * 0.5f;
    const float afQuad[12] = { m_afBox[3], m_afBox[4], c, m_afBox[0], m_afBox[4], c,
                               m_afBox[0], m_afBox[1], c, m_afBox[3], m_afBox[1], c };
    std::copy(afQuad, afQuad + 12, m_afHorizontalQuad);
}

// Nothing the runtime hands out may hold NaN or infinity.
void CArbolixRT::SImpl::CheckFinite() const
{
    const CTreeInfo& ti = m_sModel.m_cTreeInfo;
    bool bFinite = std::all_of(m_afBox, m_afBox + 6, [](float f) { return std::isfinite(f); }) &&
                   std::isfinite(m_fBillboardWidth);
    // The shadow coordinates and wind weights are tested with the rest, so a new vertex array
    // given out by FillStrips should be added here too.
    for (const CGeometryBuilder* b : { &m_cBranches, &m_cFronds })
        bFinite = bFinite && AllFinite(b->m_vCoords) && AllFinite(b->m_vNormals) && AllFinite(b->m_vBinormals) &&
                  AllFinite(b->m_vTangents) && AllFinite(b->m_vTexCoords) && AllFinite(b->m_vShadowCoords) &&
                  AllFinite(b->m_vWindWeights);
    // A NaN or infinity in any component makes the dot product of a vector with itself non-finite,
    // so one test covers all three components.
    for (const auto& vList : ti.m_vLeafLods)
        for (const CLodLeaf& l : vList)
            bFinite = bFinite && std::isfinite(l.m_cPosition.Dot(l.m_cPosition)) && std::isfinite(l.m_cNormal.Dot(l.m_cNormal)) &&
                      std::isfinite(l.m_cBinormal.Dot(l.m_cBinormal)) && std::isfinite(l.m_cTangent.Dot(l.m_cTangent));
    // Composite coordinates are handed out as the file holds them.
    if (m_sModel.m_oComposite)
    {
        const CCompositeCoords& c = *m_sModel.m_oComposite;
        auto finite = [](const TexCoords8& a) { return std::all_of(a.begin(), a.end(), [](float f) { return std::isfinite(f); }); };
        for (const auto* pTable : { &c.m_vLeafCoords, &c.m_vBillboardCoords, &c.m_vFrondCoords })
            bFinite = bFinite && std::all_of(pTable->begin(), pTable->end(), finite);
        bFinite = bFinite && finite(c.m_afHorizontal);
    }
    // The exception makes CArbolixRT::Compute reset the tree and return false, so no such values
    // reach a caller.
    if (!bFinite)
        throw std::runtime_error("the tree model yields geometry that is not finite (check its sizes and curves)");
}

// Fills g with pointers into the builder's own arrays; the caller owns nothing and must fetch them
// again after wind or other changes. An nLod of -1 asks for the level that belongs to fLod, while
// other values name a level directly.
void CArbolixRT::SImpl::FillStrips(StripGeometry& g, CGeometryBuilder& b, int nLod, float fLod)
{
    g = StripGeometry();
    if (nLod == -1)
        nLod = DiscreteIndex(fLod, b.LodCount());
    g.m_fAlphaTestValue = static_cast<float>(m_ucAlphaThreshold);
    // Branches and fronds follow the leaf and billboard stages so that the whole tree fades
    // together. With 3 leaf levels the stages are 0 to 3: at stage 2 the strips take the fading
    // alpha value, and at stage 3 the billboard replaces them, even if the caller named a level.
    if (BillboardStageActive())
    {
        int L = LeafLodCount();
        STransition t = ComputeTransition(fLod, L + 1, LodSettings());
        if (t.m_nIndex1 == L - 1)
            g.m_fAlphaTestValue = t.m_fAlpha1;
        else if (t.m_nIndex1 == L)
        {
            g.m_fAlphaTestValue = 255.0f;
            nLod = -1;
        }
    }
    // Here g already holds cleared pointers and counts, so an index of -1 tells the caller that
    // there is nothing to draw.
    if (nLod < 0 || nLod >= b.LodCount())
    {
        g.m_nLodIndex = -1;
        return;
    }
    // Has to run before the pointers below are taken, so that they refer to vertices that match
    // the current wind.
    b.WindUpdate(nLod);
    const CGeometryBuilder::SLod& l = b.m_vLods[nLod];
    g.m_nLodIndex = nLod;
    g.m_usStripCount = static_cast<std::uint16_t>(l.m_vStrips.size());
    g.m_pStripLengths = l.m_vLengths.empty() ? nullptr : l.m_vLengths.data();
    g.m_pStrips = l.m_vPointers.empty() ? nullptr : l.m_vPointers.data();
    // The vertex arrays are shared by all levels of the builder; only the strips differ from level
    // to level. The count is therefore that of the whole builder.
    g.m_usVertexCount = static_cast<std::uint16_t>(b.VertexCount());
    // An attribute that was not built becomes a null pointer, so the caller can tell it from real
    // data.
    auto ptr = [](const auto& v) { return v.empty() ? nullptr : v.data(); };
    g.m_pColors = ptr(b.m_vColors);
    g.m_pNormals = ptr(b.m_vNormals);
    g.m_pBinormals = ptr(b.m_vBinormals);
    g.m_pTangents = ptr(b.m_vTangents);
    g.m_pCoords = ptr(b.m_vCoords);
    g.m_pTexCoords0 = ptr(b.m_vTexCoords);
    g.m_pTexCoords1 = ptr(b.m_vShadowCoords);
    g.m_pWindWeights = ptr(b.m_vWindWeights);
    g.m_pWindMatrixIndices = ptr(b.m_vWindIndices);
}

// Centre of the region spanned by branches, fronds and the leaf positions of all levels, used as
// the reference point for static leaf lighting.
CVec3 CArbolixRT::SImpl::GeometryCentre() const
{
    CRegion r;
    m_cBranches.Extend(r);
    m_cFronds.Extend(r);
    for (const auto& vList : m_sModel.m_cTreeInfo.m_vLeafLods)
        for (const CLodLeaf& l : vList)
            r.Extend(l.m_cPosition);
    // With no geometry the stored box is used instead. During Compute this runs before
    // ComputeBoundingBox, so for an empty tree that is the unit box with centre (0.5, 0.5, 0.5).
    if (r.m_cMin.x > r.m_cMax.x)
        return { 0.5f * (m_afBox[0] + m_afBox[3]), 0.5f * (m_afBox[1] + m_afBox[4]), 0.5f * (m_afBox[2] + m_afBox[5]) };
    return (r.m_cMin + r.m_cMax) * 0.5f;
}

// GetGeometry and GetLeafTriangleCount both choose through this method, so the count agrees with
// what is handed out. Slot 1 is used only while two levels cross-fade.
CArbolixRT::SImpl::SLeafChoice CArbolixRT::SImpl::ChooseLeafLevels(int nLeafLod, float fLod) const
{
    const int L = m_cLeaves.LodCount();
    const float a = static_cast<float>(m_ucAlphaThreshold);
    SLeafChoice c;
    // Drops indices outside the leaf levels. This is how leaves vanish at the billboard stage:
    // with L = 3 and that stage active, index 3 is a valid stage but not a leaf level, so the slot
    // keeps -1.
    auto pick = [&](int nSlot, int nIndex, float fAlpha) {
        if (nIndex >= 0 && nIndex < L)
            c.m_anIndex[nSlot] = nIndex, c.m_afAlpha[nSlot] = fAlpha;
    };
    const int b = BillboardStageActive() ? 1 : 0;
    // A level named by the caller bypasses the transition and the billboard stage and is drawn
    // with the plain threshold.
    if (nLeafLod != -1)
        pick(0, nLeafLod, a);
    else if (m_sModel.m_nLodMode == 1)
    {
        STransition t = ComputeTransition(fLod, L + b, LodSettings());
        pick(0, t.m_nIndex1, t.m_fAlpha1);
        pick(1, t.m_nIndex2, t.m_fAlpha2);
    }
    else if (m_sModel.m_nLodMode == 3)
        pick(0, 0, a);
    else
        pick(0, DiscreteIndex(fLod, L + b), a);
    return c;
}

// Clears both outputs first, so a slot without a level, or one the leaf builder could not fill,
// does not keep data from an earlier call.
void CArbolixRT::SImpl::FillLeaves(TreeGeometry& g, int nLeafLod, float fLod)
{
    g.m_sLeaves0 = LeafGeometry();
    g.m_sLeaves1 = LeafGeometry();
    const SLeafChoice c = ChooseLeafLevels(nLeafLod, fLod);
    LeafGeometry* apOut[2] = { &g.m_sLeaves0, &g.m_sLeaves1 };
    for (int i = 0; i < 2; ++i)
        if (c.m_anIndex[i] >= 0 && m_cLeaves.Fill(*apOut[i], c.m_anIndex[i], m_cWind))
            apOut[i]->m_fAlphaTestValue = c.m_afAlpha[i];
}

// Decides whether the billboard stage is visible at fLod and with what alpha, then fills one
// upright quad, an optional horizontal one and, for trees with images all around, a second upright
// quad for the cross-fade.
void CArbolixRT::SImpl::FillBillboards(TreeGeometry& g, unsigned uiFlags, float fLod)
{
    g.m_sBillboard0 = BillboardGeometry();
    g.m_sBillboard1 = BillboardGeometry();
    g.m_sHorizontalBillboard = BillboardGeometry();
    if (!BillboardStageActive())
        return;
    const int L = LeafLodCount();
    const float a = static_cast<float>(m_ucAlphaThreshold);
    STransition t = ComputeTransition(fLod, L + 1, LodSettings());
    // Negative means that neither side of the transition is the billboard stage, in which case all
    // three outputs stay inactive.
    float fAlpha = -1.0f;
    if (t.m_nIndex1 == L)
        fAlpha = t.m_fAlpha1;
    else if (t.m_nIndex2 == L)
        fAlpha = t.m_fAlpha2;
    if (fAlpha < 0.0f)
        return;

    const SRuntimeGlobals& gl = RuntimeGlobals();
    if (m_bBillboardStale)
    {
        // Unit corners turned about the vertical axis toward the camera, then sized.
        CRotTransform m;
        // RotateZ takes degrees, hence the factor from radians. A camera direction of (0, 1) gives
        // a turn of 90 degrees.
        m.RotateZ(std::atan2(gl.m_afCameraDir[1], gl.m_afCameraDir[0]) * 57.29578f);
        const CVec3 acUnit[4] = { { 0.0f, 0.5f, 1.0f }, { 0.0f, -0.5f, 1.0f }, { 0.0f, -0.5f, 0.0f }, { 0.0f, 0.5f, 0.0f } };
        for (int i = 0; i < 4; ++i)
        {
            CVec3 c = acUnit[i] * m;
            // The unit quad is 1 wide and stands on z = 0, so it reaches from the ground plane to
            // the top of the box. With width 10, box top 12 and no turn, the corner (0, 0.5, 1)
            // becomes (0, 5, 12).
            m_afBillboardCorners[3 * i] = m_fBillboardWidth * c.x;
            m_afBillboardCorners[3 * i + 1] = m_fBillboardWidth * c.y;
            m_afBillboardCorners[3 * i + 2] = m_afBox[5] * c.z;
        }
        m_bBillboardStale = false;
    }
    const auto& vImages = m_sModel.m_oComposite->m_vBillboardCoords;
    BillboardGeometry& b0 = g.m_sBillboard0;
    b0.m_bIsActive = true;
    b0.m_pCoords = m_afBillboardCorners;
    // BillboardStageActive has made sure that at least one image exists, so the first and last
    // entries can be read.
    b0.m_pTexCoords = vImages[0].data();
    b0.m_fAlphaTestValue = fAlpha;
    if (m_sModel.m_bHorizontalBillboard)
    {
        BillboardGeometry& h = g.m_sHorizontalBillboard;
        h.m_bIsActive = true;
        h.m_pCoords = m_afHorizontalQuad;
        // The last image belongs to the horizontal quad; the selection around the tree further
        // down does not use it for the upright ones when there are several.
        h.m_pTexCoords = vImages.back().data();
        h.m_fAlphaTestValue = fAlpha;
    }
    if (!m_sModel.m_b360Billboards || (uiFlags & SimpleBillboardOverride))
        return;

    // Around the tree: the two images nearest the view direction cross-fade.
    const int n = static_cast<int>(vImages.size());
    // The direction is negated to get the angle from the tree back to the viewer, brought into 0
    // to 360. Looking along (0, 1) gives -90 and so 270.
    float f = std::atan2(-gl.m_afCameraDir[1], -gl.m_afCameraDir[0]) * 57.29578f;
    if (f < 0.0f)
        f += 360.0f;
    // Maps the angle to h..1 - h, half an image step away from either end of the range. With 8
    // images h is 0.0625, and an angle of 180 gives 0.0625 + 180 * 0.875 / 360 = 0.5.
    const float h = 0.5f / static_cast<float>(n);
    const float x = h + f * (1.0f - 2.0f * h) * 0.0027777778f;
    SLodSettings sAround = LodSettings();
    sAround.m_fHalfWidth = h;
    STransition u = ComputeTransition(x, n, sAround);
    // The images run against the direction of the angle, so the index is reversed. With 8 images,
    // index 1 shows image 6 and index 3 image 4. Index 0 would give the last image and shows image
    // 0 instead, as index 7 does, so the circle closes on the same picture.
    auto image = [&](int i) {
        int k = n - 1 - i;
        return (k == n - 1 || k < 0 || k >= n) ? vImages[0].data() : vImages[k].data();
    };
    // How far the billboard stage itself has faded, from 0 at the threshold to 1 at 255. With a
    // threshold of 84, an alpha of 169.5 gives 85.5 / 171 = 0.5.
    const float fb = (fAlpha - a) / (255.0f - a);
    if (uiFlags & SingleBillboardImage)
    {
        // With a single image the one with the lower alpha value wins, and a tie goes to the
        // second. The second quad stays inactive.
        bool bFirst = u.m_nIndex2 < 0 || u.m_fAlpha1 < u.m_fAlpha2;
        b0.m_pTexCoords = image(bFirst ? u.m_nIndex1 : u.m_nIndex2);
        b0.m_fAlphaTestValue = a + (255.0f - a) * fb;
        return;
    }
    b0.m_pTexCoords = image(u.m_nIndex1);
    // Combines the two fades: the image's own alpha is raised toward 255 by the stage's fraction.
    // An image alpha of 100 with fb = 0.5 becomes 100 + 155 * 0.5 = 177.5.
    b0.m_fAlphaTestValue = u.m_fAlpha1 + (255.0f - u.m_fAlpha1) * fb;
    if (u.m_nIndex2 >= 0)
    {
        BillboardGeometry& b1 = g.m_sBillboard1;
        b1.m_bIsActive = true;
        b1.m_pCoords = m_afBillboardCorners;
        b1.m_pTexCoords = image(u.m_nIndex2);
        b1.m_fAlphaTestValue = u.m_fAlpha2 + (255.0f - u.m_fAlpha2) * fb;
    }
}

// ---------------------------------------------------------------------------------------
// Process-wide operations

const char* CArbolixRT::GetLastErrorText()
{
    // The pointer goes into the shared string, so the next error can change or invalidate it;
    // callers that keep the text must copy it.
    return g_strLastError.c_str();
}

// Read anew on each geometry request, so it takes effect at once, also for trees that have already
// been computed.
void CArbolixRT::SetBillboardLod(bool bEnabled)
{
    RuntimeGlobals().m_bBillboardLod = bEnabled;
}

// The flag is passed to the file reader in LoadTree and read again in Compute for composite and
// shadow coordinates. Set it before loading and leave it unchanged until Compute has returned.
void CArbolixRT::SetTexCoordFlip(bool bFlip)
{
    RuntimeGlobals().m_bTexCoordFlip = bFlip;
}

bool CArbolixRT::GetTexCoordFlip()
{
    return RuntimeGlobals().m_bTexCoordFlip;
}

// Takes three floats for each argument.
bool CArbolixRT::SetCamera(const float* pPosition, const float* pDirection)
{
    return Guarded("CArbolixRT::SetCamera", false, [&] {
        if (pPosition == nullptr || pDirection == nullptr)
        {
            SetError("SetCamera() requires non-NULL position and direction values");
            return false;
        }
        SRuntimeGlobals& g = RuntimeGlobals();
        // An unchanged camera returns before the notification, so a caller may set it every frame
        // without forcing leaves and billboards to be rebuilt.
        if (std::equal(pPosition, pPosition + 3, g.m_afCameraPos) && std::equal(pDirection, pDirection + 3, g.m_afCameraDir))
            return true;
        std::copy(pPosition, pPosition + 3, g.m_afCameraPos);
        std::copy(pDirection, pDirection + 3, g.m_afCameraDir);
        NotifyAllTreesOfEvent(CameraChanged);
        return true;
    });
}

bool CArbolixRT::GetCamera(float* pPosition, float* pDirection)
{
    if (pPosition == nullptr || pDirection == nullptr)
    {
        SetError("GetCamera() requires non-NULL position and direction values");
        return false;
    }
    const SRuntimeGlobals& g = RuntimeGlobals();
    std::copy(g.m_afCameraPos, g.m_afCameraPos + 3, pPosition);
    std::copy(g.m_afCameraDir, g.m_afCameraDir + 3, pDirection);
    return true;
}

// Each call counts as a wind change, even with the same time as before.
void CArbolixRT::SetTime(float fSeconds)
{
    Guarded("CArbolixRT::SetTime", 0, [&] {
        RuntimeGlobals().m_fTime = fSeconds;
        NotifyAllTreesOfEvent(WindChanged);
        return 0;
    });
}

// Replaces the whole set with identity matrices, so matrices set earlier are lost. A negative
// count is treated as 0. SetLocalMatrices checks its range against this set, so this call has to
// come first.
void CArbolixRT::SetNumWindMatrices(int nCount)
{
    Guarded("CArbolixRT::SetNumWindMatrices", 0, [&] {
        Matrix16 m { };
        m[0] = m[5] = m[10] = m[15] = 1.0f;
        RuntimeGlobals().m_vWindMatrices.assign(static_cast<std::size_t>(std::max(nCount, 0)), m);
        return 0;
    });
}

// Expects 16 floats. A null matrix is refused with the same error text as a bad index.
bool CArbolixRT::SetWindMatrix(int nIndex, const float* pMatrix)
{
    auto& v = RuntimeGlobals().m_vWindMatrices;
    if (pMatrix == nullptr || nIndex < 0 || nIndex >= static_cast<int>(v.size()))
    {
        SetError("SetWindMatrix() index exceeds available wind matrices");
        return false;
    }
    std::copy(pMatrix, pMatrix + 16, v[nIndex].begin());
    NotifyAllTreesOfEvent(WindChanged);
    return true;
}

// There are eight lights, 0 to 7; other indices are ignored without an error text, here and in
// SetLightAttributes.
void CArbolixRT::SetLightEnabled(int nIndex, bool bEnabled)
{
    if (nIndex >= 0 && nIndex < 8)
        RuntimeGlobals().m_asLights[nIndex].m_bEnabled = bEnabled;
}

void CArbolixRT::SetLightAttributes(int nIndex, const float* pAttributes)
{
    // Copies exactly 16 floats, so the caller's array must hold at least that many.
    if (nIndex >= 0 && nIndex < 8 && pAttributes != nullptr)
        std::copy(pAttributes, pAttributes + 16, RuntimeGlobals().m_asLights[nIndex].m_afAttributes.begin());
}

void CArbolixRT::NotifyAllTreesOfEvent(int nEvent)
{
    for (CArbolixRT* p : g_vTrees)
        if (p->m_pImpl)
            p->m_pImpl->OnEvent(nEvent);
}

// ---------------------------------------------------------------------------------------
// Lifecycle

CArbolixRT::CArbolixRT()
{
    // Guarded keeps a failed allocation from leaving the constructor. The tree then has a null
    // m_pImpl, which is why the methods test it before use. The 0 is a dummy result, since Guarded
    // has to return a value.
    Guarded("CArbolixRT::CArbolixRT( )", 0, [&] {
        m_pImpl = std::make_unique<SImpl>();
        g_vTrees.push_back(this);
        return 0;
    });
}

CArbolixRT::~CArbolixRT()
{
    // Without this, the next camera or wind event would follow a dangling pointer.
    std::erase(g_vTrees, this);
}

std::size_t CArbolixRT::LiveTreeCount()
{
    return g_vTrees.size();
}

// Reads the whole file into memory and passes it to the overload for memory blocks. A null name is
// refused without setting an error text.
bool CArbolixRT::LoadTree(const char* pFilename)
{
    if (pFilename == nullptr || !m_pImpl)
        return false;
    std::vector<unsigned char> vData;
    try
    {
        std::FILE* pFile = std::fopen(pFilename, "rb");
        if (pFile == nullptr)
            throw std::runtime_error(Printf("failed to load file '%s' [%s]", pFilename, std::strerror(errno)));
        // Closes the file on each way out of the block, including the exceptions thrown below.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> cFile(pFile, &std::fclose);
        // A directory opens here, and its end may seek to a huge size: it is no file to load.
        std::error_code ec;
        if (std::filesystem::is_directory(pFilename, ec))
            throw std::runtime_error(Printf("failed to load file '%s' [%s]", pFilename, std::strerror(EISDIR)));
        // Stays -1 if seeking fails, and ftell also returns -1 on failure; both end in the seek
        // error below, while a size of 0 gets its own message first.
        long lSize = -1;
        if (std::fseek(pFile, 0, SEEK_END) == 0)
            lSize = std::ftell(pFile);
        if (lSize == 0)
            throw std::runtime_error(Printf("empty file '%s'%s", pFilename, ""));
        // The size is checked before anything is read: a huge file is refused, not truncated.
        if (lSize > static_cast<long>(c_nMaxTreeFileBytes))
            throw std::runtime_error(Printf("file '%s' is larger than %s bytes, the most a tree model may have", pFilename,
                                            std::to_string(c_nMaxTreeFileBytes).c_str()));
        if (lSize < 1 || std::fseek(pFile, 0, SEEK_SET) != 0)
            throw std::runtime_error(Printf("file seek failed on '%s' [%s]", pFilename, std::strerror(errno)));
        vData.resize(static_cast<std::size_t>(lSize));
        std::size_t nRead = std::fread(vData.data(), 1, vData.size(), pFile);
        // A short read is treated as a failure, so the parser never sees a partly filled buffer.
        if (nRead != vData.size())
        {
            char sz[64];
            std::snprintf(sz, sizeof sz, "only read %d of %d from ", static_cast<int>(nRead), static_cast<int>(lSize));
            throw std::runtime_error(std::string(sz) + pFilename + " [" + std::strerror(errno) + "]");
        }
    }
    catch (const std::exception& e)
    {
        SetError(Printf("CArbolixRT::Load Tree - %s", e.what(), ""));
        return false;
    }
    catch (...)
    {
        SetError("CArbolixRT::LoadTree - threw an unknown system exception");
        return false;
    }
    return LoadTree(vData.data(), static_cast<unsigned>(vData.size()));
}

bool CArbolixRT::LoadTree(const unsigned char* pBlock, unsigned int nNumBytes)
{
    if (!m_pImpl)
        return false;
    // The process-wide flag follows only a file that carries it, not an earlier load.
    m_pImpl->m_sModel.m_oWindWeightFlag.reset();
    // A parse error becomes the error text and a false result, and the steps below that act on the
    // model are skipped.
    bool bParsed = Guarded("CArbolixRT::LoadTree", false, [&] {
        TreeFileReader cReader(pBlock, nNumBytes);
        ReadTreeModel(cReader, m_pImpl->m_sModel, RuntimeGlobals().m_bTexCoordFlip);
        return true;
    });
    if (!bParsed)
        return false;
    SImpl& s = *m_pImpl;
    // Taken by value because the setters write to the same lighting structure. Calling them with
    // the model's own values is still needed, as they pass the branch and frond methods on to the
    // builders.
    const CLightingInfo li = s.m_sModel.m_cLighting;
    SetBranchLightingMethod(li.m_nBranchMethod);
    SetLeafLightingMethod(li.m_nLeafMethod);
    SetFrondLightingMethod(li.m_nFrondMethod);
    if (s.m_sModel.m_oWindWeightFlag)
        RuntimeGlobals().m_bWindWeightFlag = *s.m_sModel.m_oWindWeightFlag;
    // Mode 2 is rewritten as mode 1 with a fixed billboard transition width, so ChooseLeafLevels
    // needs no case of its own for it.
    if (s.m_sModel.m_nLodMode == 2)
    {
        s.m_sModel.m_nLodMode = 1;
        s.m_sModel.m_fBillboardTransitionWidth = 0.5f;
    }
    return true;
}

namespace
{
// Returns its argument so that the setters can use it directly as their refusal condition. They
// test m_pImpl first, since bComputed is read through it.
bool NoEffectAfterCompute(bool bComputed, const char* szOperation)
{
    if (bComputed)
        SetError(std::string(szOperation) + "() has no effect after Compute() has been called");
    return bComputed;
}
}

bool CArbolixRT::SetBranchLightingMethod(int nMethod)
{
    if (!m_pImpl || NoEffectAfterCompute(m_pImpl->m_bComputed, "SetBranchLightingMethod"))
        return false;
    m_pImpl->m_sModel.m_cLighting.m_nBranchMethod = nMethod;
    // The builder takes lighting and wind method together, so the current wind method is passed
    // along unchanged.
    m_pImpl->m_cBranches.Configure(nMethod == 1, m_pImpl->m_cWind.m_nBranchMethod);
    return true;
}

bool CArbolixRT::SetLeafLightingMethod(int nMethod)
{
    if (!m_pImpl || NoEffectAfterCompute(m_pImpl->m_bComputed, "SetLeafLightingMethod"))
        return false;
    // Only stored here; Compute reads it when it lights the leaves and sets up the leaf builder.
    m_pImpl->m_sModel.m_cLighting.m_nLeafMethod = nMethod;
    return true;
}

bool CArbolixRT::SetFrondLightingMethod(int nMethod)
{
    if (!m_pImpl || NoEffectAfterCompute(m_pImpl->m_bComputed, "SetFrondLightingMethod"))
        return false;
    m_pImpl->m_sModel.m_cLighting.m_nFrondMethod = nMethod;
    m_pImpl->m_cFronds.Configure(nMethod == 1, m_pImpl->m_cWind.m_nFrondMethod);
    return true;
}

bool CArbolixRT::SetBranchWindMethod(int nMethod)
{
    if (!m_pImpl || NoEffectAfterCompute(m_pImpl->m_bComputed, "SetBranchWindMethod"))
        return false;
    // Geometry exists only after Compute, when this setter no longer applies: nothing to bend.
    m_pImpl->m_cWind.m_nBranchMethod = nMethod;
    return true;
}

bool CArbolixRT::SetFrondWindMethod(int nMethod)
{
    if (!m_pImpl || NoEffectAfterCompute(m_pImpl->m_bComputed, "SetFrondWindMethod"))
        return false;
    // Picked up by GrowBranchesAndLeaves, which hands it to the frond builder during Compute.
    m_pImpl->m_cWind.m_nFrondMethod = nMethod;
    return true;
}

bool CArbolixRT::SetLeafWindMethod(int nMethod)
{
    if (!m_pImpl || NoEffectAfterCompute(m_pImpl->m_bComputed, "SetLeafWindMethod"))
        return false;
    m_pImpl->m_cWind.m_nLeafMethod = nMethod;
    return true;
}

bool CArbolixRT::SetLocalMatrices(int nStart, int nCount)
{
    if (!m_pImpl || NoEffectAfterCompute(m_pImpl->m_bComputed, "SetLocalMatrices"))
        return false;
    long lAvailable = static_cast<long>(RuntimeGlobals().m_vWindMatrices.size());
    // An empty or negative range would make the matrix index a division by zero.
    if (nStart < 0 || nCount < 1 || static_cast<long>(nStart) + nCount - 1 >= lAvailable)
    {
        SetError("SetLocalMatrices() parameters exceed available wind matrices");
        return false;
    }
    m_pImpl->m_cWind.m_nLocalStart = nStart;
    m_pImpl->m_cWind.m_nLocalCount = nCount;
    return true;
}

// Unlike the wind methods, this may be changed after Compute; OnEvent looks at the flag at the
// next wind change.
void CArbolixRT::SetLeafRocking(bool bEnabled)
{
    if (m_pImpl)
        m_pImpl->m_cWind.m_bLeafRocking = bEnabled;
}

// A repeated call leaves the tree as it is and returns true, but still sets an error text. To get
// another transform or seed, a new tree object is needed.
bool CArbolixRT::Compute(const float* pTransform, unsigned int nSeed, bool bCompositeStrips)
{
    if (!m_pImpl)
        return false;
    if (m_pImpl->m_bComputed)
    {
        SetError("Compute() called more than once for single tree model (ignored)");
        return true;
    }
    return Guarded("CArbolixRT::Compute", false, [&] {
        try
        {
            m_pImpl->Compute(pTransform, nSeed, bCompositeStrips);
        }
        catch (...)
        {
            // A failed tree hands out nothing half-built.
            m_pImpl->Reset();
            // Passed on so that the surrounding Guarded records the text and returns false.
            // m_bComputed is not reached and stays false, so the setters remain usable.
            throw;
        }
        m_pImpl->m_bComputed = true;
        return true;
    });
}

// Empties the data needed only for building. The drawable geometry in the builders and the level
// counts remain, but ComputeLeafStaticLighting returns false afterwards, because it works from the
// leaf lists cleared here.
bool CArbolixRT::DeleteTransientData()
{
    if (!m_pImpl)
        return false;
    SImpl& s = *m_pImpl;
    // Before Compute there is nothing transient: the loaded levels and leaf lists are the model.
    if (!s.m_bComputed || !s.m_bTransientIntact)
    {
        SetError("DeleteTransientData() called with no intact transient data");
        return false;
    }
    s.m_sGrowth.m_pTrunk.reset();
    s.m_sGrowth.m_vLeaves = {};
    s.m_sModel.m_cTreeInfo.m_vLeafLods = {};
    s.m_sModel.m_cTreeInfo.m_vBranchLevels = {};
    s.m_bTransientIntact = false;
    return true;
}

// Note the parameter order: B comes first, then A.
void CArbolixRT::SetStoredValues(float fB, float fA)
{
    if (!m_pImpl)
        return;
    m_pImpl->m_sModel.m_cTreeInfo.m_fStoredB = fB;
    m_pImpl->m_sModel.m_cTreeInfo.m_fStoredA = fA;
}

// ---------------------------------------------------------------------------------------
// Level of detail and wind

bool CArbolixRT::SetWindStrength(float fStrength, const float* pRockAngles, const float* pRustleAngles, int nCount)
{
    if (!m_pImpl)
        return false;
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(fStrength >= 0.0f))
    {
        SetError("SetWindStrength() expects new wind strength >= 0.0");
        return false;
    }
    CWindEngine& w = m_pImpl->m_cWind;
    w.m_fStrength = fStrength;
    // The two angle tables are kept as pointers, not copied, so the caller has to keep them alive
    // until other tables are set or the tree is no longer used.
    w.m_pRockAngles = pRockAngles;
    w.m_pRustleAngles = pRustleAngles;
    w.m_nAngleTableCount = nCount;
    // The strength belongs to this tree, so only its own caches are marked, not those of all
    // trees.
    m_pImpl->OnEvent(WindChanged);
    return true;
}

bool CArbolixRT::SetLodLevel(float fLod)
{
    if (!m_pImpl)
        return false;
    // The negated test also refuses NaN. A refused value leaves the previous level in force.
    if (!(fLod >= 0.0f && fLod <= 1.0f))
    {
        SetError("SetLodLevel() expects a value in the range of 0.0 to 1.0");
        return false;
    }
    m_pImpl->m_sModel.m_cTreeInfo.m_fLodLevel = fLod;
    return true;
}

float CArbolixRT::GetLodLevel() const
{
    return m_pImpl ? m_pImpl->m_sModel.m_cTreeInfo.m_fLodLevel : 0.0f;
}

std::uint16_t CArbolixRT::GetBranchLodCount() const
{
    return m_pImpl && m_pImpl->m_bHasBranches ? static_cast<std::uint16_t>(m_pImpl->m_cBranches.LodCount()) : 0;
}

// Comes from the count recorded by Compute, so it is 0 before that and after a failed Compute.
std::uint16_t CArbolixRT::GetFrondLodCount() const
{
    return m_pImpl ? static_cast<std::uint16_t>(m_pImpl->m_nFrondLodCount) : 0;
}

std::uint16_t CArbolixRT::GetLeafLodCount() const
{
    return m_pImpl ? static_cast<std::uint16_t>(m_pImpl->m_nLeafLodCount) : 0;
}

int CArbolixRT::GetBranchTriangleCount(float fLod) const
{
    return Guarded("CArbolixRT::GetBranchTriangleCount", 0, [&] {
        if (!m_pImpl || !m_pImpl->m_bHasBranches)
            return 0;
        // Exactly -1 stands for the tree's current level of detail, here and in the other two
        // triangle counts.
        float f = fLod == -1.0f ? GetLodLevel() : fLod;
        return m_pImpl->m_cBranches.TriangleCount(DiscreteIndex(f, m_pImpl->m_cBranches.LodCount()));
    });
}

int CArbolixRT::GetFrondTriangleCount(float fLod) const
{
    return Guarded("CArbolixRT::GetFrondTriangleCount", 0, [&] {
        if (!m_pImpl || !m_pImpl->m_bHasFronds)
            return 0;
        float f = fLod == -1.0f ? GetLodLevel() : fLod;
        return m_pImpl->m_cFronds.TriangleCount(DiscreteIndex(f, m_pImpl->m_cFronds.LodCount()));
    });
}

int CArbolixRT::GetLeafTriangleCount(float fLod) const
{
    if (!m_pImpl || m_pImpl->m_sModel.m_nLodMode == 3)
        return 0;
    // Two triangles per leaf of every level GetGeometry returns at that level of detail.
    float f = fLod == -1.0f ? GetLodLevel() : fLod;
    // During a cross-fade both levels are counted: 100 and 60 leaves give 2 * 100 + 2 * 60 = 320
    // triangles.
    const SImpl::SLeafChoice c = m_pImpl->ChooseLeafLevels(-1, f);
    int nTriangles = 0;
    for (int nIndex : c.m_anIndex)
        nTriangles += nIndex < 0 ? 0 : 2 * m_pImpl->m_cLeaves.LeafCount(nIndex);
    return nTriangles;
}

// ---------------------------------------------------------------------------------------
// Results

bool CArbolixRT::GetBoundingBox(float* pBox) const
{
    if (pBox == nullptr)
    {
        SetError("GetBoundingBox() expects a non-NULL parameter");
        return false;
    }
    if (!m_pImpl)
        return false;
    // Writes six floats, the minimum corner and then the maximum. Before Compute this is the unit
    // box.
    std::copy(m_pImpl->m_afBox, m_pImpl->m_afBox + 6, pBox);
    return true;
}

float CArbolixRT::GetBillboardWidth() const
{
    return m_pImpl ? m_pImpl->m_fBillboardWidth : 0.0f;
}

// The pointer leads into the model held by this tree, so it must not be used after the tree is
// destroyed. The leaf and frond versions work alike.
const float* CArbolixRT::GetBranchMaterial() const
{
    return m_pImpl ? m_pImpl->m_sModel.m_cLighting.m_afBranchMaterial.data() : nullptr;
}

const float* CArbolixRT::GetLeafMaterial() const
{
    return m_pImpl ? m_pImpl->m_sModel.m_cLighting.m_afLeafMaterial.data() : nullptr;
}

const float* CArbolixRT::GetFrondMaterial() const
{
    return m_pImpl ? m_pImpl->m_sModel.m_cLighting.m_afFrondMaterial.data() : nullptr;
}

const float* CArbolixRT::GetLeafBillboardTable(unsigned int* pCount)
{
    // The return type is spelled out because the lambda returns both nullptr and a table pointer,
    // from which no common type can be deduced.
    return Guarded("CArbolixRT::GetLeafBillboardTable", static_cast<const float*>(nullptr), [&]() -> const float* {
        if (!m_pImpl)
            return nullptr;
        return m_pImpl->m_cLeaves.BillboardTable(pCount, m_pImpl->m_cWind);
    });
}

const float* CArbolixRT::GetLeafLodSizeAdjustments()
{
    return Guarded("CArbolixRT::GetLeafLodSizeAdjustments", static_cast<const float*>(nullptr), [&]() -> const float* {
        if (!m_pImpl)
            return nullptr;
        SImpl& s = *m_pImpl;
        if (s.m_vLeafLodSizeAdjustments.empty())
        {
            // After Compute the real number of levels is used, which can differ from the model's
            // setting when the file brings its own leaf levels.
            int nCount = s.m_bComputed ? s.m_nLeafLodCount : s.m_sModel.m_cTreeInfo.m_cLeafInfo.m_nLodLevels;
            // The scale grows evenly with the level: a factor of 0.25 and 3 levels give 1, 1.25
            // and 1.5.
            for (int i = 0; i < nCount; ++i)
                s.m_vLeafLodSizeAdjustments.push_back(1.0f + static_cast<float>(i) * s.m_sModel.m_fLeafLodSizeFactor);
        }
        return s.m_vLeafLodSizeAdjustments.empty() ? nullptr : s.m_vLeafLodSizeAdjustments.data();
    });
}

// Lights the leaves again with the current lighting data. It returns false without an error text
// when static lighting does not apply or there are no leaf lists.
bool CArbolixRT::ComputeLeafStaticLighting()
{
    return Guarded("CArbolixRT::ComputeLeafStaticLighting", false, [&] {
        if (!m_pImpl)
            return false;
        SImpl& s = *m_pImpl;
        const CLightingInfo& li = s.m_sModel.m_cLighting;
        auto& vLists = s.m_sModel.m_cTreeInfo.m_vLeafLods;
        if (li.m_nLeafMethod != 1 || li.m_nLightFlags == 0 || vLists.empty())
            return false;
        LightLeaves(vLists, li, s.GeometryCentre());
        // Before Compute the leaf builder has not been set up, so only the lists are coloured and
        // Setup passes the result on later.
        if (s.m_bComputed)
            s.m_cLeaves.UpdateColors(vLists);
        return true;
    });
}

int CArbolixRT::GetBillboardImageCount() const
{
    return m_pImpl && m_pImpl->m_sModel.m_oComposite ? static_cast<int>(m_pImpl->m_sModel.m_oComposite->m_vBillboardCoords.size()) : 0;
}

bool CArbolixRT::GetHorizontalBillboard() const
{
    return m_pImpl && m_pImpl->m_sModel.m_bHorizontalBillboard;
}

bool CArbolixRT::Get360Billboards() const
{
    return m_pImpl && m_pImpl->m_sModel.m_b360Billboards;
}

int CArbolixRT::GetCollisionObjectCount() const
{
    return m_pImpl && m_pImpl->m_sModel.m_oCollision ? static_cast<int>(m_pImpl->m_sModel.m_oCollision->size()) : 0;
}

// Each output pointer may be null if that value is not wanted. After a Compute with a transform,
// position and dimensions are the transformed ones.
bool CArbolixRT::GetCollisionObject(int nIndex, int* pType, float* pPosition, float* pDimensions) const
{
    if (!m_pImpl || !m_pImpl->m_sModel.m_oCollision)
    {
        SetError("no collision objects are stored with this tree");
        return false;
    }
    const auto& v = *m_pImpl->m_sModel.m_oCollision;
    // A negative index is as far out of range as one past the end.
    if (nIndex < 0 || nIndex >= static_cast<int>(v.size()))
    {
        char sz[128];
        std::snprintf(sz, sizeof sz, "collision object index (%d) exceeds maximum index (%d)", nIndex, static_cast<int>(v.size()));
        SetError(sz);
        return false;
    }
    const CCollisionObject& o = v[nIndex];
    if (pType != nullptr)
        *pType = o.m_nType;
    if (pPosition != nullptr)
        for (int i = 0; i < 3; ++i)
            pPosition[i] = o.m_cPosition[i];
    if (pDimensions != nullptr)
        for (int i = 0; i < 3; ++i)
            pDimensions[i] = o.m_cDimensions[i];
    return true;
}

// The names are not copied: t receives pointers to strings held by the tree, so it must not be
// used after the tree is gone.
bool CArbolixRT::GetTextures(TreeTextures& t) const
{
    return Guarded("CArbolixRT::GetTextures", false, [&] {
        if (!m_pImpl)
            return false;
        const STreeModel& m = m_pImpl->m_sModel;
        t.m_vLeafNames.clear();
        t.m_vFrondNames.clear();
        // Both vectors are filled completely before their data pointers are taken below, because
        // growing a vector can move its storage.
        for (const CLeafTexture& l : m.m_cTreeInfo.m_cLeafInfo.m_vTextures)
            t.m_vLeafNames.push_back(l.m_strName.c_str());
        for (const CFrondTexture& f : m.m_sFronds.m_vTextures)
            t.m_vFrondNames.push_back(f.m_strName.c_str());
        t.m_pBranchTextureFilename = m.m_cTreeInfo.m_strBarkTexture.c_str();
        t.m_nNumLeafTextures = static_cast<int>(t.m_vLeafNames.size());
        t.m_pLeafTextureFilenames = t.m_vLeafNames.empty() ? nullptr : t.m_vLeafNames.data();
        t.m_nNumFrondTextures = static_cast<int>(t.m_vFrondNames.size());
        t.m_pFrondTextureFilenames = t.m_vFrondNames.empty() ? nullptr : t.m_vFrondNames.data();
        // A null name means that the tree has no composite map; the self-shadow name follows the
        // same rule for the projection data.
        t.m_pCompositeFilename = m.m_oComposite ? m.m_oComposite->m_strName.c_str() : nullptr;
        t.m_pSelfShadowFilename = m.m_oProjection ? m.m_oProjection->m_strName.c_str() : nullptr;
        return true;
    });
}

// Fills only the parts selected in uiFlags and leaves the others in rGeometry as they were. A
// level of -1 lets the tree's level of detail decide.
bool CArbolixRT::GetGeometry(TreeGeometry& rGeometry, unsigned int uiFlags, int nBranchLod, int nFrondLod, int nLeafLod)
{
    return Guarded("CArbolixRT::GetGeometry", false, [&] {
        if (!m_pImpl)
            return false;
        SImpl& s = *m_pImpl;
        // Read once and used for all parts, so that strips, leaves and billboards fade at the same
        // point.
        float fLod = s.m_sModel.m_cTreeInfo.m_fLodLevel;
        if (uiFlags & BranchGeometry)
        {
            if (!s.m_bHasBranches)
            {
                SetError("no branch geometry exists, possible prior call to DeleteBranchGeometry");
                return false;
            }
            s.FillStrips(rGeometry.m_sBranches, s.m_cBranches, nBranchLod, fLod);
        }
        if (uiFlags & FrondGeometry)
        {
            if (!s.m_bHasFronds)
            {
                SetError("no frond geometry exists, possible prior call to DeleteFrondGeometry");
                return false;
            }
            s.FillStrips(rGeometry.m_sFronds, s.m_cFronds, nFrondLod, fLod);
        }
        if (uiFlags & LeafGeometryFlag)
            s.FillLeaves(rGeometry, nLeafLod, fLod);
        // The flags are passed on because they also carry the options for the billboard images.
        if (uiFlags & BillboardGeometryFlag)
            s.FillBillboards(rGeometry, uiFlags, fLod);
        return true;
    });
}

int CArbolixRT::GetUserTextCount() const
{
    return m_pImpl ? static_cast<int>(m_pImpl->m_sModel.m_vUserText.size()) : 0;
}

const char* CArbolixRT::GetUserText(int nIndex) const
{
    // An index out of range gives null without an error text, so callers can simply test the
    // result.
    if (!m_pImpl || nIndex < 0 || nIndex >= GetUserTextCount())
        return nullptr;
    return m_pImpl->m_sModel.m_vUserText[nIndex].c_str();
}

// After Compute this is the seed really used, including one drawn for a request of 0, so it can be
// stored to ask for the same seed again.
unsigned int CArbolixRT::GetSeed() const
{
    return m_pImpl ? m_pImpl->m_sModel.m_cTreeInfo.m_uiSeed : 0;
}

float CArbolixRT::GetTreeSize() const
{
    // Still available after DeleteTransientData, which clears only the trunk and the leaves of the
    // growth result.
    return m_pImpl ? m_pImpl->m_sGrowth.m_fTreeSize : 0.0f;
}
