/*
 * Runs the demo from the command line to the exit code: options, environment file, window and
 * device, then the framework's loop. Free functions receive the framework's callbacks and forward
 * them to the one CDemoApp behind TheApp. The first render callback loads the scene instead of
 * drawing, and until it is done m_bLoading keeps frame moves and input out. After that, a frame
 * move advances clock, director, helicopter, camera, sound, wind and culling, and the render
 * callback draws from the members it left, such as m_mView and m_afCameraPos. Keys mostly change
 * members that the next frame picks up.
 */
#include "app/DemoApp.h"

#include "app/Capture.h"
#include "app/Overlay.h"
#include "audio/AudioManager.h"
#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "core/ProcessRandom.h"
#include "forest/CameraCollision.h"
#include "forest/ForestHelicopter.h"
#include "grass/Grass.h"
#include "platform/framework/Framework.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/os/Os.h"
#include "render/KelDx9.h"
#include "render/LensFlare.h"
#include "render/Skybox.h"
#include "render/Tree.h"
#include "terrain/Terrain.h"
#include "treert/ArbolixRT.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

// A global in spite of its prefix. It stays true until OnFrameRender has finished LoadScene, and
// it gates frame moves, window messages, keys and the overlay's font restore.
bool m_bLoading = true;

namespace
{
constexpr D3DCOLOR c_cClearColor = 0xff440044;
// Stretches the light direction into an offset. ProjectSun adds it to the camera position, so the
// sun keeps its direction wherever the camera goes.
constexpr float c_fSunDistance = 100000.0f;
constexpr float c_fFieldOfView = 0.6981317f; // 40 degrees
// Seconds per recorded frame, about 30 frames to a second of demo time: 1000 frames cover 33.3 s
// however long they take to draw.
constexpr double c_dRecordingStep = 0.0333;
// Function keys follow F1 in order.
constexpr unsigned c_nKeyF2 = VK_F1 + 1, c_nKeyF3 = VK_F1 + 2, c_nKeyF5 = VK_F1 + 4, c_nKeyF6 = VK_F1 + 5,
                   c_nKeyF9 = VK_F1 + 8;

// The heap keeps the pages it has once had resident, so the first view whose frame needs more
// transient memory than any before (the software rasteriser's command blocks, up to about 38 MB
// a frame on the small environment, and what the first frames still build: grass and terrain
// patches, shader variants) would raise the resident size for good, whenever it came. After
// loading, the heap gives back what loading left free and then keeps this much free, in one
// piece at its top beyond the holes loading left, and resident, so those find room from the
// first frame on.
constexpr std::size_t c_nFreeHeapReserve = std::size_t{64} << 20;

// Makes every page of the main heap resident. Free space inside the heap that was never written,
// or that trimming gave back, would otherwise become resident page by page whenever a later
// allocation happened to land there, and the resident size would creep up over a long run.
// Populating leaves the contents as they are (such pages read as zero either way).
void PopulateHeap()
{
    // Populating is an optimisation only, so when the map cannot be read the heap is simply left
    // as it is.
    std::FILE* pMaps = std::fopen("/proc/self/maps", "r");
    if (!pMaps)
        return;
    char acLine[512];
    while (std::fgets(acLine, sizeof acLine, pMaps))
    {
        if (!std::strstr(acLine, "[heap]"))
            continue;
        unsigned long ulStart = 0, ulEnd = 0;
        // Each line begins with the range as two hexadecimal addresses. The result of madvise is
        // ignored: a kernel that does not know this advice returns an error and the pages stay as
        // they were.
        if (std::sscanf(acLine, "%lx-%lx", &ulStart, &ulEnd) == 2 && ulEnd > ulStart)
            madvise(reinterpret_cast<void*>(ulStart), ulEnd - ulStart, MADV_POPULATE_WRITE);
        break;
    }
    std::fclose(pMaps);
}

// Works in three steps: trim, take blocks until the top of the heap has grown by uiBytes and free
// them again, then make the whole heap resident.
void ReserveFreeHeap(std::size_t uiBytes)
{
    malloc_trim(0);
    {
        // Blocks of the rasteriser's size fill the holes first and then come from the top of the
        // heap; taken until the top has given the reserve, then all freed again.
        constexpr std::size_t c_nBlock = std::size_t{64} << 10;
        // sbrk(0) is the end of the heap and keepcost the size of the free piece at its top, so
        // the difference is where that piece starts. With the end at 0x5000000 and 0x20000 bytes
        // free it is 0x4fe0000; a block below that address came from a hole.
        const auto* pTopStart = static_cast<const char*>(sbrk(0)) - mallinfo2().keepcost;
        std::vector<std::unique_ptr<char[]>> vBlocks;
        std::size_t uiFromTop = 0;
        // Only blocks from the top count. For 64 MB that takes 1024 blocks of 64 KB, plus however
        // many the holes swallow first. 64 KB is below glibc's default mmap threshold, so the
        // blocks come from the heap and not from separate mappings.
        while (uiFromTop < uiBytes)
        {
            vBlocks.push_back(std::make_unique_for_overwrite<char[]>(c_nBlock));
            // less_equal gives a total order for pointers into different allocations; the built-in
            // operator does not promise one.
            if (std::less_equal<const char*>()(pTopStart, vBlocks.back().get()))
                uiFromTop += c_nBlock;
        }
    }
    // The blocks were allocated without being written, so taking them did not by itself make their
    // pages resident. This call is what does that.
    PopulateHeap();
}

double MillisecondsSince(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
}

// Maps 0 to 0 and 32767 to 1, so the scale relies on ProcessRand staying within that range; 16384
// gives about 0.5.
float RandomUnit()
{
    return static_cast<float>(ProcessRand()) * (1.0f / 32767.0f);
}

// The CDemoApp constructor hands this function to CreateCameras. It goes through TheApp, so it
// must not be called before that constructor has returned: the static object there would be
// initialised recursively. Called later, it also sees the parsed -seed.
unsigned SeedForCameras()
{
    return TheApp().ClockSeed();
}

// Framework callbacks: thin forwards to the application object.
bool IsDeviceAcceptable(const SDeviceCaps& sCaps)
{
    // Versions keep the major number in the high byte, so 0x0200 is 2.0; vertex and pixel shaders
    // must both reach it.
    return sCaps.m_dwVertexShaderVersion >= 0x0200 && sCaps.m_dwPixelShaderVersion >= 0x0200;
}

bool ModifyDeviceSettings(SDeviceSettings& sSettings, const SDeviceCaps& sCaps)
{
    // 0x0101 is version 1.1: hardware vertex processing is chosen only above it, and the pure
    // variant only where the device offers it.
    if (sCaps.m_bHardwareTransformAndLight && sCaps.m_dwVertexShaderVersion > 0x0101)
        sSettings.m_eVertexProcessing = sCaps.m_bPureDevice ? EVertexProcessing::HardwarePure : EVertexProcessing::Hardware;
    else
        sSettings.m_eVertexProcessing = EVertexProcessing::Software;
    sSettings.m_nDepthBits = 24;
    sSettings.m_nStencilBits = 8;
    if (sCaps.m_dwVertexShaderVersion < 0x0200)
        FatalError("This demonstration requires a graphics card that supports SM 2.0.");
    return true;
}

HRESULT OnCreateDevice(CDevice*)
{
    return D3D_OK;
}

HRESULT OnResetDevice(CDevice* pDevice)
{
    // Set before the application is told, because much of the code fetches the device through
    // CKelDx9::Device() rather than from a parameter.
    CKelDx9::SetDevice(pDevice);
    TheApp().OnResetDevice(pDevice);
    return D3D_OK;
}

void OnLostDevice()
{
}

void OnDestroyDevice()
{
    TheApp().OnDestroyDevice();
}

void OnFrameMove(double fTime, float fElapsed)
{
    if (!m_bLoading)
        TheApp().OnFrameMove(fTime, fElapsed);
}

void OnFrameRender(CDevice* pDevice, double fTime, float fElapsed)
{
    // There is no loading test here, unlike in the callbacks around it: the application's
    // OnFrameRender is what does the loading and clears the flag.
    TheApp().OnFrameRender(pDevice, fTime, fElapsed);
}

long MsgProc(WindowHandle, unsigned uMsg, std::uintptr_t wParam, std::intptr_t lParam, bool*)
{
    if (m_bLoading)
        return 0;
    return TheApp().MsgProc(uMsg, wParam, lParam);
}

void KeyboardProc(unsigned nChar, bool bKeyDown, bool)
{
    if (m_bLoading)
        return;
    TheApp().OnKey(bKeyDown, nChar);
    // The current camera is looked up again after OnKey, since the key may just have selected
    // another one.
    if (TheApp().Camera(TheApp().CurrentCamera()).CapturesMouse())
        Cursor::Show(false);
}

D3DXMATRIX Perspective(float fNear, float fFar)
{
    D3DXMATRIX m;
    // The height is raised to at least 1 so that a back buffer of height 0 does not divide by
    // zero.
    const float fAspect =
        static_cast<float>(Framework::GetBackBufferWidth()) / static_cast<float>(std::max(1u, Framework::GetBackBufferHeight()));
    D3DXMatrixPerspectiveFovRH(&m, c_fFieldOfView, fAspect, fNear, fFar);
    return m;
}

bool SameBits(const std::array<float, 3>& a, const std::array<float, 3>& b)
{
    // Compares bits, not values: a NaN equals itself and does not force a new cull in every frame,
    // while 0 and -0 count as different.
    return std::memcmp(a.data(), b.data(), sizeof(float) * 3) == 0;
}
}

// ---------------------------------------------------------------------------------------
// Helpers of the frame loop.

SSunProjection ProjectSun(const D3DXMATRIX& mView, const D3DXMATRIX& mProjection, unsigned uiWidth,
                          unsigned uiHeight, const float* pCamera, const float* pSun)
{
    SSunProjection s;
    D3DXMATRIX mScreen;
    D3DXMatrixIdentity(&mScreen);
    const float fHalfW = static_cast<float>(uiWidth / 2), fHalfH = static_cast<float>(uiHeight / 2);
    // Maps the clip range to pixels with y pointing down. At 1280 x 1024 the centre (0, 0) becomes
    // (640, 512) and the top right corner (1, 1) becomes (1280, 0).
    mScreen(0, 0) = fHalfW;
    mScreen(1, 1) = -fHalfH;
    mScreen(3, 0) = fHalfW;
    mScreen(3, 1) = fHalfH;
    D3DXMATRIX m = mView * mProjection * mScreen;
    D3DXVECTOR3 vSun(pCamera[0] + pSun[0], pCamera[1] + pSun[1], pCamera[2] + pSun[2]);
    D3DXVECTOR4 v;
    // The result is still homogeneous; pixels appear only after the division by w. The test below
    // is a negated comparison so that a NaN in w also returns the untouched default.
    D3DXVec3Transform(&v, &vSun, &m);
    // Behind the camera (or on its plane) the division would mirror the sun onto the screen.
    if (!(v.w > 0.0f))
        return s;
    s.m_bInFront = true;
    s.m_fX = v.x / v.w;
    s.m_fY = v.y / v.w;
    const float W = static_cast<float>(uiWidth), H = static_cast<float>(uiHeight);
    // Distance outside the nearest screen edge, 0 while the sun is on the screen. Brightness falls
    // to 0 over 300 pixels: on a 1280 wide screen a sun at x = 1430 is 150 outside and gets 0.5.
    const float dx = s.m_fX < 0.0f ? -s.m_fX : (s.m_fX > W ? s.m_fX - W : 0.0f);
    const float dy = s.m_fY < 0.0f ? -s.m_fY : (s.m_fY > H ? s.m_fY - H : 0.0f);
    const float d = std::max(dx, dy);
    s.m_fBrightness = 1.0f - std::min(d, 300.0f) * 0.0033333334f;
    // The factor is 1 / 450², so the glow is 1 at the screen centre and reaches 0 at 450 pixels
    // from it. At 225 pixels it is 1 - 0.25 = 0.75.
    const float fCx = s.m_fX - W / 2.0f, fCy = s.m_fY - H / 2.0f;
    s.m_fGlow = 1.0f - std::min((fCx * fCx + fCy * fCy) * 4.9382716e-6f, 1.0f);
    return s;
}

float SunVisibility(unsigned uiVisible, unsigned uiWhole, unsigned uiNoResult, float fLast)
{
    // Without both counts there is nothing to compare, and the sun counts as fully visible.
    if (uiVisible == uiNoResult || uiWhole == uiNoResult)
        return 1.0f;
    // The sphere covered no pixel at all, for example outside the view. The ratio is undefined, so
    // the last value stays.
    if (uiWhole == 0)
        return fLast;
    // 120 visible of 200 pixels give 0.6. The clamp covers a visible count above the whole one.
    return std::clamp(static_cast<float>(static_cast<double>(uiVisible) / uiWhole), 0.0f, 1.0f);
}

std::array<float, 3> ViewForward(const D3DXMATRIX& mView)
{
    // In a right-handed view matrix the third column is the axis pointing back at the viewer, so
    // its negative is the viewing direction.
    return {-mView(0, 2), -mView(1, 2), -mView(2, 2)};
}

SSunSphere PlaceSunSphere(const std::array<float, 3>& afCamera, const std::array<float, 3>& afLight, float fRadius,
                          float fFarPlane)
{
    // A sphere beyond the far plane is clipped away, so it would count no pixels at all.
    const float fLength = std::sqrt(afLight[0] * afLight[0] + afLight[1] * afLight[1] + afLight[2] * afLight[2]);
    // Keeps the whole sphere within 80% of the far plane. With a far plane of 5280, a radius of
    // 100 and a light of length 1 the limit is 4124, so the usual 5000 is scaled by 0.8248.
    const float fFarthest = 0.8f * fFarPlane - fRadius;
    SSunSphere s;
    // A light of length 0 or a radius too large for the range would give a useless factor, so the
    // default scale stays. RenderSunOcclusion shrinks the sphere by the same factor, which keeps
    // its apparent size.
    if (fLength * 5000.0f > fFarthest && fLength > 0.0f && fFarthest > 0.0f)
        s.m_fScale = fFarthest / (fLength * 5000.0f);
    for (int i = 0; i < 3; ++i)
        s.m_afCentre[i] = afCamera[i] + afLight[i] * 5000.0f * s.m_fScale;
    return s;
}

std::array<float, 3> LimitedVelocity(const std::array<float, 3>& afNow, const std::array<float, 3>& afBefore,
                                     float fElapsed, float fLimit, const std::array<float, 3>& afLast)
{
    // With no time elapsed, or a NaN, there is no speed to compute; the last one is kept rather
    // than dropped to 0.
    if (!(fElapsed > 0.0f))
        return afLast;
    std::array<float, 3> v;
    double dLength = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        v[i] = (afNow[i] - afBefore[i]) / fElapsed;
        dLength += static_cast<double>(v[i]) * v[i];
    }
    dLength = std::sqrt(dLength);
    // Infinite or NaN positions and overflowing quotients end here, so they do not reach the
    // caller.
    if (!std::isfinite(dLength))
        return afLast;
    // All components shrink by one factor, so the direction survives: (300, 0, 400) has length 500
    // and becomes (90, 0, 120) under a limit of 150.
    if (dLength > fLimit)
        for (float& f : v)
            f = static_cast<float>(f * (fLimit / dLength));
    return v;
}

void PlaceListener(CAudioManager& cAudio, const std::array<float, 3>& afPosition,
                   const std::array<float, 3>& afForward)
{
    // The sound layer takes its callers' coordinates as left-handed (it mirrors them for the
    // mixer), so the front it expects is the vector pointing back at the viewer; the two
    // mirrorings together keep left on the left.
    cAudio.SetListenerPosition(D3DXVECTOR3(afPosition[0], afPosition[1], afPosition[2]));
    cAudio.SetListenerOrientation(D3DXVECTOR3(afForward[0], afForward[1], afForward[2]), D3DXVECTOR3(0.0f, 0.0f, 1.0f));
}

float UsableElapsed(float fElapsed)
{
    // Zero, negative, infinite and NaN steps all become 0, which LimitedVelocity then answers with
    // its last velocity.
    return std::isfinite(fElapsed) && fElapsed > 0.0f ? fElapsed : 0.0f;
}

void SampleFrameRates(SFrameStats& s, float fElapsed)
{
    const double dMs = static_cast<double>(fElapsed) * 1000.0;
    // Under 0.9 ms the triangle rate's divisor is 0 or negative: keep the last rates.
    if (!(dMs > 0.9))
        return;
    s.m_fMillisecondsPerFrame = static_cast<float>(dMs);
    // The counters are those of the last drawn frame, as Render resets them only when it starts.
    // At 20 ms, 1,000,000 triangles are divided by 19.1 ms, about 52.4 million a second; the tree
    // rate uses the full 20 ms.
    s.m_fTrianglesPerSecond = static_cast<float>(s.m_nSceneTriangles * 1000.0 / (dMs - 0.9));
    s.m_fTreesPerSecond = static_cast<float>(s.m_nTreesRendered * 1000.0 / dMs);
}

// The tree-sound pool as the forest places it: sources 0..n - 1 are sounds of the manager.
struct CDemoApp::STreeSounds : CTreeSoundPool
{
    explicit STreeSounds(CAudioManager& cAudio) : m_cAudio(cAudio) {}
    int NumSources() const override { return static_cast<int>(m_vIds.size()); }
    bool IsPlaying(int n) override { return m_cAudio.IsPlaying(Id(n)); }
    void SetPosition(int n, float x, float y, float z) override { m_cAudio.SetPosition(Id(n), x, y, z); }
    void PlayLooping(int n) override { m_cAudio.Play(Id(n), true, 0); }
    void SetLevel(int n, float fLevel) override { m_cAudio.SetLevel(Id(n), fLevel); }
    void Halt(int n) override { m_cAudio.Halt(Id(n)); }
    // Translates a pool index into the manager's sound number. An index out of range becomes -1,
    // so the vector is not read past its end.
    int Id(int n) const { return n >= 0 && n < NumSources() ? m_vIds[static_cast<size_t>(n)] : -1; }

    // Borrowed, not owned: the manager has to exist for as long as the pool is used. SetUpAudio
    // therefore creates it first.
    CAudioManager& m_cAudio;
    std::vector<int> m_vIds;
};

// ---------------------------------------------------------------------------------------
// Start-up.

CDemoApp& TheApp()
{
    // Built on the first call. The framework's callbacks carry no object pointer, so this is how
    // they reach the application.
    static CDemoApp s_cApp;
    return s_cApp;
}

CDemoApp::CDemoApp()
    : m_pOverlay(std::make_unique<COverlay>()), m_pLensFlare(std::make_unique<CLensFlare>()),
      m_pSkybox(std::make_unique<CSkybox>()), m_pSunQuery(std::make_unique<COcclusionQuery>()),
      m_pSunWholeQuery(std::make_unique<COcclusionQuery>())
{
    m_vCameras = CreateCameras(*this, m_sCameraTarget, m_afSunPosition, SeedForCameras);
}

// Defined here because STreeSounds is a complete type only in this file, and the smart pointer to
// it needs that where it is destroyed.
CDemoApp::~CDemoApp() = default;

// Entry i holds (i / 256) to the given power in 16-bit units. Power 1 gives the linear ramp with
// entry 128 at 32768; power 2 darkens the middle and puts it at 16384.
std::array<std::uint16_t, 256> BuildGammaRamp(float fPower)
{
    std::array<std::uint16_t, 256> aRamp{};
    // A tiny power rounds the upper entries up to 65536, which would wrap to black.
    for (int i = 0; i < 256; ++i)
        aRamp[i] = static_cast<std::uint16_t>(
            std::min(static_cast<std::uint32_t>(std::pow(i / 256.0f, fPower) * 65536.0f), 65535u));
    return aRamp;
}

void CDemoApp::SetGamma(float fPower)
{
    // Red, green and blue share one ramp, so the colour balance does not shift. Quit by key and
    // OnDestroyDevice call this with 1, the linear ramp.
    std::array<std::uint16_t, 256> aRamp = BuildGammaRamp(fPower);
    Framework::SetGammaRamp(aRamp.data(), aRamp.data(), aRamp.data());
}

std::uint32_t CDemoApp::ClockSeed() const
{
    // With -seed every call gives the same number, which makes runs repeatable. Otherwise the
    // value changes once a second.
    if (m_sCommandLine.m_bHaveSeed)
        return m_sCommandLine.m_uiSeed;
    return static_cast<std::uint32_t>(std::time(nullptr));
}

void CDemoApp::ReadEnvironment()
{
    CArbolixRT::SetNumWindMatrices(1);
    std::string strPath = m_sCommandLine.m_strDataDir + "/" + m_sCommandLine.m_strEnvFile;
    if (!CForestConfig::Load(strPath))
        FatalError("Failed to read config file '%s'", strPath.c_str());
    // Load has taken a relative data directory from the folder of the environment file.
    m_strDataDir = CForestConfig::DataDir();
    m_pForest = std::make_unique<CForest>();
    m_pForest->SetSunColor({1.0f, 1.0f, 1.0f});
    const auto& afLight = CForestConfig::LightDir();
    for (int i = 0; i < 3; ++i)
        m_afSunPosition[i] = afLight[i] * c_fSunDistance;
    // Must follow the assignment of m_strDataDir above, since the screenshot and movie folders are
    // placed below it.
    m_pCapture = std::make_unique<CCapture>(m_strDataDir);
}

// Returns 0 after printing the usage, 1 for a bad option, a failed framework start or a failed
// statistics file, and otherwise the framework's exit code. The callbacks are registered before
// the device is created and the loop entered.
int CDemoApp::Run(int argc, const char* const* argv)
{
    std::string strError;
    switch (ParseCommandLine(argc, argv, m_sCommandLine, strError))
    {
    case ECommandLineResult::Usage:
        std::fputs(UsageText(argv[0]).c_str(), stdout);
        return 0;
    case ECommandLineResult::Error:
        std::fprintf(stderr, "%s\n", strError.c_str());
        return 1;
    case ECommandLineResult::Run:
        break;
    }
    g_bShowSeams = m_sCommandLine.m_bShowSeams;
    m_bAudio = m_sCommandLine.m_bAudio;

    Framework::SetCallbackDeviceCreated(OnCreateDevice);
    // The leading :: picks the free forwarding function. Inside this member function the plain
    // name would find CDemoApp's own OnResetDevice; the same holds for the other qualified names
    // below.
    Framework::SetCallbackDeviceReset(::OnResetDevice);
    Framework::SetCallbackDeviceLost(OnLostDevice);
    Framework::SetCallbackDeviceDestroyed(::OnDestroyDevice);
    Framework::SetCallbackMsgProc(::MsgProc);
    Framework::SetCallbackKeyboard(KeyboardProc);
    Framework::SetCallbackFrameRender(::OnFrameRender);
    Framework::SetCallbackFrameMove(::OnFrameMove);
    Framework::SetCursorSettings(true, true);

    // A fatal error in the environment file comes before the framework starts: it gets
    // its box too when a window is going to be used. Init settles this afterwards.
    Os::SetWindowSystemInUse(!m_sCommandLine.m_bOffscreen && Os::DisplayNamed());
    ReadEnvironment();

    if (!m_sCommandLine.m_strStatsFile.empty())
    {
        m_pStatsFile = std::fopen(m_sCommandLine.m_strStatsFile.c_str(), "w");
        if (!m_pStatsFile)
            FatalError("Failed to open statistics file '%s'", m_sCommandLine.m_strStatsFile.c_str());
        // The columns must stay in step with the format in WriteStatsLine, 25 in both. A failed
        // header does not stop the run here; it is remembered and shows in the exit code.
        if (std::fputs("time,elapsed,frame_move_ms,render_ms,draw_calls,triangles,trees,regions,"
                       "branch_triangles,frond_triangles,leaf_triangles,billboard_triangles,mesh_triangles,"
                       "grass_triangles,terrain_triangles,camera_x,camera_y,camera_z,helicopter_x,helicopter_y,"
                       "helicopter_z,helicopter_heading,helicopter_speed,autopilot,frame_ms\n",
                       m_pStatsFile) < 0)
            m_bStatsFailed = true;
    }

    Framework::SetOffscreen(m_sCommandLine.m_bOffscreen);
    // "-frames" counts scene frames; the app ends the loop itself (the loading frame is not one).
    Framework::SetMaxFrames(0);
    if (!Framework::Init(true, true, true))
    {
        std::fprintf(stderr, "%s\n", Framework::GetLastError().c_str());
        return 1;
    }
    if (!Framework::CreateWindow("ArbolixRT | \"Trees of Lumeria\" Demo (DirectX 9.0c)", 110))
        FatalError("%s", Framework::GetLastError().c_str());
    if (m_sCommandLine.m_bFullScreen)
        Framework::ToggleFullScreen();
    if (FAILED(Framework::CreateDevice(0, !m_sCommandLine.m_bFullScreen, m_sCommandLine.m_uiWidth,
                                       m_sCommandLine.m_uiHeight, IsDeviceAcceptable, ModifyDeviceSettings)))
        FatalError("%s", Framework::GetLastError().c_str());
    Framework::MainLoop();
    int nExitCode = Framework::GetExitCode();
    // CloseStatsFile stands first so that the file is closed whatever the exit code. Its failure
    // turns a 0 into 1 but does not hide another code.
    if (!CloseStatsFile() && nExitCode == 0)
        nExitCode = 1;
    return nExitCode;
}

// ---------------------------------------------------------------------------------------
// The loader.

void CDemoApp::RenderLoadingScreen(float fProgress)
{
    // Reached from the forest's progress callback as well as from LoadScene, so it takes the
    // device from the shared holder and does nothing without one.
    CDevice* pDevice = CKelDx9::Device();
    if (!pDevice)
        return;
    // Each screen is a full-screen fill; screens closer together than a refresh (1/30 s) show
    // nothing a viewer could see, and drawing them all cost seconds of loading on two cores.
    // The first and the last are always drawn, and every step is still reported.
    const auto tNow = std::chrono::steady_clock::now();
    const bool bDraw = fProgress <= 0.0f || fProgress >= 1.0f || tNow - m_tLoadingScreen >= std::chrono::milliseconds(33);
    if (bDraw)
    {
        m_tLoadingScreen = tNow;
        DrawLoadingScreen(pDevice, fProgress);
    }
    std::printf("loading: %.4f\n", static_cast<double>(fProgress));
    // The frame loop is blocked while loading: IsKeyDown reads the live keyboard.
    if (IsKeyDown(VK_ESCAPE))
    {
        // _Exit neither flushes streams nor runs destructors, so the progress lines have to be
        // written out by hand first.
        std::fflush(stdout);
        std::_Exit(-1);
    }
}

void CDemoApp::DrawLoadingScreen(CDevice* pDevice, float fProgress)
{
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
    pDevice->BeginScene();
    const float W = static_cast<float>(pDevice->BackBufferWidth()), H = static_cast<float>(pDevice->BackBufferHeight());
    SetScreenSpaceStates(W, H);
    pDevice->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    pDevice->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

    struct SVertex
    {
        float x, y, z;
        DWORD c;
        float u, v;
    };
    // The title band is as wide as the window, half as high as it is wide, and centred: at 1280 x
    // 1024 it runs from y = 192 to y = 832.
    const float fTop = (H - W / 2.0f) / 2.0f, fBottom = fTop + W / 2.0f;
    const auto& afBar = CForestConfig::LoadingbarColor();
    // The bar's colour components are taken as 0 to 255 already, unlike the fog colour, which
    // FogColourDword scales up from 0 to 1.
    auto byte = [](float f) { return static_cast<DWORD>(std::clamp(f, 0.0f, 255.0f)); };
    const DWORD dwBar = 0xFF000000u | (byte(afBar[0]) << 16) | (byte(afBar[1]) << 8) | byte(afBar[2]);
    // Left and right are fractions of the window width and progress moves between them: with 0.2
    // and 0.8, half done is 0.5, or x = 640 of 1280. The quad itself starts at x = 0, and the
    // title is drawn over it.
    const float fRight = W * (CForestConfig::LoadingbarLeft() +
                              std::clamp(fProgress, 0.0f, 1.0f) *
                                  (CForestConfig::LoadingbarRight() - CForestConfig::LoadingbarLeft()));
    const SVertex asBar[4] = {{0, fTop, 0, dwBar, 0, 0}, {fRight, fTop, 0, dwBar, 1, 0},
                              {fRight, fBottom, 0, dwBar, 1, 1}, {0, fBottom, 0, dwBar, 0, 1}};
    pDevice->SetTexture(0, nullptr);
    pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asBar, sizeof(SVertex));
    if (m_pTitle && m_pTitle->GetTexture())
    {
        const SVertex asTitle[4] = {{0, fTop, 0, 0xffffffff, 0, 0}, {W, fTop, 0, 0xffffffff, 1, 0},
                                    {W, fBottom, 0, 0xffffffff, 1, 1}, {0, fBottom, 0, 0xffffffff, 0, 1}};
        pDevice->SetRenderState(D3DRS_COLORVERTEX, FALSE);
        m_pTitle->Bind(0);
        pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asTitle, sizeof(SVertex));
        pDevice->SetTexture(0, nullptr);
        pDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    }
    // Depth test on and blending off again, so that loading steps which draw between two screens
    // do not inherit this screen's states.
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    pDevice->EndScene();
    pDevice->Present(nullptr, nullptr, nullptr, nullptr);
}

void CDemoApp::SetUpSunLight()
{
    // The same direction, colour and ambient go to three places that have to agree: light 0 of
    // ArbolixRT, record 0 of the light table, and the vertex shader constants set at the end. A
    // change to one belongs in all of them.
    const auto& afDir = CForestConfig::LightDir();
    const auto& afSun = m_pForest->GetSunColor();
    const float fAmbient = CForestConfig::GlobalAmbient();
    float afLight[16] = {afDir[0], afDir[1], afDir[2], afSun[0], afSun[1], afSun[2], fAmbient, fAmbient, fAmbient,
                         0.0f,     0.0f,     0.0f,     0.0f,     1.0f,     0.0f,     0.0f};
    CArbolixRT::SetLightAttributes(0, afLight);
    CArbolixRT::SetLightEnabled(0, true);
    SetLightRecord(0, afLight);
    GetLightTable().m_abEnabled[0] = 1;
    ApplyLights();
    // Three registers of four floats, 91 to 93: direction, sun colour and ambient, each filled up
    // with 1.
    const float afConstants[12] = {afDir[0], afDir[1], afDir[2], 1.0f, afSun[0], afSun[1],
                                   afSun[2], 1.0f,     fAmbient, fAmbient, fAmbient, 1.0f};
    CKelDx9::Device()->SetVertexShaderConstantF(91, afConstants, 3);
}

std::uint32_t FogColourDword(const std::array<float, 3>& afColor)
{
    // The configuration keeps the colour as 0..1; the device wants bytes (NaN counts as 0).
    auto byte = [](float f) {
        // The comparison is false for a NaN, which is how that becomes 0. Rounding is to nearest:
        // {1, 0.5, 0} gives 0xFFFF8000, as 127.5 rounds to 128.
        const float fUnit = f > 0.0f ? std::min(f, 1.0f) : 0.0f;
        return static_cast<std::uint32_t>(std::lround(fUnit * 255.0f));
    };
    return 0xFF000000u | byte(afColor[0]) << 16 | byte(afColor[1]) << 8 | byte(afColor[2]);
}

std::array<float, 2> LoaderFogRange(float fStart, float fEnd, float fFarLod, float fVisibility)
{
    // -1 stands for "not set": the fog then starts at a thirtieth of the far LOD distance (3000
    // gives 100) and ends at the visibility distance. Each end is decided on its own.
    return {fStart == -1.0f ? fFarLod / 30.0f : fStart, fEnd == -1.0f ? fVisibility : fEnd};
}

void CDemoApp::SetUpFog()
{
    const std::array<float, 2> afFog =
        LoaderFogRange(CForestConfig::FogStart(), CForestConfig::FogEnd(), m_fFarLod, m_fVisibility);
    m_fFog[0] = afFog[0];
    m_fFog[1] = afFog[1];
    CDevice* pDevice = CKelDx9::Device();
    pDevice->SetRenderState(D3DRS_FOGCOLOR, FogColourDword(CForestConfig::FogColor()));
    pDevice->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    DWORD dwStart, dwEnd;
    // Render states are DWORDs, so the float's bits are copied unchanged; a plain conversion would
    // store the rounded number instead.
    std::memcpy(&dwStart, &m_fFog[0], 4);
    std::memcpy(&dwEnd, &m_fFog[1], 4);
    pDevice->SetRenderState(D3DRS_FOGSTART, dwStart);
    pDevice->SetRenderState(D3DRS_FOGEND, dwEnd);
}

void CDemoApp::SetUpAudio()
{
    m_pAudio = std::make_unique<CAudioManager>();
    m_pTreeSounds = std::make_unique<STreeSounds>(*m_pAudio);
    // The window handle can be null. The application object's address is then passed, so that
    // Initialize still receives a non-null pointer.
    m_pAudio->Initialize(Framework::GetHWND() ? Framework::GetHWND() : static_cast<void*>(this));
    C3DListener* pListener = nullptr;
    if (m_pAudio->GetSoundManager().Get3DListenerInterface(&pListener) != DS_OK)
    {
        // Without an audio device the demo runs silent, with one warning.
        Warning("- No audio device: running without sound");
        // m_pAudio stays allocated, so code that plays sounds has to test m_bAudio too and not
        // just the pointer.
        m_bAudio = false;
        return;
    }
    if (!CForestConfig::TreeAudioFilename().empty())
        for (unsigned i = 0; i < CForestConfig::TreeAudioNumSources(); ++i)
        {
            // The same file is added once per source, so that each source has its own position and
            // level. The order of the numbers in m_vIds is the pool's index.
            int nId = m_pAudio->AddSound(DataFilePath(CForestConfig::TreeAudioFilename()).c_str(), true, false, 0);
            m_pAudio->SetDistances(nId, CForestConfig::TreeAudioMinmax()[0], CForestConfig::TreeAudioMinmax()[1]);
            m_pTreeSounds->m_vIds.push_back(nId);
        }
    if (const SHelicopterData* pHeli = CForestConfig::HelicopterData())
    {
        std::string strPath = DataFilePath(pHeli->m_strAudioFilename);
        std::printf("adding heli sound: [%s]\n", strPath.c_str());
        m_nHelicopterSound = m_pAudio->AddSound(strPath.c_str(), true, false, 0);
        m_pAudio->SetDistances(m_nHelicopterSound, pHeli->m_fAudioMin, pHeli->m_fAudioMax);
        m_pAudio->SetLevel(m_nHelicopterSound, pHeli->m_fAudioVolume);
    }
    if (!CForestConfig::GlobalAudioFilename().empty())
        m_pAudio->AddSound(DataFilePath(CForestConfig::GlobalAudioFilename()).c_str(), false, true, 0);
    for (const SSpecialAudioSpec& s : CForestConfig::SpecialAudioSpecs())
    {
        int nId = m_pAudio->AddSound(DataFilePath(s.m_strFilename).c_str(), true, false, 0);
        // Kept in the order of the specifications: UpdateSound pairs sound i with specification i.
        m_vSpecialSounds.push_back(nId);
        m_pAudio->SetDistances(nId, s.m_fMin, s.m_fMax);
    }
}

void CDemoApp::LoadScene(CDevice* pDevice)
{
    // 1, 2: gamma and the placement parameters.
    SetGamma(m_sCommandLine.m_fGamma);
    // The configuration is in square miles and miles, the world in feet: 27878400 is 5280². An
    // area of 4 gives a side of 10560 feet.
    m_fTerrainArea = CForestConfig::TotalArea() * 27878400.0f;
    m_fTerrainSide = std::sqrt(m_fTerrainArea);
    m_uiObjectCount = CForestConfig::ObjectCount();
    m_fTerrainHeight = CForestConfig::TerrainHeight();
    m_fVisibility = CForestConfig::Visibility() * 5280.0f;
    m_fMinSpacing = CForestConfig::MinSpacing();
    m_fFarLod = CForestConfig::FarLodPlane();

    // 3: the title and the first loading screen.
    m_pTitle = std::make_unique<CTexture>();
    m_pTitle->Load((m_sCommandLine.m_strDataDir + "/Title.dds").c_str());
    RenderLoadingScreen(0.0f);

    // 4, 5: overlay images and the font.
    m_pOverlay->CreateTextures(pDevice);
    if (!m_pOverlay->CreateFont(pDevice))
        Warning("- Failed to initialize font device objects");

    // 6: the sun.
    SetUpSunLight();

    // 7, 8: species and population (progress 0 to 0.9).
    m_pForest->SetProgressCallback([this](float f) { RenderLoadingScreen(f); });
    // The species come first because Populate, and later the helicopter's starting height, need
    // the tallest tree found here.
    m_fTallestTree = m_pForest->LoadSpecies();
    m_pForest->Populate(static_cast<int>(m_uiRegionCount), m_uiObjectCount, m_fTerrainArea, m_fMinSpacing,
                        m_fTerrainHeight, m_fVisibility, m_fNearLod, m_fFarLod, m_fTallestTree);

    // 9, 10: wind strength, winds and the forest's device objects (0.9 to 0.99); the
    // effect exists whatever the species, and the sky box loads here once from the data
    // directory.
    m_pForest->SetWindStrength(m_fBaseWindStrength);
    m_pEffect = CTree::CreateEffect();
    m_pForest->SetEffect(m_pEffect);
    m_pForest->InitDeviceObjects();
    m_pForest->SetDownwashEnabled(m_bDownwash);
    m_pForest->InitGrass();
    m_pSkybox->Load(m_strDataDir);

    // 11: the helicopter on autopilot, starting the tallest tree's height above the ground;
    // a record without a body part gives no helicopter.
    m_pHelicopter = std::make_unique<CHelicopter>();
    m_pHelicopter->SetAutopilot(true);
    if (m_pHelicopter->Load(m_strDataDir, m_fTallestTree))
        m_pHelicopterCollider = std::make_unique<CForestHelicopterCollider>(*m_pForest);
    else
    {
        const SHelicopterData* pHeli = CForestConfig::HelicopterData();
        if (pHeli && (!pHeli->m_vRotor.empty() || !pHeli->m_vTailRotor.empty()))
            Warning("The helicopter has no body part; it is left out");
        // From here on a null pointer means that there is no helicopter. The director, the frame
        // move, the keys, the drawing and the statistics all test for it.
        m_pHelicopter.reset();
    }

    // 12: the map.
    CGfxTexture* pMap = nullptr;
    const std::string strMap = DataFilePath("map.dds");
    if (FAILED(D3DXCreateTextureFromFile(pDevice, strMap.c_str(), &pMap)))
        FatalError("Failed to load texture '%s'", strMap.c_str());
    m_pOverlay->SetMap(pMap);

    // 13: fog.
    SetUpFog();
    // Takes the range SetUpFog has just stored, in which a configured -1 has already been
    // replaced.
    m_pForest->SetFogRange(m_fFog[0], m_fFog[1]);

    // 14: lens flare and the sun-occlusion sphere.
    m_pLensFlare->Load(DataFilePath("Flares/"), CForestConfig::LensFlareGlowSize(),
                       CForestConfig::LensFlareGlowColor(), CForestConfig::LensFlareMaxBrightness(),
                       CForestConfig::LensFlareMaxGlowBrightness());
    // Without the sphere RenderSunOcclusion returns at once and m_fSunVisibility keeps its value,
    // so a failure here costs the occlusion test and not the run.
    if (FAILED(D3DXCreateSphere(pDevice, CForestConfig::LensFlareOcclusionSize(), 10, 10, &m_pSunSphere, nullptr)))
        m_pSunSphere = nullptr;
    pDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);

    // 15: sounds.
    if (m_bAudio)
        SetUpAudio();

    // 16 to 19: the first camera, the last loading screens, the movie folder, warnings.
    m_sCameraTarget.m_adPosition = {0.0, 0.0, TerrainHeight(0.0, 0.0) + 150.0};
    // Activated only now that the target has a position, 150 feet above the ground at the origin,
    // which in turn needed the terrain.
    Camera(m_nCurrentCamera).Activate(false);
    RenderLoadingScreen(1.0f);
    RenderLoadingScreen(1.0f);
    m_pCapture->StartMovieFolder(true, false);
    ShowWarnings();
    std::printf("scene loaded\n");
    if (m_sCommandLine.m_bRecord)
        StartRecording();
}

// ---------------------------------------------------------------------------------------
// The frame.

void CDemoApp::OnResetDevice(CDevice* pDevice)
{
    // A reset during loading finds no finished overlay. OnFrameRender restores the font itself
    // once LoadScene has returned.
    if (!m_bLoading)
        m_pOverlay->RestoreFont(pDevice);
}

void CDemoApp::OnFrameMove(double fTime, float fElapsed)
{
    auto tStart = std::chrono::steady_clock::now();
    FrameMove(static_cast<float>(fTime), fElapsed);
    m_fFrameMoveMs = MillisecondsSince(tStart);
}

void CDemoApp::OnFrameRender(CDevice* pDevice, double, float)
{
    auto tStart = std::chrono::steady_clock::now();
    if (m_bLoading)
    {
        // The loading call returns before any scene is drawn, so it adds no line to the statistics
        // and does not count towards -frames.
        LoadScene(pDevice);
        m_pOverlay->RestoreFont(pDevice);
        m_bLoading = false;
        // Loading's own drawing (shadow images, lightmaps) done, so its commands are freed first.
        pDevice->WaitUntilIdle();
        ReserveFreeHeap(c_nFreeHeapReserve);
        // The first line's frame time is measured from here, which keeps the loading time out of
        // it.
        m_tLastStatsLine = std::chrono::steady_clock::now();
        return;
    }
    // The device's count runs on from frame to frame; Render subtracts this value to get the calls
    // of one frame.
    m_uiDrawCallsBefore = pDevice->DrawCallCount();
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_cClearColor, 1.0f, 0);
    // If the scene cannot begin, the frame is still timed, written and counted below, so -frames
    // ends the run all the same.
    if (SUCCEEDED(pDevice->BeginScene()))
    {
        Render();
        pDevice->EndScene();
    }
    m_fRenderMs = MillisecondsSince(tStart);
    // Uses the members and not the callback's arguments, because with a fixed step FrameMove
    // replaces the framework's time.
    WriteStatsLine(m_fTime, m_fElapsed);
    ++m_uiScenesRendered;
    if (m_sCommandLine.m_uiFrames && m_uiScenesRendered >= m_sCommandLine.m_uiFrames)
        Framework::Shutdown(m_bStatsFailed ? 1 : 0);
}

void CDemoApp::RunDirector(float fTime)
{
    if (m_bTour && fTime > m_fNextCameraChange)
    {
        // In 60% of the cuts camera 5 is taken outright. The others draw from 2 to 5, so camera 5
        // comes up in about 70% and cameras 2, 3 and 4 in about 10% each.
        const int nCamera = RandomUnit() < 0.6f ? 5 : 2 + ProcessRand() % 4;
        m_nCurrentCamera = nCamera;
        Camera(nCamera).Activate(true);
        // The camera coming in has not seen the keys already held down, so their state is passed
        // on to it.
        ApplyMoveKeys();
        m_fNextCameraChange = fTime + static_cast<float>(Camera(nCamera).GetDuration());
        // While recording, each shot of the tour goes to a movie folder of its own.
        if (m_bRecording)
            m_pCapture->StartMovieFolder(false, true);
    }
    // The helicopter's manoeuvres: a new heading, speed, or all three targets.
    if (!m_pHelicopter)
        return;
    // Repeated every frame: m_bAutopilot is the master, and the keys change only that.
    m_pHelicopter->SetAutopilot(m_bAutopilot);
    if (m_bAutopilot && fTime > m_fNextManoeuvre)
    {
        // The values 0 to 10000 split almost evenly by 3: 3334, 3334 and 3333 of them.
        switch ((ProcessRand() % 10001) % 3)
        {
        case 0: m_pHelicopter->DrawHeadingTarget(); break;
        case 1: m_pHelicopter->DrawSpeedTarget(); break;
        default: m_pHelicopter->DrawAllTargets(); break;
        }
        // The next manoeuvre follows after 4 to 6 seconds.
        m_fNextManoeuvre = fTime + 4.0f + 2.0f * RandomUnit();
    }
}

void CDemoApp::FrameMove(float fTime, float fElapsed)
{
    // 1: while recording, or with -fixedstep, a fixed step per frame.
    if (m_bRecording || m_sCommandLine.m_bFixedStep)
    {
        if (!m_bRecordingClockStarted)
        {
            // With -seed the clock starts at 0, so the frame times do not depend on how long
            // loading took. Otherwise it goes on from the current time. Either way the first frame
            // is already one step further.
            m_dRecordingClock = m_sCommandLine.m_bHaveSeed ? 0.0 : fTime;
            m_bRecordingClockStarted = true;
        }
        m_dRecordingClock += c_dRecordingStep;
        // The sum is kept as a double and narrowed afresh each frame, so float rounding does not
        // add up over a long recording.
        fTime = static_cast<float>(m_dRecordingClock);
        fElapsed = static_cast<float>(c_dRecordingStep);
    }
    else
    {
        // Forgets the clock once normal time is back, so the next recording starts from the time
        // of that moment.
        m_dRecordingClock = 0.0;
        m_bRecordingClockStarted = false;
    }
    fElapsed = UsableElapsed(fElapsed);
    m_fElapsed = fElapsed;

    // 2: time; the first update starts the tour's clock.
    m_fTime = fTime;
    if (m_bFirstUpdate)
    {
        m_fNextCameraChange = fTime + 10.0f;
        // The notice's end time was set before the clock was known. Adding the start time turns it
        // from a duration into a point on this clock.
        OnScreenNotice().m_fEndTime += fTime;
        m_bFirstUpdate = false;
    }

    // 3: the director.
    RunDirector(fTime);

    // 4, 5: the helicopter flies inside the terrain square; the cameras follow its pose and
    // the forest's downwash its position.
    if (m_pHelicopter)
    {
        m_pHelicopter->Update(fTime, fElapsed, 0.5 * m_pForest->GetTerrainSide(), m_pHelicopterCollider.get());
        const double* p = m_pHelicopter->GetPosition();
        m_sCameraTarget.m_adPosition = {p[0], p[1], p[2]};
        m_sCameraTarget.m_dHeading = m_pHelicopter->GetHeading();
        m_sCameraTarget.m_dPitch = m_pHelicopter->GetPitch();
        m_sCameraTarget.m_dRoll = m_pHelicopter->GetRoll();
        const float afPosition[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        m_pForest->SetHelicopterPosition(afPosition);
        // Its sound follows it, with a velocity limited to 150 ft/s.
        const std::array<float, 3> afHeli = {afPosition[0], afPosition[1], afPosition[2]};
        m_afHelicopterVelocity =
            LimitedVelocity(afHeli, m_afLastHelicopterPos, fElapsed, 150.0f, m_afHelicopterVelocity);
        m_afLastHelicopterPos = afHeli;
        if (m_bAudio && m_pAudio)
        {
            m_pAudio->SetPosition(m_nHelicopterSound, afHeli[0], afHeli[1], afHeli[2]);
            m_pAudio->SetVelocity(m_nHelicopterSound, m_afHelicopterVelocity[0], m_afHelicopterVelocity[1],
                                  m_afHelicopterVelocity[2]);
        }
    }

    // 6, 7: the camera.
    CCamera& cCamera = Camera(m_nCurrentCamera);
    cCamera.Update(fTime, fElapsed, m_bTour);
    const auto& adPos = cCamera.GetPosition();
    m_mView = cCamera.GetViewMatrix();
    m_afCameraPos = {static_cast<float>(adPos[0]), static_cast<float>(adPos[1]), static_cast<float>(adPos[2])};
    // This vector points backwards, out of the screen, while m_afCameraForward is its negative.
    // Wind, culling and the listener are given this one, the tree library and RenderTrees the
    // forward one; exchanging them would turn the result round.
    m_afCameraDir = {m_mView(0, 2), m_mView(1, 2), m_mView(2, 2)};
    m_afCameraForward = ViewForward(m_mView);
    CArbolixRT::SetCamera(m_afCameraPos.data(), m_afCameraForward.data());
    CArbolixRT::SetTime(fTime);
    m_pForest->SetCameraPosition(m_afCameraPos.data());

    // 8, 9: listener and sounds.
    UpdateSound(fElapsed);

    // 10: the grass follows the camera.
    CPratumRT::SetCamera(m_afCameraPos.data(), reinterpret_cast<const float*>(&m_mView));

    // 11: the culling projection.
    m_mProjection = Perspective(3.0f, m_fVisibility);

    // 12: wind.
    m_pForest->UpdateWind(fTime, m_afCameraDir.data());

    // 13: culling only when the camera moved or turned.
    if (!SameBits(m_afCameraPos, m_afLastCameraPos) || !SameBits(m_afCameraDir, m_afLastCameraDir))
    {
        m_pForest->SetFrustum(m_mProjection, m_mView);
        SCullCamera sCull;
        std::copy(m_afCameraPos.begin(), m_afCameraPos.end(), sCull.m_afPosition);
        std::copy(m_afCameraDir.begin(), m_afCameraDir.end(), sCull.m_afForward);
        m_pForest->CullRegions(sCull);
        m_pForest->CullTrees(m_afCameraPos.data());
        m_pForest->CullMeshes(m_afCameraPos.data());
        // Stored only after a cull, so the test above compares with the camera that the present
        // culling result belongs to.
        m_afLastCameraPos = m_afCameraPos;
        m_afLastCameraDir = m_afCameraDir;
    }

    // 14: region lightmaps once a frame has been drawn.
    if (m_bFirstFrameRendered && m_nFrameCounter > 0 && (g_uiRenderFlags & c_nFlagTerrainAndSky))
        m_pForest->UpdateRegionLightmaps();
    // Counted after the lightmap test, so the first move still sees 0 and skips the update.
    ++m_nFrameCounter;

    // 15: statistics, at most every half second.
    if (fTime - m_fLastStatsSample >= 0.5f || fTime < m_fLastStatsSample)
    {
        // Also reached when time runs backwards, as when a seeded recording restarts the clock at
        // 0. Waiting for the old time to come round again would freeze the rates until then.
        SampleFrameRates(m_sStats, fElapsed);
        m_fLastStatsSample = fTime;
    }
}

void CDemoApp::UpdateSound(float fElapsed)
{
    // Both tests are needed: without an audio device the manager exists but m_bAudio has been
    // cleared.
    if (!m_bAudio || !m_pAudio)
        return;
    PlaceListener(*m_pAudio, m_afCameraPos, m_afCameraDir);
    m_afListenerVelocity = LimitedVelocity(m_afCameraPos, m_afLastListenerPos, fElapsed, 300.0f, m_afListenerVelocity);
    m_pAudio->SetListenerVelocity(
        D3DXVECTOR3(m_afListenerVelocity[0], m_afListenerVelocity[1], m_afListenerVelocity[2]));
    m_afLastListenerPos = m_afCameraPos;
    // After a stall of a second or more, placing and starting sounds is skipped for one frame; the
    // listener above is still updated and committed.
    if (fElapsed < 1.0f)
    {
        m_pForest->PlaceTreeSounds(*m_pTreeSounds, m_afCameraPos.data());
        const auto& vSpecs = CForestConfig::SpecialAudioSpecs();
        for (size_t i = 0; i < vSpecs.size() && i < m_vSpecialSounds.size(); ++i)
        {
            const int nId = m_vSpecialSounds[i];
            if (m_pAudio->IsPlaying(nId))
                continue;
            // The probability is per second, so it is scaled by the frame's length: 0.1 at 0.02 s
            // per frame is a chance of 0.002, on average one start in 10 seconds of silence at any
            // frame rate.
            if (RandomUnit() < vSpecs[i].m_fProbability * fElapsed)
            {
                const float fDistance = vSpecs[i].m_fMinDistanceFromListener +
                                        RandomUnit() * (vSpecs[i].m_fMaxDistanceFromListener -
                                                        vSpecs[i].m_fMinDistanceFromListener);
                // A random direction and a random distance between the two limits place the sound
                // in a ring around the listener, 12 feet above the ground at that point.
                const float fAngle = RandomUnit() * 6.2831855f;
                const float x = m_afCameraPos[0] + std::cos(fAngle) * fDistance;
                const float y = m_afCameraPos[1] + std::sin(fAngle) * fDistance;
                m_pAudio->SetPosition(nId, x, y, GetTerrainSample(x, y).m_fHeight + 12.0f);
                m_pAudio->Play(nId, false, 0);
            }
        }
        // Starts the loop the first time and again whenever it has stopped.
        if (m_pHelicopter && !m_pAudio->IsPlaying(m_nHelicopterSound))
            m_pAudio->Play(m_nHelicopterSound, true, 0);
    }
    m_pAudio->CommitListener();
}

void CDemoApp::RenderSunOcclusion()
{
    if (!m_pSunSphere)
        return;
    CDevice* pDevice = CKelDx9::Device();
    // m_fVisibility is also the far plane of the projection Render draws with; a different value
    // here could let the sphere be clipped.
    const SSunSphere sSphere = PlaceSunSphere(m_afCameraPos, CForestConfig::LightDir(),
                                              CForestConfig::LensFlareOcclusionSize(), m_fVisibility);
    D3DXMATRIX mScale, mTranslation, mWorld, mIdentity;
    D3DXMatrixScaling(&mScale, sSphere.m_fScale, sSphere.m_fScale, sSphere.m_fScale);
    D3DXMatrixTranslation(&mTranslation, sSphere.m_afCentre[0], sSphere.m_afCentre[1], sSphere.m_afCentre[2]);
    D3DXMatrixMultiply(&mWorld, &mScale, &mTranslation);
    D3DXMatrixIdentity(&mIdentity);
    pDevice->SetTransform(D3DTS_WORLD, &mWorld);
    SetOcclusionTestMode(true);
    // The whole sphere first (no depth test), then what of it the scene leaves visible.
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Both passes are cut by the same screen edges, so a sphere partly off the screen does not
    // look hidden: the ratio measures only what the scene covers.
    m_pSunWholeQuery->Begin();
    m_pSunSphere->DrawSubset(0);
    m_pSunWholeQuery->End();
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_pSunQuery->Begin();
    m_pSunSphere->DrawSubset(0);
    m_pSunQuery->End();
    SetOcclusionTestMode(false);
    // The scaled and shifted world matrix must not reach the drawing that follows, which is the
    // flare and the overlay.
    pDevice->SetTransform(D3DTS_WORLD, &mIdentity);
    m_fSunVisibility = SunVisibility(m_pSunQuery->GetResult(), m_pSunWholeQuery->GetResult(),
                                     COcclusionQuery::c_nNoResult, m_fSunVisibility);
}

void CDemoApp::Render()
{
    CDevice* pDevice = CKelDx9::Device();
    // 1, 2: filtering and counters.
    for (DWORD dwStage = 0; dwStage < 3; ++dwStage)
    {
        pDevice->SetSamplerState(dwStage, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        pDevice->SetSamplerState(dwStage, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        pDevice->SetSamplerState(dwStage, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    }
    m_sStats.ResetCounters();

    // 3: the drawing projection, the camera and the sun on the screen.
    D3DXMATRIX mProjection = Perspective(1.0f, m_fVisibility), mWvp, mTransposed;
    // Drawing uses a near plane of 1, closer than the 3 of the culling projection in
    // m_mProjection. The two are separate on purpose of use and must not be exchanged.
    pDevice->SetTransform(D3DTS_PROJECTION, &mProjection);
    pDevice->SetTransform(D3DTS_VIEW, &m_mView);
    D3DXMatrixMultiply(&mWvp, &m_mView, &mProjection);
    KEL_CHECK(m_pEffect->SetMatrix("g_mWorldViewProjection", &mWvp));
    // Constant registers 0 to 3 are filled row by row and get the transposed matrix, while
    // SetMatrix above takes the untransposed one.
    D3DXMatrixTranspose(&mTransposed, &mWvp);
    pDevice->SetVertexShaderConstantF(0, mTransposed, 4);
    // The 40 degrees must match c_fFieldOfView, which holds the same angle in radians.
    CPratumRT::SetPerspective(static_cast<float>(Framework::GetBackBufferWidth()) /
                                  static_cast<float>(Framework::GetBackBufferHeight()),
                              40.0f);
    const SSunProjection sSun = ProjectSun(m_mView, mProjection, Framework::GetBackBufferWidth(),
                                           Framework::GetBackBufferHeight(), m_afCameraPos.data(), m_afSunPosition.data());
    // With the sun behind the camera only this flag changes; position and brightness keep their
    // last values and are not used to place it.
    m_pLensFlare->SetOnScreen(sSun.m_bInFront);
    if (sSun.m_bInFront)
    {
        m_pLensFlare->SetSunPosition(sSun.m_fX, sSun.m_fY);
        m_pLensFlare->SetBrightness(sSun.m_fBrightness, sSun.m_fGlow);
    }

    // 4: the sky, after the fog parameters are set.
    m_pForest->SetupEffect();
    if (g_uiRenderFlags & c_nFlagTerrainAndSky)
        RenderSky(m_pEffect, *m_pSkybox, m_afCameraPos.data(), m_pForest->GetFogEnabled(), m_sStats);

    // 5, 6: terrain, trees and meshes.
    pDevice->SetTransform(D3DTS_PROJECTION, &mProjection);
    // Set again after the sky pass, so that terrain and trees do not depend on the transforms that
    // pass leaves behind.
    pDevice->SetTransform(D3DTS_VIEW, &m_mView);
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    m_pForest->RenderTerrain(m_sStats);
    // Terrain and trees are culled with opposite windings, so the mode has to change between the
    // two calls.
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    m_pForest->RenderTrees(m_sStats, m_afCameraPos.data(), m_afCameraForward.data());
    if (g_uiRenderFlags & c_nFlagMeshes)
        m_pForest->RenderMeshes(m_sStats);

    // 7, 8: the grass, shadowed by the terrain's lightmaps while bit 0x0020 is set.
    if (g_uiRenderFlags & c_nFlagGrass)
    {
        // No culling for the grass, so that its polygons are seen from both sides.
        pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_pForest->RenderGrass(m_sStats, (g_uiRenderFlags & c_nFlagShadowLayer) != 0);
    }
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);

    // 9: the helicopter, the sun-occlusion test and the flare.
    if (m_pHelicopter && (g_uiRenderFlags & c_nFlagTerrainAndSky))
        m_pHelicopter->Render(m_pEffect);
    if (g_uiRenderFlags & c_nFlagTerrainAndSky)
    {
        // Comes after the opaque scene, as the test counts against the depth buffer that terrain,
        // trees, grass and helicopter have filled. The flare needs the result and therefore
        // follows.
        RenderSunOcclusion();
        m_pLensFlare->SetSunVisibility(m_fSunVisibility);
        m_pLensFlare->Render(static_cast<float>(Framework::GetBackBufferWidth()),
                             static_cast<float>(Framework::GetBackBufferHeight()));
    }

    // 10: scene triangles.
    m_sStats.m_nSceneTriangles = m_sStats.m_nGrassTriangles + m_sStats.m_nMeshTriangles +
                                 m_sStats.m_nTerrainTriangles + m_sStats.m_nBillboardTriangles +
                                 m_sStats.m_nFrondTriangles + m_sStats.m_nBranchTriangles +
                                 m_sStats.m_nLeafTriangles;

    // 11: the overlay.
    pDevice->SetPixelShader(nullptr);
    SOverlayView sView;
    sView.m_fTime = m_fTime;
    sView.m_nHudMode = m_nHudMode;
    sView.m_bMap = m_bMap;
    sView.m_nHelpPage = m_nHelpPage;
    sView.m_fCameraHeading = Camera(m_nCurrentCamera).GetHeading();
    sView.m_afCamera[0] = m_afCameraPos[0];
    sView.m_afCamera[1] = m_afCameraPos[1];
    // Without a helicopter the camera target stays where LoadScene put it, so the overlay still
    // gets a defined position.
    sView.m_afHelicopter[0] = static_cast<float>(m_sCameraTarget.m_adPosition[0]);
    sView.m_afHelicopter[1] = static_cast<float>(m_sCameraTarget.m_adPosition[1]);
    sView.m_fTerrainSide = m_fTerrainSide;
    sView.m_fVisibility = m_fVisibility;
    sView.m_fGlobalSaturation = CForestConfig::GlobalSaturation();
    sView.m_fBaseWindStrength = m_fBaseWindStrength;
    m_pOverlay->DrawOverlay(sView);
    if (m_nHelpPage >= 0)
        m_pOverlay->DrawHelpPage(sView);

    // 12: states back.
    pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    pDevice->SetVertexShader(nullptr);

    // 13: the statistics text.
    m_pOverlay->DrawStatistics(m_sStats, sView);
    // Taken after the last text has been drawn, so the overlay's calls are included.
    m_sStats.m_nDrawCalls = static_cast<int>(pDevice->DrawCallCount() - m_uiDrawCallsBefore);

    // 14: the first frame is done; frames are saved before the swap.
    m_bFirstFrameRendered = true;
    if (m_bRecording)
        m_pCapture->SaveFrame(pDevice, true);
    if (m_bScreenshotPending)
    {
        // Cleared before saving, so one key press makes one attempt even when the save fails.
        m_bScreenshotPending = false;
        m_pCapture->SaveFrame(pDevice, false);
    }
}

void CDemoApp::WriteStatsLine(double fTime, float fElapsed)
{
    if (!m_pStatsFile)
        return;
    // The totals, the triangles of each pass, where the camera and the helicopter are, and the
    // whole frame's wall time since the line before (with the wait for the last frame's drawing
    // and the event loop, which the two timings around the calls leave out).
    const SFrameStats& s = m_sStats;
    static constexpr double c_adNoHelicopter[3] = {0.0, 0.0, 0.0};
    // Without a helicopter zeros are written, which keeps the number of columns the same on every
    // line.
    const double* pHeli = m_pHelicopter ? m_pHelicopter->GetPosition() : c_adNoHelicopter;
    if (std::fprintf(m_pStatsFile,
                     "%.6f,%.6f,%.3f,%.3f,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,%d,%.3f\n",
                     fTime, fElapsed, m_fFrameMoveMs, m_fRenderMs, s.m_nDrawCalls, s.m_nSceneTriangles,
                     s.m_nTreesRendered, s.m_nVisibleRegions, s.m_nBranchTriangles, s.m_nFrondTriangles,
                     s.m_nLeafTriangles, s.m_nBillboardTriangles, s.m_nMeshTriangles, s.m_nGrassTriangles,
                     s.m_nTerrainTriangles, static_cast<double>(m_afCameraPos[0]), static_cast<double>(m_afCameraPos[1]),
                     static_cast<double>(m_afCameraPos[2]), pHeli[0], pHeli[1], pHeli[2],
                     m_pHelicopter ? m_pHelicopter->GetHeading() : 0.0, m_pHelicopter ? m_pHelicopter->GetSpeed() : 0.0,
                     m_bAutopilot ? 1 : 0, MillisecondsSince(m_tLastStatsLine)) < 0 ||
        std::fflush(m_pStatsFile) != 0)
    {
        // Only the first failure is reported. The loop is then asked to end with exit code 1.
        if (!m_bStatsFailed)
            std::fprintf(stderr, "Failed to write statistics file '%s' [%s]\n", m_sCommandLine.m_strStatsFile.c_str(),
                         std::strerror(errno));
        m_bStatsFailed = true;
        Framework::Shutdown(1);
    }
    m_tLastStatsLine = std::chrono::steady_clock::now();
}

bool CDemoApp::CloseStatsFile()
{
    if (!m_pStatsFile)
        return true;
    // Flush and close are kept apart so that the file is closed even when the flush fails, and an
    // error of either one is noticed.
    const bool bFlushed = std::fflush(m_pStatsFile) == 0;
    const bool bClosed = std::fclose(m_pStatsFile) == 0;
    m_pStatsFile = nullptr;
    if ((!bFlushed || !bClosed) && !m_bStatsFailed)
        std::fprintf(stderr, "Failed to write statistics file '%s' [%s]\n", m_sCommandLine.m_strStatsFile.c_str(),
                     std::strerror(errno));
    if (!bFlushed || !bClosed)
        m_bStatsFailed = true;
    // Covers earlier failures too: a header or line that could not be written makes the result
    // false although the close itself worked.
    return !m_bStatsFailed;
}

// ---------------------------------------------------------------------------------------
// Input.

void CDemoApp::ApplyMoveKeys()
{
    CCamera& c = Camera(m_nCurrentCamera);
    c.SetSpeedFactor(m_bShiftHeld ? 5.0 : 1.5);
    // The array holds W, S, A, D in this order. Opposite keys cancel: W and S together give 0, D
    // alone gives +1 in the second argument and A alone -1.
    c.SetMoveKeys((m_abMoveKeys[0] ? 1 : 0) - (m_abMoveKeys[1] ? 1 : 0),
                  (m_abMoveKeys[3] ? 1 : 0) - (m_abMoveKeys[2] ? 1 : 0));
}

void CDemoApp::SelectCamera(int nCamera)
{
    m_nCurrentCamera = nCamera;
    Camera(nCamera).Activate(true);
    ApplyMoveKeys();
    // Choosing a camera by hand ends the tour, otherwise the director would soon cut away from it.
    m_bTour = false;
    if (m_bRecording)
        m_pCapture->StartMovieFolder(false, true);
}

void CDemoApp::StartRecording()
{
    m_bRecording = true;
    m_pCapture->StartMovieFolder(true, true);
    // Map and display are switched off so that they do not appear in the frames. Stopping the
    // recording does not bring them back.
    m_bMap = false;
    m_nHudMode = 0;
}

void CDemoApp::OnKey(bool bDown, unsigned nKey)
{
    // Held keys (shift, control, movement, helicopter controls) are handled on press and release
    // in the first switch and return there. All other actions run on release, in the second
    // switch.
    CCamera& cCamera = Camera(m_nCurrentCamera);
    // Keys with an action on both press and release.
    switch (nKey)
    {
    case VK_SHIFT:
        m_bShiftHeld = bDown;
        cCamera.SetSpeedFactor(bDown ? 5.0 : 1.5);
        return;
    case VK_CONTROL: m_bCtrlHeld = bDown; return;
    case 'W':
    case 'S':
    case 'A':
    case 'D':
    {
        const int nIndex = nKey == 'W' ? 0 : nKey == 'S' ? 1 : nKey == 'A' ? 2 : 3;
        m_abMoveKeys[static_cast<size_t>(nIndex)] = bDown;
        ApplyMoveKeys();
        return;
    }
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case 'E':
    case 'Q':
        if (m_pHelicopter)
            m_pHelicopter->SetControl(nKey == VK_LEFT    ? CHelicopter::CONTROL_LEFT
                                      : nKey == VK_RIGHT ? CHelicopter::CONTROL_RIGHT
                                      : nKey == VK_UP    ? CHelicopter::CONTROL_FASTER
                                      : nKey == VK_DOWN  ? CHelicopter::CONTROL_SLOWER
                                      : nKey == 'E'      ? CHelicopter::CONTROL_CLIMB
                                                         : CHelicopter::CONTROL_DESCEND,
                                      bDown);
        // Touching a flight control takes the helicopter from the autopilot until F6 gives it
        // back.
        m_bAutopilot = false;
        return;
    default: break;
    }
    // Ctrl, as the key event reports it, makes Ctrl+F9 one chord even when Ctrl is let go
    // before F9.
    const bool bCtrl = m_bCtrlHeld || (GetKeyModifiers() & KEYMOD_CONTROL) != 0;
    if (bDown)
    {
        // Remembers whether control was down when F9 was pressed; the release below needs it.
        if (nKey == c_nKeyF9)
            m_bCtrlWithF9 = bCtrl;
        return;
    }

    auto toggle = [](std::uint32_t uiBit) { g_uiRenderFlags ^= uiBit; };
    switch (nKey)
    {
    case VK_ESCAPE:
        // Quit ends the process without going through OnDestroyDevice, so the gamma ramp is put
        // back here. Quit does not return, which is why no break follows.
        SetGamma(1.0f);
        Quit();
    case VK_SPACE: cCamera.ToggleWalkMode(); break;
    case '0': m_pForest->SetAlphaBlend(!m_pForest->GetAlphaBlend()); break;
    // Key 1 switches between cameras 1 and 0; from any other camera it goes to 1.
    case '1': SelectCamera(m_nCurrentCamera == 1 ? 0 : 1); break;
    case '2': SelectCamera(2); break;
    // The digit is not the camera's index here: key 3 selects camera 4 and key 4 selects camera 3.
    case '3': SelectCamera(4); break;
    case '4': SelectCamera(3); break;
    case '5': SelectCamera(5); break;
    case '7':
        toggle(c_nFlagMemoryReport);
        PrintMemoryReport();
        break;
    case '8':
    case '9':
        CForestConfig::SetGlobalSaturation(CForestConfig::GlobalSaturation() + (nKey == '8' ? -0.05f : 0.05f));
        std::printf("global sat: %g\n", static_cast<double>(CForestConfig::GlobalSaturation()));
        break;
    case 'B': toggle(c_nFlagBranches); break;
    case 'L': toggle(c_nFlagLeaves); break;
    case 'O': toggle(c_nFlagFronds); break;
    case 'Z': toggle(c_nFlagBillboards); break;
    case 'G': toggle(c_nFlagGrass); break;
    case 'M':
    case VK_SUBTRACT: toggle(c_nFlagMeshes); break;
    case 'V': toggle(c_nFlagProjectedShadows); break;
    case 'T': toggle(c_nFlagTerrainAndSky); break;
    case 'X': toggle(c_nFlagShadowLayer); break;
    case 'I':
        toggle(c_nFlagWireframe);
        // The fill mode is a device state that Render does not set, so it is changed once, at the
        // moment of the toggle.
        CKelDx9::Device()->SetRenderState(D3DRS_FILLMODE,
                                          (g_uiRenderFlags & c_nFlagWireframe) ? D3DFILL_WIREFRAME : D3DFILL_SOLID);
        break;
    case 'F': m_pForest->SetFogEnabled(!m_pForest->GetFogEnabled()); break;
    case 'H':
        m_bAutopilot = false;
        if (m_pHelicopter)
            m_pHelicopter->ResetManoeuvres();
        break;
    case 'Y':
        m_bDownwash = !m_bDownwash;
        m_pForest->SetDownwashEnabled(m_bDownwash);
        break;
    // Runs through -1 (no help), 0, 1, 2 and back to -1.
    case VK_F1: m_nHelpPage = m_nHelpPage >= 2 ? -1 : m_nHelpPage + 1; break;
    case c_nKeyF2: m_nHudMode = (m_nHudMode + 1) % 3; break;
    case c_nKeyF3: m_bMap = !m_bMap; break;
    case c_nKeyF5:
        if (!m_bTour && m_bRecording)
            m_pCapture->StartMovieFolder(false, true);
        m_bTour = true;
        // 0 lies in the past of the running clock, so RunDirector picks a camera in the next
        // frame. F6 below does the same for the manoeuvres.
        m_fNextCameraChange = 0.0f;
        break;
    case c_nKeyF6:
        m_bAutopilot = true;
        m_fNextManoeuvre = 0.0f;
        break;
    case c_nKeyF9:
    {
        // Reads and clears the chord in one step, so a later F9 on its own is a screenshot again.
        const bool bChord = std::exchange(m_bCtrlWithF9, false);
        if (bCtrl || bChord)
        {
            if (m_bRecording)
                m_bRecording = false;
            else
                StartRecording();
        }
        else
            m_bScreenshotPending = true; // saved from the next frame, before its swap
        break;
    }
    case VK_OEM_COMMA:
        m_fBaseWindStrength -= 0.05f;
        // Repeated steps of 0.05 leave rounding remainders; the small margin turns them, and
        // anything negative, into exactly 0. The upper end is treated likewise at 1.
        if (m_fBaseWindStrength < 0.00001f)
            m_fBaseWindStrength = 0.0f;
        m_pForest->SetWindStrength(m_fBaseWindStrength);
        break;
    case VK_OEM_PERIOD:
        m_fBaseWindStrength += 0.05f;
        if (m_fBaseWindStrength > 0.99999f)
            m_fBaseWindStrength = 1.0f;
        m_pForest->SetWindStrength(m_fBaseWindStrength);
        break;
    default: break;
    }
}

void CDemoApp::OnMouseButton(int nButton, bool bDown, int x, int y)
{
    m_bMouseButtonDown = bDown;
    // The camera takes 0 for pressed and 1 for released, the reverse of bDown.
    Camera(m_nCurrentCamera).OnMouseButton(nButton, bDown ? 0 : 1, x, y);
}

void CDemoApp::OnMouseMove(int x, int y)
{
    CCamera& c = Camera(m_nCurrentCamera);
    // A camera that does not capture the mouse is moved only while a button is held.
    if (m_bMouseButtonDown || c.CapturesMouse())
        c.OnMouseMove(x, y);
}

long CDemoApp::MsgProc(unsigned uMsg, std::uintptr_t wParam, std::intptr_t lParam)
{
    const bool bCaptures = Camera(m_nCurrentCamera).CapturesMouse();
    const int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
    switch (uMsg)
    {
    case WM_SETCURSOR: Cursor::Set(bCaptures ? ECursor::None : ECursor::Arrow); break;
    case WM_MOUSEMOVE:
        if (bCaptures)
        {
            // Mouse look reads the relative motion; warping the pointer arrives late on X.
            Cursor::SetRelativeMode(true);
            // The relative motion arrives packed in wParam like a position, and the macros keep
            // the sign, so movement to the left or up is negative.
            const int dx = GET_X_LPARAM(static_cast<std::intptr_t>(wParam)),
                      dy = GET_Y_LPARAM(static_cast<std::intptr_t>(wParam));
            if (dx != 0 || dy != 0)
                OnMouseMove(dx, dy);
        }
        else
        {
            Cursor::SetRelativeMode(false);
            Cursor::Set(ECursor::Arrow);
            // Window coordinates here, but differences in the branch above: what OnMouseMove
            // receives depends on whether the camera captures the mouse.
            OnMouseMove(x, y);
        }
        break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    {
        if (bCaptures)
            Cursor::Show(false);
        const bool bDown = uMsg == WM_LBUTTONDOWN || uMsg == WM_RBUTTONDOWN || uMsg == WM_MBUTTONDOWN;
        // Buttons are numbered 1 left, 2 middle, 3 right.
        const int nButton = (uMsg == WM_LBUTTONDOWN || uMsg == WM_LBUTTONUP)   ? 1
                            : (uMsg == WM_RBUTTONDOWN || uMsg == WM_RBUTTONUP) ? 3
                                                                               : 2;
        OnMouseButton(nButton, bDown, x, y);
        // Capture lasts as long as the press, so a drag that leaves the window still delivers its
        // release.
        Cursor::Capture(bDown);
        break;
    }
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
        if (bCaptures)
            Cursor::Show(false);
        break;
    default: break;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// The world as the cameras see it.

float CDemoApp::TerrainHeight(double x, double y) const
{
    return GetTerrainSample(static_cast<float>(x), static_cast<float>(y)).m_fHeight;
}

bool CDemoApp::TerrainAllowsObjects(double x, double y) const
{
    return GetTerrainSample(static_cast<float>(x), static_cast<float>(y)).m_bObject;
}

bool CDemoApp::CollideCamera(const std::array<double, 3>& vOld, std::array<double, 3>& vNew, double dStepLength)
{
    bool bEdge = false;
    // The edge flag is separate from the hit result: it only brings up the notice for 2 seconds,
    // and the caller learns of the hit alone.
    const bool bHit = m_pForest->CollideCamera(vOld, vNew, dStepLength, &bEdge);
    if (bEdge)
        ShowNotice(c_szEdgeNotice, m_fTime + 2.0f);
    return bHit;
}

// ---------------------------------------------------------------------------------------
// The end.

void CDemoApp::Quit()
{
    // _Exit skips destructors and stream buffers, so the statistics file and both output streams
    // are finished by hand. The status is -1, which a shell shows as 255, or 1 when the statistics
    // could not be written.
    const bool bStats = CloseStatsFile();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(bStats ? -1 : 1);
}

void CDemoApp::OnDestroyDevice()
{
    SetGamma(1.0f);
}
