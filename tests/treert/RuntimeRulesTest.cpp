// The tree object's rules where a reading of the runtime found it wrong: static leaf
// colours, leaf triangle counts, dropping transient data, level counts of 0 and frond
// texture orientation in the composite map.

#include "ReferenceTrees.h"
#include "treert/ArbolixRT.h"
#include "treert/LeafGeometry.h"
#include "treert/TreeFileWriter.h"
#include "treert/TreeGrowth.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using Bytes = std::vector<unsigned char>;

// Serialises the model with ModelBytes and feeds the bytes to LoadTree, so the tests go through
// the same parsing as a file would. The result is returned rather than asserted, because some
// cases expect the load to fail.
bool Load(CArbolixRT& t, const STreeModel& m)
{
    // The bytes need a named variable: LoadTree takes a raw pointer and a length, so the buffer
    // must stay alive for the whole call.
    Bytes v = ModelBytes(m);
    return t.LoadTree(v.data(), static_cast<unsigned>(v.size()));
}

// A trunk whose 12 children are blade fronds with one frond texture.
STreeModel BladeFrondTree()
{
    // The curves are constant and have no variance, so lengths, radii and angles come out the same
    // for each branch of a level.
    STreeModel m;
    m.m_cTreeInfo.m_fSize = 10.0f;
    m.m_cTreeInfo.m_uiSeed = 9;
    for (int i = 0; i < 3; ++i)
    {
        // Level 0 is the trunk, level 1 carries the fronds and level 2 is the last level.
        CBranchLevel l;
        l.m_cLength = FlatCurve(i == 0 ? 1.0f : 0.3f);
        l.m_cRadius = FlatCurve(0.02f);
        l.m_cRadiusProfile = FlatCurve(1.0f);
        l.m_cStartAngle = FlatCurve(i == 0 ? -90.0f : 60.0f);
        l.m_nSides = 6;
        // The frond level gets 5 segments against 3 elsewhere, which gives the fronds more
        // vertices along their length to compare.
        l.m_nSegments = i == 1 ? 5 : 3;
        // The trunk alone has a frequency above 0. With a length factor of 1.0 that yields 12
        // children, and those children grow none of their own.
        l.m_fFrequency = i == 0 ? 12.0f : 0.0f;
        m.m_cTreeInfo.m_vBranchLevels.push_back(l);
    }
    SFrondValues& f = m.m_sFronds;
    f.m_bEnabled = true;
    // The level index counts from 0, so 1 turns the trunk's direct children into fronds.
    f.m_nLevel = 1;
    f.m_nType = 0;
    f.m_nBlades = 2;
    f.m_vTextures = { { "frond.png", 0.5f, 1.0f, 0.0f, 0.0f } };
    return m;
}

// Counts the triangles to be drawn from the two leaf slots of a geometry result. During a
// transition two leaf levels can be active together, so both slots are added. A leaf is a quad of
// 2 triangles: slots with 30 and 10 active leaves give 80, and an inactive slot adds 0 whatever
// its count holds.
int LeafTrianglesIn(const TreeGeometry& g)
{
    int n = 0;
    for (const LeafGeometry* p : { &g.m_sLeaves0, &g.m_sLeaves1 })
        n += p->m_bIsActive ? 2 * p->m_usLeafCount : 0;
    return n;
}
}

// The packed colour is the clamped sum scaled by the leaf's colour scale.
TEST(LeafStaticLightingTest, ClampsTheSumBeforeTheColourScale)
{
    // The cases separate clamping before the scale from clamping after it. A diffuse of 1.5 at
    // scale 128 is clamped to 1.0 and gives 128, where the unclamped product would be 192. A
    // diffuse of 0.5 at scale 255 gives 127.5, which is expected as 128, so the result is rounded
    // and not cut off.
    struct SCase
    {
        float m_fDiffuse; // light diffuse: the sum for a white leaf facing the light
        std::uint8_t m_ucScale;
        std::uint32_t m_uiRed;
    };
    const SCase c_asCases[] = { { 1.5f, 128, 128 }, { 3.0f, 64, 64 }, { 0.5f, 128, 64 }, { 0.5f, 255, 128 }, { 1.0f, 255, 255 } };
    // Lights are static state shared by all trees in the process. Lights 1 to 7 are switched off
    // so that nothing left on elsewhere adds to the sum from light 0.
    for (int i = 1; i < 8; ++i)
        CArbolixRT::SetLightEnabled(i, false);
    CLightingInfo li;
    li.m_nLeafMethod = 1;
    li.m_nLightFlags = 1;
    li.m_afLeafMaterial = {};
    for (const SCase& c : c_asCases)
    {
        // The case's diffuse value is written to three neighbouring entries, so the colour
        // channels are lit alike and checking red is enough.
        const float afLight[16] = { 0, 0, 1, c.m_fDiffuse, c.m_fDiffuse, c.m_fDiffuse, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0 };
        CArbolixRT::SetLightAttributes(0, afLight);
        CArbolixRT::SetLightEnabled(0, true);
        CLodLeaf l;
        // The normal points along +z, toward the light, so the diffuse term is not reduced by the
        // angle.
        l.m_cNormal = { 0, 0, 1 };
        l.m_ucColorScale = c.m_ucScale;
        // LightLeaves takes a list of leaf levels and writes the colour into the leaves in place,
        // hence one level with one leaf that is read back afterwards.
        std::vector<std::vector<CLodLeaf>> v { { l } };
        LightLeaves(v, li, { 0, 0, 0 });
        // Red is the lowest byte of the packed colour.
        EXPECT_EQ(v[0][0].m_uiColor & 0xFFu, c.m_uiRed) << "diffuse " << c.m_fDiffuse << ", scale " << int(c.m_ucScale);
        // The top byte stays at 255 in all cases, so the colour scale must not reach it.
        EXPECT_EQ(v[0][0].m_uiColor >> 24, 255u);
    }
    // The light is static as well and would otherwise stay on for tests that run later in this
    // process.
    CArbolixRT::SetLightEnabled(0, false);
}

// The leaf triangle count at a level is that of the leaves GetGeometry returns there,
// the billboard stage included, for smooth and popping transitions.
TEST(LeafTriangleCountTest, MatchesTheLeavesGetGeometryReturns)
{
    for (bool bBillboards : { false, true })
        for (int nMode : { 1, 0 })
        {
            // This switch is static and outlives the tree, so it is set again for each combination
            // and put back to false at the end of the test.
            CArbolixRT::SetBillboardLod(bBillboards);
            STreeModel m = MakeBroadleaf();
            m.m_nLodMode = nMode;
            CArbolixRT t;
            ASSERT_TRUE(Load(t, m));
            ASSERT_TRUE(t.Compute(nullptr, 1, true)) << CArbolixRT::GetLastErrorText();
            // The level count stays at 4 in both settings: the billboard stage is not counted as a
            // leaf level.
            ASSERT_EQ(t.GetLeafLodCount(), 4);
            int nNonZero = 0;
            // The 101 levels are computed from an integer, so 0 and 1 are hit exactly and no
            // rounding error builds up along the way.
            for (int k = 0; k <= 100; ++k)
            {
                const float fLod = static_cast<float>(k) / 100.0f;
                // The level must be set before GetGeometry and before the overload without an
                // argument, as both work from the current level. The overload with an argument is
                // given the same value and must agree with them.
                ASSERT_TRUE(t.SetLodLevel(fLod));
                TreeGeometry g;
                ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::LeafGeometryFlag));
                const int nDrawn = LeafTrianglesIn(g);
                EXPECT_EQ(t.GetLeafTriangleCount(), nDrawn) << "lod " << fLod << " billboards " << bBillboards << " mode " << nMode;
                EXPECT_EQ(t.GetLeafTriangleCount(fLod), nDrawn);
                // Counts the levels at which leaves were drawn. Without the check below, a runtime
                // that returned no leaves would pass, since 0 equals 0.
                nNonZero += nDrawn > 0;
            }
            EXPECT_GT(nNonZero, 50);
        }
    // Far away with billboards only the billboard is drawn; at 0.3 the fourth level.
    CArbolixRT::SetBillboardLod(true);
    CArbolixRT t;
    ASSERT_TRUE(Load(t, MakeBroadleaf()));
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    // With the billboard stage on, level 0.0 leaves no leaf triangles at all.
    EXPECT_EQ(t.GetLeafTriangleCount(0.0f), 0);
    TreeGeometry g;
    // The last argument asks for leaf level 3 directly, counted from 0 and independent of the
    // current level of detail. That gives the expected count for 0.3 without using the selection
    // under test.
    ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::LeafGeometryFlag, -1, -1, 3));
    EXPECT_EQ(t.GetLeafTriangleCount(0.3f), 2 * g.m_sLeaves0.m_usLeafCount);
    CArbolixRT::SetBillboardLod(false);
}

// Before Compute there is no transient data: the call is refused and the loaded model,
// leaf lists included, still grows the full tree.
TEST(TransientDataTest, RefusedBeforeComputeAndOnceDropped)
{
    // The model carries ready-made leaf lists, so a refused call that dropped loaded data would
    // show up as missing leaves after Compute.
    STreeModel m = MakeSapling();
    m.m_cTreeInfo.m_bHasLeafLod = true;
    CLodLeaf l;
    l.m_cPosition = { 0.1f, 0.2f, 3.0f };
    l.m_cNormal = { 0, 0, 1 };
    // The levels hold 3 leaves and 1 leaf. The different sizes make it visible if a level is lost
    // or swapped, and the level count set below matches the two lists.
    m.m_cTreeInfo.m_vLeafLods = { { l, l, l }, { l } };
    m.m_cTreeInfo.m_cLeafInfo.m_nLodLevels = 2;

    // This tree never sees the early DeleteTransientData call and serves as the reference for the
    // other one.
    CArbolixRT cUntouched;
    ASSERT_TRUE(Load(cUntouched, m));
    ASSERT_TRUE(cUntouched.Compute(nullptr, 1, true));

    CArbolixRT t;
    ASSERT_TRUE(Load(t, m));
    // The call comes after loading but before Compute, when there is data that could be damaged
    // but nothing transient to drop.
    EXPECT_FALSE(t.DeleteTransientData());
    EXPECT_STREQ(CArbolixRT::GetLastErrorText(), "DeleteTransientData() called with no intact transient data");
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    EXPECT_EQ(t.GetLeafLodCount(), 2);
    EXPECT_EQ(t.GetBranchLodCount(), cUntouched.GetBranchLodCount());
    for (int nLod = 0; nLod < 2; ++nLod)
    {
        TreeGeometry a, b;
        // The three indices select the branch, frond and leaf level in that order; -1 is passed
        // for the fronds, which are not requested here.
        ASSERT_TRUE(t.GetGeometry(a, CArbolixRT::BranchGeometry | CArbolixRT::LeafGeometryFlag, nLod, -1, nLod));
        ASSERT_TRUE(cUntouched.GetGeometry(b, CArbolixRT::BranchGeometry | CArbolixRT::LeafGeometryFlag, nLod, -1, nLod));
        // The exact counts tie the leaves to the lists in the model. Comparing the two trees alone
        // would not notice if both had lost them.
        EXPECT_EQ(a.m_sLeaves0.m_usLeafCount, nLod == 0 ? 3 : 1);
        EXPECT_EQ(a.m_sLeaves0.m_usLeafCount, b.m_sLeaves0.m_usLeafCount);
        EXPECT_GT(a.m_sBranches.m_usVertexCount, 0);
        EXPECT_EQ(a.m_sBranches.m_usVertexCount, b.m_sBranches.m_usVertexCount);
    }
    // The data can be dropped once after Compute. The second call finds nothing left and fails
    // with the same message as the call made too early.
    EXPECT_TRUE(t.DeleteTransientData());
    EXPECT_FALSE(t.DeleteTransientData());
    EXPECT_STREQ(CArbolixRT::GetLastErrorText(), "DeleteTransientData() called with no intact transient data");
}

// A leaf level count of 0 (7000) and a frond level count of 0 (13009) are valid files; the
// engine's branch and leaf level counts (9007, 9011) must stay at 1 or more.
TEST(LevelCountTest, ZeroIsValidWhereTheAlgorithmsAllowIt)
{
    struct SCase
    {
        const char* m_szName;
        // A plain function pointer is enough, because the lambdas in the table capture nothing and
        // convert to it.
        STreeModel (*m_fnMake)();
        const char* m_szLoadError; // nullptr: loads and computes
    };
    // Two cases leave the count at 0 where the file format allows it and must compute. The other
    // two set the engine's own counts to 0 and must already fail in LoadTree, before Compute is
    // reached.
    const SCase c_asCases[] = {
        { "leaf lod count 0",
          [] {
              STreeModel m = MakeBroadleaf();
              m.m_cTreeInfo.m_bHasLeafLod = true;
              m.m_cTreeInfo.m_vLeafLods.clear();
              return m;
          },
          nullptr },
        { "frond lod count 0",
          [] {
              STreeModel m = BladeFrondTree();
              m.m_sFronds.m_nLodLevels = 0;
              return m;
          },
          nullptr },
        { "branch engine lod count 0",
          [] {
              STreeModel m = MakeSapling();
              m.m_cTreeInfo.m_nBranchLodLevels = 0;
              return m;
          },
          "malformed engine lod data" },
        { "leaf engine lod count 0",
          [] {
              STreeModel m = MakeSapling();
              m.m_cTreeInfo.m_cLeafInfo.m_nLodLevels = 0;
              return m;
          },
          "malformed engine lod data" },
    };
    for (const SCase& c : c_asCases)
    {
        SCOPED_TRACE(c.m_szName);
        CArbolixRT t;
        bool bLoaded = Load(t, c.m_fnMake());
        if (c.m_szLoadError != nullptr)
        {
            EXPECT_FALSE(bLoaded);
            // LoadTree wraps the reason in its own text, and the inner empty brackets are part of
            // the message, so the whole string is compared.
            EXPECT_EQ(std::string(CArbolixRT::GetLastErrorText()),
                      std::string("CArbolixRT::LoadTree - failed [") + c.m_szLoadError + " []]");
            // A tree that failed to load has nothing to compute, so the remaining checks are
            // skipped.
            continue;
        }
        ASSERT_TRUE(bLoaded) << CArbolixRT::GetLastErrorText();
        ASSERT_TRUE(t.Compute(nullptr, 1, true)) << CArbolixRT::GetLastErrorText();
        TreeGeometry g;
        ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::AllGeometry));
        // A level count of 0 for leaves or fronds must not cost the tree its branches.
        EXPECT_GT(g.m_sBranches.m_usVertexCount, 0);
        // The checks are chosen by the case's name; renaming the leaf case would send it to the
        // frond checks.
        if (std::string(c.m_szName) == "leaf lod count 0")
        {
            EXPECT_EQ(t.GetLeafLodCount(), 0);
            EXPECT_FALSE(g.m_sLeaves0.m_bIsActive);
            EXPECT_EQ(t.GetLeafTriangleCount(), 0);
        }
        else
        {
            EXPECT_EQ(t.GetFrondLodCount(), 0);
            // An index of -1 says that no frond level is selected.
            EXPECT_EQ(g.m_sFronds.m_nLodIndex, -1);
            EXPECT_EQ(t.GetFrondTriangleCount(), 0);
        }
    }
}

// Frond texture coordinates go through the entry's four corners in order, so a mirrored
// or turned entry shows the texture mirrored or turned.
TEST(FrondCompositeTest, EntryCornersKeepOrientation)
{
    // Returns the frond texture coordinates for one composite entry, or the unmapped ones when
    // given nullptr. The floats are copied into a vector because the geometry only points at them
    // and the tree ends with the lambda.
    auto texCoords = [](const TexCoords8* pEntry) {
        STreeModel m = BladeFrondTree();
        if (pEntry != nullptr)
        {
            m.m_oComposite.emplace();
            m.m_oComposite->m_vFrondCoords = { *pEntry };
        }
        CArbolixRT t;
        EXPECT_TRUE(Load(t, m));
        EXPECT_TRUE(t.Compute(nullptr, 1, false)) << CArbolixRT::GetLastErrorText();
        TreeGeometry g;
        EXPECT_TRUE(t.GetGeometry(g, CArbolixRT::FrondGeometry, -1, 0));
        const StripGeometry& f = g.m_sFronds;
        return std::vector<float>(f.m_pTexCoords0, f.m_pTexCoords0 + 2 * f.m_usVertexCount);
    };
    // The run without a composite map gives the unit coordinates from which the expected values of
    // all cases are computed.
    const std::vector<float> vUnit = texCoords(nullptr);
    // More than 20 floats means more than 10 vertices, so the loops below cannot pass on empty
    // fronds.
    ASSERT_GT(vUnit.size(), 20u);

    struct SCase
    {
        const char* m_szName;
        TexCoords8 m_afEntry; // corners 0..3: unit (0, 1), (1, 1), (1, 0), (0, 0)
        float (*m_fnS)(float s, float t);
        float (*m_fnT)(float s, float t);
    };
    // The functions follow from the corners. In the quarter turn, unit corner (0, 1) goes to (0,
    // 0) and (1, 1) goes to (0, 1), so s becomes 1 - t and t becomes s. In the last case (0, 1)
    // goes to (1, 0.5), which is 1 - 0.5 x 0 and 0.5 x 1.
    const SCase c_asCases[] = {
        { "upright", { 0, 1, 1, 1, 1, 0, 0, 0 }, [](float s, float) { return s; }, [](float, float t) { return t; } },
        { "mirrored in s", { 1, 1, 0, 1, 0, 0, 1, 0 }, [](float s, float) { return 1 - s; }, [](float, float t) { return t; } },
        { "mirrored in t", { 0, 0, 1, 0, 1, 1, 0, 1 }, [](float s, float) { return s; }, [](float, float t) { return 1 - t; } },
        { "turned a quarter", { 0, 0, 0, 1, 1, 1, 1, 0 }, [](float, float t) { return 1 - t; }, [](float s, float) { return s; } },
        { "mirrored quarter of the map",
          { 1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 1.0f, 0.0f },
          [](float s, float) { return 1.0f - 0.5f * s; },
          [](float, float t) { return 0.5f * t; } },
    };
    for (const SCase& c : c_asCases)
    {
        SCOPED_TRACE(c.m_szName);
        const std::vector<float> v = texCoords(&c.m_afEntry);
        // The model and seeds are the same in both runs, so the vertices correspond by index and
        // the sizes must match before they are compared.
        ASSERT_EQ(v.size(), vUnit.size());
        for (std::size_t i = 0; i + 1 < v.size(); i += 2)
        {
            EXPECT_NEAR(v[i], c.m_fnS(vUnit[i], vUnit[i + 1]), 1e-5f) << "vertex " << i / 2;
            EXPECT_NEAR(v[i + 1], c.m_fnT(vUnit[i], vUnit[i + 1]), 1e-5f) << "vertex " << i / 2;
        }
    }
}
