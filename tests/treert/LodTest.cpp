// Second half of the runtime: LOD transitions and billboards, fronds, leaves and their
// tables, CPU wind and static lighting.

#include "ReferenceTrees.h"
#include "treert/ArbolixRT.h"
#include "treert/LevelOfDetail.h"
#include "treert/TreeFileWriter.h"
#include "treert/TreeGrowth.h"
#include "treert/TreeMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <utility>

namespace
{
using Bytes = std::vector<unsigned char>;

bool Load(CArbolixRT& t, const STreeModel& m)
{
    Bytes v = ModelBytes(m);
    return t.LoadTree(v.data(), static_cast<unsigned>(v.size()));
}

// A trunk of 16 children that become fronds (level 1) with the given shape.
STreeModel FrondTree(int nType, int nSegments, int nBlades, int nProfilePoints, int nChildren = 16)
{
    STreeModel m;
    m.m_cTreeInfo.m_fSize = 10.0f;
    m.m_cTreeInfo.m_uiSeed = 9;
    for (int i = 0; i < 3; ++i)
    {
        CBranchLevel l;
        l.m_cLength = FlatCurve(i == 0 ? 1.0f : 0.3f);
        l.m_cRadius = FlatCurve(0.02f);
        l.m_cRadiusProfile = FlatCurve(1.0f);
        l.m_cStartAngle = FlatCurve(i == 0 ? -90.0f : 60.0f);
        l.m_nSides = 6;
        l.m_nSegments = i == 1 ? nSegments : 3;
        l.m_fFrequency = i == 0 ? static_cast<float>(nChildren) : 0.0f;
        m.m_cTreeInfo.m_vBranchLevels.push_back(l);
    }
    SFrondValues& f = m.m_sFronds;
    f.m_bEnabled = true;
    f.m_nLevel = 1;
    f.m_nType = nType;
    f.m_nBlades = nBlades;
    f.m_nProfilePoints = nProfilePoints;
    f.m_vTextures = { { "frond.png", 0.5f, 1.0f, 10.0f, 20.0f } };
    f.m_fSmallestFraction = 1.0f; // every level keeps every frond
    return m;
}

float Fade(float fAlpha, float fPower)
{
    return 84.0f + 171.0f * std::pow(fAlpha, fPower);
}
}

TEST(TransitionTest, TableAcrossBoundaries)
{
    // Boundaries of four levels lie at lod 0.75, 0.5 and 0.25; zones are 0.07 wide each side.
    struct SCase
    {
        float m_fLod;
        int m_nCount;
        STransition m_sExpected;
    };
    const float fEntering = (0.07f - 0.06f) / 0.14f; // B 0.06 before the boundary
    const SCase c_asCases[] = {
        { 1.0f, 4, { 0, 84.0f, -1, 255.0f } },
        { 0.0f, 4, { 3, 84.0f, -1, 255.0f } },
        { 0.83f, 4, { 0, 84.0f, -1, 255.0f } },
        { 0.81f, 4, { 0, Fade(fEntering, 0.7f), 1, Fade(1.0f - fEntering, 0.7f) } },
        { 0.75f, 4, { 0, Fade(0.5f, 0.7f), 1, Fade(0.5f, 0.7f) } },
        { 0.69f, 4, { 0, Fade(1.0f - fEntering, 0.7f), 1, Fade(fEntering, 0.7f) } },
        { 0.67f, 4, { 1, 84.0f, -1, 255.0f } },
        { 0.26f, 5, { 3, Fade(fEntering, 0.7f), 4, Fade(1.0f - fEntering, 0.7f) } },
        { 0.5f, 1, { 0, 84.0f, -1, 255.0f } },
    };
    for (const SCase& c : c_asCases)
    {
        STransition t = ComputeTransition(c.m_fLod, c.m_nCount, SLodSettings());
        EXPECT_EQ(t.m_nIndex1, c.m_sExpected.m_nIndex1) << c.m_fLod;
        EXPECT_NEAR(t.m_fAlpha1, c.m_sExpected.m_fAlpha1, 0.05f) << c.m_fLod;
        EXPECT_EQ(t.m_nIndex2, c.m_sExpected.m_nIndex2) << c.m_fLod;
        EXPECT_NEAR(t.m_fAlpha2, c.m_sExpected.m_fAlpha2, 0.05f) << c.m_fLod;
    }
    // Hand-computed points of the fade: 0.5^0.7 = 0.61557.
    EXPECT_NEAR(ComputeTransition(0.75f, 4, SLodSettings()).m_fAlpha1, 189.26f, 0.05f);
    // An overlap shifts the outgoing fade: with o = 0.5 the outgoing level is still full at the centre.
    SLodSettings s;
    s.m_fOverlap = 0.5f;
    EXPECT_NEAR(ComputeTransition(0.75f, 4, s).m_fAlpha1, 84.0f, 0.05f);
    EXPECT_EQ(DiscreteIndex(1.0f, 6), 0);
    EXPECT_EQ(DiscreteIndex(0.0f, 6), 5);
    EXPECT_EQ(DiscreteIndex(0.5f, 0), -1);
}

class BillboardTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CArbolixRT::SetBillboardLod(true);
        STreeModel m = MakeBroadleaf();
        // Eight images whose first value names them; the last is the horizontal one.
        m.m_oComposite->m_vBillboardCoords.clear();
        for (int k = 0; k < 8; ++k)
            m.m_oComposite->m_vBillboardCoords.push_back({ static_cast<float>(k), 0, 0, 0, 0, 0, 0, 0 });
        m.m_b360Billboards = true;
        m.m_bHorizontalBillboard = true;
        ASSERT_TRUE(Load(m_cTree, m));
        ASSERT_TRUE(m_cTree.Compute(nullptr, 1, true));
    }
    void TearDown() override { CArbolixRT::SetBillboardLod(false); }
    TreeGeometry At(float fLod, unsigned uiExtra = 0)
    {
        EXPECT_TRUE(m_cTree.SetLodLevel(fLod));
        TreeGeometry g;
        EXPECT_TRUE(m_cTree.GetGeometry(g, CArbolixRT::AllGeometry | uiExtra));
        return g;
    }
    static void Camera(float x, float y)
    {
        const float afPos[3] = { 0, 0, 0 }, afDir[3] = { x, y, 0 };
        CArbolixRT::SetCamera(afPos, afDir);
    }
    CArbolixRT m_cTree;
};

TEST_F(BillboardTest, LeavesFadeIntoTheBillboardStage)
{
    Camera(1.0f, 0.0f);
    const float fEntering = (0.07f - 0.06f) / 0.14f;
    TreeGeometry g = At(0.2f + 0.07f - 0.01f);
    ASSERT_TRUE(g.m_sLeaves0.m_bIsActive);
    EXPECT_EQ(g.m_sLeaves0.m_nDiscreteLodLevel, 3);
    EXPECT_FALSE(g.m_sLeaves1.m_bIsActive); // index 4 is the billboard
    EXPECT_NEAR(g.m_sBranches.m_fAlphaTestValue, Fade(fEntering, 0.7f), 0.05f);
    EXPECT_NEAR(g.m_sLeaves0.m_fAlphaTestValue, g.m_sBranches.m_fAlphaTestValue, 1e-4f);
    ASSERT_TRUE(g.m_sBillboard0.m_bIsActive);
    EXPECT_TRUE(g.m_sHorizontalBillboard.m_bIsActive);
    EXPECT_EQ(g.m_sHorizontalBillboard.m_pTexCoords[0], 7.0f);

    // Nearest: no billboard; farthest: only the billboard, branches hidden.
    EXPECT_FALSE(At(1.0f).m_sBillboard0.m_bIsActive);
    TreeGeometry far = At(0.0f);
    EXPECT_TRUE(far.m_sBillboard0.m_bIsActive);
    EXPECT_EQ(far.m_sBranches.m_nLodIndex, -1);
    EXPECT_EQ(far.m_sBranches.m_fAlphaTestValue, 255.0f);
    EXPECT_FALSE(far.m_sLeaves0.m_bIsActive);
}

TEST_F(BillboardTest, ImagesAroundTheTreeFollowTheCamera)
{
    struct SCase
    {
        float m_fX, m_fY;
        float m_fFirst, m_fSecond;
    };
    // Looking along +x the tree is seen from -x: levels 3 and 4, images 4 and 3.
    for (SCase c : { SCase { 1, 0, 4, 3 }, SCase { 0, 1, 6, 5 }, SCase { 0, -1, 2, 1 } })
    {
        Camera(c.m_fX, c.m_fY);
        TreeGeometry g = At(0.0f);
        ASSERT_TRUE(g.m_sBillboard0.m_bIsActive && g.m_sBillboard1.m_bIsActive);
        EXPECT_EQ(g.m_sBillboard0.m_pTexCoords[0], c.m_fFirst) << c.m_fX << "," << c.m_fY;
        EXPECT_EQ(g.m_sBillboard1.m_pTexCoords[0], c.m_fSecond);
        TreeGeometry one = At(0.0f, CArbolixRT::SingleBillboardImage);
        EXPECT_FALSE(one.m_sBillboard1.m_bIsActive);
        EXPECT_EQ(one.m_sBillboard0.m_fAlphaTestValue, 84.0f);
        TreeGeometry plain = At(0.0f, CArbolixRT::SimpleBillboardOverride);
        EXPECT_EQ(plain.m_sBillboard0.m_pTexCoords[0], 0.0f);
        EXPECT_FALSE(plain.m_sBillboard1.m_bIsActive);
    }
    // The plain corners turn with the camera and span the billboard width and height.
    Camera(0.0f, 1.0f);
    TreeGeometry g = At(0.0f);
    float afBox[6];
    m_cTree.GetBoundingBox(afBox);
    EXPECT_NEAR(g.m_sBillboard0.m_pCoords[0], -0.5f * m_cTree.GetBillboardWidth(), 1e-3f);
    EXPECT_NEAR(g.m_sBillboard0.m_pCoords[2], afBox[5], 1e-4f);
}

TEST_F(BillboardTest, SingleImageShowsTheStrongerOfTheTwo)
{
    // Cameras turned in small steps between images: the single image is the one the
    // two-image mode gives the lower alpha-test value (the more opaque one).
    int anPicked[2] = { 0, 0 };
    for (int i = 0; i < 48; ++i)
    {
        const float fAngle = 0.13f + static_cast<float>(i) * 0.1309f;
        Camera(std::cos(fAngle), std::sin(fAngle));
        const TreeGeometry two = At(0.0f);
        if (!two.m_sBillboard1.m_bIsActive ||
            two.m_sBillboard0.m_fAlphaTestValue == two.m_sBillboard1.m_fAlphaTestValue)
            continue;
        const int nStronger = two.m_sBillboard0.m_fAlphaTestValue < two.m_sBillboard1.m_fAlphaTestValue ? 0 : 1;
        const BillboardGeometry& sStronger = nStronger == 0 ? two.m_sBillboard0 : two.m_sBillboard1;
        ++anPicked[nStronger];
        const TreeGeometry one = At(0.0f, CArbolixRT::SingleBillboardImage);
        EXPECT_EQ(one.m_sBillboard0.m_pTexCoords[0], sStronger.m_pTexCoords[0]) << "angle " << fAngle;
    }
    // Both of the pair were the stronger one at some angle.
    EXPECT_GT(anPicked[0], 3);
    EXPECT_GT(anPicked[1], 3);
}

TEST(BillboardStageTest, InactiveWithoutTheFlagOrImages)
{
    CArbolixRT t;
    ASSERT_TRUE(Load(t, MakeBroadleaf()));
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    t.SetLodLevel(0.0f);
    TreeGeometry g;
    ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::AllGeometry));
    EXPECT_FALSE(g.m_sBillboard0.m_bIsActive);
    EXPECT_FALSE(g.m_sHorizontalBillboard.m_bIsActive);
    EXPECT_EQ(g.m_sBranches.m_fAlphaTestValue, 84.0f);
    EXPECT_EQ(g.m_sLeaves0.m_nDiscreteLodLevel, 3);
}

TEST(FrondTest, BladeAndProfileCountsAndStrips)
{
    struct SCase
    {
        int m_nType, m_nSegments, m_nBlades, m_nPoints, m_nVerticesPerSection;
    };
    for (SCase c : { SCase { 0, 5, 2, 4, 4 }, SCase { 0, 3, 3, 4, 6 }, SCase { 1, 5, 2, 4, 7 }, SCase { 1, 8, 2, 6, 11 } })
    {
        CArbolixRT t;
        ASSERT_TRUE(Load(t, FrondTree(c.m_nType, c.m_nSegments, c.m_nBlades, c.m_nPoints)));
        ASSERT_TRUE(t.Compute(nullptr, 1, false)) << CArbolixRT::GetLastErrorText();
        ASSERT_EQ(t.GetFrondLodCount(), 4);
        TreeGeometry g;
        ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::FrondGeometry, -1, 0));
        const int nSections = c.m_nSegments + 1;
        ASSERT_GT(g.m_sFronds.m_usStripCount, 0);
        EXPECT_EQ(g.m_sFronds.m_usVertexCount, 16 * nSections * c.m_nVerticesPerSection);
        if (c.m_nType == 0)
        {
            EXPECT_EQ(g.m_sFronds.m_usStripCount, 16 * c.m_nBlades);
            EXPECT_EQ(g.m_sFronds.m_pStripLengths[0], 2 * nSections);
        }
        else
        {
            // Full grid at LOD 0: (rows - 1) (2 columns + 1) - 1.
            EXPECT_EQ(g.m_sFronds.m_pStripLengths[0], (nSections - 1) * (2 * (2 * c.m_nPoints - 1) + 1) - 1);
            TreeGeometry last;
            ASSERT_TRUE(t.GetGeometry(last, CArbolixRT::FrondGeometry, -1, 3));
            ASSERT_EQ(last.m_sFronds.m_usStripCount, 16);
            // Lowest LOD: minimum sections + 1 rows and 2 x 1 + 1 columns.
            EXPECT_EQ(last.m_sFronds.m_pStripLengths[0], (3 - 1) * (2 * 3 + 1) - 1);
        }
        const float* st = g.m_sFronds.m_pTexCoords0;
        for (int i = 0; i < g.m_sFronds.m_usVertexCount; ++i)
        {
            ASSERT_GE(st[2 * i + 1], 0.0f);
            ASSERT_LE(st[2 * i + 1], 1.0f);
            ASSERT_TRUE(std::isfinite(g.m_sFronds.m_pCoords[3 * i]));
        }
        EXPECT_GT(t.GetFrondTriangleCount(1.0f), 0);
        EXPECT_EQ(t.GetBranchLodCount(), 6);
    }
}

// Every frond triangle's normals face the side its winding shows as front (counter-clockwise
// seen from there, the side clockwise culling keeps), for blades and profiles, at every level,
// with and without joined strips. Double-sided drawing flips the back copy against this.
TEST(FrondTest, NormalsFaceTheFrontWinding)
{
    struct SCase
    {
        int m_nType, m_nSegments, m_nBlades, m_nPoints;
    };
    for (SCase c : { SCase { 0, 5, 2, 4 }, SCase { 0, 3, 3, 4 }, SCase { 1, 5, 2, 4 }, SCase { 1, 8, 2, 6 } })
        for (bool bComposite : { false, true })
        {
            CArbolixRT t;
            ASSERT_TRUE(Load(t, FrondTree(c.m_nType, c.m_nSegments, c.m_nBlades, c.m_nPoints)));
            ASSERT_TRUE(t.Compute(nullptr, 1, bComposite)) << CArbolixRT::GetLastErrorText();
            for (int k = 0; k < t.GetFrondLodCount(); ++k)
            {
                TreeGeometry g;
                ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::FrondGeometry, -1, k));
                const StripGeometry& f = g.m_sFronds;
                ASSERT_NE(f.m_pNormals, nullptr);
                int nAgree = 0, nTriangles = 0;
                for (int s = 0; s < f.m_usStripCount; ++s)
                    for (int i = 0; i + 2 < f.m_pStripLengths[s]; ++i)
                    {
                        int a = f.m_pStrips[s][i], b = f.m_pStrips[s][i + 1];
                        const int d = f.m_pStrips[s][i + 2];
                        if (a == b || b == d || a == d)
                            continue;
                        if (i % 2 == 1)
                            std::swap(a, b);
                        auto at = [](const float* p, int v) { return CVec3(p[3 * v], p[3 * v + 1], p[3 * v + 2]); };
                        const CVec3 pa = at(f.m_pCoords, a), pb = at(f.m_pCoords, b), pd = at(f.m_pCoords, d);
                        const CVec3 cWinding = (pb - pa).Cross(pd - pa);
                        if (cWinding.Dot(cWinding) < 1e-12f)
                            continue;
                        CVec3 cNormal;
                        for (int v : { a, b, d })
                            cNormal += at(f.m_pNormals, v);
                        nAgree += cWinding.Dot(cNormal) > 0.0f ? 1 : 0;
                        ++nTriangles;
                    }
                ASSERT_GT(nTriangles, 0);
                EXPECT_EQ(nAgree, nTriangles) << "type " << c.m_nType << " blades " << c.m_nBlades << " level " << k
                                              << " composite " << bComposite;
            }
        }
}

TEST(FrondTest, VertexBudgetAndUnknownType)
{
    // 16 fronds x 32 sections x 64 blades x 2 = 65536 vertices: one too many.
    CArbolixRT tOver;
    ASSERT_TRUE(Load(tOver, FrondTree(0, 31, 64, 4)));
    EXPECT_FALSE(tOver.Compute(nullptr, 1, true));
    EXPECT_STREQ(CArbolixRT::GetLastErrorText(), "CArbolixRT::Compute - failed [frond vertices exceed 65535]");
    EXPECT_EQ(tOver.GetFrondLodCount(), 0);
    CArbolixRT tUnder;
    ASSERT_TRUE(Load(tUnder, FrondTree(0, 31, 63, 4)));
    EXPECT_TRUE(tUnder.Compute(nullptr, 1, true)) << CArbolixRT::GetLastErrorText();

    CArbolixRT tType;
    ASSERT_TRUE(Load(tType, FrondTree(2, 4, 2, 4)));
    EXPECT_FALSE(tType.Compute(nullptr, 1, true));
    EXPECT_STREQ(CArbolixRT::GetLastErrorText(), "CArbolixRT::Compute - failed [default reached in CFrondEngine::Compute() []]");

    CArbolixRT tOff;
    STreeModel m = FrondTree(0, 4, 2, 4);
    m.m_sFronds.m_bEnabled = false;
    ASSERT_TRUE(Load(tOff, m));
    ASSERT_TRUE(tOff.Compute(nullptr, 1, true));
    EXPECT_EQ(tOff.GetFrondLodCount(), 0);
    EXPECT_EQ(tOff.GetFrondTriangleCount(1.0f), 0);
}

TEST(FrondTest, OddFrondsNegateTheAngleOffset)
{
    CFrondEngine e;
    e.m_sValues.m_vTextures = { { "f.png", 0.5f, 1.0f, 10.0f, 20.0f } };
    CRandom::Reseed(3);
    for (int i = 0; i < 4; ++i)
    {
        e.StartFrond();
        e.AddSection({ CVec3(0, 0, 0), CRotTransform(), 1.0f, 0.0f, 0 });
        e.AddSection({ CVec3(0, 0, 2), CRotTransform(), 1.0f, 0.0f, 0 });
        e.EndFrond(0.5f);
    }
    for (int i = 0; i < 4; ++i)
    {
        float f = e.m_vRecords[i].m_fAngleOffset;
        EXPECT_TRUE(i % 2 == 0 ? (f >= 10.0f && f <= 20.0f) : (f <= -10.0f && f >= -20.0f)) << i << " " << f;
        EXPECT_NEAR(e.m_vRecords[i].m_fLength, 2.0f, 0.13f);
        EXPECT_NEAR(e.m_vRecords[i].m_fWidth, 0.5f * e.m_vRecords[i].m_fLength * 0.5f, 1e-5f);
    }
}

TEST(LeafTest, CollisionModesRejectOverlaps)
{
    int anCounts[3];
    for (int nMode = 0; nMode < 3; ++nMode)
    {
        STreeModel m = MakeBroadleaf();
        m.m_cTreeInfo.m_cLeafInfo.m_nCollisionMode = nMode;
        CArbolixRT t;
        ASSERT_TRUE(Load(t, m));
        ASSERT_TRUE(t.Compute(nullptr, 1, true));
        anCounts[nMode] = t.GetLeafTriangleCount(1.0f) / 2;
    }
    // Mode 0 keeps every leaf, mode 2 rejects within a branch, mode 1 across the tree too.
    EXPECT_GT(anCounts[0], anCounts[2]);
    EXPECT_GT(anCounts[2], anCounts[1]);
    EXPECT_GT(anCounts[1], 0);

    STreeModel m = MakeSapling();
    m.m_cTreeInfo.m_cLeafInfo.m_vTextures.clear();
    CArbolixRT t;
    ASSERT_TRUE(Load(t, m));
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    EXPECT_EQ(t.GetLeafTriangleCount(1.0f), 0);
}

TEST(LeafTest, PairingReducesEachLevel)
{
    struct SCase
    {
        float m_fReduction;
    };
    for (SCase c : { SCase { 0.0f }, SCase { 0.3f }, SCase { 1.0f } })
    {
        STreeModel m = MakeBroadleaf();
        m.m_cTreeInfo.m_fLeafReduction = c.m_fReduction;
        CArbolixRT t;
        ASSERT_TRUE(Load(t, m));
        ASSERT_TRUE(t.Compute(nullptr, 1, true));
        int anLeaves[4];
        for (int k = 0; k < 4; ++k)
        {
            TreeGeometry g;
            ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::LeafGeometryFlag, -1, -1, k));
            anLeaves[k] = g.m_sLeaves0.m_usLeafCount;
        }
        for (int k = 1; k < 4; ++k)
        {
            // A pair becomes one leaf (or none when dropped): never more than half plus the unpaired.
            EXPECT_LE(anLeaves[k], anLeaves[k - 1]) << c.m_fReduction;
            EXPECT_GE(anLeaves[k], c.m_fReduction == 0.0f ? (anLeaves[k - 1] + 1) / 2 : 0);
        }
        EXPECT_LT(anLeaves[1], anLeaves[0]);
    }
    // Stored leaf levels are taken as they are.
    STreeModel m = MakeSapling();
    m.m_cTreeInfo.m_bHasLeafLod = true;
    CLodLeaf l;
    l.m_cPosition = { 0, 0, 3 };
    m.m_cTreeInfo.m_vLeafLods = { { l, l, l }, { l } };
    CArbolixRT t;
    ASSERT_TRUE(Load(t, m));
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    EXPECT_EQ(t.GetLeafLodCount(), 2);
    EXPECT_EQ(t.GetLeafTriangleCount(1.0f), 6);
    EXPECT_EQ(t.GetLeafTriangleCount(0.0f), 2);
}

TEST(LeafTest, CornerTableSizeGeometryAndStaleness)
{
    CArbolixRT t;
    ASSERT_TRUE(Load(t, MakeBroadleaf()));
    ASSERT_TRUE(t.SetLeafWindMethod(0));
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    const float afPos[3] = { 0, 0, 0 }, afEast[3] = { 1, 0, 0 }, afNorth[3] = { 0, 1, 0 };
    CArbolixRT::SetCamera(afPos, afEast);
    unsigned uiCount = 0;
    const float* p = t.GetLeafBillboardTable(&uiCount);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(uiCount, 2u * 3u * 32u);
    std::vector<float> vEast(p, p + uiCount);

    TreeGeometry g;
    ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::LeafGeometryFlag, -1, -1, 0));
    const LeafGeometry& l = g.m_sLeaves0;
    ASSERT_TRUE(l.m_bIsActive);
    ASSERT_GT(l.m_usLeafCount, 0);
    for (int i = 0; i < l.m_usLeafCount; ++i)
    {
        ASSERT_EQ(l.m_pLeafClusterIndices[i], l.m_pLeafMapIndices[i] * 3 + (l.m_pLeafClusterIndices[i] % 3));
        ASSERT_EQ(l.m_pLeafMapCoords[i], p + 16 * l.m_pLeafClusterIndices[i]);
        ASSERT_GE(l.m_pWindWeights[i], 0.0f);
        ASSERT_LE(l.m_pWindWeights[i], 1.0f);
    }
    // Composite coordinates: entry 0 as given, entry 1 mirrored in s.
    EXPECT_EQ(l.m_pLeafMapTexCoords[0] != nullptr, true);

    // A new camera turns every card; the same camera changes nothing.
    CArbolixRT::SetCamera(afPos, afNorth);
    p = t.GetLeafBillboardTable(&uiCount);
    EXPECT_NE(std::vector<float>(p, p + uiCount), vEast);
    CArbolixRT::SetCamera(afPos, afEast);
    p = t.GetLeafBillboardTable(&uiCount);
    EXPECT_EQ(std::vector<float>(p, p + uiCount), vEast);
    // Time rocks the cards while rocking is on.
    CArbolixRT::SetTime(2.5f);
    p = t.GetLeafBillboardTable(&uiCount);
    EXPECT_NE(std::vector<float>(p, p + uiCount), vEast);
    CArbolixRT::SetTime(0.0f);
}

TEST(LeafTest, RockingOffStillFacesTheCamera)
{
    CArbolixRT t;
    ASSERT_TRUE(Load(t, MakeSapling()));
    t.SetLeafRocking(false);
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    const float afPos[3] = { 0, 0, 0 }, afDir[3] = { 1, 0, 0 };
    CArbolixRT::SetCamera(afPos, afDir);
    unsigned uiCount = 0;
    const float* p = t.GetLeafBillboardTable(&uiCount);
    std::vector<float> v(p, p + uiCount);
    CArbolixRT::SetTime(5.0f);
    p = t.GetLeafBillboardTable(&uiCount);
    EXPECT_EQ(std::vector<float>(p, p + uiCount), v);
    // Corners lie nearly in the plane facing +x: small x against the card size.
    for (unsigned i = 0; i < uiCount; i += 4)
        EXPECT_LT(std::fabs(p[i]), 0.4f * (std::fabs(p[i + 1]) + std::fabs(p[i + 2])) + 1e-4f);
    EXPECT_EQ(t.GetLeafLodSizeAdjustments()[3], 2.5f);
}

TEST(WindTest, CpuBendingWithAKnownMatrix)
{
    CArbolixRT::SetNumWindMatrices(4);
    CArbolixRT t;
    ASSERT_TRUE(Load(t, MakeSapling()));
    ASSERT_TRUE(t.SetBranchWindMethod(1));
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    TreeGeometry g;
    ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::BranchGeometry, 0));
    const StripGeometry& s = g.m_sBranches;
    std::vector<float> vRest(s.m_pCoords, s.m_pCoords + 3 * s.m_usVertexCount);
    std::vector<float> vWeights(s.m_pWindWeights, s.m_pWindWeights + s.m_usVertexCount);
    const float afShift[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 0, 0, 1 };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(CArbolixRT::SetWindMatrix(i, afShift));
    ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::BranchGeometry, 0));
    bool bMoved = false;
    for (int i = 0; i < s.m_usVertexCount; ++i)
    {
        // rest + weight x (rest x M - rest) with M a shift by 2 along x.
        ASSERT_NEAR(g.m_sBranches.m_pCoords[3 * i], vRest[3 * i] + 2.0f * vWeights[i], 1e-4f);
        ASSERT_EQ(g.m_sBranches.m_pCoords[3 * i + 2], vRest[3 * i + 2]);
        bMoved = bMoved || vWeights[i] > 0.0f;
    }
    EXPECT_TRUE(bMoved);
    CArbolixRT::SetNumWindMatrices(4);
}

TEST(LightingTest, TwoLightsAddEmissiveTwiceAndDirectionalIgnoresAttenuation)
{
    for (int i = 0; i < 8; ++i)
        CArbolixRT::SetLightEnabled(i, false);
    // Directional lights along +z with diffuse 0.5 and huge attenuation (ignored).
    const float afLight[16] = { 0, 0, 1, 0.5f, 0.5f, 0.5f, 0, 0, 0, 0, 0, 0, 0, 100, 100, 100 };
    CArbolixRT::SetLightAttributes(0, afLight);
    CArbolixRT::SetLightAttributes(1, afLight);
    CArbolixRT::SetLightEnabled(0, true);
    CArbolixRT::SetLightEnabled(1, true);
    CLightingInfo::Material afMaterial { 0.4f, 0.4f, 0.4f, 0, 0, 0, 0, 0, 0, 0.1f, 0.1f, 0.1f, 0 };
    // Per light: 1 x 0.5 x 0.4 + 0.1 = 0.3; two lights: 0.6 -> 153.
    std::uint32_t ui = ComputeVertexColor({ 5, 5, 5 }, { 0, 0, 1 }, afMaterial);
    EXPECT_EQ(ui & 0xFF, 153u);
    EXPECT_EQ(ui >> 24, 255u);
    // Facing away: only the emissive part remains, twice.
    EXPECT_EQ(ComputeVertexColor({ 5, 5, 5 }, { 0, 0, -1 }, afMaterial) & 0xFF, 51u);

    CArbolixRT t;
    STreeModel m = MakeSapling();
    m.m_cLighting.m_nBranchMethod = 1;
    ASSERT_TRUE(Load(t, m));
    ASSERT_TRUE(t.Compute(nullptr, 1, true));
    TreeGeometry g;
    ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::BranchGeometry));
    EXPECT_NE(g.m_sBranches.m_pColors, nullptr);
    EXPECT_EQ(g.m_sBranches.m_pNormals, nullptr);
    CArbolixRT::SetLightEnabled(0, false);
    CArbolixRT::SetLightEnabled(1, false);
}

TEST(FiniteTest, VariedFrondsLeavesAndBillboardsStayFinite)
{
    CArbolixRT::SetBillboardLod(true);
    std::mt19937 cGen(77);
    auto u = [&cGen](float a, float b) { return std::uniform_real_distribution<float>(a, b)(cGen); };
    int nChecked = 0;
    for (int nTree = 0; nTree < 24; ++nTree)
    {
        STreeModel m = nTree % 2 == 0 ? FrondTree(nTree % 4 / 2, 2 + nTree % 5, 1 + nTree % 3, 2 + nTree % 5, 6) : MakeBroadleaf();
        if (!m.m_oComposite)
            m.m_oComposite.emplace();
        m.m_oComposite->m_vBillboardCoords = { { 0, 1, 1, 1, 1, 0, 0, 0 }, { 0, 1, 1, 1, 1, 0, 0, 0 }, { 0, 1, 1, 1, 1, 0, 0, 0 } };
        m.m_oComposite->m_vFrondCoords = { { 0.5f, 1, 1, 1, 1, 0.5f, 0.5f, 0.5f } };
        m.m_b360Billboards = nTree % 3 != 0;
        m.m_bHorizontalBillboard = true;
        m.m_sFronds.m_cProfile = CBezierSpline::FromCache(MakeCurveText(0.0f, u(0.1f, 2.0f), u(0.0f, 0.5f),
                                                                        { { 0, 0, 1, 1, 0.3f }, { 0.5f, 1, 1, 0, 0.2f }, { 1, 0, 1, -1, 0.3f } }));
        if (m.m_sFronds.m_vTextures.empty())
            m.m_sFronds.m_vTextures.push_back({ "frond.png", 0.5f, 1.0f, 0.0f, 0.0f });
        m.m_sFronds.m_vTextures[0].m_fMinAngle = u(-90.0f, 0.0f);
        m.m_cLighting.m_nLeafMethod = nTree % 2;
        m.m_cLighting.m_nFrondMethod = nTree % 3 == 1;
        m.m_cLighting.m_nLightFlags = 3;
        for (CBranchLevel& l : m.m_cTreeInfo.m_vBranchLevels)
            l.m_cStartAngle = FlatCurve(nTree % 4 == 1 ? 0.0f : u(-180.0f, 180.0f), u(0.0f, 20.0f));
        CArbolixRT t;
        ASSERT_TRUE(Load(t, m));
        t.SetLeafWindMethod(nTree % 3);
        t.SetFrondWindMethod(nTree % 2);
        if (!t.Compute(nullptr, 1, nTree % 2 == 0))
            continue;
        t.ComputeLeafStaticLighting();
        for (float fLod : { 1.0f, 0.6f, 0.27f, 0.0f })
        {
            const float afPos[3] = { 3, 4, 5 }, afDir[3] = { u(-1, 1), u(-1, 1), u(-1, 1) };
            CArbolixRT::SetCamera(afPos, afDir);
            CArbolixRT::SetTime(u(0.0f, 100.0f));
            t.SetLodLevel(fLod);
            TreeGeometry g;
            ASSERT_TRUE(t.GetGeometry(g, CArbolixRT::AllGeometry));
            const StripGeometry& f = g.m_sFronds;
            for (int i = 0; i < 3 * f.m_usVertexCount; ++i)
                ASSERT_TRUE(std::isfinite(f.m_pCoords[i]) && (!f.m_pNormals || std::isfinite(f.m_pNormals[i]))) << nTree;
            for (const LeafGeometry* l : { &g.m_sLeaves0, &g.m_sLeaves1 })
                for (int i = 0; l->m_bIsActive && i < l->m_usLeafCount; ++i)
                    for (int k = 0; k < 16; ++k)
                        ASSERT_TRUE(std::isfinite(l->m_pLeafMapCoords[i][k]) && std::isfinite(l->m_pCenterCoords[3 * i + k % 3])) << nTree;
            for (const BillboardGeometry* b : { &g.m_sBillboard0, &g.m_sBillboard1, &g.m_sHorizontalBillboard })
                for (int k = 0; b->m_bIsActive && k < 12; ++k)
                    ASSERT_TRUE(std::isfinite(b->m_pCoords[k]) && std::isfinite(b->m_fAlphaTestValue)) << nTree;
        }
        ++nChecked;
    }
    EXPECT_GT(nChecked, 18);
    CArbolixRT::SetBillboardLod(false);
}

TEST(LeafTest, TransformMovesLeavesTurnsFramesAndScalesCorners)
{
    CArbolixRT tPlain, tMoved;
    ASSERT_TRUE(Load(tPlain, MakeSapling()));
    ASSERT_TRUE(Load(tMoved, MakeSapling()));
    ASSERT_TRUE(tPlain.Compute(nullptr, 1, true));
    // Scale 2, a half turn about z, then a shift.
    const float afTransform[16] = { -2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1 };
    ASSERT_TRUE(tMoved.Compute(afTransform, 1, true));
    TreeGeometry a, b;
    ASSERT_TRUE(tPlain.GetGeometry(a, CArbolixRT::LeafGeometryFlag, -1, -1, 0));
    ASSERT_TRUE(tMoved.GetGeometry(b, CArbolixRT::LeafGeometryFlag, -1, -1, 0));
    ASSERT_EQ(a.m_sLeaves0.m_usLeafCount, b.m_sLeaves0.m_usLeafCount);
    for (int i = 0; i < a.m_sLeaves0.m_usLeafCount; ++i)
    {
        const float* p = a.m_sLeaves0.m_pCenterCoords + 3 * i;
        const float* q = b.m_sLeaves0.m_pCenterCoords + 3 * i;
        ASSERT_NEAR(q[0], -2 * p[0] + 10, 1e-3f);
        ASSERT_NEAR(q[2], 2 * p[2] + 30, 1e-3f);
        const float* n = a.m_sLeaves0.m_pNormals + 3 * i;
        const float* m = b.m_sLeaves0.m_pNormals + 3 * i;
        ASSERT_NEAR(m[0], -n[0], 1e-5f);
        ASSERT_NEAR(m[2], n[2], 1e-5f);
    }
    // Corner offsets grow with element [0][0] (here -2: the cards flip and double).
    unsigned uiA = 0, uiB = 0;
    const float* pa = tPlain.GetLeafBillboardTable(&uiA);
    const float* pb = tMoved.GetLeafBillboardTable(&uiB);
    ASSERT_EQ(uiA, uiB);
    EXPECT_NEAR(pb[1], -2.0f * pa[1], 1e-4f);
    float afA[6], afB[6];
    tPlain.GetBoundingBox(afA);
    tMoved.GetBoundingBox(afB);
    EXPECT_NEAR(afB[5], 2 * afA[5] + 30, 1e-3f);
}
