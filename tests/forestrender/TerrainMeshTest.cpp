// Terrain strips and patch vertices: coverage, winding, stitching towards finer neighbours,
// and patch edges that neighbouring regions share exactly.
#include "forest/TerrainMesh.h"
#include "terrain/TerrainFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
struct STri
{
    int a, b, c;
};

int I(int v) { return v / c_nTerrainPatchSide; }
int J(int v) { return v % c_nTerrainPatchSide; }

// Twice the signed area in (i, j); negative is clockwise with x right and y up.
int Cross(const STri& t)
{
    return (I(t.b) - I(t.a)) * (J(t.c) - J(t.a)) - (J(t.b) - J(t.a)) * (I(t.c) - I(t.a));
}

// The triangles a strip draws as the device reads it (odd starts reversed), without the
// ones that repeat an index.
std::vector<STri> Decode(const std::vector<std::uint16_t>& v)
{
    std::vector<STri> vTris;
    for (std::size_t k = 0; k + 2 < v.size(); ++k)
    {
        STri t = (k & 1) ? STri{v[k + 1], v[k], v[k + 2]} : STri{v[k], v[k + 1], v[k + 2]};
        if (t.a == t.b || t.b == t.c || t.a == t.c)
            continue;
        vTris.push_back(t);
    }
    return vTris;
}

std::string Name(int nLevel, int nFlags)
{
    return "level " + std::to_string(nLevel) + " flags " + std::to_string(nFlags);
}

// Vertices on the patch's edges that boundary edges of the triangles touch, per side
// (-x, +y, +x, -y), as positions along that side.
std::array<std::set<int>, 4> BoundaryVertices(const std::vector<STri>& vTris)
{
    std::array<std::set<int>, 4> aSides;
    auto add = [&](int p, int q) {
        const int nMax = c_nTerrainPatchSide - 1;
        if (I(p) == 0 && I(q) == 0)
            aSides[0].insert({J(p), J(q)});
        if (J(p) == nMax && J(q) == nMax)
            aSides[1].insert({I(p), I(q)});
        if (I(p) == nMax && I(q) == nMax)
            aSides[2].insert({J(p), J(q)});
        if (J(p) == 0 && J(q) == 0)
            aSides[3].insert({I(p), I(q)});
    };
    for (const STri& t : vTris)
    {
        add(t.a, t.b);
        add(t.b, t.c);
        add(t.c, t.a);
    }
    return aSides;
}

TEST(TerrainStrip, EveryVariantTilesThePatchClockwiseWithoutOverlap)
{
    for (int nLevel = 0; nLevel < c_nTerrainLevels; ++nLevel)
    {
        for (int nFlags = 0; nFlags < c_nTerrainVariants; ++nFlags)
        {
            SCOPED_TRACE(Name(nLevel, nFlags));
            const std::vector<std::uint16_t> vStrip = BuildTerrainStrip(nLevel, nFlags);
            ASSERT_LE(vStrip.size(), 65535u);
            const std::vector<STri> vTris = Decode(vStrip);
            int nArea = 0;
            // Directed edges: a proper tiling uses each once, and an inner edge also reversed.
            std::map<std::pair<int, int>, int> mapEdges;
            for (const STri& t : vTris)
            {
                const int nCross = Cross(t);
                ASSERT_LT(nCross, 0) << "triangle " << t.a << " " << t.b << " " << t.c << " not clockwise";
                nArea -= nCross;
                for (auto e : {std::pair{t.a, t.b}, std::pair{t.b, t.c}, std::pair{t.c, t.a}})
                    ASSERT_EQ(++mapEdges[e], 1) << "edge used twice in one direction";
            }
            EXPECT_EQ(nArea, 2 * 16 * 16);
            for (const auto& [e, n] : mapEdges)
            {
                const bool bOnBorder = (I(e.first) == I(e.second) && (I(e.first) == 0 || I(e.first) == 16)) ||
                                       (J(e.first) == J(e.second) && (J(e.first) == 0 || J(e.first) == 16));
                if (!bOnBorder)
                {
                    EXPECT_TRUE(mapEdges.count({e.second, e.first})) << "open inner edge " << e.first << "-" << e.second;
                }
            }
        }
    }
}

TEST(TerrainStrip, StitchedSidesSplitAtTheFinerNeighboursVertices)
{
    // Side order of BoundaryVertices and the flag of each side.
    const int anFlags[4] = {c_nStitchMinusX, c_nStitchPlusY, c_nStitchPlusX, c_nStitchMinusY};
    for (int nLevel = 0; nLevel < c_nTerrainLevels; ++nLevel)
    {
        for (int nFlags = 0; nFlags < c_nTerrainVariants; ++nFlags)
        {
            SCOPED_TRACE(Name(nLevel, nFlags));
            const auto aSides = BoundaryVertices(Decode(BuildTerrainStrip(nLevel, nFlags)));
            for (int s = 0; s < 4; ++s)
            {
                const bool bStitched = (nFlags & anFlags[s]) != 0;
                // A finer neighbour (one level down) has a vertex every half step; an unstitched
                // side must match a neighbour of the same level, which is drawn unstitched.
                const int nStep = (bStitched && nLevel > 0) ? (1 << (nLevel - 1)) : (1 << nLevel);
                std::set<int> sExpected;
                for (int v = 0; v <= 16; v += nStep)
                    sExpected.insert(v);
                EXPECT_EQ(aSides[s], sExpected) << "side " << s;
                // And that is exactly what the finer neighbour draws on its side facing us.
                if (bStitched && nLevel > 0)
                {
                    const auto aNeighbour = BoundaryVertices(Decode(BuildTerrainStrip(nLevel - 1, 0)));
                    EXPECT_EQ(aSides[s], aNeighbour[(s + 2) % 4]) << "side " << s;
                }
            }
        }
    }
}

TEST(TerrainStrip, TriangleCountsOfPlainAndStitchedVariants)
{
    // A plain cell gives 2 triangles, a cell with one stitched edge 3, a corner cell with two 4.
    struct SCase
    {
        int nLevel, nFlags, nTriangles;
    };
    const SCase asCases[] = {
        {0, 0, 512}, {1, 0, 128}, {2, 0, 32}, {3, 0, 8},
        // Level 2 with +x and -y stitched (entry 44): 16 cells, 4 on each of the two sides,
        // the corner cell (12, 0) has both: 2 x 9 + 3 x 6 + 4 x 1.
        {2, c_nStitchPlusX | c_nStitchMinusY, 2 * 9 + 3 * 6 + 4},
        // Level 3, all sides: every one of the four cells is a corner with two stitched edges.
        {3, 15, 16},
        // Level 1, -x only: 8 cells with 3 triangles, 56 with 2.
        {1, c_nStitchMinusX, 8 * 3 + 56 * 2},
    };
    for (const SCase& c : asCases)
    {
        SCOPED_TRACE(Name(c.nLevel, c.nFlags));
        EXPECT_EQ(Decode(BuildTerrainStrip(c.nLevel, c.nFlags)).size(), static_cast<std::size_t>(c.nTriangles));
    }
}

TEST(TerrainStrip, CornerCellOfEntry44IsSplitIntoFour)
{
    // Entry 44: level 2, +x and -y stitched. The cell (12, 0) spans i 12..16, j 0..4.
    int nInCell = 0;
    for (const STri& t : Decode(BuildTerrainStrip(2, c_nStitchPlusX | c_nStitchMinusY)))
    {
        const int nMinI = std::min({I(t.a), I(t.b), I(t.c)});
        const int nMaxJ = std::max({J(t.a), J(t.b), J(t.c)});
        if (nMinI >= 12 && nMaxJ <= 4)
            ++nInCell;
    }
    EXPECT_EQ(nInCell, 4);
}

TEST(TerrainStitchFlags, OnlyVisibleFinerNeighboursSetFlags)
{
    struct SCase
    {
        int nLevel;
        std::array<int, 4> anNeighbours; // -y, +x, +y, -x
        int nFlags;
    };
    const SCase asCases[] = {
        {2, {2, 3, 2, 3}, 0},                                         // same or coarser
        {2, {0, 1, 2, 3}, c_nStitchMinusY | c_nStitchPlusX},          // table entry 44
        {3, {-1, -1, -1, -1}, 0},                                     // none visible
        {1, {0, 0, 0, 0}, 15},                                        // all finer
        {0, {0, 0, 0, 0}, 0},                                         // nothing is finer than 0
        {3, {2, -1, 1, 0}, c_nStitchMinusY | c_nStitchPlusY | c_nStitchMinusX},
    };
    for (const SCase& c : asCases)
        EXPECT_EQ(TerrainStitchFlags(c.nLevel, c.anNeighbours), c.nFlags) << "level " << c.nLevel;
}

// A sampler that is a plane with light and blend from the position.
STerrainPatchSample Ramp(float x, float y)
{
    STerrainPatchSample s;
    s.m_fHeight = 0.25f * x - 0.5f * y + 3.0f;
    s.m_ucLight = static_cast<std::uint8_t>(static_cast<int>(std::fabs(x)) % 256);
    s.m_ucBlend = static_cast<std::uint8_t>(static_cast<int>(std::fabs(y)) % 256);
    return s;
}

TEST(TerrainPatch, NeighbouringPatchesShareTheirEdgeVerticesExactly)
{
    // Regions as the grid makes them: bounds from the side length, each computed on its own.
    const float fSide = 23456.7f;
    const float fSize = fSide / 60.0f;
    STerrainRepeats sRepeats;
    std::vector<STerrainVertex> vA(c_nTerrainPatchVertices), vB(c_nTerrainPatchVertices), vC(c_nTerrainPatchVertices);
    for (int cx : {0, 17, 58})
    {
        const float fX0 = -fSide / 2 + cx * fSize, fX1 = -fSide / 2 + (cx + 1) * fSize;
        const float fX2 = -fSide / 2 + (cx + 2) * fSize;
        const float fY0 = -fSide / 2 + 31 * fSize, fY1 = -fSide / 2 + 32 * fSize;
        const float fY2 = -fSide / 2 + 33 * fSize;
        BuildTerrainPatchVertices(fX0, fY0, fX1, fY1, false, sRepeats, Ramp, vA.data());
        BuildTerrainPatchVertices(fX1, fY0, fX2, fY1, false, sRepeats, Ramp, vB.data()); // along +x
        BuildTerrainPatchVertices(fX0, fY1, fX1, fY2, false, sRepeats, Ramp, vC.data()); // along +y
        for (int k = 0; k <= 16; ++k)
        {
            SCOPED_TRACE("column " + std::to_string(cx) + " vertex " + std::to_string(k));
            EXPECT_EQ(0, std::memcmp(vA[TerrainVertexIndex(16, k)].m_afPosition,
                                     vB[TerrainVertexIndex(0, k)].m_afPosition, 12));
            EXPECT_EQ(0, std::memcmp(vA[TerrainVertexIndex(k, 16)].m_afPosition,
                                     vC[TerrainVertexIndex(k, 0)].m_afPosition, 12));
        }
        EXPECT_EQ(vA[TerrainVertexIndex(16, 16)].m_afPosition[0], fX1);
        EXPECT_EQ(vA[TerrainVertexIndex(16, 16)].m_afPosition[1], fY1);
    }
}

TEST(TerrainPatch, MeshHeightQueryIsTheDrawnFinestLevel)
{
    // A rough height map (knots about twice the mesh's step apart, falling between its
    // vertices): the drawn triangles of
    // level 0 and the terrain's mesh height query must agree everywhere. (A region at level 0
    // has no coarser level below it, so it is never stitched.)
    const auto pDir = TestDataDir("terrain_mesh");
    UseEnvironment(pDir, "");
    SetSun(0.6f, 0.8f, 0.5f, 0.3f);
    std::vector<SMapPixel> vPixels;
    for (int j = 0; j < 401; ++j)
        for (int i = 0; i < 449; ++i)
            vPixels.push_back({255, 0, 255, static_cast<unsigned char>((i * 73 + j * 151 + i * j * 17) % 256)});
    WriteHeightMap(pDir, 449, 401, vPixels);
    const float fSide = 1234.5f, fHalf = fSide / 2;
    SetTerrainBounds(-fHalf, -fHalf, -40, fHalf, fHalf, 40);
    ASSERT_EQ(c_nTerrainMeshRegions, 60);
    ASSERT_EQ(c_nTerrainMeshCells + 1, c_nTerrainPatchSide);
    const float fSize = fSide / 60.0f;
    const auto fnSample = [](float x, float y) {
        STerrainPatchSample s;
        s.m_fHeight = GetTerrainSample(x, y).m_fHeight;
        return s;
    };
    std::vector<STerrainVertex> v(c_nTerrainPatchVertices);
    unsigned uiSeed = 7;
    const auto fnUnit = [&uiSeed] {
        uiSeed = uiSeed * 1103515245u + 12345u;
        return static_cast<float>((uiSeed >> 8) & 0xffff) / 65536.0f;
    };
    int nPoints = 0, nOffField = 0;
    for (auto [cx, ry] : {std::pair{0, 0}, std::pair{23, 41}, std::pair{59, 59}, std::pair{30, 7}})
    {
        // Region bounds as the forest's population makes them.
        const float x0 = -fHalf + fSize * cx, y0 = -fHalf + fSize * ry;
        const float x1 = -fHalf + fSize * (cx + 1), y1 = -fHalf + fSize * (ry + 1);
        BuildTerrainPatchVertices(x0, y0, x1, y1, false, STerrainRepeats{}, fnSample, v.data());
        {
            const std::vector<STri> vTris = Decode(BuildTerrainStrip(0, 0));
            for (int n = 0; n < 300; ++n)
            {
                const float x = x0 + fnUnit() * (x1 - x0), y = y0 + fnUnit() * (y1 - y0);
                int nHits = 0;
                for (const STri& t : vTris)
                {
                    const float* a = v[t.a].m_afPosition;
                    const float* b = v[t.b].m_afPosition;
                    const float* c = v[t.c].m_afPosition;
                    const float fDet = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
                    const float u = ((x - a[0]) * (c[1] - a[1]) - (y - a[1]) * (c[0] - a[0])) / fDet;
                    const float w = ((b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])) / fDet;
                    if (u < -1e-4f || w < -1e-4f || u + w > 1.0f + 1e-4f)
                        continue;
                    const float fDrawn = a[2] + u * (b[2] - a[2]) + w * (c[2] - a[2]);
                    EXPECT_NEAR(GetTerrainMeshHeight(x, y), fDrawn, 0.01f) << x << ", " << y;
                    ++nHits;
                }
                EXPECT_GE(nHits, 1) << x << ", " << y;
                nOffField += std::fabs(GetTerrainSample(x, y).m_fHeight - GetTerrainMeshHeight(x, y)) > 0.1f;
                ++nPoints;
            }
        }
    }
    // The fixture's field is rough enough for the mesh to leave it.
    EXPECT_GT(nOffField, nPoints / 10);
    // Outside the terrain there is no mesh: the field's own (extrapolated) height.
    EXPECT_EQ(GetTerrainMeshHeight(fHalf + 50, 0), GetTerrainSample(fHalf + 50, 0).m_fHeight);
    SetFatalErrorHandler(nullptr);
    std::filesystem::remove_all(pDir);
}

TEST(TerrainPatch, VertexContentsAndHeightRange)
{
    STerrainRepeats sRepeats{10.0f, 2.0f, 20.0f, 4.0f, 40.0f};
    std::vector<STerrainVertex> v(c_nTerrainPatchVertices);
    const STerrainPatchBounds sBounds = BuildTerrainPatchVertices(0.0f, 0.0f, 160.0f, 320.0f, false, sRepeats, Ramp,
                                                                  v.data());
    // Heights: 0.25 x - 0.5 y + 3 over x 0..160, y 0..320.
    EXPECT_FLOAT_EQ(sBounds.m_fMinZ, 3.0f - 160.0f);
    EXPECT_FLOAT_EQ(sBounds.m_fMaxZ, 3.0f + 40.0f);
    const STerrainVertex& s = v[TerrainVertexIndex(3, 5)]; // x 30, y 100
    EXPECT_FLOAT_EQ(s.m_afPosition[0], 30.0f);
    EXPECT_FLOAT_EQ(s.m_afPosition[1], 100.0f);
    EXPECT_FLOAT_EQ(s.m_afPosition[2], 0.25f * 30 - 0.5f * 100 + 3);
    EXPECT_EQ(s.m_dwColor, 0x64000000u | 30u * 0x010101u); // blend 100, light 30
    const float afExpected[] = {3.0f, 10.0f, 15.0f, 50.0f, 1.5f, 5.0f, 7.5f, 25.0f};
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FLOAT_EQ(s.m_afTexCoords0[k], afExpected[k]);
        EXPECT_FLOAT_EQ(s.m_afTexCoords1[k], afExpected[4 + k]);
    }
    EXPECT_FLOAT_EQ(s.m_afTexCoords3[0], 0.75f);
    EXPECT_FLOAT_EQ(s.m_afTexCoords3[1], 2.5f);
}

TEST(TerrainPatch, LightmapCoordinatesStayInsideTheRectangle)
{
    EXPECT_FLOAT_EQ(TerrainLightmapCoordinate(0), 0.00001f);
    EXPECT_FLOAT_EQ(TerrainLightmapCoordinate(16), 0.99999f);
    for (int i = 1; i < 16; ++i)
        EXPECT_NEAR(TerrainLightmapCoordinate(i), 0.00001f + i / 16.0f, 1e-6f) << i;
    std::vector<STerrainVertex> v(c_nTerrainPatchVertices);
    BuildTerrainPatchVertices(0.0f, 0.0f, 1.0f, 1.0f, false, STerrainRepeats{}, Ramp, v.data());
    EXPECT_FLOAT_EQ(v[TerrainVertexIndex(16, 0)].m_afLightmap[0], 0.99999f);
    EXPECT_FLOAT_EQ(v[TerrainVertexIndex(16, 0)].m_afLightmap[1], 0.00001f);
}

TEST(TerrainPatch, ShowSeamsStopsShortOfTheFarEdges)
{
    std::vector<STerrainVertex> v(c_nTerrainPatchVertices);
    BuildTerrainPatchVertices(100.0f, -50.0f, 600.0f, 450.0f, true, STerrainRepeats{}, Ramp, v.data());
    EXPECT_FLOAT_EQ(v[TerrainVertexIndex(0, 0)].m_afPosition[0], 100.0f);
    EXPECT_NEAR(v[TerrainVertexIndex(16, 16)].m_afPosition[0], 100.0f + 0.998f * 500.0f, 1e-3f);
    EXPECT_NEAR(v[TerrainVertexIndex(16, 16)].m_afPosition[1], -50.0f + 0.998f * 500.0f, 1e-3f);
}
} // namespace
