/*
 * Paints two pictures in memory from formulas and fixed seeds: a dusk forest banner and a conifer
 * icon with a transparent surround. Both work on a float canvas that is turned into 8-bit RGBA
 * only at the end, so many faint blends add up without rounding at each step. The banner is built
 * back to front, sky, stars, tree layers with mist between them, then motes, and each step covers
 * what came before, so the order matters. Banner trees and icon share one conifer shape test,
 * sampled four times per pixel for soft edges. The same size gives the same picture on each call.
 */
#include "launcher/Banner.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
struct SColour
{
    float r, g, b;
};

// Linear from a at t = 0 to b at t = 1. t isn't clamped here, so callers keep it in 0..1.
SColour Mix(const SColour& a, const SColour& b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A small generator of its own, so the pictures never disturb the demo's sequence.
class CHash
{
public:
    explicit CHash(uint32_t uiSeed) : m_uiState(uiSeed) {}
    float Next() // 0..1
    {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on; a signed state
        // would overflow.
        m_uiState = m_uiState * 1664525u + 1013904223u;
        // Keeps the upper 24 bits, which a float holds exactly, so the result can reach 0 but
        // stays below 1. Scaling by 4 and truncating therefore gives 0 to 3, never 4.
        return static_cast<float>(m_uiState >> 8) / 16777216.0f;
    }

private:
    uint32_t m_uiState;
};

// A float canvas with coverage-weighted painting.
class CCanvas
{
public:
    // Both sizes must be positive; the callers raise them to at least 1. Pixels start black, and
    // widening before the multiplication keeps the product out of int range limits.
    CCanvas(int nWidth, int nHeight) : m_nWidth(nWidth), m_nHeight(nHeight), m_vPixels(size_t(nWidth) * size_t(nHeight)) {}

    // Drops pixels outside the canvas, so stars and motes may overlap the border without clipping
    // of their own. Alpha above 1 counts as 1.
    void Blend(int x, int y, const SColour& c, float fAlpha)
    {
        if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight || fAlpha <= 0.0f)
            return;
        SColour& d = m_vPixels[size_t(y) * size_t(m_nWidth) + size_t(x)];
        d = Mix(d, c, std::min(fAlpha, 1.0f));
    }
    // Unchecked, unlike Blend: x and y must lie inside the canvas.
    SColour& At(int x, int y) { return m_vPixels[size_t(y) * size_t(m_nWidth) + size_t(x)]; }

    // pAlpha, when given, needs one entry per pixel in the same row order; null makes the image
    // opaque. Colours aren't multiplied by alpha.
    SImage ToImage(const std::vector<float>* pAlpha = nullptr) const
    {
        SImage sImage{m_nWidth, m_nHeight, std::vector<uint8_t>(m_vPixels.size() * 4)};
        for (size_t i = 0; i < m_vPixels.size(); ++i)
        {
            // Clamps first, then adds one half so the cast rounds to nearest: 0.5 becomes 127.5 +
            // 0.5 = 128.
            auto Byte = [](float f) { return static_cast<uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
            sImage.m_vRgba[i * 4 + 0] = Byte(m_vPixels[i].r);
            sImage.m_vRgba[i * 4 + 1] = Byte(m_vPixels[i].g);
            sImage.m_vRgba[i * 4 + 2] = Byte(m_vPixels[i].b);
            sImage.m_vRgba[i * 4 + 3] = pAlpha ? Byte((*pAlpha)[i]) : 255;
        }
        return sImage;
    }

    int m_nWidth, m_nHeight;

private:
    std::vector<SColour> m_vPixels;
};

// Coverage of a conifer at (fx, fy): base centre (fCx, fBase), height fH, half width fW.
// Tiers of drooping branches make the saw-tooth outline.
float ConiferCoverage(float fx, float fy, float fCx, float fBase, float fH, float fW, int nTiers)
{
    // y grows downwards, so the base has the larger y. fH must not be zero.
    const float t = (fBase - fy) / fH; // 0 at the base, 1 at the tip
    if (t < 0.0f || t > 1.0f)
        return 0.0f;
    const float fTrunk = 0.08f;
    if (t < fTrunk)
        return std::fabs(fx - fCx) <= fW * 0.12f ? 1.0f : 0.0f;
    const float u = (t - fTrunk) / (1.0f - fTrunk);
    const float fTier = u * static_cast<float>(nTiers);
    const float fInTier = fTier - std::floor(fTier); // 0 at a tier's lower edge
    // The half width shrinks towards the tip and, within a tier, from full to 0.55, then jumps out
    // again at the next tier. With 4 tiers, just below u = 0.25 it is 0.75 x 0.55 + 0.03 = 0.44 of
    // fW, and at 0.25 it is 0.78. The 0.03 keeps the tip from vanishing between samples.
    const float fHalf = fW * (1.0f - u) * (0.55f + 0.45f * (1.0f - fInTier)) + fW * 0.03f;
    return std::fabs(fx - fCx) <= fHalf ? 1.0f : 0.0f;
}

struct SLayer
{
    float m_fHorizon;  // ground line as a fraction of the height
    float m_fTreeSize; // tree height as a fraction of the height
    int m_nTrees;
    SColour m_cColour;
    uint32_t m_uiSeed;
};

// Paints one layer of hills and trees with 2 x 2 supersampling.
void PaintLayer(CCanvas& cCanvas, const SLayer& sLayer)
{
    const float fW = static_cast<float>(cCanvas.m_nWidth);
    const float fH = static_cast<float>(cCanvas.m_nHeight);
    CHash cHash(sLayer.m_uiSeed);
    // The first draw sets the hills, then each tree takes four draws in a fixed order. Adding or
    // moving a draw changes everything after it in this layer, but not the other layers, which
    // have their own seeds.
    const float fPhase = cHash.Next() * 6.2831853f;
    auto Ground = [&](float fx) {
        const float s = fx / fW;
        return fH * (sLayer.m_fHorizon + 0.025f * std::sin(s * 5.0f + fPhase) + 0.012f * std::sin(s * 13.0f + fPhase * 2.0f));
    };

    struct STree
    {
        float x, fBase, h, w;
        int nTiers;
    };
    std::vector<STree> vTrees;
    for (int i = 0; i < sLayer.m_nTrees; ++i)
    {
        // One tree per equal slice of the width, at a random place inside it, which avoids large
        // gaps and heaps. With 9 trees on 900 pixels, tree 2 lands between 200 and 300.
        const float x = (static_cast<float>(i) + cHash.Next()) * fW / static_cast<float>(sLayer.m_nTrees);
        const float h = fH * sLayer.m_fTreeSize * (0.6f + 0.7f * cHash.Next());
        // The base sits 2 pixels below the ground line so that no gap shows under the trunk on a
        // slope. Tiers come out as 5 to 8.
        vTrees.push_back({x, Ground(x) + 2.0f, h, h * (0.2f + 0.06f * cHash.Next()), 5 + static_cast<int>(cHash.Next() * 4.0f)});
    }
    // The trees near each column, and the ground under each of its two sample columns.
    const int nColumns = cCanvas.m_nWidth;
    // Holds pointers into vTrees, so vTrees must not grow from here on.
    std::vector<std::vector<const STree*>> vNear(static_cast<size_t>(nColumns));
    std::vector<float> vGround(static_cast<size_t>(nColumns) * 2);
    for (int x = 0; x < nColumns; ++x)
    {
        for (int s = 0; s < 2; ++s)
            vGround[static_cast<size_t>(x) * 2 + static_cast<size_t>(s)] = Ground(static_cast<float>(x) + 0.25f + 0.5f * static_cast<float>(s));
        for (const STree& sTree : vTrees)
            if (std::fabs(static_cast<float>(x) + 0.5f - sTree.x) <= sTree.w + 1.0f)
                vNear[static_cast<size_t>(x)].push_back(&sTree);
    }

    for (int y = 0; y < cCanvas.m_nHeight; ++y)
        for (int x = 0; x < nColumns; ++x)
        {
            float fCover = 0.0f;
            for (int s = 0; s < 4; ++s)
            {
                const float fx = static_cast<float>(x) + 0.25f + 0.5f * static_cast<float>(s & 1);
                const float fy = static_cast<float>(y) + 0.25f + 0.5f * static_cast<float>(s >> 1);
                // Bit 0 of s picks the sample column and bit 1 the row, matching the offsets used
                // to fill vGround.
                bool bIn = fy >= vGround[static_cast<size_t>(x) * 2 + static_cast<size_t>(s & 1)];
                for (const STree* pTree : vNear[static_cast<size_t>(x)])
                {
                    if (bIn)
                        break;
                    bIn = ConiferCoverage(fx, fy, pTree->x, pTree->fBase, pTree->h, pTree->w, pTree->nTiers) > 0.0f;
                }
                fCover += bIn ? 0.25f : 0.0f;
            }
            cCanvas.Blend(x, y, sLayer.m_cColour, fCover);
        }
}
} // namespace

SImage DrawBanner(int nWidth, int nHeight)
{
    CCanvas cCanvas(std::max(nWidth, 1), std::max(nHeight, 1));
    const float fW = static_cast<float>(cCanvas.m_nWidth);
    const float fH = static_cast<float>(cCanvas.m_nHeight);

    // Dusk sky: deep blue above, warm glow at the horizon, the sun low on the right.
    const SColour cZenith{0.05f, 0.09f, 0.22f};
    const SColour cMiddle{0.33f, 0.29f, 0.50f};
    const SColour cHorizon{0.98f, 0.66f, 0.40f};
    const float fSunX = fW * 0.70f, fSunY = fH * 0.56f, fSunR = fH * 0.09f;
    for (int y = 0; y < cCanvas.m_nHeight; ++y)
    {
        const float t = static_cast<float>(y) / fH;
        // The middle colour is reached at 0.45 of the height and the horizon colour at 0.75, below
        // which it stays constant. At t = 0.6 the mix is half and half.
        const SColour cSky = t < 0.45f ? Mix(cZenith, cMiddle, t / 0.45f) : Mix(cMiddle, cHorizon, std::min((t - 0.45f) / 0.3f, 1.0f));
        for (int x = 0; x < cCanvas.m_nWidth; ++x)
        {
            const float dx = static_cast<float>(x) - fSunX, dy = static_cast<float>(y) - fSunY;
            const float d = std::sqrt(dx * dx + dy * dy);
            SColour c = Mix(cSky, SColour{1.0f, 0.86f, 0.62f}, std::exp(-d / (fH * 0.25f)) * 0.6f);
            // The clamp fades the disc over its outermost pixel: half a pixel inside the rim the
            // blend is 0.5.
            if (d < fSunR)
                c = Mix(c, SColour{1.0f, 0.95f, 0.80f}, std::clamp(fSunR - d, 0.0f, 1.0f));
            cCanvas.At(x, y) = c;
        }
    }

    // A few stars in the dark part of the sky.
    CHash cStars(7);
    for (int i = 0; i < 40; ++i)
    {
        const int x = static_cast<int>(cStars.Next() * fW);
        // The product of two draws favours small values, so stars crowd towards the top and thin
        // out before 0.35 of the height.
        const int y = static_cast<int>(cStars.Next() * cStars.Next() * fH * 0.35f);
        cCanvas.Blend(x, y, SColour{1.0f, 1.0f, 0.95f}, 0.3f + 0.5f * cStars.Next());
    }

    // Layers from far to near: each darker and less hazed by the horizon's light.
    const std::array<SLayer, 4> aLayers = {{
        {0.70f, 0.16f, 34, Mix(cHorizon, SColour{0.35f, 0.30f, 0.45f}, 0.55f), 11},
        {0.78f, 0.22f, 24, SColour{0.22f, 0.22f, 0.33f}, 23},
        {0.86f, 0.32f, 16, SColour{0.10f, 0.13f, 0.18f}, 37},
        {0.95f, 0.50f, 9, SColour{0.02f, 0.04f, 0.05f}, 53},
    }};
    // Mist is laid over everything painted so far, so the farthest layer is veiled three times and
    // the nearest not at all.
    for (size_t i = 0; i < aLayers.size(); ++i)
    {
        PaintLayer(cCanvas, aLayers[i]);
        // Mist drifting in front of every layer but the nearest.
        if (i + 1 < aLayers.size())
        {
            const float fMistY = fH * (aLayers[i].m_fHorizon + 0.03f);
            for (int y = 0; y < cCanvas.m_nHeight; ++y)
            {
                // A bell-shaped band centred slightly below the layer's mean ground line: 0.35 at
                // its centre, about 0.13 at 0.06 of the height away.
                const float fD = (static_cast<float>(y) - fMistY) / (fH * 0.06f);
                const float fA = 0.35f * std::exp(-fD * fD);
                for (int x = 0; x < cCanvas.m_nWidth; ++x)
                    cCanvas.Blend(x, y, SColour{0.85f, 0.70f, 0.62f}, fA);
            }
        }
    }

    // Glowing motes among the near trees.
    CHash cMotes(97);
    for (int i = 0; i < 26; ++i)
    {
        const float fx = cMotes.Next() * fW, fy = fH * (0.62f + 0.33f * cMotes.Next());
        const float fR = 1.0f + 1.8f * cMotes.Next();
        // At three radii the glow has fallen to exp(-9), about 0.0001, so cutting the square off
        // there leaves no visible edge.
        for (int y = static_cast<int>(fy - fR * 3); y <= static_cast<int>(fy + fR * 3); ++y)
            for (int x = static_cast<int>(fx - fR * 3); x <= static_cast<int>(fx + fR * 3); ++x)
            {
                const float dx = static_cast<float>(x) - fx, dy = static_cast<float>(y) - fy;
                cCanvas.Blend(x, y, SColour{1.0f, 0.92f, 0.55f}, std::exp(-(dx * dx + dy * dy) / (fR * fR)));
            }
    }
    return cCanvas.ToImage();
}

// The conifer spans from 0.03 to 0.97 of the height, and its widest half width, about 0.43 of the
// size, stays inside the frame.
SImage DrawIcon(int nSize)
{
    const int n = std::max(nSize, 1);
    CCanvas cCanvas(n, n);
    std::vector<float> vAlpha(size_t(n) * size_t(n), 0.0f);
    const float f = static_cast<float>(n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            float fCover = 0.0f;
            for (int s = 0; s < 4; ++s)
            {
                const float fx = static_cast<float>(x) + 0.25f + 0.5f * static_cast<float>(s & 1);
                const float fy = static_cast<float>(y) + 0.25f + 0.5f * static_cast<float>(s >> 1);
                fCover += 0.25f * ConiferCoverage(fx, fy, f * 0.5f, f * 0.97f, f * 0.94f, f * 0.42f, 4);
            }
            const float t = static_cast<float>(y) / f;
            const bool bTrunk = t > 0.88f;
            // Colour is written to every pixel, covered or not, and only alpha cuts out the shape.
            // Edge pixels thus keep the full tree colour instead of darkening towards the black
            // canvas.
            cCanvas.At(x, y) = bTrunk ? SColour{0.36f, 0.22f, 0.12f} : Mix(SColour{0.45f, 0.78f, 0.40f}, SColour{0.08f, 0.36f, 0.16f}, t);
            vAlpha[size_t(y) * size_t(n) + size_t(x)] = fCover;
        }
    return cCanvas.ToImage(&vAlpha);
}
