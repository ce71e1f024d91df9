// The camera's collision geometry: the three object tests, the cut and refused step, and
// the map-edge clamp.
#include "forest/CameraCollision.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
float Flat(float, float)
{
    return 0.0f;
}

double Dist(const CameraPoint& a, const CameraPoint& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}
}

TEST(CameraCollision, ObjectsPushTheStepOutOrLetItPass)
{
    const CameraPoint o = {0, 0, 20};
    struct SCase
    {
        const char* szName;
        int nKind; // 0 sphere, 1 cylinder, 2 ellipsoid
        CameraPoint vNew;
        bool bHit;
    };
    // Each object stands 10 feet ahead along +x with radius (or semi-axes) 4.
    const SCase asCases[] = {
        {"sphere hit", 0, {8, 0, 20}, true},      {"sphere miss", 0, {5, 0, 20}, false},
        {"sphere above", 0, {10, 0, 25}, false},  {"cylinder hit", 1, {8, 0, 20}, true},
        {"cylinder above", 1, {8, 0, 40}, false}, {"cylinder below", 1, {8, 0, 5}, false},
        {"ellipsoid hit", 2, {8, 0, 20}, true},   {"ellipsoid miss", 2, {10, 5, 20}, false},
    };
    for (const SCase& c : asCases)
    {
        CameraPoint n = c.vNew;
        SCameraStep s = BeginCameraStep(o, n);
        bool bHit = false;
        if (c.nKind == 0)
            bHit = CollideSphere(s, n, {10, 0, 20}, 4);
        else if (c.nKind == 1)
            bHit = CollideCylinder(s, n, {10, 0, 10}, 4, 20);
        else
            bHit = CollideEllipsoid(s, n, {10, 0, 20}, {4, 4, 4});
        EXPECT_EQ(bHit, c.bHit) << c.szName;
        if (!c.bHit)
        {
            EXPECT_EQ(n, c.vNew) << c.szName;
            continue;
        }
        // A head-on step is pushed back out of the object, towards where it started.
        EXPECT_LT(Dist(n, o), Dist(c.vNew, o)) << c.szName;
        EXPECT_GE(Dist(n, {10, 0, 20}), 4.0) << c.szName;
        if (c.nKind == 1)
        {
            EXPECT_DOUBLE_EQ(n[2], c.vNew[2]) << "a cylinder keeps the height";
        }
    }
}

TEST(CameraCollision, SpherePushFollowsTheAngleOfTheStep)
{
    // A step at 45 degrees to the way to the centre: t = 1 - cos 45; the push point lies on
    // the sphere towards the new position, and the result is averaged with the start.
    const CameraPoint o = {0, 0, 20};
    CameraPoint n = {3, 3, 20};
    SCameraStep s = BeginCameraStep(o, n);
    ASSERT_TRUE(CollideSphere(s, n, {0, 4, 20}, 4.0));
    const double t = 1.0 - std::sqrt(0.5), a = std::atan2(-1.0, 3.0);
    EXPECT_NEAR(n[0], 4.0 * std::cos(a) * t / 2.0, 1e-9);
    EXPECT_NEAR(n[1], (4.0 + 4.0 * std::sin(a)) * t / 2.0, 1e-9);
    EXPECT_NEAR(n[2], 20.0, 1e-9);
    // The ellipsoid moves to the push point without averaging.
    n = {3, 3, 20};
    ASSERT_TRUE(CollideEllipsoid(s, n, {0, 4, 20}, {4, 4, 4}));
    const double dLen = std::sqrt(10.0);
    EXPECT_NEAR(n[0], 4.0 * 3.0 / dLen * t, 1e-9);
    EXPECT_NEAR(n[1], (4.0 - 4.0 / dLen) * t, 1e-9);
}

TEST(CameraCollision, HitStepIsCutToItsLengthAndRefusedNearTheGround)
{
    const CameraPoint o = {0, 0, 20};
    CameraPoint n = {30, 40, 20}; // 50 feet after a push
    EXPECT_FALSE(FinishCameraStep(o, n, 5.0, true, Flat, 10000.0f));
    EXPECT_NEAR(Dist(n, o), 5.0, 1e-9);
    EXPECT_NEAR(n[0], 3.0, 1e-9);
    // Without a hit the step stays as it is.
    n = {30, 40, 20};
    FinishCameraStep(o, n, 5.0, false, Flat, 10000.0f);
    EXPECT_EQ(n, (CameraPoint{30, 40, 20}));
    // Ending less than 4.2 feet above the ground after a hit refuses the whole step.
    auto fnHill = [](float, float) { return 17.0f; };
    n = {3, 4, 21};
    FinishCameraStep(o, n, 5.0, true, fnHill, 10000.0f);
    EXPECT_EQ(n, o);
    n = {3, 4, 21.5};
    FinishCameraStep(o, n, 5.0, true, fnHill, 10000.0f);
    EXPECT_NE(n, o);
}

TEST(CameraCollision, EdgeClampHoldsTheCentralSeventyPercent)
{
    const float fSide = 1000.0f; // edge at 350
    struct SCase
    {
        CameraPoint vNew;
        CameraPoint vHeld;
        bool bEdge;
    };
    const SCase asCases[] = {
        {{349, -349, 5}, {349, -349, 5}, false},
        {{351, 0, 5}, {350, 0, 5}, true},
        {{0, -400, 5}, {0, -350, 5}, true},
        {{-500, 500, 5}, {-350, 350, 5}, true},
    };
    for (const SCase& c : asCases)
    {
        CameraPoint n = c.vNew;
        EXPECT_EQ(FinishCameraStep({0, 0, 5}, n, 1.0, false, Flat, fSide), c.bEdge);
        EXPECT_EQ(n, c.vHeld);
    }
}
