#pragma once
// Reader of DDS texture files: uncompressed 32- and 24-bit colour (any channel masks),
// DXT1, DXT3 and DXT5 blocks, with their mip chains. It never reads outside the given
// bytes: a short or corrupt file is an error.

#include "platform/gfx/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SDdsImage
{
    UINT m_uiWidth = 0;
    UINT m_uiHeight = 0;
    D3DFORMAT m_eFormat = D3DFMT_UNKNOWN;
    // Level 0 first; each level A8R8G8B8 values, top row first.
    std::vector<std::vector<std::uint32_t>> m_vLevels;
};

bool ReadDds(const unsigned char* pData, std::size_t uiSize, SDdsImage& sImage, std::string& strError);
