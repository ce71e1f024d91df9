/*
 * Holds 8-bit RGBA images, shrinks them and serialises them to TGA, DDS and PNG bytes. TGA and DDS
 * headers are written field by field through little-endian helpers, and their pixels share one
 * blue-first byte order. The DDS path builds a mip chain by repeated halving and passes it to the
 * level writer, which callers with their own levels can use directly. PNG output is left to
 * stb_image_write, which hands its bytes back through a callback.
 */
#include "Image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <stb_image_write.h>

namespace forestgen::world
{

// Widening the width first makes the multiplication run in size_t, not int.
SImage::SImage(int nWidth, int nHeight, SRgba sFill)
    : m_nWidth(nWidth), m_nHeight(nHeight), m_vPixels(static_cast<std::size_t>(nWidth) * nHeight, sFill)
{
}

std::uint8_t ToByte(float f)
{
    // Written as a negated test because every comparison with NaN is false; "f <= 0" would let NaN
    // through to the cast.
    if (!(f > 0.0f))
        return 0;
    if (f >= 1.0f)
        return 255;
    // Adding 0.5 turns truncation into rounding: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<std::uint8_t>(f * 255.0f + 0.5f);
}

SRgba MakeRgba(float r, float g, float b, float a)
{
    return SRgba{ToByte(r), ToByte(g), ToByte(b), ToByte(a)};
}

namespace
{
// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void Put16(std::vector<std::uint8_t>& v, std::uint16_t u)
{
    v.push_back(static_cast<std::uint8_t>(u));
    v.push_back(static_cast<std::uint8_t>(u >> 8));
}

void Put32(std::vector<std::uint8_t>& v, std::uint32_t u)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}

// Matches the DDS masks below: in a little-endian 32-bit pixel, blue is the lowest byte and alpha
// the highest.
void PutBgra(std::vector<std::uint8_t>& v, const SRgba& p)
{
    v.push_back(p.b);
    v.push_back(p.g);
    v.push_back(p.r);
    v.push_back(p.a);
}
} // namespace

std::vector<std::uint8_t> EncodeTga32(const SImage& cImage)
{
    std::vector<std::uint8_t> v;
    v.reserve(18 + cImage.m_vPixels.size() * 4);
    v.push_back(0); // no image id
    v.push_back(0); // no colour map
    v.push_back(2); // uncompressed true colour
    // The five bytes of the colour map specification, zero as there is no map; the two 16-bit
    // zeros after them are the image origin.
    for (int i = 0; i < 5; ++i)
        v.push_back(0);
    Put16(v, 0);
    Put16(v, 0);
    // The format has 16 bits for each side, so neither may exceed 65535.
    Put16(v, static_cast<std::uint16_t>(cImage.m_nWidth));
    Put16(v, static_cast<std::uint16_t>(cImage.m_nHeight));
    v.push_back(32);
    v.push_back(8); // eight alpha bits, origin bottom left
    // The origin bit above says bottom left, so the last image row must go first or the picture is
    // read upside down.
    for (int y = cImage.m_nHeight - 1; y >= 0; --y)
        for (int x = 0; x < cImage.m_nWidth; ++x)
            PutBgra(v, cImage.At(x, y));
    return v;
}

SImage HalfSize(const SImage& cImage)
{
    // The floor of 1 lets a narrow image keep shrinking along its longer side: 4 x 1 becomes 2 x
    // 1, then 1 x 1.
    const int nW = std::max(1, cImage.m_nWidth / 2), nH = std::max(1, cImage.m_nHeight / 2);
    SImage cHalf(nW, nH);
    for (int y = 0; y < nH; ++y)
        for (int x = 0; x < nW; ++x)
        {
            int aSum[4] = {0, 0, 0, 0};
            int nCount = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx)
                {
                    // When a side is 1, the second sample would fall outside the image; clamping
                    // reads the same pixel twice, so the weights stay even.
                    const int sx = std::min(cImage.m_nWidth - 1, 2 * x + dx);
                    const int sy = std::min(cImage.m_nHeight - 1, 2 * y + dy);
                    const SRgba& p = cImage.At(sx, sy);
                    aSum[0] += p.r;
                    aSum[1] += p.g;
                    aSum[2] += p.b;
                    aSum[3] += p.a;
                    ++nCount;
                }
            SRgba& q = cHalf.At(x, y);
            // Adding half the count rounds to nearest: 10, 10, 11, 11 sum to 42, and (42 + 2) / 4
            // = 11. Plain division would darken the image a little at each level.
            q.r = static_cast<std::uint8_t>((aSum[0] + nCount / 2) / nCount);
            q.g = static_cast<std::uint8_t>((aSum[1] + nCount / 2) / nCount);
            q.b = static_cast<std::uint8_t>((aSum[2] + nCount / 2) / nCount);
            q.a = static_cast<std::uint8_t>((aSum[3] + nCount / 2) / nCount);
        }
    return cHalf;
}

std::vector<std::uint8_t> EncodeDds(const SImage& cImage, bool bMips)
{
    std::vector<SImage> vLevels{cImage};
    // Continues until both sides are 1: 8 x 2 yields 4 x 1, 2 x 1 and 1 x 1, four levels in all.
    if (bMips)
        while (vLevels.back().m_nWidth > 1 || vLevels.back().m_nHeight > 1)
            vLevels.push_back(HalfSize(vLevels.back()));
    return EncodeDdsLevels(vLevels);
}

// Needs at least one level, since the header takes its size from the first. Smaller sizes are not
// stored; a reader derives them by halving, so the levels must follow that rule.
std::vector<std::uint8_t> EncodeDdsLevels(const std::vector<SImage>& vLevels)
{
    const SImage& cImage = vLevels.front();
    const bool bMips = vLevels.size() > 1;

    std::vector<std::uint8_t> v;
    v.insert(v.end(), {'D', 'D', 'S', ' '});
    // Header size without the four magic bytes: 31 fields of 4 bytes, so pixels start at byte 128.
    Put32(v, 124);
    // Marks which fields are valid: caps, height, width, pitch and pixel format, plus the mip
    // count if there are several levels.
    const std::uint32_t uFlags = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | (bMips ? 0x20000u : 0u);
    Put32(v, uFlags);
    Put32(v, static_cast<std::uint32_t>(cImage.m_nHeight));
    Put32(v, static_cast<std::uint32_t>(cImage.m_nWidth));
    Put32(v, static_cast<std::uint32_t>(cImage.m_nWidth) * 4); // pitch
    Put32(v, 0);                                               // depth
    Put32(v, bMips ? static_cast<std::uint32_t>(vLevels.size()) : 0u);
    for (int i = 0; i < 11; ++i)
        Put32(v, 0);
    // Pixel format: 32-bit RGB with alpha, A8R8G8B8 masks.
    Put32(v, 32);
    Put32(v, 0x40 | 0x1);
    // No FourCC code, as the pixels are uncompressed and described by the masks.
    Put32(v, 0);
    Put32(v, 32);
    Put32(v, 0x00ff0000);
    Put32(v, 0x0000ff00);
    Put32(v, 0x000000ff);
    Put32(v, 0xff000000);
    Put32(v, 0x1000 | (bMips ? 0x400008u : 0u)); // texture, mip-mapped complex
    Put32(v, 0);
    Put32(v, 0);
    Put32(v, 0);
    Put32(v, 0);
    // Levels follow each other without padding, largest first, with rows from the top down, unlike
    // the TGA.
    for (const SImage& cLevel : vLevels)
        for (const SRgba& p : cLevel.m_vPixels)
            PutBgra(v, p);
    return v;
}

std::vector<std::uint8_t> EncodePng(const SImage& cImage)
{
    std::vector<std::uint8_t> vOut;
    // Captures nothing so that it converts to the plain function pointer stb expects; the output
    // vector travels as the context pointer. It appends, so the data may arrive in several pieces.
    auto fnWrite = [](void* pContext, void* pData, int nSize) {
        auto* pOut = static_cast<std::vector<std::uint8_t>*>(pContext);
        const auto* pBytes = static_cast<const std::uint8_t*>(pData);
        pOut->insert(pOut->end(), pBytes, pBytes + nSize);
    };
    // Passes the pixels as raw bytes, which relies on SRgba being exactly four bytes in r, g, b, a
    // order.
    stbi_write_png_to_func(fnWrite, &vOut, cImage.m_nWidth, cImage.m_nHeight, 4, cImage.m_vPixels.data(),
                           cImage.m_nWidth * 4);
    return vOut;
}

} // namespace forestgen::world
