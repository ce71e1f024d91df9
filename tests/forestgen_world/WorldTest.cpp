// The world half of Forestgen, piece by piece: image encodings against the demo's readers,
// terrain masks against the terrain, loops against clicks, meshes against their winding,
// and the environment and wind files against their parsers.

#include "world/EnvironmentFile.h"
#include "world/Image.h"
#include "world/Meshes.h"
#include "world/Pictures.h"
#include "world/Sounds.h"
#include "world/Terrain.h"
#include "world/WindFiles.h"

#include "platform/gfx/Dds.h"
#include "platform/sound/WaveFile.h"
#include "render/MeshModelFile.h"
#include "render/TgaImage.h"
#include "wind/ZephraFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

using namespace forestgen::world;

namespace
{
// A small picture whose every pixel differs, so that row and channel order show.
SImage Gradient(int w, int h)
{
    SImage c(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            c.At(x, y) = SRgba{static_cast<std::uint8_t>(10 * x), static_cast<std::uint8_t>(10 * y), static_cast<std::uint8_t>(7 + x + y),
                               static_cast<std::uint8_t>(255 - 3 * x)};
    return c;
}

std::string TempFile(const std::string& strName, const std::vector<std::uint8_t>& v)
{
    const std::filesystem::path p = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + strName);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    return p.string();
}
} // namespace

TEST(WorldImages, TgaReadsBackWithItsRowsInGridOrder)
{
    const SImage c = Gradient(5, 3);
    const std::string strPath = TempFile("gradient.tga", EncodeTga32(c));
    CTgaImage cTga;
    ASSERT_TRUE(cTga.Load(strPath.c_str()));
    ASSERT_EQ(cTga.GetWidth(), 5);
    ASSERT_EQ(cTga.GetHeight(), 3);
    ASSERT_EQ(cTga.GetBytesPerPixel(), 4);
    // The reader keeps rows as the file holds them, bottom-up: its row 0 is our last row.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
        {
            const unsigned char* p = cTga.GetPixel(x, 2 - y);
            const SRgba& q = c.At(x, y);
            EXPECT_EQ((std::array<int, 4>{p[2], p[1], p[0], p[3]}), (std::array<int, 4>{q.r, q.g, q.b, q.a})) << x << "," << y;
        }
    std::filesystem::remove(strPath);
}

TEST(WorldImages, DdsHoldsEveryMipLevelBoxFiltered)
{
    const SImage c = Gradient(8, 4);
    const std::vector<std::uint8_t> v = EncodeDds(c);
    SDdsImage sDds;
    std::string strError;
    ASSERT_TRUE(ReadDds(v.data(), v.size(), sDds, strError)) << strError;
    EXPECT_EQ(sDds.m_uiWidth, 8u);
    EXPECT_EQ(sDds.m_uiHeight, 4u);
    ASSERT_EQ(sDds.m_vLevels.size(), 4u); // 8x4, 4x2, 2x1, 1x1
    auto fnArgb = [](const SRgba& p) { return static_cast<std::uint32_t>(p.a) << 24 | p.r << 16 | p.g << 8 | p.b; };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(sDds.m_vLevels[0][static_cast<std::size_t>(y * 8 + x)], fnArgb(c.At(x, y)));
    const SImage cHalf = HalfSize(c);
    EXPECT_EQ(sDds.m_vLevels[1][0], fnArgb(cHalf.At(0, 0)));
    // Pixel (1, 0) of the half level averages pixels 2..3 of rows 0..1: red (20 + 30) / 2.
    EXPECT_EQ(cHalf.At(1, 0).r, 25);
    EXPECT_EQ(cHalf.At(1, 0).g, 5);

    const std::vector<std::uint8_t> vFlat = EncodeDds(c, false);
    ASSERT_TRUE(ReadDds(vFlat.data(), vFlat.size(), sDds, strError)) << strError;
    EXPECT_EQ(sDds.m_vLevels.size(), 1u);
}

class CWorldTerrain : public ::testing::TestWithParam<ELandscape>
{
protected:
    static STerrainStyle Style(ELandscape e, std::uint32_t uSeed)
    {
        STerrainStyle s;
        s.m_eLandscape = e;
        s.m_nSize = 96;
        s.m_fSide = 4000.0f;
        s.m_fHeight = 400.0f;
        s.m_fClearings = 0.2f;
        s.m_uSeed = uSeed;
        return s;
    }
    // The sample environments' two miles, at nSize cells a side.
    static STerrainStyle WideStyle(ELandscape e, std::uint32_t uSeed, int nSize)
    {
        STerrainStyle s = Style(e, uSeed);
        s.m_nSize = nSize;
        s.m_fSide = 10560.0f;
        return s;
    }
};

TEST_P(CWorldTerrain, MasksFollowTheGround)
{
    const STerrainStyle s = Style(GetParam(), 3);
    const STerrain t = GenerateTerrain(s);
    const int n = t.m_nSize;
    // Masks judge the mean slope over a cell and its neighbours (single cells carry the
    // height dither).
    auto fnMeanSlope = [&](int i, int j) {
        float f = 0.0f;
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di)
                f += t.m_vSlope[t.Index(std::clamp(i + di, 0, n - 1), std::clamp(j + dj, 0, n - 1))];
        return f / 9.0f;
    };
    int nWater = 0, nObjects = 0, nGrass = 0, nRock = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const std::size_t k = t.Index(i, j);
            ASSERT_NEAR(t.m_vHeight[k], s.m_fHeight * t.m_vAlpha[k] / 255.0f, 1e-3f);
            nWater += t.m_vWater[k];
            nObjects += t.m_vRed[k] != 0;
            nGrass += t.m_vBlue[k] != 0;
            nRock += t.m_vGreen[k] < 128;
            EXPECT_TRUE(t.m_vWater[k] || !t.m_vMarsh[k]) << "a marsh is wet ground, at " << i << "," << j;
            if (t.m_vWater[k])
            {
                EXPECT_EQ(t.m_vRed[k], 0) << "object in water at " << i << "," << j;
            }
            if (t.m_vWater[k] && !t.m_vMarsh[k])
            {
                EXPECT_EQ(t.m_vBlue[k], 0) << "grass in water at " << i << "," << j;
                EXPECT_EQ(t.m_vGreen[k], 0) << "water not on the second texture at " << i << "," << j;
            }
            if (t.m_vMarsh[k])
            {
                EXPECT_EQ(t.m_vGreen[k], 255) << "marsh not on the ground texture at " << i << "," << j;
            }
            // No object on or beside water (its neighbours are dry) and none on a cliff.
            if (t.m_vRed[k])
            {
                for (int dj = -1; dj <= 1; ++dj)
                    for (int di = -1; di <= 1; ++di)
                        if (i + di >= 0 && i + di < n && j + dj >= 0 && j + dj < n)
                        {
                            EXPECT_EQ(t.m_vWater[t.Index(i + di, j + dj)], 0) << "object beside water at " << i << "," << j;
                        }
                EXPECT_LT(fnMeanSlope(i, j), s.m_fTreeSlope) << i << "," << j;
                EXPECT_GE(t.m_vGreen[k], 128) << "object on bare rock at " << i << "," << j;
            }
            if (t.m_vBlue[k])
            {
                EXPECT_LT(fnMeanSlope(i, j), s.m_fGrassSlope) << i << "," << j;
            }
        }
    const int nCells = n * n;
    EXPECT_GT(nWater, 0) << "every landscape has water";
    EXPECT_GT(nObjects, nCells / 3);
    EXPECT_LT(nObjects, nCells - nCells / 10) << "clearings";
    EXPECT_GT(nGrass, nCells / 5);
    // Steep ground and open water take the second texture; the hollow has neither.
    if (GetParam() != ELandscape::Bowl)
    {
        EXPECT_GT(nRock, 0);
    }

    // The image carries the grid: row j of the grid is image row n - 1 - j.
    const SImage cMap = HeightMapImage(t);
    const SRgba& p = cMap.At(5, n - 1 - 7);
    const std::size_t k = t.Index(5, 7);
    EXPECT_EQ((std::array<int, 4>{p.r, p.g, p.b, p.a}), (std::array<int, 4>{t.m_vRed[k], t.m_vGreen[k], t.m_vBlue[k], t.m_vAlpha[k]}));
}

// The demo draws no water surface: open water shows its bed (the second texture) and the
// map marks it blue; a marsh is meadow in the demo and green on the map.
TEST_P(CWorldTerrain, TheMapShowsWaterOnlyWhereTheGroundIsABed)
{
    const STerrain t = GenerateTerrain(Style(GetParam(), 3));
    const int n = t.m_nSize;
    const float afSun[3] = {0.6f, 0.3f, 0.74f};
    const SImage cMap = MapImage(t, afSun, n);
    int nMarsh = 0, nMarshGrass = 0;
    for (int j = 2; j < n - 2; ++j)
        for (int i = 2; i < n - 2; ++i)
        {
            const std::size_t k = t.Index(i, j);
            const SRgba& p = cMap.At(i, n - 1 - j);
            const bool bBlue = p.b > p.g + 20 && p.b > p.r + 40;
            const bool bBed = t.m_vGreen[k] < 128;
            if (t.m_vMarsh[k])
            {
                ++nMarsh;
                nMarshGrass += t.m_vBlue[k] != 0;
                EXPECT_FALSE(bBlue) << "marsh drawn as a lake on the map at " << i << "," << j;
                EXPECT_GT(p.g, p.b) << "marsh not green on the map at " << i << "," << j;
            }
            else if (t.m_vWater[k])
            {
                EXPECT_TRUE(bBlue && bBed) << "open water at " << i << "," << j;
            }
            else
            {
                EXPECT_FALSE(bBlue) << "dry ground blue on the map at " << i << "," << j;
            }
        }
    if (GetParam() == ELandscape::Bowl)
    {
        // The hollow's floor is a fen: all of its wet ground, mostly under grass.
        int nWet = 0;
        for (std::uint8_t w : t.m_vWater)
            nWet += w;
        EXPECT_GT(nMarsh, 0);
        EXPECT_EQ(nMarsh, nWet - [&] {
            int nEdge = 0; // wet cells in the map's border lines are not looked at
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                    if ((i < 2 || j < 2 || i >= n - 2 || j >= n - 2) && t.m_vWater[t.Index(i, j)])
                        ++nEdge;
            return nEdge;
        }());
        EXPECT_GT(nMarshGrass * 2, nMarsh) << "the fen carries grass";
    }
}

// The demo fills each of its 60 x 60 regions with the same number of objects, up to three
// tries per object, wherever the object flag lets them stand (spacing aside). Near the edge
// of the forest they must not stand much denser on the ground than deep inside it (a hedge).
TEST_P(CWorldTerrain, NoHedgeAlongTheEdgesOfTheForest)
{
    if (GetParam() == ELandscape::Glade)
        GTEST_SKIP() << "the test glade keeps hard edges (one object per region)";
    const STerrainStyle s = WideStyle(GetParam(), 7, 256);
    const STerrain t = GenerateTerrain(s);
    const int n = t.m_nSize;
    const float fCell = t.CellSize();
    const auto fnInside = [n](int i, int j) { return i >= 0 && j >= 0 && i < n && j < n; };
    // Open ground: under half of the cells around it carry the flag (the edge as seen from
    // a little above, whatever the grain of the mask).
    std::vector<std::uint8_t> vOpen(t.m_vRed.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            int nSet = 0, nAll = 0;
            for (int dj = -3; dj <= 3; ++dj)
                for (int di = -3; di <= 3; ++di)
                    if (fnInside(i + di, j + dj))
                    {
                        ++nAll;
                        nSet += t.m_vRed[t.Index(i + di, j + dj)] != 0;
                    }
            vOpen[t.Index(i, j)] = 2 * nSet < nAll;
        }
    // Bands of forest ground by their distance to open ground: 0 to 2, 2 to 4, 4 to 8 cells,
    // and deep inside beyond 10.
    std::vector<int> vBand(t.m_vRed.size(), -1);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            if (vOpen[t.Index(i, j)])
                continue;
            float fNearest = 1e9f;
            for (int dj = -11; dj <= 11; ++dj)
                for (int di = -11; di <= 11; ++di)
                    if (fnInside(i + di, j + dj) && vOpen[t.Index(i + di, j + dj)])
                        fNearest = std::min(fNearest, std::hypot(static_cast<float>(di), static_cast<float>(dj)));
            vBand[t.Index(i, j)] = fNearest <= 2.0f ? 0 : fNearest <= 4.0f ? 1 : fNearest <= 8.0f ? 2 : fNearest > 10.0f ? 3 : -1;
        }
    std::array<double, 4> adArea{}, adPlaced{};
    for (int b : vBand)
        if (b >= 0)
            adArea[static_cast<std::size_t>(b)] += 1.0;
    std::mt19937 cRandom(11);
    std::uniform_real_distribution<float> cUnit(0.0f, 1.0f);
    constexpr int c_nRegions = 60, c_nPerRegion = 11;
    const float fRegion = s.m_fSide / c_nRegions;
    for (int cx = 0; cx < c_nRegions; ++cx)
        for (int cy = 0; cy < c_nRegions; ++cy)
        {
            int nPlaced = 0;
            for (int a = 0; a < 3 * c_nPerRegion && nPlaced < c_nPerRegion; ++a)
            {
                const float x = fRegion * (static_cast<float>(cx) + cUnit(cRandom));
                const float y = fRegion * (static_cast<float>(cy) + cUnit(cRandom));
                const int i = std::min(n - 1, static_cast<int>(x / fCell)), j = std::min(n - 1, static_cast<int>(y / fCell));
                const std::size_t k = t.Index(i, j);
                if (!t.m_vRed[k])
                    continue;
                ++nPlaced;
                if (vBand[k] >= 0)
                    adPlaced[static_cast<std::size_t>(vBand[k])] += 1.0;
            }
        }
    for (double d : adArea)
        ASSERT_GT(d, 300.0);
    const double dInside = adPlaced[3] / adArea[3];
    for (std::size_t b = 0; b < 3; ++b)
        EXPECT_LT(adPlaced[b] / adArea[b], 1.3 * dInside)
            << "objects per cell in band " << b << ": " << adPlaced[b] / adArea[b] << ", deep inside " << dInside;
}

// The demo puts the same number of objects into every region wherever the flag lets them:
// glades inside the forest gather a region's trees into its groves. Glades only take forest
// ground away, about the share asked; they lie in patches (a grain would only thin the forest
// evenly) small enough to stay glades, not clearings; and the trees of a region stand that
// much closer together on the ground that is left.
TEST_P(CWorldTerrain, TreesStandInGrovesWithGladesBetween)
{
    const STerrainStyle sEven = WideStyle(GetParam(), 9, 256);
    STerrainStyle sGroves = sEven;
    sGroves.m_fGroves = 0.55f;
    sGroves.m_fGroveSize = 400.0f;
    const STerrain cEven = GenerateTerrain(sEven), cGroves = GenerateTerrain(sGroves);
    const int n = cEven.m_nSize;
    const float fCell = cEven.CellSize();
    const auto fnGrove = [&](int i, int j) { return i >= 0 && j >= 0 && i < n && j < n && cGroves.m_vRed[cGroves.Index(i, j)] != 0; };
    int nForest = 0, nGrove = 0, nGlade = 0, nGladeInPatch = 0, nGladeNearGrove = 0;
    const int nReach = static_cast<int>(std::ceil(150.0f / fCell));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
        {
            const std::size_t k = cEven.Index(i, j);
            ASSERT_TRUE(cEven.m_vRed[k] || !cGroves.m_vRed[k]) << "a grove where the forest has no ground at " << i << "," << j;
            nForest += cEven.m_vRed[k] != 0;
            nGrove += cGroves.m_vRed[k] != 0;
            if (!cEven.m_vRed[k] || cGroves.m_vRed[k])
                continue;
            ++nGlade;
            int nGroveNeighbours = 0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di)
                    nGroveNeighbours += (di || dj) && fnGrove(i + di, j + dj);
            nGladeInPatch += nGroveNeighbours <= 2;
            bool bNear = false;
            for (int dj = -nReach; dj <= nReach && !bNear; ++dj)
                for (int di = -nReach; di <= nReach && !bNear; ++di)
                    bNear = di * di + dj * dj <= nReach * nReach && fnGrove(i + di, j + dj);
            nGladeNearGrove += bNear;
        }
    ASSERT_GT(nGlade, 500);
    EXPECT_NEAR(static_cast<double>(nGrove) / nForest, 0.55, 0.03) << "share of the forest's ground left in groves";
    EXPECT_GT(static_cast<double>(nGladeInPatch) / nGlade, 0.6) << "glades lie in patches";
    EXPECT_GT(static_cast<double>(nGladeNearGrove) / nGlade, 0.97) << "glades are at most 300 ft across";

    // The count rule (12 objects a region, three tries each) in the regions the even forest
    // covers whole: objects per acre of the ground that carries them.
    constexpr int c_nRegions = 60, c_nPerRegion = 12;
    const float fRegion = sEven.m_fSide / c_nRegions;
    const auto fnDensity = [&](const STerrain& t) {
        std::mt19937 cRandom(5);
        std::uniform_real_distribution<float> cUnit(0.0f, 1.0f);
        double dPlaced = 0.0, dCells = 0.0;
        for (int cx = 0; cx < c_nRegions; ++cx)
            for (int cy = 0; cy < c_nRegions; ++cy)
            {
                const int i0 = static_cast<int>(fRegion * cx / fCell), i1 = static_cast<int>(fRegion * (cx + 1) / fCell);
                const int j0 = static_cast<int>(fRegion * cy / fCell), j1 = static_cast<int>(fRegion * (cy + 1) / fCell);
                int nEvenSet = 0, nSet = 0, nAll = 0;
                for (int j = j0; j < std::min(j1, n); ++j)
                    for (int i = i0; i < std::min(i1, n); ++i)
                    {
                        ++nAll;
                        nEvenSet += cEven.m_vRed[cEven.Index(i, j)] != 0;
                        nSet += t.m_vRed[t.Index(i, j)] != 0;
                    }
                if (nEvenSet < nAll)
                    continue;
                int nPlaced = 0;
                for (int a = 0; a < 3 * c_nPerRegion && nPlaced < c_nPerRegion; ++a)
                {
                    const float x = fRegion * (static_cast<float>(cx) + cUnit(cRandom));
                    const float y = fRegion * (static_cast<float>(cy) + cUnit(cRandom));
                    const int i = std::min(n - 1, static_cast<int>(x / fCell)), j = std::min(n - 1, static_cast<int>(y / fCell));
                    nPlaced += t.m_vRed[t.Index(i, j)] != 0;
                }
                dPlaced += nPlaced;
                dCells += nSet;
            }
        return dCells > 0.0 ? dPlaced / (dCells * fCell * fCell / 43560.0) : 0.0;
    };
    const double dEven = fnDensity(cEven), dGroves = fnDensity(cGroves);
    ASSERT_GT(dEven, 0.0);
    EXPECT_GT(dGroves, 1.35 * dEven) << "objects per acre of forest ground: " << dGroves << " in groves, " << dEven << " even";
}

// The demo draws no water surface: a stream shows its bare bed. Across the valley it stays a
// stream, 30 to 150 ft of bed wherever it runs (wider, it read from above as a strip of bare
// soil across the landscape).
TEST_P(CWorldTerrain, StreamsShowANarrowBed)
{
    if (GetParam() != ELandscape::RiverValley && GetParam() != ELandscape::MeadowValley)
        GTEST_SKIP() << "no stream in this landscape";
    const STerrain t = GenerateTerrain(WideStyle(GetParam(), 6, 512));
    const int n = t.m_nSize;
    std::vector<float> vWidth;
    for (int i = n / 10; i < n - n / 10; ++i)
    {
        int nBed = 0;
        for (int j = 0; j < n; ++j)
            nBed += t.m_vWater[t.Index(i, j)] && !t.m_vMarsh[t.Index(i, j)];
        vWidth.push_back(static_cast<float>(nBed) * t.CellSize());
    }
    std::sort(vWidth.begin(), vWidth.end());
    EXPECT_GE(vWidth[vWidth.size() / 20], 30.0f) << "the stream runs across the whole valley";
    EXPECT_LE(vWidth[vWidth.size() * 19 / 20], 150.0f) << "feet of bare bed across a column";
}

TEST_P(CWorldTerrain, SameSeedSameGroundOtherSeedOther)
{
    const STerrain a = GenerateTerrain(Style(GetParam(), 3)), b = GenerateTerrain(Style(GetParam(), 3));
    const STerrain c = GenerateTerrain(Style(GetParam(), 4));
    EXPECT_EQ(a.m_vAlpha, b.m_vAlpha);
    EXPECT_EQ(a.m_vRed, b.m_vRed);
    EXPECT_NE(a.m_vAlpha, c.m_vAlpha);
}

TEST_P(CWorldTerrain, HeightsUseTheRangeWithoutTerraces)
{
    const STerrain t = GenerateTerrain(Style(GetParam(), 5));
    const auto [itLow, itHigh] = std::minmax_element(t.m_vAlpha.begin(), t.m_vAlpha.end());
    EXPECT_LE(*itLow, 3);
    EXPECT_GE(*itHigh, 252);
    // Terraces would leave long runs of one level along a row on sloping ground; the
    // dither breaks them up.
    int nLongest = 0;
    for (int j = 0; j < t.m_nSize; ++j)
    {
        int nRun = 1;
        for (int i = 1; i < t.m_nSize; ++i)
        {
            const std::size_t k = t.Index(i, j);
            nRun = (t.m_vAlpha[k] == t.m_vAlpha[k - 1] && !t.m_vWater[k]) ? nRun + 1 : 1;
            nLongest = std::max(nLongest, nRun);
        }
    }
    EXPECT_LT(nLongest, t.m_nSize / 3);
}

INSTANTIATE_TEST_SUITE_P(Landscapes, CWorldTerrain,
                         ::testing::Values(ELandscape::RiverValley, ELandscape::Bowl, ELandscape::Ridges, ELandscape::MeadowValley,
                                           ELandscape::Glade));

TEST(WorldSounds, ClosingALoopJoinsItsEndToItsStart)
{
    // A slow drift that is not periodic: cut off plainly it would jump at the loop point.
    std::vector<float> vSource(1200);
    for (std::size_t i = 0; i < vSource.size(); ++i)
        vSource[i] = 0.8f * std::sin(0.004f * static_cast<float>(i)) + 0.1f * std::sin(0.05f * static_cast<float>(i));
    const std::vector<float> v = CloseLoop(vSource, 1000, 200);
    ASSERT_EQ(v.size(), 1000u);
    float fLargest = 0.0f;
    for (std::size_t i = 1; i < v.size(); ++i)
        fLargest = std::max(fLargest, std::fabs(v[i] - v[i - 1]));
    EXPECT_LT(std::fabs(v.front() - v.back()), 0.02f);
    EXPECT_LT(fLargest, 0.03f) << "the fade itself makes no step";
    for (std::size_t i = 200; i < 1000; i += 100)
        EXPECT_EQ(v[i], vSource[i]) << "outside the fade the source is kept";
}

TEST(WorldSounds, LoopsJoinWithoutAClickAndOneShotsFadeOut)
{
    for (ESound e : {ESound::ForestAmbience, ESound::TreeRustle, ESound::Helicopter, ESound::BirdSong, ESound::BirdCall,
                     ESound::Woodpecker, ESound::BranchCreak})
    {
        const std::vector<float> v = SynthesiseSound(e, 11);
        ASSERT_GT(v.size(), 1000u);
        float fPeak = 0.0f, fMeanStep = 0.0f;
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            fPeak = std::max(fPeak, std::fabs(v[i]));
            if (i > 0)
                fMeanStep += std::fabs(v[i] - v[i - 1]);
        }
        fMeanStep /= static_cast<float>(v.size() - 1);
        EXPECT_GT(fPeak, 0.3f) << static_cast<int>(e);
        EXPECT_LE(fPeak, 1.0f) << static_cast<int>(e);
        if (IsLoop(e))
            EXPECT_LT(std::fabs(v.front() - v.back()), 4.0f * fMeanStep + 1e-4f) << "click at the loop point of " << static_cast<int>(e);
        else
        {
            EXPECT_LT(std::fabs(v.front()), 0.01f) << static_cast<int>(e);
            EXPECT_LT(std::fabs(v.back()), 0.01f) << static_cast<int>(e);
        }

        const std::vector<std::uint8_t> vWav = EncodeWav16(v);
        SWaveData sWave;
        std::string strError;
        ASSERT_TRUE(ParseWave(vWav.data(), vWav.size(), sWave, &strError)) << strError;
        EXPECT_EQ(sWave.m_uiChannels, 1u); // positional sounds must be mono
        EXPECT_EQ(sWave.m_uiSamplesPerSec, static_cast<unsigned>(c_nSoundRate));
        EXPECT_EQ(sWave.m_vSamples.size(), v.size() * 2);
        const auto nMid = static_cast<std::int16_t>(sWave.m_vSamples[v.size()] | sWave.m_vSamples[v.size() + 1] << 8);
        EXPECT_NEAR(nMid / 32767.0f, v[v.size() / 2], 1.0f / 32767.0f);
    }
}

TEST(WorldWind, BothFilesReadCleanlyWithTheCountsTheForestNeeds)
{
    for (const std::string& strText : {ForestWindFile(), HelicopterWindFile()})
    {
        const std::string strPath = TempFile("wind.ini", std::vector<std::uint8_t>(strText.begin(), strText.end()));
        std::FILE* pFile = std::fopen(strPath.c_str(), "r");
        ASSERT_NE(pFile, nullptr);
        ZephraParams sParams; // defaults: 4 matrices, 6 leaf angles
        std::string strMessages;
        EXPECT_TRUE(ReadZephraParams(pFile, sParams, strMessages)) << strMessages;
        std::fclose(pFile);
        std::filesystem::remove(strPath);
        EXPECT_EQ(strMessages, "");
        EXPECT_EQ(sParams.NumMatrices, 1);
        EXPECT_EQ(sParams.NumLeafAngles, 4);
        EXPECT_GT(sParams.GustsPerMinute, 0.0f);
        EXPECT_LE(sParams.GustStrength.min, sParams.GustStrength.max);
    }
}

TEST(WorldMeshes, ModelsReadBackClosedAndWoundOutwards)
{
    struct SCase
    {
        const char* m_szName;
        SMeshFileData m_sData;
        int m_nTextures;
    };
    const SCase c_asCases[] = {
        {"rock lod 0", RockModel(3, 0, "r.dds"), 1}, {"rock lod 2", RockModel(3, 2, "r.dds"), 1}, {"log", LogModel(0, "b.dds"), 1},
        {"body", HelicopterBody("p.dds", "n.dds"), 2}, {"rotor", HelicopterRotor("t.dds"), 1}, {"tail rotor", HelicopterTailRotor("t.dds"), 1},
    };
    for (const SCase& c : c_asCases)
    {
        const std::string strText = WriteMeshModel(c.m_sData);
        SMeshFileData sRead;
        const SMeshReadOutcome sOutcome = ReadMeshModel(reinterpret_cast<const unsigned char*>(strText.data()), strText.size(), sRead);
        ASSERT_EQ(sOutcome.m_eResult, EMeshReadResult::Loaded) << c.m_szName << ": " << sOutcome.m_strError;
        ASSERT_EQ(sRead.m_vGroups.size(), 1u) << c.m_szName; // only the first group is drawn
        EXPECT_EQ(static_cast<int>(sRead.m_vGroups[0].m_vTextures.size()), c.m_nTextures) << c.m_szName;
        ASSERT_EQ(sRead.m_vVertices.size(), c.m_sData.m_vVertices.size());

        // Every strip has even length, so joining strips keeps the winding, and every
        // triangle faces the way its vertices' normals point (outwards).
        const std::vector<int>& v = sRead.m_vGroups[0].m_vIndices;
        int nFacing = 0, nAgainst = 0;
        std::size_t nStart = 0;
        for (std::size_t e = 0; e < v.size(); ++e)
        {
            if (v[e] != -1)
                continue;
            EXPECT_EQ((e - nStart) % 2, 0u) << c.m_szName;
            for (std::size_t k = nStart; k + 2 < e; ++k)
            {
                const bool bOdd = (k - nStart) % 2 == 1;
                const auto& a = sRead.m_vVertices[static_cast<std::size_t>(v[k])];
                const auto& b = sRead.m_vVertices[static_cast<std::size_t>(v[bOdd ? k + 2 : k + 1])];
                const auto& d = sRead.m_vVertices[static_cast<std::size_t>(v[bOdd ? k + 1 : k + 2])];
                float e1[3], e2[3], n[3], fArea = 0.0f, fDot = 0.0f;
                for (int i = 0; i < 3; ++i)
                {
                    e1[i] = b.m_afPosition[i] - a.m_afPosition[i];
                    e2[i] = d.m_afPosition[i] - a.m_afPosition[i];
                }
                n[0] = e1[1] * e2[2] - e1[2] * e2[1];
                n[1] = e1[2] * e2[0] - e1[0] * e2[2];
                n[2] = e1[0] * e2[1] - e1[1] * e2[0];
                for (int i = 0; i < 3; ++i)
                {
                    fArea += n[i] * n[i];
                    fDot += n[i] * (a.m_afNormal[i] + b.m_afNormal[i] + d.m_afNormal[i]);
                }
                if (fArea < 1e-12f)
                    continue; // degenerate at a pole or a cap centre
                (fDot > 0.0f ? nFacing : nAgainst)++;
            }
            nStart = e + 1;
        }
        EXPECT_EQ(nStart, v.size()) << c.m_szName << ": the index list ends with a strip end";
        EXPECT_GT(nFacing, 0) << c.m_szName;
        EXPECT_EQ(nAgainst, 0) << c.m_szName;
        for (int i = 0; i < 3; ++i)
            EXPECT_LT(sRead.m_afBoxMin[i], sRead.m_afBoxMax[i]) << c.m_szName;
    }
    // Models stand on the ground: rocks and the log start at about z = 0.
    EXPECT_NEAR(RockModel(3, 0, "r").m_afBoxMin[2], 0.0f, 0.05f);
    EXPECT_NEAR(LogModel(0, "b").m_afBoxMin[2], 0.0f, 0.2f);
}

TEST(WorldEnvironmentText, KeysAreLinesAndNamesSingleTokens)
{
    CEnvironmentText t(".");
    t.Comment("fog");
    t.Key("fog_color", {178, 186.5, 0.1});
    t.Begin("mesh");
    t.Key("lod_filename", "meshes/a.mesh", {120});
    t.End("mesh");
    EXPECT_EQ(t.Text(), "data_dir .\n# fog\nfog_color 178 186.5 0.1\nbegin_mesh\n    lod_filename meshes/a.mesh 120\nend_mesh\n");
    EXPECT_THROW(t.Key("tex1_filename", "two words.dds"), std::logic_error);
    EXPECT_THROW(t.Key("tex1_filename", ""), std::logic_error);
    t.Begin("tree");
    EXPECT_THROW(t.Comment("a comment as a section's first token is an unknown key"), std::logic_error);
    EXPECT_EQ(FormatNumber(0.1f), "0.1");
    EXPECT_EQ(FormatNumber(120000), "120000");
    EXPECT_EQ(FormatNumber(0.0008), "0.0008");
    EXPECT_EQ(FormatNumber(-1250.5), "-1250.5");
}

TEST(WorldPictures, TitleLetsTheBarThrough)
{
    const SImage cTitle = TitleImage("Test_Glade", SColour{0.4f, 0.5f, 0.3f}, 1);
    ASSERT_EQ(cTitle.m_nWidth, 2 * cTitle.m_nHeight);
    int nClear = 0, nSolid = 0;
    for (const SRgba& p : cTitle.m_vPixels)
        (p.a == 0 ? nClear : nSolid) += p.a == 0 || p.a == 255;
    EXPECT_GT(nClear, static_cast<int>(cTitle.m_vPixels.size()) / 50) << "letters and bar track are see-through";
    EXPECT_GT(nSolid, static_cast<int>(cTitle.m_vPixels.size()) / 2);
}
