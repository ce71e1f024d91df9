// soundcheck through OpenAL Soft's wave driver: the file it writes in real time holds the
// ambience and the circling source in both channels, and the balance swings as it circles.

#include "platform/sound/WaveFile.h"

#include "audio/WaveWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace
{
using namespace audiotest;

TEST(AudioWaveDriver, SoundcheckWritesBothChannels)
{
    CScratchDir cDir;
    const std::string strAmbience = cDir.Write("ambience.wav", ToneWave(2, 44100, 1.0, 300.0, 0.05));
    const std::string strSource = cDir.Write("source.wav", ToneWave(1, 44100, 1.0, 800.0, 0.5));
    const std::string strOut = (cDir.Path() / "heard.wav").string();
    const std::string strConf = (cDir.Path() / "alsoft.conf").string();
    {
        // The inner scope closes the stream, so the settings are on disk before soundcheck starts
        // and reads them.
        std::ofstream cConf(strConf);
        cConf << "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\nfrequency = 44100\n"
              << "[wave]\nfile = " << strOut << "\n";
    }
    // The variables stand before the command, so they apply to soundcheck alone and leave this
    // process's environment as it was. The quotes keep a path with spaces in one piece.
    const std::string strCommand = "ALSOFT_CONF='" + strConf +
                                   "' ALSOFT_DRIVERS=wave '" LUMERIA_BIN_DIR "/soundcheck' -seconds 2 '" + strAmbience +
                                   "' '" + strSource + "' > /dev/null";
    ASSERT_EQ(std::system(strCommand.c_str()), 0) << strCommand;

    SWaveData sWave;
    std::string strError;
    ASSERT_TRUE(LoadWaveFile(strOut, sWave, &strError)) << strError;
    ASSERT_EQ(sWave.m_uiChannels, 2u);
    ASSERT_EQ(sWave.m_uiBitsPerSample, 16u);
    // Despite its name, vFrames holds single 16-bit samples, left and right in turn, each joined
    // from two bytes with the low byte first. Its size is therefore halved again wherever frames
    // are counted.
    std::vector<std::int16_t> vFrames(sWave.m_vSamples.size() / 2);
    for (std::size_t i = 0; i < vFrames.size(); ++i)
        vFrames[i] = static_cast<std::int16_t>(sWave.m_vSamples[2 * i] | (sWave.m_vSamples[2 * i + 1] << 8));
    // The driver writes in real time, so the length only roughly matches the two seconds asked
    // for.
    const double fSeconds = static_cast<double>(vFrames.size()) / 2 / sWave.m_uiSamplesPerSec;
    EXPECT_GT(fSeconds, 1.5);
    EXPECT_LT(fSeconds, 3.0);
    EXPECT_GT(ChannelDb(vFrames, 2, 0), -40.0);
    EXPECT_GT(ChannelDb(vFrames, 2, 1), -40.0);

    // Eight windows over one circle: the source passes both sides of the listener.
    const std::size_t nWindow = vFrames.size() / 2 / 8 * 2;
    double fMost = -100.0, fLeast = 100.0;
    // Halving before the division by 8 and doubling after it keeps nWindow even, so each window
    // starts on a left sample. Two seconds give 176400 samples and windows of 22050, a quarter
    // second each. A remainder shorter than a window is not measured.
    for (std::size_t nStart = 0; nStart + nWindow <= vFrames.size(); nStart += nWindow)
    {
        std::vector<std::int16_t> v(vFrames.begin() + static_cast<std::ptrdiff_t>(nStart),
                                    vFrames.begin() + static_cast<std::ptrdiff_t>(nStart + nWindow));
        const double fBalance = ChannelDb(v, 2, 1) - ChannelDb(v, 2, 0);
        fMost = std::max(fMost, fBalance);
        fLeast = std::min(fLeast, fBalance);
    }
    // Both limits are needed: a source stuck on one side would pass only one of them.
    EXPECT_GT(fMost, 3.0);
    EXPECT_LT(fLeast, -3.0);
}
}
