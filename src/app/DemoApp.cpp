#include "app/DemoApp.h"

#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "platform/framework/Framework.h"
#include "platform/gfx/Device.h"
#include "render/KelDx9.h"
#include "platform/os/Os.h"
#include "treert/ArbolixRT.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

bool m_bLoading = true;

namespace
{
constexpr D3DCOLOR c_cClearColor = 0xff440044;
constexpr float c_fSunDistance = 100000.0f;

double MillisecondsSince(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tStart).count();
}

// Framework callbacks: thin forwards to the application object.
bool IsDeviceAcceptable(const SDeviceCaps& sCaps)
{
    return sCaps.m_dwVertexShaderVersion >= 0x0200 && sCaps.m_dwPixelShaderVersion >= 0x0200;
}

bool ModifyDeviceSettings(SDeviceSettings& sSettings, const SDeviceCaps& sCaps)
{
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
    CKelDx9::SetDevice(pDevice);
    // The screen font's device objects are restored here once it exists.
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
    TheApp().OnFrameRender(pDevice, fTime, fElapsed);
}

long MsgProc(WindowHandle, unsigned, std::uintptr_t, std::intptr_t, bool*)
{
    // The mouse and cursor handling joins with the cameras.
    return 0;
}

void KeyboardProc(unsigned nChar, bool bKeyDown, bool)
{
    if (!m_bLoading)
        TheApp().OnKey(bKeyDown, nChar);
}
}

CDemoApp& TheApp()
{
    static CDemoApp s_cApp;
    return s_cApp;
}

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
    std::array<std::uint16_t, 256> aRamp = BuildGammaRamp(fPower);
    Framework::SetGammaRamp(aRamp.data(), aRamp.data(), aRamp.data());
}

std::uint32_t CDemoApp::ClockSeed() const
{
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
    m_pForest = std::make_unique<CForest>();
    m_pForest->SetSunColor({1.0f, 1.0f, 1.0f});
    const auto& afLight = CForestConfig::LightDir();
    for (int i = 0; i < 3; ++i)
        m_afSunPosition[i] = afLight[i] * c_fSunDistance;
}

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

    Framework::SetCallbackDeviceCreated(OnCreateDevice);
    Framework::SetCallbackDeviceReset(OnResetDevice);
    Framework::SetCallbackDeviceLost(OnLostDevice);
    Framework::SetCallbackDeviceDestroyed(::OnDestroyDevice);
    Framework::SetCallbackMsgProc(MsgProc);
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
        std::fputs("time,elapsed,frame_move_ms,render_ms,draw_calls,triangles,trees,regions\n", m_pStatsFile);
    }

    Framework::SetOffscreen(m_sCommandLine.m_bOffscreen);
    Framework::SetMaxFrames(m_sCommandLine.m_uiFrames);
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
    if (m_pStatsFile)
        std::fclose(m_pStatsFile);
    m_pStatsFile = nullptr;
    return Framework::GetExitCode();
}

void CDemoApp::LoadScene(CDevice*)
{
    // The one-time loader: for now the gamma and the warnings collected so far; the
    // loading screen, species, terrain and population join it with the scene.
    SetGamma(m_sCommandLine.m_fGamma);
    ShowWarnings();
}

void CDemoApp::OnFrameMove(double fTime, float fElapsed)
{
    auto tStart = std::chrono::steady_clock::now();
    (void)fElapsed;
    m_fTime = static_cast<float>(fTime);
    m_fFrameMoveMs = MillisecondsSince(tStart);
}

void CDemoApp::OnFrameRender(CDevice* pDevice, double fTime, float fElapsed)
{
    auto tStart = std::chrono::steady_clock::now();
    if (m_bLoading)
    {
        LoadScene(pDevice);
        m_bLoading = false;
        m_fRenderMs = MillisecondsSince(tStart);
        WriteStatsLine(fTime, fElapsed);
        return;
    }
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_cClearColor, 1.0f, 0);
    if (SUCCEEDED(pDevice->BeginScene()))
    {
        Render();
        pDevice->EndScene();
    }
    m_fRenderMs = MillisecondsSince(tStart);
    WriteStatsLine(fTime, fElapsed);
}

void CDemoApp::Render()
{
    m_sStats.ResetCounters();
    m_bFirstFrameRendered = true;
}

void CDemoApp::WriteStatsLine(double fTime, float fElapsed)
{
    if (!m_pStatsFile)
        return;
    std::fprintf(m_pStatsFile, "%.6f,%.6f,%.3f,%.3f,%d,%d,%d,%d\n", fTime, fElapsed, m_fFrameMoveMs, m_fRenderMs,
                 m_sStats.m_nDrawCalls, m_sStats.m_nSceneTriangles, m_sStats.m_nTreesRendered,
                 m_sStats.m_nVisibleRegions);
}

void CDemoApp::OnKey(bool bDown, unsigned nKey)
{
    if (!bDown && nKey == VK_ESCAPE)
    {
        SetGamma(1.0f);
        Quit();
    }
}

void CDemoApp::Quit()
{
    if (m_pStatsFile)
        std::fflush(m_pStatsFile);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(-1);
}

void CDemoApp::OnDestroyDevice()
{
    SetGamma(1.0f);
}
