#include "Pictures.h"

#include "Noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>
#include <pango/pangocairo.h>

namespace forestgen::world
{

namespace
{
constexpr float c_fPi = 3.14159265f;
// The cloud layer's projection: 1 / (z + lift) keeps it finite at the horizon.
constexpr float c_fCloudLift = 0.15f;

SColour Mix(SColour a, SColour b, float t)
{
    return {Lerp(a.r, b.r, t), Lerp(a.g, b.g, t), Lerp(a.b, b.b, t)};
}

SColour Scale(SColour a, float f)
{
    return {a.r * f, a.g * f, a.b * f};
}

// Share of sky covered by cloud where the noise is n, for a cover of 0 (clear) to 1.
float CloudCover(float n, float fCover)
{
    const float fThreshold = 1.0f - fCover;
    return Smoothstep(fThreshold - 0.15f, fThreshold + 0.15f, 0.5f + 1.2f * n);
}

SRgba Pixel(SColour c, float a = 1.0f)
{
    return MakeRgba(c.r, c.g, c.b, a);
}
} // namespace

SImage GroundTexture(int nSize, SColour sLow, SColour sHigh, std::uint32_t uSeed)
{
    SImage cImage(nSize, nSize);
    const CNoise cNoise(uSeed);
    const float fScale = 8.0f / static_cast<float>(nSize);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const float u = static_cast<float>(x) * fScale, v = static_cast<float>(y) * fScale;
            const float fPatch = 0.5f + 0.7f * cNoise.Fbm(u, v, 5, 0.55f, 8);
            const float fFine = cNoise.Fbm(u * 8.0f + 3.0f, v * 8.0f, 3, 0.5f, 64);
            SColour c = Mix(sLow, sHigh, Clamp01(fPatch));
            c = Scale(c, 0.9f + 0.25f * fFine);
            // Litter: small dark and light flecks.
            const float fFleck = Unit(Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), uSeed));
            if (fFleck < 0.03f)
                c = Scale(c, 0.7f);
            else if (fFleck > 0.985f)
                c = Mix(c, SColour{0.75f, 0.7f, 0.5f}, 0.4f);
            const float fDetail = 0.5f + 0.22f * cNoise.Fbm(u * 4.0f + 11.0f, v * 4.0f, 4, 0.6f, 32);
            cImage.At(x, y) = Pixel(c, fDetail);
        }
    return cImage;
}

SImage RockTexture(int nSize, SColour sBase, bool bSoil, std::uint32_t uSeed)
{
    SImage cImage(nSize, nSize);
    const CNoise cNoise(uSeed);
    const float fScale = 4.0f / static_cast<float>(nSize);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const float u = static_cast<float>(x) * fScale, v = static_cast<float>(y) * fScale;
            SColour c;
            float fDetail;
            if (bSoil)
            {
                const float fEarth = cNoise.Fbm(u * 2.0f, v * 2.0f, 5, 0.55f, 8);
                c = Scale(sBase, 0.85f + 0.35f * fEarth);
                // Pebbles: some cells of a jittered grid hold a rounded stone; the grid has a
                // whole number of cells across the texture so it tiles.
                const float gu = u * 5.0f, gv = v * 5.0f;
                const int nCells = 20;
                const int cu = static_cast<int>(std::floor(gu)), cv = static_cast<int>(std::floor(gv));
                float d = 2.0f;
                for (int oy = -1; oy <= 1; ++oy)
                    for (int ox = -1; ox <= 1; ++ox)
                    {
                        const std::uint32_t h = Hash(static_cast<std::uint32_t>(((cu + ox) % nCells + nCells) % nCells),
                                                     static_cast<std::uint32_t>(((cv + oy) % nCells + nCells) % nCells), uSeed);
                        if (Unit(Hash(h, 4)) < 0.45f)
                            continue;
                        const float px = static_cast<float>(cu + ox) + 0.15f + 0.7f * Unit(h);
                        const float py = static_cast<float>(cv + oy) + 0.15f + 0.7f * Unit(Hash(h));
                        const float fR = 0.18f + 0.25f * Unit(Hash(h, 2));
                        const float fStone = std::hypot((gu - px) * (0.8f + 0.4f * Unit(Hash(h, 5))), gv - py) / fR;
                        if (fStone < d)
                        {
                            d = fStone;
                            if (d < 1.0f)
                                c = Mix(c, Scale(SColour{0.55f, 0.52f, 0.48f}, 0.75f + 0.4f * Unit(Hash(h, 3))), std::min(1.0f, 3.0f * (1.0f - d * d)));
                        }
                    }
                fDetail = 0.5f + 0.25f * (d < 1.0f ? 1.0f - d : -0.3f * fEarth);
            }
            else
            {
                const float fLayers = std::sin((v * 3.0f + 1.5f * cNoise.Fbm(u, v, 4, 0.5f, 4)) * c_fPi * 2.0f);
                // Every term repeats with the texture (u and v run 0..4 across it), so the
                // rock tiles without a seam.
                const float fCrack = cNoise.Ridged(u * 3.0f, v * 3.0f, 4, 0.5f, 12);
                const float fGrain = cNoise.Fbm(u * 16.0f, v * 16.0f, 3, 0.5f, 64);
                const float fFace = cNoise.Fbm(u * 1.5f + 7.0f, v * 1.5f, 3, 0.5f, 6);
                // Faces of lighter and darker stone, dark cracks between them.
                float f = 0.82f + 0.06f * fLayers + 0.2f * fGrain + 0.18f * fFace - 0.5f * Smoothstep(0.68f, 0.95f, fCrack);
                c = Scale(sBase, f);
                c = Mix(c, Scale(SColour{0.55f, 0.47f, 0.38f}, f), 0.3f * Clamp01(fFace * 2.0f + 0.3f)); // weathered, warmer faces
                c = Mix(c, SColour{0.45f, 0.5f, 0.35f}, 0.25f * Clamp01(cNoise.Fbm(u * 2.0f + 5.0f, v * 2.0f, 3, 0.5f, 8) * 2.0f)); // lichen
                fDetail = 0.5f + 0.2f * fGrain - 0.2f * Smoothstep(0.7f, 0.95f, fCrack);
            }
            cImage.At(x, y) = Pixel(c, fDetail);
        }
    return cImage;
}

namespace
{
// One blade kind's look: how many blades, how tall and wide (shares of the column), how
// far their feet spread and their tips lean, and what share carry a seed head.
struct SBladeKindLook
{
    int m_nBlades;
    float m_fTallMin, m_fTallMax;
    float m_fWideMin, m_fWideMax;
    float m_fFootSpread, m_fLean;
    float m_fSeedHeads;
};

// Kind 0 thin blades, 1 broad blades, 2 a tuft with seed heads, 3 a low spreading tuft.
constexpr SBladeKindLook c_asBladeLooks[4] = {
    {22, 0.55f, 0.97f, 0.012f, 0.022f, 0.3f, 0.32f, 0.0f},
    {11, 0.5f, 0.92f, 0.025f, 0.04f, 0.32f, 0.3f, 0.0f},
    {16, 0.45f, 0.8f, 0.01f, 0.018f, 0.26f, 0.3f, 0.3f},
    {26, 0.25f, 0.55f, 0.014f, 0.026f, 0.22f, 0.5f, 0.0f},
};

// Blade greens, light (the vertex colours from the grass image map darken them): a fresh
// yellow green, a cooler blue green and a dry straw, mixed per blade.
constexpr SColour c_sFreshBlade{0.78f, 1.0f, 0.45f}, c_sCoolBlade{0.6f, 0.95f, 0.55f}, c_sDryBlade{0.98f, 0.92f, 0.6f};
// What distant blades turn to: near the ground's own colour once the grass pass has tinted
// and lit them.
constexpr SColour c_sFarBlade{0.95f, 0.95f, 0.82f};

// Composites a blade texel over what is there: w is the texel's coverage, fAlpha the
// blade's own alpha level.
void PaintOver(SRgba& p, SColour c, float w, float fAlpha)
{
    const float fOld = static_cast<float>(p.a) / 255.0f;
    const SColour sOld{static_cast<float>(p.r) / 255.0f, static_cast<float>(p.g) / 255.0f, static_cast<float>(p.b) / 255.0f};
    const SColour sNew = p.a > 0 ? Mix(sOld, c, w) : c;
    p = MakeRgba(sNew.r, sNew.g, sNew.b, fOld * (1.0f - w) + fAlpha * w);
}

void PaintBlade(SImage& cImage, int nColumn0, int nColumn, const SBladeKindLook& k, int nBlade, std::uint32_t h)
{
    const int nHeight = cImage.m_nHeight;
    const float fFoot = 0.5f + (Unit(h) - 0.5f) * 2.0f * k.m_fFootSpread;
    // Tips lean away from the tuft's middle, more for blades standing farther out.
    const float fLean = ((fFoot - 0.5f) * 1.2f + (Unit(Hash(h, 1)) - 0.5f)) * k.m_fLean;
    const float fTall = Lerp(k.m_fTallMin, k.m_fTallMax, Unit(Hash(h, 2)));
    const float fWide = Lerp(k.m_fWideMin, k.m_fWideMax, Unit(Hash(h, 3)));
    const float fShade = 0.72f + 0.28f * Unit(Hash(h, 4));
    const float fHue = Unit(Hash(h, 5));
    SColour sBlade = Mix(c_sFreshBlade, c_sCoolBlade, fHue);
    if (Unit(Hash(h, 6)) < 0.1f)
        sBlade = Mix(sBlade, c_sDryBlade, 0.7f);
    // Each blade has its own alpha level: as the grass fades with distance the alpha test
    // drops the blades one by one instead of all at one distance. The fade at which a blade
    // drops is spread evenly over 0.92 .. 0.3, one blade in each step of that range, the
    // steps shuffled among the blades.
    const float fStep = (static_cast<float>((nBlade * 5 + 3) % k.m_nBlades) + Unit(Hash(h, 7))) / static_cast<float>(k.m_nBlades);
    const float fAlpha = static_cast<float>(c_nGrassAlphaReference) / 255.0f / Lerp(0.3f, 0.92f, fStep);
    const bool bSeedHead = Unit(Hash(h, 8)) < k.m_fSeedHeads;
    const float fPixel = 1.0f / static_cast<float>(nColumn);
    for (int y = 0; y < nHeight; ++y)
    {
        const float t = 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(nHeight); // 0 foot, 1 top
        if (t > fTall)
            continue;
        const float s = t / fTall;
        const float fCentre = fFoot + fLean * s * s;
        // A stem with a seed head keeps its width to the top; a blade tapers to a point.
        const float fHalf = std::max(bSeedHead ? fWide * 0.45f : fWide * (1.0f - s * s * 0.95f), 0.35f * fPixel);
        const float fLight = fShade * (0.5f + 0.5f * Smoothstep(0.0f, 0.6f, s));
        const float fTipAlpha = fAlpha * (1.0f - 0.3f * s * s);
        for (int x = 0; x < nColumn; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(nColumn);
            const float d = std::fabs(u - fCentre);
            // One texel of soft edge; a midrib a little lighter than the sides.
            const float w = Clamp01((fHalf - d) / fPixel + 0.5f);
            if (w <= 0.0f)
                continue;
            const float fRib = 1.0f - 0.2f * Clamp01(d / fHalf);
            PaintOver(cImage.At(nColumn0 + x, y), Scale(sBlade, fLight * fRib), w, fTipAlpha);
        }
    }
    if (!bSeedHead)
        return;
    // A seed head: a slim oval of grains at the stem's top.
    const float fTopX = fFoot + fLean, fTopY = fTall;
    const float fHeadLength = 0.06f + 0.04f * Unit(Hash(h, 9)), fHeadWidth = 0.008f + 0.6f * fWide;
    const SColour sSeed = Mix(c_sDryBlade, SColour{0.85f, 0.75f, 0.5f}, Unit(Hash(h, 10)));
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nColumn; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(nColumn);
            const float t = 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(nHeight);
            const float du = (u - fTopX) / fHeadWidth, dv = (t - (fTopY - 0.5f * fHeadLength)) / (0.5f * fHeadLength);
            const float r = du * du + dv * dv;
            if (r >= 1.0f)
                continue;
            const float fGrain = 0.8f + 0.2f * Unit(Hash(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), h));
            PaintOver(cImage.At(nColumn0 + x, y), Scale(sSeed, fGrain), Clamp01((1.0f - r) * 4.0f), fAlpha);
        }
}

// Gives transparent texels the mean colour of the opaque ones, so that filtering at blade
// edges blends towards the blades' own colour, not a halo.
void FillClearTexels(SImage& cImage)
{
    double adSum[3] = {0.0, 0.0, 0.0}, dWeight = 0.0;
    for (const SRgba& p : cImage.m_vPixels)
    {
        adSum[0] += p.r * p.a, adSum[1] += p.g * p.a, adSum[2] += p.b * p.a;
        dWeight += p.a;
    }
    if (dWeight <= 0.0)
        return;
    const SRgba sMean{static_cast<std::uint8_t>(adSum[0] / dWeight), static_cast<std::uint8_t>(adSum[1] / dWeight),
                      static_cast<std::uint8_t>(adSum[2] / dWeight), 0};
    for (SRgba& p : cImage.m_vPixels)
        if (p.a == 0)
            p = sMean;
}
} // namespace

SImage GrassBladeTexture(int nWidth, int nHeight, std::uint32_t uSeed)
{
    SImage cImage(nWidth, nHeight, SRgba{0, 0, 0, 0});
    const int nColumn = nWidth / 4;
    for (int nKind = 0; nKind < 4; ++nKind)
    {
        const SBladeKindLook& k = c_asBladeLooks[nKind];
        for (int b = 0; b < k.m_nBlades; ++b)
            PaintBlade(cImage, nKind * nColumn, nColumn, k, b, Hash(static_cast<std::uint32_t>(nKind), static_cast<std::uint32_t>(b), uSeed));
    }
    FillClearTexels(cImage);
    return cImage;
}

float AlphaCoverage(const SImage& cImage, int nX0, int nX1, float fScale, int nReference)
{
    int nPass = 0;
    for (int y = 0; y < cImage.m_nHeight; ++y)
        for (int x = nX0; x < nX1; ++x)
            nPass += static_cast<float>(cImage.At(x, y).a) * fScale >= static_cast<float>(nReference);
    return static_cast<float>(nPass) / static_cast<float>(std::max(1, (nX1 - nX0) * cImage.m_nHeight));
}

std::vector<SImage> GrassBladeLevels(const SImage& cBlades)
{
    std::vector<SImage> vLevels{cBlades};
    std::vector<SImage> vPlain{cBlades}; // the box-filtered chain before the alpha is scaled
    while (vLevels.back().m_nWidth > 1 || vLevels.back().m_nHeight > 1)
    {
        const SImage& cPrevious = vPlain.back();
        SImage cHalf(std::max(1, cPrevious.m_nWidth / 2), std::max(1, cPrevious.m_nHeight / 2));
        for (int y = 0; y < cHalf.m_nHeight; ++y)
            for (int x = 0; x < cHalf.m_nWidth; ++x)
            {
                // Colour weighted by alpha: clear texels do not dim the blades' colour.
                float afSum[4] = {0, 0, 0, 0};
                int nCount = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx)
                    {
                        const SRgba& p = cPrevious.At(std::min(cPrevious.m_nWidth - 1, 2 * x + dx),
                                                      std::min(cPrevious.m_nHeight - 1, 2 * y + dy));
                        const float a = static_cast<float>(p.a) + 0.01f;
                        afSum[0] += p.r * a, afSum[1] += p.g * a, afSum[2] += p.b * a, afSum[3] += a;
                        ++nCount;
                    }
                const float fAlpha = (afSum[3] - 0.01f * static_cast<float>(nCount)) / static_cast<float>(nCount);
                cHalf.At(x, y) = SRgba{static_cast<std::uint8_t>(afSum[0] / afSum[3] + 0.5f), static_cast<std::uint8_t>(afSum[1] / afSum[3] + 0.5f),
                                       static_cast<std::uint8_t>(afSum[2] / afSum[3] + 0.5f), static_cast<std::uint8_t>(std::clamp(fAlpha + 0.5f, 0.0f, 255.0f))};
            }
        vPlain.push_back(cHalf);
        // Each kind's column keeps the share of texels that pass the grass pass's alpha test:
        // box-filtered alpha alone would melt thin blades into blobs, then into nothing.
        SImage cLevel = cHalf;
        const int nColumns = cHalf.m_nWidth >= 4 ? 4 : 1;
        for (int c = 0; c < nColumns; ++c)
        {
            const int x0 = c * cHalf.m_nWidth / nColumns, x1 = (c + 1) * cHalf.m_nWidth / nColumns;
            const float fWanted = AlphaCoverage(cBlades, c * cBlades.m_nWidth / nColumns, (c + 1) * cBlades.m_nWidth / nColumns, 1.0f,
                                                c_nGrassAlphaReference);
            float fLow = 0.05f, fHigh = 20.0f;
            for (int i = 0; i < 30; ++i)
            {
                const float fMid = std::sqrt(fLow * fHigh);
                (AlphaCoverage(cHalf, x0, x1, fMid, c_nGrassAlphaReference) < fWanted ? fLow : fHigh) = fMid;
            }
            for (int y = 0; y < cLevel.m_nHeight; ++y)
                for (int x = x0; x < x1; ++x)
                    cLevel.At(x, y).a = static_cast<std::uint8_t>(std::min(255.0f, static_cast<float>(cHalf.At(x, y).a) * fHigh + 0.5f));
        }
        // Far away the grass field should meet the bare ground beyond it in one colour:
        // both are tinted by the same grass image map, so the small levels, drawn only for
        // distant blades, turn from green towards the pale tint that matches the ground.
        const float fFar = Smoothstep(2.0f, 6.0f, static_cast<float>(vLevels.size()));
        for (SRgba& p : cLevel.m_vPixels)
        {
            const SColour c = Mix({static_cast<float>(p.r) / 255.0f, static_cast<float>(p.g) / 255.0f, static_cast<float>(p.b) / 255.0f},
                                  c_sFarBlade, fFar);
            p = MakeRgba(c.r, c.g, c.b, static_cast<float>(p.a) / 255.0f);
        }
        vLevels.push_back(std::move(cLevel));
    }
    return vLevels;
}

SImage WhiteTexture()
{
    return SImage(4, 4, SRgba{255, 255, 255, 255});
}

namespace
{
// The colour of the sky in a direction (x, y, z), z up. The walls and the top both use it,
// so they meet without a seam wherever their edges touch. At the horizon it is the fog
// colour: fogged distant ground and the sky behind it meet in one colour.
SColour SkyColour(const SSkyMood& sMood, const float (&afSun)[3], SColour sFog, const CNoise& cNoise, float x, float y,
                  float z)
{
    const float fLength = std::sqrt(x * x + y * y + z * z);
    x /= fLength, y /= fLength, z /= fLength;
    const float fElevation = std::asin(std::clamp(z, -1.0f, 1.0f));
    SColour c;
    if (fElevation >= 0.0f)
    {
        const float e = fElevation / (c_fPi / 2.0f); // 0 horizon .. 1 zenith
        c = Mix(sMood.m_sHorizon, sMood.m_sZenith, std::pow(Clamp01(e * 1.6f), 0.6f));
        c = Mix(c, sMood.m_sHorizon, sMood.m_fHaze * (1.0f - Smoothstep(0.0f, 0.15f, e)));
        // A flat cloud layer seen in perspective: far clouds crowd towards the horizon. The
        // projection stays smooth down to the horizon (a clamped one repeats the same noise
        // down each column, which shows as vertical streaks), and the clouds thin out into
        // the haze before they crowd too finely.
        const float fScale = 1.0f / (z + c_fCloudLift);
        const float fCloud = cNoise.Fbm(x * fScale * 1.2f + 17.0f, y * fScale * 1.2f - 5.0f, 6, 0.5f);
        const float fCover = CloudCover(fCloud, sMood.m_fCloudCover);
        c = Mix(c, sMood.m_sCloud, fCover * 0.85f * Smoothstep(0.03f, 0.2f, e));
        c = Mix(c, sFog, 1.0f - Smoothstep(0.0f, c_fFogBand, e));
    }
    else
    {
        // Below the horizon: the fog colour at the horizon itself (the sky above ends in it,
        // so no line shows where the view runs past the ground's far edge), thickening
        // over a band of distant hills of varying height into ground deep in the fog.
        const float fAround = std::atan2(y, x);
        const float fHill = 0.01f + 0.02f * (0.5f + 0.5f * cNoise.Fbm(std::cos(fAround) * 3.0f + 40.0f, std::sin(fAround) * 3.0f, 5));
        const float e = -fElevation / (c_fPi / 2.0f);
        const float fGround = 0.12f * Smoothstep(0.0f, fHill, e) + 0.3f * Smoothstep(fHill, 0.4f, e);
        c = Mix(sFog, sMood.m_sGround, fGround);
    }
    // Glow around the sun.
    const float fSun = std::sqrt(afSun[0] * afSun[0] + afSun[1] * afSun[1] + afSun[2] * afSun[2]);
    if (fSun > 0.0f)
    {
        const float fCos = (x * afSun[0] + y * afSun[1] + z * afSun[2]) / fSun;
        const float fAngle = std::acos(std::clamp(fCos, -1.0f, 1.0f));
        c = Mix(c, sMood.m_sSun, 0.55f * std::exp(-fAngle * fAngle * 30.0f));
    }
    return c;
}
} // namespace

SImage SkyWrap(const SSkyMood& sMood, const float (&afSun)[3], SColour sFog, std::uint32_t uSeed, int nWidth)
{
    const int nHeight = nWidth / 4;
    SImage cImage(nWidth, nHeight);
    const CNoise cNoise(uSeed);
    for (int y = 0; y < nHeight; ++y)
    {
        // A wall spans z from +10 (top row) to -10, as the sky box lays it out.
        const float z = 10.0f - 20.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(nHeight);
        for (int x = 0; x < nWidth; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(nWidth) * 4.0f;
            const int k = std::min(3, static_cast<int>(u));
            const float a = -10.0f + 20.0f * (u - static_cast<float>(k));
            // Walls in order: y = 10 along +x; x = 10 along -y; y = -10 along -x; x = -10 along +y.
            const float afX[4] = {a, 10.0f, -a, -10.0f}, afY[4] = {10.0f, -a, -10.0f, a};
            cImage.At(x, y) = Pixel(SkyColour(sMood, afSun, sFog, cNoise, afX[k], afY[k], z));
        }
    }
    return cImage;
}

SImage SkyTop(const SSkyMood& sMood, const float (&afSun)[3], SColour sFog, std::uint32_t uSeed, int nSize)
{
    SImage cImage(nSize, nSize);
    const CNoise cNoise(uSeed);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            // u runs along +x and v along +y over the top at z = 10.
            const float fx = -10.0f + 20.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(nSize);
            const float fy = -10.0f + 20.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(nSize);
            cImage.At(x, y) = Pixel(SkyColour(sMood, afSun, sFog, cNoise, fx, fy, 10.0f));
        }
    return cImage;
}

SImage FlareTexture(int nKind, int nSize)
{
    SImage cImage(nSize, nSize, SRgba{0, 0, 0, 0});
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(nSize) * 2.0f - 1.0f;
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(nSize) * 2.0f - 1.0f;
            const float r = std::sqrt(u * u + v * v);
            float f = 0.0f;
            switch (nKind)
            {
            case 1: f = std::pow(Clamp01(1.0f - r), 1.5f); break;                        // soft disc
            case 2: f = std::exp(-std::pow((r - 0.75f) / 0.08f, 2.0f)); break;           // thin ring
            case 3: f = 0.6f * std::exp(-r * r * 4.0f) * (1.0f - Smoothstep(0.8f, 1.0f, r)); break; // halo
            case 4:
            {
                // Hexagon with a soft edge.
                const float a = std::atan2(v, u);
                const float fSector = std::fmod(a + c_fPi * 2.0f, c_fPi / 3.0f) - c_fPi / 6.0f;
                const float fHex = r * std::cos(fSector) / std::cos(c_fPi / 6.0f);
                f = 0.7f * (1.0f - Smoothstep(0.75f, 0.85f, fHex));
                break;
            }
            case 6:
            {
                // Ring of colour fringes: a wide soft annulus.
                f = 0.5f * std::exp(-std::pow((r - 0.6f) / 0.2f, 2.0f));
                break;
            }
            default: f = 0.0f;
            }
            if (r >= 1.0f)
                f = 0.0f;
            cImage.At(x, y) = MakeRgba(1.0f, 1.0f, 1.0f, f);
        }
    return cImage;
}

SImage GlowTexture(int nSize)
{
    SImage cImage(nSize, nSize, SRgba{0, 0, 0, 0});
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(nSize) * 2.0f - 1.0f;
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(nSize) * 2.0f - 1.0f;
            const float r = std::sqrt(u * u + v * v);
            const float a = std::atan2(v, u);
            const float fRays = 0.5f + 0.5f * std::pow(std::fabs(std::cos(a * 6.0f)), 8.0f);
            float f = std::exp(-r * 6.0f) + 0.35f * fRays * std::exp(-r * 2.5f);
            f *= 1.0f - Smoothstep(0.85f, 1.0f, r);
            cImage.At(x, y) = MakeRgba(1.0f, 1.0f, 1.0f, Clamp01(f));
        }
    return cImage;
}

SImage TitleImage(const std::string& strEnvironment, SColour sTint, std::uint32_t uSeed)
{
    const int nWidth = 1024, nHeight = 512;
    cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, nWidth, nHeight);
    cairo_t* pCr = cairo_create(pSurface);

    // Dusk sky and three rows of conifer silhouettes.
    cairo_pattern_t* pSky = cairo_pattern_create_linear(0, 0, 0, nHeight);
    cairo_pattern_add_color_stop_rgb(pSky, 0.0, 0.05, 0.07, 0.12);
    cairo_pattern_add_color_stop_rgb(pSky, 0.7, sTint.r * 0.6, sTint.g * 0.6, sTint.b * 0.6);
    cairo_pattern_add_color_stop_rgb(pSky, 1.0, sTint.r, sTint.g, sTint.b);
    cairo_set_source(pCr, pSky);
    cairo_paint(pCr);
    cairo_pattern_destroy(pSky);
    for (int nRow = 0; nRow < 3; ++nRow)
    {
        const double fShade = 0.12 - 0.04 * nRow;
        cairo_set_source_rgb(pCr, fShade * 0.6, fShade, fShade * 0.7);
        const double fBase = nHeight * (0.72 + 0.1 * nRow);
        cairo_move_to(pCr, 0, nHeight);
        for (int t = 0; t < 60; ++t)
        {
            const std::uint32_t h = Hash(static_cast<std::uint32_t>(nRow), static_cast<std::uint32_t>(t), uSeed);
            const double x = (t + Unit(h) * 0.6) * nWidth / 58.0;
            const double fTall = (60 + 90 * Unit(Hash(h))) * (1.0 + 0.3 * nRow);
            const double fHalf = fTall * 0.22;
            cairo_line_to(pCr, x - fHalf, fBase);
            cairo_line_to(pCr, x, fBase - fTall);
            cairo_line_to(pCr, x + fHalf, fBase);
        }
        cairo_line_to(pCr, nWidth, nHeight);
        cairo_close_path(pCr);
        cairo_fill(pCr);
    }

    // Title letters and the bar track cut out of the picture: the bar shows through them.
    PangoLayout* pLayout = pango_cairo_create_layout(pCr);
    PangoFontDescription* pFont = pango_font_description_from_string("Liberation Serif Bold 78px");
    pango_layout_set_font_description(pLayout, pFont);
    pango_layout_set_text(pLayout, "Trees of Lumeria", -1);
    int nTextW = 0, nTextH = 0;
    pango_layout_get_pixel_size(pLayout, &nTextW, &nTextH);
    const double fTextX = (nWidth - nTextW) / 2.0, fTextY = nHeight * 0.22;
    cairo_move_to(pCr, fTextX, fTextY);
    pango_cairo_layout_path(pCr, pLayout);
    cairo_set_operator(pCr, CAIRO_OPERATOR_CLEAR);
    cairo_fill_preserve(pCr);
    cairo_set_operator(pCr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(pCr, 0.95, 0.92, 0.8, 0.9);
    cairo_set_line_width(pCr, 2.0);
    cairo_stroke(pCr);

    const double fBarY = nHeight * 0.56, fBarH = 14.0;
    cairo_rectangle(pCr, nWidth * 0.16, fBarY, nWidth * 0.82, fBarH);
    cairo_set_operator(pCr, CAIRO_OPERATOR_CLEAR);
    cairo_fill_preserve(pCr);
    cairo_set_operator(pCr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(pCr, 0.95, 0.92, 0.8, 0.8);
    cairo_set_line_width(pCr, 1.5);
    cairo_stroke(pCr);

    // The environment's name under the bar, opaque.
    pango_font_description_free(pFont);
    pFont = pango_font_description_from_string("Liberation Sans 26px");
    pango_layout_set_font_description(pLayout, pFont);
    std::string strLabel = strEnvironment;
    std::replace(strLabel.begin(), strLabel.end(), '_', ' ');
    pango_layout_set_text(pLayout, strLabel.c_str(), -1);
    pango_layout_get_pixel_size(pLayout, &nTextW, &nTextH);
    cairo_move_to(pCr, (nWidth - nTextW) / 2.0, fBarY + 28.0);
    cairo_set_source_rgb(pCr, 0.9, 0.88, 0.78);
    pango_cairo_show_layout(pCr, pLayout);
    pango_font_description_free(pFont);
    g_object_unref(pLayout);

    cairo_surface_flush(pSurface);
    SImage cImage(nWidth, nHeight);
    const unsigned char* pData = cairo_image_surface_get_data(pSurface);
    const int nStride = cairo_image_surface_get_stride(pSurface);
    for (int y = 0; y < nHeight; ++y)
        for (int x = 0; x < nWidth; ++x)
        {
            // Cairo keeps premultiplied native-endian ARGB words.
            std::uint32_t w = 0;
            std::memcpy(&w, pData + static_cast<std::size_t>(y) * nStride + static_cast<std::size_t>(x) * 4, 4);
            const std::uint32_t a = w >> 24;
            auto fnUn = [a](std::uint32_t c) { return static_cast<std::uint8_t>(a ? std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) : 0); };
            cImage.At(x, y) = SRgba{fnUn((w >> 16) & 255), fnUn((w >> 8) & 255), fnUn(w & 255), static_cast<std::uint8_t>(a)};
        }
    cairo_destroy(pCr);
    cairo_surface_destroy(pSurface);
    return cImage;
}

SImage MapImage(const STerrain& t, const float (&afSun)[3], int nSize)
{
    // Relief shading with exaggerated height so that gentle hills read on a small map.
    STerrain cRelief = t;
    for (float& h : cRelief.m_vHeight)
        h *= 4.0f;
    const std::vector<float> vLight = TerrainLight(cRelief, afSun, 0.35f);
    const int n = t.m_nSize;
    SImage cImage(nSize, nSize);
    const float fLowest = t.DryQuantile(0.0f), fHighest = t.DryQuantile(1.0f);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const int i = std::min(n - 1, x * n / nSize);
            const int j = std::min(n - 1, n - 1 - y * n / nSize);
            const std::size_t k = t.Index(i, j);
            const float fElevation = fHighest > fLowest ? Clamp01((t.m_vHeight[k] - fLowest) / (fHighest - fLowest)) : 0.0f;
            SColour c = Mix(SColour{0.55f, 0.62f, 0.38f}, SColour{0.78f, 0.72f, 0.58f}, fElevation);
            c = Mix(SColour{0.55f, 0.52f, 0.5f}, c, static_cast<float>(t.m_vGreen[k]) / 255.0f); // rock
            if (t.m_vRed[k])
                c = Mix(c, SColour{0.16f, 0.36f, 0.16f}, 0.7f); // forest
            if (t.m_vMarsh[k])
                c = SColour{0.34f, 0.42f, 0.24f}; // fen: wet meadow, drawn with the ground texture
            c = Scale(c, 0.35f + 0.8f * vLight[k]);
            if (t.m_vWater[k] && !t.m_vMarsh[k])
                c = SColour{0.22f, 0.38f, 0.62f};
            // Border line so the map reads as an object on screen.
            if (x < 2 || y < 2 || x >= nSize - 2 || y >= nSize - 2)
                c = SColour{0.1f, 0.1f, 0.1f};
            cImage.At(x, y) = Pixel(c);
        }
    return cImage;
}

} // namespace forestgen::world
