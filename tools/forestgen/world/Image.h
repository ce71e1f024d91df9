#pragma once
// RGBA images in memory and the file encodings the demo reads: uncompressed 32-bit TGA
// (bottom-up rows, as the terrain reader expects) and uncompressed A8R8G8B8 DDS with a
// full mip chain. PNG is for looking at pictures while authoring.

#include <cstdint>
#include <string>
#include <vector>

namespace forestgen::world
{

struct SRgba
{
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Row 0 is the top row.
struct SImage
{
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<SRgba> m_vPixels;

    SImage() = default;
    SImage(int nWidth, int nHeight, SRgba sFill = {});
    SRgba& At(int x, int y) { return m_vPixels[static_cast<std::size_t>(y) * m_nWidth + x]; }
    const SRgba& At(int x, int y) const { return m_vPixels[static_cast<std::size_t>(y) * m_nWidth + x]; }
};

// Floats 0..1 to a byte, rounded and clamped (NaN gives 0).
std::uint8_t ToByte(float f);
SRgba MakeRgba(float r, float g, float b, float a = 1.0f);

// 32-bit uncompressed TGA, rows stored bottom-up (image row 0 is the file's last row).
std::vector<std::uint8_t> EncodeTga32(const SImage& cImage);
// A8R8G8B8 DDS; with bMips every level down to 1 x 1 (box filtered), else level 0 only.
std::vector<std::uint8_t> EncodeDds(const SImage& cImage, bool bMips = true);
// The same with the mip levels given, level 0 first, each half the size of the one before.
std::vector<std::uint8_t> EncodeDdsLevels(const std::vector<SImage>& vLevels);
// The next smaller mip level (box filter; odd sizes keep the last row or column).
SImage HalfSize(const SImage& cImage);
std::vector<std::uint8_t> EncodePng(const SImage& cImage);

} // namespace forestgen::world
