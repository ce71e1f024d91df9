#pragma once
// Reader of uncompressed true-colour TGA images (terrain and grass maps). Pixels are kept as
// they lie in the file: bottom-up rows, blue-green-red(-alpha) order.

#include <memory>

class CTgaImage
{
public:
    CTgaImage() = default;
    ~CTgaImage();
    CTgaImage(const CTgaImage&) = delete;
    CTgaImage& operator=(const CTgaImage&) = delete;

    // False for a missing, foreign, short or unsupported file (no message).
    bool Load(const char* pFilename);
    // Address of the pixel's first byte, or null when nothing is loaded.
    unsigned char* GetPixel(int x, int y) const;

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetBytesPerPixel() const { return m_nBytesPerPixel; }

private:
    int m_nHeight = 0;
    int m_nWidth = 0;
    int m_nBytesPerPixel = 0;
    std::unique_ptr<unsigned char[]> m_pPixels;
    bool m_bOwnsPixels = true;
};
