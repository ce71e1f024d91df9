#pragma once
// The terrain query: one process-wide height field built from the height map
// "HeightMap.tga" of the data directory (height in alpha, blend in green, grass mask in
// blue, object mask in red), sampled with bilinear interpolation.

struct STerrainSample
{
    float m_fHeight = 0.0f;
    unsigned char m_ucSlope = 0; // angle from vertical in radians x 9
    unsigned char m_ucLight = 0; // sun lighting 0..255, self-shadowing included
    unsigned char m_ucBlend = 0; // blend between terrain textures 1 and 2
    bool m_bGrass = false;       // grass may grow here
    bool m_bObject = false;      // trees and meshes may be placed here
};

struct STerrainBounds
{
    float m_fMinX = 0.0f, m_fMinY = 0.0f, m_fMinZ = 0.0f;
    float m_fMaxX = 0.0f, m_fMaxY = 0.0f, m_fMaxZ = 0.0f;
};

// The ground at (x, y). Builds the height field on first use; a height map that cannot
// be used ends the program through FatalError naming its path. Outside the terrain the
// values are extrapolated from the border cells (bytes clamped to 0..255).
STerrainSample GetTerrainSample(float x, float y);

// The ground as drawn: the terrain's square cut into c_nTerrainMeshRegions regions per side,
// each a patch of c_nTerrainMeshCells x c_nTerrainMeshCells cells whose corners sample the
// height field, each cell two triangles split along its diagonal from (x0, y1) to (x1, y0).
constexpr int c_nTerrainMeshRegions = 60;
constexpr int c_nTerrainMeshCells = 16;

// Height of that mesh at its finest level at (x, y): what is drawn there, which on a convex
// ridge lies below the height field between the mesh's vertices. Outside the terrain the
// height field's own height.
float GetTerrainMeshHeight(float x, float y);

// Sets the bounds the height field spans. A field already built is rebuilt on the next
// sample, since heights, spacing and shadows follow from the bounds.
void SetTerrainBounds(float fMinX, float fMinY, float fMinZ, float fMaxX, float fMaxY, float fMaxZ);
const STerrainBounds& GetTerrainBounds();

// (light / 255 - global_ambient) / (1 - global_ambient), never below 0: the share of direct
// sunlight at a point. 0 when global_ambient is 1 or more.
float TerrainShade(float x, float y);

// Size of the height field in cells (0 before it is built).
int GetTerrainColumns();
int GetTerrainRows();

// Drops the height field so the next sample builds it again (tests, a new environment).
void ResetTerrain();
