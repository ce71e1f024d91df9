#pragma once
// The terrain mesh of one region: a patch of 17 x 17 vertices sampled from the height field,
// and the triangle strips that draw it at four levels of detail, each in sixteen variants that
// close the cracks towards finer neighbours. Nothing here needs a device; the forest uploads
// the results.

#include <array>
#include <cstdint>
#include <vector>

// Vertices per side of a patch, and in all.
constexpr int c_nTerrainPatchSide = 17;
constexpr int c_nTerrainPatchVertices = c_nTerrainPatchSide * c_nTerrainPatchSide;
constexpr int c_nTerrainLevels = 4;
constexpr int c_nTerrainVariants = 16;

// Stitch flags: the neighbour on that side is finer.
constexpr int c_nStitchMinusX = 1;
constexpr int c_nStitchPlusY = 2;
constexpr int c_nStitchPlusX = 4;
constexpr int c_nStitchMinusY = 8;

// Vertex (i, j) of a patch: i steps along x, j along y.
constexpr std::uint16_t TerrainVertexIndex(int i, int j)
{
    return static_cast<std::uint16_t>(c_nTerrainPatchSide * i + j);
}

// One triangle strip of 16-bit indices into a patch for level nLevel (0..3, step 1, 2, 4, 8)
// and stitch flags nFlags (0..15). Every real triangle is clockwise seen from above (x right,
// y up); the strip's joins add degenerate triangles only.
std::vector<std::uint16_t> BuildTerrainStrip(int nLevel, int nFlags);

// Stitch flags of a region at level nLevel from its four neighbours' levels (-y, +x, +y, -x
// order); a negative level marks a neighbour that is missing or not visible now.
int TerrainStitchFlags(int nLevel, const std::array<int, 4>& anNeighbourLevels);

// Terrain vertex, 64 bytes: the layout the terrain vertex shader reads.
struct STerrainVertex
{
    float m_afPosition[3];
    std::uint32_t m_dwColor;    // alpha = blend, red = green = blue = light
    float m_afTexCoords0[4];    // layer 1 and its detail
    float m_afTexCoords1[4];    // layer 2 and its detail
    float m_afLightmap[2];      // inside the region's lightmap rectangle
    float m_afTexCoords3[2];    // layer 3
};
static_assert(sizeof(STerrainVertex) == 64);

// What the patch builder needs of the terrain at a point.
struct STerrainPatchSample
{
    float m_fHeight = 0.0f;
    std::uint8_t m_ucLight = 0;
    std::uint8_t m_ucBlend = 0;
};

// Texture repeats (feet per texture) of the environment.
struct STerrainRepeats
{
    float m_fTex1 = 1.0f, m_fDetail1 = 1.0f, m_fTex2 = 1.0f, m_fDetail2 = 1.0f, m_fTex3 = 1.0f;
};

struct STerrainPatchBounds
{
    float m_fMinZ = 0.0f;
    float m_fMaxZ = 0.0f;
};

// Column or row coordinate i (0..16) of a patch from x0 to x1. Without seams the ends are
// exactly x0 and x1, so neighbouring patches share their edge vertices bit for bit; with
// seams the patch stops 0.2 percent short of its far edge.
float TerrainPatchCoordinate(float fLow, float fHigh, int i, bool bShowSeams);

// Fills the 289 vertices of the patch over (x0, y0)-(x1, y1); vertex (i, j) at 17 i + j.
// fnSample(x, y) returns an STerrainPatchSample. Returns the smallest and largest height.
template <class FSample>
STerrainPatchBounds BuildTerrainPatchVertices(float fX0, float fY0, float fX1, float fY1, bool bShowSeams,
                                              const STerrainRepeats& sRepeats, FSample&& fnSample,
                                              STerrainVertex* pVertices);

// Lightmap coordinate of column or row i: clamped inside (0, 1) so the filter never reads
// past the region's rectangle.
float TerrainLightmapCoordinate(int i);

// ---------------------------------------------------------------------------------------

template <class FSample>
STerrainPatchBounds BuildTerrainPatchVertices(float fX0, float fY0, float fX1, float fY1, bool bShowSeams,
                                              const STerrainRepeats& sRepeats, FSample&& fnSample,
                                              STerrainVertex* pVertices)
{
    STerrainPatchBounds sBounds{3.4028235e38f, -3.4028235e38f};
    for (int i = 0; i < c_nTerrainPatchSide; ++i)
    {
        const float fX = TerrainPatchCoordinate(fX0, fX1, i, bShowSeams);
        const float fU = TerrainLightmapCoordinate(i);
        for (int j = 0; j < c_nTerrainPatchSide; ++j)
        {
            const float fY = TerrainPatchCoordinate(fY0, fY1, j, bShowSeams);
            const STerrainPatchSample sSample = fnSample(fX, fY);
            STerrainVertex& v = pVertices[TerrainVertexIndex(i, j)];
            v.m_afPosition[0] = fX;
            v.m_afPosition[1] = fY;
            v.m_afPosition[2] = sSample.m_fHeight;
            v.m_dwColor = (std::uint32_t(sSample.m_ucBlend) << 24) | (std::uint32_t(sSample.m_ucLight) * 0x010101u);
            v.m_afTexCoords0[0] = fX / sRepeats.m_fTex1;
            v.m_afTexCoords0[1] = fY / sRepeats.m_fTex1;
            v.m_afTexCoords0[2] = fX / sRepeats.m_fDetail1;
            v.m_afTexCoords0[3] = fY / sRepeats.m_fDetail1;
            v.m_afTexCoords1[0] = fX / sRepeats.m_fTex2;
            v.m_afTexCoords1[1] = fY / sRepeats.m_fTex2;
            v.m_afTexCoords1[2] = fX / sRepeats.m_fDetail2;
            v.m_afTexCoords1[3] = fY / sRepeats.m_fDetail2;
            v.m_afLightmap[0] = fU;
            v.m_afLightmap[1] = TerrainLightmapCoordinate(j);
            v.m_afTexCoords3[0] = fX / sRepeats.m_fTex3;
            v.m_afTexCoords3[1] = fY / sRepeats.m_fTex3;
            sBounds.m_fMinZ = sSample.m_fHeight < sBounds.m_fMinZ ? sSample.m_fHeight : sBounds.m_fMinZ;
            sBounds.m_fMaxZ = sSample.m_fHeight > sBounds.m_fMaxZ ? sSample.m_fHeight : sBounds.m_fMaxZ;
        }
    }
    return sBounds;
}
