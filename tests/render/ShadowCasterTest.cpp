// Shadow casters: box, centre, radius and the footprint away from the sun.
#include "render/ShadowCaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
class CBox : public CShadowCaster
{
public:
    // Kind and index are set only so that the getters have something to return; the tests never
    // draw, so an empty RenderIntoLightmap is enough.
    CBox() : CShadowCaster(KIND_MESH, 3) {}
    void RenderIntoLightmap() override {}
};
} // namespace

TEST(ShadowCaster, StartsEmpty)
{
    CBox c;
    EXPECT_EQ(c.GetKind(), 1);
    EXPECT_EQ(c.GetIndex(), 3);
    EXPECT_EQ(c.GetRadius(), 1.0f);
    // The box starts inside out, minimum at the largest float and maximum at its negative, so it
    // contains no point.
    EXPECT_EQ(c.GetBoxMin()[0], 3.4028235e38f);
    EXPECT_EQ(c.GetBoxMax()[2], -3.4028235e38f);
    EXPECT_EQ(c.m_fMaxElevation, 3000.0f);
    EXPECT_EQ(c.m_fMaxSlope, 1.57f);
    EXPECT_EQ(c.m_pShadowTexture, nullptr);
}

TEST(ShadowCaster, FootprintReachesAwayFromTheSun)
{
    const float afBox[6] = {-1, -2, 0, 1, 2, 4};
    struct SCase
    {
        std::array<float, 3> afSun;
        std::array<float, 8> afFootprint;
    };
    // The edge away from the sun moves by height times sun x over z and its corners come first: 4
    // * 1 takes x from -1 to -5. On the horizon z is 0, and the expected -401 is -1 - 4 * 100.
    const std::vector<SCase> vCases = {
        {{0.70710678f, 0, 0.70710678f}, {-5, -2, -5, 2, 1, 2, 1, -2}},
        {{-0.70710678f, 0, 0.70710678f}, {5, -2, 5, 2, -1, 2, -1, -2}},
        {{0.5f, 0, 0.8660254f}, {-1 - 4 * 0.57735027f, -2, -1 - 4 * 0.57735027f, 2, 1, 2, 1, -2}},
        {{0, 0, 1}, {-1, -2, -1, 2, 1, 2, 1, -2}},
        // A sun on the horizon casts a long but finite shadow.
        {{1, 0, 0}, {-401, -2, -401, 2, 1, 2, 1, -2}},
    };
    for (const SCase& c : vCases)
    {
        CBox cBox;
        cBox.SetBoundingBox(afBox, c.afSun);
        for (int i = 0; i < 8; ++i)
            EXPECT_NEAR(cBox.GetShadowFootprint()[i], c.afFootprint[i], 1e-4f)
                << "sun " << c.afSun[0] << " " << c.afSun[2] << " corner value " << i;
        // Half the box's diagonal: sqrt(1 + 4 + 4) = 3.
        EXPECT_FLOAT_EQ(cBox.GetRadius(), 3.0f);
        EXPECT_FLOAT_EQ(cBox.GetCenter()[2], 2.0f);
        EXPECT_EQ(cBox.GetBoundingBox(), (std::array<float, 6>{-1, -2, 0, 1, 2, 4}));
    }
}
