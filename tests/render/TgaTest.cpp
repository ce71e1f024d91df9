// The TGA reader: accepted and refused headers, pixels as they lie, short files.
#include "render/TgaImage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The payload length is independent of the size in the header, so a caller can build files whose
// pixels are too few for what the header claims.
std::vector<unsigned char> Tga(unsigned char ucType, int nWidth, int nHeight, int nBits, size_t uiPixelBytes)
{
    // Width and height go in low byte first: 20000 is 0x4E20, so its bytes are 0x20, 0x4E. The
    // header is 18 bytes, and pixels start right after it.
    std::vector<unsigned char> v = {0, 0, ucType, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    static_cast<unsigned char>(nWidth), static_cast<unsigned char>(nWidth >> 8),
                                    static_cast<unsigned char>(nHeight), static_cast<unsigned char>(nHeight >> 8),
                                    static_cast<unsigned char>(nBits), 0x20};
    // Payload byte i holds i + 1, cut to 8 bits, so a pixel's value tells where in the file it
    // came from.
    for (size_t i = 0; i < uiPixelBytes; ++i)
        v.push_back(static_cast<unsigned char>(i + 1));
    return v;
}

std::string Write(const std::vector<unsigned char>& v)
{
    // The name is fixed, so each call overwrites the file of the call before, and two returned
    // paths always mean the same file.
    const std::string strPath = (std::filesystem::temp_directory_path() / "lumeria_tga_test.tga").string();
    std::FILE* p = std::fopen(strPath.c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), p);
    std::fclose(p);
    return strPath;
}
} // namespace

TEST(TgaImage, AcceptsOnlyUncompressedTrueColourOf24Or32Bits)
{
    std::vector<unsigned char> vColourMap = Tga(2, 2, 1, 24, 6);
    // Taken before the colour map flag is set below, so these 15 bytes differ from a good file
    // only in being 3 bytes short of a header.
    const std::vector<unsigned char> vCut(vColourMap.begin(), vColourMap.begin() + 15);
    vColourMap[1] = 1;
    // Every one of the 12 fixed header bytes counts: origins are bytes 8 to 11.
    std::vector<unsigned char> vOriginX = Tga(2, 2, 1, 24, 6), vOriginY = vOriginX, vIdLength = vOriginX;
    vOriginX[8] = 1;
    vOriginY[11] = 1;
    vIdLength[0] = 4;
    struct SCase
    {
        const char* szName;
        std::vector<unsigned char> vFile;
        bool bLoads;
    };
    // Payloads of the refused cases mostly match their headers, so only the named property can be
    // the reason. The cut one has 11 bytes where 2 x 2 x 3 = 12 are needed; 65535 x 65535 x 4 is
    // about 17 GB, more than 32 bits can count.
    const SCase c_asCases[] = {
        {"24-bit", Tga(2, 2, 1, 24, 6), true},
        {"32-bit", Tga(2, 1, 2, 32, 8), true},
        {"run-length type 10", Tga(10, 2, 1, 24, 6), false},
        {"16 bits", Tga(2, 2, 1, 16, 4), false},
        {"8 bits", Tga(2, 2, 1, 8, 2), false},
        {"no size", Tga(2, 0, 0, 24, 0), false},
        // One side 0 would leave a pixel buffer that GetPixel(0, 0) reads past.
        {"0 x 2", Tga(2, 0, 2, 24, 6), false},
        {"2 x 0", Tga(2, 2, 0, 32, 8), false},
        {"x-origin set", vOriginX, false},
        {"y-origin set", vOriginY, false},
        {"image id", vIdLength, false},
        {"colour map", vColourMap, false},
        {"pixels cut short", Tga(2, 2, 2, 24, 11), false},
        {"header cut short", vCut, false},
        {"claims 65535 x 65535", Tga(2, 65535, 65535, 32, 16), false},
    };
    for (const SCase& c : c_asCases)
    {
        const std::string strPath = Write(c.vFile);
        // The capture spans the image's whole life, destructor included. The line must therefore
        // come out exactly once, whether the load succeeded or not, with no other output.
        testing::internal::CaptureStdout();
        {
            CTgaImage cImage;
            EXPECT_EQ(cImage.Load(strPath.c_str()), c.bLoads) << c.szName;
            EXPECT_EQ(cImage.GetPixel(0, 0) != nullptr, c.bLoads) << c.szName;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "deleted TGA data *******************************\n");
        std::remove(strPath.c_str());
    }
    // Captured only to keep the test log quiet; the text is dropped.
    testing::internal::CaptureStdout();
    {
        CTgaImage cImage;
        EXPECT_FALSE(cImage.Load("/nonexistent/HeightMap.tga"));
    }
    testing::internal::GetCapturedStdout();
}

TEST(TgaImage, PixelsStayAsTheyLieInTheFile)
{
    const std::string strPath = Write(Tga(2, 3, 2, 32, 24));
    testing::internal::CaptureStdout();
    {
        CTgaImage cImage;
        ASSERT_TRUE(cImage.Load(strPath.c_str()));
        EXPECT_EQ(cImage.GetWidth(), 3);
        EXPECT_EQ(cImage.GetHeight(), 2);
        EXPECT_EQ(cImage.GetBytesPerPixel(), 4);
        // With 3 pixels a row and 4 bytes each, byte c of pixel (x, y) holds (3y + x) * 4 + c + 1.
        // For (2, 1) and c = 3 that is 20 + 3 + 1 = 24, the last byte.
        EXPECT_EQ(cImage.GetPixel(0, 0)[0], 1);
        EXPECT_EQ(cImage.GetPixel(1, 0)[0], 5);
        EXPECT_EQ(cImage.GetPixel(0, 1)[0], 13); // row 1 of the file, no flipping
        EXPECT_EQ(cImage.GetPixel(2, 1)[3], 24);
        // A second load that fails leaves nothing behind.
        const std::string strBad = Write(Tga(10, 3, 2, 32, 24));
        EXPECT_FALSE(cImage.Load(strBad.c_str()));
        EXPECT_EQ(cImage.GetPixel(0, 0), nullptr);
        // This is the same file as strPath, so one removal cleans up both.
        std::remove(strBad.c_str());
    }
    testing::internal::GetCapturedStdout();
}

// A file far larger than any real map is not read, whatever its header claims; nothing of
// its claimed size is allocated (the files are sparse).
TEST(TgaImage, RefusesFilesAboveTheSizeCap)
{
    struct SCase
    {
        int m_nWidth, m_nHeight;
        long long m_llFileSize;
    };
    // The first file is exactly as long as its header needs, 1,600,000,018 bytes. The second needs
    // only 256 pixel bytes but is one byte longer than 1 GiB plus the header, so the length alone
    // must refuse it.
    const SCase c_asCases[] = {
        {20000, 20000, 18LL + 20000LL * 20000 * 4},
        {8, 8, (1LL << 30) + 19},
    };
    for (const SCase& c : c_asCases)
    {
        const std::string strPath = Write(Tga(2, c.m_nWidth, c.m_nHeight, 32, 0));
        // Only the header was written; growing the file afterwards supplies the rest without
        // writing it.
        std::filesystem::resize_file(strPath, static_cast<std::uintmax_t>(c.m_llFileSize));
        CTgaImage cImage;
        EXPECT_FALSE(cImage.Load(strPath.c_str())) << c.m_nWidth << " x " << c.m_nHeight;
        EXPECT_EQ(cImage.GetPixel(0, 0), nullptr);
        std::remove(strPath.c_str());
    }
    // At the largest real size the image still loads.
    const std::string strPath = Write(Tga(2, 16384, 4, 32, 16384 * 4 * 4));
    CTgaImage cImage;
    EXPECT_TRUE(cImage.Load(strPath.c_str()));
    std::remove(strPath.c_str());
}
