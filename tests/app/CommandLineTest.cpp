/*
 * Checks how ParseCommandLine sorts argument lists into Usage, Error and Run, and what it stores
 * on the way. A table of short argument lists covers the three results, one parameterised test per
 * row. Separate tests then read back the filled SCommandLine, the defaults, the message for an
 * unknown switch and the usage text. Tests that may or must provoke that message capture stderr
 * around the parse call.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct SCase
{
    // Also becomes the generated test's name, so it must be unique in the table and hold just
    // letters, digits or underscores.
    const char* szName;
    std::vector<const char*> vArgs; // after the program name
    ECommandLineResult eResult;
};

class CommandLineResult : public testing::TestWithParam<SCase>
{
};

TEST_P(CommandLineResult, Classifies)
{
    std::vector<const char*> vArgv = {"Trees_of_Lumeria"};
    vArgv.insert(vArgv.end(), GetParam().vArgs.begin(), GetParam().vArgs.end());
    SCommandLine s;
    std::string strError;
    // An unknown switch writes to stderr, so the output is held back here and discarded below. The
    // check in between is an EXPECT, which does not return early and so lets the capture end.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ParseCommandLine(static_cast<int>(vArgv.size()), vArgv.data(), s, strError), GetParam().eResult);
    testing::internal::GetCapturedStderr();
    // The error text must be filled for Error and stay empty for both Usage and Run.
    EXPECT_EQ(strError.empty(), GetParam().eResult != ECommandLineResult::Error);
}

// A missing value gives Usage, a present but unusable one gives Error: "-res 800" lacks its second
// number, while "-res wide 600" has both but cannot be read. Seed "00" must run although it reads
// as zero, so a zero result alone must not count as a failed conversion.
INSTANTIATE_TEST_SUITE_P(
    Demo, CommandLineResult,
    testing::Values(SCase{"NoArguments", {}, ECommandLineResult::Usage},
                    SCase{"DataDirectoryOnly", {"data"}, ECommandLineResult::Usage},
                    SCase{"ResWithOneNumber", {"data", "a.env", "-res", "800"}, ECommandLineResult::Usage},
                    SCase{"ResNotANumber", {"data", "a.env", "-res", "wide", "600"}, ECommandLineResult::Error},
                    SCase{"ResZero", {"data", "a.env", "-res", "0", "600"}, ECommandLineResult::Error},
                    SCase{"GammaWithoutValue", {"data", "a.env", "-gamma"}, ECommandLineResult::Usage},
                    SCase{"GammaZero", {"data", "a.env", "-gamma", "0"}, ECommandLineResult::Error},
                    SCase{"GammaNegative", {"data", "a.env", "-gamma", "-1.5"}, ECommandLineResult::Error},
                    SCase{"FramesZero", {"data", "a.env", "-frames", "0"}, ECommandLineResult::Error},
                    SCase{"FramesWithoutValue", {"data", "a.env", "-frames"}, ECommandLineResult::Usage},
                    SCase{"SeedNotANumber", {"data", "a.env", "-seed", "x"}, ECommandLineResult::Error},
                    SCase{"SeedZeroWithLeadingZero", {"data", "a.env", "-seed", "00"}, ECommandLineResult::Run},
                    SCase{"SeedNegative", {"data", "a.env", "-seed", "-1"}, ECommandLineResult::Error},
                    SCase{"StatsWithoutFile", {"data", "a.env", "-stats"}, ECommandLineResult::Usage},
                    SCase{"UnknownSwitchStillRuns", {"data", "a.env", "-fast"}, ECommandLineResult::Run}),
    [](const testing::TestParamInfo<SCase>& info) { return info.param.szName; });

TEST(CommandLine, EverySwitchLandsInItsField)
{
    const char* aszArgv[] = {"demo", "dir", "env", "-fullscreen", "-res", "640", "480", "-audio", "-showseams",
                             "-gamma", "1.5", "-offscreen", "-frames", "3", "-record", "-seed", "0",
                             "-stats", "out.csv", "-fixedstep"};
    SCommandLine s;
    std::string strError;
    // The count is the array's 20 entries, written by hand; adding a switch means raising it, or
    // the last entries go unread.
    ASSERT_EQ(ParseCommandLine(20, aszArgv, s, strError), ECommandLineResult::Run);
    EXPECT_EQ(s.m_strDataDir, "dir");
    EXPECT_EQ(s.m_strEnvFile, "env");
    EXPECT_TRUE(s.m_bFullScreen && s.m_bAudio && s.m_bShowSeams && s.m_bOffscreen && s.m_bRecord && s.m_bFixedStep);
    EXPECT_EQ(s.m_uiWidth, 640u);
    EXPECT_EQ(s.m_uiHeight, 480u);
    EXPECT_FLOAT_EQ(s.m_fGamma, 1.5f);
    EXPECT_EQ(s.m_uiFrames, 3u);
    // Zero is a valid seed, so a separate flag tells "-seed 0" from no seed at all.
    EXPECT_TRUE(s.m_bHaveSeed);
    EXPECT_EQ(s.m_uiSeed, 0u);
    EXPECT_EQ(s.m_strStatsFile, "out.csv");
}

TEST(CommandLine, DefaultsAreALandscapeWindow)
{
    const char* aszArgv[] = {"demo", "dir", "env"};
    SCommandLine s;
    std::string strError;
    ASSERT_EQ(ParseCommandLine(3, aszArgv, s, strError), ECommandLineResult::Run);
    EXPECT_EQ(s.m_uiWidth, 1280u);
    EXPECT_EQ(s.m_uiHeight, 1024u);
    EXPECT_FALSE(s.m_bFullScreen || s.m_bAudio || s.m_bOffscreen || s.m_bHaveSeed || s.m_bFixedStep);
    EXPECT_FLOAT_EQ(s.m_fGamma, 1.0f);
}

TEST(CommandLine, UnknownSwitchIsReportedAndSkipped)
{
    // Switches are case-sensitive: "-Audio" is unknown, yet the "-audio" after it must still take
    // effect.
    const char* aszArgv[] = {"demo", "dir", "env", "-Audio", "-audio"};
    SCommandLine s;
    std::string strError;
    testing::internal::CaptureStderr();
    ASSERT_EQ(ParseCommandLine(5, aszArgv, s, strError), ECommandLineResult::Run);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown switch [ -Audio ]\n");
    EXPECT_TRUE(s.m_bAudio);
}

TEST(CommandLine, UsageListsTheAddedSwitchesAfterTheOriginalOnes)
{
    std::string strUsage = UsageText("prog");
    // Searching backwards from position 0 can match just at the very start, so this is a prefix
    // test.
    EXPECT_EQ(strUsage.rfind("\n\nUsage:\n\nprog <data directory> <env file> {<options>}\n\nwhere options can be:\n"
                             "\t-fullscreen            enable fullscreen\n",
                             0),
              0u);
    EXPECT_LT(strUsage.find("-showseams"), strUsage.find("-offscreen"));
    for (const char* sz : {"\t-frames <n>  ", "\t-record  ", "\t-fixedstep  ", "\t-seed <n>  ", "\t-stats <file>  "})
        EXPECT_NE(strUsage.find(sz), std::string::npos) << sz;
    // The parser accepts -gamma, but the usage text must not mention it.
    EXPECT_EQ(strUsage.find("-gamma"), std::string::npos);
}
}
