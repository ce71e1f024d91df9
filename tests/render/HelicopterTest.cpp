// The helicopter: loading its parts, its flight by autopilot over hills for 30 simulated
// minutes, its edge cases, and its drawing offscreen.
#include "render/Helicopter.h"
#include "render/MeshBox.h"
#include "render/TreeScene.h"

#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "core/ProcessRandom.h"
#include "platform/gfx/Effect.h"
#include "terrain/Terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
constexpr float c_fHalfSize = 3000.0f;   // the world spans -3000..3000 in x and y
constexpr float c_fTerrainHeight = 800.0f; // heights -400..400
constexpr float c_fStartHeight = 60.0f;

// A 32-bit height map of rolling hills with a steep ridge (height in alpha).
void WriteHeightMap(const std::filesystem::path& cPath, int nSize)
{
    // The 18-byte TGA header: type 2 is uncompressed true colour, width and height are stored low
    // byte first, and each pixel has 32 bits, 8 of them alpha.
    std::vector<unsigned char> v(18, 0);
    v[2] = 2;
    v[12] = static_cast<unsigned char>(nSize), v[13] = static_cast<unsigned char>(nSize >> 8);
    v[14] = static_cast<unsigned char>(nSize), v[15] = static_cast<unsigned char>(nSize >> 8);
    v[16] = 32;
    v[17] = 8;
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const double fx = x / static_cast<double>(nSize), fy = y / static_cast<double>(nSize);
            // The hills stay within 0.3 +/- 0.25. The ridge adds up to 0.45 at fx = 0.55 and drops
            // to about a third of that 0.04 of the map's width to either side. The sum therefore
            // lies between 0.05 and 1.0, and the clamp only guards the conversion to a byte if the
            // formula is changed.
            double h = 0.5 + 0.25 * std::sin(fx * 12.0) * std::cos(fy * 9.0) + 0.45 * std::exp(-std::pow((fx - 0.55) * 25.0, 2.0)) - 0.2;
            h = std::clamp(h, 0.0, 1.0);
            v.insert(v.end(), {255, 255, 255, static_cast<unsigned char>(h * 255.0)});
        }
    std::ofstream(cPath, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

class CHelicopterTest : public ::testing::Test
{
protected:
    // Runs once for the suite. The configuration and the terrain are process-wide, so all tests
    // here fly over the same ground with the same parts, and none may change either without
    // restoring it.
    static void SetUpTestSuite()
    {
        s_pScene = std::make_unique<CTreeScene>(128, 128);
        ASSERT_TRUE(s_pScene->Valid()) << s_pScene->Error();
        const std::filesystem::path cDir = s_pScene->Directory();
        std::filesystem::create_directories(cDir / "meshes");
        // The body is red (208 against 32 of blue) and both rotors blue (32 against 208), which is
        // how DrawsItsPartsWhereItIs tells their pixels apart.
        WriteSolidDds(cDir / "meshes" / "body.dds", 4, 0xffd04020);
        WriteSolidDds(cDir / "meshes" / "rotor.dds", 4, 0xff2040d0);
        ASSERT_TRUE(WriteMeshModelFile((cDir / "body.mdl").string(), Box(2.0f, 6.0f, 2.0f, "body.dds")));
        ASSERT_TRUE(WriteMeshModelFile((cDir / "rotor.mdl").string(), Box(9.0f, 0.5f, 0.1f, "rotor.dds")));
        ASSERT_TRUE(WriteMeshModelFile((cDir / "tail.mdl").string(), Box(0.1f, 0.3f, 1.5f, "rotor.dds")));
        // The map has to be in the data directory before the terrain is reset and sampled.
        WriteHeightMap(cDir / "HeightMap.tga", 128);
        CForestConfig::Reset();
        std::istringstream cEnv("data_dir " + cDir.string() +
                                "\nbegin_helicopter\nbody body.mdl 0 0 0\nrotor rotor.mdl 0 0 2.5 0\n"
                                "tailrotor tail.mdl 0 -7 0.5 0\nsaturation 1\nend_helicopter\n");
        CForestConfig::Parse(cEnv);
        ResetTerrain();
        SetTerrainBounds(-c_fHalfSize, -c_fHalfSize, -c_fTerrainHeight / 2, c_fHalfSize, c_fHalfSize,
                         c_fTerrainHeight / 2);
    }
    static void TearDownTestSuite()
    {
        // Clears the process-wide state for suites that run later in the same program, and
        // releases the scene here instead of during static destruction.
        ResetTerrain();
        CForestConfig::Reset();
        s_pScene.reset();
    }
    // A failed ASSERT in SetUpTestSuite only leaves that function and the tests still run, so each
    // one checks the scene again.
    void SetUp() override { ASSERT_TRUE(s_pScene && s_pScene->Valid()); }

    // Callers seed with ProcessSrand first, so that a flight is the same on every run.
    static std::unique_ptr<CHelicopter> Loaded(bool bAutopilot = true)
    {
        auto p = std::make_unique<CHelicopter>();
        EXPECT_TRUE(p->Load(CForestConfig::DataDir(), c_fStartHeight));
        p->SetAutopilot(bAutopilot);
        return p;
    }
    static double Ground(const CHelicopter& c)
    {
        return GetTerrainSample(static_cast<float>(c.GetPosition()[0]), static_cast<float>(c.GetPosition()[1])).m_fHeight;
    }
    // The smallest angle between two headings in degrees, 0 to 180. fmod keeps the sign, so the
    // difference may need wrapping from either side: 350 and 10 give 340, then -20, then 20.
    static double AngleGap(double a, double b)
    {
        double d = std::fmod(a - b, 360.0);
        if (d > 180.0)
            d -= 360.0;
        if (d < -180.0)
            d += 360.0;
        return std::fabs(d);
    }

    static std::unique_ptr<CTreeScene> s_pScene;
};
std::unique_ptr<CTreeScene> CHelicopterTest::s_pScene;
} // namespace

TEST_F(CHelicopterTest, LoadsItsPartsAndStartsAboveTheCentre)
{
    ProcessSrand(5);
    auto p = Loaded();
    ASSERT_TRUE(p->IsLoaded());
    EXPECT_EQ(p->GetBodyModels().size(), 1u);
    // The start height counts from the ground at the centre, while the clearance is 23.64 more:
    // 83.64 for a start height of 60.
    EXPECT_NEAR(p->GetPosition()[2], GetTerrainSample(0, 0).m_fHeight + c_fStartHeight, 1e-3);
    EXPECT_NEAR(p->GetClearance(), 23.64 + c_fStartHeight, 1e-9);
    EXPECT_EQ(p->GetBodyModels()[0]->GetKind(), CMeshModel::KIND_STANDARD);
    // Probe points: scaled by 4 and turned by the heading, within the body's box grown by 4.
    for (const auto& a : p->GetProbePoints())
    {
        // Only the horizontal distance is checked. Turning by the heading doesn't change it, so
        // the limit, 4 * hypot(2, 6) or about 25.3, holds for whatever heading the start gives.
        const double dx = a[0] - p->GetPosition()[0], dy = a[1] - p->GetPosition()[1];
        EXPECT_LE(std::hypot(dx, dy), 4.0 * std::hypot(2.0, 6.0) + 1e-3);
    }

    // No body part: no helicopter.
    SHelicopterData sNoBody;
    // The rotor is taken from the parsed configuration, so the missing body is the only reason for
    // the load to fail.
    sNoBody.m_vRotor = CForestConfig::HelicopterData()->m_vRotor;
    CHelicopter cNone;
    EXPECT_FALSE(cNone.Load(CForestConfig::DataDir(), c_fStartHeight, &sNoBody));
    EXPECT_FALSE(cNone.IsLoaded());
    cNone.Update(1.0, 0.1, c_fHalfSize, nullptr); // does nothing
}

TEST_F(CHelicopterTest, AutopilotFliesHalfAnHourSafely)
{
    ProcessSrand(11);
    auto p = Loaded();
    const double dStep = 1.0 / 30.0;
    double dNextManoeuvre = 10.0;
    int nManoeuvres = 0, nJudged = 0, nReached = 0;
    double dWindowStart = 0.0, dNeeded = 0.0;
    bool bWindowClean = false;
    // -1 means no manoeuvre has been drawn yet, so there is nothing to judge at the first one.
    int nKind = -1;
    double dMinClearance = 1e9;
    // 54000 steps of 1/30 second make 1800 simulated seconds.
    for (int n = 1; n <= 30 * 60 * 30; ++n)
    {
        const double dTime = n * dStep;
        if (dTime >= dNextManoeuvre)
        {
            // The previous manoeuvre, unless the autopilot overrode it (edge turn, climb) or the
            // next came before the time it needs: the turn or speed change at its rate limit
            // plus three seconds for the two controller stages to settle.
            if (nKind >= 0 && bWindowClean && dTime - dWindowStart >= dNeeded)
            {
                ++nJudged;
                const bool bHeading = AngleGap(p->GetHeading(), p->GetHeadingTarget()) < 10.0;
                const bool bSpeed = std::fabs(p->GetSpeed() - p->GetSpeedTarget()) < 10.0;
                // Only what the manoeuvre drew is judged: kind 0 the heading, kind 1 the speed,
                // kind 2 both.
                const bool bReached = nKind == 1 ? bSpeed : nKind == 0 ? bHeading : bHeading && bSpeed;
                nReached += bReached ? 1 : 0;
                if (!bReached)
                    std::printf("missed: kind %d at %.1f s, heading %.1f / %.1f, speed %.1f / %.1f\n", nKind, dTime,
                                p->GetHeading(), p->GetHeadingTarget(), p->GetSpeed(), p->GetSpeedTarget());
            }
            nKind = (ProcessRand() % 10001) % 3;
            if (nKind == 0)
                p->DrawHeadingTarget();
            else if (nKind == 1)
                p->DrawSpeedTarget();
            else
                p->DrawAllTargets();
            // The next manoeuvre follows after 4 to 6 seconds. At 6 seconds apart, the 1790
            // seconds after the first still hold nearly 300 of them, which is where the limit of
            // 250 below gets its margin.
            dNextManoeuvre = dTime + 4.0 + 2.0 * ProcessRand() / 32767.0;
            dWindowStart = dTime;
            // Must come after the draw, since it measures the way to the new targets. Heading and
            // speed change at the same time, so the slower of the two decides.
            dNeeded = 3.0 + std::max(AngleGap(p->GetHeading(), p->GetHeadingTarget()) / CHelicopter::c_dHeadingRate,
                                     std::fabs(p->GetSpeed() - p->GetSpeedTarget()) / CHelicopter::c_dManualRate);
            bWindowClean = true;
            ++nManoeuvres;
        }
        p->Update(dTime, dStep, c_fHalfSize, nullptr);
        const double* x = p->GetPosition();
        // ASSERT ends the flight at the first bad step, so the message names the step where the
        // trouble began instead of repeating it for all that follow.
        ASSERT_TRUE(std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]) && std::isfinite(p->GetHeading()))
            << "step " << n;
        ASSERT_LE(std::fabs(x[0]), c_fHalfSize) << "step " << n;
        ASSERT_LE(std::fabs(x[1]), c_fHalfSize) << "step " << n;
        // Measured against the ground under the new position, so a slope rising faster than the
        // helicopter climbs would show up here.
        const double dAbove = x[2] - Ground(*p);
        ASSERT_GE(dAbove, CHelicopter::c_dGroundOffset - 1e-3) << "step " << n;
        dMinClearance = std::min(dMinClearance, dAbove);
        // One such step spoils the whole window up to the next manoeuvre. The limit is 0.35 * 3000
        // = 1050 from the centre in x or y. The flag is set before Update, so the manoeuvre's
        // first step counts too.
        if (p->IsClimbing() || std::fabs(x[0]) > 0.35 * c_fHalfSize || std::fabs(x[1]) > 0.35 * c_fHalfSize)
            bWindowClean = false;
    }
    std::printf("manoeuvres %d, judged %d, reached %d; lowest %.1f ft above ground\n", nManoeuvres, nJudged, nReached,
                dMinClearance);
    EXPECT_GT(nManoeuvres, 250);
    // Without this lower limit the comparison below would also pass if no manoeuvre had been
    // judged at all.
    EXPECT_GT(nJudged, 40);
    EXPECT_EQ(nReached, nJudged);
}

TEST_F(CHelicopterTest, EdgeCases)
{
    // A frame time above one second moves and turns nothing.
    ProcessSrand(3);
    auto p = Loaded();
    const double adStart[3] = {p->GetPosition()[0], p->GetPosition()[1], p->GetPosition()[2]};
    const double dHeading = p->GetHeading(), dRotor = p->GetRotorAngle();
    // The frame time of 1.5 is over the limit of one second. The comparisons below are exact
    // because the values must be left untouched, not just nearly the same.
    p->Update(5.0, 1.5, c_fHalfSize, nullptr);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p->GetPosition()[i], adStart[i]);
    EXPECT_EQ(p->GetHeading(), dHeading);
    EXPECT_EQ(p->GetRotorAngle(), dRotor);

    // Outside the world square: back over the centre at twice the clearance, controllers reset.
    p->Update(6.0, 0.1, 10.0, nullptr); // a world of half size 10 leaves it outside at once
    p->Update(6.1, 0.1, 10.0, nullptr);
    // One step beyond the edge is allowed for: 10 + 30 * 0.1 = 13.
    EXPECT_LE(std::fabs(p->GetPosition()[0]), 10.0 + 30.0 * 0.1);

    // A speed target below 0 flies backwards along the heading, with the keys too.
    auto q = Loaded(false);
    q->SetControl(CHelicopter::CONTROL_SLOWER, true);
    // 300 steps of 0.05 hold the key for 15 seconds, long enough to bring the speed below zero.
    for (int n = 0; n < 300; ++n)
        q->Update(n * 0.05, 0.05, c_fHalfSize, nullptr);
    EXPECT_LT(q->GetSpeed(), 0.0);
    // Headings are in degrees, counted from +x towards +y, so cos gives the x part and sin the y
    // part.
    const double h = q->GetHeading() * 3.14159265 / 180.0;
    const double adBefore[2] = {q->GetPosition()[0], q->GetPosition()[1]};
    q->Update(20.0, 0.05, c_fHalfSize, nullptr);
    // The step projected onto the heading; a negative value means the helicopter moved backwards,
    // whichever way it points.
    const double dAlong = (q->GetPosition()[0] - adBefore[0]) * std::cos(h) + (q->GetPosition()[1] - adBefore[1]) * std::sin(h);
    EXPECT_LT(dAlong, 0.0);
}

TEST_F(CHelicopterTest, OutsideTheWorldComesBackOverTheCentre)
{
    ProcessSrand(9);
    auto p = Loaded(false);
    p->SetControl(CHelicopter::CONTROL_FASTER, true);
    // Fly straight on with the autopilot off until it leaves a small world.
    bool bReturned = false;
    // Allows up to 100 seconds of flight and stops at the first return.
    for (int n = 0; n < 2000 && !bReturned; ++n)
    {
        const double dBefore = std::hypot(p->GetPosition()[0], p->GetPosition()[1]);
        p->Update(n * 0.05, 0.05, 500.0, nullptr);
        const double dAfter = std::hypot(p->GetPosition()[0], p->GetPosition()[1]);
        // The return shows as a jump within one step, from beyond 400 to within 20 of the centre.
        // Flight alone can't do that: 250 a second covers only 12.5 in 0.05 seconds.
        if (dBefore > 400.0 && dAfter < 20.0)
        {
            bReturned = true;
            EXPECT_NEAR(p->GetPosition()[2], GetTerrainSample(0, 0).m_fHeight + 2.0 * p->GetClearance(), 1.0);
        }
        // The edge may be overshot by one step at top speed, so the limit is 512.5.
        ASSERT_LE(std::fabs(p->GetPosition()[0]), 500.0 + 250.0 * 0.05);
    }
    EXPECT_TRUE(bReturned);
}

TEST_F(CHelicopterTest, DrawsItsPartsWhereItIs)
{
    ProcessSrand(4);
    auto p = Loaded();
    p->Update(0.1, 0.1, c_fHalfSize, nullptr);
    const double* x = p->GetPosition();
    const float afEye[3] = {static_cast<float>(x[0]) + 60.0f, static_cast<float>(x[1]) - 80.0f,
                            static_cast<float>(x[2]) + 40.0f};
    // The camera looks straight at the helicopter's position, which the check of the middle pixel
    // at the end relies on.
    const float afAt[3] = {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
    s_pScene->SetCamera(afEye, afAt, 50.0f);
    s_pScene->Clear();
    // Without culling, both sides of the boxes are drawn, so the pixel counts don't depend on
    // their winding.
    s_pScene->Device().SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    p->Render(&s_pScene->Effect());
    const std::vector<std::uint32_t> v = s_pScene->Read();
    // Saves the picture for viewing only when the environment variable names a folder; the checks
    // are the same either way.
    if (const char* sz = std::getenv("LUMERIA_SAVE_FRAMES"))
        SavePng(std::string(sz) + "/helicopter.png", 128, 128, v);
    unsigned nBody = 0, nRotor = 0;
    for (std::uint32_t u : v)
    {
        // Pixels are 0xAARRGGBB. Comparing red with blue instead of exact colours lets lighting
        // darken the parts, and the limit of 40 leaves out nearly black pixels, where the ratio
        // means little.
        const int r = (u >> 16) & 0xff, b = u & 0xff;
        nBody += r > 2 * b && r > 40 ? 1 : 0;
        nRotor += b > 2 * r && b > 40 ? 1 : 0;
    }
    EXPECT_GT(nBody, 200u);
    EXPECT_GT(nRotor, 20u);
    // Centred on the screen: the helicopter's position projects to the middle.
    EXPECT_NE(v[64 * 128 + 64] & 0xffffff, 0u);
}

TEST_F(CHelicopterTest, KeysSteerHeadingSpeedAndAltitude)
{
    // dSign is the direction in which the key must move the quantity: left raises the heading and
    // right lowers it.
    struct SCase
    {
        CHelicopter::EControl eControl;
        int nQuantity; // 0 heading, 1 speed, 2 altitude
        double dSign;
    };
    const SCase asCases[] = {{CHelicopter::CONTROL_LEFT, 0, 1.0},   {CHelicopter::CONTROL_RIGHT, 0, -1.0},
                             {CHelicopter::CONTROL_FASTER, 1, 1.0}, {CHelicopter::CONTROL_SLOWER, 1, -1.0},
                             {CHelicopter::CONTROL_CLIMB, 2, 1.0},  {CHelicopter::CONTROL_DESCEND, 2, -1.0}};
    for (const SCase& c : asCases)
    {
        // The same flight with and without the key held: the key makes the difference.
        double adValue[2];
        for (int nHeld = 0; nHeld < 2; ++nHeld)
        {
            // The same seed for both flights gives them the same start, so the key is the only
            // difference.
            ProcessSrand(21);
            auto p = Loaded(false);
            // Climb first so that descending has room above the ground.
            p->SetControl(CHelicopter::CONTROL_CLIMB, true);
            // 40 steps of 0.05 make 2 seconds, so the second part of the flight continues at time
            // 2.0.
            for (int n = 0; n < 40; ++n)
                p->Update(n * 0.05, 0.05, c_fHalfSize, nullptr);
            // The climb key is released before the tested key is set. The other way round, the
            // CONTROL_CLIMB case would lose its key and both flights would be the same.
            p->SetControl(CHelicopter::CONTROL_CLIMB, false);
            p->SetControl(c.eControl, nHeld == 1);
            for (int n = 0; n < 40; ++n)
                p->Update(2.0 + n * 0.05, 0.05, c_fHalfSize, nullptr);
            // Read before the longer run below, so both flights are compared after the same 4
            // seconds.
            adValue[nHeld] = c.nQuantity == 0 ? p->GetHeading() : c.nQuantity == 1 ? p->GetSpeed() : p->GetPosition()[2];
            // Speed keys stop at their limits.
            if (c.nQuantity == 1 && nHeld == 1)
            {
                // Another 20 seconds with the key still held bring the speed to its limit, 250
                // forwards or -10 backwards.
                for (int n = 0; n < 400; ++n)
                    p->Update(4.0 + n * 0.05, 0.05, c_fHalfSize, nullptr);
                EXPECT_NEAR(p->GetSpeed(), c.dSign > 0 ? 250.0 : -10.0, 5.0);
            }
        }
        // The sign turns the expected change positive: for CONTROL_RIGHT the held heading is the
        // lower one, and the negative difference times -1 must exceed 20.
        EXPECT_GT((adValue[1] - adValue[0]) * c.dSign, 20.0) << "control " << c.eControl;
    }
}
