// The tree object: misuse messages, growth (strips, vertices, levels, joining, children),
// determinism within and across processes, and finite geometry for varied models.

#include "ReferenceTrees.h"
#include "treert/ArbolixRT.h"
#include "treert/TreeFileWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <string>

namespace
{
using Bytes = std::vector<unsigned char>;

// Owns a tree that is loaded and, unless asked otherwise, computed from a model. Failures are
// recorded as test failures with the runtime's error text, but construction goes on, since a
// constructor cannot use the fatal assertions.
struct STree
{
    CArbolixRT m_cTree;
    explicit STree(const STreeModel& m, bool bLoadOnly = false, unsigned uiSeed = 1, bool bComposite = false,
                   const float* pTransform = nullptr)
    {
        Bytes v = ModelBytes(m);
        EXPECT_TRUE(m_cTree.LoadTree(v.data(), static_cast<unsigned>(v.size()))) << CArbolixRT::GetLastErrorText();
        // Wind method 0 is chosen so that wind weights are made. It has to be set between loading
        // and Compute, because the setter has no effect afterwards.
        m_cTree.SetBranchWindMethod(0);
        if (!bLoadOnly)
        {
            EXPECT_TRUE(m_cTree.Compute(pTransform, uiSeed, bComposite)) << CArbolixRT::GetLastErrorText();
        }
    }
    // Returns the branch geometry of one level; -1 takes the level chosen by SetLodLevel. The
    // result is a struct of pointers and counts, so the STree must be kept alive while the arrays
    // are read.
    StripGeometry Branches(int nLod)
    {
        TreeGeometry g;
        EXPECT_TRUE(m_cTree.GetGeometry(g, CArbolixRT::BranchGeometry, nLod));
        return g.m_sBranches;
    }
};

// A model with a trunk of the given shape whose children are the last level.
STreeModel SimpleTree(int nSides, int nSegments, float fFrequency, int nLevels = 3)
{
    // The seed and size are fixed and the curves have no variance, so the tests can work out
    // lengths and counts by hand.
    STreeModel m;
    m.m_cTreeInfo.m_fSize = 10.0f;
    m.m_cTreeInfo.m_uiSeed = 5;
    // All levels share the same sides, segments and frequency. The trunk is 1.0 x size 10 = 10
    // units long, and the other levels use a length factor of 0.3.
    for (int i = 0; i < nLevels; ++i)
    {
        CBranchLevel l;
        l.m_cLength = FlatCurve(i == 0 ? 1.0f : 0.3f);
        l.m_cRadius = FlatCurve(0.02f);
        l.m_cRadiusProfile = LinearCurve(1.0f, 0.5f);
        // In these models a start angle of -90 degrees makes the trunk stand upright along the z
        // axis.
        l.m_cStartAngle = FlatCurve(i == 0 ? -90.0f : 45.0f);
        l.m_nSides = nSides;
        l.m_nSegments = nSegments;
        l.m_fFrequency = fFrequency;
        m.m_cTreeInfo.m_vBranchLevels.push_back(l);
    }
    return m;
}

// Checks an array for NaN and infinity. A null pointer passes, since some arrays are left out
// depending on the wind and lighting methods; tests that need an array check for it separately.
bool AllFinite(const float* p, std::size_t n)
{
    if (p == nullptr)
        return true;
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}

// The FNV-1a hash with 64 bits, where the caller passes in the value so far. Several arrays can
// thus be chained into one hash, and their order matters.
std::uint64_t Hash(const void* p, std::size_t n, std::uint64_t h)
{
    const unsigned char* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i)
        h = (h ^ c[i]) * 1099511628211ull;
    return h;
}

// Condenses the branch geometry of level 0 and the bounding box into one number. It works on raw
// bytes, so two trees match only if their floats agree bit for bit; even 0.0 and -0.0 would
// differ.
std::uint64_t GeometryHash(const STreeModel& m)
{
    STree t(m, false, 1, true);
    StripGeometry g = t.Branches(0);
    // The starting value that FNV-1a defines for 64 bits.
    std::uint64_t h = 14695981039346656037ull;
    // The factors are bytes per vertex: 12 for three floats, 8 for two and 4 for one. Strip
    // indices take 2 bytes each.
    h = Hash(g.m_pCoords, 12u * g.m_usVertexCount, h);
    h = Hash(g.m_pNormals, 12u * g.m_usVertexCount, h);
    h = Hash(g.m_pTexCoords0, 8u * g.m_usVertexCount, h);
    h = Hash(g.m_pWindWeights, 4u * g.m_usVertexCount, h);
    for (int i = 0; i < g.m_usStripCount; ++i)
        h = Hash(g.m_pStrips[i], 2u * g.m_pStripLengths[i], h);
    float afBox[6];
    t.m_cTree.GetBoundingBox(afBox);
    return Hash(afBox, sizeof afBox, h);
}
}

// Goes through calls that must fail, first on a tree that is only loaded and then after Compute,
// and compares the exact text of the last error after each.
TEST(TreeObjectTest, MisuseMessages)
{
    STree t(MakeSapling(), true);
    CArbolixRT& r = t.m_cTree;
    struct SCase
    {
        // The calls are stored as functions so that a table can hold calls with different
        // parameters, including static ones.
        std::function<bool()> m_fnCall;
        const char* m_szMessage;
    };
    // NaN is listed beside 1.5 because it fails every comparison: a check written as "below 0 or
    // above 1" would let it through.
    const SCase c_asBefore[] = {
        { [&] { return r.SetLodLevel(1.5f); }, "SetLodLevel() expects a value in the range of 0.0 to 1.0" },
        { [&] { return r.SetLodLevel(std::nanf("")); }, "SetLodLevel() expects a value in the range of 0.0 to 1.0" },
        { [&] { return r.SetLocalMatrices(3, 2); }, "SetLocalMatrices() parameters exceed available wind matrices" },
        { [&] { return r.SetWindStrength(-0.5f); }, "SetWindStrength() expects new wind strength >= 0.0" },
        { [&] { return CArbolixRT::SetCamera(nullptr, nullptr); }, "SetCamera() requires non-NULL position and direction values" },
        { [&] { return CArbolixRT::GetCamera(nullptr, nullptr); }, "GetCamera() requires non-NULL position and direction values" },
        { [&] { return r.GetBoundingBox(nullptr); }, "GetBoundingBox() expects a non-NULL parameter" },
        { [&] { return r.GetCollisionObject(0, nullptr, nullptr, nullptr); }, "no collision objects are stored with this tree" },
    };
    for (const SCase& c : c_asBefore)
    {
        EXPECT_FALSE(c.m_fnCall());
        EXPECT_STREQ(CArbolixRT::GetLastErrorText(), c.m_szMessage);
    }
    EXPECT_TRUE(r.SetLodLevel(0.25f));
    // A refused value must leave the earlier 0.25 in place.
    EXPECT_FALSE(r.SetLodLevel(1.5f));
    EXPECT_EQ(r.GetLodLevel(), 0.25f);
    // The pair (2, 2) is accepted where (3, 2) was refused in the table above, which marks the
    // limit of the available matrices.
    EXPECT_TRUE(r.SetLocalMatrices(2, 2));
    ASSERT_TRUE(r.Compute(nullptr, 1, true));

    // The setters fail once the tree is computed. Compute itself differs: a second call returns
    // true and only leaves a message, so its result is negated to fit the loop.
    const SCase c_asAfter[] = {
        { [&] { return r.SetBranchLightingMethod(1); }, "SetBranchLightingMethod() has no effect after Compute() has been called" },
        { [&] { return r.SetLeafLightingMethod(1); }, "SetLeafLightingMethod() has no effect after Compute() has been called" },
        { [&] { return r.SetFrondLightingMethod(1); }, "SetFrondLightingMethod() has no effect after Compute() has been called" },
        { [&] { return r.SetBranchWindMethod(1); }, "SetBranchWindMethod() has no effect after Compute() has been called" },
        { [&] { return r.SetFrondWindMethod(1); }, "SetFrondWindMethod() has no effect after Compute() has been called" },
        { [&] { return r.SetLeafWindMethod(1); }, "SetLeafWindMethod() has no effect after Compute() has been called" },
        { [&] { return r.SetLocalMatrices(0, 1); }, "SetLocalMatrices() has no effect after Compute() has been called" },
        { [&] { return !r.Compute(nullptr, 1, true); }, "Compute() called more than once for single tree model (ignored)" },
    };
    for (const SCase& c : c_asAfter)
    {
        EXPECT_FALSE(c.m_fnCall());
        EXPECT_STREQ(CArbolixRT::GetLastErrorText(), c.m_szMessage);
    }
    // The first call after Compute succeeds, and the second is refused because the data is gone.
    EXPECT_TRUE(r.DeleteTransientData());
    EXPECT_FALSE(r.DeleteTransientData());
    EXPECT_STREQ(CArbolixRT::GetLastErrorText(), "DeleteTransientData() called with no intact transient data");
    // Geometry stays readable once the growth data is gone.
    EXPECT_GT(t.Branches(0).m_usVertexCount, 0);
}

// Reads back what the model file stores beside the geometry and checks that it arrives unchanged.
TEST(TreeObjectTest, CollisionObjectsTexturesAndUserText)
{
    STree t(MakeBroadleaf());
    CArbolixRT& r = t.m_cTree;
    ASSERT_EQ(r.GetCollisionObjectCount(), 1);
    int nType = -1;
    float afPos[3], afDims[3];
    EXPECT_TRUE(r.GetCollisionObject(0, &nType, afPos, afDims));
    EXPECT_EQ(nType, 1);
    EXPECT_EQ(afDims[1], 12.0f);
    // With one object stored, index 1 is just past the end and -1 lies below the start. Both are
    // refused, and the maximum in the message is the number of objects, not the last valid index.
    for (int n : { 1, -1 })
    {
        EXPECT_FALSE(r.GetCollisionObject(n, &nType, afPos, afDims));
        EXPECT_EQ(std::string(CArbolixRT::GetLastErrorText()),
                  "collision object index (" + std::to_string(n) + ") exceeds maximum index (1)");
    }
    TreeTextures tt;
    EXPECT_TRUE(r.GetTextures(tt));
    EXPECT_STREQ(tt.m_pBranchTextureFilename, "bark.png");
    ASSERT_EQ(tt.m_nNumLeafTextures, 2);
    EXPECT_STREQ(tt.m_pLeafTextureFilenames[1], "oak_leaf_b.png");
    EXPECT_STREQ(tt.m_pCompositeFilename, "broadleaf_composite.png");
    EXPECT_STREQ(tt.m_pSelfShadowFilename, "broadleaf_shadow.png");
    // The broadleaf has no fronds, so the list of frond textures must be empty.
    EXPECT_EQ(tt.m_nNumFrondTextures, 0);
    EXPECT_STREQ(r.GetUserText(0), "broadleaf reference tree");
}

TEST(TreeObjectTest, LeafLodSizeAdjustments)
{
    STree t(MakeSapling());
    const float* p = t.m_cTree.GetLeafLodSizeAdjustments();
    ASSERT_NE(p, nullptr);
    // The factors grow by 0.5 per leaf level, starting from 1.0 for the nearest.
    EXPECT_EQ(std::vector<float>(p, p + 4), (std::vector<float> { 1.0f, 1.5f, 2.0f, 2.5f }));
    // Asking again must give the same pointer, so a caller may keep it instead of fetching it
    // anew.
    EXPECT_EQ(t.m_cTree.GetLeafLodSizeAdjustments(), p);
}

TEST(TreeObjectTest, CameraSetsOnlyWhenChanged)
{
    // The camera is static state shared by all trees. It is set before the tree is made, so that
    // the later call with the same values is no change.
    const float afPos[3] = { 1, 2, 3 }, afDir[3] = { 0, 1, 0 };
    EXPECT_TRUE(CArbolixRT::SetCamera(afPos, afDir));
    float afP[3], afD[3];
    EXPECT_TRUE(CArbolixRT::GetCamera(afP, afD));
    EXPECT_EQ(afP[2], 3.0f);
    EXPECT_EQ(afD[1], 1.0f);

    // A camera change marks the camera-facing leaf corners for rebuilding. A mark left in
    // the computed corners shows whether a later SetCamera notified the trees.
    STree t(MakeSapling());
    TreeGeometry g;
    ASSERT_TRUE(t.m_cTree.GetGeometry(g, CArbolixRT::LeafGeometryFlag, -1, -1, 0));
    // The marking writes through these pointers, so the test stops here if the leaves or their
    // corners are absent.
    ASSERT_TRUE(g.m_sLeaves0.m_bIsActive && g.m_sLeaves0.m_pLeafMapCoords != nullptr);
    const float c_fMark = 12345.0f;
    // GetGeometry is called first so that a rebuild still pending is done before the mark is
    // written; otherwise the next call would wipe it. The cast is needed because the geometry
    // hands out const pointers, and the write goes into the array that the tree itself uses.
    auto mark = [&] {
        ASSERT_TRUE(t.m_cTree.GetGeometry(g, CArbolixRT::LeafGeometryFlag, -1, -1, 0));
        const_cast<float*>(g.m_sLeaves0.m_pLeafMapCoords[0])[0] = c_fMark;
    };
    // Fetches the geometry again, which carries out a pending rebuild, and then looks whether the
    // mark survived.
    auto marked = [&] {
        EXPECT_TRUE(t.m_cTree.GetGeometry(g, CArbolixRT::LeafGeometryFlag, -1, -1, 0));
        return g.m_sLeaves0.m_pLeafMapCoords[0][0] == c_fMark;
    };
    mark();
    EXPECT_TRUE(CArbolixRT::SetCamera(afPos, afDir));
    EXPECT_TRUE(marked()) << "the same camera again rebuilt the leaves";
    // Only the direction changes here and only the position further down, so the two comparisons
    // in SetCamera are tested separately.
    const float afTurned[3] = { 1, 0, 0 };
    EXPECT_TRUE(CArbolixRT::SetCamera(afPos, afTurned));
    EXPECT_FALSE(marked()) << "a turned camera kept the old leaves";
    // The rebuild has overwritten the mark, so it has to be set again before the next step.
    mark();
    const float afMoved[3] = { 1, 2, 4 };
    EXPECT_TRUE(CArbolixRT::SetCamera(afMoved, afTurned));
    EXPECT_FALSE(marked()) << "a moved camera kept the old leaves";
}

TEST(LeafPlacementTest, LeavesSitAheadOfTheirBranchPointAlongTheirDirection)
{
    // A vertical trunk carrying the leaves. Each leaf sits at its point on the trunk plus
    // its direction times its offset (the leaf level's length), the direction tilted 60
    // degrees out from the trunk toward its tip. Two trees differing only in that length
    // place each leaf at the same point and direction, so the leaf moves by the direction
    // times the length difference: 0.866 outward and 0.5 up per unit.
    auto leaves = [](float fLength) {
        // With two levels the trunk is level 0 and its children are the leaf level, so the leaves
        // sit directly on the trunk.
        STreeModel m = SimpleTree(6, 3, 10.0f, 2);
        m.m_cTreeInfo.m_vBranchLevels[1].m_cLength = FlatCurve(fLength);
        // SimpleTree sets no leaf textures, and without them there would be no leaves to compare.
        m.m_cTreeInfo.m_cLeafInfo.m_vTextures = MakeSapling().m_cTreeInfo.m_cLeafInfo.m_vTextures;
        STree t(m);
        TreeGeometry g;
        EXPECT_TRUE(t.m_cTree.GetGeometry(g, CArbolixRT::LeafGeometryFlag, -1, -1, 0));
        const LeafGeometry& l = g.m_sLeaves0;
        // The centres are copied out before the tree, which is local to the lambda, is destroyed.
        return std::vector<float>(l.m_pCenterCoords, l.m_pCenterCoords + 3 * l.m_usLeafCount);
    };
    // Offsets: length x size 10 / 3 segments.
    const std::vector<float> vNear = leaves(0.3f), vFar = leaves(0.6f);
    // The near offset is 0.3 x 10 / 3 = 1 and the far one 0.6 x 10 / 3 = 2, so the difference is 1
    // as well.
    const float fNear = 1.0f, fStep = 1.0f;
    int nMatched = 0;
    for (std::size_t i = 0; i + 2 < vNear.size(); i += 3)
    {
        // The trunk stands on the z axis, so the distance from that axis is the outward part of
        // the offset: sin 60 degrees = 0.866 per unit.
        const float fRadius = std::hypot(vNear[i], vNear[i + 1]);
        EXPECT_NEAR(fRadius, 0.8660254f * fNear, 1e-4f) << "leaf " << i / 3;
        // Leaves are paired by their horizontal direction and not by index, so the test does not
        // rest on both trees listing them in the same order.
        for (std::size_t j = 0; j + 2 < vFar.size(); j += 3)
        {
            const float fFarRadius = std::hypot(vFar[j], vFar[j + 1]);
            const bool bSameDirection = std::abs(vFar[j] / fFarRadius - vNear[i] / fRadius) < 1e-4f &&
                                        std::abs(vFar[j + 1] / fFarRadius - vNear[i + 1] / fRadius) < 1e-4f;
            if (!bSameDirection)
                continue;
            ++nMatched;
            EXPECT_NEAR(fFarRadius - fRadius, 0.8660254f * fStep, 1e-4f) << "leaf " << i / 3;
            // The upward part is cos 60 degrees = 0.5 per unit, and the leaf's point on the trunk
            // drops out of the difference.
            EXPECT_NEAR(vFar[j + 2] - vNear[i + 2], 0.5f * fStep, 1e-4f) << "leaf " << i / 3;
        }
    }
    // Ensures that enough pairs were found; with none the checks in the inner loop would never
    // run.
    EXPECT_GE(nMatched, 5);
}

TEST(BranchGrowthTest, StripLengthsAndVertexCountsFollowSidesAndSegments)
{
    struct SCase
    {
        int m_nSides, m_nSegments;
    };
    // For 6 sides and 3 segments there are 4 rings of 7 vertices, so 28. The strip has 2 x 8 x 3 =
    // 48 indices and therefore 46 triangles.
    for (SCase c : { SCase { 6, 3 }, SCase { 12, 8 }, SCase { 3, 1 } })
    {
        // A single-level tree: the trunk alone.
        STree t(SimpleTree(c.m_nSides, c.m_nSegments, 1.0f, 1));
        StripGeometry g = t.Branches(0);
        // A branch of n segments has a ring of vertices at both ends of each segment, so n + 1
        // rings.
        int nSections = c.m_nSegments + 1;
        // A ring has one vertex more than it has sides: the seam vertex is doubled so that the
        // texture can start and end there with different coordinates.
        EXPECT_EQ(g.m_usVertexCount, (c.m_nSides + 1) * nSections);
        ASSERT_EQ(g.m_usStripCount, 1);
        EXPECT_EQ(g.m_pStripLengths[0], 2 * (c.m_nSides + 2) * (nSections - 1));
        // A triangle strip of n indices makes n - 2 triangles, counting those without area.
        EXPECT_EQ(t.m_cTree.GetBranchTriangleCount(1.0f), 2 * (c.m_nSides + 2) * (nSections - 1) - 2);
    }
}

TEST(BranchGrowthTest, ZeroSegmentsAndLowFrequencyGrowNothing)
{
    // The frequency of 5 would allow children, but without segments not even the trunk gets
    // vertices.
    STree tNone(SimpleTree(6, 0, 5.0f));
    EXPECT_EQ(tNone.Branches(0).m_usVertexCount, 0);
    // frequency x length / size = 0.9: no children; the trunk alone remains.
    STree tAlone(SimpleTree(6, 3, 0.9f));
    EXPECT_EQ(tAlone.Branches(0).m_usVertexCount, 7 * 4);
    // frequency 4: four children of the trunk; level 2 is the leaf level (no leaf textures).
    STree tFour(SimpleTree(6, 3, 4.0f));
    // A branch has 7 x 4 = 28 vertices, and the trunk with its four children makes 140.
    EXPECT_EQ(tFour.Branches(0).m_usVertexCount, 7 * 4 * 5);
}

TEST(BranchGrowthTest, LodLevelsKeepBranchesBySize)
{
    STreeModel m = MakeBroadleaf();
    // The two fractions set how much is kept at the ends of the range: all of it at level 0 and
    // less at the coarsest, which is what the strip counts below compare.
    m.m_cTreeInfo.m_fLargestBranchFraction = 1.0f;
    m.m_cTreeInfo.m_fSmallestBranchFraction = 0.5f;
    STree t(m);
    CArbolixRT& r = t.m_cTree;
    ASSERT_EQ(r.GetBranchLodCount(), 6);
    StripGeometry g0 = t.Branches(0), g5 = t.Branches(5);
    // LOD 0 keeps every branch: all vertices are referenced.
    std::vector<bool> vUsed(g0.m_usVertexCount);
    // The levels share one vertex array and differ in their strips, so walking the indices shows
    // which vertices a level really uses.
    for (int s = 0; s < g0.m_usStripCount; ++s)
        for (int i = 0; i < g0.m_pStripLengths[s]; ++i)
            vUsed[g0.m_pStrips[s][i]] = true;
    EXPECT_EQ(std::count(vUsed.begin(), vUsed.end(), true), g0.m_usVertexCount);
    EXPECT_LT(g5.m_usStripCount, g0.m_usStripCount);
    // Compares each level with the next finer one at the middle of their ranges, away from the
    // edges where rounding could pick a neighbour. For k = 1 the values are 0.75, where 0.25 x 6 =
    // 1.5 gives level 1, and 0.917, where 0.5 gives level 0.
    for (int k = 1; k < 6; ++k)
        EXPECT_LE(r.GetBranchTriangleCount(1.0f - (k + 0.5f) / 6.0f), r.GetBranchTriangleCount(1.0f - (k - 0.5f) / 6.0f));
    // The LOD level selects the index truncate((1 - lod) x count).
    EXPECT_TRUE(r.SetLodLevel(0.0f));
    // At 0.0 the formula gives 6, one past the last level, so the index has to be limited to 5.
    EXPECT_EQ(t.Branches(-1).m_nLodIndex, 5);
    EXPECT_TRUE(r.SetLodLevel(1.0f));
    EXPECT_EQ(t.Branches(-1).m_nLodIndex, 0);
    EXPECT_TRUE(r.SetLodLevel(0.5f));
    // Halfway, 0.5 x 6 = 3 selects level 3.
    EXPECT_EQ(t.Branches(-1).m_nLodIndex, 3);
    EXPECT_EQ(t.Branches(-1).m_fAlphaTestValue, 84.0f);
}

TEST(BranchGrowthTest, CompositeStripsJoinIntoOne)
{
    // The trees differ only in the composite flag, so their strips hold the same branches in the
    // same order.
    STree tSeparate(MakeSapling(), false, 1, false);
    STree tJoined(MakeSapling(), false, 1, true);
    for (int k = 0; k < 6; ++k)
    {
        StripGeometry a = tSeparate.Branches(k), b = tJoined.Branches(k);
        ASSERT_EQ(b.m_usStripCount, 1) << k;
        // Builds the joined strip by hand. Between two strips the last index and the next first
        // index are repeated, so ..., 7 and 9, ... become ..., 7, 7, 9, 9, .... The extra
        // triangles have no area and are not drawn. After a strip of even length the next one
        // starts at an even position again, which keeps its triangles facing the same way.
        std::vector<std::uint16_t> vExpected;
        for (int s = 0; s < a.m_usStripCount; ++s)
        {
            if (!vExpected.empty())
            {
                std::uint16_t uiLast = vExpected.back();
                vExpected.push_back(uiLast);
                vExpected.push_back(a.m_pStrips[s][0]);
            }
            vExpected.insert(vExpected.end(), a.m_pStrips[s], a.m_pStrips[s] + a.m_pStripLengths[s]);
        }
        EXPECT_EQ(std::vector<std::uint16_t>(b.m_pStrips[0], b.m_pStrips[0] + b.m_pStripLengths[0]), vExpected);
    }
}

// Grows each model twice in one process, which would expose random state carried over from one
// tree to the next.
TEST(BranchGrowthTest, SameFileAndSeedGiveIdenticalArrays)
{
    for (const STreeModel& m : { MakeBroadleaf(), MakeConifer(), MakeSapling() })
        EXPECT_EQ(GeometryHash(m), GeometryHash(m));
    // A different seed must change the hash; otherwise the equal hashes above could come from a
    // seed that is ignored.
    EXPECT_NE(GeometryHash(MakeSapling()), [] {
        STreeModel m = MakeSapling();
        m.m_cTreeInfo.m_uiSeed = 100;
        return GeometryHash(m);
    }());
}

// Prints the hash when asked, so that another process can compare.
TEST(BranchGrowthTest, SameArraysInAnotherProcess)
{
    // This branch runs in the child process. It returns before the command below is reached, which
    // keeps the test from starting itself without end.
    if (std::getenv("TREERT_PRINT_HASH") != nullptr)
    {
        std::printf("HASH %llu\n", static_cast<unsigned long long>(GeometryHash(MakeConifer())));
        return;
    }
    // The path is built from this process's own number. The shell resolves it, so /proc/self would
    // name the wrong program. The filter restricts the child to this one test.
    std::string strCommand = "TREERT_PRINT_HASH=1 /proc/" + std::to_string(getpid()) +
                             "/exe --gtest_filter=BranchGrowthTest.SameArraysInAnotherProcess";
    std::FILE* p = popen(strCommand.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char sz[512];
    // Stays 0 if the child prints no hash, and the comparison then fails.
    unsigned long long ullHash = 0;
    // The child's output also holds the test framework's own lines; sscanf does not match them and
    // leaves the value alone.
    while (std::fgets(sz, sizeof sz, p))
        std::sscanf(sz, "HASH %llu", &ullHash);
    pclose(p);
    EXPECT_EQ(ullHash, GeometryHash(MakeConifer()));
}

TEST(BranchGrowthTest, NormalsFaceOutwardAndTransformMoves)
{
    // One level means a trunk alone, so no other branch disturbs the normals or the box.
    STree t(SimpleTree(8, 4, 0.5f, 1));
    StripGeometry g = t.Branches(0);
    ASSERT_NE(g.m_pNormals, nullptr);
    for (int i = 0; i < g.m_usVertexCount; ++i)
    {
        // The trunk stands on the z axis: the normal points away from it.
        float fDot = g.m_pNormals[3 * i] * g.m_pCoords[3 * i] + g.m_pNormals[3 * i + 1] * g.m_pCoords[3 * i + 1];
        EXPECT_GT(fDot, 0.0f) << i;
    }
    // The box holds the three minima followed by the three maxima, so entry 0 is the lowest x and
    // entry 5 the highest z. The trunk is 1.0 x 10 units high.
    float afBox[6], afMoved[6];
    t.m_cTree.GetBoundingBox(afBox);
    EXPECT_NEAR(afBox[5], 10.0f, 0.01f);
    // The shift is in the last four entries: 100 in x and 5 in z.
    const float afTranslate[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 100, 0, 5, 1 };
    STree tMoved(SimpleTree(8, 4, 0.5f, 1), false, 1, false, afTranslate);
    tMoved.m_cTree.GetBoundingBox(afMoved);
    EXPECT_NEAR(afMoved[0], afBox[0] + 100.0f, 1e-3f);
    EXPECT_NEAR(afMoved[5], afBox[5] + 5.0f, 1e-3f);
}

// Compares the default wind method with method 0, both made from the same bytes.
TEST(BranchGrowthTest, WindWeightsAndMatrixIndices)
{
    STreeModel m = MakeSapling();
    Bytes v = ModelBytes(m);
    CArbolixRT t;
    ASSERT_TRUE(t.LoadTree(v.data(), static_cast<unsigned>(v.size())));
    TreeGeometry g;
    {
        // The default wind method 2 makes no wind data.
        CArbolixRT u;
        ASSERT_TRUE(u.LoadTree(v.data(), static_cast<unsigned>(v.size())));
        ASSERT_TRUE(u.Compute(nullptr, 1, true));
        ASSERT_TRUE(u.GetGeometry(g, CArbolixRT::BranchGeometry));
        EXPECT_EQ(g.m_sBranches.m_pWindWeights, nullptr);
        EXPECT_EQ(g.m_sBranches.m_pWindMatrixIndices, nullptr);
    }
    // The wind method and the matrix range must both be set before Compute; afterwards the setters
    // are refused.
    ASSERT_TRUE(t.SetBranchWindMethod(0));
    ASSERT_TRUE(t.SetLocalMatrices(1, 2));
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::BranchGeometry));
    const StripGeometry& s = g.m_sBranches;
    ASSERT_NE(s.m_pWindMatrixIndices, nullptr);
    // Records which of the two indices occur, so that a tree using just one of them fails.
    bool bSeen[2] = { false, false };
    for (int i = 0; i < s.m_usVertexCount; ++i)
    {
        // This has to be a fatal check, because the next line turns the index into an array
        // position by subtracting 1.
        ASSERT_TRUE(s.m_pWindMatrixIndices[i] == 1 || s.m_pWindMatrixIndices[i] == 2);
        bSeen[s.m_pWindMatrixIndices[i] - 1] = true;
        ASSERT_GE(s.m_pWindWeights[i], 0.0f);
        ASSERT_LE(s.m_pWindWeights[i], 1.0f);
    }
    EXPECT_TRUE(bSeen[0] && bSeen[1]);
    // The trunk (shallower than the wind level) does not move.
    EXPECT_EQ(s.m_pWindWeights[0], 0.0f);
}

TEST(BranchGrowthTest, VariedModelsGiveFiniteGeometryOrAClearError)
{
    // The generator has a fixed seed, so a failing tree can be produced again.
    std::mt19937 cGen(2024);
    // Draws a float between a and b from the shared generator; each call moves it on, so adding a
    // draw changes all the values after it.
    auto u = [&cGen](float a, float b) { return std::uniform_real_distribution<float>(a, b)(cGen); };
    int nComputed = 0;
    for (int nTree = 0; nTree < 40; ++nTree)
    {
        // The remainders by 3, 4, 5 and 2 combine the base models with different special cases
        // across the 40 trees.
        STreeModel m = nTree % 3 == 0 ? MakeBroadleaf() : (nTree % 3 == 1 ? MakeSapling() : MakeConifer());
        m.m_cTreeInfo.m_uiSeed = static_cast<unsigned>(nTree + 2);
        for (CBranchLevel& l : m.m_cTreeInfo.m_vBranchLevels)
        {
            // Straight up or down branches, strong gravity, flares and odd shapes.
            l.m_cStartAngle = FlatCurve(nTree % 4 == 0 ? 0.0f : u(-180.0f, 180.0f), u(0.0f, 30.0f));
            l.m_cGravityProfile = FlatCurve(u(0.0f, 1.0f));
            l.m_cGravityScale = FlatCurve(u(0.0f, 3.0f));
            // The conversion cuts off the fraction, so trees without flares occur as well.
            l.m_sFlares.m_nCount = static_cast<int>(u(0.0f, 5.0f));
            l.m_sFlares.m_fSectionExponent = u(0.2f, 3.0f);
            l.m_fFirstChild = u(0.0f, 1.0f);
            // Every fifth tree has its first and last child at the same point, which makes the
            // range for children empty.
            l.m_fLastChild = nTree % 5 == 0 ? l.m_fFirstChild : u(0.0f, 1.0f);
        }
        m.m_cTreeInfo.m_cLeafInfo.m_nCollisionMode = nTree % 3;
        m.m_cTreeInfo.m_cLeafInfo.m_nReferenceDepth = nTree % 4;
        Bytes v = ModelBytes(m);
        CArbolixRT t;
        ASSERT_TRUE(t.LoadTree(v.data(), static_cast<unsigned>(v.size())));
        t.SetBranchWindMethod(0);
        // Failing is allowed for such values, but it must come with an error text.
        if (!t.Compute(nullptr, 1, nTree % 2 == 0))
        {
            EXPECT_STRNE(CArbolixRT::GetLastErrorText(), "");
            continue;
        }
        ++nComputed;
        TreeGeometry g;
        ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::AllGeometry));
        const StripGeometry& s = g.m_sBranches;
        std::size_t n = s.m_usVertexCount;
        EXPECT_TRUE(AllFinite(s.m_pCoords, 3 * n) && AllFinite(s.m_pNormals, 3 * n) && AllFinite(s.m_pBinormals, 3 * n) &&
                    AllFinite(s.m_pTangents, 3 * n) && AllFinite(s.m_pTexCoords0, 2 * n) && AllFinite(s.m_pWindWeights, n))
            << nTree;
        float afBox[6];
        t.GetBoundingBox(afBox);
        EXPECT_TRUE(AllFinite(afBox, 6));
    }
    // At most 9 of the 40 trees may be refused; otherwise the geometry checks would cover too
    // little.
    EXPECT_GT(nComputed, 30);
}

TEST(BranchGrowthTest, VerticalBranchesWithGravityStayFinite)
{
    // Every level points straight up with gravity: the bending axis is the zero vector.
    STreeModel m = SimpleTree(6, 4, 3.0f, 3);
    for (CBranchLevel& l : m.m_cTreeInfo.m_vBranchLevels)
    {
        l.m_cStartAngle = FlatCurve(-90.0f);
        l.m_cGravityProfile = FlatCurve(0.9f);
        l.m_cGravityScale = FlatCurve(1.0f);
    }
    m.m_cTreeInfo.m_vBranchLevels[1].m_cStartAngle = FlatCurve(0.0f);
    STree t(m);
    StripGeometry g = t.Branches(0);
    // An empty tree would count as finite, so there must be vertices for the next checks to mean
    // anything.
    EXPECT_GT(g.m_usVertexCount, 0);
    EXPECT_TRUE(AllFinite(g.m_pCoords, 3u * g.m_usVertexCount));
    EXPECT_TRUE(AllFinite(g.m_pNormals, 3u * g.m_usVertexCount));
}

TEST(BranchGrowthTest, HostileCountsFailComputeCleanly)
{
    // Each case changes one thing in a valid sapling, so the message can be traced to that change.
    struct SCase
    {
        std::function<void(STreeModel&)> m_fnChange;
        const char* m_szMessage;
    };
    // The first case asks for 4001 x 41 = 164041 trunk vertices, more than a 16-bit index can
    // address. The frequency of 1e9 must be stopped by the limit on growth steps, before time or
    // memory runs out.
    const SCase c_asCases[] = {
        { [](STreeModel& m) { m.m_cTreeInfo.m_vBranchLevels[0].m_nSides = 4000; m.m_cTreeInfo.m_vBranchLevels[0].m_nSegments = 40; },
          "CArbolixRT::Compute - failed [branch vertices exceed 65535]" },
        { [](STreeModel& m) { m.m_cTreeInfo.m_vBranchLevels[0].m_nSides = 0; },
          "CArbolixRT::Compute - failed [branch level 0 needs at least one side]" },
        { [](STreeModel& m) { m.m_cTreeInfo.m_vBranchLevels[0].m_fFrequency = 1e9f; },
          "CArbolixRT::Compute - failed [tree model asks for more than 16000000 growth steps]" },
        { [](STreeModel& m) { m.m_cTreeInfo.m_fSize = std::nanf(""); },
          "CArbolixRT::Compute - failed [the tree model yields geometry that is not finite (check its sizes and curves)]" },
        // Billboard images are handed out as the file holds them.
        { [](STreeModel& m) {
              m.m_oComposite.emplace();
              m.m_oComposite->m_vBillboardCoords.push_back({ 1, 1, 0, 1, 0, std::nanf(""), 1, 0 });
          },
          "CArbolixRT::Compute - failed [the tree model yields geometry that is not finite (check its sizes and curves)]" },
    };
    for (const SCase& c : c_asCases)
    {
        STreeModel m = MakeSapling();
        c.m_fnChange(m);
        Bytes v = ModelBytes(m);
        CArbolixRT t;
        // Loading succeeds in all these cases; the limits are enforced by Compute.
        ASSERT_TRUE(t.LoadTree(v.data(), static_cast<unsigned>(v.size())));
        EXPECT_FALSE(t.Compute(nullptr, 1, true));
        EXPECT_STREQ(CArbolixRT::GetLastErrorText(), c.m_szMessage);
        TreeGeometry g;
        // After a failed Compute the geometry can still be requested, and it is empty rather than
        // half built.
        EXPECT_TRUE(t.GetGeometry(g, CArbolixRT::BranchGeometry));
        EXPECT_EQ(g.m_sBranches.m_usVertexCount, 0);
    }
}

TEST(TreeObjectTest, DestroyedTreesLeaveTheProcessWideList)
{
    // The count covers the whole process, so the test compares against its starting value and does
    // not assume 0.
    const std::size_t uBefore = CArbolixRT::LiveTreeCount();
    {
        STree t(MakeSapling());
        EXPECT_EQ(CArbolixRT::LiveTreeCount(), uBefore + 1);
        {
            // Three trees without a model count as well, giving 4 together with the outer one, and
            // they leave the list at the end of this block.
            CArbolixRT aTrees[3];
            EXPECT_EQ(CArbolixRT::LiveTreeCount(), uBefore + 4);
        }
        EXPECT_EQ(CArbolixRT::LiveTreeCount(), uBefore + 1);
    }
    EXPECT_EQ(CArbolixRT::LiveTreeCount(), uBefore);
    // Events reach only living trees (a dangling entry would fault under the sanitizer).
    CArbolixRT::NotifyAllTreesOfEvent(0);
    // The calls have no result to check; the test is that they return with the destroyed trees no
    // longer in the list.
    CArbolixRT::NotifyAllTreesOfEvent(1);
    CArbolixRT::SetTime(1.0f);
}
