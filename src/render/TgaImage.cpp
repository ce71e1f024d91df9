/*
 * Reads a TGA file into one block of memory and hands out addresses of single pixels. Load checks
 * the header, the dimensions and the file's length before it allocates, and fills the members only
 * after a full read. GetPixel then computes addresses from those members.
 */
#include "render/TgaImage.h"

#include <cstdio>
#include <cstring>

CTgaImage::~CTgaImage()
{
    std::printf("deleted TGA data *******************************\n");
}

bool CTgaImage::Load(const char* pFilename)
{
    // The old image goes first, so a failed load leaves the object empty with all sizes 0.
    m_pPixels.reset();
    m_nWidth = m_nHeight = m_nBytesPerPixel = 0;
    if (!pFilename)
        return false;
    std::FILE* pFile = std::fopen(pFilename, "rb");
    if (!pFile)
        return false;
    // Closes the file on every return below.
    struct SClose
    {
        std::FILE* p;
        ~SClose() { std::fclose(p); }
    } sClose{pFile};

    static const unsigned char c_aucHeader[12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    unsigned char aucHeader[12];
    if (std::fread(aucHeader, 1, sizeof aucHeader, pFile) != sizeof aucHeader ||
        std::memcmp(aucHeader, c_aucHeader, sizeof aucHeader) != 0)
        return false;
    unsigned char aucInfo[6];
    if (std::fread(aucInfo, 1, sizeof aucInfo, pFile) != sizeof aucInfo)
        return false;
    // Sizes are stored low byte first: bytes 0 and 4 give 0 | 4 << 8 = 1024.
    const int nWidth = aucInfo[0] | aucInfo[1] << 8;
    const int nHeight = aucInfo[2] | aucInfo[3] << 8;
    const int nBits = aucInfo[4];
    // An image with a side of 0 has no pixel (0, 0) to read: refused like an empty one.
    if (nWidth == 0 || nHeight == 0)
        return false;
    if (nBits != 24 && nBits != 32)
        return false;
    const int nBytesPerPixel = nBits / 8;
    // The casts come before the product, so it is not computed in int.
    const size_t uiBytes = static_cast<size_t>(nWidth) * static_cast<size_t>(nHeight) * nBytesPerPixel;
    // A short file is refused before its claimed size is allocated.
    const long lStart = std::ftell(pFile);
    if (lStart < 0 || std::fseek(pFile, 0, SEEK_END) != 0)
        return false;
    // Far above any real map (16384 x 16384 x 4 bytes): a larger file is not read.
    constexpr long c_lMaxFileBytes = (1L << 30) + 18;
    const long lEnd = std::ftell(pFile);
    if (lEnd > c_lMaxFileBytes || lEnd < lStart || static_cast<size_t>(lEnd - lStart) < uiBytes || std::fseek(pFile, lStart, SEEK_SET) != 0)
        return false;
    auto pPixels = std::make_unique<unsigned char[]>(uiBytes);
    if (std::fread(pPixels.get(), 1, uiBytes, pFile) != uiBytes)
        return false;
    m_pPixels = std::move(pPixels);
    m_nWidth = nWidth;
    m_nHeight = nHeight;
    m_nBytesPerPixel = nBytesPerPixel;
    m_bOwnsPixels = true;
    return true;
}

unsigned char* CTgaImage::GetPixel(int x, int y) const
{
    if (!m_pPixels)
        return nullptr;
    // The caller keeps x and y inside the image. With width 256 and 3 bytes per pixel, (2, 1) lies
    // at (2 + 256) * 3 = 774.
    return m_pPixels.get() + (static_cast<ptrdiff_t>(x) + static_cast<ptrdiff_t>(y) * m_nWidth) * m_nBytesPerPixel;
}
