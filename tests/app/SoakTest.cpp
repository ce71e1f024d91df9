// Ten thousand frames of the small generated environment ("Test_Glade") on the camera tour:
// once the pools are warm, resident memory no longer grows, and the run ends with exit code 0.
// The clock advances a fixed step a frame, so every machine sees the same views at the same frames.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace
{
constexpr long c_nEarlyFrame = 1000;
constexpr long c_nLateFrame = 10000;
// A few frames more than the late sample, so the process is still running when it is read.
constexpr long c_nFrames = c_nLateFrame + 50;
// Ends a run that hangs, inside ctest's timeout; about three minutes on two cores, over eight
// on a slowed shared host.
constexpr auto c_cDeadline = std::chrono::seconds(1080);

// Resident set of a running process in KiB, or -1.
long ResidentKiB(pid_t nPid)
{
    std::ifstream cStatus("/proc/" + std::to_string(nPid) + "/status");
    std::string strLine;
    while (std::getline(cStatus, strLine))
        if (strLine.rfind("VmRSS:", 0) == 0)
            return std::strtol(strLine.c_str() + 6, nullptr, 10);
    return -1;
}

// Where a running process's resident memory is, in KiB: the main heap, other anonymous memory,
// mapped files. Printed beside the figures, so a change can be traced.
std::string ResidentParts(pid_t nPid)
{
    std::ifstream cSmaps("/proc/" + std::to_string(nPid) + "/smaps");
    std::string strLine, strKind;
    long anKiB[3] = {0, 0, 0};
    while (std::getline(cSmaps, strLine))
    {
        if (!strLine.empty() && std::isxdigit(static_cast<unsigned char>(strLine[0])) &&
            strLine.find('-') < strLine.find(' '))
        {
            // The sixth field, when present, is the mapping's path or kind.
            std::istringstream cFields(strLine);
            std::string strField;
            strKind.clear();
            for (int i = 0; i < 6 && cFields >> strField; ++i)
                if (i == 5)
                    strKind = strField;
        }
        else if (strLine.rfind("Rss:", 0) == 0)
            anKiB[strKind == "[heap]" ? 0 : strKind.empty() || strKind[0] == '[' ? 1 : 2] +=
                std::strtol(strLine.c_str() + 4, nullptr, 10);
    }
    return "heap " + std::to_string(anKiB[0]) + ", other anonymous " + std::to_string(anKiB[1]) +
           ", files " + std::to_string(anKiB[2]);
}

// Counts the lines a growing file has gained since the last call.
class CLineCounter
{
public:
    explicit CLineCounter(fs::path cPath) : m_cPath(std::move(cPath)) {}
    long Lines()
    {
        if (!m_cFile.is_open())
            m_cFile.open(m_cPath, std::ios::binary);
        if (!m_cFile.is_open())
            return 0;
        m_cFile.clear();
        char ac[65536];
        while (m_cFile.read(ac, sizeof ac), m_cFile.gcount() > 0)
            for (std::streamsize i = 0; i < m_cFile.gcount(); ++i)
                m_nLines += ac[i] == '\n';
        return m_nLines;
    }

private:
    fs::path m_cPath;
    std::ifstream m_cFile;
    long m_nLines = 0;
};

pid_t Spawn(const std::vector<std::string>& vArgs, const fs::path& cOut, const fs::path& cErr)
{
    posix_spawn_file_actions_t sActions;
    posix_spawn_file_actions_init(&sActions);
    posix_spawn_file_actions_addopen(&sActions, 1, cOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&sActions, 2, cErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> vArgv;
    for (const std::string& s : vArgs)
        vArgv.push_back(const_cast<char*>(s.c_str()));
    vArgv.push_back(nullptr);
    pid_t nPid = -1;
    if (posix_spawn(&nPid, vArgv[0], &sActions, nullptr, vArgv.data(), environ) != 0)
        nPid = -1;
    posix_spawn_file_actions_destroy(&sActions);
    return nPid;
}

std::string Tail(const fs::path& cPath)
{
    std::ifstream cFile(cPath);
    std::string strAll((std::istreambuf_iterator<char>(cFile)), {});
    return strAll.size() > 2000 ? strAll.substr(strAll.size() - 2000) : strAll;
}

class SoakTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string strTemplate = (fs::temp_directory_path() / "soak_XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_cDir = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_cDir); }
    fs::path m_cDir;
};

TEST_F(SoakTest, ResidentMemoryStaysFlatOverTenThousandTourFrames)
{
    const std::string strBin = LUMERIA_BIN_DIR;
    const pid_t nGen = Spawn({strBin + "/Forestgen", "--out", m_cDir.string(), "--only", "Test_Glade"},
                             m_cDir / "forestgen.out", m_cDir / "forestgen.err");
    ASSERT_GT(nGen, 0);
    int nStatus = 0;
    ASSERT_EQ(::waitpid(nGen, &nStatus, 0), nGen);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << Tail(m_cDir / "forestgen.err");
    const fs::path cGlade = m_cDir / "Test_Glade";

    const fs::path cStats = m_cDir / "stats.csv";
    const pid_t nPid = Spawn({strBin + "/Trees_of_Lumeria", cGlade.string(), "medium_detail.env",
                              "-offscreen", "-res", "64", "48", "-seed", "7", "-fixedstep", "-frames",
                              std::to_string(c_nFrames), "-stats", cStats.string()},
                             m_cDir / "demo.out", m_cDir / "demo.err");
    ASSERT_GT(nPid, 0);

    // The statistics file gains one line a frame after its header line.
    CLineCounter cLines(cStats);
    long nEarly = -1, nLate = -1;
    std::string strEarlyParts, strLateParts;
    const auto cStart = std::chrono::steady_clock::now();
    bool bExited = false;
    while (!bExited)
    {
        const long nFrame = cLines.Lines() - 1;
        if (nEarly < 0 && nFrame >= c_nEarlyFrame)
        {
            nEarly = ResidentKiB(nPid);
            strEarlyParts = ResidentParts(nPid);
        }
        if (nLate < 0 && nFrame >= c_nLateFrame)
        {
            nLate = ResidentKiB(nPid);
            strLateParts = ResidentParts(nPid);
        }
        const pid_t nDone = ::waitpid(nPid, &nStatus, WNOHANG);
        bExited = nDone == nPid;
        if (!bExited && std::chrono::steady_clock::now() - cStart > c_cDeadline)
        {
            ::kill(nPid, SIGKILL);
            ::waitpid(nPid, &nStatus, 0);
            FAIL() << "the run did not end in time; frames so far: " << nFrame;
        }
        if (!bExited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    ASSERT_TRUE(WIFEXITED(nStatus)) << Tail(m_cDir / "demo.err");
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << Tail(m_cDir / "demo.err");
    EXPECT_EQ(cLines.Lines() - 1, c_nFrames);
    ASSERT_GT(nEarly, 0) << "no sample after frame " << c_nEarlyFrame;
    ASSERT_GT(nLate, 0) << "no sample after frame " << c_nLateFrame;
    const double dChange = 100.0 * static_cast<double>(nLate - nEarly) / static_cast<double>(nEarly);
    std::cout << "resident memory: " << nEarly << " KiB after frame " << c_nEarlyFrame << ", " << nLate
              << " KiB after frame " << c_nLateFrame << " (" << dChange << " %)\n"
              << "  after frame " << c_nEarlyFrame << ": " << strEarlyParts << "\n"
              << "  after frame " << c_nLateFrame << ": " << strLateParts << "\n";
    RecordProperty("rss_early_kib", std::to_string(nEarly));
    RecordProperty("rss_late_kib", std::to_string(nLate));
    EXPECT_LT(std::abs(dChange), 2.0);
}
} // namespace
