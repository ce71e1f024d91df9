// The sky box's geometry and the lens flare's placement and brightness rules.
#include "render/LensFlare.h"
#include "render/Skybox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

TEST(SkyboxGeometry, CountsColoursAndInset)
{
    for (unsigned uiWidth : {512u, 1024u, 64u})
    {
        SSkyboxGeometry s = CSkybox::BuildGeometry(uiWidth);
        const float e = 0.25f / static_cast<float>(uiWidth);
        ASSERT_EQ(s.m_vSideVertices.size(), 16u);
        ASSERT_EQ(s.m_vSideIndices.size(), 24u);
        ASSERT_EQ(s.m_vTopVertices.size(), 4u);
        ASSERT_EQ(s.m_vTopIndices.size(), 6u);
        for (int k = 0; k < 4; ++k)
        {
            // Side k takes its quarter of the wrap texture, inset at both ends, top to bottom.
            const SSkyboxVertex* p = &s.m_vSideVertices[4 * k];
            EXPECT_FLOAT_EQ(p[0].m_afTexCoord[0], k * 0.25f + e) << k;
            EXPECT_FLOAT_EQ(p[2].m_afTexCoord[0], (k + 1) * 0.25f - e) << k;
            EXPECT_FLOAT_EQ(p[0].m_afTexCoord[1], e);
            EXPECT_FLOAT_EQ(p[1].m_afTexCoord[1], 1.0f - e);
            EXPECT_FLOAT_EQ(p[0].m_afPosition[2], 10.0f);
            EXPECT_FLOAT_EQ(p[1].m_afPosition[2], -10.0f);
            const int anPattern[6] = {0, 1, 2, 0, 2, 3};
            for (int i = 0; i < 6; ++i)
                EXPECT_EQ(s.m_vSideIndices[6 * k + i], 4 * k + anPattern[i]);
        }
        for (const auto& v : s.m_vSideVertices)
            EXPECT_EQ(v.m_dwColor, 0xffffffffu);
        for (const auto& v : s.m_vTopVertices)
        {
            EXPECT_FLOAT_EQ(v.m_afPosition[2], 10.0f);
            EXPECT_EQ(v.m_dwColor, 0xffffffffu);
            for (float f : v.m_afTexCoord)
                EXPECT_TRUE(f == e || f == 1.0f - e);
        }
    }
}

TEST(SkyboxGeometry, SidesGoRoundTheBoxWithoutGaps)
{
    SSkyboxGeometry s = CSkybox::BuildGeometry(512);
    std::set<std::tuple<int, int>> setWalls; // (axis, sign) of each wall
    for (int k = 0; k < 4; ++k)
    {
        const SSkyboxVertex* p = &s.m_vSideVertices[4 * k];
        const SSkyboxVertex* pNext = &s.m_vSideVertices[4 * ((k + 1) % 4)];
        // A side ends where the next one starts, so the texture wraps round once.
        EXPECT_FLOAT_EQ(p[3].m_afPosition[0], pNext[0].m_afPosition[0]) << k;
        EXPECT_FLOAT_EQ(p[3].m_afPosition[1], pNext[0].m_afPosition[1]) << k;
        // All four corners of a side lie in one wall plane.
        int nAxis = p[0].m_afPosition[0] == p[3].m_afPosition[0] ? 0 : 1;
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(std::fabs(p[i].m_afPosition[nAxis]), 10.0f);
        setWalls.insert({nAxis, p[0].m_afPosition[nAxis] > 0 ? 1 : -1});
    }
    EXPECT_EQ(setWalls.size(), 4u);
    // The first side is the wall at y = +10.
    EXPECT_FLOAT_EQ(s.m_vSideVertices[0].m_afPosition[1], 10.0f);
    EXPECT_FLOAT_EQ(s.m_vSideVertices[0].m_afPosition[0], -10.0f);
}

TEST(LensFlare, ElementCentresLieOnTheSunAxis)
{
    const float W = 800, H = 600;
    struct SCase
    {
        float fPosition, fSunX, fSunY, fX, fY;
    };
    const SCase asCases[] = {
        {-1.0f, 100, 50, 100, 50},  // the sun itself
        {0.0f, 100, 50, 400, 300},  // the screen centre
        {1.0f, 100, 50, 700, 550},  // the point opposite the sun
        {0.25f, 400, 300, 400, 300}, // a sun at the centre puts every element there
        {-0.55f, 400, 300, 400, 300},
    };
    for (const SCase& c : asCases)
    {
        std::array<float, 2> af = CLensFlare::ElementCentre(c.fPosition, c.fSunX, c.fSunY, W, H);
        EXPECT_NEAR(af[0], c.fX, 1e-3f) << c.fPosition;
        EXPECT_NEAR(af[1], c.fY, 1e-3f) << c.fPosition;
    }
}

TEST(LensFlare, BrightnessScalesByTheMaximaAndClamps)
{
    CLensFlare c; // maxima 0.75 and 1.0 until loaded
    struct SCase
    {
        float fBrightness, fGlow, fFlare, fGlowOut;
    };
    const SCase asCases[] = {{1, 1, 0.75f, 1}, {2, 3, 1, 1}, {-1, -0.5f, 0, 0}, {0.5f, 0.25f, 0.375f, 0.25f}};
    for (const SCase& s : asCases)
    {
        c.SetBrightness(s.fBrightness, s.fGlow);
        EXPECT_FLOAT_EQ(c.GetFlareBrightness(), s.fFlare);
        EXPECT_FLOAT_EQ(c.GetGlowBrightness(), s.fGlowOut);
    }
}

TEST(LensFlare, DrawsOnlyOnScreenWithSomeBrightness)
{
    CLensFlare c;
    c.SetBrightness(1, 1);
    EXPECT_FALSE(c.WouldDraw()); // not on screen yet
    c.SetOnScreen(true);
    EXPECT_TRUE(c.WouldDraw());
    c.SetBrightness(0, 0);
    EXPECT_FALSE(c.WouldDraw());
    c.SetBrightness(0, 0.5f);
    EXPECT_TRUE(c.WouldDraw());
}

TEST(LensFlare, ElementTableAndColours)
{
    CLensFlare c;
    ASSERT_EQ(c.Elements().size(), 8u);
    const float afPositions[8] = {-0.55f, -0.5f, -0.45f, 0.05f, 0.25f, 0.95f, 0.9f, 1.0f};
    const float afSizes[8] = {20, 32, 20, 32, 100, 32, 20, 250};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ(c.Elements()[i].m_fPosition, afPositions[i]);
        EXPECT_FLOAT_EQ(c.Elements()[i].m_fHalfSize, afSizes[i]);
    }
    // Elements 1, 3 and 7 share one texture ("flare2.dds"), 2 and 4 another.
    EXPECT_EQ(c.Elements()[0].m_pTexture, c.Elements()[2].m_pTexture);
    EXPECT_EQ(c.Elements()[0].m_pTexture, c.Elements()[6].m_pTexture);
    EXPECT_EQ(c.Elements()[1].m_pTexture, c.Elements()[3].m_pTexture);
    EXPECT_NE(c.Elements()[0].m_pTexture, c.Elements()[1].m_pTexture);
    // Third element: green at alpha 0.8, halved by the intensity.
    EXPECT_EQ(CLensFlare::ElementColor(c.Elements()[2].m_pColor, 0.5f), (102u << 24) | (255u << 8));
    EXPECT_EQ(CLensFlare::ElementColor(c.Elements()[0].m_pColor, 1.0f), 0xffffff00u);
    EXPECT_EQ(CLensFlare::ElementColor(c.Elements()[0].m_pColor, 0.0f), 0x00ffff00u);
}
