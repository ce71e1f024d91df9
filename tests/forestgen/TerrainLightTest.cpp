// Forestgen's terrain light against the demo's: for every sample environment, open level
// ground and slopes turned to and from the sun get the light the demo's terrain gives them,
// the ambient plus N.L for the sun direction the demo's loader keeps (y dropped, normalised),
// at most 1. The environments' suns are written with lengths from 0.68 to 1.2.
#include "ForestgenApi.h"
#include "world/Terrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace forestgen;

namespace
{
constexpr float c_fPi = 3.14159265f;

// A plane of 5 x 5 cells, 100 ft a cell, rising along x by the given gradient.
world::STerrain Plane(float fGradientX)
{
    world::STerrain t;
    t.m_nSize = 5;
    t.m_fSide = 400.0f;
    for (int j = 0; j < t.m_nSize; ++j)
        for (int i = 0; i < t.m_nSize; ++i)
            t.m_vHeight.push_back(500.0f + fGradientX * 100.0f * static_cast<float>(i));
    return t;
}

// The demo's byte for a cell: ambient + max(0, N.L) with the loader's sun, clamped to 1.
int DemoLightByte(const std::array<float, 3>& afSun, float fAmbient, float fGradientX)
{
    const float l = std::hypot(afSun[0], afSun[2]);
    const float fNormal = std::hypot(fGradientX, 1.0f);
    const float fDot = (-fGradientX * afSun[0] / l + afSun[2] / l) / fNormal;
    return static_cast<int>(std::lround(std::min(1.0f, fAmbient + std::max(0.0f, fDot)) * 255.0f));
}

struct SGround
{
    const char* szName;
    float fDegreesFromSun; // the slope's normal tilted this far from the vertical, away from the sun (< 0: towards)
};
constexpr SGround c_asGrounds[] = { { "level", 0.0f }, { "slope 20 degrees away from the sun", 20.0f },
                                    { "slope 30 degrees towards the sun", -30.0f } };
} // namespace

TEST(TerrainLight, GroundIsLitAsTheDemoLightsItUnderEveryEnvironmentsSun)
{
    const auto vPlans = EnvironmentPlans(false);
    ASSERT_EQ(vPlans.size(), 4u);
    for (const SEnvironmentPlan& plan : vPlans)
    {
        const SEnvironmentLight env = EnvironmentLight(plan.strName);
        ASSERT_GT(env.afSun[2], 0.0f) << plan.strName;
        // The level ground's light other parts of Forestgen take for this environment.
        EXPECT_EQ(std::lround(env.fLevelGroundLight * 255.0f), DemoLightByte(env.afSun, env.fAmbient, 0.0f)) << plan.strName;
        const float afSun[3] = { env.afSun[0], env.afSun[1], env.afSun[2] };
        for (const SGround& g : c_asGrounds)
        {
            // Rising towards the sun's side turns the normal away from it.
            const float fGradient = std::tan(g.fDegreesFromSun * c_fPi / 180.0f) * (env.afSun[0] < 0.0f ? -1.0f : 1.0f);
            const world::STerrain t = Plane(fGradient);
            const std::vector<float> v = world::TerrainLight(t, afSun, env.fAmbient);
            EXPECT_EQ(std::lround(v[t.Index(2, 2)] * 255.0f), DemoLightByte(env.afSun, env.fAmbient, fGradient))
                << plan.strName << ", " << g.szName;
        }
    }
}

TEST(TerrainLight, ALongerOrShorterSunGivesTheSameLight)
{
    // Scaling the sun as written changes nothing, in the light or in the self-shadow.
    world::STerrain t = Plane(0.0f);
    t.m_vHeight[t.Index(3, 2)] = 900.0f; // a pillar that shades the cells on its far side
    const float afUnit[3] = { 0.6f, 0.0f, 0.8f };
    const std::vector<float> vUnit = world::TerrainLight(t, afUnit, 0.3f);
    for (float fScale : { 0.5f, 1.7f })
    {
        const float afSun[3] = { 0.6f * fScale, 0.0f, 0.8f * fScale };
        const std::vector<float> v = world::TerrainLight(t, afSun, 0.3f);
        for (std::size_t k = 0; k < v.size(); ++k)
            EXPECT_NEAR(v[k], vUnit[k], 1e-5f) << "scale " << fScale << ", cell " << k;
    }
    EXPECT_FLOAT_EQ(vUnit[t.Index(1, 2)], 0.3f); // in the pillar's shadow
    EXPECT_FLOAT_EQ(vUnit[t.Index(0, 0)], 1.0f); // open level ground: 0.3 + 0.8, at most 1
}
