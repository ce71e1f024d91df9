// The sound manager on OpenAL Soft's loopback device: exact output, no sound card.

#include "audio/AudioManager.h"

#include "core/ErrorReport.h"
#include "audio/WaveWriter.h"
#include "core/ProcessRandom.h"

#include <gtest/gtest.h>

namespace
{
using namespace audiotest;

constexpr unsigned c_nRate = 44100;
// 1 kHz fits whole periods into one second, so the looping tone has no seam.
constexpr double c_fToneHertz = 1000.0;
// The output is dithered: silence measures about -96 dB.
constexpr double c_fSilentDb = -90.0;
// Left and right of the listener, the head-related filters part the channels by this much
// at least (about 9 dB measured at 1 kHz).
constexpr double c_fSideDb = 5.0;

class AudioManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClearWarnings();
        m_cAudio.Initialize(&m_nWindow);
        m_strTone = m_cDir.Write("tone.wav", ToneWave(1, c_nRate, 1.0, c_fToneHertz));
    }

    std::vector<std::int16_t> Render(unsigned nFrames)
    {
        std::vector<std::int16_t> v(nFrames * 2);
        EXPECT_EQ(m_cAudio.GetSoundManager().RenderLoopback(v.data(), nFrames), DS_OK);
        return v;
    }
    // Lets gain and filter changes settle, then returns what follows.
    std::vector<std::int16_t> Settled(unsigned nFrames = 8192)
    {
        Render(8192);
        return Render(nFrames);
    }
    double LeftDb(const std::vector<std::int16_t>& v) { return ChannelDb(v, 2, 0); }
    double RightDb(const std::vector<std::int16_t>& v) { return ChannelDb(v, 2, 1); }

    // The camera looks along vLook with z up; the listener's front is the view matrix's
    // third column, which points back toward the eye.
    void LookAlong(const D3DXVECTOR3& vLook)
    {
        m_cAudio.SetListenerOrientation(D3DXVECTOR3(-vLook.x, -vLook.y, -vLook.z), D3DXVECTOR3(0, 0, 1));
    }

    // A looping tone placed at vPosition with the given distances, listener at the origin.
    int PlacedTone(const D3DXVECTOR3& vPosition, float fMin = 10.0f, float fMax = 1000.0f,
                   const std::string& strFile = {})
    {
        int nId = m_cAudio.AddSound((strFile.empty() ? m_strTone : strFile).c_str(), true, false, 0);
        m_cAudio.SetDistances(nId, fMin, fMax);
        m_cAudio.SetPosition(nId, vPosition.x, vPosition.y, vPosition.z);
        m_cAudio.SetLevel(nId, 1.0f);
        m_cAudio.Play(nId, true, 0);
        return nId;
    }

    // A stereo sound without placement whose samples rise from 0 to c_fRampTop over
    // c_nRampFrames: the first frames rendered after a start tell where it played from.
    int RampSound(bool bStart = false)
    {
        const std::string strRamp = m_cDir.Write(
            "ramp.wav",
            RiffImage({{"fmt ", FormatBody(1, 2, c_nRate, 16)},
                       {"data", Pcm16(2, c_nRampFrames,
                                      [](unsigned i, unsigned) { return c_fRampTop * i / c_nRampFrames; })}}));
        return m_cAudio.AddSound(strRamp.c_str(), false, bStart, 1);
    }
    // Frame of the ramp at the start of the next render, less the output's latency. The
    // probe skips the first frames, where a start fades in.
    double RampPosition()
    {
        auto v = Render(c_nProbeEnd);
        double fSum = 0.0;
        for (unsigned i = c_nProbeStart; i < c_nProbeEnd; ++i)
            fSum += v[2 * i];
        const double fValue = fSum / (c_nProbeEnd - c_nProbeStart) / 32767.0;
        return fValue / c_fRampTop * c_nRampFrames - (c_nProbeStart + c_nProbeEnd - 1) / 2.0 - m_fRampOrigin;
    }
    // Measures the latency once, on a ramp started from its beginning; call first.
    void CalibrateRamp()
    {
        int nRamp = RampSound();
        m_cAudio.Play(nRamp, false, 1);
        m_fRampOrigin = RampPosition();
        m_cAudio.Halt(nRamp);
        Render(4096);
    }
    static constexpr unsigned c_nRampFrames = c_nRate;
    static constexpr double c_fRampTop = 0.5;
    static constexpr unsigned c_nProbeStart = 2304;
    static constexpr unsigned c_nProbeEnd = 2560;
    double m_fRampOrigin = 0.0;

    int m_nWindow = 0;
    CScratchDir m_cDir;
    std::string m_strTone;
    CAudioManager m_cAudio{CAudioManager::EOutput::Loopback};
};

TEST_F(AudioManagerTest, LoopbackRequestsHeadRelatedFiltering)
{
    EXPECT_EQ(m_cAudio.GetSoundManager().OutputChannels(), 2u);
    EXPECT_EQ(m_cAudio.GetSoundManager().OutputFrequency(), c_nRate);
    EXPECT_TRUE(m_cAudio.GetSoundManager().IsHrtfEnabled());
}

TEST_F(AudioManagerTest, BalanceFollowsTheListenersTurn)
{
    struct SCase
    {
        D3DXVECTOR3 m_vLook;
        D3DXVECTOR3 m_vSource;
        int m_nLouder; // -1 left, +1 right
    };
    const SCase aCases[] = {
        {{0, 1, 0}, {-30, 0, 0}, -1},                                // looking north, source west: on the left
        {{0, 1, 0}, {30, 0, 0}, +1},  {{0, -1, 0}, {-30, 0, 0}, +1}, // turned round: the same source is on the right
        {{1, 0, 0}, {0, 30, 0}, -1},                                 // looking east, source north: on the left
        {{-1, 0, 0}, {0, 30, 0}, +1},
    };
    // A stereo file made 3D is mixed down and placed like a mono one.
    const std::string strStereo = m_cDir.Write("stereo.wav", ToneWave(2, c_nRate, 1.0, c_fToneHertz));
    for (const std::string* pFile : {static_cast<const std::string*>(&m_strTone), &strStereo})
    {
        int nId = PlacedTone({0, 0, 0}, 10.0f, 1000.0f, *pFile);
        for (const SCase& s : aCases)
        {
            LookAlong(s.m_vLook);
            m_cAudio.SetPosition(nId, s.m_vSource.x, s.m_vSource.y, s.m_vSource.z);
            m_cAudio.CommitListener();
            auto v = Settled();
            const double fBalance = RightDb(v) - LeftDb(v);
            EXPECT_GT(fBalance * s.m_nLouder, c_fSideDb) << *pFile << ": look " << s.m_vLook.x << "," << s.m_vLook.y
                                                         << " source " << s.m_vSource.x << "," << s.m_vSource.y;
        }
        m_cAudio.Halt(nId);
    }
}

TEST_F(AudioManagerTest, LoudnessFallsFromTheMinimumDistanceAndIsMutedBeyondTheMaximum)
{
    LookAlong({0, 1, 0});
    int nId = PlacedTone({0, 5, 0}, 10.0f, 100.0f);
    m_cAudio.CommitListener();
    auto vNear = Settled();
    const double fReference = LeftDb(vNear);
    ASSERT_GT(fReference, -30.0);

    struct SCase
    {
        float m_fDistance;
        double m_fExpectedDb; // relative to the reference inside the minimum distance
    };
    const SCase aCases[] = {{10.0f, 0.0}, {20.0f, -6.0206}, {40.0f, -12.0412}, {99.0f, -19.9127}};
    for (const SCase& s : aCases)
    {
        m_cAudio.SetPosition(nId, 0, s.m_fDistance, 0);
        m_cAudio.CommitListener();
        auto v = Settled();
        EXPECT_NEAR(LeftDb(v) - fReference, s.m_fExpectedDb, 0.05) << "distance " << s.m_fDistance;
        EXPECT_NEAR(RightDb(v) - fReference, s.m_fExpectedDb, 0.05) << "distance " << s.m_fDistance;
    }

    m_cAudio.SetPosition(nId, 0, 101.0f, 0);
    m_cAudio.CommitListener();
    auto vFar = Settled();
    EXPECT_LT(LeftDb(vFar), c_fSilentDb);
    EXPECT_LT(RightDb(vFar), c_fSilentDb);
    EXPECT_TRUE(m_cAudio.IsPlaying(nId));
}

TEST(AudioLevel, LevelToHundredthsOfADecibel)
{
    struct SCase
    {
        float m_fLevel;
        long m_lVolume;
    };
    const SCase aCases[] = {{1.0f, 0}, {0.5f, -693},  {0.0f, -87336},         {-1.0f, -87336},
                            {2.0f, 0}, {0.1f, -2302}, {std::nanf(""), -87336}};
    for (const SCase& s : aCases)
        EXPECT_EQ(CAudioManager::LevelToVolume(s.m_fLevel), s.m_lVolume) << "level " << s.m_fLevel;
}

TEST_F(AudioManagerTest, HalfLevelIsSixPointNineThreeDecibelsQuieter)
{
    const std::string strStereo = m_cDir.Write("stereo.wav", ToneWave(2, c_nRate, 1.0, c_fToneHertz));
    struct SCase
    {
        const char* m_szName;
        bool m_b3D;
        float m_fY; // where the sound stands; the listener is at the origin
    };
    // A listener standing on a 3D sound still hears it at its level.
    const SCase aCases[] = {{"3D", true, 5.0f}, {"3D at the listener", true, 0.0f}, {"ambience", false, 5.0f}};
    for (const SCase& s : aCases)
    {
        int nId = m_cAudio.AddSound(s.m_b3D ? m_strTone.c_str() : strStereo.c_str(), s.m_b3D, false, 0);
        ASSERT_GE(nId, 0);
        m_cAudio.SetDistances(nId, 10.0f, 100.0f);
        m_cAudio.SetPosition(nId, 0, s.m_fY, 0);
        m_cAudio.Play(nId, true, 0);
        m_cAudio.SetLevel(nId, 1.0f);
        m_cAudio.CommitListener();
        auto vFull = Settled();
        m_cAudio.SetLevel(nId, 0.5f);
        m_cAudio.CommitListener();
        auto vHalf = Settled();
        EXPECT_NEAR(LeftDb(vHalf) - LeftDb(vFull), -6.93, 0.02) << s.m_szName;
        EXPECT_NEAR(RightDb(vHalf) - RightDb(vFull), -6.93, 0.02) << s.m_szName;
        m_cAudio.SetLevel(nId, 0.0f);
        m_cAudio.CommitListener();
        EXPECT_LT(LeftDb(Settled()), c_fSilentDb) << s.m_szName;
        m_cAudio.Halt(nId);
    }
}

TEST_F(AudioManagerTest, LoopKeepsPlayingAcrossCommitsAndHaltStopsAndRewinds)
{
    // A tenth of a second, played for a whole second of frames.
    const std::string strShort = m_cDir.Write("short.wav", ToneWave(1, c_nRate, 0.1, c_fToneHertz));
    int nId = m_cAudio.AddSound(strShort.c_str(), true, false, 1);
    m_cAudio.SetDistances(nId, 10.0f, 100.0f);
    m_cAudio.SetPosition(nId, 0, 5, 0);
    ASSERT_TRUE(m_cAudio.Play(nId, true, 1));
    for (int i = 0; i < 20; ++i)
    {
        m_cAudio.CommitListener();
        auto v = Render(c_nRate / 20);
        EXPECT_GT(LeftDb(v), -40.0) << "frame " << i;
        EXPECT_TRUE(m_cAudio.IsPlaying(nId));
    }
    ASSERT_TRUE(m_cAudio.Halt(nId));
    EXPECT_FALSE(m_cAudio.IsPlaying(nId));
    EXPECT_LT(LeftDb(Settled()), c_fSilentDb);

    // The ramp shows where playing resumes: from the start after Halt.
    CalibrateRamp();
    int nRamp = RampSound();
    m_cAudio.Play(nRamp, true, 1);
    Render(c_nRate / 2);
    m_cAudio.Halt(nRamp);
    Render(1000);
    m_cAudio.Play(nRamp, true, 1);
    EXPECT_NEAR(RampPosition(), 0.0, 4.0);
}

TEST_F(AudioManagerTest, PlayOnAPlayingSoundNeitherRestartsNorRewinds)
{
    CalibrateRamp();
    int nRamp = RampSound();
    m_cAudio.Play(nRamp, true, 1);
    Render(c_nRate / 2);
    EXPECT_TRUE(m_cAudio.Play(nRamp, true, 1));
    EXPECT_NEAR(RampPosition(), c_nRate / 2.0, 4.0);
    // Across the loop's end it wraps round and keeps playing.
    Render(c_nRate / 2);
    EXPECT_NEAR(RampPosition(), c_nProbeEnd, 4.0);
    EXPECT_TRUE(m_cAudio.IsPlaying(nRamp));
}

TEST_F(AudioManagerTest, OneShotEndsAndStartsAgainFromTheBeginning)
{
    CalibrateRamp();
    int nRamp = RampSound();
    m_cAudio.Play(nRamp, false, 2);
    Render(c_nRampFrames + 2048);
    EXPECT_FALSE(m_cAudio.IsPlaying(nRamp));
    m_cAudio.Play(nRamp, false, 2);
    EXPECT_TRUE(m_cAudio.IsPlaying(nRamp));
    EXPECT_NEAR(RampPosition(), 0.0, 4.0);
}

TEST_F(AudioManagerTest, StartedSoundBeginsAtTheDrawnBytePosition)
{
    CalibrateRamp();
    for (std::uint32_t uiSeed : {1u, 7u, 12345u})
    {
        // The file holds c_nRampFrames frames of 4 bytes.
        ProcessSrand(uiSeed);
        const unsigned uiBytes = static_cast<unsigned>(ProcessRand()) % (4 * c_nRampFrames + 1);
        const double fExpected = uiBytes == 4 * c_nRampFrames ? 0.0 : uiBytes / 4;
        ProcessSrand(uiSeed);
        int nRamp = RampSound(true);
        EXPECT_TRUE(m_cAudio.IsPlaying(nRamp));
        EXPECT_NEAR(RampPosition(), fExpected, 4.0) << "seed " << uiSeed;
        m_cAudio.Halt(nRamp);
    }
}

TEST_F(AudioManagerTest, DeferredSettingsWaitForTheCommit)
{
    LookAlong({0, 1, 0});
    int nId = PlacedTone({-30, 0, 0});
    m_cAudio.CommitListener();
    auto vBefore = Settled();
    ASSERT_GT(LeftDb(vBefore) - RightDb(vBefore), c_fSideDb);

    m_cAudio.SetPosition(nId, 30, 0, 0);
    m_cAudio.SetLevel(nId, 0.5f);
    m_cAudio.SetDistances(nId, 1.0f, 2.0f);
    m_cAudio.SetListenerPosition(D3DXVECTOR3(0, 10, 0));
    LookAlong({0, -1, 0});
    auto vPending = Settled();
    EXPECT_NEAR(LeftDb(vPending), LeftDb(vBefore), 0.01);
    EXPECT_NEAR(RightDb(vPending), RightDb(vBefore), 0.01);

    // Committed together: the listener turned and the source moved, so it stays on the
    // left; beyond the new maximum distance it is muted.
    m_cAudio.SetDistances(nId, 10.0f, 1000.0f);
    m_cAudio.CommitListener();
    auto vCommitted = Settled();
    EXPECT_GT(LeftDb(vCommitted) - RightDb(vCommitted), c_fSideDb);
    EXPECT_LT(LeftDb(vCommitted), LeftDb(vBefore) - 6.0);
}

TEST_F(AudioManagerTest, DopplerShiftUsesFeet)
{
    // A source coming straight at the listener at 300 ft/s: the speed of sound is
    // 343.3 m/s = 1126.3 ft/s, so the tone rises by 1126.3 / (1126.3 - 300). The camera
    // looks level or down, its top staying (0, 0, 1) as the demo gives it.
    int nId = PlacedTone({0, 50, 0});
    for (float fPitchDegrees : {0.0f, 60.0f})
    {
        const float fPitch = fPitchDegrees * 3.14159265f / 180.0f;
        const D3DXVECTOR3 vLook(0, std::cos(fPitch), -std::sin(fPitch));
        LookAlong(vLook);
        m_cAudio.SetPosition(nId, 50 * vLook.x, 50 * vLook.y, 50 * vLook.z);
        m_cAudio.SetVelocity(nId, -300 * vLook.x, -300 * vLook.y, -300 * vLook.z);
        m_cAudio.CommitListener();
        auto v = Settled(c_nRate);
        int nCrossings = 0;
        for (std::size_t i = 2; i < v.size(); i += 2)
            nCrossings += (v[i - 2] < 0) != (v[i] < 0);
        const double fSpeed = 343.3 / 0.3048;
        EXPECT_NEAR(nCrossings / 2.0, c_fToneHertz * fSpeed / (fSpeed - 300.0), 3.0) << "pitch " << fPitchDegrees;
    }
}

TEST_F(AudioManagerTest, IdsFollowCreationAndFailuresQueueTheWarning)
{
    const std::string strMissing = (m_cDir.Path() / "missing.wav").string();
    auto vTruncated = ToneWave(1, c_nRate, 0.5, c_fToneHertz);
    vTruncated.resize(vTruncated.size() / 2);
    const std::string strTruncated = m_cDir.Write("truncated.wav", vTruncated);
    const std::string strText = m_cDir.Write("notes.wav", {'h', 'e', 'l', 'l', 'o', '\n'});

    EXPECT_EQ(m_cAudio.AddSound(m_strTone.c_str(), true, false, 0), 0);
    for (const std::string* p : {&strMissing, &strTruncated, &strText})
        EXPECT_EQ(m_cAudio.AddSound(p->c_str(), true, true, 0), -1);
    EXPECT_EQ(m_cAudio.AddSound(m_strTone.c_str(), false, false, 0), 1);

    const std::vector<std::string> vExpected = {"- Creation of sound source [" + strMissing + "] failed.\n",
                                                "- Creation of sound source [" + strTruncated + "] failed.\n",
                                                "- Creation of sound source [" + strText + "] failed.\n"};
    EXPECT_EQ(GetWarnings(), vExpected);
}

TEST_F(AudioManagerTest, IdsOutsideTheListAreIgnored)
{
    int nId = m_cAudio.AddSound(m_strTone.c_str(), false, false, 0);
    for (int nBad : {-1, nId + 1, 9999})
    {
        EXPECT_FALSE(m_cAudio.Play(nBad, true, 0));
        EXPECT_FALSE(m_cAudio.IsPlaying(nBad));
        EXPECT_FALSE(m_cAudio.Halt(nBad));
        m_cAudio.SetDistances(nBad, 1, 2);
        m_cAudio.SetLevel(nBad, 0.5f);
        m_cAudio.SetPosition(nBad, 1, 2, 3);
        m_cAudio.SetVelocity(nBad, 1, 2, 3);
    }
    // Distances and positions do not apply to a sound that is not 3D, and do not fail.
    m_cAudio.SetDistances(nId, 1, 2);
    m_cAudio.SetPosition(nId, 1000, 0, 0);
    m_cAudio.Play(nId, true, 0);
    m_cAudio.CommitListener();
    EXPECT_GT(LeftDb(Settled()), -20.0);
    EXPECT_TRUE(GetWarnings().empty());
}
}
