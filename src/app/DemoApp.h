#pragma once
// The demo application: start-up, the one-time loader behind its loading screen, the frame
// loop (FrameMove and Render) with every key and mouse action, the display gamma and the
// ways the program ends.

#include "app/Camera.h"
#include "app/CommandLine.h"
#include "core/FrameStats.h"
#include "core/RenderFlags.h"
#include "core/RenderFlags.h"
#include "forest/Forest.h"
#include "math/Matrix.h"
#include "render/Helicopter.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CDevice;
class CAudioManager;
class CCapture;
class CEffect;
class CGfxMesh;
class CLensFlare;
class COcclusionQuery;
class COverlay;
class CSkybox;
class CTexture;

// The gamma ramp of one channel: entry i = (i / 256) ^ power x 65536, cut to 16 bits.
std::array<std::uint16_t, 256> BuildGammaRamp(float fPower);

// The device fog colour: opaque alpha and each channel of a 0..1 colour scaled to 0..255
// (rounded, clamped), packed as 0xAARRGGBB.
std::uint32_t FogColourDword(const std::array<float, 3>& afColor);

// The fog range the loader sets: a start of -1 becomes the far LOD plane / 30, an end of -1 the
// visibility in feet.
std::array<float, 2> LoaderFogRange(float fStart, float fEnd, float fFarLod, float fVisibility);

// The render-flag bits.
enum : std::uint32_t
{
    c_nFlagTerrainAndSky = 0x0002,
    c_nFlagLeaves = 0x0004,
    c_nFlagBranches = 0x0008,
    c_nFlagBillboards = 0x0010,
    c_nFlagShadowLayer = 0x0020,
    c_nFlagWireframe = 0x0080,
    c_nFlagFronds = 0x0100,
    c_nFlagGrass = 0x0800,
    c_nFlagProjectedShadows = 0x1000,
    c_nFlagMeshes = 0x2000,
    c_nFlagMemoryReport = 0x4000,
};

// The sun on the screen for the lens flare: the projected point, whether it lies in front
// of the camera, and the two brightness factors derived from where it falls.
struct SSunProjection
{
    bool m_bInFront = false;
    float m_fX = 0.0f, m_fY = 0.0f;
    float m_fBrightness = 0.0f;
    float m_fGlow = 0.0f;
};
SSunProjection ProjectSun(const D3DXMATRIX& mView, const D3DXMATRIX& mProjection, unsigned uiWidth,
                          unsigned uiHeight, const float* pCamera, const float* pSun);

// The visible share of the sun: the occlusion sphere's pixels that passed the depth test
// among all its pixels on the screen this frame (counted with the depth test off). A missing
// result counts as fully visible; a sphere off the screen keeps the last share (the flare
// fades out beyond the screen's edge by its own rule). Always within 0..1.
float SunVisibility(unsigned uiVisible, unsigned uiWhole, unsigned uiNoResult, float fLast);

// The viewing direction of a view matrix: the view looks down its -z, so this is its third
// column negated (the column itself is the back axis).
std::array<float, 3> ViewForward(const D3DXMATRIX& mView);

// Where the sun-occlusion sphere is drawn: along the sun 5000 x light_dir from the camera,
// brought in with its size (the same angle on the screen) to stay well inside the far plane.
struct SSunSphere
{
    std::array<float, 3> m_afCentre{};
    float m_fScale = 1.0f;
};
SSunSphere PlaceSunSphere(const std::array<float, 3>& afCamera, const std::array<float, 3>& afLight, float fRadius,
                          float fFarPlane);

// A velocity from a move over an elapsed time, limited to a length; the last velocity is
// kept when no time passed.
std::array<float, 3> LimitedVelocity(const std::array<float, 3>& afNow, const std::array<float, 3>& afBefore,
                                     float fElapsed, float fLimit, const std::array<float, 3>& afLast);

// The listener at the camera: afForward is the view matrix's third column (towards the eye).
void PlaceListener(CAudioManager& cAudio, const std::array<float, 3>& afPosition,
                   const std::array<float, 3>& afForward);

// The sampled rates of the statistics; a frame under 0.9 ms keeps the last rates.
void SampleFrameRates(SFrameStats& sStats, float fElapsed);

// A frame's elapsed time as the update may use it: a clock that went back (the real time
// after a recording) or a value that is no number counts as no time.
float UsableElapsed(float fElapsed);

class CDemoApp : public ICameraWorld
{
public:
    CDemoApp();
    ~CDemoApp() override;

    // The entry point: parses the command line, reads the environment, runs the
    // framework and returns the exit code.
    int Run(int argc, const char* const* argv);

    // Applies the gamma ramp to the screen; a refusal of the window system is harmless.
    void SetGamma(float fPower);

    // The seed for places that would seed from the calendar time ("-seed" replaces it).
    std::uint32_t ClockSeed() const;

    // Draws and presents one loading-screen frame at a progress of 0..1; Escape ends the
    // program here with exit code -1.
    void RenderLoadingScreen(float fProgress);

    const SCommandLine& CommandLine() const { return m_sCommandLine; }
    SFrameStats& Stats() { return m_sStats; }
    CForest* Forest() { return m_pForest.get(); }
    int CurrentCamera() const { return m_nCurrentCamera; }
    CCamera& Camera(int i) { return *m_vCameras[static_cast<size_t>(i)]; }
    bool IsRecording() const { return m_bRecording; }
    // The environment's data directory, resolved against the command line's.
    const std::string& DataDir() const { return m_strDataDir; }

    // Framework callbacks.
    void OnFrameMove(double fTime, float fElapsed);
    void OnFrameRender(CDevice* pDevice, double fTime, float fElapsed);
    void OnKey(bool bDown, unsigned nKey);
    void OnMouseButton(int nButton, bool bDown, int x, int y);
    void OnMouseMove(int x, int y);
    long MsgProc(unsigned uMsg, std::uintptr_t wParam, std::intptr_t lParam);
    void OnResetDevice(CDevice* pDevice);
    void OnDestroyDevice();

    // ICameraWorld.
    float TerrainHeight(double x, double y) const override;
    bool TerrainAllowsObjects(double x, double y) const override;
    float TerrainSide() const override { return m_fTerrainSide; }
    float TallestTreeHeight() const override { return m_fTallestTree; }
    bool CollideCamera(const std::array<double, 3>& vOld, std::array<double, 3>& vNew, double dStepLength) override;

private:
    // One loading screen: the title image and the bar at fProgress, presented.
    void DrawLoadingScreen(CDevice* pDevice, float fProgress);
    void ReadEnvironment();
    void LoadScene(CDevice* pDevice);
    void SetUpSunLight();
    void SetUpFog();
    void SetUpAudio();
    void FrameMove(float fTime, float fElapsed);
    void Render();
    void RunDirector(float fTime);
    void UpdateSound(float fElapsed);
    void RenderSunOcclusion();
    void SelectCamera(int nCamera);
    void ApplyMoveKeys();
    void StartRecording();
    void WriteStatsLine(double fTime, float fElapsed);
    // Closes the statistics file, checking the close; false after any failed write.
    bool CloseStatsFile();
    // Ends the process at once with exit code -1 (Escape).
    [[noreturn]] void Quit();

    SCommandLine m_sCommandLine;
    std::string m_strDataDir;
    std::unique_ptr<CForest> m_pForest;

    // Placement parameters.
    unsigned m_uiRegionCount = 3600;
    unsigned m_uiObjectCount = 400000;
    float m_fTerrainSide = 65000.0f;
    float m_fTerrainArea = 65000.0f * 65000.0f;
    float m_fMinSpacing = 15.0f;
    float m_fVisibility = 50000.0f;
    float m_fBaseWindStrength = 0.1f;
    float m_fTerrainHeight = 500.0f;
    float m_fNearLod = 350.0f;
    float m_fFarLod = 1750.0f;
    float m_fTallestTree = 0.0f;

    // Cameras and what they follow.
    SCameraTarget m_sCameraTarget;
    std::vector<std::unique_ptr<CCamera>> m_vCameras;
    int m_nCurrentCamera = 5;
    bool m_bMouseButtonDown = false;
    D3DXMATRIX m_mProjection{}, m_mView{};
    std::array<float, 3> m_afCameraPos{}, m_afCameraDir{};
    // The viewing direction: the tree runtime picks billboard images and turns
    // camera-facing cards by it.
    std::array<float, 3> m_afCameraForward{};

    bool m_bAutopilot = true;
    bool m_bTour = true;
    float m_fNextCameraChange = 10.0f;
    float m_fNextManoeuvre = 10.0f;
    // The helicopter and its collision with the forest (null when the environment has none).
    std::unique_ptr<CHelicopter> m_pHelicopter;
    std::unique_ptr<IHelicopterCollider> m_pHelicopterCollider;

    struct STreeSounds;
    std::unique_ptr<CAudioManager> m_pAudio;
    std::unique_ptr<STreeSounds> m_pTreeSounds;
    bool m_bAudio = false;
    int m_nHelicopterSound = 9999;
    std::vector<int> m_vSpecialSounds;

    bool m_bFirstFrameRendered = false;
    // When the loading screen was last drawn (redraws are at most one a display refresh).
    std::chrono::steady_clock::time_point m_tLoadingScreen{};
    SFrameStats m_sStats;
    float m_fTime = 0.0f;
    float m_fElapsed = 0.0f; // as the frame used it (the fixed step while recording)

    std::unique_ptr<COverlay> m_pOverlay;
    std::unique_ptr<CTexture> m_pTitle;
    int m_nHelpPage = -1;
    int m_nHudMode = 0;
    bool m_bMap = false;

    std::unique_ptr<CLensFlare> m_pLensFlare;
    std::unique_ptr<CSkybox> m_pSkybox;
    std::array<float, 3> m_afSunPosition{};
    std::unique_ptr<COcclusionQuery> m_pSunQuery;
    std::unique_ptr<COcclusionQuery> m_pSunWholeQuery;
    CGfxMesh* m_pSunSphere = nullptr;
    float m_fSunVisibility = 1.0f;
    CEffect* m_pEffect = nullptr;

    std::unique_ptr<CCapture> m_pCapture;
    bool m_bCtrlHeld = false;
    bool m_bCtrlWithF9 = false; // Ctrl was held when F9 went down
    bool m_bRecording = false;
    bool m_bScreenshotPending = false;

    // Keys held for the free camera (W, S, A, D) and Shift.
    std::array<bool, 4> m_abMoveKeys{};
    bool m_bShiftHeld = false;

    // Frame-loop state.
    int m_nFrameCounter = 0;
    unsigned m_uiScenesRendered = 0;
    std::array<float, 3> m_afLastCameraPos{3.4028235e38f, 0.0f, 0.0f};
    std::array<float, 3> m_afLastCameraDir{3.4028235e38f, 0.0f, 0.0f};
    std::array<float, 3> m_afLastHelicopterPos{}, m_afHelicopterVelocity{};
    std::array<float, 3> m_afLastListenerPos{}, m_afListenerVelocity{};
    float m_fLastStatsSample = 0.0f;
    double m_dRecordingClock = 0.0;
    bool m_bRecordingClockStarted = false;
    bool m_bFirstUpdate = true;
    float m_fFog[2] = {0.0f, 0.0f};
    bool m_bDownwash = true;

    // Frame statistics file ("-stats").
    std::FILE* m_pStatsFile = nullptr;
    bool m_bStatsFailed = false;
    std::chrono::steady_clock::time_point m_tLastStatsLine;
    double m_fFrameMoveMs = 0.0;
    double m_fRenderMs = 0.0;
    std::uint64_t m_uiDrawCallsBefore = 0;
};

// The one application object.
CDemoApp& TheApp();

// True until the one-time loader has run.
extern bool m_bLoading;
