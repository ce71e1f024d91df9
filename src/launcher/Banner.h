#pragma once
// The launcher's pictures, drawn by the program itself: the banner (a dusk forest of
// conifer silhouettes in layers of mist) and the window icon (one tree).

#include <cstdint>
#include <vector>

struct SImage
{
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<uint8_t> m_vRgba; // rows top to bottom, 4 bytes a pixel, not premultiplied
};

// Deterministic: the same size gives the same picture.
SImage DrawBanner(int nWidth, int nHeight);
SImage DrawIcon(int nSize);
