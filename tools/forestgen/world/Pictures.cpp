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
                const float fCrack = cNoise.Ridged(u * 3.0f, v * 3.0f, 4);
                const float fGrain = cNoise.Fbm(u * 16.0f, v * 16.0f, 3, 0.5f, 64);
                float f = 0.85f + 0.05f * fLayers + 0.15f * fGrain - 0.35f * Smoothstep(0.7f, 0.95f, fCrack);
                c = Scale(sBase, f);
                c = Mix(c, SColour{0.45f, 0.5f, 0.35f}, 0.25f * Clamp01(cNoise.Fbm(u * 2.0f + 5.0f, v * 2.0f, 3, 0.5f, 8) * 2.0f)); // lichen
                fDetail = 0.5f + 0.2f * fGrain - 0.2f * Smoothstep(0.7f, 0.95f, fCrack);
            }
            cImage.At(x, y) = Pixel(c, fDetail);
        }
    return cImage;
}

SImage GrassBladeTexture(int nWidth, int nHeight, std::uint32_t uSeed)
{
    SImage cImage(nWidth, nHeight, SRgba{200, 220, 170, 0});
    const int nColumn = nWidth / 4;
    for (int nKind = 0; nKind < 4; ++nKind)
    {
        // Kind 0 thin blades, 1 broad blades, 2 a tuft with seed heads, 3 a clover-like low tuft.
        const int nBlades = nKind == 1 ? 4 : (nKind == 3 ? 9 : 7);
        for (int b = 0; b < nBlades; ++b)
        {
            const std::uint32_t h = Hash(static_cast<std::uint32_t>(nKind), static_cast<std::uint32_t>(b), uSeed);
            const float fBase = 0.2f + 0.6f * Unit(h);                       // foot across the column
            const float fLean = (Unit(Hash(h, 1)) - 0.5f) * 0.5f;            // tip offset
            const float fTall = nKind == 3 ? 0.35f + 0.2f * Unit(Hash(h, 2)) : 0.6f + 0.38f * Unit(Hash(h, 2));
            const float fWide = (nKind == 1 ? 0.09f : 0.045f) * (0.8f + 0.4f * Unit(Hash(h, 3)));
            const float fShade = 0.75f + 0.25f * Unit(Hash(h, 4));
            for (int y = 0; y < nHeight; ++y)
            {
                const float t = 1.0f - static_cast<float>(y) / static_cast<float>(nHeight - 1); // 0 foot, 1 top
                if (t > fTall)
                    continue;
                const float s = t / fTall;
                const float fCentre = fBase + fLean * s * s;
                const float fHalf = fWide * (1.0f - s * 0.92f);
                for (int x = 0; x < nColumn; ++x)
                {
                    const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(nColumn);
                    const float d = std::fabs(u - fCentre) / fHalf;
                    if (d >= 1.0f)
                        continue;
                    const float fLight = fShade * (0.55f + 0.45f * s) * (1.0f - 0.25f * d);
                    SColour c{0.85f * fLight, 1.0f * fLight, 0.7f * fLight};
                    if (nKind == 2 && s > 0.85f)
                        c = SColour{0.95f, 0.9f, 0.7f};
                    cImage.At(nKind * nColumn + x, y) = Pixel(c, 1.0f);
                }
            }
        }
    }
    return cImage;
}

SImage WhiteTexture()
{
    return SImage(4, 4, SRgba{255, 255, 255, 255});
}

namespace
{
// The colour of the sky in a direction (x, y, z), z up. The walls and the top both use it,
// so they meet without a seam wherever their edges touch.
SColour SkyColour(const SSkyMood& sMood, const float (&afSun)[3], const CNoise& cNoise, float x, float y, float z)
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
        // A flat cloud layer seen in perspective: far clouds crowd towards the horizon.
        const float fScale = 1.0f / std::max(z, 0.12f);
        const float fCloud = cNoise.Fbm(x * fScale * 1.2f + 17.0f, y * fScale * 1.2f - 5.0f, 6, 0.5f);
        const float fCover = CloudCover(fCloud, sMood.m_fCloudCover);
        c = Mix(c, sMood.m_sCloud, fCover * 0.85f * Smoothstep(0.02f, 0.15f, e));
    }
    else
    {
        // Below the horizon: a band of distant hills, then the ground fading into haze.
        const float fAround = std::atan2(y, x);
        const float fHill = 0.02f + 0.03f * (0.5f + 0.5f * cNoise.Fbm(std::cos(fAround) * 3.0f + 40.0f, std::sin(fAround) * 3.0f, 5));
        const float e = -fElevation;
        c = e < fHill ? Mix(sMood.m_sHorizon, sMood.m_sGround, 0.45f) : sMood.m_sGround;
        c = Mix(c, sMood.m_sHorizon, sMood.m_fHaze * (1.0f - Smoothstep(0.0f, 0.2f, e)));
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

SImage SkyWrap(const SSkyMood& sMood, const float (&afSun)[3], std::uint32_t uSeed, int nWidth)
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
            cImage.At(x, y) = Pixel(SkyColour(sMood, afSun, cNoise, afX[k], afY[k], z));
        }
    }
    return cImage;
}

SImage SkyTop(const SSkyMood& sMood, const float (&afSun)[3], std::uint32_t uSeed, int nSize)
{
    SImage cImage(nSize, nSize);
    const CNoise cNoise(uSeed);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            // u runs along +x and v along +y over the top at z = 10.
            const float fx = -10.0f + 20.0f * (static_cast<float>(x) + 0.5f) / static_cast<float>(nSize);
            const float fy = -10.0f + 20.0f * (static_cast<float>(y) + 0.5f) / static_cast<float>(nSize);
            cImage.At(x, y) = Pixel(SkyColour(sMood, afSun, cNoise, fx, fy, 10.0f));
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
            c = Scale(c, 0.35f + 0.8f * vLight[k]);
            if (t.m_vWater[k])
                c = SColour{0.22f, 0.38f, 0.62f};
            // Border line so the map reads as an object on screen.
            if (x < 2 || y < 2 || x >= nSize - 2 || y >= nSize - 2)
                c = SColour{0.1f, 0.1f, 0.1f};
            cImage.At(x, y) = Pixel(c);
        }
    return cImage;
}

} // namespace forestgen::world
