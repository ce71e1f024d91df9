/*
 * Hashes lattice corners into unit gradients and blends them into smooth noise, then layers that
 * noise at doubling frequencies. Hash feeds Unit, Unit gives Gradient its corner angles, and Fbm
 * and Ridged sum Gradient through a temporary CNoise for each octave. The seed is the only state,
 * so calls can come in any order.
 */
#include "Noise.h"

#include <cmath>

namespace forestgen::world
{

std::uint32_t Hash(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    std::uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca77u ^ (c + 0x165667b1u) * 0xc2b2ae3du;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

float Unit(std::uint32_t uHash)
{
    // Keeps 24 bits, which a float holds exactly; all 32 could round up to 1.0.
    return static_cast<float>(uHash >> 8) * (1.0f / 16777216.0f);
}

namespace
{
float Fade(float t)
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

int Wrap(int i, int nPeriod)
{
    if (nPeriod <= 0)
        return i;
    // The remainder takes the dividend's sign: -1 with period 8 gives -1, then 7.
    const int m = i % nPeriod;
    return m < 0 ? m + nPeriod : m;
}
} // namespace

float CNoise::Gradient(float x, float y, int nPeriod) const
{
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    const float dx = x - fx, dy = y - fy;
    auto fnCorner = [&](int cx, int cy, float ox, float oy) {
        const std::uint32_t h = Hash(static_cast<std::uint32_t>(Wrap(ix + cx, nPeriod)),
                                     static_cast<std::uint32_t>(Wrap(iy + cy, nPeriod)), m_uSeed);
        const float fAngle = Unit(h) * 6.2831853f;
        return std::cos(fAngle) * ox + std::sin(fAngle) * oy;
    };
    const float n00 = fnCorner(0, 0, dx, dy), n10 = fnCorner(1, 0, dx - 1.0f, dy);
    const float n01 = fnCorner(0, 1, dx, dy - 1.0f), n11 = fnCorner(1, 1, dx - 1.0f, dy - 1.0f);
    const float u = Fade(dx), v = Fade(dy);
    // With unit gradients the blend peaks near 0.707 at a cell's centre, so the root of two
    // stretches it to about 1.
    return 1.41421356f * Lerp(Lerp(n00, n10, u), Lerp(n01, n11, u), v);
}

float CNoise::Fbm(float x, float y, int nOctaves, float fGain, int nPeriod) const
{
    float fSum = 0.0f, fAmp = 1.0f, fNorm = 0.0f, fFreq = 1.0f;
    for (int i = 0; i < nOctaves; ++i)
    {
        CNoise cOctave(Hash(m_uSeed, static_cast<std::uint32_t>(i)));
        // The period grows with the frequency: for 8, the third octave wraps after 32 cells, still
        // 8 input units.
        fSum += fAmp * cOctave.Gradient(x * fFreq, y * fFreq, nPeriod > 0 ? nPeriod * static_cast<int>(fFreq) : 0);
        fNorm += fAmp;
        fAmp *= fGain;
        fFreq *= 2.0f;
    }
    return fSum / fNorm;
}

float CNoise::Ridged(float x, float y, int nOctaves, float fGain, int nPeriod) const
{
    float fSum = 0.0f, fAmp = 1.0f, fNorm = 0.0f, fFreq = 1.0f, fWeight = 1.0f;
    for (int i = 0; i < nOctaves; ++i)
    {
        CNoise cOctave(Hash(m_uSeed, static_cast<std::uint32_t>(i), 77u));
        float r = 1.0f - std::fabs(cOctave.Gradient(x * fFreq, y * fFreq, nPeriod > 0 ? nPeriod * static_cast<int>(fFreq) : 0));
        r = r * r * fWeight;
        // Detail gathers on crests: noise 0.5 gives r 0.25, so the next octave is weighted by
        // 0.375.
        fWeight = Clamp01(r * 1.5f);
        fSum += fAmp * r;
        fNorm += fAmp;
        fAmp *= fGain;
        fFreq *= 2.0f;
    }
    return fSum / fNorm;
}

float Smoothstep(float fEdge0, float fEdge1, float x)
{
    // The edges must differ, or this divides by zero.
    const float t = Clamp01((x - fEdge0) / (fEdge1 - fEdge0));
    return t * t * (3.0f - 2.0f * t);
}

float Lerp(float a, float b, float t)
{
    return a + (b - a) * t;
}

float Clamp01(float x)
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

} // namespace forestgen::world
