// The composite map's mip chain: a tile keeps the share of texels that pass the alpha test
// on every level, a billboard tile faded out to the top reference is gone, and a leaf tile
// fades evenly as its reference rises.
#include "trees/Image.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace forestgen;

namespace
{
constexpr float c_fRef = 84.0f / 255.0f;

// Alpha bytes of one level of an A8R8G8B8 file with a full chain.
std::vector<std::uint8_t> LevelAlpha(const std::vector<std::uint8_t>& vFile, int nSize, int nLevel)
{
    std::size_t uiOffset = 128;
    for (int l = 0; l < nLevel; ++l)
        uiOffset += static_cast<std::size_t>(nSize >> l) * static_cast<std::size_t>(nSize >> l) * 4;
    const int n = nSize >> nLevel;
    std::vector<std::uint8_t> v;
    for (int i = 0; i < n * n; ++i)
        v.push_back(vFile.at(uiOffset + 4 * static_cast<std::size_t>(i) + 3));
    return v;
}

float Passing(const std::vector<std::uint8_t>& v, int nRef)
{
    std::size_t n = 0;
    for (std::uint8_t a : v)
        n += a >= nRef;
    return static_cast<float>(n) / static_cast<float>(v.size());
}

// A crown-like blob: a disc of leaves, more and less covered (or fully covered), on a
// clear tile.
CImage Crown(int nSize, bool bSolid)
{
    CImage img(nSize, nSize);
    CDraw d(5);
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const float dx = (x + 0.5f) / nSize - 0.5f, dy = (y + 0.5f) / nSize - 0.5f;
            const float fCover = d.Uniform(0.0f, 1.0f);
            img.At(x, y) = { 0.2f, 0.4f, 0.1f, dx * dx + dy * dy < 0.16f ? (bSolid ? 1.0f : std::min(1.0f, 1.6f * fCover)) : 0.0f };
        }
    return img;
}
} // namespace

TEST(CompositeMips, TilesKeepCoverageAndFadedBillboardsVanish)
{
    constexpr int c_nSize = 128;
    for (const bool bBillboard : { false, true })
    {
        SCOPED_TRACE(bBillboard ? "billboard tile" : "leaf tile");
        const auto v = EncodeDds(Crown(c_nSize, false), true, c_fRef, { SRegion { 0, 0, c_nSize, c_nSize, bBillboard } });
        const float fLevel0 = Passing(LevelAlpha(v, c_nSize, 0), 84);
        ASSERT_GT(fLevel0, 0.3f);
        for (int nLevel = 1; nLevel <= 4; ++nLevel)
            EXPECT_NEAR(Passing(LevelAlpha(v, c_nSize, nLevel), 84), fLevel0, 0.08f) << "level " << nLevel;
    }
    // A solid billboard tile faded out to reference 254 (255 rounded down from just below)
    // shows nothing; a leaf tile keeps its solid inside.
    for (const bool bBillboard : { false, true })
    {
        const auto v = EncodeDds(Crown(c_nSize, true), true, c_fRef, { SRegion { 0, 0, c_nSize, c_nSize, bBillboard } });
        for (int nLevel = 0; nLevel <= 3; ++nLevel)
        {
            const auto a = LevelAlpha(v, c_nSize, nLevel);
            if (bBillboard)
            {
                EXPECT_EQ(Passing(a, 254), 0.0f) << "level " << nLevel;
            }
            else if (nLevel == 0)
            {
                EXPECT_GT(Passing(a, 254), 0.3f);
            }
        }
    }
}

TEST(CompositeMips, LeafTileFadesEvenly)
{
    constexpr int c_nSize = 128;
    const auto v = EncodeDds(Crown(c_nSize, true), true, c_fRef, { SRegion { 0, 0, c_nSize, c_nSize, false, true } });
    for (int nLevel = 0; nLevel <= 3; ++nLevel)
    {
        const auto a = LevelAlpha(v, c_nSize, nLevel);
        const float fAll = Passing(a, 84);
        // Halfway up the range most is left, near the top little: solid cards thin out.
        const float fHalf = Passing(a, 170) / fAll, fTop = Passing(a, 250) / fAll;
        EXPECT_GT(fHalf, 0.6f) << "level " << nLevel;
        EXPECT_LT(fHalf, 0.9f) << "level " << nLevel;
        EXPECT_LT(fTop, 0.1f) << "level " << nLevel;
    }
}
