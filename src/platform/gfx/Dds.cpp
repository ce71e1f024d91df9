/*
 * Turns the bytes of a DDS file into A8R8G8B8 pixels, one mip level after another. ReadDds checks
 * the header and picks a layout, then moves one read position through the data while the level
 * size halves. Block-compressed levels go through ColourBlock and, for DXT3 and DXT5, an alpha
 * decoder that overwrites the alpha of the finished colours; uncompressed levels go pixel by pixel
 * through Channel. The helpers do no bounds checks of their own and rely on ReadDds having
 * compared each level's size with the bytes left. Every failing return leaves a reason in strError
 * and the image in its default, empty state.
 */
#include "platform/gfx/Dds.h"

#include <algorithm>
#include <cstring>

namespace
{
constexpr std::size_t c_uiHeaderSize = 128; // magic and the 124-byte header
constexpr DWORD c_dwFlagMipCount = 0x20000;
constexpr DWORD c_dwFlagDepth = 0x800000;
constexpr DWORD c_dwPixelAlpha = 0x1;
constexpr DWORD c_dwPixelFourCc = 0x4;
constexpr DWORD c_dwPixelRgb = 0x40;
constexpr DWORD c_dwCaps2CubeMap = 0x200;
constexpr DWORD c_dwCaps2Volume = 0x200000;
constexpr UINT c_uiMaxSide = 16384;

// Builds the value from single bytes, low byte first, so it works at any alignment and on any host
// byte order. The caller guarantees four readable bytes.
DWORD Word32(const unsigned char* p)
{
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// Scales a masked channel to 8 bits; a missing channel reads as dwMissing.
std::uint32_t Channel(DWORD dwPixel, DWORD dwMask, std::uint32_t dwMissing)
{
    // An absent mask has to leave here: __builtin_ctz is undefined for 0 and the division below
    // would be by zero.
    if (dwMask == 0)
        return dwMissing;
    const int nShift = __builtin_ctz(dwMask);
    const DWORD dwMax = dwMask >> nShift;
    const DWORD dwValue = (dwPixel & dwMask) >> nShift;
    // Adding half of dwMax rounds to nearest. Mask 0xF800 gives shift 11 and maximum 31, so a
    // value of 16 becomes (4080 + 15) / 31 = 132. The product is 64 bits wide because a wide mask
    // times 255 overflows 32.
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(dwValue) * 255 + dwMax / 2) / dwMax);
}

std::uint32_t Colour565(WORD w)
{
    const std::uint32_t r = (w >> 11) & 31, g = (w >> 5) & 63, b = w & 31;
    return 0xff000000u | ((r * 255 + 15) / 31) << 16 | ((g * 255 + 31) / 63) << 8 | (b * 255 + 15) / 31;
}

// Weighted average of the three colour channels, rounded down; alpha comes out as 255 whatever the
// inputs hold. Channels 255 and 0 with weights 2 and 1 give 510 / 3 = 170.
std::uint32_t Mix(std::uint32_t c0, std::uint32_t c1, unsigned n0, unsigned n1)
{
    std::uint32_t out = 0xff000000u;
    for (int s = 0; s < 24; s += 8)
    {
        const unsigned a = (c0 >> s) & 0xff, b = (c1 >> s) & 0xff;
        out |= ((a * n0 + b * n1) / (n0 + n1)) << s;
    }
    return out;
}

// One 8-byte colour block into 16 pixels; bFourColour forces the four-colour mode (DXT3/5).
void ColourBlock(const unsigned char* p, bool bFourColour, std::uint32_t* pOut)
{
    const WORD w0 = static_cast<WORD>(p[0] | p[1] << 8), w1 = static_cast<WORD>(p[2] | p[3] << 8);
    std::uint32_t ac[4];
    ac[0] = Colour565(w0);
    ac[1] = Colour565(w1);
    // The order of the raw 16-bit endpoints selects the mode, so they are compared before
    // expansion. Only DXT1 can reach the branch with the transparent entry.
    if (bFourColour || w0 > w1)
    {
        ac[2] = Mix(ac[0], ac[1], 2, 1);
        ac[3] = Mix(ac[0], ac[1], 1, 2);
    }
    else
    {
        ac[2] = Mix(ac[0], ac[1], 1, 1);
        ac[3] = 0; // transparent black
    }
    // Two bits per pixel, with the first pixel of the top row in the lowest bits.
    const DWORD dwBits = Word32(p + 4);
    for (int i = 0; i < 16; ++i)
        pOut[i] = ac[(dwBits >> (2 * i)) & 3];
}

// Replaces only the alpha byte of 16 pixels, so it has to run after ColourBlock, which writes
// whole pixels.
void Dxt5Alpha(const unsigned char* p, std::uint32_t* pPixels)
{
    unsigned aa[8];
    aa[0] = p[0];
    aa[1] = p[1];
    if (aa[0] > aa[1])
        for (unsigned i = 1; i < 7; ++i)
            aa[i + 1] = ((7 - i) * aa[0] + i * aa[1]) / 7;
    else
    {
        // Four steps, here entries 2 to 5, leave room for exact 0 and 255: endpoints 0 and 100
        // give 20, 40, 60 and 80.
        for (unsigned i = 1; i < 5; ++i)
            aa[i + 1] = ((5 - i) * aa[0] + i * aa[1]) / 5;
        aa[6] = 0;
        aa[7] = 255;
    }
    // The sixteen 3-bit indices take 48 bits and cross byte borders, hence one 64-bit word.
    std::uint64_t uiBits = 0;
    for (int i = 0; i < 6; ++i)
        uiBits |= static_cast<std::uint64_t>(p[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        pPixels[i] = (pPixels[i] & 0x00ffffffu) | aa[(uiBits >> (3 * i)) & 7] << 24;
}

void Dxt3Alpha(const unsigned char* p, std::uint32_t* pPixels)
{
    for (int i = 0; i < 16; ++i)
    {
        // The low nibble belongs to the earlier pixel. Multiplying by 17 spreads 0..15 over 0..255
        // exactly: 8 becomes 136 and 15 becomes 255.
        const unsigned a = (p[i / 2] >> (4 * (i & 1))) & 0xf;
        pPixels[i] = (pPixels[i] & 0x00ffffffu) | (a * 17) << 24;
    }
}
} // namespace

bool ReadDds(const unsigned char* pData, std::size_t uiSize, SDdsImage& sImage, std::string& strError)
{
    sImage = SDdsImage();
    if (!pData || uiSize < c_uiHeaderSize)
    {
        strError = "file too short for a DDS header";
        return false;
    }
    if (std::memcmp(pData, "DDS ", 4) != 0 || Word32(pData + 4) != 124 || Word32(pData + 76) != 32)
    {
        strError = "not a DDS file";
        return false;
    }
    const DWORD dwFlags = Word32(pData + 8);
    const UINT uiHeight = Word32(pData + 12), uiWidth = Word32(pData + 16);
    const DWORD dwMipCount = Word32(pData + 28);
    const DWORD dwPixelFlags = Word32(pData + 80), dwFourCc = Word32(pData + 84), dwBits = Word32(pData + 88);
    const DWORD adwMasks[4] = {Word32(pData + 92), Word32(pData + 96), Word32(pData + 100), Word32(pData + 104)};
    const DWORD dwCaps2 = Word32(pData + 112);
    if (uiWidth == 0 || uiHeight == 0 || uiWidth > c_uiMaxSide || uiHeight > c_uiMaxSide)
    {
        strError = "DDS image size out of range";
        return false;
    }
    if ((dwFlags & c_dwFlagDepth) || (dwCaps2 & (c_dwCaps2CubeMap | c_dwCaps2Volume)))
    {
        strError = "cube and volume DDS files are not supported";
        return false;
    }
    // A non-zero value also serves as the test for compressed data in the level loop.
    int nBlockBytes = 0; // compressed: bytes per 4 x 4 block
    UINT uiPixelBytes = 0;
    if (dwPixelFlags & c_dwPixelFourCc)
    {
        if (dwFourCc == D3DFMT_DXT1)
            nBlockBytes = 8;
        else if (dwFourCc == D3DFMT_DXT3 || dwFourCc == D3DFMT_DXT5)
            nBlockBytes = 16;
        else
        {
            strError = "unsupported DDS compression";
            return false;
        }
        sImage.m_eFormat = static_cast<D3DFORMAT>(dwFourCc);
    }
    else if ((dwPixelFlags & c_dwPixelRgb) && (dwBits == 32 || dwBits == 24))
    {
        uiPixelBytes = dwBits / 8;
        const bool bAlpha = (dwPixelFlags & c_dwPixelAlpha) && adwMasks[3] != 0;
        sImage.m_eFormat = dwBits == 24 ? D3DFMT_R8G8B8 : bAlpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
    }
    else
    {
        strError = "unsupported DDS pixel format";
        return false;
    }
    const bool bAlpha = (dwPixelFlags & c_dwPixelAlpha) && adwMasks[3] != 0;

    // Length of a full chain down to 1 x 1: a longer side of 256 is halved eight times, giving 9
    // levels. A larger count in the header is cut to this.
    UINT uiFull = 1;
    for (UINT s = std::max(uiWidth, uiHeight); s > 1; s /= 2)
        ++uiFull;
    const UINT uiLevels =
        (dwFlags & c_dwFlagMipCount) && dwMipCount > 0 ? std::min<UINT>(dwMipCount, uiFull) : 1;

    // Starts within the file and advances only by sizes that passed the check below, so uiSize -
    // uiAt cannot wrap around.
    std::size_t uiAt = c_uiHeaderSize;
    UINT w = uiWidth, h = uiHeight;
    for (UINT l = 0; l < uiLevels; ++l)
    {
        // Partial blocks are stored whole: a level 5 pixels wide has 2 blocks across, and a 1 x 1
        // level still takes one.
        const std::size_t uiBlocksX = (w + 3) / 4, uiBlocksY = (h + 3) / 4;
        const std::size_t uiNeed = nBlockBytes ? uiBlocksX * uiBlocksY * static_cast<std::size_t>(nBlockBytes)
                                               : static_cast<std::size_t>(w) * h * uiPixelBytes;
        // Checked before anything is allocated, so a lying header costs nothing.
        if (uiSize - uiAt < uiNeed)
        {
            strError = "DDS file is truncated";
            sImage = SDdsImage();
            return false;
        }
        std::vector<std::uint32_t> vPixels(static_cast<std::size_t>(w) * h);
        if (nBlockBytes)
        {
            std::uint32_t auiBlock[16];
            for (std::size_t by = 0; by < uiBlocksY; ++by)
                for (std::size_t bx = 0; bx < uiBlocksX; ++bx)
                {
                    const unsigned char* p = pData + uiAt + (by * uiBlocksX + bx) * static_cast<std::size_t>(nBlockBytes);
                    if (sImage.m_eFormat == D3DFMT_DXT1)
                        ColourBlock(p, false, auiBlock);
                    else
                    {
                        // The alpha half of a DXT3 or DXT5 block comes first, the colour half 8
                        // bytes later. Colour is decoded first because the alpha step edits its
                        // result.
                        ColourBlock(p + 8, true, auiBlock);
                        if (sImage.m_eFormat == D3DFMT_DXT3)
                            Dxt3Alpha(p, auiBlock);
                        else
                            Dxt5Alpha(p, auiBlock);
                    }
                    for (std::size_t y = 0; y < 4; ++y)
                        for (std::size_t x = 0; x < 4; ++x)
                        {
                            const std::size_t px = bx * 4 + x, py = by * 4 + y;
                            // Drops the padding pixels of blocks that reach over the right or
                            // bottom edge.
                            if (px < w && py < h)
                                vPixels[py * w + px] = auiBlock[y * 4 + x];
                        }
                }
            uiAt += uiNeed;
        }
        else
        {
            const unsigned char* p = pData + uiAt;
            for (std::size_t i = 0; i < vPixels.size(); ++i, p += uiPixelBytes)
            {
                // A 24-bit pixel is put together from three bytes, since Word32 would read one
                // byte past the end at the last pixel.
                const DWORD dwPixel = uiPixelBytes == 4 ? Word32(p)
                                                        : static_cast<DWORD>(p[0] | p[1] << 8 | p[2] << 16);
                // Passing a zero mask when there is no usable alpha makes Channel return 255, so
                // such pixels come out opaque.
                vPixels[i] = Channel(dwPixel, bAlpha ? adwMasks[3] : 0, 255) << 24 |
                             Channel(dwPixel, adwMasks[0], 0) << 16 | Channel(dwPixel, adwMasks[1], 0) << 8 |
                             Channel(dwPixel, adwMasks[2], 0);
            }
            uiAt += uiNeed;
        }
        sImage.m_vLevels.push_back(std::move(vPixels));
        // The shorter side stays at 1 while the longer one goes on halving: 8 x 1 is followed by 4
        // x 1.
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    sImage.m_uiWidth = uiWidth;
    sImage.m_uiHeight = uiHeight;
    return true;
}
