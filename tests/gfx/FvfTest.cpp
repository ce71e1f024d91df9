// Vertex sizes from flexible vertex formats: every element alone and together.
#include "platform/gfx/Resources.h"

#include <gtest/gtest.h>

TEST(FvfStride, EachElementAndEachTextureSetSizeCountsAlone)
{
    const struct
    {
        const char* szName;
        DWORD dwFvf;
        UINT uiStride;
    } c_asCases[] = {
        {"nothing", 0, 0},
        {"position", D3DFVF_XYZ, 12},
        {"normal", D3DFVF_NORMAL, 12},
        {"diffuse", D3DFVF_DIFFUSE, 4},
        {"specular", D3DFVF_SPECULAR, 4},
        // One set of each size, so that no other set's size can hide a wrong one.
        {"one set of 2 (the default)", D3DFVF_XYZ | D3DFVF_TEX1, 20},
        {"one set of 1", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), 16},
        {"one set of 2", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE2(0), 20},
        {"one set of 3", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0), 24},
        {"one set of 4", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(0), 28},
        // A size given for a set beyond the count takes no room.
        {"size beyond the count", D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE4(1), 20},
        {"second set of 3", D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), 32},
        {"second set of 1", D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE1(1), 24},
        {"everything", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX4, 32 + 4 * 8},
    };
    for (const auto& c : c_asCases)
        EXPECT_EQ(FvfStride(c.dwFvf), c.uiStride) << c.szName;
}
