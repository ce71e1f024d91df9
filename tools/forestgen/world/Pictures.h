#pragma once
// Procedural pictures of an environment: terrain and grass textures, sky, flares, the
// loading-screen title and the overlay map.

#include "Image.h"
#include "Terrain.h"

#include <cstdint>
#include <string>
#include <vector>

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
// The demo's grass pass draws blades with this alpha test reference (0..255).
constexpr int c_nGrassAlphaReference = 70;
// Four blade kinds side by side (columns of a quarter width), alpha-cut blades, light
// colours: the grass image map tints them. Each blade has its own alpha level, so that the
// blades thin out one by one as the grass fades with distance.
SImage GrassBladeTexture(int nWidth, int nHeight, std::uint32_t uSeed);
// Share of the texels of columns nX0..nX1 whose alpha times fScale passes nReference.
float AlphaCoverage(const SImage& cImage, int nX0, int nX1, float fScale, int nReference);
// The blade picture's mip chain, level 0 first: colour averaged by alpha, and each kind's
// alpha scaled so that every level passes the alpha test over as much of it as level 0.
std::vector<SImage> GrassBladeLevels(const SImage& cBlades);
SImage WhiteTexture();

struct SSkyMood
{
    SColour m_sZenith, m_sHorizon, m_sGround, m_sCloud, m_sSun;
    float m_fCloudCover = 0.4f; // 0 clear .. 1 overcast
    float m_fHaze = 0.3f;       // brightening band at the horizon
};

// Sky within this share of the way from the horizon to the zenith fades into the fog colour.
constexpr float c_fFogBand = 0.12f;

// The wrap-around side texture (four walls in a row, the horizon across the middle) and
// the top, both painted from one colour per direction, so no edge shows a seam. afSun is
// the direction towards the sun (x, 0, z); the sky meets the horizon in the fog colour and
// below it stays close to the fog colour, as fully fogged ground would be.
SImage SkyWrap(const SSkyMood& sMood, const float (&afSun)[3], SColour sFog, std::uint32_t uSeed, int nWidth = 2048);
SImage SkyTop(const SSkyMood& sMood, const float (&afSun)[3], SColour sFog, std::uint32_t uSeed, int nSize = 512);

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
