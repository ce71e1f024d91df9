// The height field and its sampler over maps of a few pixels.
#include "terrain/TerrainFixture.h"

#include "core/DataPath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// 3 x 2 pixels spanning x -100..100 and y -50..50: pixels lie 100 feet apart.
class TerrainSampler : public testing::Test
{
protected:
    void SetUp() override
    {
        m_pDir = TestDataDir("terrain");
        UseEnvironment(m_pDir, "global_ambient 0.3\nlight_dir 0 0 1\n");
        SetSun(0, 1, 0.5f, 0.3f);
    }
    void Build(int nWidth, int nHeight, const std::vector<SMapPixel>& v, float fMinZ = -1250, float fMaxZ = 1250)
    {
        WriteHeightMap(m_pDir, nWidth, nHeight, v);
        const float fHalfX = 50.0f * (nWidth - 1), fHalfY = 50.0f * (nHeight - 1);
        SetTerrainBounds(-fHalfX, -fHalfY, fMinZ, fHalfX, fHalfY, fMaxZ);
    }
    std::filesystem::path m_pDir;
};

SMapPixel Px(unsigned char ucAlpha, unsigned char ucGreen = 0, unsigned char ucRed = 255, unsigned char ucBlue = 255)
{
    return SMapPixel{ucRed, ucGreen, ucBlue, ucAlpha};
}
} // namespace

TEST_F(TerrainSampler, HeightsAtCellsBetweenThemAtTheMaximumEdgeAndBeyond)
{
    // Row 0: alphas 0, 51, 255; row 1: 102, 153, 204 at H = 2500 (10 feet per step of 1).
    Build(3, 2, {Px(0), Px(51), Px(255), Px(102), Px(153), Px(204)});
    const auto H = [](int a) { return -1250.0f + 2500.0f * a / 255.0f; };
    struct SCase
    {
        float x, y, fHeight;
    };
    const SCase c_asCases[] = {
        {-100, -50, H(0)},    {0, -50, H(51)},     {100, -50, H(255)}, // row 0 on its pixels
        {-100, 50, H(102)},   {0, 50, H(153)},     {100, 50, H(204)},  // the maximum edges: fu = fv = 1
        {-50, -50, (H(0) + H(51)) / 2},                               // along u
        {-100, 0, (H(0) + H(102)) / 2},                               // along v
        {-50, 0, (H(0) + H(51) + H(102) + H(153)) / 4},               // the middle of a cell
        {200, -50, H(255) + (H(255) - H(51))},                        // extrapolated past the edge
        {-200, -50, H(0) - (H(51) - H(0))},
    };
    for (const SCase& c : c_asCases)
        EXPECT_NEAR(GetTerrainSample(c.x, c.y).m_fHeight, c.fHeight, 0.01f) << c.x << ", " << c.y;
    EXPECT_EQ(GetTerrainColumns(), 3);
    EXPECT_EQ(GetTerrainRows(), 2);
}

TEST_F(TerrainSampler, BytesInterpolateWithTruncationAndClampOffTheTerrain)
{
    // Blend 0, 1 on row 0 and 1, 2 on row 1: each row truncates before the second step,
    // so the middle gives trunc((0 + 1) / 2) = 0, not trunc(1.0) = 1.
    Build(2, 2, {Px(0, 0), Px(0, 1), Px(0, 1), Px(0, 2)});
    EXPECT_EQ(GetTerrainSample(0, 0).m_ucBlend, 0);
    EXPECT_EQ(GetTerrainSample(50, -50).m_ucBlend, 1);
    EXPECT_EQ(GetTerrainSample(50, 50).m_ucBlend, 2);

    Build(2, 2, {Px(0, 0), Px(0, 255), Px(0, 0), Px(0, 255)});
    EXPECT_EQ(GetTerrainSample(0, 0).m_ucBlend, 127);
    // Far off either side the interpolation runs outside 0..255 and is clamped.
    EXPECT_EQ(GetTerrainSample(5000, 0).m_ucBlend, 255);
    EXPECT_EQ(GetTerrainSample(-5000, 0).m_ucBlend, 0);
    EXPECT_EQ(GetTerrainSample(std::nanf(""), 0).m_ucBlend, 0);
}

TEST_F(TerrainSampler, MasksComeFromTheLowerCornerCell)
{
    // Only pixel (0, 0) carries the object mask, only pixel (1, 1) the grass mask.
    Build(3, 3, {Px(0, 0, 255, 0), Px(0, 0, 0, 0), Px(0, 0, 0, 0), Px(0, 0, 0, 0), Px(0, 0, 0, 255), Px(0, 0, 0, 0),
                 Px(0, 0, 0, 0), Px(0, 0, 0, 0), Px(0, 0, 0, 0)});
    EXPECT_TRUE(GetTerrainSample(-100, -100).m_bObject);
    EXPECT_TRUE(GetTerrainSample(-1, -1).m_bObject); // 0.99 of the way to the next cell
    EXPECT_FALSE(GetTerrainSample(1, -100).m_bObject);
    EXPECT_FALSE(GetTerrainSample(-100, -100).m_bGrass);
    EXPECT_TRUE(GetTerrainSample(0, 0).m_bGrass);
    EXPECT_TRUE(GetTerrainSample(99, 99).m_bGrass);
    // The maximum edge uses cell columns - 2.
    EXPECT_TRUE(GetTerrainSample(100, 100).m_bGrass);
}

TEST_F(TerrainSampler, SlopeAndLightFollowTheNormal)
{
    // A ramp rising 100 feet per 100 feet along x (45 degrees), flat along y.
    const unsigned char a = 0, b = 10, c = 20; // 10 steps of ~9.8 feet at H = 2500
    Build(3, 2, {Px(a), Px(b), Px(c), Px(a), Px(b), Px(c)});
    const float fRise = 2500.0f * 10 / 255.0f;
    const float fAngle = std::atan(fRise / 100.0f);
    const STerrainSample s = GetTerrainSample(0, -50);
    EXPECT_EQ(s.m_ucSlope, static_cast<int>(fAngle * 9.0f));
    // Sun straight up: light = ambient 0.3 + diffuse 0.5 x cos(angle).
    EXPECT_EQ(s.m_ucLight, static_cast<int>((0.3f + 0.5f * std::cos(fAngle)) * 255.0f));

    Build(2, 2, {Px(7), Px(7), Px(7), Px(7)});
    EXPECT_EQ(GetTerrainSample(0, 0).m_ucSlope, 0);
    EXPECT_EQ(GetTerrainSample(0, 0).m_ucLight, static_cast<int>(0.8f * 255.0f));
}

TEST_F(TerrainSampler, SelfShadowWalksFromTheSunnyEdge)
{
    // One row of 8 pixels 100 feet apart with a wall at column 3; sun 45 degrees up.
    // Behind the wall (away from the sun) the ground lies in its shadow for wall height
    // feet; in front of it and on the wall itself it is lit.
    std::vector<SMapPixel> vRow(8, Px(0));
    vRow[3] = Px(61); // ~598 feet above the floor
    std::vector<SMapPixel> v = vRow;
    v.insert(v.end(), vRow.begin(), vRow.end());
    const unsigned char ucShadow = static_cast<unsigned char>(0.3f * 255.0f);
    struct SCase
    {
        float fSunX;
        std::vector<int> viShadowed; // columns in shadow
    };
    const SCase c_asCases[] = {
        {1.0f, {0, 1, 2}},    // sun at +x: the shadow falls towards -x (about 6 cells long, 3 left)
        {-1.0f, {4, 5, 6, 7}} // sun at -x: towards +x
    };
    for (const SCase& c : c_asCases)
    {
        UseEnvironment(m_pDir, "global_ambient 0.3\nlight_dir " + std::to_string(c.fSunX) + " 0 1\n");
        SetSun(c.fSunX, 1, 0.5f, 0.3f);
        WriteHeightMap(m_pDir, 8, 2, v);
        SetTerrainBounds(-350, -50, -1250, 350, 50, 1250);
        for (int i = 0; i < 8; ++i)
        {
            const bool bShadow = std::find(c.viShadowed.begin(), c.viShadowed.end(), i) != c.viShadowed.end();
            const float x = -350.0f + 100.0f * i;
            for (float y : {-50.0f, 50.0f})
            {
                const unsigned char ucLight = GetTerrainSample(x, y).m_ucLight;
                if (bShadow)
                    EXPECT_EQ(ucLight, ucShadow) << "sun x " << c.fSunX << " column " << i;
                else
                    EXPECT_GT(ucLight, ucShadow) << "sun x " << c.fSunX << " column " << i;
            }
        }
        EXPECT_FLOAT_EQ(TerrainShade(-350.0f + 100.0f * c.viShadowed[0], 0), 0.0f);
    }
}

TEST_F(TerrainSampler, FirstCellOfARowIsLitAndAVerticalOrMissingSunCastsNoShadow)
{
    // A low first cell on the sunny edge before a rise must still be lit.
    for (const char* szSun : {"1 0 0.001", "0 0 1", "0 0 0"})
    {
        UseEnvironment(m_pDir, std::string("global_ambient 0.3\nlight_dir ") + szSun + "\n");
        SetSun(0, 1, 0.5f, 0.3f);
        Build(3, 2, {Px(100), Px(0), Px(0), Px(100), Px(0), Px(0)});
        EXPECT_GT(GetTerrainSample(100, -50).m_ucLight, 76) << szSun;
        EXPECT_TRUE(std::isfinite(GetTerrainSample(0, 0).m_fHeight));
    }
}

TEST_F(TerrainSampler, TerrainShadeIsTheShareOfDirectLight)
{
    Build(2, 2, {Px(7), Px(7), Px(7), Px(7)}); // light 0.8 x 255 = 204
    EXPECT_NEAR(TerrainShade(0, 0), (204 / 255.0f - 0.3f) / 0.7f, 1e-5f);
    // An ambient of 1 or more leaves no share of direct light (and above 1 the formula's signs
    // would turn positive again).
    for (const char* szAmbient : {"1", "1.5", "4"})
    {
        UseEnvironment(m_pDir, std::string("global_ambient ") + szAmbient + "\nlight_dir 0 0 1\n");
        SetTerrainBounds(-50, -50, -1250, 50, 50, 1250);
        EXPECT_EQ(TerrainShade(0, 0), 0.0f) << "global_ambient " << szAmbient;
    }
    UseEnvironment(m_pDir, "global_ambient 0.9\nlight_dir 0 0 1\n");
    SetSun(0, 1, 0.0f, 0.1f); // light 0.1: below the ambient share
    SetTerrainBounds(-50, -50, -1250, 50, 50, 1250);
    EXPECT_EQ(TerrainShade(0, 0), 0.0f);
}

TEST_F(TerrainSampler, NewBoundsRebuildTheField)
{
    Build(2, 2, {Px(0), Px(255), Px(0), Px(255)});
    EXPECT_NEAR(GetTerrainSample(50, 0).m_fHeight, 1250, 0.01f);
    SetTerrainBounds(-50, -50, 0, 50, 50, 100);
    EXPECT_NEAR(GetTerrainSample(50, 0).m_fHeight, 100, 0.01f);
    EXPECT_FLOAT_EQ(GetTerrainBounds().m_fMaxZ, 100);
}

TEST_F(TerrainSampler, UnusableHeightMapsAreFatalAndNameThePath)
{
    struct SCase
    {
        const char* szName;
        int nWidth, nHeight, nBits;
        bool bWrite;
    };
    const SCase c_asCases[] = {
        {"missing", 2, 2, 32, false},
        {"24 bits, no height", 2, 2, 24, true},
        {"one column", 1, 4, 32, true},
        {"one row", 4, 1, 32, true},
    };
    for (const SCase& c : c_asCases)
    {
        std::filesystem::remove(m_pDir / "HeightMap.tga");
        if (c.bWrite)
            WriteHeightMap(m_pDir, c.nWidth, c.nHeight,
                           std::vector<SMapPixel>(static_cast<size_t>(c.nWidth * c.nHeight)), c.nBits);
        ResetTerrain();
        try
        {
            GetTerrainSample(0, 0);
            ADD_FAILURE() << c.szName << ": no fatal error";
        }
        catch (const SFatalErrorException& e)
        {
            EXPECT_NE(e.m_strText.find((m_pDir / "HeightMap.tga").string()), std::string::npos)
                << c.szName << ": " << e.m_strText;
        }
    }
}

TEST(DataPath, JoinsWithExactlyOneSeparator)
{
    struct SCase
    {
        const char *szDir, *szName, *szPath;
    };
    const SCase c_asCases[] = {
        {"data", "/HeightMap.tga", "data/HeightMap.tga"}, {"data/", "HeightMap.tga", "data/HeightMap.tga"},
        {"", "/a.wav", "./a.wav"},                        {"/", "/a.wav", "/a.wav"},
        {"/x/y//", "//a/b.tga", "/x/y/a/b.tga"},
    };
    for (const SCase& c : c_asCases)
        EXPECT_EQ(JoinPath(c.szDir, c.szName), c.szPath);
}
