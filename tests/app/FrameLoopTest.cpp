// The frame loop's numbers: the sun on the screen, the sun's visible share, velocities and
// rates that must never become infinite, and the listener's sense of left and right.
#include "app/Camera.h"
#include "app/DemoApp.h"
#include "audio/AudioManager.h"
#include "audio/WaveWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
D3DXMATRIX ViewAlong(double dHeading, double dPitch, const std::array<double, 3>& vPos)
{
    CCamera::ResetPose();
    CCamera::Pose().m_dHeading = dHeading;
    CCamera::Pose().m_dPitch = dPitch;
    CCamera::Pose().m_adPosition = vPos;
    struct SFlat : ICameraWorld
    {
        float TerrainHeight(double, double) const override { return 0; }
        bool TerrainAllowsObjects(double, double) const override { return true; }
        float TerrainSide() const override { return 1000; }
        float TallestTreeHeight() const override { return 10; }
        bool CollideCamera(const std::array<double, 3>&, std::array<double, 3>&, double) override { return false; }
    } cWorld;
    SCameraTarget sTarget;
    return CCamera(cWorld, sTarget).GetViewMatrix();
}

D3DXMATRIX Projection(float fAspect)
{
    D3DXMATRIX m;
    D3DXMatrixPerspectiveFovRH(&m, 0.6981317f, fAspect, 1.0f, 50000.0f);
    return m;
}
}

TEST(SunProjection, PlacesTheSunAndItsBrightness)
{
    const float afCamera[3] = {100, 200, 50};
    const D3DXMATRIX mProjection = Projection(800.0f / 600.0f);
    struct SCase
    {
        const char* szName;
        double dHeading, dPitch;
        std::array<float, 3> afSun;
        bool bInFront;
        float fX, fY; // expected screen point (when in front)
        float fBrightness, fGlow;
    };
    const SCase asCases[] = {
        // Looking straight at the sun: screen centre, full brightness and glow.
        {"ahead", 90, -90, {0, 100000, 0}, true, 400, 300, 1, 1},
        // The sun behind the camera: no flare at all, however the division would land.
        {"behind", 90, -90, {0, -100000, 0}, false, 0, 0, 0, 0},
        // Almost straight above, a little behind: w is a tiny negative, never divided.
        {"above", 90, -90, {0, -100, 100000}, false, 0, 0, 0, 0},
    };
    for (const SCase& c : asCases)
    {
        const D3DXMATRIX mView = ViewAlong(c.dHeading, c.dPitch, {100, 200, 50});
        SSunProjection s = ProjectSun(mView, mProjection, 800, 600, afCamera, c.afSun.data());
        EXPECT_EQ(s.m_bInFront, c.bInFront) << c.szName;
        if (!c.bInFront)
            continue;
        EXPECT_NEAR(s.m_fX, c.fX, 0.5f) << c.szName;
        EXPECT_NEAR(s.m_fY, c.fY, 0.5f) << c.szName;
        EXPECT_NEAR(s.m_fBrightness, c.fBrightness, 1e-4f) << c.szName;
        EXPECT_NEAR(s.m_fGlow, c.fGlow, 1e-4f) << c.szName;
    }
    // A sun up and to the right lands in the upper right quarter; one far off screen is dim.
    const D3DXMATRIX mView = ViewAlong(90, -90, {100, 200, 50});
    const float afUpRight[3] = {10000, 100000, 10000};
    SSunProjection s = ProjectSun(mView, mProjection, 800, 600, afCamera, afUpRight);
    ASSERT_TRUE(s.m_bInFront);
    EXPECT_GT(s.m_fX, 400);
    EXPECT_LT(s.m_fY, 300);
    EXPECT_LT(s.m_fGlow, 1);
    // The glow falls with the square of the distance from the centre and is gone at 450 pixels.
    const float fR = std::hypot(s.m_fX - 400.0f, s.m_fY - 300.0f);
    ASSERT_LT(fR, 450.0f);
    EXPECT_NEAR(s.m_fGlow, 1.0f - (fR / 450.0f) * (fR / 450.0f), 1e-4f);
    // Odd window sizes: the screen mapping uses integer halves, so the view's centre is (400, 300).
    const float afAhead[3] = {0, 100000, 0};
    s = ProjectSun(mView, mProjection, 801, 601, afCamera, afAhead);
    EXPECT_NEAR(s.m_fX, 400.0f, 0.01f);
    EXPECT_NEAR(s.m_fY, 300.0f, 0.01f);
    const float afFarRight[3] = {90000, 100000, 0};
    s = ProjectSun(mView, mProjection, 800, 600, afCamera, afFarRight);
    ASSERT_TRUE(s.m_bInFront);
    EXPECT_GT(s.m_fX, 800 + 300);
    EXPECT_NEAR(s.m_fBrightness, 1.0f - 300 * 0.0033333334f, 1e-5f);
    EXPECT_FLOAT_EQ(s.m_fGlow, 0.0f);
}

TEST(SunVisibility, ShareOfTheSpherePixelsTheSceneLeavesVisible)
{
    constexpr unsigned c_uiNone = 2147483647u;
    struct SCase
    {
        unsigned uiVisible, uiWhole;
        float fLast, fVisible;
    };
    const SCase asCases[] = {
        {c_uiNone, 400, 0.3f, 1.0f}, {100, c_uiNone, 0.3f, 1.0f}, // no result: fully visible
        {0, 0, 0.3f, 0.3f},          {0, 0, 1.0f, 1.0f},          // off the screen: as it was
        {400, 400, 0.0f, 1.0f},      {100, 400, 1.0f, 0.25f},     {0, 800, 1.0f, 0.0f},
        {900, 800, 0.5f, 1.0f}, // never above 1
    };
    for (const SCase& c : asCases)
        EXPECT_FLOAT_EQ(SunVisibility(c.uiVisible, c.uiWhole, c_uiNone, c.fLast), c.fVisible)
            << c.uiVisible << " of " << c.uiWhole;
    // The first frame already counts a half-hidden sun as half hidden: there is no earlier
    // frame with the sun in the open to compare with.
    EXPECT_FLOAT_EQ(SunVisibility(200, 400, c_uiNone, 1.0f), 0.5f);
}

TEST(SunVisibility, OcclusionSphereStaysInsideTheFarPlaneAtTheSameSize)
{
    // Each sample environment's sun and the far planes of its detail levels (visibility in feet).
    struct SCase
    {
        std::array<float, 3> afLight;
        float fFar;
    };
    const SCase asCases[] = {
        {{0.55f, 0.0f, 0.4f}, 0.6f * 5280.0f}, {{0.55f, 0.0f, 0.4f}, 0.4f * 5280.0f}, // misty, short views
        {{0.8f, 0.0f, 0.9f}, 0.8f * 5280.0f},  {{0.6f, 0.0f, 1.0f}, 1.2f * 5280.0f},
        {{-0.6f, 0.0f, 0.55f}, 1.6f * 5280.0f}, {{0.0f, 0.6f, 0.8f}, 50000.0f},
    };
    const std::array<float, 3> afCamera = {1200.0f, -800.0f, 350.0f};
    const float fRadius = 100.0f;
    for (const SCase& c : asCases)
    {
        const SSunSphere s = PlaceSunSphere(afCamera, c.afLight, fRadius, c.fFar);
        const float fLength = std::hypot(c.afLight[0], c.afLight[1], c.afLight[2]);
        float afOffset[3], fDistance = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            afOffset[i] = s.m_afCentre[i] - afCamera[i];
            fDistance += afOffset[i] * afOffset[i];
        }
        fDistance = std::sqrt(fDistance);
        EXPECT_LE(fDistance + fRadius * s.m_fScale, c.fFar * 0.95f) << "far plane " << c.fFar;
        // Along the sun, and the same angle on the screen as at 5000 x light_dir.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(afOffset[i] / fDistance, c.afLight[i] / fLength, 1e-5f);
        EXPECT_NEAR(fRadius * s.m_fScale / fDistance, fRadius / (5000.0f * fLength), 1e-6f);
        if (5000.0f * fLength + fRadius < 0.8f * c.fFar)
        {
            EXPECT_FLOAT_EQ(s.m_fScale, 1.0f) << "where the far plane allows, it stays at 5000 x light_dir";
        }
    }
}

TEST(FrameNumbers, VelocityKeepsTheLastValueWhenNoTimePassed)
{
    const std::array<float, 3> afLast = {1, 2, 3};
    EXPECT_EQ(LimitedVelocity({10, 0, 0}, {0, 0, 0}, 0.0f, 150.0f, afLast), afLast);
    EXPECT_EQ(LimitedVelocity({10, 0, 0}, {0, 0, 0}, -0.1f, 150.0f, afLast), afLast);
    std::array<float, 3> v = LimitedVelocity({10, 0, 0}, {0, 0, 0}, 0.5f, 150.0f, afLast);
    EXPECT_FLOAT_EQ(v[0], 20.0f);
    // Limited to its length, direction kept.
    v = LimitedVelocity({300, 400, 0}, {0, 0, 0}, 1.0f, 150.0f, afLast);
    EXPECT_NEAR(std::hypot(v[0], v[1]), 150.0f, 1e-3f);
    EXPECT_NEAR(v[0] / v[1], 0.75f, 1e-5f);
    const float fInf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(LimitedVelocity({fInf, 0, 0}, {0, 0, 0}, 1.0f, 150.0f, afLast), afLast);
}

TEST(FrameNumbers, ElapsedThatWentBackOrIsNoNumberCountsAsNone)
{
    const float fInf = std::numeric_limits<float>::infinity();
    const struct
    {
        float fIn, fOut;
    } aCases[] = {{0.0333f, 0.0333f}, {2.5f, 2.5f},  {0.0f, 0.0f},   {-0.0333f, 0.0f},
                  {-1e6f, 0.0f},      {fInf, 0.0f},  {-fInf, 0.0f},  {std::nanf(""), 0.0f}};
    for (const auto& c : aCases)
        EXPECT_EQ(UsableElapsed(c.fIn), c.fOut) << c.fIn;
}

TEST(FrameNumbers, RatesSkipFramesUnderNineTenthsOfAMillisecond)
{
    SFrameStats s;
    s.m_nSceneTriangles = 1000;
    s.m_nTreesRendered = 50;
    SampleFrameRates(s, 0.0101f); // 10.1 ms: 1000 x 1000 / 9.2
    EXPECT_NEAR(s.m_fMillisecondsPerFrame, 10.1f, 1e-3f);
    EXPECT_NEAR(s.m_fTrianglesPerSecond, 1000.0f * 1000.0f / 9.2f, 1.0f);
    EXPECT_NEAR(s.m_fTreesPerSecond, 50.0f * 1000.0f / 10.1f, 0.1f);
    const SFrameStats sBefore = s;
    for (float fElapsed : {0.0f, 0.0005f, 0.0009f, -1.0f})
    {
        SampleFrameRates(s, fElapsed);
        EXPECT_EQ(s.m_fTrianglesPerSecond, sBefore.m_fTrianglesPerSecond) << fElapsed;
        EXPECT_EQ(s.m_fMillisecondsPerFrame, sBefore.m_fMillisecondsPerFrame) << fElapsed;
        EXPECT_TRUE(std::isfinite(s.m_fTreesPerSecond));
    }
}

TEST(Listener, SoundOnTheCamerasLeftIsHeardOnTheLeft)
{
    audiotest::CScratchDir cDir;
    const std::string strTone = cDir.Write("tone.wav", audiotest::ToneWave(1, 44100, 1.0, 1000.0));
    int nWindow = 0;
    CAudioManager cAudio(CAudioManager::EOutput::Loopback);
    cAudio.Initialize(&nWindow);
    const int nId = cAudio.AddSound(strTone.c_str(), true, false, 0);
    ASSERT_GE(nId, 0);
    cAudio.SetDistances(nId, 10.0f, 1000.0f);
    cAudio.Play(nId, true, 0);
    struct SCase
    {
        double dHeading;          // the camera's view, degrees
        std::array<float, 3> afSound; // relative to the camera
        int nLouder;              // -1 left, +1 right
    };
    // Heading 90 looks along +y: -x is on the left. Heading 0 looks along +x: +y is left.
    const SCase asCases[] = {{90, {-40, 0, 0}, -1}, {90, {40, 0, 0}, +1}, {0, {0, 40, 0}, -1}, {180, {0, 40, 0}, +1}};
    for (const SCase& c : asCases)
    {
        const std::array<double, 3> vCamera = {500, -300, 20};
        const D3DXMATRIX m = ViewAlong(c.dHeading, -90, vCamera);
        PlaceListener(cAudio, {500, -300, 20}, {m(0, 2), m(1, 2), m(2, 2)});
        cAudio.SetPosition(nId, 500 + c.afSound[0], -300 + c.afSound[1], 20 + c.afSound[2]);
        cAudio.CommitListener();
        std::vector<std::int16_t> v(8192 * 2);
        cAudio.GetSoundManager().RenderLoopback(v.data(), 8192);
        cAudio.GetSoundManager().RenderLoopback(v.data(), 8192);
        const double fBalance = audiotest::ChannelDb(v, 2, 1) - audiotest::ChannelDb(v, 2, 0);
        EXPECT_GT(fBalance * c.nLouder, 5.0) << "heading " << c.dHeading << " sound " << c.afSound[0] << ","
                                             << c.afSound[1];
    }
}

TEST(ViewForward, PointsWhereTheCameraLooks)
{
    // A point a little along the direction must come out in front of the camera at the
    // screen's centre, for views all around and up and down.
    const std::array<double, 3> vPos{300, -200, 80};
    const D3DXMATRIX mProjection = Projection(16.0f / 9.0f);
    for (double dHeading : {0.0, 90.0, 200.0, 315.0})
        for (double dPitch : {-90.0, -60.0, -120.0, -20.0})
        {
            const D3DXMATRIX mView = ViewAlong(dHeading, dPitch, vPos);
            const std::array<float, 3> v = ViewForward(mView);
            EXPECT_NEAR(std::hypot(v[0], v[1], v[2]), 1.0f, 1e-4f);
            const float p[4] = {static_cast<float>(vPos[0]) + 50 * v[0], static_cast<float>(vPos[1]) + 50 * v[1],
                                static_cast<float>(vPos[2]) + 50 * v[2], 1.0f};
            D3DXMATRIX m;
            D3DXMatrixMultiply(&m, &mView, &mProjection);
            float q[4] = {0, 0, 0, 0}; // the point as a row vector times view and projection
            for (int j = 0; j < 4; ++j)
                for (int i = 0; i < 4; ++i)
                    q[j] += p[i] * m(i, j);
            const std::string strWhere = "heading " + std::to_string(dHeading) + ", pitch " + std::to_string(dPitch);
            ASSERT_GT(q[3], 0.0f) << strWhere << ": behind the camera";
            EXPECT_NEAR(q[0] / q[3], 0.0f, 1e-4f) << strWhere;
            EXPECT_NEAR(q[1] / q[3], 0.0f, 1e-4f) << strWhere;
        }
}
