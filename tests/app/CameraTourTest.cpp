// The automatic tour with the real helicopter: ten simulated minutes over hills with the
// director's camera changes and manoeuvres. The orbit, fly-by and chase cameras must keep the
// helicopter on screen, and no camera may sink below ten feet above the ground.
#include "app/Camera.h"
#include "core/ForestConfig.h"
#include "core/ProcessRandom.h"
#include "forest/CameraCollision.h"
#include "render/Helicopter.h"
#include "render/MeshBox.h"
#include "render/TreeScene.h"
#include "terrain/Terrain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
// Half the map's side in feet. The terrain bounds run from -4000 to 4000 on both axes, TerrainSide
// returns the full 8000 and the helicopter's update gets this same limit; change them together, or
// the camera's edge clamp no longer fits the ground.
constexpr float c_fHalfSide = 4000.0f;
constexpr float c_fRelief = 900.0f;
constexpr double c_dStep = 1.0 / 30.0;
constexpr float c_fAspect = 4.0f / 3.0f; // the narrowest screen the demo runs on

// Rolling hills with a ridge across the middle (height in alpha).
void WriteHills(const std::filesystem::path& cPath, int nSize)
{
    // An 18-byte TGA header: type 2 is uncompressed true colour, width and height are
    // little-endian 16-bit fields, and each pixel has 32 bits, 8 of them alpha. For a size of 96
    // the low bytes are 96 and the high bytes 0.
    std::vector<unsigned char> v(18, 0);
    v[2] = 2;
    v[12] = v[14] = static_cast<unsigned char>(nSize);
    v[13] = v[15] = static_cast<unsigned char>(nSize >> 8);
    v[16] = 32;
    v[17] = 8;
    for (int y = 0; y < nSize; ++y)
        for (int x = 0; x < nSize; ++x)
        {
            const double fx = x / double(nSize), fy = y / double(nSize);
            // The waves swing between 0.2 and 0.6, and the ridge adds up to 0.4 at fy = 0.45, so
            // crests reach about 1.0. The ridge fades to 1/e of its height 1/18 of the map away,
            // about 444 of the 8000 feet.
            double h = 0.4 + 0.2 * std::sin(fx * 14.0) * std::cos(fy * 11.0) +
                       0.4 * std::exp(-std::pow((fy - 0.45) * 18.0, 2.0));
            h = std::clamp(h, 0.0, 1.0);
            v.insert(v.end(), {255, 255, 255, static_cast<unsigned char>(h * 255.0)});
        }
    std::ofstream(cPath, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                 static_cast<std::streamsize>(v.size()));
}

class CTerrainWorld : public ICameraWorld
{
public:
    float TerrainHeight(double x, double y) const override
    {
        return GetTerrainSample(static_cast<float>(x), static_cast<float>(y)).m_fHeight;
    }
    bool TerrainAllowsObjects(double x, double y) const override
    {
        return GetTerrainSample(static_cast<float>(x), static_cast<float>(y)).m_bObject;
    }
    float TerrainSide() const override { return 2.0f * c_fHalfSide; }
    float TallestTreeHeight() const override { return 70.0f; }
    bool CollideCamera(const std::array<double, 3>& o, std::array<double, 3>& n, double s) override
    {
        if (n == o)
            return false;
        // With the hit flag false the step keeps its length and just the map-edge clamp applies,
        // at 0.35 x 8000 = 2800 feet from the centre on each axis. The returned edge flag is
        // dropped, so a camera is told that it hit nothing.
        FinishCameraStep(o, n, s, false, [](float x, float y) { return GetTerrainSample(x, y).m_fHeight; },
                         TerrainSide());
        return false;
    }
};

// Whether a world point lands inside the frame of a 40-degree perspective through the view.
bool InFrame(const D3DXMATRIX& mView, const double* p)
{
    D3DXMATRIX mProjection, mViewProjection;
    D3DXMatrixPerspectiveFovRH(&mProjection, 0.6981317f, c_fAspect, 1.0f, 20000.0f);
    D3DXMatrixMultiply(&mViewProjection, &mView, &mProjection);
    const D3DXVECTOR3 v(static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
    D3DXVECTOR4 c;
    D3DXVec3Transform(&c, &v, &mViewProjection);
    // Tested in clip space, before any division: a point behind the eye has a negative w and
    // fails. Since tan 20 degrees is 0.364, the frame 100 feet ahead reaches about 36 feet up or
    // down and 49 feet sideways.
    return c.w > 0.0f && std::fabs(c.x) <= c.w && std::fabs(c.y) <= c.w && c.z >= 0.0f && c.z <= c.w;
}

class CCameraTourTest : public ::testing::Test
{
protected:
    // Runs once for the suite. The texture, meshes and height map are on disk before the config
    // names their directory and the terrain is reset. A failed ASSERT leaves just this function,
    // so the test checks the scene again itself.
    static void SetUpTestSuite()
    {
        s_pScene = std::make_unique<CTreeScene>(64, 64);
        ASSERT_TRUE(s_pScene->Valid()) << s_pScene->Error();
        const std::filesystem::path cDir = s_pScene->Directory();
        std::filesystem::create_directories(cDir / "meshes");
        WriteSolidDds(cDir / "meshes" / "body.dds", 4, 0xffd04020);
        ASSERT_TRUE(WriteMeshModelFile((cDir / "body.mdl").string(), Box(2.0f, 6.0f, 2.0f, "body.dds")));
        ASSERT_TRUE(WriteMeshModelFile((cDir / "rotor.mdl").string(), Box(9.0f, 0.5f, 0.1f, "body.dds")));
        WriteHills(cDir / "HeightMap.tga", 96);
        CForestConfig::Reset();
        std::istringstream cEnv("data_dir " + cDir.string() +
                                "\nlook_at_sun 1\nbegin_helicopter\nbody body.mdl 0 0 0\n"
                                "rotor rotor.mdl 0 0 2.5 0\nend_helicopter\n");
        CForestConfig::Parse(cEnv);
        ResetTerrain();
        SetTerrainBounds(-c_fHalfSide, -c_fHalfSide, 0.0f, c_fHalfSide, c_fHalfSide, c_fRelief);
    }
    // Terrain and config are shared by the whole process, so both are reset for later suites
    // before the scene goes.
    static void TearDownTestSuite()
    {
        ResetTerrain();
        CForestConfig::Reset();
        s_pScene.reset();
    }
    static std::unique_ptr<CTreeScene> s_pScene;
};
std::unique_ptr<CTreeScene> CCameraTourTest::s_pScene;

// A constant seed source for CreateCameras. Together with the fixed ProcessSrand value it makes
// the tour repeatable, so a reported frame number can be found again.
unsigned FixedSeed()
{
    return 4321u;
}
} // namespace

TEST_F(CCameraTourTest, TourKeepsTheHelicopterInFrameAndEveryCameraAboveTheGround)
{
    ASSERT_TRUE(s_pScene && s_pScene->Valid());
    CCamera::ResetPose();
    ProcessSrand(17);
    CHelicopter cHeli;
    ASSERT_TRUE(cHeli.Load(CForestConfig::DataDir(), 70.0f));
    cHeli.SetAutopilot(true);

    // The world and the target are declared before the cameras and so are destroyed after them.
    CTerrainWorld cWorld;
    SCameraTarget sTarget;
    const std::array<float, 3> afSun{60000.0f, 30000.0f, 70000.0f};
    auto vCameras = CreateCameras(cWorld, sTarget, afSun, FixedSeed);
    // The cameras get sTarget once, at creation, so every new helicopter pose has to be copied
    // into this same object.
    auto fnTarget = [&] {
        const double* p = cHeli.GetPosition();
        sTarget.m_adPosition = {p[0], p[1], p[2]};
        sTarget.m_dHeading = cHeli.GetHeading();
        sTarget.m_dPitch = cHeli.GetPitch();
        sTarget.m_dRoll = cHeli.GetRoll();
    };
    fnTarget();

    // The loader's first camera, then the director as the frame loop runs it.
    int nCurrent = 5;
    vCameras[5]->Activate(false);
    double dNextChange = 10.0, dNextManoeuvre = 0.0;
    std::array<int, 6> anFrames{}, anInFrame{}, anActivations{};
    int nManoeuvres = 0;
    double dLowest = 1e9;
    for (int n = 1; n <= 10 * 60 * 30; ++n)
    {
        // Computed from the frame number instead of summed, so rounding does not build up over the
        // 18000 frames.
        const double dTime = n * c_dStep;
        if (dTime > dNextChange)
        {
            // Six draws in ten pick camera 5 outright; the rest spread evenly over 2 to 5. Camera
            // 5 thus gets about 70% of the changes and cameras 2, 3 and 4 about 10% each. The
            // current camera may be drawn again and is then activated anew.
            nCurrent = ProcessRand() * (1.0 / 32767.0) < 0.6 ? 5 : 2 + ProcessRand() % 4;
            vCameras[static_cast<size_t>(nCurrent)]->Activate(true);
            dNextChange = dTime + vCameras[static_cast<size_t>(nCurrent)]->GetDuration();
            ++anActivations[static_cast<size_t>(nCurrent)];
        }
        if (dTime > dNextManoeuvre)
        {
            switch ((ProcessRand() % 10001) % 3)
            {
            case 0: cHeli.DrawHeadingTarget(); break;
            case 1: cHeli.DrawSpeedTarget(); break;
            default: cHeli.DrawAllTargets(); break;
            }
            // The next manoeuvre follows in 4 to 6 seconds. Ten minutes therefore hold at least
            // about 100 of them, well above the 80 asked for at the end.
            dNextManoeuvre = dTime + 4.0 + 2.0 * ProcessRand() * (1.0 / 32767.0);
            ++nManoeuvres;
        }
        // The order matters: move the helicopter, copy its pose, then update the camera. Otherwise
        // the camera would aim at the previous frame's pose while the frame test below uses the
        // new one.
        cHeli.Update(dTime, c_dStep, c_fHalfSide, nullptr);
        fnTarget();

        CCamera& c = *vCameras[static_cast<size_t>(nCurrent)];
        c.Update(dTime, c_dStep, true);
        const auto& p = c.GetPosition();
        ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << "frame " << n;
        const double dAbove = p[2] - cWorld.TerrainHeight(p[0], p[1]);
        dLowest = std::min(dLowest, dAbove);
        ASSERT_GE(dAbove, 10.0 - 1e-3) << "camera " << nCurrent << " frame " << n;
        ++anFrames[static_cast<size_t>(nCurrent)];
        // Its centre and the probe points around its body: a helicopter cut by the frame's
        // edge does not count.
        const D3DXMATRIX mView = c.GetViewMatrix();
        // One point outside is enough to fail the frame.
        bool bInside = InFrame(mView, cHeli.GetPosition());
        for (const auto& a : cHeli.GetProbePoints())
        {
            const double ad[3] = {a[0], a[1], a[2]};
            bInside = bInside && InFrame(mView, ad);
        }
        if (bInside)
            ++anInFrame[static_cast<size_t>(nCurrent)];
    }

    std::printf("manoeuvres %d; lowest camera %.2f ft above ground\n", nManoeuvres, dLowest);
    for (int i = 2; i <= 5; ++i)
        std::printf("camera %d: %d activations, %d frames, helicopter in frame in %.1f%%\n", i,
                    anActivations[size_t(i)], anFrames[size_t(i)],
                    anFrames[size_t(i)] ? 100.0 * anInFrame[size_t(i)] / anFrames[size_t(i)] : 0.0);
    EXPECT_GT(nManoeuvres, 80);
    for (int i = 2; i <= 4; ++i)
    {
        // At least three activations are needed. This also keeps the next check from passing on
        // zero frames, where 0 >= 0 holds. Camera 5 is printed but not judged, as it may look away
        // from the helicopter.
        ASSERT_GT(anActivations[size_t(i)], 2) << "camera " << i << " too rarely chosen to judge";
        EXPECT_GE(anInFrame[size_t(i)], 0.95 * anFrames[size_t(i)]) << "camera " << i;
    }
}
