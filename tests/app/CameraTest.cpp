// The six cameras over a made-up world: speeds and keys, mouse drags, walk mode, the
// orbit limits, the roaming plans and a long automatic tour above hilly ground.
#include "app/Camera.h"
#include "core/ForestConfig.h"
#include "core/ProcessRandom.h"
#include "forest/CameraCollision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

namespace
{
class CTestWorld : public ICameraWorld
{
public:
    std::function<float(double, double)> m_fnHeight = [](double, double) { return 0.0f; };
    std::function<bool(double, double)> m_fnObjects = [](double x, double) { return x > 0.0; };
    float m_fSide = 10000.0f;
    int m_nCollisions = 0;

    float TerrainHeight(double x, double y) const override { return m_fnHeight(x, y); }
    bool TerrainAllowsObjects(double x, double y) const override { return m_fnObjects(x, y); }
    float TerrainSide() const override { return m_fSide; }
    float TallestTreeHeight() const override { return 80.0f; }
    bool CollideCamera(const std::array<double, 3>& o, std::array<double, 3>& n, double s) override
    {
        ++m_nCollisions;
        if (n == o)
            return false;
        FinishCameraStep(o, n, s, false, [this](float x, float y) { return m_fnHeight(x, y); }, m_fSide);
        return false;
    }
};

unsigned FixedSeed()
{
    return 1234u;
}

class CCameraTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CCamera::ResetPose();
        CForestConfig::Reset();
        ProcessSrand(7);
        m_vCameras = CreateCameras(m_cWorld, m_sHeli, m_afSun, FixedSeed);
        m_sHeli.m_adPosition = {100, 200, 300};
        m_sHeli.m_dHeading = 30;
    }
    void TearDown() override { CForestConfig::Reset(); }

    SCameraPose& Pose() { return CCamera::Pose(); }
    CCamera& Camera(int i) { return *m_vCameras[static_cast<size_t>(i)]; }
    // Runs a camera for a number of seconds in steps of 1/30.
    void Run(CCamera& c, double dSeconds, double dStep = 1.0 / 30.0)
    {
        for (double t = 0; t < dSeconds - 1e-9; t += dStep)
        {
            m_dTime += dStep;
            c.Update(m_dTime, dStep, false);
        }
    }
    double HorizontalSpeed(CCamera& c, double dSeconds)
    {
        auto v0 = Pose().m_adPosition;
        Run(c, dSeconds);
        auto v1 = Pose().m_adPosition;
        return std::hypot(v1[0] - v0[0], v1[1] - v0[1]) / dSeconds;
    }

    CTestWorld m_cWorld;
    SCameraTarget m_sHeli;
    std::array<float, 3> m_afSun{100000.0f, 0.0f, 20000.0f};
    std::vector<std::unique_ptr<CCamera>> m_vCameras;
    double m_dTime = 0.0;
};
}

TEST_F(CCameraTest, ViewMatrixLooksAlongTheHeading)
{
    Pose().m_adPosition = {10, 20, 30};
    struct SCase
    {
        double fHeading, fPitch;
        D3DXVECTOR3 vAhead; // a world point one unit along the view
    };
    const SCase asCases[] = {{90, -90, {10, 21, 30}}, {0, -90, {11, 20, 30}}, {180, -90, {9, 20, 30}},
                             {0, -180, {10, 20, 31}}, {0, 0, {10, 20, 29}}};
    for (const SCase& c : asCases)
    {
        Pose().m_dHeading = c.fHeading;
        Pose().m_dPitch = c.fPitch;
        D3DXMATRIX m = Camera(0).GetViewMatrix();
        D3DXVECTOR4 v;
        D3DXVec3Transform(&v, &c.vAhead, &m);
        EXPECT_NEAR(v.x, 0, 1e-4) << c.fHeading << " " << c.fPitch;
        EXPECT_NEAR(v.y, 0, 1e-4) << c.fHeading << " " << c.fPitch;
        EXPECT_NEAR(v.z, -1, 1e-4) << c.fHeading << " " << c.fPitch;
        // The third column points back at the viewer.
        EXPECT_NEAR(m(0, 2) * (c.vAhead.x - 10) + m(1, 2) * (c.vAhead.y - 20) + m(2, 2) * (c.vAhead.z - 30), -1, 1e-4);
    }
    // Level view: world up is screen up, and +x is on the right when looking along +y.
    Pose().m_dHeading = 90;
    Pose().m_dPitch = -90;
    D3DXMATRIX m = Camera(0).GetViewMatrix();
    D3DXVECTOR4 v;
    D3DXVECTOR3 vUp(10, 20, 31), vRight(11, 20, 30);
    D3DXVec3Transform(&v, &vUp, &m);
    EXPECT_NEAR(v.y, 1, 1e-4);
    D3DXVec3Transform(&v, &vRight, &m);
    EXPECT_NEAR(v.x, 1, 1e-4);
    EXPECT_NEAR(Camera(0).GetHeading(), 0, 1e-9); // compass: 0 along +y
}

TEST_F(CCameraTest, FreeCameraSpeedFactorsAndOppositeKeys)
{
    CCamera& c = Camera(1);
    Pose().m_bWalkMode = false;
    Pose().m_adPosition = {0, 0, 50};
    c.Activate(true);
    struct SStep
    {
        int nForward, nStrafe;
        double dFactor;
        double dSpeed; // feet per second expected
    };
    // W held (45 ft/s), Shift pressed (150), Shift released (45), S too (0), A alone (strafe 0.6 x 45).
    const SStep asSteps[] = {{1, 0, 1.5, 45}, {1, 0, 5, 150}, {1, 0, 1.5, 45}, {0, 0, 1.5, 0}, {0, -1, 1.5, 27}};
    for (const SStep& s : asSteps)
    {
        c.SetSpeedFactor(s.dFactor);
        c.SetMoveKeys(s.nForward, s.nStrafe);
        EXPECT_NEAR(HorizontalSpeed(c, 1.0), s.dSpeed, 1e-6) << s.nForward << " " << s.dFactor;
    }
    // The factor formula of the key presses: at the old limit the new limit, 0 stays 0.
    Pose().m_dForwardSpeed = 1.5;
    Pose().m_dStrafeSpeed = 0;
    c.SetSpeedFactor(5);
    EXPECT_DOUBLE_EQ(Pose().m_dForwardSpeed, 5);
    EXPECT_DOUBLE_EQ(Pose().m_dStrafeSpeed, 0);
    c.MoveForward(-1);
    c.MoveForward(-1);
    EXPECT_DOUBLE_EQ(Pose().m_dForwardSpeed, -5);
    c.MoveForward(-1);
    EXPECT_DOUBLE_EQ(Pose().m_dForwardSpeed, -5) << "clamped to the factor";
}

TEST_F(CCameraTest, FreeCameraMovesToTheRightWithPositiveStrafe)
{
    CCamera& c = Camera(1);
    Pose().m_adPosition = {0, 0, 10};
    Pose().m_dHeading = 90; // looking along +y: right is +x
    c.SetMoveKeys(0, 1);
    Run(c, 1.0);
    EXPECT_GT(Pose().m_adPosition[0], 20);
    EXPECT_NEAR(Pose().m_adPosition[1], 0, 1e-6);
}

TEST_F(CCameraTest, HeldKeyThroughACameraChangeNeverDrivesBackwards)
{
    // W pressed on the free camera, camera changed and back, W released: no motion at all.
    CCamera& c = Camera(1);
    c.SetMoveKeys(1, 0);
    Camera(0).Activate(true);
    c.Activate(true);
    EXPECT_GT(Pose().m_dForwardSpeed, 0) << "the held key still flies after the change";
    c.SetMoveKeys(0, 0);
    EXPECT_NEAR(HorizontalSpeed(c, 1.0), 0, 1e-9);
}

TEST_F(CCameraTest, PitchDownLosesHeightUntilTheEyeHeight)
{
    for (bool bWalk : {true, false})
    {
        CCamera& c = Camera(1);
        Pose().m_bWalkMode = bWalk;
        Pose().m_adPosition = {0, 0, 400};
        Pose().m_dPitch = -10;
        c.SetMoveKeys(1, 0);
        Run(c, 20.0);
        EXPECT_NEAR(Pose().m_adPosition[2], 10.0, bWalk ? 1e-3 : 1e-9) << bWalk;
        c.SetMoveKeys(0, 0);
    }
}

TEST_F(CCameraTest, WalkModeNeverSinksIntoARisingSlopeAtLowFrameRates)
{
    m_cWorld.m_fnHeight = [](double x, double) { return static_cast<float>(std::max(0.0, x) * 0.8); };
    CCamera& c = Camera(1);
    Pose().m_adPosition = {0, 0, 10};
    Pose().m_dHeading = 0;
    c.SetSpeedFactor(5);
    c.SetMoveKeys(1, 0);
    for (int i = 0; i < 40; ++i)
    {
        m_dTime += 0.5;
        c.Update(m_dTime, 0.5, false); // 2 frames per second uphill
        const auto& p = Pose().m_adPosition;
        ASSERT_GE(p[2], m_cWorld.TerrainHeight(p[0], p[1]) + 10.0 - 1e-6) << i;
    }
}

TEST_F(CCameraTest, DragCameraGlidesAfterReleaseUntilTheNextClick)
{
    CCamera& c = Camera(0);
    Pose().m_dHeading = 0;
    c.OnMouseButton(1, 0, 100, 100);
    c.OnMouseMove(100, 50); // dragged 50 pixels up
    const double dHeading = Pose().m_dHeading;
    EXPECT_GT(HorizontalSpeed(c, 1.0), 9.9);
    c.OnMouseButton(1, 1, 100, 50);
    EXPECT_NEAR(HorizontalSpeed(c, 1.0), 50 * 0.2, 1e-6) << "keeps the last drag after the release";
    EXPECT_GT(Pose().m_adPosition[0], 0) << "dragging up moves forward";
    for (int nButton : {1, 3})
    {
        c.OnMouseButton(nButton, 0, 10, 10);
        c.OnMouseButton(nButton, 1, 10, 10);
        EXPECT_NEAR(HorizontalSpeed(c, 1.0), 0, 1e-9) << nButton;
    }
    EXPECT_DOUBLE_EQ(Pose().m_dHeading, dHeading);
    // Turning with the left button, tilting with the middle one, pitch held in -170..-10.
    c.OnMouseButton(1, 0, 0, 0);
    c.OnMouseMove(20, 0);
    EXPECT_NEAR(Pose().m_dHeading, dHeading - 3, 1e-9);
    c.OnMouseButton(2, 0, 0, 0);
    c.OnMouseMove(0, 10000);
    EXPECT_DOUBLE_EQ(Pose().m_dPitch, -10);
    c.OnMouseMove(0, -10000);
    EXPECT_DOUBLE_EQ(Pose().m_dPitch, -170);
}

TEST_F(CCameraTest, OrbitDistanceStaysWithinItsLimits)
{
    COrbitCamera& c = static_cast<COrbitCamera&>(Camera(2));
    c.Activate(true);
    EXPECT_GE(c.Distance(), 60);
    EXPECT_LE(c.Distance(), 120);
    c.OnMouseButton(3, 0, 0, 0);
    for (int y : {-5000, 5000, -100, 100000})
    {
        c.OnMouseMove(0, y);
        EXPECT_GE(c.Distance(), 20);
        EXPECT_LE(c.Distance(), 500);
        Run(c, 5.0);
        // The camera follows the distance smoothly (the controller may overshoot a little).
        double d = std::hypot(Pose().m_adPosition[0] - m_sHeli.m_adPosition[0],
                              Pose().m_adPosition[1] - m_sHeli.m_adPosition[1]);
        EXPECT_LE(d, c.Distance() * 1.01);
    }
}

TEST_F(CCameraTest, RoamingCameraLooksFixedWhenTheSunIsNotLookedAt)
{
    // Find a generator state that makes the roaming camera choose to look at the sun.
    CRoamingCamera& c = static_cast<CRoamingCamera&>(Camera(5));
    c.Activate(false); // the first activation seeds and keeps plan 1, mode 0
    EXPECT_EQ(c.ViewMode(), 0);
    EXPECT_EQ(c.HeadingPlan(), 1);
    std::uint32_t uiSeed = 0;
    for (; uiSeed < 1000; ++uiSeed)
    {
        std::istringstream cOn("look_at_sun 1\n");
        CForestConfig::Parse(cOn);
        ProcessSrand(uiSeed);
        c.Activate(true);
        if (c.ViewMode() == 3)
            break;
    }
    ASSERT_LT(uiSeed, 1000u);
    Run(c, 0.5);
    const double dSunHeading = std::atan2(m_afSun[1], m_afSun[0]) * 57.29578;
    EXPECT_NEAR(std::remainder(Pose().m_dHeading - dSunHeading, 360.0), 0, 3.0) << "looks at the sun";

    std::istringstream cOff("look_at_sun 0\n");
    CForestConfig::Parse(cOff);
    ProcessSrand(uiSeed);
    c.Activate(true);
    EXPECT_EQ(c.ViewMode(), 1);
    Run(c, 0.1);
    const double dHeading = Pose().m_dHeading, dPitch = Pose().m_dPitch;
    Run(c, 0.1);
    // A fixed look drifts only slowly (at most 4 and 1 degrees per second).
    EXPECT_NEAR(Pose().m_dHeading, dHeading, 1.0);
    EXPECT_NEAR(Pose().m_dPitch, dPitch, 1.0);
}

TEST_F(CCameraTest, TourKeepsEveryCameraAboveTheGroundAndInsideTheMap)
{
    m_cWorld.m_fnHeight = [](double x, double y) {
        return static_cast<float>(300.0 + 250.0 * std::sin(x / 700.0) * std::cos(y / 500.0));
    };
    m_cWorld.m_fSide = 20000.0f;
    std::istringstream cOn("look_at_sun 1\n");
    CForestConfig::Parse(cOn);
    double dNextChange = 0;
    int nCurrent = 5;
    Camera(5).Activate(false);
    const double dEdge = 0.35 * m_cWorld.m_fSide;
    int nChanges = 0;
    for (int nFrame = 0; nFrame < 10 * 60 * 30; ++nFrame)
    {
        m_dTime += 1.0 / 30.0;
        // The helicopter circles above the hills.
        m_sHeli.m_adPosition = {3000 * std::cos(m_dTime / 40), 3000 * std::sin(m_dTime / 40), 900};
        m_sHeli.m_dHeading = m_dTime / 40 * 57.29578 + 90;
        if (m_dTime > dNextChange)
        {
            nCurrent = ProcessRand() * (1.0 / 32767.0) < 0.6 ? 5 : 2 + ProcessRand() % 4;
            Camera(nCurrent).Activate(true);
            dNextChange = m_dTime + Camera(nCurrent).GetDuration();
            ++nChanges;
        }
        Camera(nCurrent).Update(m_dTime, 1.0 / 30.0, true);
        const auto& p = Pose().m_adPosition;
        ASSERT_GE(p[2], m_cWorld.TerrainHeight(p[0], p[1]) + 10.0 - 1e-6) << "camera " << nCurrent << " frame " << nFrame;
        ASSERT_TRUE(std::isfinite(Pose().m_dHeading) && std::isfinite(Pose().m_dPitch));
        ASSERT_GE(Pose().m_dPitch, -180.0);
        ASSERT_LE(Pose().m_dPitch, 0.0);
        if (nCurrent == 5)
        {
            ASSERT_LE(std::fabs(p[0]), dEdge + 1e-6);
            ASSERT_LE(std::fabs(p[1]), dEdge + 1e-6);
        }
    }
    EXPECT_GT(nChanges, 40);
}

TEST_F(CCameraTest, RoamingCameraStartsLookingIntoTheForestNotAtABareSlope)
{
    // Forest on the flat west side up to x = 200; from x = 0 a bare 45-degree slope rises east.
    m_cWorld.m_fSide = 2000.0f;
    m_cWorld.m_fnHeight = [](double x, double) { return static_cast<float>(std::max(0.0, x)); };
    m_cWorld.m_fnObjects = [](double x, double) { return x < 200.0; };
    std::istringstream cOn("look_at_sun 1\n");
    CForestConfig::Parse(cOn);
    CRoamingCamera& c = static_cast<CRoamingCamera&>(Camera(5));
    int nNear = 0, nFarEast = 0;
    for (int nStart = 0; nStart < 300; ++nStart)
    {
        c.Activate(true);
        if (c.ViewMode() == 2 || c.ViewMode() == 3)
            continue; // those look at the helicopter or the sun
        m_dTime += 1.0 / 30.0;
        c.Update(m_dTime, 1.0 / 30.0, true);
        const auto& p = Pose().m_adPosition;
        const double h = Pose().m_dHeading * 0.017453292519943295;
        const double dEye = m_cWorld.TerrainHeight(p[0], p[1]) + 10.0;
        const double dAhead = m_cWorld.TerrainHeight(p[0] + 100.0 * std::cos(h), p[1] + 100.0 * std::sin(h));
        if (p[0] > -300.0)
        {
            ++nNear;
            EXPECT_LT(dAhead - dEye, 100.0 * std::tan(0.21)) << "start " << nStart << " at x " << p[0]
                                                            << " faces the slope, heading " << Pose().m_dHeading;
        }
        else if (std::cos(h) > 0.7 && p[0] < -600.0)
            ++nFarEast; // far from the slope the drawn heading stands
    }
    EXPECT_GT(nNear, 40);
    EXPECT_GT(nFarEast, 3);
}

TEST_F(CCameraTest, FlyByCameraStandsWhereItSeesTheHelicopterOverAHill)
{
    // The helicopter flies east at 150 feet; a bare ridge crosses the view from every place
    // the fly-by may choose, 150 to 250 feet in front of the helicopter.
    m_sHeli.m_adPosition = {0, 0, 150};
    m_sHeli.m_dHeading = 0;
    m_cWorld.m_fnObjects = [](double, double) { return false; };
    struct SCase
    {
        const char* szWorld;
        std::function<float(double, double)> fnHeight;
        double dHighest; // the tallest stand the rule allows there
    };
    const SCase asCases[] = {
        {"flat", [](double, double) { return 0.0f; }, 70.0},
        {"ridge", [](double x, double y) { return std::hypot(x, y) > 150 && std::hypot(x, y) < 250 ? 120.0f : 0.0f; }, 400.0},
        // A cliff no stand can see over on the left of the course: the right side is taken.
        {"cliff on the left",
         [](double x, double y) { return y > 0 && std::hypot(x, y) > 150 && std::hypot(x, y) < 250 ? 600.0f : 0.0f; },
         70.0},
    };
    for (const SCase& c : asCases)
    {
        m_cWorld.m_fnHeight = c.fnHeight;
        int nStands = 0;
        for (int i = 0; i < 40; ++i)
        {
            Camera(3).Activate(true);
            const auto p = Pose().m_adPosition;
            const double g = m_cWorld.TerrainHeight(p[0], p[1]);
            EXPECT_GE(p[2], g + 10.0 - 1e-9) << c.szWorld;
            EXPECT_LE(p[2], g + c.dHighest + 1e-9) << c.szWorld;
            if (std::hypot(p[0], p[1]) < 300.0)
                continue; // standing on the ridge itself
            ++nStands;
            // Nothing of the ground rises into the line to the helicopter, and the stand is no
            // higher than the lowest clear one allows (give or take a step and the clearance, or the rule's own 10 to 70 feet).
            auto clear = [&](double z)
            {
                for (double t = 0.05; t < 0.95; t += 0.01)
                    if (z + (150.0 - z) * t <= m_cWorld.TerrainHeight(p[0] * (1 - t), p[1] * (1 - t)))
                        return false;
                return true;
            };
            ASSERT_TRUE(clear(p[2])) << c.szWorld << " stand " << i << " at z " << p[2];
            double dLowest = g + 10.0;
            while (!clear(dLowest))
                dLowest += 1.0;
            EXPECT_LE(p[2], std::max(dLowest + 30.0, g + 70.0)) << c.szWorld << " stand " << i;
        }
        EXPECT_GT(nStands, 20) << c.szWorld;
    }
}

TEST_F(CCameraTest, RoamingCameraStaysInsideTheMapWithBoundedPitch)
{
    m_cWorld.m_fSide = 1000.0f; // edge at 350 feet
    CRoamingCamera& c = static_cast<CRoamingCamera&>(Camera(5));
    double dFarthest = 0;
    for (int nPlan = 0; nPlan < 12; ++nPlan)
    {
        c.Activate(true);
        for (int i = 0; i < 30 * 40; ++i)
        {
            m_dTime += 1.0 / 30.0;
            c.Update(m_dTime, 1.0 / 30.0, true);
            const auto& p = Pose().m_adPosition;
            ASSERT_LE(std::max(std::fabs(p[0]), std::fabs(p[1])), 350.0 + 1e-9) << nPlan;
            ASSERT_GE(Pose().m_dPitch, -170.0);
            ASSERT_LE(Pose().m_dPitch, -10.0);
            dFarthest = std::max(dFarthest, std::max(std::fabs(p[0]), std::fabs(p[1])));
        }
    }
    EXPECT_DOUBLE_EQ(dFarthest, 350.0) << "some plan reaches the edge";
}
