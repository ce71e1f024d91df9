/*
 * Paints the tree textures from a style and a seed, along two routes. Bark and the self-shadow map
 * are computed pixel by pixel from seeded noise, the bark normals being derived from the heights
 * stored in the first pass. Leaf cards and fronds are drawn as vector shapes through a cairo
 * context whose transform is set first, so the helpers work in fractions of the image, and the
 * finished surface is then converted to a float image with straight alpha. One random source is
 * handed by reference through the drawing helpers, so an added or reordered draw changes what is
 * painted after it.
 */
#include "trees/Textures.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace forestgen
{
namespace
{
constexpr float c_fPi = 3.14159265f;

// Owns a cairo surface and the context that draws on it, and turns the result into a CImage.
struct SCairo
{
    SCairo(int w, int h)
        : pSurface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), cairo_surface_destroy),
          pCr(cairo_create(pSurface.get()), cairo_destroy)
    {
        cairo_set_antialias(pCr.get(), CAIRO_ANTIALIAS_BEST);
    }
    cairo_t* Cr() const { return pCr.get(); }
    // Converts cairo's premultiplied 8-bit pixels to straight-alpha floats. With alpha 128 and
    // stored red 64, a is 0.502 and red becomes 0.251 / 0.502 = 0.5. The surface is only read, so
    // drawing may go on afterwards.
    CImage Take() const
    {
        // Cairo may hold back drawing, so it must be flushed before the pixel memory is read
        // directly.
        cairo_surface_flush(pSurface.get());
        const int w = cairo_image_surface_get_width(pSurface.get()), h = cairo_image_surface_get_height(pSurface.get());
        // Rows can be padded, so they are stepped by the stride and not by 4 * w.
        const int stride = cairo_image_surface_get_stride(pSurface.get());
        const unsigned char* p = cairo_image_surface_get_data(pSurface.get());
        CImage img(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                // ARGB32 is a native-endian 32-bit word with alpha in the top byte. Copying the
                // bytes into an integer lets the shifts below work on either byte order.
                std::uint32_t u;
                std::copy_n(p + y * stride + 4 * x, 4, reinterpret_cast<unsigned char*>(&u));
                const float a = static_cast<float>(u >> 24) / 255.0f;
                SRgba& c = img.At(x, y);
                c.a = a;
                // Empty pixels skip the division by zero alpha and keep the colour the image was
                // created with.
                if (a > 0)
                {
                    c.r = static_cast<float>((u >> 16) & 255) / 255.0f / a;
                    c.g = static_cast<float>((u >> 8) & 255) / 255.0f / a;
                    c.b = static_cast<float>(u & 255) / 255.0f / a;
                }
            }
        return img;
    }
    // Must stay declared before pCr: members are built in this order, and pCr's initializer uses
    // the surface. Destruction runs in reverse, so the context goes first.
    std::unique_ptr<cairo_surface_t, void (*)(cairo_surface_t*)> pSurface;
    std::unique_ptr<cairo_t, void (*)(cairo_t*)> pCr;
};

// fScale is a brightness factor. Each channel is clamped, so 0.9 at scale 1.2 gives 1.0; fAlpha is
// passed on unscaled.
void SetColor(cairo_t* cr, const SColor& c, float fScale, float fAlpha = 1.0f)
{
    cairo_set_source_rgba(cr, std::clamp(c[0] * fScale, 0.0f, 1.0f), std::clamp(c[1] * fScale, 0.0f, 1.0f),
                          std::clamp(c[2] * fScale, 0.0f, 1.0f), fAlpha);
}

// One leaf blade in local space: base at the origin, tip at (0, len); shape picks the outline.
void LeafOutline(cairo_t* cr, const std::string& shape, float len, float wid, CDraw& d)
{
    // Only the path is built here; the caller fills and strokes it. A shape without a branch of
    // its own gets the two-curve outline at the end.
    if (shape == "lobed")
    {
        // Rounded lobes along each side, deepest near the middle.
        const int nLobes = 4;
        cairo_move_to(cr, 0, 0);
        // Side 0 runs from base to tip at positive x and side 1 back from tip to base at negative
        // x, so both halves join into one closed loop.
        for (int side = 0; side < 2; ++side)
        {
            const float sgn = side == 0 ? 1.0f : -1.0f;
            const int nSteps = 48;
            for (int k = 0; k <= nSteps; ++k)
            {
                const float t = side == 0 ? static_cast<float>(k) / nSteps : 1.0f - static_cast<float>(k) / nSteps;
                // The power shifts the widest point below the middle, to about t = 0.42.
                const float env = std::sin(c_fPi * std::pow(t, 0.8f));
                // Gives four lobes per side: at t = 1/8 the factor is 1.0, at the notch t = 1/4 it
                // falls to 0.55.
                const float lobe = 0.55f + 0.45f * std::fabs(std::sin(t * nLobes * c_fPi));
                cairo_line_to(cr, sgn * wid * env * lobe, t * len);
            }
        }
        cairo_close_path(cr);
        return;
    }
    if (shape == "birch")
    {
        // Ovate with a pointed tip and small teeth.
        cairo_move_to(cr, 0, 0);
        for (int side = 0; side < 2; ++side)
        {
            const float sgn = side == 0 ? 1.0f : -1.0f;
            const int nSteps = 40;
            for (int k = 0; k <= nSteps; ++k)
            {
                const float t = side == 0 ? static_cast<float>(k) / nSteps : 1.0f - static_cast<float>(k) / nSteps;
                // sin(pi) is a hair below zero: a negative base would make the power NaN.
                const float env = std::pow(std::max(0.0f, std::sin(c_fPi * t)), 0.8f) * (1.0f - 0.45f * t);
                // Odd steps are pulled in to 92 percent, which makes 20 teeth on each side.
                const float tooth = (k % 2 ? 0.92f : 1.0f);
                cairo_line_to(cr, sgn * wid * env * tooth, t * len);
            }
        }
        cairo_close_path(cr);
        return;
    }
    // fRound sets how high the lower control points sit: 0.2375 of the length for broad, 0.1375
    // for dead. A smaller value moves the belly toward the stem.
    const float fRound = shape == "broad" ? 0.95f : (shape == "dead" ? 0.55f : 0.75f);
    // The curl shifts the tip and both upper control points sideways by the same amount, at most
    // 0.3 of wid. Only dead leaves consume a random number here.
    const float fCurl = shape == "dead" ? d.Uniform(-0.3f, 0.3f) : 0.0f;
    cairo_move_to(cr, 0, 0);
    cairo_curve_to(cr, wid * 1.3f, len * 0.25f * fRound, wid * (0.9f + fCurl), len * 0.8f, fCurl * wid, len);
    cairo_curve_to(cr, -wid * (0.9f - fCurl), len * 0.8f, -wid * 1.3f, len * 0.25f * fRound, 0, 0);
    cairo_close_path(cr);
}
} // namespace

// Works in two passes, because a normal needs the heights of neighbours on all sides, including
// those across the wrapped edge. In the first pass mix selects the colour, 0 for aLight and 1 for
// aDark, and h is the height.
SBarkMaps PaintBark(const SBarkStyle& s, std::uint32_t uiSeed, int n)
{
    CNoise cNoise(uiSeed);
    // A second seed keeps the fine detail from following the broad pattern.
    CNoise cDetail(uiSeed ^ 0x5bd1e995u);
    std::vector<float> vH(static_cast<std::size_t>(n) * n);
    // The count is rounded to a whole number, at least 1, because the ridge term |sin(u * nRidges
    // * pi)| meets itself at u = 1 only then. A style value of 5.4 gives 5.
    const int nRidges = std::max(1, static_cast<int>(s.fRidges + 0.5f));
    CImage cColor(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const float u = static_cast<float>(x) / n, v = static_cast<float>(y) / n;
            float h = 0, mix = 0;
            if (s.strPattern == "birch")
            {
                // Pale bark with dark horizontal lenticels and a few dark patches.
                const float band = cNoise.Fractal(u * 4, v * 32, 4, 32, 3);
                // Noise magnitudes up to 0.62 give no mark and those from about 0.79 a full one;
                // the steep ramp between keeps the edges crisp.
                const float lent = std::clamp((std::fabs(cDetail.Value(u * 3, v * 48, 3, 48)) - 0.62f) * 6.0f, 0.0f, 1.0f);
                const float patch = std::clamp((cNoise.Fractal(u * 3 + 7, v * 6, 3, 6, 3) - 0.35f) * 4.0f, 0.0f, 1.0f);
                mix = std::clamp(lent * 0.9f + patch * 0.8f + 0.08f * band, 0.0f, 1.0f);
                // Dark marks also lie lower: a full mix drops the height from 0.7 to 0.1, before
                // the small band term.
                h = 0.7f - mix * 0.6f + 0.05f * band;
            }
            else if (s.strPattern == "plates")
            {
                // Scaly plates between cracks (pines, spruces).
                const float w = cNoise.Fractal(u * 6, v * 10, 6, 10, 4);
                // The product is zero wherever either sine crosses zero, which draws the cracks.
                // The noise w bends both sets of lines so they do not form a straight grid.
                const float cell = std::fabs(std::sin((u * nRidges + 0.35f * w) * c_fPi)) * std::fabs(std::sin((v * nRidges * 1.6f + 0.5f * w) * c_fPi));
                // The small exponent lifts middling values, 0.25 to about 0.62, so plates stay
                // flat and cracks narrow.
                h = std::pow(cell, 0.35f) * (0.8f + 0.2f * cDetail.Fractal(u * 16, v * 16, 16, 16, 3));
                mix = 1.0f - h;
            }
            else if (s.strPattern == "smooth")
            {
                h = 0.6f + 0.2f * cNoise.Fractal(u * 4, v * 8, 4, 8, 4);
                mix = 0.3f - 0.3f * cDetail.Fractal(u * 8, v * 8, 8, 8, 3);
            }
            else
            {
                // Furrowed: long vertical ridges (v runs along the branch) that wander.
                const float w = cNoise.Fractal(u * 4, v * 4, 4, 4, 4);
                // r is 0 at the bottom of a furrow and 1 on a crest; w shifts the phase by up to
                // 0.6 of a ridge per unit of noise.
                const float r = std::fabs(std::sin((u * nRidges + 0.6f * w) * c_fPi));
                // Roughness widens the furrows: r = 0.25 gives 0.5 at roughness 0 but 0.125 at
                // roughness 1.
                h = std::pow(r, 0.5f + s.fRoughness) * (0.85f + 0.15f * cDetail.Fractal(u * 16, v * 24, 16, 24, 3));
                // Weathered wood halves the ridge relief and adds noise with 8 cells across but 3
                // along, which reads as long streaks.
                if (s.strPattern == "weathered")
                    h = 0.5f * h + 0.3f + 0.2f * cDetail.Fractal(u * 8, v * 3, 8, 3, 4);
                mix = 1.0f - h;
            }
            vH[static_cast<std::size_t>(y) * n + x] = h;
            // Grain goes into the colour only, so the normal map does not show it.
            const float grain = 0.9f + 0.2f * cDetail.Value(u * 64, v * 64, 64, 64);
            mix = std::clamp(mix, 0.0f, 1.0f);
            SRgba& c = cColor.At(x, y);
            c.r = (s.aLight[0] * (1 - mix) + s.aDark[0] * mix) * grain;
            c.g = (s.aLight[1] * (1 - mix) + s.aDark[1] * mix) * grain;
            c.b = (s.aLight[2] * (1 - mix) + s.aDark[2] * mix) * grain;
            c.a = 1.0f;
        }
    CImage cNormal(n, n);
    // Multiplies the raw difference between two neighbours, not a slope per unit length, so the
    // same pattern painted at a larger n gets flatter normals.
    const float fDepth = 2.0f + 6.0f * s.fRoughness;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            // Indices wrap round the image. n is added first because the remainder of -1 would be
            // negative in C++; column -1 reads column n - 1.
            auto H = [&](int i, int j) { return vH[static_cast<std::size_t>((j + n) % n) * n + (i + n) % n]; };
            const float dx = (H(x + 1, y) - H(x - 1, y)) * fDepth;
            const float dy = (H(x, y + 1) - H(x, y - 1)) * fDepth;
            float nx = -dx, ny = -dy, nz = 1.0f;
            const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
            nx /= l;
            ny /= l;
            nz /= l;
            // Maps -1..1 to 0..1. A height difference of 0.1 along x at depth 5 gives nx = -0.447,
            // stored as about 0.28, and nz = 0.894, stored as about 0.95.
            cNormal.At(x, y) = { 0.5f + 0.5f * nx, 0.5f + 0.5f * ny, 0.5f + 0.5f * nz, 1.0f };
        }
    return { std::move(cColor), std::move(cNormal) };
}

namespace
{
// fAngle is measured from straight up toward positive x, in radians. The line cap is whatever the
// caller has set.
void Needle(cairo_t* cr, const SLeafStyle& s, float fShade, float x, float y, float fAngle, float fLength, float fWidth)
{
    SetColor(cr, s.aColor, fShade);
    cairo_set_line_width(cr, fWidth);
    cairo_move_to(cr, x, y);
    cairo_line_to(cr, x + std::sin(fAngle) * fLength, y + std::cos(fAngle) * fLength);
    cairo_stroke(cr);
}

// Pine: short twigs, each ending in a dense brush of long thin needles that fan out from
// its tip; the inner needles darker, the outer ones catch the light.
void PaintNeedleBrush(cairo_t* cr, const SLeafStyle& s, CDraw& d)
{
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const int n = std::max(1, s.nCount);
    for (int k = 0; k < n; ++k)
    {
        // Spreads the twigs over 0.7 radians, for three at -0.35, 0 and 0.35. A single twig stands
        // upright, which also avoids dividing by n - 1 = 0.
        const float fTwig = n == 1 ? 0.0f : (static_cast<float>(k) / (n - 1) - 0.5f) * 0.7f;
        const float fTipX = std::sin(fTwig) * 0.3f, fTipY = 0.05f + std::cos(fTwig) * 0.3f;
        SetColor(cr, s.aVein, 0.6f);
        cairo_set_line_width(cr, 0.025);
        cairo_move_to(cr, 0, 0.02);
        cairo_line_to(cr, fTipX, fTipY);
        cairo_stroke(cr);
        // Each twig gets fewer needles as their number grows, though the total rises: 120 for one
        // twig, 4 * 52 = 208 for four.
        const int nNeedles = 90 / n + 30;
        for (int i = 0; i < nNeedles; ++i)
        {
            // From the last part of the twig, spread about its direction, the inner
            // (drawn first) shorter and darker.
            const float t = d.Uniform(0.35f, 1.0f);
            const float fOut = static_cast<float>(i) / static_cast<float>(nNeedles);
            const float ang = fTwig + d.Uniform(-1.6f, 1.6f);
            const float len = d.Uniform(0.3f, 0.46f) * (0.75f + 0.25f * fOut) * (n == 1 ? 1.0f : 0.85f);
            Needle(cr, s, d.Uniform(0.6f, 0.85f) + 0.4f * fOut, fTipX * t, 0.02f + (fTipY - 0.02f) * t, ang, len, 0.016f);
        }
    }
}

// Spruce and fir: a flat spray, a main twig with side twigs, every twig densely set on
// both sides with short needles pointing forward.
void PaintNeedleSpray(cairo_t* cr, const SLeafStyle& s, CDraw& d)
{
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    struct STwig
    {
        float x, y, ang, len;
    };
    // The first entry is the main twig; the side twigs that follow start at points on it.
    std::vector<STwig> v { { 0.0f, 0.04f, 0.0f, 0.9f } };
    const int nSide = 3 + 2 * std::max(1, s.nCount);
    for (int i = 0; i < nSide; ++i)
    {
        const float t = 0.12f + 0.7f * static_cast<float>(i) / static_cast<float>(nSide);
        const float side = (i % 2) ? 1.0f : -1.0f;
        // Side twigs alternate left and right and shorten toward the top. The braces evaluate from
        // left to right, so the angle is drawn before the length.
        v.push_back({ 0.0f, 0.04f + 0.9f * t, side * d.Uniform(0.85f, 1.1f), 0.5f * (1.0f - 0.6f * t) * d.Uniform(0.85f, 1.0f) });
    }
    // All the wood is stroked before any needle, so no twig covers the needles of another.
    for (const STwig& w : v)
    {
        SetColor(cr, s.aVein, 0.6f);
        cairo_set_line_width(cr, 0.018);
        cairo_move_to(cr, w.x, w.y);
        cairo_line_to(cr, w.x + std::sin(w.ang) * w.len, w.y + std::cos(w.ang) * w.len);
        cairo_stroke(cr);
    }
    for (const STwig& w : v)
    {
        // The count follows the twig's length, one pair per 0.012, so long and short twigs look
        // equally dense.
        const int nNeedles = static_cast<int>(w.len / 0.012f);
        for (int i = 0; i < nNeedles; ++i)
        {
            // Each pair falls at random within its own slot along the twig, which avoids both
            // regular rows and large gaps.
            const float t = (static_cast<float>(i) + d.Uniform(0.0f, 1.0f)) / static_cast<float>(nNeedles);
            const float x = w.x + std::sin(w.ang) * w.len * t, y = w.y + std::cos(w.ang) * w.len * t;
            const float len = d.Uniform(0.07f, 0.1f) * (1.0f - 0.35f * t);
            for (float side : { -1.0f, 1.0f })
                Needle(cr, s, d.Uniform(0.7f, 1.15f), x, y, w.ang + side * d.Uniform(0.7f, 1.0f), len, 0.014f);
        }
    }
}
} // namespace

CImage PaintLeaf(const SLeafStyle& s, std::uint32_t uiSeed, int nW, int nH)
{
    SCairo c(nW, nH);
    cairo_t* cr = c.Cr();
    CDraw d(uiSeed);
    // Cairo's y runs down; the stem sits at the bottom centre and the cluster fans upward.
    cairo_translate(cr, nW * 0.5, nH);
    // Makes x run from -0.5 to 0.5 and y from 0 at the bottom to 1 at the top. Line widths are
    // scaled too, so they are also fractions of the card.
    cairo_scale(cr, nW, -static_cast<double>(nH));
    // With a count of 0 the blade shapes leave the card transparent, while both needle painters
    // treat it as 1.
    const int n = s.nCount;
    if (s.strShape == "needles")
    {
        PaintNeedleBrush(cr, s, d);
        return c.Take();
    }
    if (s.strShape == "spray")
    {
        PaintNeedleSpray(cr, s, d);
        return c.Take();
    }
    for (int i = 0; i < n; ++i)
    {
        // Fan the leaves of the cluster around the vertical.
        const float fSpread = n == 1 ? 0.0f : (static_cast<float>(i) / (n - 1) - 0.5f) * 1.7f;
        const float ang = fSpread + d.Uniform(-0.12f, 0.12f);
        // Outer leaves are shorter: at a spread of 0.85 the last factor is about 0.79.
        const float len = (n == 1 ? 0.95f : 0.62f) * d.Uniform(0.85f, 1.0f) * (1.0f - 0.25f * std::fabs(fSpread));
        const float wid = len * (s.strShape == "broad" ? 0.42f : (s.strShape == "birch" ? 0.36f : 0.3f));
        const float stem = n == 1 ? 0.05f : 0.12f;
        // Paired with the restore at the end of the loop, so that one leaf's shift and turn do not
        // carry over to the next.
        cairo_save(cr);
        // Stem.
        SetColor(cr, s.aVein, 0.7f);
        cairo_set_line_width(cr, 0.02);
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, std::sin(ang) * stem, std::cos(ang) * stem);
        cairo_stroke(cr);
        cairo_translate(cr, std::sin(ang) * stem, std::cos(ang) * stem);
        // Turning by -ang points the local y axis along (sin ang, cos ang), so the blade continues
        // its stem.
        cairo_rotate(cr, -ang);
        LeafOutline(cr, s.strShape, len, wid, d);
        // Blade: lighter toward the tip, a little different per leaf.
        const float shade = d.Uniform(0.85f, 1.12f);
        cairo_pattern_t* pat = cairo_pattern_create_linear(0, 0, 0, len);
        cairo_pattern_add_color_stop_rgb(pat, 0, s.aColor[0] * shade * 0.8, s.aColor[1] * shade * 0.8, s.aColor[2] * shade * 0.8);
        cairo_pattern_add_color_stop_rgb(pat, 1, std::min(1.0f, s.aColor[0] * shade * 1.15f), std::min(1.0f, s.aColor[1] * shade * 1.15f),
                                         std::min(1.0f, s.aColor[2] * shade * 1.15f));
        cairo_set_source(cr, pat);
        // Keeps the outline path for the darker edge stroked just below; a plain fill would clear
        // it.
        cairo_fill_preserve(cr);
        // Drops only this function's reference; the context holds its own while the pattern is its
        // source.
        cairo_pattern_destroy(pat);
        SetColor(cr, s.aColor, 0.6f, 0.6f);
        cairo_set_line_width(cr, 0.008);
        cairo_stroke(cr);
        // Midrib and side veins.
        SetColor(cr, s.aVein, 1.0f, 0.8f);
        cairo_set_line_width(cr, 0.012);
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, 0, len * 0.92);
        cairo_stroke(cr);
        cairo_set_line_width(cr, 0.006);
        for (int k = 1; k <= 4; ++k)
        {
            // Each vein ends inside the blade, which narrows toward the tip.
            const float t = len * (0.15f + 0.17f * k);
            // The 0.1 matches the rise of the vein's end, so the reach is taken from the width
            // there: about 0.58 of wid for the lowest pair and 0.13 for the highest.
            const float fReach = wid * 0.6f * std::sin(c_fPi * std::min(0.95f, t / len + 0.1f));
            for (float sg : { -1.0f, 1.0f })
            {
                cairo_move_to(cr, 0, t);
                cairo_line_to(cr, sg * fReach, t + len * 0.1f);
            }
        }
        cairo_stroke(cr);
        cairo_restore(cr);
    }
    return c.Take();
}

CImage PaintFrond(const SFrondStyle& s, std::uint32_t uiSeed, int nW, int nH)
{
    SCairo c(nW, nH);
    cairo_t* cr = c.Cr();
    CDraw d(uiSeed);
    cairo_translate(cr, nW * 0.5, nH);
    // Here x runs from -1 to 1, unlike on the leaf card, so side lengths are fractions of the half
    // width.
    cairo_scale(cr, nW * 0.5, -static_cast<double>(nH));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (s.strShape == "twig")
    {
        SetColor(cr, s.aColor, 1.0f);
        cairo_set_line_width(cr, 0.06);
        cairo_move_to(cr, 0, 0);
        cairo_line_to(cr, 0, 0.97);
        cairo_stroke(cr);
        for (int i = 0; i < s.nLeaflets; ++i)
        {
            const float t = 0.1f + 0.85f * static_cast<float>(i) / s.nLeaflets;
            const float sg = (i % 2) ? 1.0f : -1.0f;
            cairo_set_line_width(cr, 0.035);
            cairo_move_to(cr, 0, t);
            // Shoots shorten toward the tip. The lowest reaches at most 0.9 * 0.95 = 0.855, inside
            // the image edge at 1.
            cairo_line_to(cr, sg * d.Uniform(0.5f, 0.9f) * (1.05f - t), t + d.Uniform(0.05f, 0.12f));
            cairo_stroke(cr);
        }
        return c.Take();
    }
    // Fern: a rachis with paired leaflets shrinking toward the tip.
    SetColor(cr, s.aColor, 0.7f);
    cairo_set_line_width(cr, 0.05);
    cairo_move_to(cr, 0, 0);
    cairo_line_to(cr, 0, 0.86);
    cairo_stroke(cr);
    const int n = s.nLeaflets;
    for (int i = 0; i < n; ++i)
    {
        const float t = 0.08f + 0.88f * static_cast<float>(i) / n;
        // Leaflets are about 0.62 long at the base, longest around a third of the way up, and
        // shrink to nothing from t = 0.85, close to where the rachis ends.
        const float len = 0.95f * std::sin(c_fPi * std::min(1.0f, 0.15f + t)) * (1.05f - 0.75f * t);
        for (float sg : { -1.0f, 1.0f })
        {
            cairo_save(cr);
            cairo_translate(cr, 0, t);
            cairo_rotate(cr, sg * -1.15f);
            const float shade = d.Uniform(0.85f, 1.1f);
            SetColor(cr, s.aColor, shade);
            // Width follows the spacing, which is 0.88 / n, so more leaflets become thinner
            // instead of merging.
            const float w = 0.55f / n;
            cairo_move_to(cr, 0, 0);
            cairo_curve_to(cr, w * 1.6f, len * 0.3f, w * 1.2f, len * 0.8f, 0, len);
            cairo_curve_to(cr, -w * 1.2f, len * 0.8f, -w * 1.6f, len * 0.3f, 0, 0);
            cairo_fill(cr);
            cairo_restore(cr);
        }
    }
    return c.Take();
}

CImage PaintSelfShadow(std::uint32_t uiSeed, int n)
{
    CNoise cNoise(uiSeed);
    CImage img(n, n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const float u = static_cast<float>(x) / n, v = static_cast<float>(y) / n;
            const float f = 0.72f + 0.28f * cNoise.Fractal(u * 6, v * 6, 6, 6, 4);
            // Bounds the grey to 0.35..1 whatever the noise returns, so the map can darken but not
            // blacken or brighten.
            const float g = std::clamp(f, 0.35f, 1.0f);
            img.At(x, y) = { g, g, g, 1.0f };
        }
    return img;
}

} // namespace forestgen
