// Runs the built demo as a user would and checks exit codes and what it prints.
#include "app/DemoFixture.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct SRun
{
    // The program's exit status from 0 to 255, or -1000 when the shell that ran it did not exit
    // normally; no real status can equal that number.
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
    // The running test's name is part of the path, so tests do not overwrite each other's output.
    // A test that calls this in a loop reuses its own two files, which works because both are read
    // back before the next call.
    std::string strBase = testing::TempDir() + "/demo_run_" +
                          testing::UnitTest::GetInstance()->current_test_info()->name();
    // strEnv comes straight after "env", so it may hold options of env such as "-u DISPLAY" or "-C
    // <folder>" as well as settings. A hung demo gets the terminate signal after 60 seconds and
    // the kill signal 5 seconds later, so it cannot block the test run.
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

// An exit status keeps only its low eight bits, so a status of -1 arrives as 255. Comparing the
// whole error text also shows that nothing else was printed there.
TEST(DemoRun, MissingEnvironmentIsFatal)
{
    SRun s = RunDemo(c_strFixtures + " missing.env -offscreen");
    EXPECT_EQ(s.nExitCode, 255);
    EXPECT_EQ(s.strErr, std::string("FATAL ERROR:\nFailed to read config file '") + LUMERIA_TEST_DATA +
                            "/demo/missing.env'\n");
}

// A tiny environment written for this test run.
std::string TinyEnvironment()
{
    // Written on the first call in this process; later calls reuse the folder.
    static const std::string s_strDir = [] {
        std::string strDir = testing::TempDir() + "/demo_tiny";
        demo_fixture::WriteTinyEnvironment(strDir);
        return strDir;
    }();
    // Two arguments for the shell, with the folder quoted in case its path has spaces.
    return "'" + s_strDir + "' tiny.env";
}

TEST(DemoRun, OffscreenRunsTheGivenFrames)
{
    std::string strStats = testing::TempDir() + "/demo_stats.csv";
    SRun s = RunDemo(TinyEnvironment() + " -offscreen -res 320 240 -frames 3 -stats '" + strStats + "'");
    EXPECT_EQ(s.nExitCode, 0) << s.strErr;
    EXPECT_NE(s.strOut.find("forest config SUCCESS!\n"), std::string::npos);
    std::string strCsv = ReadFile(strStats);
    // A header and one line per rendered frame.
    EXPECT_EQ(std::count(strCsv.begin(), strCsv.end(), '\n'), 4) << strCsv;
}

// "env -u" removes both display variables, so the result does not depend on the desktop the tests
// run from.
TEST(DemoRun, NoDisplayWithoutOffscreenNamesTheSwitch)
{
    SRun s = RunDemo(TinyEnvironment() + " -frames 1", "-u DISPLAY -u WAYLAND_DISPLAY");
    EXPECT_EQ(s.nExitCode, 1);
    EXPECT_NE(s.strErr.find("-offscreen"), std::string::npos);
}

TEST(DemoRun, BadGammaIsRejected)
{
    SRun s = RunDemo(TinyEnvironment() + " -offscreen -gamma 0");
    EXPECT_EQ(s.nExitCode, 1);
    EXPECT_NE(s.strErr.find("-gamma"), std::string::npos);
}
}

// Writes to /dev/full fail for lack of space, but a buffered stream may notice only when it is
// flushed or closed, so the error can surface as late as the end of the run.
TEST(DemoRun, StatisticsWriteFailureEndsWithAnError)
{
    // Every line lost on a full device must not end as a success.
    SRun s = RunDemo(TinyEnvironment() + " -offscreen -res 64 48 -frames 3 -stats /dev/full");
    EXPECT_NE(s.nExitCode, 0);
    EXPECT_NE(s.strErr.find("Failed to write statistics file '/dev/full'"), std::string::npos) << s.strErr;
}

// One text each for zero, a negative number, a word and a fraction. The fraction matters because a
// reader that stops at the dot would take "1.5" as 1.
TEST(DemoRun, FrameCountMustBeAWholeNumberFromOne)
{
    for (const char* sz : {"0", "-1", "x", "1.5"})
    {
        SRun s = RunDemo(TinyEnvironment() + " -offscreen -frames " + sz);
        EXPECT_EQ(s.nExitCode, 1) << sz;
        EXPECT_NE(s.strErr.find("a whole number from 1"), std::string::npos) << sz << ": " << s.strErr;
    }
}

TEST(DemoRun, LoaderReportsProgressInOrderFromZeroToOne)
{
    SRun s = RunDemo(TinyEnvironment() + " -offscreen -res 64 48 -frames 2");
    ASSERT_EQ(s.nExitCode, 0) << s.strErr;
    std::istringstream cOut(s.strOut);
    std::string strLine;
    std::vector<double> vProgress;
    // "loading: " is nine characters long, so the number starts at index 9.
    while (std::getline(cOut, strLine))
        if (strLine.rfind("loading: ", 0) == 0)
            vProgress.push_back(std::stod(strLine.substr(9)));
    // Three values leave at least one step between the first and the last.
    ASSERT_GE(vProgress.size(), 3u);
    EXPECT_EQ(vProgress.front(), 0.0);
    EXPECT_EQ(vProgress.back(), 1.0);
    // Equal neighbours pass: progress may stand still but not fall.
    for (size_t i = 1; i < vProgress.size(); ++i)
        EXPECT_LE(vProgress[i - 1], vProgress[i]) << i;
    // The status lines come in the loader's order.
    const size_t uiConfig = s.strOut.find("forest config SUCCESS!"), uiLoaded = s.strOut.find("scene loaded");
    // A missing text gives npos, the largest size_t, which would pass as the later position in the
    // last comparison below.
    EXPECT_NE(uiConfig, std::string::npos);
    EXPECT_NE(uiLoaded, std::string::npos);
    EXPECT_LT(uiConfig, s.strOut.find("loading: 0.0000"));
    EXPECT_LT(s.strOut.rfind("loading: 1.0000"), uiLoaded);
}

// A data directory given relative to the working directory, as scripts/demo.sh gives it:
// the environment's own relative data_dir is taken from there once, not twice.
TEST(DemoRun, RelativeDataDirectoryFromTheWorkingDirectory)
{
    // Called only to write the folder; the returned arguments hold the full path, which this case
    // must not use.
    TinyEnvironment();
    SRun s = RunDemo("demo_tiny tiny.env -offscreen -res 64 48 -frames 2", "-C '" + testing::TempDir() + "'");
    EXPECT_EQ(s.nExitCode, 0) << s.strErr;
    EXPECT_EQ(s.strErr.find("FATAL"), std::string::npos) << s.strErr;
}
