/*
 * Carries pictures from float texels to file bytes, and supplies the noise and hashing that
 * painters build on. Texels hold straight alpha, so steps that average colour either weight it by
 * alpha or rely on BleedColor having filled the clear texels first. EncodeDds measures how much of
 * each region passes the alpha test, halves the picture down to 1x1 and corrects each level
 * against that measure before all levels are written out. EncodePng instead premultiplies and
 * leaves the compression to Cairo. Noise and hashes depend only on their seeds and inputs, so
 * equal seeds give equal textures.
 */
#include "trees/Image.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace forestgen
{

// Texel centres lie at half steps, hence the -0.5. With a width of 4, u = 0 gives fx = -0.5, which
// blends texels 3 and 0 equally, so a tiling texture has no seam. Colour is not weighted by alpha
// here: clear texels contribute theirs too.
SRgba CImage::Sample(float u, float v) const
{
    const float fx = u * m_nW - 0.5f, fy = v * m_nH - 0.5f;
    const float x0f = std::floor(fx), y0f = std::floor(fy);
    const float tx = fx - x0f, ty = fy - y0f;
    // The remainder of a negative number is negative in C++, so -1 in a width of 4 stays -1 and
    // needs the added 4 to become 3.
    auto wrap = [](int i, int n) { i %= n; return i < 0 ? i + n : i; };
    const int x0 = wrap(static_cast<int>(x0f), m_nW), x1 = wrap(static_cast<int>(x0f) + 1, m_nW);
    const int y0 = wrap(static_cast<int>(y0f), m_nH), y1 = wrap(static_cast<int>(y0f) + 1, m_nH);
    const SRgba &a = At(x0, y0), &b = At(x1, y0), &c = At(x0, y1), &d = At(x1, y1);
    auto lerp = [&](float p, float q, float r, float s) {
        return (p * (1 - tx) + q * tx) * (1 - ty) + (r * (1 - tx) + s * tx) * ty;
    };
    return { lerp(a.r, b.r, c.r, d.r), lerp(a.g, b.g, c.g, d.g), lerp(a.b, b.b, c.b, d.b), lerp(a.a, b.a, c.a, d.a) };
}

// Replaces all four channels, alpha included; nothing is blended. Parts of src that fall outside
// are skipped, so x and y may be negative.
void CImage::Blit(const CImage& src, int x, int y)
{
    for (int j = 0; j < src.Height(); ++j)
        for (int i = 0; i < src.Width(); ++i)
        {
            const int tx = x + i, ty = y + j;
            if (tx >= 0 && ty >= 0 && tx < m_nW && ty < m_nH)
                At(tx, ty) = src.At(i, j);
        }
}

// Each side stops at 1, so a long narrow image keeps shrinking along its other side until it is
// 1x1.
CImage CImage::Half() const
{
    const int w = std::max(1, m_nW / 2), h = std::max(1, m_nH / 2);
    CImage o(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            SRgba s;
            float wsum = 0;
            SRgba plain;
            int n = 0;
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i)
                {
                    // A side that is already 1 has no second texel; the clamp reads the same one
                    // twice, which keeps n at 4 and the average right.
                    const int sx = std::min(2 * x + i, m_nW - 1), sy = std::min(2 * y + j, m_nH - 1);
                    const SRgba& p = At(sx, sy);
                    s.r += p.r * p.a;
                    s.g += p.g * p.a;
                    s.b += p.b * p.a;
                    s.a += p.a;
                    wsum += p.a;
                    plain.r += p.r;
                    plain.g += p.g;
                    plain.b += p.b;
                    ++n;
                }
            SRgba& d = o.At(x, y);
            // One opaque green texel beside three clear black ones gives pure green at alpha 0.25,
            // not a dark green. Where all four are clear there is nothing to weight by, so the
            // plain mean carries any bled colour on to the next level.
            if (wsum > 1e-6f)
                d = { s.r / wsum, s.g / wsum, s.b / wsum, s.a / n };
            else
                d = { plain.r / n, plain.g / n, plain.b / n, 0.0f };
        }
    return o;
}

// Each pass grows the known colours by one ring of texels, so nPasses is the reach in texels. A
// pass reads only the state before it and writes to copies; otherwise colour would run along the
// scan direction within a single pass.
void CImage::BleedColor(int nPasses)
{
    std::vector<char> vKnown(m_v.size());
    for (std::size_t i = 0; i < m_v.size(); ++i)
        vKnown[i] = m_v[i].a > 0.0f;
    for (int pass = 0; pass < nPasses; ++pass)
    {
        std::vector<char> vNext = vKnown;
        std::vector<SRgba> vOut = m_v;
        bool bAny = false;
        for (int y = 0; y < m_nH; ++y)
            for (int x = 0; x < m_nW; ++x)
            {
                const std::size_t k = static_cast<std::size_t>(y) * m_nW + x;
                if (vKnown[k])
                    continue;
                float r = 0, g = 0, b = 0;
                int n = 0;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                    {
                        const int sx = x + i, sy = y + j;
                        if (sx < 0 || sy < 0 || sx >= m_nW || sy >= m_nH)
                            continue;
                        const std::size_t q = static_cast<std::size_t>(sy) * m_nW + sx;
                        if (!vKnown[q])
                            continue;
                        r += m_v[q].r;
                        g += m_v[q].g;
                        b += m_v[q].b;
                        ++n;
                    }
                if (n)
                {
                    // Alpha is written as 0, so the filled texel still fails the alpha test; only
                    // vKnown records that its colour can feed the next pass.
                    vOut[k] = { r / n, g / n, b / n, 0.0f };
                    vNext[k] = 1;
                    bAny = true;
                }
            }
        m_v.swap(vOut);
        vKnown.swap(vNext);
        // Nothing was filled, so further passes would change nothing: either all texels are known
        // or none was to begin with.
        if (!bAny)
            break;
    }
}

namespace
{
std::uint8_t ToByte(float f)
{
    // Clamping comes first because converting an out-of-range float to a byte is undefined. Adding
    // 0.5 rounds to nearest: 0.5 becomes 128.
    return static_cast<std::uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f);
}
void Put32(std::vector<std::uint8_t>& v, std::uint32_t u)
{
    // Shifting out the low byte first gives little-endian output whatever the byte order of the
    // machine.
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
} // namespace

// Blue first is the byte order of a little-endian A8R8G8B8 value and has to agree with the channel
// masks EncodeDds writes.
std::vector<std::uint8_t> CImage::Bgra8() const
{
    std::vector<std::uint8_t> v;
    v.reserve(m_v.size() * 4);
    for (const SRgba& p : m_v)
    {
        v.push_back(ToByte(p.b));
        v.push_back(ToByte(p.g));
        v.push_back(ToByte(p.r));
        v.push_back(ToByte(p.a));
    }
    return v;
}

namespace
{
// Share of the region's texels that would pass with alpha multiplied by fScale; the image itself
// is not changed, so KeepCoverage can try scales freely. The region must be non-empty and lie
// inside the image, as At checks no bounds.
float Coverage(const CImage& img, const SRegion& r, float fRef, float fScale)
{
    std::size_t n = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            n += img.At(x, y).a * fScale >= fRef;
    return static_cast<float>(n) / static_cast<float>(r.w * r.h);
}

// Coverage cannot fall as the scale rises, so bisection finds the smallest scale that reaches the
// target. Sixteen halvings narrow the range of 7.9 to about 0.0001. With alphas 0.2 and 0.4, a
// reference of 0.33 and a target of one half, it settles near 0.82, where only the 0.4 passes. If
// even 8 falls short, 8 is used.
void KeepCoverage(CImage& img, const SRegion& r, float fRef, float fTarget)
{
    float lo = 0.1f, hi = 8.0f;
    for (int i = 0; i < 16; ++i)
    {
        const float mid = 0.5f * (lo + hi);
        if (Coverage(img, r, fRef, mid) < fTarget)
            lo = mid;
        else
            hi = mid;
    }
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            img.At(x, y).a = std::min(1.0f, img.At(x, y).a * hi);
}
// Deeper levels are drawn smaller and blend more texels per sample: sharpened more.
void Sharpen(CImage& img, const SRegion& r, float fRef, float fContrast)
{
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
        {
            float& a = img.At(x, y).a;
            // The reference maps to itself, so texels stay on their side of the test while moving
            // away from it. With reference 0.33 and contrast 4, 0.35 becomes 0.41 and 0.30 becomes
            // 0.21.
            a = std::clamp(fRef + (a - fRef) * fContrast, 0.0f, 1.0f);
        }
}
// A billboard image fading out ends at reference 255, which renderers round down from just
// below to 254: its texels stay under that, so the faded image is gone.
void CapAlpha(CImage& img, const SRegion& r)
{
    constexpr float c_fCap = 253.0f / 255.0f;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
            img.At(x, y).a = std::min(img.At(x, y).a, c_fCap);
}
// Passing texels get alpha from the reference up to 1 by a hash of the texel and its level.
void Spread(CImage& img, const SRegion& r, float fRef, int nLevel)
{
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x)
        {
            float& a = img.At(x, y).a;
            if (a < fRef)
                continue;
            // Coordinates count from the region's corner, so a tile gets the same pattern wherever
            // it lies in the map. The level takes part so that successive levels do not share one
            // pattern.
            std::uint32_t h = static_cast<std::uint32_t>(x - r.x) * 73856093u ^ static_cast<std::uint32_t>(y - r.y) * 19349663u ^
                              static_cast<std::uint32_t>(nLevel + 1) * 83492791u;
            h ^= h >> 13;
            h *= 0x5bd1e995u;
            // The square root below puts half of the passing texels above 0.707 of the range: with
            // a reference of 0.33 that is an alpha of about 0.80.
            h ^= h >> 15;
            // More of them high up: two levels fading across each other, each with its
            // reference halfway, still cover most of the crown between them.
            a = fRef + (1.0f - fRef) * std::sqrt((static_cast<float>(h >> 8) + 0.5f) / 16777216.0f);
        }
}
} // namespace

std::vector<std::uint8_t> EncodeDds(const CImage& img, bool bMips, float fAlphaRef, std::vector<SRegion> vRegions)
{
    if (vRegions.empty())
        vRegions.push_back({ 0, 0, img.Width(), img.Height() });
    std::vector<float> vTargets;
    // Targets are taken from the untouched image, before capping or spreading. A target of 0, from
    // no reference or a region where nothing passes, later leaves that region's levels as plain
    // averages.
    for (const SRegion& r : vRegions)
        vTargets.push_back(fAlphaRef > 0.0f ? Coverage(img, r, fAlphaRef, 1.0f) : 0.0f);
    // Level 0 is a copy that may be capped and spread, but it is not rescaled, since its own
    // coverage is the target.
    std::vector<CImage> vLevels { img };
    for (std::size_t k = 0; k < vRegions.size(); ++k)
    {
        if (vRegions[k].bBillboard && fAlphaRef > 0.0f)
            CapAlpha(vLevels[0], vRegions[k]);
        if (vRegions[k].bSpread && fAlphaRef > 0.0f)
            Spread(vLevels[0], vRegions[k], fAlphaRef, 0);
    }
    // Each level is halved from the unscaled level above, so that scalings do not compound.
    CImage cPlain = img;
    int nShift = 0;
    // Runs until both sides are 1: a 256x64 image ends with 9 levels, the full one included.
    if (bMips)
        while (cPlain.Width() > 1 || cPlain.Height() > 1)
        {
            cPlain = cPlain.Half();
            ++nShift;
            vLevels.push_back(cPlain);
            if (fAlphaRef <= 0.0f)
                continue;
            for (std::size_t k = 0; k < vRegions.size(); ++k)
            {
                const SRegion& r0 = vRegions[k];
                // Both edges are shifted, not the width, so neighbouring regions stay neighbours
                // at each level. A region from 100 to 160 covers 12 to 20 at level 3. One that
                // shrinks to nothing is skipped.
                const int x0 = r0.x >> nShift, y0 = r0.y >> nShift;
                const int x1 = std::min(cPlain.Width(), (r0.x + r0.w) >> nShift), y1 = std::min(cPlain.Height(), (r0.y + r0.h) >> nShift);
                if (x1 > x0 && y1 > y0 && vTargets[k] > 0.0f)
                {
                    const SRegion r { x0, y0, x1 - x0, y1 - y0 };
                    // Scaling must come before sharpening: it decides which texels pass, and
                    // Sharpen then only pushes them away from the reference. Spread also needs the
                    // passing set to be settled.
                    KeepCoverage(vLevels.back(), r, fAlphaRef, vTargets[k]);
                    if (r0.bBillboard)
                    {
                        // Contrast is 4 at level 1, 6 at level 2 and 8 from level 3 on.
                        Sharpen(vLevels.back(), r, fAlphaRef, std::min(8.0f, 2.0f + 2.0f * static_cast<float>(nShift)));
                        CapAlpha(vLevels.back(), r);
                    }
                    if (r0.bSpread)
                        Spread(vLevels.back(), r, fAlphaRef, nShift);
                }
            }
        }
    std::vector<std::uint8_t> v;
    Put32(v, 0x20534444u); // "DDS "
    // The size counts the header without the four magic bytes, so pixels begin at byte 128. The
    // fields below must keep their order and number to add up to that.
    Put32(v, 124);
    const std::uint32_t uiFlags = 0x1 | 0x2 | 0x4 | 0x1000 | 0x8 | (bMips ? 0x20000u : 0u);
    Put32(v, uiFlags);
    Put32(v, static_cast<std::uint32_t>(img.Height()));
    Put32(v, static_cast<std::uint32_t>(img.Width()));
    Put32(v, static_cast<std::uint32_t>(img.Width() * 4)); // pitch
    Put32(v, 0);                                           // depth
    Put32(v, static_cast<std::uint32_t>(vLevels.size()));
    for (int i = 0; i < 11; ++i)
        Put32(v, 0);
    // Pixel format: 32 bytes, RGB with alpha, masks of A8R8G8B8.
    Put32(v, 32);
    Put32(v, 0x41);
    Put32(v, 0);
    Put32(v, 32);
    Put32(v, 0x00FF0000u);
    Put32(v, 0x0000FF00u);
    Put32(v, 0x000000FFu);
    Put32(v, 0xFF000000u);
    Put32(v, 0x1000u | (bMips ? 0x400008u : 0u)); // caps: texture, complex + mipmap
    Put32(v, 0);
    Put32(v, 0);
    Put32(v, 0);
    Put32(v, 0);
    // Levels follow one another from largest to smallest with no padding, as the level count in
    // the header leads a reader to expect.
    for (const CImage& l : vLevels)
    {
        auto b = l.Bgra8();
        v.insert(v.end(), b.begin(), b.end());
    }
    return v;
}

// Cairo's ARGB32 holds premultiplied colour in native-endian 32-bit words, so channels are
// multiplied by alpha and packed by shifts instead of being copied from Bgra8.
std::vector<std::uint8_t> EncodePng(const CImage& img)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.Width(), img.Height());
    cairo_surface_flush(s);
    unsigned char* p = cairo_image_surface_get_data(s);
    // Cairo chooses the row length, so rows are stepped by its stride and not by four times the
    // width.
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
        {
            const SRgba& c = img.At(x, y);
            const float a = std::clamp(c.a, 0.0f, 1.0f);
            const std::uint32_t u = (static_cast<std::uint32_t>(ToByte(a)) << 24) | (static_cast<std::uint32_t>(ToByte(c.r * a)) << 16) |
                                    (static_cast<std::uint32_t>(ToByte(c.g * a)) << 8) | ToByte(c.b * a);
            std::memcpy(p + y * stride + 4 * x, &u, 4);
        }
    // Pixels were written behind Cairo's back; this tells it to drop anything cached before the
    // surface is encoded.
    cairo_surface_mark_dirty(s);
    std::vector<std::uint8_t> v;
    auto writer = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        auto* pv = static_cast<std::vector<std::uint8_t>*>(closure);
        pv->insert(pv->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    };
    const cairo_status_t st = cairo_surface_write_to_png_stream(s, writer, &v);
    // The surface is released before the status test, so the throw does not leak it.
    cairo_surface_destroy(s);
    if (st != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("PNG encoding failed");
    return v;
}

CNoise::CNoise(std::uint32_t uiSeed)
{
    CDraw d(uiSeed);
    for (float& f : m_af)
        f = d.Uniform(-1.0f, 1.0f);
}

// Blends the four lattice values around the point. px and py must be positive, as they are used as
// divisors.
float CNoise::Value(float x, float y, int px, int py) const
{
    const float fx = std::floor(x), fy = std::floor(y);
    const int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    float tx = x - fx, ty = y - fy;
    // Smoothstep flattens the slope at lattice points, which hides the grid that linear blending
    // would show: 0.25 becomes about 0.156.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    auto wrap = [](int i, int n) { i %= n; return i < 0 ? i + n : i; };
    auto lat = [&](int i, int j) {
        // Wrapping happens before hashing, so with a period of 8 lattice column 8 reads the same
        // value as column 0 and the tile closes.
        const unsigned h = static_cast<unsigned>(wrap(i, px)) * 73856093u ^ static_cast<unsigned>(wrap(j, py)) * 19349663u;
        return m_af[h % m_af.size()];
    };
    const float a = lat(ix, iy), b = lat(ix + 1, iy), c = lat(ix, iy + 1), d = lat(ix + 1, iy + 1);
    return (a * (1 - tx) + b * tx) * (1 - ty) + (c * (1 - tx) + d * tx) * ty;
}

// Periods double together with the coordinates, so each octave still repeats over the original
// tile. Amplitudes run 0.5, 0.25 and so on. The final factor widens the usual spread; with four
// octaves the extreme bound is about 1.78, so callers needing strict limits must clamp.
float CNoise::Fractal(float x, float y, int px, int py, int nOctaves) const
{
    float fSum = 0, fAmp = 0.5f;
    for (int o = 0; o < nOctaves; ++o)
    {
        fSum += fAmp * Value(x, y, px, py);
        x *= 2;
        y *= 2;
        px *= 2;
        py *= 2;
        fAmp *= 0.5f;
    }
    return fSum * 1.9f;
}

std::uint32_t HashText(const std::string& s, std::uint32_t uiSeed)
{
    std::uint32_t h = 2166136261u ^ uiSeed;
    // Reading bytes as unsigned keeps the hash of non-ASCII names the same whether or not plain
    // char is signed.
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    // The seed enters a second time, and the shifts and multiply carry differences into the low
    // bits, so similar names or seeds end up far apart.
    h ^= uiSeed * 0x9E3779B9u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

} // namespace forestgen
