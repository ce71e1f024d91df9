// Runs the built demo as a user would and checks exit codes and what it prints.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace
{
struct SRun
{
    int nExitCode;
    std::string strOut;
    std::string strErr;
};

std::string ReadFile(const std::string& strPath)
{
    std::ifstream cFile(strPath);
    std::stringstream cText;
    cText << cFile.rdbuf();
    return cText.str();
}

// strArgs and strEnv are fixed texts of this test, never outside input.
SRun RunDemo(const std::string& strArgs, const std::string& strEnv = "")
{
    std::string strBase = testing::TempDir() + "/demo_run_" +
                          testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string strCommand = "env " + strEnv + " LUMERIA_NO_DIALOGS=1 timeout -k 5 60 '" + LUMERIA_BIN_DIR +
                             "/Trees_of_Lumeria' " + strArgs + " >'" + strBase + ".out' 2>'" + strBase + ".err'";
    int nStatus = std::system(strCommand.c_str());
    return {WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1000, ReadFile(strBase + ".out"), ReadFile(strBase + ".err")};
}

const std::string c_strFixtures = std::string("'") + LUMERIA_TEST_DATA + "/demo'";

TEST(DemoRun, NoArgumentsPrintsUsage)
{
    SRun s = RunDemo("");
    EXPECT_EQ(s.nExitCode, 0);
    EXPECT_NE(s.strOut.find("Usage:"), std::string::npos);
    EXPECT_NE(s.strOut.find("<data directory> <env file> {<options>}"), std::string::npos);
}

TEST(DemoRun, MissingEnvironmentIsFatal)
{
    SRun s = RunDemo(c_strFixtures + " missing.env -offscreen");
    EXPECT_EQ(s.nExitCode, 255);
    EXPECT_EQ(s.strErr, std::string("FATAL ERROR:\nFailed to read config file '") + LUMERIA_TEST_DATA +
                            "/demo/missing.env'\n");
}

TEST(DemoRun, OffscreenRunsTheGivenFrames)
{
    std::string strStats = testing::TempDir() + "/demo_stats.csv";
    SRun s = RunDemo(c_strFixtures + " small.env -offscreen -res 320 240 -frames 3 -stats '" + strStats + "'");
    EXPECT_EQ(s.nExitCode, 0) << s.strErr;
    EXPECT_NE(s.strOut.find("forest config SUCCESS!\n"), std::string::npos);
    std::string strCsv = ReadFile(strStats);
    // A header and one line per rendered frame.
    EXPECT_EQ(std::count(strCsv.begin(), strCsv.end(), '\n'), 4) << strCsv;
}

TEST(DemoRun, NoDisplayWithoutOffscreenNamesTheSwitch)
{
    SRun s = RunDemo(c_strFixtures + " small.env -frames 1", "-u DISPLAY -u WAYLAND_DISPLAY");
    EXPECT_EQ(s.nExitCode, 1);
    EXPECT_NE(s.strErr.find("-offscreen"), std::string::npos);
}

TEST(DemoRun, BadGammaIsRejected)
{
    SRun s = RunDemo(c_strFixtures + " small.env -offscreen -gamma 0");
    EXPECT_EQ(s.nExitCode, 1);
    EXPECT_NE(s.strErr.find("-gamma"), std::string::npos);
}
}
