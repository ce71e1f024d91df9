// soundcheck: plays an ambience loop and a 3D sound circling the listener through the
// sound manager, to check a machine's audio output (or, with OpenAL Soft's wave driver,
// to record what a listener hears).

#include "core/ErrorReport.h"
#include "audio/AudioManager.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
constexpr float c_fRadius = 40.0f;     // feet
constexpr float c_fTurnSeconds = 2.0f; // one circle
constexpr int c_nUpdatesPerSecond = 60;

int Usage()
{
    std::fputs("usage: soundcheck [-seconds S] AMBIENCE.wav SOURCE.wav\n"
               "  Plays AMBIENCE as a looping ambience and SOURCE as a looping 3D sound circling\n"
               "  the listener at 40 feet once every 2 seconds, for S seconds (default 2).\n",
               stderr);
    return 2;
}
}

int main(int argc, char** argv)
{
    double fSeconds = 2.0;
    const char* szAmbience = nullptr;
    const char* szSource = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "-seconds") == 0 && i + 1 < argc)
        {
            char* pEnd = nullptr;
            fSeconds = std::strtod(argv[++i], &pEnd);
            if (*pEnd || !(fSeconds > 0.0) || fSeconds > 3600.0)
                return Usage();
        }
        else if (!szAmbience)
            szAmbience = argv[i];
        else if (!szSource)
            szSource = argv[i];
        else
            return Usage();
    }
    if (!szSource)
        return Usage();

    CAudioManager cAudio;
    // The manager only needs to know there is a program window; this tool has none.
    int nNoWindow = 0;
    cAudio.Initialize(&nNoWindow);
    const int nAmbience = cAudio.AddSound(szAmbience, false, true, 1);
    const int nSource = cAudio.AddSound(szSource, true, true, 0);
    if (nAmbience < 0 || nSource < 0)
    {
        for (const std::string& str : GetWarnings())
            std::fputs(str.c_str(), stderr);
        const std::string& strWhy = cAudio.GetSoundManager().LastError();
        std::fprintf(stderr, "soundcheck: %s\n", strWhy.empty() ? "a sound could not be created" : strWhy.c_str());
        return 1;
    }
    const CSoundManager& cOutput = cAudio.GetSoundManager();
    std::printf("soundcheck: %u channels at %u Hz, head-related filtering %s\n", cOutput.OutputChannels(),
                cOutput.OutputFrequency(), cOutput.IsHrtfEnabled() ? "on" : "off");
    cAudio.SetDistances(nSource, 10.0f, 1000.0f);
    cAudio.SetLevel(nSource, 1.0f);
    cAudio.Play(nAmbience, true, 1);

    // The listener stands at the origin looking north, z up; its front points back toward
    // the eye, as the demo's camera gives it.
    cAudio.SetListenerPosition(D3DXVECTOR3(0, 0, 0));
    cAudio.SetListenerOrientation(D3DXVECTOR3(0, -1, 0), D3DXVECTOR3(0, 0, 1));
    cAudio.SetListenerVelocity(D3DXVECTOR3(0, 0, 0));

    using CClock = std::chrono::steady_clock;
    const auto tStart = CClock::now();
    const auto tPeriod = std::chrono::microseconds(1000000 / c_nUpdatesPerSecond);
    for (auto tNext = tStart;; tNext += tPeriod)
    {
        const double fTime = std::chrono::duration<double>(CClock::now() - tStart).count();
        if (fTime >= fSeconds)
            break;
        const float fOmega = 6.2831855f / c_fTurnSeconds;
        const float fAngle = fOmega * static_cast<float>(fTime);
        cAudio.SetPosition(nSource, c_fRadius * std::cos(fAngle), c_fRadius * std::sin(fAngle), 0.0f);
        cAudio.SetVelocity(nSource, -c_fRadius * fOmega * std::sin(fAngle), c_fRadius * fOmega * std::cos(fAngle),
                           0.0f);
        cAudio.CommitListener();
        std::this_thread::sleep_until(tNext + tPeriod);
    }
    std::printf("soundcheck: played %.1f seconds\n", fSeconds);
    return 0;
}
