#pragma once
// The terrain of an environment: a height field shaped per landscape kind, and the masks
// that follow it (objects, grass, texture blend), packed into the height map image.

#include "Image.h"

#include <cstdint>
#include <vector>

namespace forestgen::world
{

enum class ELandscape
{
    RiverValley, // low hills cut by a meandering river
    Bowl,        // a wooded hollow ringed by higher ground, a fen at the bottom
    Ridges,      // steep ridges with scree
    MeadowValley, // a wide valley floor with groves and a stream
    Glade        // a small clearing with every feature, for tests
};

struct STerrainStyle
{
    ELandscape m_eLandscape = ELandscape::RiverValley;
    int m_nSize = 512;            // height map pixels per side
    float m_fSide = 10560.0f;     // feet
    float m_fHeight = 500.0f;     // terrain_height, feet
    float m_fRockSlope = 32.0f;   // degrees where the second texture takes over
    float m_fTreeSlope = 30.0f;   // steepest ground that may carry objects
    float m_fGrassSlope = 24.0f;  // steepest ground that may carry grass
    float m_fClearings = 0.25f;   // share of open ground without objects
    // Share of the forest's ground that stays in groves; the rest becomes small glades a
    // few dozen feet across, so the trees stand in clumps. 1 keeps the forest even.
    float m_fGroves = 1.0f;
    float m_fGroveSize = 400.0f;  // feet, the wavelength of the grove pattern
    std::uint32_t m_uSeed = 1;
};

struct STerrain
{
    int m_nSize = 0;
    float m_fSide = 0.0f, m_fHeight = 0.0f;
    // Cell (i, j): column i along +x, row j along +y from the minimum corner; index j * n + i.
    std::vector<float> m_vHeight;   // feet above the lowest possible height, as quantised
    std::vector<float> m_vSlope;    // degrees, from the quantised heights
    std::vector<std::uint8_t> m_vAlpha, m_vRed, m_vGreen, m_vBlue;
    std::vector<std::uint8_t> m_vWater; // 1 in rivers, ponds, lakes and marshes
    std::vector<std::uint8_t> m_vMarsh; // 1 where the wet ground is a marsh: meadow texture and grass, no objects

    std::size_t Index(int i, int j) const { return static_cast<std::size_t>(j) * m_nSize + i; }
    float CellSize() const { return m_fSide / static_cast<float>(m_nSize - 1); }
    // Height at a share q (0..1) of the dry cells, counted from the lowest.
    float DryQuantile(float q) const;
    // Share of cells whose object flag is set.
    float ObjectShare() const;
};

STerrain GenerateTerrain(const STerrainStyle& sStyle);

// The height map image: alpha height, red objects, green blend, blue grass. Image row 0 is
// the maximum y, so that the file (written bottom-up) holds row j of the grid as its row j.
SImage HeightMapImage(const STerrain& cTerrain);

// Sun lighting of each cell (0..1, Lambert with ambient, with the self-shadow walk along x),
// as the demo lights the terrain: afSun towards the sun as a file gives it (y dropped,
// normalised here); used for the map image and an environment's level-ground light.
std::vector<float> TerrainLight(const STerrain& cTerrain, const float (&afSun)[3], float fAmbient);

} // namespace forestgen::world
