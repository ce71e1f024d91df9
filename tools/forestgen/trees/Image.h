#pragma once
// RGBA images in memory (float, straight alpha), their mip chains, and the file forms
// Forestgen writes: uncompressed 32-bit DDS with mips, and PNG for people.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace forestgen
{

struct SRgba
{
    float r = 0, g = 0, b = 0, a = 0;
};

class CImage
{
public:
    CImage() = default;
    CImage(int w, int h, SRgba fill = {}) : m_nW(w), m_nH(h), m_v(static_cast<std::size_t>(w) * h, fill) {}
    int Width() const { return m_nW; }
    int Height() const { return m_nH; }
    SRgba& At(int x, int y) { return m_v[static_cast<std::size_t>(y) * m_nW + x]; }
    const SRgba& At(int x, int y) const { return m_v[static_cast<std::size_t>(y) * m_nW + x]; }
    // Bilinear sample with wrap; u, v in texture space (0..1, v = 0 at the top row).
    SRgba Sample(float u, float v) const;
    // Copies src into this image at (x, y), clipped.
    void Blit(const CImage& src, int x, int y);
    // Half size by 2x2 averaging; colour weighted by alpha so edges do not darken.
    CImage Half() const;
    // Spreads the colour of covered texels into uncovered ones (alpha stays), so that
    // filtering near alpha edges does not pull in a foreign colour.
    void BleedColor(int nPasses);
    std::vector<std::uint8_t> Bgra8() const;

private:
    int m_nW = 0, m_nH = 0;
    std::vector<SRgba> m_v;
};

// A DDS file: A8R8G8B8 with the full mip chain down to 1x1. With fAlphaRef > 0 each
// smaller level's alpha is scaled so that the share of texels passing that alpha test
// stays that of level 0: alpha-tested leaves keep their coverage in the distance.
// Regions (level-0 pixels) keep their coverage each on its own; none = the whole image.
struct SRegion
{
    int x, y, w, h;
    // A billboard tile: the smaller levels' alpha is sharpened about the reference (which
    // texels pass stays), so that filtered samples between texels pass as the texels do
    // and a billboard drawn small keeps its coverage instead of breaking into speckles;
    // and no texel reaches full alpha, so that an image faded out to reference 255 is gone.
    bool bBillboard = false;
    // A leaf or frond tile: on every level the alpha of the passing texels is spread evenly
    // over the range above the reference, so that the fades between levels of detail
    // (the reference of both levels raised part way) thin each level by the share the
    // fade asks for, instead of keeping all of a solid card or none of a filtered one.
    bool bSpread = false;
};
std::vector<std::uint8_t> EncodeDds(const CImage& img, bool bMips = true, float fAlphaRef = 0.0f, std::vector<SRegion> vRegions = {});
// A PNG file (through Cairo).
std::vector<std::uint8_t> EncodePng(const CImage& img);

// Deterministic value noise and its fractal sum, tileable over a period.
class CNoise
{
public:
    explicit CNoise(std::uint32_t uiSeed);
    // Periodic value noise at (x, y) with period px, py (lattice cells).
    float Value(float x, float y, int px, int py) const;
    // Sum of octaves, each twice the frequency and half the amplitude; range about -1..1.
    float Fractal(float x, float y, int px, int py, int nOctaves) const;

private:
    std::array<float, 4096> m_af {};
};

// Small stable generator for the texture painters (not the process-wide one).
class CDraw
{
public:
    explicit CDraw(std::uint32_t uiSeed) : m_ui(uiSeed * 2654435761u + 0x9E3779B9u) {}
    std::uint32_t Next()
    {
        m_ui ^= m_ui << 13;
        m_ui ^= m_ui >> 17;
        m_ui ^= m_ui << 5;
        return m_ui;
    }
    float Uniform(float lo, float hi) { return lo + (hi - lo) * static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f); }

private:
    std::uint32_t m_ui;
};

std::uint32_t HashText(const std::string& s, std::uint32_t uiSeed);

} // namespace forestgen
