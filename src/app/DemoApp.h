#pragma once
// The demo application: start-up, the framework callbacks, the display gamma and the
// ways the program ends.

#include "app/CommandLine.h"
#include "core/FrameStats.h"
#include "core/RenderFlags.h"
#include "forest/Forest.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class CDevice;

// The gamma ramp of one channel: entry i = (i / 256) ^ power x 65536, cut to 16 bits.
std::array<std::uint16_t, 256> BuildGammaRamp(float fPower);

class CDemoApp
{
public:
    // The entry point: parses the command line, reads the environment, runs the
    // framework and returns the exit code.
    int Run(int argc, const char* const* argv);

    // Applies the gamma ramp to the screen; a refusal of the window system is harmless.
    void SetGamma(float fPower);

    // The seed for places that would seed from the calendar time ("-seed" replaces it).
    std::uint32_t ClockSeed() const;

    const SCommandLine& CommandLine() const { return m_sCommandLine; }
    SFrameStats& Stats() { return m_sStats; }
    CForest* Forest() { return m_pForest.get(); }

    // Framework callbacks.
    void OnFrameMove(double fTime, float fElapsed);
    void OnFrameRender(CDevice* pDevice, double fTime, float fElapsed);
    void OnKey(bool bDown, unsigned nKey);
    void OnDestroyDevice();

private:
    void ReadEnvironment();
    void LoadScene(CDevice* pDevice);
    void Render();
    void WriteStatsLine(double fTime, float fElapsed);
    // Ends the process at once with exit code -1 (Escape).
    [[noreturn]] void Quit();

    SCommandLine m_sCommandLine;
    std::unique_ptr<CForest> m_pForest;
    std::array<float, 3> m_afSunPosition{};
    bool m_bFirstFrameRendered = false;
    float m_fTime = 0.0f;
    SFrameStats m_sStats;

    // Frame statistics file ("-stats").
    std::FILE* m_pStatsFile = nullptr;
    double m_fFrameMoveMs = 0.0;
    double m_fRenderMs = 0.0;
};

// The one application object.
CDemoApp& TheApp();

// True until the one-time loader has run.
extern bool m_bLoading;
