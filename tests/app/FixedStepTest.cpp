// -fixedstep: the tour advances by the recording clock's step on every frame without saving
// frames, so two runs with the same seed see the same camera path (the frame benchmark relies
// on it). Runs the small generated environment ("Test_Glade") twice and compares the columns.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;

constexpr int c_nFrames = 45;
constexpr double c_dStep = 0.0333;

// Runs a program with an argument vector, its output into strLog; the exit code or -1.
int RunProgram(const std::vector<std::string>& vArgs, const std::string& strLog)
{
    posix_spawn_file_actions_t sActions;
    posix_spawn_file_actions_init(&sActions);
    posix_spawn_file_actions_addopen(&sActions, 1, strLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&sActions, 1, 2);
    std::vector<char*> vArgv;
    for (const std::string& s : vArgs)
        vArgv.push_back(const_cast<char*>(s.c_str()));
    vArgv.push_back(nullptr);
    pid_t nPid = 0;
    int nStatus = 0;
    int nExit = -1;
    if (posix_spawn(&nPid, vArgv[0], &sActions, nullptr, vArgv.data(), environ) == 0 &&
        waitpid(nPid, &nStatus, 0) == nPid && WIFEXITED(nStatus))
        nExit = WEXITSTATUS(nStatus);
    posix_spawn_file_actions_destroy(&sActions);
    return nExit;
}

std::string ReadAll(const fs::path& c)
{
    std::ifstream f(c, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct SFrame
{
    double m_dTime = 0.0, m_dElapsed = 0.0;
    int m_nTrees = 0, m_nRegions = 0;
};

// The statistics file's frames: time, elapsed, ..., trees, regions (then the passes).
std::vector<SFrame> ReadStats(const fs::path& c)
{
    std::istringstream cText(ReadAll(c));
    std::string strLine;
    std::getline(cText, strLine); // the header
    std::vector<SFrame> v;
    while (std::getline(cText, strLine))
    {
        std::vector<std::string> vFields;
        std::istringstream cLine(strLine);
        for (std::string s; std::getline(cLine, s, ',');)
            vFields.push_back(s);
        if (vFields.size() < 8)
            ADD_FAILURE() << "line [" << strLine << "]";
        else
            v.push_back({std::stod(vFields[0]), std::stod(vFields[1]), std::stoi(vFields[6]), std::stoi(vFields[7])});
    }
    return v;
}

class CFixedStepTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_cDir = fs::path(testing::TempDir()) / "fixed_step";
        fs::remove_all(s_cDir);
        ASSERT_EQ(RunProgram({std::string(LUMERIA_BIN_DIR) + "/Forestgen", "--out", s_cDir.string(), "--seed", "7", "--only",
                       "Test_Glade"},
                      (s_cDir.string() + "_forestgen.log")),
                  0)
            << ReadAll(s_cDir.string() + "_forestgen.log");
    }
    // One run of the tour; its statistics.
    static std::vector<SFrame> Tour(const std::string& strName, const std::vector<std::string>& vExtra)
    {
        const fs::path cStats = s_cDir / (strName + ".csv"), cLog = s_cDir / (strName + ".log");
        std::vector<std::string> v = {std::string(LUMERIA_BIN_DIR) + "/Trees_of_Lumeria",
                                      (s_cDir / "Test_Glade").string(),
                                      "medium_detail.env",
                                      "-offscreen",
                                      "-res",
                                      "96",
                                      "64",
                                      "-frames",
                                      std::to_string(c_nFrames),
                                      "-stats",
                                      cStats.string()};
        v.insert(v.end(), vExtra.begin(), vExtra.end());
        const int nExit = RunProgram(v, cLog.string());
        EXPECT_EQ(nExit, 0) << ReadAll(cLog);
        return ReadStats(cStats);
    }
    static inline fs::path s_cDir;
};
} // namespace

TEST_F(CFixedStepTest, TwoSeededRunsSeeTheSameTour)
{
    const std::vector<SFrame> vA = Tour("a", {"-seed", "7", "-fixedstep"});
    const std::vector<SFrame> vB = Tour("b", {"-seed", "7", "-fixedstep"});
    ASSERT_EQ(vA.size(), static_cast<size_t>(c_nFrames));
    ASSERT_EQ(vB.size(), vA.size());
    int nWithTrees = 0;
    for (size_t i = 0; i < vA.size(); ++i)
    {
        // The clock is the step count, never the wall clock.
        for (const SFrame* p : {&vA[i], &vB[i]})
        {
            EXPECT_NEAR(p->m_dTime, c_dStep * static_cast<double>(i + 1), 1e-4) << "frame " << i;
            EXPECT_NEAR(p->m_dElapsed, c_dStep, 1e-5) << "frame " << i;
        }
        EXPECT_EQ(vA[i].m_nTrees, vB[i].m_nTrees) << "frame " << i;
        EXPECT_EQ(vA[i].m_nRegions, vB[i].m_nRegions) << "frame " << i;
        nWithTrees += vA[i].m_nTrees > 0 && vA[i].m_nRegions > 0;
    }
    EXPECT_GT(nWithTrees, c_nFrames / 2) << "the tour looks at the forest";
    // No movie folder: the switch saves nothing.
    for (const auto& e : fs::directory_iterator(s_cDir / "Test_Glade"))
        EXPECT_NE(e.path().filename().string().rfind("Movie_", 0), 0u) << e.path();
}
