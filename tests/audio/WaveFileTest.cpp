// The WAV reader: the formats it takes and the files it refuses.

#include "platform/sound/WaveFile.h"

#include "audio/WaveWriter.h"

#include <gtest/gtest.h>

namespace
{
using namespace audiotest;

TEST(WaveFile, ReadsPcmFormats)
{
    // The format tag is not 1 here, yet the file must be read as PCM because of what follows the
    // basic fields. The 22 counts the bytes after itself: 2 + 4 + 16.
    std::vector<std::uint8_t> vExtensible = FormatBody(0xFFFE, 2, 22050, 16);
    PutU16(vExtensible, 22);
    PutU16(vExtensible, 16);
    PutU32(vExtensible, 3);
    const std::uint8_t aPcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    vExtensible.insert(vExtensible.end(), aPcm, aPcm + 16);

    struct SCase
    {
        const char* m_szName;
        std::vector<std::uint8_t> m_vFile;
        unsigned m_uiChannels, m_uiRate, m_uiBits;
        std::size_t m_nBytes;
    };
    // The expected size is in bytes of whole frames. The stereo tone has 0.01 s * 44100 = 441
    // frames of 4 bytes. In the last case 10 bytes hold two such frames, so 8 remain.
    const SCase aCases[] = {
        {"mono 8-bit", RiffImage({{"fmt ", FormatBody(1, 1, 11025, 8)}, {"data", {1, 2, 3}}}), 1, 11025, 8, 3},
        {"stereo 16-bit", ToneWave(2, 44100, 0.01, 100), 2, 44100, 16, 441 * 4},
        {"extensible", RiffImage({{"fmt ", vExtensible}, {"data", std::vector<std::uint8_t>(8)}}), 2, 22050, 16, 8},
        // Other chunks before and between (an odd one with its pad byte), data before format.
        {"other chunks",
         RiffImage(
             {{"LIST", {1, 2, 3}}, {"data", {9, 9}}, {"fact", {0, 0, 0, 0}}, {"fmt ", FormatBody(1, 1, 8000, 16)}}),
         1, 8000, 16, 2},
        // A partial frame at the end is dropped.
        {"partial frame", RiffImage({{"fmt ", FormatBody(1, 2, 8000, 16)}, {"data", std::vector<std::uint8_t>(10)}}), 2,
         8000, 16, 8},
    };
    for (const SCase& s : aCases)
    {
        SWaveData sWave;
        std::string strError;
        // An assertion, because the fields compared below mean nothing after a failed parse.
        ASSERT_TRUE(ParseWave(s.m_vFile.data(), s.m_vFile.size(), sWave, &strError)) << s.m_szName << ": " << strError;
        EXPECT_EQ(sWave.m_uiChannels, s.m_uiChannels) << s.m_szName;
        EXPECT_EQ(sWave.m_uiSamplesPerSec, s.m_uiRate) << s.m_szName;
        EXPECT_EQ(sWave.m_uiBitsPerSample, s.m_uiBits) << s.m_szName;
        EXPECT_EQ(sWave.m_vSamples.size(), s.m_nBytes) << s.m_szName;
    }
}

TEST(WaveFile, RefusesWhatItCannotPlay)
{
    // A valid format that the cases share, so that each file fails for the one reason it names.
    auto vFormat = FormatBody(1, 1, 8000, 16);
    auto vTone = ToneWave(1, 8000, 0.1, 100);
    // Only the end of the file is removed. The data chunk's header still announces 1600 bytes
    // while 1590 are left.
    std::vector<std::uint8_t> vCut(vTone.begin(), vTone.end() - 10);
    auto vBadAlign = vFormat;
    // Byte 12 is the low byte of the block alignment. Mono 16-bit needs 2 bytes per frame, so 4
    // contradicts the other fields.
    vBadAlign[12] = 4;

    struct SCase
    {
        const char* m_szName;
        std::vector<std::uint8_t> m_vFile;
        const char* m_szError;
    };
    // The texts are compared exactly, so rewording a message in the reader means changing it here
    // too. A data chunk that is absent and one that is empty are told apart: "no data chunk"
    // against "no samples".
    const SCase aCases[] = {
        {"empty", {}, "not a RIFF WAVE file"},
        {"text", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, "not a RIFF WAVE file"},
        {"data cut short", vCut, "data chunk truncated"},
        {"no format", RiffImage({{"data", {1, 2}}}), "no format chunk"},
        {"no data", RiffImage({{"fmt ", vFormat}}), "no data chunk"},
        {"no samples", RiffImage({{"fmt ", vFormat}, {"data", {}}}), "no samples"},
        {"short format", RiffImage({{"fmt ", {1, 0, 1, 0}}, {"data", {1, 2}}}), "format chunk too short"},
        {"float", RiffImage({{"fmt ", FormatBody(3, 1, 8000, 32)}, {"data", {1, 2, 3, 4}}}), "not PCM"},
        {"24-bit", RiffImage({{"fmt ", FormatBody(1, 1, 8000, 24)}, {"data", {1, 2, 3}}}),
         "only 8- and 16-bit samples are supported"},
        {"six channels", RiffImage({{"fmt ", FormatBody(1, 6, 8000, 16)}, {"data", {1, 2}}}),
         "only mono and stereo are supported"},
        {"rate 0", RiffImage({{"fmt ", FormatBody(1, 1, 0, 16)}, {"data", {1, 2}}}), "sample rate out of range"},
        {"block align", RiffImage({{"fmt ", vBadAlign}, {"data", {1, 2}}}),
         "block alignment does not match the format"},
        {"two formats", RiffImage({{"fmt ", vFormat}, {"fmt ", vFormat}, {"data", {1, 2}}}),
         "more than one format chunk"},
    };
    for (const SCase& s : aCases)
    {
        // A new object for each case, so the check for empty samples shows that a refused file
        // hands over none of its data.
        SWaveData sWave;
        std::string strError;
        EXPECT_FALSE(ParseWave(s.m_vFile.data(), s.m_vFile.size(), sWave, &strError)) << s.m_szName;
        EXPECT_EQ(strError, s.m_szError) << s.m_szName;
        EXPECT_TRUE(sWave.m_vSamples.empty()) << s.m_szName;
    }
}

TEST(WaveFile, MixesStereoDownToMono)
{
    // The first frame is full scale with opposite signs and must cancel to 0. The second has 0.5
    // in both channels and must keep that value, 16384, which a plain sum without halving would
    // not.
    auto vFile =
        RiffImage({{"fmt ", FormatBody(1, 2, 8000, 16)},
                   {"data", Pcm16(2, 2, [](unsigned i, unsigned c) { return i == 0 ? (c ? -1.0 : 1.0) : 0.5; })}});
    SWaveData sWave;
    ASSERT_TRUE(ParseWave(vFile.data(), vFile.size(), sWave));
    MixToMono(sWave);
    EXPECT_EQ(sWave.m_uiChannels, 1u);
    // Two mono frames of 2 bytes each.
    ASSERT_EQ(sWave.m_vSamples.size(), 4u);
    EXPECT_EQ(sWave.m_vSamples[0] | (sWave.m_vSamples[1] << 8), 0);
    EXPECT_EQ(static_cast<std::int16_t>(sWave.m_vSamples[2] | (sWave.m_vSamples[3] << 8)), 16384);

    // 8-bit samples are unsigned with silence at 128, so they are averaged as they stand: (0 +
    // 255) / 2 = 127.5 rounds up to 128, and (200 + 100) / 2 = 150. The object is used again on
    // purpose or not, but the second parse must replace the earlier samples, or more than two
    // bytes would remain.
    auto v8 = RiffImage({{"fmt ", FormatBody(1, 2, 8000, 8)}, {"data", {0, 255, 200, 100}}});
    ASSERT_TRUE(ParseWave(v8.data(), v8.size(), sWave));
    MixToMono(sWave);
    EXPECT_EQ(sWave.m_vSamples, (std::vector<std::uint8_t>{128, 150}));
}

TEST(WaveFile, LoadsFromDisk)
{
    CScratchDir cDir;
    SWaveData sWave;
    std::string strError;
    EXPECT_TRUE(LoadWaveFile(cDir.Write("t.wav", ToneWave(1, 8000, 0.1, 100)), sWave, &strError)) << strError;
    // 0.1 s at 8000 Hz is 800 frames of 2 bytes.
    EXPECT_EQ(sWave.m_vSamples.size(), 1600u);
    EXPECT_FALSE(LoadWaveFile((cDir.Path() / "none.wav").string(), sWave, &strError));
    EXPECT_EQ(strError, "no such file");
    // A directory exists but is no regular file, and it must give the same error as a missing
    // path.
    EXPECT_FALSE(LoadWaveFile(cDir.Path().string(), sWave, &strError));
    EXPECT_EQ(strError, "no such file");
}
}
