// Species choice, the population rules over a whole populated fixture, the region grid and
// its lists, and the refusals of impossible environments.
#include "forest/ForestFixture.h"

#include "grass/Grass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
// Checks a forest after species and objects have been placed on a test terrain. Most tests read
// one forest that is populated once per suite, walking its regions and comparing each instance
// with the terrain sample, its species' limits or the neighbouring regions. Since that forest is
// shared, a test must leave it as it found it. The remaining tests build forests of their own,
// because they need other species, other object counts or a progress callback.
class PopulatedForest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pDir = new std::filesystem::path(TestDataDir("forest_populate"));
        s_pForest = new CForest();
        PopulateTestForest(*s_pForest, *s_pDir);
    }
    // gtest calls this once, after the last test of the suite. A repeated run assigns both
    // pointers anew in SetUpTestSuite.
    static void TearDownTestSuite()
    {
        delete s_pForest;
        delete s_pDir;
    }
    static CForest* s_pForest;
    static std::filesystem::path* s_pDir;
};
CForest* PopulatedForest::s_pForest = nullptr;
std::filesystem::path* PopulatedForest::s_pDir = nullptr;

// Visits the instances a region owns, trees before meshes. The shadow overlap list is left out
// because its entries belong to other regions and would be met twice.
template <class F>
void ForEachInstance(const CTerrainRegion& r, F&& f)
{
    for (const CForestInstance* p : r.m_vTrees)
        f(*p);
    for (const CForestInstance* p : r.m_vMeshes)
        f(*p);
}
} // namespace

// Compares each region with itself and the regions touching it. Instances in regions that do not
// touch are at least one region width, 100 feet, apart and are not compared.
TEST_F(PopulatedForest, EveryPairOfNeighbouringInstancesKeepsItsSpacing)
{
    const CForest& c = *s_pForest;
    size_t uiPairs = 0;
    for (const CTerrainRegion& r : c.GetRegions())
    {
        std::vector<const CTerrainRegion*> vAround(r.m_vNeighbours.begin(), r.m_vNeighbours.end());
        // The neighbour list does not contain the region itself, so without this line pairs within
        // one region would go unchecked.
        vAround.push_back(&r);
        ForEachInstance(r, [&](const CForestInstance& a) {
            for (const CTerrainRegion* pOther : vAround)
                ForEachInstance(*pOther, [&](const CForestInstance& b) {
                    // Told apart by address, as an instance meets itself when the region is
                    // compared with itself. This return, like a failing ASSERT below, leaves only
                    // the lambda and not the test.
                    if (&a == &b)
                        return;
                    ++uiPairs;
                    // Spacing is horizontal, so a difference in height does not help two instances
                    // that stand too close.
                    const float d = std::hypot(a.m_afPos[0] - b.m_afPos[0], a.m_afPos[1] - b.m_afPos[1]);
                    // A mesh's radius may be taken off the distance, never more.
                    ASSERT_GE(d, 10.0f) << "minimum spacing";
                    if (a.InstanceOf() == b.InstanceOf())
                    {
                        ASSERT_GE(d, a.InstanceOf()->m_fSpacing) << "species spacing";
                    }
                });
        });
    }
    // Keeps the test from passing on an empty forest. A pair is counted from both sides, so this
    // asks for more than 5000 distinct pairs.
    EXPECT_GT(uiPairs, 10000u);
}

TEST_F(PopulatedForest, InstancesObeyMaskElevationSlopeAndSink)
{
    const CForest& c = *s_pForest;
    std::array<int, 3> anCounts{};
    for (const CTerrainRegion& r : c.GetRegions())
        ForEachInstance(r, [&](const CForestInstance& a) {
            const STerrainSample s = GetTerrainSample(a.m_afPos[0], a.m_afPos[1]);
            const CShadowCaster* p = a.InstanceOf();
            ASSERT_TRUE(s.m_bObject);
            // Elevation limits count up from the lowest ground, while sampled heights are centred
            // on zero. A minimum elevation of 0 therefore allows a height of minus half the
            // terrain's height.
            ASSERT_GE(s.m_fHeight, p->m_fMinElevation - c_fTestHeight / 2);
            ASSERT_LE(s.m_fHeight, p->m_fMaxElevation - c_fTestHeight / 2);
            // The limit is cut to a whole slope step: a maximum slope of 0.5 gives 4.5, so step 4
            // is allowed and step 5 is not.
            ASSERT_LE(s.m_ucSlope, static_cast<int>(p->m_fMaxSlope * 9.0f));
            // Only trees sink. A mesh's index counts mesh species, so it must not be used to look
            // up tree data.
            const float fSink = a.IsTree() ? c.GetTreeData(p->GetIndex()).m_fSink : 0.0f;
            // The slope step comes off the height as it stands: ground at 50 with slope 3 and sink
            // 1.5 puts the base at 45.5.
            ASSERT_FLOAT_EQ(a.m_afPos[2], s.m_fHeight - s.m_ucSlope - fSink);
            ASSERT_EQ(a.m_pRegion, &r);
            // The multiplication copies the light byte into all three colour channels under a full
            // alpha: light 0x80 gives 0xFF808080.
            ASSERT_EQ(a.GetBillboardColor(), 0xFF000000u + s.m_ucLight * 0x010101u);
            // Slots 0 and 1 are the tree species and slot 2 takes all meshes together. A third
            // tree species in the fixture would be counted among the meshes.
            ++anCounts[a.IsTree() ? p->GetIndex() : 2];
            // Inside its own region.
            ASSERT_GE(a.m_afPos[0], r.m_afBounds[0]);
            ASSERT_LE(a.m_afPos[0], r.m_afBounds[3]);
            ASSERT_GE(a.m_afPos[2], r.m_afBounds[2]);
            // The region's top must leave room for 1.25 times the height of the species' box. The
            // small slack absorbs float rounding.
            ASSERT_LE(a.m_afPos[2] + 1.25f * a.GetBoundingBox()[5], r.m_afBounds[5] + 1e-3f);
        });
    // Every species is placed, the birch (twice as frequent, but held low and gentle) on
    // the low ground only, the pine high only.
    for (int n : anCounts)
        EXPECT_GT(n, 500);
    for (const CTerrainRegion& r : c.GetRegions())
    {
        for (const CTreeInstance* p : r.m_vTrees)
        {
            // Tree species 0 must stay below x = -300, the border between columns 26 and 27.
            if (p->InstanceOf()->GetIndex() == 0)
            {
                EXPECT_LT(p->m_afPos[0], -3000.0f + 100.0f * 27);
            }
        }
        // Sorted by decreasing x.
        for (size_t i = 1; i < r.m_vTrees.size(); ++i)
            ASSERT_GE(r.m_vTrees[i - 1]->m_afPos[0], r.m_vTrees[i]->m_afPos[0]);
    }
    EXPECT_EQ(c.GetNumInstances(), static_cast<size_t>(anCounts[0] + anCounts[1] + anCounts[2]));
}

TEST_F(PopulatedForest, GridLinksNeighbourListsAndSpheres)
{
    CForest& c = *s_pForest;
    EXPECT_FLOAT_EQ(c.GetRegionSize(), 100.0f);
    // The grass takes the terrain's bounds with 300 cells per side (20 feet each here).
    int nCellX = -1, nCellY = -1;
    float afRect[4];
    const float afPoint[3] = {-2990.0f, 2999.0f, 0.0f};
    // The point lies 10 feet from the low x edge, giving cell 0, and 5999 feet from the low y
    // edge, where 5999 / 20 = 299.95 gives cell 299.
    CPratumRT::GetCell(afPoint, nCellX, nCellY, afRect);
    EXPECT_EQ(nCellX, 0);
    EXPECT_EQ(nCellY, 299);
    EXPECT_NEAR(afRect[2] - afRect[0], 20.0f, 1e-3f);
    EXPECT_EQ(c.GetObjectsPerRegion(), 10);
    struct SCase
    {
        int nColumn, nRow;
        size_t uiNeighbours;
    };
    // A corner region touches 3 others, one on an edge 5 and an inner one 8.
    for (const SCase& s : {SCase{0, 0, 3}, SCase{59, 0, 3}, SCase{0, 30, 5}, SCase{30, 30, 8}, SCase{59, 59, 3}})
    {
        CTerrainRegion& r = c.GetRegion(s.nColumn, s.nRow);
        EXPECT_EQ(r.m_vNeighbours.size(), s.uiNeighbours);
        EXPECT_FLOAT_EQ(r.m_afBounds[0], -3000.0f + 100.0f * s.nColumn);
        EXPECT_FLOAT_EQ(r.m_afBounds[4], -3000.0f + 100.0f * (s.nRow + 1));
        // Links run towards the lower row, the higher column, the higher row and the lower column,
        // in that order. A link is null where the grid ends, so it must be tested before use.
        EXPECT_EQ(r.m_apLinks[0] != nullptr, s.nRow > 0);
        EXPECT_EQ(r.m_apLinks[1] != nullptr, s.nColumn < 59);
        EXPECT_EQ(r.m_apLinks[2] != nullptr, s.nRow < 59);
        EXPECT_EQ(r.m_apLinks[3] != nullptr, s.nColumn > 0);
        if (r.m_apLinks[1])
        {
            EXPECT_EQ(r.m_apLinks[1]->m_nColumn, s.nColumn + 1);
        }
        if (r.m_apLinks[0])
        {
            EXPECT_EQ(r.m_apLinks[0]->m_nRow, s.nRow - 1);
        }
        // The sphere holds the whole box raised by the tallest tree.
        const float dx = r.m_afBounds[0] - r.m_afSphere[0], dy = r.m_afBounds[1] - r.m_afSphere[1],
                    dz = r.m_afBounds[2] - r.m_afSphere[2];
        // Measures from the centre to the box's low corner. For a sphere centred on the box the
        // other corners are equally far.
        EXPECT_GE(r.m_afSphere[3] + 1e-3f, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
}

TEST_F(PopulatedForest, ShadowOverlapsAreTheNeighboursShadowsReachingIn)
{
    const CForest& c = *s_pForest;
    size_t uiOverlaps = 0;
    for (const CTerrainRegion& r : c.GetRegions())
    {
        // A set drops repeats, so a size smaller than the list's means some instance was entered
        // twice.
        std::set<const CForestInstance*> sListed(r.m_vShadowOverlaps.begin(), r.m_vShadowOverlaps.end());
        ASSERT_EQ(sListed.size(), r.m_vShadowOverlaps.size()) << "listed twice";
        uiOverlaps += sListed.size();
        for (const CTerrainRegion* pNeighbour : r.m_vNeighbours)
            ForEachInstance(*pNeighbour, [&](const CForestInstance& a) {
                const auto af = a.GetShadowFootprint();
                bool bReaches = false;
                for (int i = 0; i < 4; ++i)
                {
                    const float x = a.m_afPos[0] + af[2 * i], y = a.m_afPos[1] + af[2 * i + 1];
                    // One corner inside is enough. The upper edges are excluded, so a corner
                    // exactly on a border counts for one region and not for both.
                    bReaches |= x >= r.m_afBounds[0] && x < r.m_afBounds[3] && y >= r.m_afBounds[1] &&
                                y < r.m_afBounds[4];
                }
                // Checks both directions: a shadow reaching in must be listed, and one that does
                // not must be absent.
                ASSERT_EQ(sListed.count(&a) == 1, bReaches);
            });
        for (const CForestInstance* p : r.m_vShadowOverlaps)
            ASSERT_NE(p->m_pRegion, &r);
    }
    // Sun at +x: shadows fall towards -x, so the overlaps come from the +x neighbours.
    EXPECT_GT(uiOverlaps, 1000u);
}

TEST_F(PopulatedForest, BillboardDataHoldsTwoBillboardsPerTree)
{
    const CForest& c = *s_pForest;
    size_t uiMost = 0;
    for (const CTerrainRegion& r : c.GetRegions())
    {
        EXPECT_EQ(r.m_vBillboardData.size(), r.m_vTrees.size() * 224);
        uiMost = std::max(uiMost, r.m_vTrees.size());
    }
    // The reported size is that of the fullest region, so a buffer of this size can hold any one
    // region's data.
    EXPECT_EQ(c.GetBillboardDataSize(), uiMost * 224);
}

TEST_F(PopulatedForest, LocateRegionClampsToTheGrid)
{
    CForest& c = *s_pForest;
    struct SCase
    {
        float x, y;
        int nColumn, nRow, m, q;
    };
    // For (49, 99) the offsets from the low corner are 3049 and 3099, giving column and row 30.
    // The remainders 49 and 99 fall in 25-foot cells 1 and 3. Points outside take the nearest
    // border cell and a NaN takes 0. Such values have to be caught before the conversion to int,
    // which is undefined for them.
    const SCase c_asCases[] = {
        {-2999, -2999, 0, 0, 0, 0},   {0, 0, 30, 30, 0, 0},      {49, 99, 30, 30, 1, 3},
        {2999, 2999, 59, 59, 3, 3},   {9000, -9000, 59, 0, 3, 0}, {-1e30f, 1e30f, 0, 59, 0, 3},
        {std::nanf(""), 0, 0, 30, 0, 0},
    };
    for (const SCase& s : c_asCases)
    {
        // Starting at -1 makes an output that is never written show up as a failure.
        int nColumn = -1, nRow = -1, m = -1, q = -1;
        float afCell[4], fIndex = 0;
        const float afPoint[3] = {s.x, s.y, 0};
        CTerrainRegion* p = c.LocateRegion(afPoint, nColumn, nRow, 4, afCell, &fIndex, &m, &q);
        EXPECT_EQ(nColumn, s.nColumn) << s.x << ", " << s.y;
        EXPECT_EQ(nRow, s.nRow) << s.x << ", " << s.y;
        EXPECT_EQ(p, &c.GetRegion(s.nColumn, s.nRow));
        EXPECT_EQ(m, s.m);
        EXPECT_EQ(q, s.q);
        EXPECT_FLOAT_EQ(afCell[0], p->m_afBounds[0] + 25.0f * m);
        EXPECT_FLOAT_EQ(afCell[3], p->m_afBounds[1] + 25.0f * (q + 1));
        // For (49, 99) this is 60 * 1 + 3 + 4 * (30 + 60 * 30) = 7383.
        EXPECT_FLOAT_EQ(fIndex, static_cast<float>(60 * m + q + 4 * (nRow + 60 * nColumn)));
    }
}

TEST(PickSpecies, WalksTreesThenMeshesByFrequency)
{
    // Frequencies: trees 2 and 1, meshes 1 and 0.5 (total 4.5). Thresholds in units of the
    // draw: tree 0 below 2, tree 1 below 3, mesh 0 below 4, else the last mesh.
    CForest c;
    const auto Caster = [](int nKind, int nIndex) {
        return std::make_unique<CTestCaster>(nKind, nIndex, std::array<float, 6>{-1, -1, 0, 1, 1, 1});
    };
    STreeSpeciesData sTree;
    sTree.m_fFrequency = 2.0f;
    c.AddTreeSpecies(Caster(0, 0), sTree);
    sTree.m_fFrequency = 1.0f;
    c.AddTreeSpecies(Caster(0, 1), sTree);
    SMeshSpeciesData sMesh;
    sMesh.m_fFrequency = 1.0f;
    c.AddMeshSpecies(Caster(1, 0), sMesh);
    sMesh.m_fFrequency = 0.5f;
    c.AddMeshSpecies(Caster(1, 1), sMesh);

    ProcessSrand(77);
    std::vector<int> vDraws(400);
    for (int& n : vDraws)
        n = ProcessRand();
    // Seeding again replays the recorded draws. This works only while PickSpecies takes exactly
    // one draw per call.
    ProcessSrand(77);
    std::array<int, 4> anSeen{};
    for (int nDraw : vDraws)
    {
        // A draw of 16384 becomes about 2.25, which is past tree 0's threshold of 2 and below 3,
        // so tree 1 is expected.
        const float u = nDraw * (1.0f / 32767.0f) * 4.5f;
        const int nExpected = u < 2.0f ? 0 : u < 3.0f ? 1 : u < 4.0f ? 2 : 3;
        const CShadowCaster* p = c.PickSpecies();
        const int nGot = p->GetKind() == CShadowCaster::KIND_TREE ? p->GetIndex() : 2 + p->GetIndex();
        ASSERT_EQ(nGot, nExpected) << "draw " << nDraw;
        ++anSeen[nGot];
    }
    // The rarest species has a share of 0.5 / 4.5, about 44 of the 400 draws, well above this
    // bound.
    for (int n : anSeen)
        EXPECT_GT(n, 20);

    // Without meshes the last tree catches a draw past the sum; without species nothing.
    CForest cTreesOnly;
    // With a frequency sum of zero no draw can fall below a threshold, so only the fallback to the
    // last tree can answer.
    sTree.m_fFrequency = 0.0f;
    cTreesOnly.AddTreeSpecies(Caster(0, 0), sTree);
    cTreesOnly.AddTreeSpecies(Caster(0, 1), sTree);
    EXPECT_EQ(cTreesOnly.PickSpecies()->GetIndex(), 1);
    CForest cNone;
    EXPECT_EQ(cNone.PickSpecies(), nullptr);
}

TEST(ForestRefusals, NinthTreeSpeciesIsFatalAndNoSpeciesPlacesNothingWithAWarning)
{
    // Throwing carries control out of AddTreeSpecies, so the refusal can be caught here.
    SetFatalErrorHandler([](const std::string& strShown) { throw SFatalErrorException{strShown}; });
    CForest c;
    for (int i = 0; i < 8; ++i)
        c.AddTreeSpecies(std::make_unique<CTestCaster>(0, i, std::array<float, 6>{-1, -1, 0, 1, 1, 1}), {});
    EXPECT_THROW(c.AddTreeSpecies(std::make_unique<CTestCaster>(0, 8, std::array<float, 6>{-1, -1, 0, 1, 1, 1}), {}),
                 SFatalErrorException);

    const auto pDir = TestDataDir("forest_empty");
    UseEnvironment(pDir, "");
    WriteTestTerrain(pDir);
    ClearWarnings();
    CForest cEmpty;
    // 36000 objects over 3600 regions would give each region 10, so the missing species are the
    // only reason nothing is placed.
    cEmpty.Populate(3600, 36000, c_fTestSide * c_fTestSide, 10, c_fTestHeight, 3000, 350, 1000, 0);
    EXPECT_EQ(cEmpty.GetNumInstances(), 0u);
    ASSERT_EQ(GetWarnings().size(), 1u);
    EXPECT_NE(GetWarnings()[0].find("no tree or mesh species"), std::string::npos);
    // The grid still exists, so culling and sounds can run.
    EXPECT_EQ(cEmpty.GetRegions().size(), 3600u);

    // Fewer objects than regions place nothing, silently.
    ClearWarnings();
    CForest cFew;
    AddTestSpecies(cFew);
    // 3599 objects over 3600 regions come to zero per region in whole numbers, although species
    // are present.
    cFew.Populate(3600, 3599, c_fTestSide * c_fTestSide, 10, c_fTestHeight, 3000, 350, 1000, 0);
    EXPECT_EQ(cFew.GetNumInstances(), 0u);
    EXPECT_TRUE(GetWarnings().empty());
}

TEST(ForestProgress, ReportsRisingFractionsUpToNinetyPercent)
{
    const auto pDir = TestDataDir("forest_progress");
    CForest c;
    std::vector<float> v;
    c.SetProgressCallback([&v](float f) { v.push_back(f); });
    PopulateTestForest(c, pDir, 7200);
    // One report at the start, 60 rising to 0.1 and 60 more rising to 0.9. The count is asserted
    // first because the lines below index into the vector.
    ASSERT_EQ(v.size(), 121u);
    EXPECT_FLOAT_EQ(v.front(), 0.0f);
    EXPECT_FLOAT_EQ(v[60], 0.1f);
    EXPECT_FLOAT_EQ(v.back(), 0.9f);
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
}
