// The grass field: the window of slots that follows the camera, blade generation over the
// grass mask, blade kinds, colours from the image map, blade corners and the wind clock.
#include "terrain/TerrainFixture.h"

#include "core/ProcessRandom.h"
#include "grass/Grass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace
{
// Records what it was asked to build instead of drawing it.
class CRecordingField : public CPratumRT
{
public:
    void BuildRegionGeometry(SGrassRegion& sRegion) override { m_vBuilt.push_back(sRegion.m_nCellIndex); }
    std::vector<int> m_vBuilt;
};

void WriteGrassImage(const std::filesystem::path& pDir, int nWidth, int nHeight,
                     const std::vector<std::array<unsigned char, 3>>& vRgb)
{
    std::vector<unsigned char> v = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<unsigned char>(nWidth), 0,
                                    static_cast<unsigned char>(nHeight), 0, 24, 0};
    for (const auto& c : vRgb)
        v.insert(v.end(), {c[2], c[1], c[0]});
    std::FILE* pFile = std::fopen((pDir / "ground.tga").c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), pFile);
    std::fclose(pFile);
}

// A 600 x 600 foot terrain of 4 x 2 pixels 200 feet apart; the masks of a cell are those of
// its lower corner pixel, so grass grows only where x < 100 (cells of columns 0 and 1).
class GrassField : public testing::Test
{
protected:
    void SetUp() override
    {
        ProcessSrand(1);
        m_pDir = TestDataDir("grass");
        CPratumRT::ResetClassState();
    }
    void TearDown() override { SetFatalErrorHandler(nullptr); }
    void Use(const std::string& strEnvironment, bool bHalfGrass = true)
    {
        UseEnvironment(m_pDir, strEnvironment);
        SetSun(0, 1, 0.5f, 0.3f);
        const unsigned char ucRight = bHalfGrass ? 0 : 255;
        const SMapPixel sGrass{255, 0, 255, 100}, sRight{255, 0, ucRight, 100};
        WriteHeightMap(m_pDir, 4, 2, {sGrass, sGrass, sRight, sRight, sGrass, sGrass, sRight, sRight});
        SetTerrainBounds(-300, -300, -50, 300, 300, 50);
        const float afMin[3] = {-300, -300, -50}, afMax[3] = {300, 300, 50};
        CPratumRT::SetRegionGrid(afMin, afMax, 300);
        CPratumRT::SetLodParams(CForestConfig::GrassFarLod(), CForestConfig::GrassFadeLod());
    }
    void CameraAt(float x, float y)
    {
        const float afPos[3] = {x, y, 6};
        // Looking along +y, level: right +x, up +z, back -y.
        const float afView[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
        CPratumRT::SetCamera(afPos, afView);
    }
    static constexpr const char* c_szBlades =
        "grass_far_lod 45\ngrass_fade_lod 5\ngrass_density 500\n"
        "begin_blade\ntexcoords 0 1 0 1\nsize 1 2 3 4\nfreq 1\nsway 1\nend_blade\n";
    std::filesystem::path m_pDir;
};

TEST_F(GrassField, WindowSizeFollowsTheDistances)
{
    // far 450, fade 50, cells of 20: truncate(725 / 20) = 36, times 2, plus 1.
    UseEnvironment(m_pDir, "grass_far_lod 450\ngrass_fade_lod 50\n");
    const float afMin[3] = {-3000, -3000, 0}, afMax[3] = {3000, 3000, 0};
    CPratumRT::SetRegionGrid(afMin, afMax, 300);
    CRecordingField cField;
    cField.CreateRegions();
    EXPECT_EQ(cField.GetNumColumns(), 73);
    EXPECT_EQ(cField.GetNumRows(), 73);
    EXPECT_EQ(cField.GetRegions().size(), 73u * 73u);
}

TEST_F(GrassField, BladesOnlyWhereTheMaskAllowsWithinTheirKindSizes)
{
    Use(c_szBlades);
    CRecordingField cField;
    cField.CreateRegions();
    CameraAt(100, 0);
    cField.UpdateRegions();
    int nLeft = 0;
    for (const SGrassRegion& r : cField.GetRegions())
        for (const SGrassBlade& b : r.m_vBlades)
        {
            ASSERT_TRUE(GetTerrainSample(b.m_afPos[0], b.m_afPos[1]).m_bGrass) << b.m_afPos[0];
            ASSERT_LT(b.m_afPos[0], 100.0f);
            EXPECT_GE(b.m_fWidth, 1.0f);
            EXPECT_LE(b.m_fWidth, 2.0f);
            EXPECT_GE(b.m_fHeight, 3.0f);
            EXPECT_LE(b.m_fHeight, 4.0f);
            EXPECT_GE(b.m_afPos[2], r.m_afMin[2]);
            EXPECT_LE(b.m_afPos[2] + b.m_fHeight, r.m_afMax[2] + 1e-3f);
            ++nLeft;
        }
    EXPECT_GT(nLeft, 1000);
    // 500 x 0.04 = 20 attempts per cell; a cell on the grass side takes all of them, except
    // in the fringe: the last half mask cell (100 ft) before the bare side thins out.
    for (const SGrassRegion& r : cField.GetRegions())
        if (r.m_bInUse && r.m_afMax[0] <= 0)
        {
            EXPECT_EQ(r.m_vBlades.size(), 20u);
        }
        else if (r.m_bInUse && r.m_afMin[0] >= 100)
        {
            EXPECT_EQ(r.m_vBlades.size(), 0u);
        }
}

TEST_F(GrassField, PatchesEndInAFringeNotAlongTheCellEdge)
{
    // Grass where x < 100; the mask cells are 200 ft wide, so the fringe runs from x = 0
    // (full) to x = 100 (none), whatever y. Every cell near the edge is filled (far 300 ft).
    Use("grass_far_lod 300\ngrass_fade_lod 5\ngrass_density 500\n"
        "begin_blade\ntexcoords 0 1 0 1\nsize 1 2 3 4\nfreq 1\nsway 1\nend_blade\n");
    struct SCase
    {
        float x, fKeep;
    };
    const SCase asCases[] = {{-250, 1.0f}, {-100, 1.0f}, {0, 1.0f}, {25, 0.75f}, {50, 0.5f}, {75, 0.25f}, {99, 0.01f}};
    for (const SCase& c : asCases)
        for (float y : {-250.0f, 0.0f, 150.0f})
            EXPECT_NEAR(EdgeFringe(c.x, y), c.fKeep, 1e-3f) << c.x << ", " << y;

    // The blades thin out across the fringe: fewer in each 25-ft strip towards the edge.
    CRecordingField cField;
    cField.CreateRegions();
    CameraAt(40, 0);
    cField.UpdateRegions();
    int anStrip[5] = {};
    for (const SGrassRegion& r : cField.GetRegions())
        for (const SGrassBlade& b : r.m_vBlades)
            if (b.m_afPos[0] >= -25 && b.m_afPos[0] < 100 && std::fabs(b.m_afPos[1]) < 40)
                ++anStrip[static_cast<int>((b.m_afPos[0] + 25) / 25)];
    for (int i = 0; i + 1 < 5; ++i)
        EXPECT_GT(anStrip[i], anStrip[i + 1]) << "strip " << i;
    EXPECT_GT(anStrip[0], 4 * anStrip[4]);
}

TEST_F(GrassField, BladesStandOnTheDrawnGroundOnARidge)
{
    // Ridges along y every 40 ft over 6000 ft: the height map's knots (20 ft apart, crests
    // and troughs in turn, 38-degree slopes) fall between the mesh's vertices (6.25 ft), so on
    // each crest the height field rises above the drawn triangles and in each trough it sinks.
    UseEnvironment(m_pDir, "grass_far_lod 60\ngrass_fade_lod 5\ngrass_density 2000\n"
                           "begin_blade\ntexcoords 0 1 0 1\nsize 1 2 1 2\nfreq 1\nsway 1\nend_blade\n");
    SetSun(0, 1, 0.5f, 0.3f);
    std::vector<SMapPixel> vPixels;
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 301; ++i)
            vPixels.push_back({255, 0, 255, static_cast<unsigned char>(i % 2 ? 140 : 100)});
    WriteHeightMap(m_pDir, 301, 2, vPixels);
    SetTerrainBounds(-3000, -3000, -50, 3000, 3000, 50);
    const float afMin[3] = {-3000, -3000, -50}, afMax[3] = {3000, 3000, 50};
    CPratumRT::SetRegionGrid(afMin, afMax, 300);
    CPratumRT::SetLodParams(CForestConfig::GrassFarLod(), CForestConfig::GrassFadeLod());

    CRecordingField cField;
    cField.CreateRegions();
    CameraAt(13, 7);
    cField.UpdateRegions();
    int nBlades = 0, nFieldAbove = 0;
    float fWorst = 0.0f;
    for (const SGrassRegion& r : cField.GetRegions())
        for (const SGrassBlade& b : r.m_vBlades)
        {
            const float fDrawn = GetTerrainMeshHeight(b.m_afPos[0], b.m_afPos[1]);
            fWorst = std::max(fWorst, std::fabs(b.m_afPos[2] - fDrawn));
            nFieldAbove += GetTerrainSample(b.m_afPos[0], b.m_afPos[1]).m_fHeight - fDrawn > 0.5f;
            EXPECT_GE(b.m_afPos[2], r.m_afMin[2]);
            ++nBlades;
        }
    ASSERT_GT(nBlades, 2000);
    // The fixture is a real ridge: many blades where the field stands half a foot over the mesh.
    EXPECT_GT(nFieldAbove, nBlades / 20);
    EXPECT_LT(fWorst, 0.01f);
}

TEST_F(GrassField, SlotsFollowTheCameraNearestFirstAFewPerFrame)
{
    Use(c_szBlades, false);
    CRecordingField cField;
    cField.CreateRegions();
    const int nRows = cField.GetNumRows();
    CameraAt(0.5f, 0.5f);
    cField.UpdateRegions();
    // The first frame wants every cell: all are filled at once.
    EXPECT_EQ(cField.LastFillCount(), nRows * cField.GetNumColumns());
    cField.m_vBuilt.clear();
    cField.UpdateRegions();
    EXPECT_EQ(cField.LastFillCount(), 0) << "a camera standing still needs no refill";

    // One cell along +x: a column of nRows cells is wanted, one is refilled per frame, the
    // nearest first.
    CameraAt(2.5f, 0.5f);
    std::vector<int> vOrder;
    for (int f = 0; f < nRows; ++f)
    {
        cField.UpdateRegions();
        ASSERT_EQ(cField.LastFillCount(), 1) << "frame " << f;
    }
    cField.UpdateRegions();
    EXPECT_EQ(cField.LastFillCount(), 0);
    ASSERT_EQ(cField.m_vBuilt.size(), static_cast<size_t>(nRows));
    // Cell index = y + 300 x; the new column is x = 150 + 18 + 1; rows nearest first.
    const int nColumn = 150 + 1 + (cField.GetNumColumns() - 1) / 2;
    EXPECT_EQ(cField.m_vBuilt[0], 150 + 300 * nColumn);
    for (size_t i = 1; i < cField.m_vBuilt.size(); ++i)
    {
        EXPECT_GE(std::abs(cField.m_vBuilt[i] - (150 + 300 * nColumn)),
                  std::abs(cField.m_vBuilt[i - 1] - (150 + 300 * nColumn)));
    }
    // A jump far away refills everything at once.
    CameraAt(-200, -200);
    cField.UpdateRegions();
    EXPECT_EQ(cField.LastFillCount(), nRows * cField.GetNumColumns());
    // Every slot in use holds a distinct cell.
    std::set<int> sCells;
    for (const SGrassRegion& r : cField.GetRegions())
        if (r.m_bInUse)
        {
            EXPECT_TRUE(sCells.insert(r.m_nCellIndex).second);
        }
}

TEST_F(GrassField, BorderCellsShareTheClampedIndexAndOneSlot)
{
    Use(c_szBlades, false);
    CRecordingField cField;
    cField.CreateRegions();
    CameraAt(299, 0.5f); // the last column: half the window lies beyond the border
    cField.UpdateRegions();
    cField.UpdateRegions();
    std::map<int, int> mapUse;
    for (const SGrassRegion& r : cField.GetRegions())
        if (r.m_bInUse)
            ++mapUse[r.m_nCellIndex];
    for (const auto& [nCell, nCount] : mapUse)
        EXPECT_EQ(nCount, 1) << nCell;
    EXPECT_EQ(mapUse.size(), static_cast<size_t>(cField.GetNumRows()) * (1 + (cField.GetNumColumns() - 1) / 2));
}

TEST_F(GrassField, SameSeedSameBlades)
{
    Use(c_szBlades);
    auto Grow = [this] {
        ProcessSrand(7);
        CRecordingField cField;
        cField.CreateRegions();
        CameraAt(-100, 20);
        cField.UpdateRegions();
        std::vector<float> v;
        for (const SGrassRegion& r : cField.GetRegions())
            for (const SGrassBlade& b : r.m_vBlades)
                v.insert(v.end(), {b.m_afPos[0], b.m_afPos[1], b.m_fWidth, b.m_fHeight});
        return v;
    };
    const std::vector<float> a = Grow(), b = Grow();
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a, b);
}

TEST_F(GrassField, KindsByTheirFrequencies)
{
    Use("begin_blade\nfreq 1\nend_blade\nbegin_blade\nfreq 1\nend_blade\nbegin_blade\nfreq 2\nend_blade\n");
    int anCount[3] = {0, 0, 0};
    for (int i = 0; i < 40000; ++i)
        ++anCount[CPratumRT::ChooseBladeKind()];
    EXPECT_NEAR(anCount[0] / 40000.0, 0.25, 0.015);
    EXPECT_NEAR(anCount[1] / 40000.0, 0.25, 0.015);
    EXPECT_NEAR(anCount[2] / 40000.0, 0.50, 0.015);
}

TEST_F(GrassField, NoKindsNoBlades)
{
    Use("grass_far_lod 45\ngrass_fade_lod 5\n");
    CRecordingField cField;
    cField.CreateRegions();
    CameraAt(-100, 0);
    cField.UpdateRegions();
    for (const SGrassRegion& r : cField.GetRegions())
        EXPECT_TRUE(r.m_vBlades.empty());
}

TEST_F(GrassField, ColourTilesTheGroundByTheRepeat)
{
    Use("tex1_filename ground.dds\ntex1_repeat 100\n");
    WriteGrassImage(m_pDir, 4, 1, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {250, 100, 0}});
    float a[4], b[4];
    CPratumWrapper::GetGrassColor(-30.0f, 0.0f, a);
    CPratumWrapper::GetGrassColor(70.0f, 0.0f, b);
    EXPECT_EQ(std::vector<float>(a, a + 4), std::vector<float>(b, b + 4));
    CPratumWrapper::GetGrassColor(99.9f, 0.0f, a);
    EXPECT_EQ(std::vector<float>(a, a + 3), (std::vector<float>{70, 80, 90}));
}

TEST_F(GrassField, LevelCornersAndTheWindClock)
{
    Use("");
    const float h = 0.7f;
    const float afPos[3] = {0, 0, 0};
    // Looking level along (cos h, sin h, 0): back = -(cos h, sin h, 0).
    const float afView[16] = {std::sin(h), 0, -std::cos(h), 0, -std::cos(h), 0, -std::sin(h), 0,
                              0,           1, 0,            0, 0,            0, 0,            1};
    CPratumRT::SetCamera(afPos, afView);
    const std::array<float, 16> af = UnitizedBillboard();
    const float s = std::sin(h), c = std::cos(h);
    const float afExpected[16] = {-s, c, 1, 0, s, -c, 1, 0, s, -c, 0, 0, -s, c, 0, 0};
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(af[i], afExpected[i], 1e-5f) << i;
    // No helicopter near and no wind: about 0.1 per second.
    EXPECT_NEAR(GrassTimeStep(1.0f, 0.0f, 500.0f, 100000.0f), 0.1f, 0.01f);
    // Hovering low over the camera: the fastest the helicopter can make it.
    EXPECT_NEAR(GrassTimeStep(1.0f, 0.0f, 10.0f, 0.0f), 3 * 7.9f + 0.1f, 1e-3f);
    EXPECT_TRUE(std::isfinite(GrassTimeStep(1.0f, 0.0f, 0.0f, 0.0f)));
}

TEST_F(GrassField, CullingPlanesKeepWhatIsAheadAtAnyAspect)
{
    Use("");
    for (float fAspect : {1.3333f, 1.7778f, 3.5f})
    {
        CPratumRT::SetPerspective(fAspect, 40.0f);
        CPratumRT::SetLodParams(450, 50);
        CameraAt(0, 0);
        // A point straight ahead inside the far distance is inside every plane; one behind the
        // camera or beyond the far distance is outside one.
        auto Outside = [](float x, float y, float z) {
            for (const auto& p : CPratumRT::FrustumPlanes())
                if (p[0] * x + p[1] * y + p[2] * z + p[3] > 0)
                    return true;
            return false;
        };
        EXPECT_FALSE(Outside(0, 100, 6)) << fAspect;
        EXPECT_FALSE(Outside(30, 100, 0)) << fAspect;
        EXPECT_TRUE(Outside(0, 600, 6)) << fAspect;
        EXPECT_TRUE(Outside(0, -50, 6)) << fAspect;
    }
}
} // namespace
