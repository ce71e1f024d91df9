// The sky box and the lens flare drawn offscreen through the demo's effect.
#include "gfx/DdsWriter.h"

#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/EffectText.h"
#include "render/LensFlare.h"
#include "render/Skybox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr unsigned c_uiWidth = 120;
constexpr unsigned c_uiHeight = 80;
// No wall or top colour equals this one, so a pixel that still has exactly this value was not
// covered by the sky.
constexpr std::uint32_t c_uiClear = 0xff440044;
// The wrap texture's four quarters, one per wall, and the top.
constexpr std::uint32_t c_auiWalls[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00};
constexpr std::uint32_t c_uiTop = 0xff00ffff;

void WriteDds(const std::filesystem::path& cPath, unsigned w, unsigned h, const std::vector<std::uint32_t>& vArgb)
{
    // Shifting by 0, 8, 16 and 24 stores each colour low byte first, blue, green, red, alpha:
    // 0xffff0000 becomes the bytes 00 00 ff ff.
    std::vector<unsigned char> vPayload;
    for (std::uint32_t c : vArgb)
        for (int i = 0; i < 4; ++i)
            vPayload.push_back(static_cast<unsigned char>(c >> (8 * i)));
    std::vector<unsigned char> v = Dds(w, h, 0, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a loader opens it.
    std::ofstream(cPath, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                  static_cast<std::streamsize>(v.size()));
}

// Compares red, green and blue separately and ignores alpha. The tolerance is inclusive: 0xff
// against 0xf7 differs by 8 and passes, 0xf6 fails. The casts to int let the difference go
// negative before abs.
bool Near(std::uint32_t a, std::uint32_t b, int nTolerance = 8)
{
    for (int nShift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> nShift) & 0xff) - static_cast<int>((b >> nShift) & 0xff)) > nTolerance)
            return false;
    return true;
}

// View from a pose: heading (degrees, direction (cos, sin)), pitch (-90 level).
D3DXMATRIX PoseView(const float* pEye, float fHeading, float fPitch)
{
    const float c_fRad = 3.14159265f / 180.0f;
    // Row vectors multiply from the left, so the eye moves to the origin first, then heading, then
    // pitch. The heading turn brings the view direction onto +y: heading 90 needs no turn, heading
    // 0 turns +x by 90 degrees. Pitch -90 then takes +y to -z, the forward axis of a right-handed
    // view, and leaves world z up on the screen. Pitch -180 would look straight up and 0 straight
    // down.
    D3DXMATRIX mT, mZ, mX, m;
    D3DXMatrixTranslation(&mT, -pEye[0], -pEye[1], -pEye[2]);
    D3DXMatrixRotationZ(&mZ, (90.0f - fHeading) * c_fRad);
    D3DXMatrixRotationX(&mX, fPitch * c_fRad);
    D3DXMatrixMultiply(&m, &mT, &mZ);
    D3DXMatrixMultiply(&m, &m, &mX);
    return m;
}

// Gives each test its own device, effect and texture directory. DrawSky and the flare test fill
// m_vPixels, which At and CountClear then read, so a frame must be drawn before either is called.
class CSkyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_pContext = std::make_unique<COffscreenContext>(c_uiWidth, c_uiHeight);
        ASSERT_TRUE(m_pContext->Valid()) << m_pContext->Error();
        m_pDevice = std::make_unique<CDevice>(c_uiWidth, c_uiHeight);
        CKelDx9::SetDevice(m_pDevice.get());
        // Throwing turns a fatal error into something a test can catch, and leaves the failing
        // load at once.
        SetFatalErrorHandler([](const std::string& strText) { throw SFatalErrorException{strText}; });

        // A directory per test name keeps the test that deletes top.dds from disturbing the
        // others.
        m_cDir = std::filesystem::path(testing::TempDir()) /
                 ("sky_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(m_cDir / "Flares");
        // 64 x 4 wrap texture in four coloured quarters.
        std::vector<std::uint32_t> vWrap(64 * 4);
        for (unsigned y = 0; y < 4; ++y)
            for (unsigned x = 0; x < 64; ++x)
                vWrap[y * 64 + x] = c_auiWalls[x / 16];
        WriteDds(m_cDir / "wrap.dds", 64, 4, vWrap);
        WriteDds(m_cDir / "top.dds", 4, 4, std::vector<std::uint32_t>(16, c_uiTop));
        // Flares: white with full alpha; the glow a soft white.
        for (const char* sz : {"flare1.dds", "flare2.dds", "flare3.dds", "flare4.dds", "flare6.dds"})
            WriteDds(m_cDir / "Flares" / sz, 4, 4, std::vector<std::uint32_t>(16, 0xffffffff));
        WriteDds(m_cDir / "Flares" / "GlowFlare.dds", 4, 4, std::vector<std::uint32_t>(16, 0xffffffff));

        CForestConfig::Reset();
        std::istringstream cEnv("skybox_wrap wrap.dds\nskybox_top top.dds\n");
        CForestConfig::Parse(cEnv);
        m_pEffect = CreateArbolixEffect(m_pDevice.get());
        ASSERT_NE(m_pEffect, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp stops early, so the effect may still be
        // null. The order is the reverse of SetUp: effect, global device pointer, device, then the
        // context.
        if (m_pEffect)
            m_pEffect->Release();
        SetFatalErrorHandler(nullptr);
        CKelDx9::SetDevice(nullptr);
        m_pDevice.reset();
        m_pContext.reset();
        CForestConfig::Reset();
    }

    // Clears to the demo's clear colour and draws the sky from the pose.
    void DrawSky(const CSkybox& cSky, const float* pEye, float fHeading, float fPitch)
    {
        D3DXMATRIX mProjection, mView = PoseView(pEye, fHeading, fPitch), mWvp;
        // The vertical field of view is 40 degrees and the cast keeps the aspect at 1.5 instead of
        // an integer 1. Half the view is then 20 degrees high and about 28.6 wide, less than the
        // 45 degrees to a wall's edge, so a level view straight at a wall sees only that wall.
        D3DXMatrixPerspectiveFovRH(&mProjection, 0.6981317f, static_cast<float>(c_uiWidth) / c_uiHeight, 1.0f,
                                   50000.0f);
        D3DXMatrixMultiply(&mWvp, &mView, &mProjection);
        m_pDevice->SetTransform(D3DTS_VIEW, &mView);
        m_pDevice->SetTransform(D3DTS_PROJECTION, &mProjection);
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_uiClear, 1.0f, 0);
        m_pDevice->BeginScene();
        m_pEffect->SetMatrix("g_mWorldViewProjection", &mWvp);
        RenderSky(m_pEffect, cSky, pEye, false, m_sStats);
        m_pDevice->EndScene();
        m_pDevice->ReadBackBuffer(m_vPixels);
    }
    // Only the end of the whole buffer is checked: x = 120 in row 0 would quietly read the first
    // pixel of row 1.
    std::uint32_t At(unsigned x, unsigned y) const { return m_vPixels.at(y * c_uiWidth + x); }
    // Counts rows y0 up to but not including y1, matching the clear colour exactly, alpha
    // included.
    int CountClear(unsigned y0, unsigned y1) const
    {
        int n = 0;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = 0; x < c_uiWidth; ++x)
                n += At(x, y) == c_uiClear;
        return n;
    }

    std::unique_ptr<COffscreenContext> m_pContext;
    std::unique_ptr<CDevice> m_pDevice;
    // An owned raw pointer, released in TearDown while the device still exists.
    CEffect* m_pEffect = nullptr;
    std::filesystem::path m_cDir;
    std::vector<std::uint32_t> m_vPixels;
    // DrawSky does not reset this, so the counts add up over all frames of a test.
    SFrameStats m_sStats;
};

TEST_F(CSkyTest, EachHeadingSeesItsWallAndNoClearColour)
{
    CSkybox cSky;
    cSky.Load(m_cDir.string());
    const float afEye[3] = {1000.0f, -2000.0f, 350.0f}; // far from the origin: the box follows the camera
    struct SCase
    {
        float fHeading;
        int nWall; // side 0 is the wall at y = +10, then x = +10, y = -10, x = -10
    };
    for (const SCase& c : {SCase{90, 0}, SCase{0, 1}, SCase{270, 2}, SCase{180, 3}})
    {
        DrawSky(cSky, afEye, c.fHeading, -90.0f);
        EXPECT_EQ(CountClear(0, c_uiHeight), 0) << "heading " << c.fHeading;
        EXPECT_TRUE(Near(At(c_uiWidth / 2, c_uiHeight / 4), c_auiWalls[c.nWall]))
            << "heading " << c.fHeading << std::hex << " got " << At(c_uiWidth / 2, c_uiHeight / 4);
    }
    // Looking up steeply shows the top; the clear colour never shows.
    DrawSky(cSky, afEye, 30.0f, -170.0f);
    // This view is tilted 10 degrees from straight up and its corners lie about 33 degrees off its
    // axis, which stays inside the 45 degrees where the walls begin.
    EXPECT_EQ(CountClear(0, c_uiHeight), 0);
    EXPECT_TRUE(Near(At(c_uiWidth / 2, c_uiHeight / 2), c_uiTop)) << std::hex << At(c_uiWidth / 2, c_uiHeight / 2);
    // The box has no floor: straight down the terrain must cover the view.
    DrawSky(cSky, afEye, 30.0f, -5.0f);
    EXPECT_GT(CountClear(0, c_uiHeight), static_cast<int>(c_uiWidth * c_uiHeight / 2));
    // Six frames so far: four headings, one up, one down. Each takes two draws, sides and top,
    // with 8 + 2 = 10 triangles.
    EXPECT_EQ(m_sStats.m_nDrawCalls, 6 * 2);
    EXPECT_EQ(m_sStats.m_nTerrainTriangles, 6 * 10);
}

TEST_F(CSkyTest, DrawRestoresDepthAndWrapsTheSampler)
{
    CSkybox cSky;
    cSky.Load(m_cDir.string());
    // Starting from a different address mode shows that the wrap mode read back below was set by
    // the sky's drawing.
    m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
    const float afEye[3] = {0, 0, 0};
    DrawSky(cSky, afEye, 0.0f, -90.0f);
    DWORD dw = 0;
    m_pDevice->GetRenderState(D3DRS_ZENABLE, &dw);
    EXPECT_EQ(dw, D3DZB_TRUE);
    m_pDevice->GetRenderState(D3DRS_ZWRITEENABLE, &dw);
    EXPECT_EQ(dw, static_cast<DWORD>(TRUE));
    for (D3DSAMPLERSTATETYPE e : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV})
    {
        m_pDevice->GetSamplerState(0, e, &dw);
        EXPECT_EQ(dw, D3DTADDRESS_WRAP);
    }
}

TEST_F(CSkyTest, NamesJoinTheDataDirectoryWithOneSlash)
{
    // Names with a leading slash, a directory with a trailing one: the textures still load.
    CForestConfig::Reset();
    std::istringstream cEnv("skybox_wrap /wrap.dds\nskybox_top /top.dds\n");
    CForestConfig::Parse(cEnv);
    CSkybox cSky;
    // A path that failed to resolve would raise the fatal error, which throws here and fails the
    // test before anything is drawn.
    cSky.Load(m_cDir.string() + "/");
    const float afEye[3] = {0, 0, 0};
    DrawSky(cSky, afEye, 90.0f, -90.0f);
    EXPECT_EQ(CountClear(0, c_uiHeight), 0);
    EXPECT_TRUE(Near(At(c_uiWidth / 2, c_uiHeight / 4), c_auiWalls[0])) << std::hex << At(c_uiWidth / 2, c_uiHeight / 4);
}

TEST_F(CSkyTest, MissingSkyTextureIsFatalWithThePath)
{
    // The message names the file as it was looked for, with one separator.
    for (const char* szTop : {"top.dds", "/top.dds"})
    {
        CForestConfig::Reset();
        std::istringstream cEnv(std::string("skybox_wrap wrap.dds\nskybox_top ") + szTop + "\n");
        CForestConfig::Parse(cEnv);
        // On the second pass the file is already gone; remove then just returns false.
        std::filesystem::remove(m_cDir / "top.dds");
        CSkybox cSky;
        try
        {
            cSky.Load(m_cDir.string());
            // Reached only if Load returns normally; it records the failure and lets the second
            // name still run.
            ADD_FAILURE() << "no fatal error for " << szTop;
        }
        catch (const SFatalErrorException& e)
        {
            EXPECT_NE(e.m_strText.find((m_cDir / "top.dds").string()), std::string::npos) << e.m_strText;
            // Plainly joining the directory and "/top.dds" would leave a double slash in the
            // message.
            EXPECT_EQ(e.m_strText.find("//"), std::string::npos) << e.m_strText;
        }
    }
}

TEST_F(CSkyTest, FlareLightsTheSunAxisOnlyWhenVisible)
{
    CLensFlare cFlare;
    cFlare.Load((m_cDir / "Flares").string(), 30.0f, {1.0f, 1.0f, 1.0f}, 0.75f, 1.0f);
    // The brightness expected at the sun's own position counts on the glow, so the test stops here
    // without it.
    ASSERT_TRUE(cFlare.IsGlowEnabled());
    const float fW = c_uiWidth, fH = c_uiHeight;
    // Clears to black, so any colour in the frame comes from the flare. All the flare's inputs are
    // set again for each frame, so no case inherits a value from the one before.
    auto draw = [&](float fBrightness, float fGlow, bool bOnScreen, float fVisibility) {
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
        m_pDevice->BeginScene();
        cFlare.SetSunPosition(20.0f, 15.0f);
        cFlare.SetBrightness(fBrightness, fGlow);
        cFlare.SetOnScreen(bOnScreen);
        cFlare.SetSunVisibility(fVisibility);
        cFlare.Render(fW, fH);
        m_pDevice->EndScene();
        m_pDevice->ReadBackBuffer(m_vPixels);
    };
    // Sum of the three colour channels, 0 to 765.
    auto brightness = [&](unsigned x, unsigned y) {
        std::uint32_t c = At(x, y);
        return ((c >> 16) & 0xff) + ((c >> 8) & 0xff) + (c & 0xff);
    };
    // Sun at (20, 15): the glow is there, and the last element (250 px) opposite it.
    draw(1.0f, 1.0f, true, 1.0f);
    // More than 300 cannot come from a single channel, which ends at 255.
    EXPECT_GT(brightness(20, 15), 300u);
    // The centre is (60, 40), so the sun's offset (-40, -25) mirrored through it gives (100, 65),
    // position 1 on the axis. Position 0.25 falls at (70, 46.25), close to the pixel tested next.
    EXPECT_GT(brightness(100, 65), 0u);
    // A point on the axis between element 5 (position 0.25) and the centre is lit too.
    EXPECT_GT(brightness(70, 45), 0u);
    // Kept now because the next draw overwrites m_vPixels.
    unsigned uiFull = brightness(70, 45);
    // Half visible: the elements are dimmer.
    draw(1.0f, 1.0f, true, 0.5f);
    EXPECT_LT(brightness(70, 45), uiFull);
    // Off screen, or no brightness at all: nothing is drawn.
    for (auto [fB, fG, bOn] : {std::tuple{1.0f, 1.0f, false}, std::tuple{0.0f, 0.0f, true}})
    {
        draw(fB, fG, bOn, 1.0f);
        int nLit = 0;
        // The mask drops alpha, which the black clear sets to 0xff in every pixel.
        for (std::uint32_t c : m_vPixels)
            nLit += (c & 0xffffff) != 0;
        EXPECT_EQ(nLit, 0) << fB << " " << bOn;
    }
    // The flare leaves depth test on and blending off.
    DWORD dw = 0;
    m_pDevice->GetRenderState(D3DRS_ALPHABLENDENABLE, &dw);
    EXPECT_EQ(dw, static_cast<DWORD>(FALSE));
}
}
