#pragma once
// Seeded gradient noise and its sums, our own: every picture and every terrain is
// a pure function of the seed, so the same seed writes the same files.

#include <cstdint>

namespace forestgen::world
{

// 32-bit integer hash (avalanching), the root of all randomness here.
std::uint32_t Hash(std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0);
// Uniform in [0, 1) from a hash.
float Unit(std::uint32_t uHash);

class CNoise
{
public:
    explicit CNoise(std::uint32_t uSeed) : m_uSeed(uSeed) {}
    // Gradient noise, about -1..1, zero at lattice points. With nPeriod > 0 it repeats
    // every nPeriod units along x and y (for textures that tile and skies that wrap).
    float Gradient(float x, float y, int nPeriod = 0) const;
    // Fractal sum of nOctaves octaves (lacunarity 2, gain fGain), normalised to about -1..1.
    float Fbm(float x, float y, int nOctaves, float fGain = 0.5f, int nPeriod = 0) const;
    // Ridged sum: sharp crests at 1, valleys towards 0; repeats like Fbm with nPeriod > 0.
    float Ridged(float x, float y, int nOctaves, float fGain = 0.5f, int nPeriod = 0) const;

private:
    std::uint32_t m_uSeed;
};

float Smoothstep(float fEdge0, float fEdge1, float x);
float Lerp(float a, float b, float t);
float Clamp01(float x);

} // namespace forestgen::world
