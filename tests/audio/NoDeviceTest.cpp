// Without an audio device (here: OpenAL Soft told to use a driver that does not exist)
// the manager runs silent: every sound fails with its warning, nothing else fails.

#include "audio/AudioManager.h"

#include "core/ErrorReport.h"
#include "audio/WaveWriter.h"

#include <gtest/gtest.h>

namespace
{
using namespace audiotest;

// Runs the same calls whatever the reason for the silence, so both tests hold the manager to one
// behaviour. The caller must already have called Initialize. The warning list is shared, so it is
// cleared first to make the exact comparison below possible.
void ExpectSilent(CAudioManager& cAudio, const std::string& strSound)
{
    ClearWarnings();
    EXPECT_EQ(cAudio.AddSound(strSound.c_str(), true, true, 0), -1);
    EXPECT_EQ(cAudio.AddSound(strSound.c_str(), false, true, 1), -1);
    const std::string strWarning = "- Creation of sound source [" + strSound + "] failed.\n";
    EXPECT_EQ(GetWarnings(), (std::vector<std::string>{strWarning, strWarning}));

    // No sound was added, so even 0, the id a first successful AddSound returns, lies outside the
    // list, like the -1 just returned.
    for (int nId : {-1, 0, 9999})
    {
        EXPECT_FALSE(cAudio.Play(nId, true, 0));
        EXPECT_FALSE(cAudio.IsPlaying(nId));
        EXPECT_FALSE(cAudio.Halt(nId));
        cAudio.SetLevel(nId, 0.5f);
        cAudio.SetDistances(nId, 1, 2);
        cAudio.SetPosition(nId, 1, 2, 3);
    }
    cAudio.SetListenerPosition(D3DXVECTOR3(1, 2, 3));
    cAudio.SetListenerOrientation(D3DXVECTOR3(0, -1, 0), D3DXVECTOR3(0, 0, 1));
    cAudio.SetListenerVelocity(D3DXVECTOR3(0, 0, 0));
    cAudio.CommitListener();
    // Still the two warnings from AddSound: the calls on bad ids and on the listener added none.
    EXPECT_EQ(GetWarnings().size(), 2u);
}

TEST(AudioWithoutDevice, RunsSilentWithAWarningPerSound)
{
    CScratchDir cDir;
    const std::string strSound = cDir.Write("tone.wav", ToneWave(1, 22050, 0.1, 441));
    int nWindow = 0;
    CAudioManager cAudio;
    cAudio.Initialize(&nWindow);
    // Zero channels shows that no output was opened although a window was given.
    EXPECT_EQ(cAudio.GetSoundManager().OutputChannels(), 0u);
    ExpectSilent(cAudio, strSound);
}

TEST(AudioWithoutDevice, WithoutAWindowNothingStarts)
{
    CScratchDir cDir;
    const std::string strSound = cDir.Write("tone.wav", ToneWave(1, 22050, 0.1, 441));
    CAudioManager cAudio;
    cAudio.Initialize(nullptr);
    ExpectSilent(cAudio, strSound);
}
}
