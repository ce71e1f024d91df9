/*
 * Puts a 128-byte header in front of the payload a test supplies, storing each number low byte
 * first at a fixed offset. Nothing is compared with the payload, so a header can claim sizes, mip
 * counts or formats that the data does not bear out.
 */
#pragma once
// Builds DDS files in memory for the reader and loader tests.

#include "platform/gfx/Types.h"

#include <cstring>
#include <vector>

constexpr DWORD c_dwRgb = 0x40, c_dwAlpha = 0x1, c_dwFourCc = 0x4;
constexpr DWORD c_adwArgb[4] = {0xff0000, 0xff00, 0xff, 0xff000000};
constexpr DWORD c_adwNone[4] = {0, 0, 0, 0};

inline void Put32(std::vector<unsigned char>& v, size_t uiAt, DWORD dw)
{
    for (int i = 0; i < 4; ++i)
        v[uiAt + i] = static_cast<unsigned char>(dw >> (8 * i));
}

// A DDS header followed by the payload bytes.
inline std::vector<unsigned char> Dds(UINT w, UINT h, UINT uiMips, DWORD dwPixelFlags, DWORD dwFourCc, DWORD dwBits,
                               const DWORD (&adwMasks)[4], const std::vector<unsigned char>& vPayload)
{
    std::vector<unsigned char> v(128, 0);
    std::memcpy(v.data(), "DDS ", 4);
    Put32(v, 4, 124);
    // The mip count flag is set only when the count is not zero.
    Put32(v, 8, 0x1007 | (uiMips ? 0x20000 : 0));
    Put32(v, 12, h);
    Put32(v, 16, w);
    Put32(v, 28, uiMips);
    Put32(v, 76, 32);
    Put32(v, 80, dwPixelFlags);
    Put32(v, 84, dwFourCc);
    Put32(v, 88, dwBits);
    for (int i = 0; i < 4; ++i)
        Put32(v, 92 + 4 * i, adwMasks[i]);
    v.insert(v.end(), vPayload.begin(), vPayload.end());
    return v;
}

