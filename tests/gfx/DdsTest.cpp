// The DDS reader: formats, mip chains, and files that lie about their size.
#include "platform/gfx/Dds.h"

#include "DdsWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{


// One colour block: c0, c1 (565) and 2-bit indices, all pixels the same index.
std::vector<unsigned char> ColourBlock(WORD c0, WORD c1, unsigned uiIndex)
{
    // Repeats the 2-bit index for all 16 pixels: index 1 gives 0x55555555 and index 3 gives
    // 0xffffffff. The colours and then the index bits are stored low byte first, 8 bytes in all.
    DWORD dwBits = 0;
    for (int i = 0; i < 16; ++i)
        dwBits |= uiIndex << (2 * i);
    std::vector<unsigned char> v = {static_cast<unsigned char>(c0), static_cast<unsigned char>(c0 >> 8),
                                    static_cast<unsigned char>(c1), static_cast<unsigned char>(c1 >> 8)};
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<unsigned char>(dwBits >> (8 * i)));
    return v;
}

bool Read(const std::vector<unsigned char>& v, SDdsImage& s)
{
    std::string strError;
    const bool b = ReadDds(v.data(), v.size(), s, strError);
    // Holds for any successful read; for a failed one it demands a non-empty error text. A caller
    // thus learns of a silent failure without checking the string itself.
    EXPECT_EQ(b, strError.empty() || b);
    return b;
}
} // namespace

TEST(DdsReader, DecodesEveryFormatToArgb)
{
    struct SCase
    {
        const char* szName;
        std::vector<unsigned char> vFile;
        D3DFORMAT eFormat;
        std::uint32_t uiFirstPixel;
    };
    // Pixels lie in the file as blue, green, red, alpha, so these first four bytes read as
    // 0x80102030. Two by two pixels of 4 bytes need exactly 16 bytes, which the truncation check
    // below relies on.
    const std::vector<unsigned char> vArgb = {0x30, 0x20, 0x10, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const std::vector<unsigned char> vBgr = {0x30, 0x20, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // DXT3 stores 4 bits of alpha per pixel. The value 8 widens to 8 x 17 = 136, the 0x88 expected
    // in the result.
    std::vector<unsigned char> vDxt3 = {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88};
    const std::vector<unsigned char> vRed = ColourBlock(0xf800, 0x001f, 0);
    vDxt3.insert(vDxt3.end(), vRed.begin(), vRed.end());
    // DXT5 alpha: 255 and 0, every pixel index 2 -> (6 x 255 + 0) / 7.
    std::vector<unsigned char> vDxt5 = {255, 0};
    // Sixteen 3-bit indices make 48 bits, written as six bytes after the two alpha end values. The
    // blend is 1530 / 7 = 218.57, cut to 218, or 0xda.
    std::uint64_t uiAlphaBits = 0;
    for (int i = 0; i < 16; ++i)
        uiAlphaBits |= std::uint64_t{2} << (3 * i);
    for (int i = 0; i < 6; ++i)
        vDxt5.push_back(static_cast<unsigned char>(uiAlphaBits >> (8 * i)));
    vDxt5.insert(vDxt5.end(), vRed.begin(), vRed.end());
    // X8R8G8B8 ignores the stored 0x80 and yields full alpha. In DXT1 the order of the end colours
    // picks the mode: with c0 above c1, index 3 is a third of c0 plus two thirds of c1, so red 85
    // and blue 170; with c0 below c1 it is transparent black. A 2 x 2 image still takes a whole
    // 8-byte block.
    const SCase c_asCases[] = {
        {"A8R8G8B8", Dds(2, 2, 0, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vArgb), D3DFMT_A8R8G8B8, 0x80102030},
        {"X8R8G8B8", Dds(2, 2, 0, c_dwRgb, 0, 32, c_adwArgb, vArgb), D3DFMT_X8R8G8B8, 0xff102030},
        {"R8G8B8", Dds(2, 2, 0, c_dwRgb, 0, 24, c_adwArgb, vBgr), D3DFMT_R8G8B8, 0xff102030},
        {"A8B8G8R8 masks", Dds(2, 2, 0, c_dwRgb | c_dwAlpha, 0, 32, {0xff, 0xff00, 0xff0000, 0xff000000}, vArgb),
         D3DFMT_A8R8G8B8, 0x80302010},
        {"DXT1 four colours", Dds(4, 4, 0, c_dwFourCc, D3DFMT_DXT1, 0, c_adwNone, ColourBlock(0xf800, 0x001f, 3)),
         D3DFMT_DXT1, 0xff5500aa},
        {"DXT1 transparent", Dds(4, 4, 0, c_dwFourCc, D3DFMT_DXT1, 0, c_adwNone, ColourBlock(0x001f, 0xf800, 3)),
         D3DFMT_DXT1, 0x00000000},
        {"DXT1 two by two", Dds(2, 2, 0, c_dwFourCc, D3DFMT_DXT1, 0, c_adwNone, ColourBlock(0xf800, 0x001f, 1)),
         D3DFMT_DXT1, 0xff0000ff},
        {"DXT3", Dds(4, 4, 0, c_dwFourCc, D3DFMT_DXT3, 0, c_adwNone, vDxt3), D3DFMT_DXT3, 0x88ff0000},
        {"DXT5", Dds(4, 4, 0, c_dwFourCc, D3DFMT_DXT5, 0, c_adwNone, vDxt5), D3DFMT_DXT5, 0xdaff0000},
    };
    for (const SCase& c : c_asCases)
    {
        SDdsImage s;
        ASSERT_TRUE(Read(c.vFile, s)) << c.szName;
        EXPECT_EQ(s.m_eFormat, c.eFormat) << c.szName;
        // The headers above state a mip count of 0, which must still give one level.
        ASSERT_EQ(s.m_vLevels.size(), 1u) << c.szName;
        EXPECT_EQ(s.m_vLevels[0].size(), static_cast<size_t>(s.m_uiWidth) * s.m_uiHeight);
        EXPECT_EQ(s.m_vLevels[0][0], c.uiFirstPixel) << c.szName << std::hex << " got " << s.m_vLevels[0][0];
        // Every byte matters: one fewer is a truncated file.
        std::vector<unsigned char> vShort(c.vFile.begin(), c.vFile.end() - 1);
        EXPECT_FALSE(Read(vShort, s)) << c.szName;
        // The image still held the level of the successful read, so an empty list shows that a
        // failed read drops earlier contents.
        EXPECT_TRUE(s.m_vLevels.empty());
    }
}

TEST(DdsReader, ReadsTheMipChainLevelByLevel)
{
    // 4 x 4, 3 levels of 32-bit pixels: 16 + 4 + 1 values, level n filled with n + 1.
    std::vector<unsigned char> vPayload;
    const int anCounts[3] = {16, 4, 1};
    for (int l = 0; l < 3; ++l)
        for (int i = 0; i < anCounts[l]; ++i)
            vPayload.insert(vPayload.end(), {static_cast<unsigned char>(l + 1), 0, 0, 0xff});
    SDdsImage s;
    ASSERT_TRUE(Read(Dds(4, 4, 3, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload), s));
    ASSERT_EQ(s.m_vLevels.size(), 3u);
    for (int l = 0; l < 3; ++l)
    {
        EXPECT_EQ(s.m_vLevels[l].size(), static_cast<size_t>(anCounts[l]));
        // The level's number was written to the blue byte, the lowest of an ARGB value, so level 2
        // must end in 0xff000003. A wrong start offset would pick up a neighbour's number.
        EXPECT_EQ(s.m_vLevels[l].back(), 0xff000000u | static_cast<std::uint32_t>(l + 1));
    }
    // A mip count beyond the full chain stops at 1 x 1; a missing last level is truncation.
    vPayload.resize(vPayload.size() - 4);
    EXPECT_FALSE(Read(Dds(4, 4, 3, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload), s));
    vPayload.insert(vPayload.end(), {3, 0, 0, 0xff});
    // Claims nine levels over the same 21 pixels. Halving 4 x 4 ends after three, so the read must
    // neither fail nor ask for more data.
    ASSERT_TRUE(Read(Dds(4, 4, 9, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload), s));
    EXPECT_EQ(s.m_vLevels.size(), 3u);
}

TEST(DdsReader, RefusesForeignAndLyingHeaders)
{
    const std::vector<unsigned char> vPixel = {1, 2, 3, 4};
    struct SCase
    {
        const char* szName;
        std::vector<unsigned char> vFile;
        const char* szError;
    };
    std::vector<unsigned char> vMagic = Dds(1, 1, 0, c_dwRgb, 0, 32, c_adwArgb, vPixel);
    // Taken before the magic is spoiled, so only its length, 100 of the 128 header bytes, can be
    // the reason for refusal.
    const std::vector<unsigned char> vCut(vMagic.begin(), vMagic.begin() + 100);
    vMagic[3] = 'X';
    // Sizes past the limit carry their whole payload, so only the size check refuses them.
    const std::vector<unsigned char> vColumn(4 * 16385, 7);
    const char* const c_szSize = "DDS image size out of range";
    // The exact text matters: it shows which check refused the file. The huge case claims 4096 x
    // 4096 blocks of 16 bytes, 256 MiB, over a 4-byte payload, and must be reported as truncated.
    const SCase c_asCases[] = {
        {"empty", {}, "file too short for a DDS header"},
        {"header cut", vCut, "file too short for a DDS header"},
        {"magic", vMagic, "not a DDS file"},
        {"zero width", Dds(0, 1, 0, c_dwRgb, 0, 32, c_adwArgb, vPixel), c_szSize},
        {"zero height", Dds(1, 0, 0, c_dwRgb, 0, 32, c_adwArgb, vPixel), c_szSize},
        {"huge claimed size", Dds(16384, 16384, 0, c_dwFourCc, D3DFMT_DXT5, 0, c_adwNone, vPixel),
         "DDS file is truncated"},
        {"too wide", Dds(16385, 1, 0, c_dwRgb, 0, 32, c_adwArgb, vColumn), c_szSize},
        {"too tall", Dds(1, 16385, 0, c_dwRgb, 0, 32, c_adwArgb, vColumn), c_szSize},
        {"16-bit", Dds(1, 1, 0, c_dwRgb, 0, 16, c_adwArgb, vPixel), "unsupported DDS pixel format"},
        {"other compression", Dds(4, 4, 0, c_dwFourCc, 0x32545844, 0, c_adwNone, std::vector<unsigned char>(16)),
         "unsupported DDS compression"},
    };
    for (const SCase& c : c_asCases)
    {
        SDdsImage s;
        std::string strError;
        EXPECT_FALSE(ReadDds(c.vFile.data(), c.vFile.size(), s, strError)) << c.szName;
        EXPECT_EQ(strError, c.szError) << c.szName;
    }
    // The largest allowed side reads.
    SDdsImage s;
    std::string strError;
    // A side of 16384 needs 65536 bytes and the payload has 65540, so this also shows that surplus
    // bytes at the end are accepted.
    const std::vector<unsigned char> vLimit = Dds(1, 16384, 0, c_dwRgb, 0, 32, c_adwArgb, vColumn);
    EXPECT_TRUE(ReadDds(vLimit.data(), vLimit.size(), s, strError)) << strError;
}
