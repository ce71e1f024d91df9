// Runs the windsim program as a user would.
#include "WindTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <sys/wait.h>
#include <vector>

namespace
{

// What one run left behind: its exit code and all it wrote to the two output streams. A run that
// did not exit normally, such as one ended by a signal, has -1 here, which matches none of the
// expected codes.
struct SRun
{
    int m_nExit;
    std::string m_strOut, m_strErr;
};

// Binary mode keeps the bytes as they are, which the PNG check relies on. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const std::filesystem::path& cPath)
{
    std::ifstream cIn(cPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(cIn), std::istreambuf_iterator<char>());
}

// The shell sends both streams to temporary files, because std::system returns only a status.
// strArgs goes into the command unescaped, so callers put paths in single quotes themselves. The
// file names depend only on the process id, so two runs in one process must not overlap.
SRun RunWindsim(const std::string& strArgs)
{
    const std::filesystem::path cDir = std::filesystem::temp_directory_path();
    const std::string strBase = "lumeria_windsim_" + std::to_string(::getpid());
    const std::filesystem::path cOut = cDir / (strBase + ".out"), cErr = cDir / (strBase + ".err");
    const std::string strCommand = "'" LUMERIA_BIN_DIR "/windsim' " + strArgs + " >'" + cOut.string() + "' 2>'" +
                                   cErr.string() + "'";
    const int nStatus = std::system(strCommand.c_str());
    // Both files are read here, after the program has ended and before they are removed.
    SRun sRun{WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1, ReadFile(cOut), ReadFile(cErr)};
    std::filesystem::remove(cOut);
    std::filesystem::remove(cErr);
    return sRun;
}

// Works only on output without --header and with every field filled: std::stod throws on a column
// name or an empty field.
std::vector<std::vector<double>> ParseCsv(const std::string& strText)
{
    std::vector<std::vector<double>> vRows;
    std::istringstream cIn(strText);
    std::string strLine;
    while (std::getline(cIn, strLine))
    {
        std::vector<double> vRow;
        std::istringstream cLine(strLine);
        std::string strField;
        while (std::getline(cLine, strField, ','))
            vRow.push_back(std::stod(strField));
        vRows.push_back(vRow);
    }
    return vRows;
}

const std::string c_strDefaults = "'" LUMERIA_SOURCE_DIR "/tools/windsim/Zephra_defaults.ini'";

// A minute of the default wind at half strength, as a user would run it, with a plot.
TEST(Windsim, DefaultWindForAMinute)
{
    const std::filesystem::path cPng =
        std::filesystem::temp_directory_path() / ("lumeria_windsim_" + std::to_string(::getpid()) + ".png");
    // The comparison runs further down leave out --png, so equal output also shows that plotting
    // does not change the CSV.
    const SRun sRun = RunWindsim(c_strDefaults + " --strength 0.5 --seconds 60 --seed 4 --png '" + cPng.string() + "'");
    ASSERT_EQ(sRun.m_nExit, 0) << sRun.m_strErr;
    EXPECT_EQ(sRun.m_strErr, "");

    const auto vRows = ParseCsv(sRun.m_strOut);
    ASSERT_EQ(vRows.size(), 3601u); // 0 to 60 s at 60 steps a second
    // The extremes start at the opposite ends of the range 0 to 1, so the first row can replace
    // them.
    double dLow = 1.0, dHigh = 0.0, dRock = 0.0, dRustle = 0.0;
    for (std::size_t i = 0; i < vRows.size(); ++i)
    {
        // Six leading columns, then six rock and six rustle angles, 18 in all. This has to stop
        // the test on a short row, since the loop below indexes up to column 17.
        ASSERT_EQ(vRows[i].size(), 6u + 2 * 6) << "line " << i;
        // Leaves room for times printed with four decimals: row 1 is 0.016667 and reads 0.0167.
        EXPECT_NEAR(vRows[i][0], i / 60.0, 1e-4);
        dLow = std::min(dLow, vRows[i][1]);
        dHigh = std::max(dHigh, vRows[i][1]);
        for (int n = 0; n < 6; ++n)
        {
            dRock = std::max(dRock, std::fabs(vRows[i][6 + n]));
            dRustle = std::max(dRustle, std::fabs(vRows[i][12 + n]));
        }
    }
    EXPECT_GE(dLow, 0.0);
    EXPECT_LE(dHigh, 1.0);
    // Well above the 0.5 asked for, so a wind that merely holds its set strength fails.
    EXPECT_GT(dHigh, 0.8) << "no gust in a minute";
    EXPECT_GT(dRock, 1.0) << "leaves did not rock";
    EXPECT_GT(dRustle, 1.0) << "leaves did not rustle";
    // Zero step first: all motion starts at rest.
    EXPECT_EQ(vRows[0][2], 0.0);

    // A PNG of the plot, wide enough to read.
    const std::string strPng = ReadFile(cPng);
    std::filesystem::remove(cPng);
    // Guards the reads below, which reach byte 23.
    ASSERT_GT(strPng.size(), 24u);
    EXPECT_EQ(strPng.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // Reads a big-endian number. The casts stop bytes of 0x80 and above from being sign-extended.
    // Bytes 0, 0, 5, 120 give 5 * 256 + 120 = 1400.
    const auto Be32 = [&](std::size_t n) {
        return (static_cast<unsigned char>(strPng[n]) << 24) | (static_cast<unsigned char>(strPng[n + 1]) << 16) |
               (static_cast<unsigned char>(strPng[n + 2]) << 8) | static_cast<unsigned char>(strPng[n + 3]);
    };
    // The header chunk's width starts at byte 16 and its height at byte 20.
    EXPECT_EQ(Be32(16), 1400u);
    EXPECT_GT(Be32(20), 1000u);

    // Same file, seed and options: the same output; another seed: another wind.
    EXPECT_EQ(RunWindsim(c_strDefaults + " --strength 0.5 --seconds 60 --seed 4").m_strOut, sRun.m_strOut);
    EXPECT_NE(RunWindsim(c_strDefaults + " --strength 0.5 --seconds 60 --seed 5").m_strOut, sRun.m_strOut);
}

// Exit code 1 stands for a wind file that cannot be opened or used, 2 for a bad command line. In
// both cases standard output stays empty.
TEST(Windsim, Failures)
{
    struct SCase
    {
        const char* m_pName;
        std::string m_strFileContent; // written to a temporary file that FILE names
        std::string m_strArgs;
        int m_nExit;
        // Must not be empty, as the loop looks at its first character.
        std::string m_strErr; // expected standard error, or a part of it after '~'
    };
    const std::string strMissing = std::filesystem::temp_directory_path() / "lumeria_windsim_missing.ini";
    const SCase asCases[] = {
        {"missing file", "", "'" + strMissing + "'", 1, "Failed to open '" + strMissing + "'\n"},
        {"parse messages", "abc\nNumMatrices = 2\n", "FILE", 1,
         "Unrecognized token [line 1, 'abc']\nUnrecognized token [line 2, 'NumMatrices = 2']\n"},
        {"negative count", "NumLeafAngles=-3\n", "FILE", 1,
         "NumLeafAngles must not be negative [line 1, 'NumLeafAngles=-3']\n"},
        {"no file", "", "--seconds 2", 2, "~no wind parameter file given"},
        {"strength out of range", "", "FILE --strength 1.5", 2, "~bad value '1.5' for --strength"},
        {"zero step", "", "FILE --step 0", 2, "~bad value '0' for --step"},
        {"not a number", "", "FILE --seconds ten", 2, "~bad value 'ten' for --seconds"},
        {"unknown option", "", "FILE --speed 3", 2, "~unknown option --speed"},
        {"missing value", "", "FILE --seed", 2, "~--seed needs a value"},
        {"too many steps", "", "FILE --seconds 1e9", 2, "~too many steps"},
        {"absurd counts", "NumMatrices=30000000\nNumLeafAngles=30000000\n", "FILE", 1,
         "~NumMatrices is 30000000, more than the 1024 this program can use in '"},
        {"absurd leaf angle count", "NumLeafAngles=10000000\n", "FILE", 1,
         "~NumLeafAngles is 10000000, more than the 1024 this program can use in '"},
    };
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_pName);
        // Lives until the end of the iteration, so the file exists throughout the run. It is also
        // created for cases whose arguments never name it.
        CTempFile cFile(sCase.m_strFileContent);
        std::string strArgs = sCase.m_strArgs;
        // Only the first FILE is replaced: "FILE --step 0" becomes the quoted path followed by
        // --step 0.
        if (const std::size_t n = strArgs.find("FILE"); n != std::string::npos)
            strArgs.replace(n, 4, "'" + cFile.Path() + "'");
        const SRun sRun = RunWindsim(strArgs);
        EXPECT_EQ(sRun.m_nExit, sCase.m_nExit);
        EXPECT_EQ(sRun.m_strOut, "");
        if (sCase.m_strErr.front() == '~')
            EXPECT_NE(sRun.m_strErr.find(sCase.m_strErr.substr(1)), std::string::npos) << sRun.m_strErr;
        else
            EXPECT_EQ(sRun.m_strErr, sCase.m_strErr);
    }
}

// The forest's setting, with a header and without matrices.
TEST(Windsim, Columns)
{
    CTempFile cForest("NumMatrices=1\nNumLeafAngles=4\n");
    SRun sRun = RunWindsim("'" + cForest.Path() + "' --seconds 1 --step 0.25 --header");
    ASSERT_EQ(sRun.m_nExit, 0) << sRun.m_strErr;
    EXPECT_EQ(sRun.m_strOut.substr(0, sRun.m_strOut.find('\n')),
              "time,strength,bend_angle,bend_direction,vibration_x,vibration_y,"
              "rock_0,rock_1,rock_2,rock_3,rustle_0,rustle_1,rustle_2,rustle_3");
    // The header plus rows for 0, 0.25, 0.5, 0.75 and 1 s; the last row ends in a newline too.
    EXPECT_EQ(std::count(sRun.m_strOut.begin(), sRun.m_strOut.end(), '\n'), 1 + 5);

    CTempFile cLeavesOnly("NumMatrices=0\nNumLeafAngles=1\n");
    sRun = RunWindsim("'" + cLeavesOnly.Path() + "' --seconds 0");
    ASSERT_EQ(sRun.m_nExit, 0) << sRun.m_strErr;
    // Zero seconds still gives the row for time 0. Without matrices the bend and vibration fields
    // stay empty but keep their commas, so the leaf angles still start at column 6.
    EXPECT_EQ(sRun.m_strOut, "0.0000,0.5,,,,,0,0\n");
}

} // namespace
