#pragma once
// Procedural pictures of an environment: terrain and grass textures, sky, flares, the
// loading-screen title and the overlay map.

#include "Image.h"
#include "Terrain.h"

#include <cstdint>
#include <string>

namespace forestgen::world
{

struct SColour
{
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

// Ground texture that tiles: colour between the two tones in patches, litter speckles;
// alpha is a fine detail pattern around 0.5 (the terrain shader adds alpha - 0.5).
SImage GroundTexture(int nSize, SColour sLow, SColour sHigh, std::uint32_t uSeed);
// Rock (cracked, layered) or soil (pebbles in earth) texture that tiles, with detail alpha.
SImage RockTexture(int nSize, SColour sBase, bool bSoil, std::uint32_t uSeed);
// Four blade kinds side by side (columns of a quarter width), alpha-cut blades, light
// colours: the grass image map tints them.
SImage GrassBladeTexture(int nWidth, int nHeight, std::uint32_t uSeed);
SImage WhiteTexture();

struct SSkyMood
{
    SColour m_sZenith, m_sHorizon, m_sGround, m_sCloud, m_sSun;
    float m_fCloudCover = 0.4f; // 0 clear .. 1 overcast
    float m_fHaze = 0.3f;       // brightening band at the horizon
};

// The wrap-around side texture (four walls in a row, the horizon across the middle) and
// the top, both painted from one colour per direction, so no edge shows a seam. afSun is
// the direction towards the sun (x, 0, z).
SImage SkyWrap(const SSkyMood& sMood, const float (&afSun)[3], std::uint32_t uSeed, int nWidth = 2048);
SImage SkyTop(const SSkyMood& sMood, const float (&afSun)[3], std::uint32_t uSeed, int nSize = 512);

// Flare element textures by file name ("flare1.dds" .. "flare6.dds", "GlowFlare.dds").
SImage FlareTexture(int nKind, int nSize);
SImage GlowTexture(int nSize);

// Loading-screen title, 2:1: an opaque picture with the title letters and a bar track cut
// out, so the loading bar shows through them.
SImage TitleImage(const std::string& strEnvironment, SColour sTint, std::uint32_t uSeed);

// Overlay map: shaded relief with water, rock and the forest's extent. Row 0 is +y, column
// 0 is -x, as the overlay draws it.
SImage MapImage(const STerrain& cTerrain, const float (&afSun)[3], int nSize);

} // namespace forestgen::world
