// The keys in a real window under Xvfb, sent with xdotool: each key that switches a render
// flag, the overlay or the camera changes what the statistics report or what the frame
// shows; Escape ends the program with exit code 255.
#include "app/DemoFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a program with an argument vector; returns its exit status and standard output.
int RunProgram(const std::vector<std::string>& vArgs, std::string* pOut = nullptr)
{
    const std::string strOut = testing::TempDir() + "/keys_cmd.out";
    posix_spawn_file_actions_t sActions;
    posix_spawn_file_actions_init(&sActions);
    posix_spawn_file_actions_addopen(&sActions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> vArgv;
    for (const std::string& s : vArgs)
        vArgv.push_back(const_cast<char*>(s.c_str()));
    vArgv.push_back(nullptr);
    pid_t nPid = 0;
    int nStatus = -1;
    if (posix_spawnp(&nPid, vArgv[0], &sActions, nullptr, vArgv.data(), environ) == 0)
        waitpid(nPid, &nStatus, 0);
    posix_spawn_file_actions_destroy(&sActions);
    if (pOut)
    {
        std::ifstream cFile(strOut);
        std::stringstream c;
        c << cFile.rdbuf();
        *pOut = c.str();
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

struct SStatsLine
{
    int m_nDrawCalls = 0;
    int m_nTriangles = 0;
    int m_nRegions = 0;
};

class CKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_cDir = fs::path(testing::TempDir()) / "keys_env";
        fs::remove_all(m_cDir);
        demo_fixture::WriteTinyEnvironment(m_cDir);
        m_strStats = (m_cDir / "stats.csv").string();
        const std::string strDemo = std::string(LUMERIA_BIN_DIR) + "/Trees_of_Lumeria";
        std::vector<std::string> vArgs = {strDemo, m_cDir.string(), "tiny.env", "-res", "320", "240", "-stats",
                                          m_strStats};
        std::vector<char*> vArgv;
        for (std::string& s : vArgs)
            vArgv.push_back(s.data());
        vArgv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&m_nPid, vArgv[0], nullptr, nullptr, vArgv.data(), environ), 0);
        // Loaded once frames are written; then the window gets the keyboard.
        ASSERT_TRUE(WaitFor([&] { return Lines() >= 3; }, 40s)) << "no frames";
        std::string strWindow;
        ASSERT_EQ(RunProgram({"xdotool", "search", "--sync", "--name", "Trees of Lumeria"}, &strWindow), 0);
        m_strWindow = strWindow.substr(0, strWindow.find('\n'));
        RunProgram({"xdotool", "mousemove", "--window", m_strWindow, "160", "120"});
        RunProgram({"xdotool", "windowfocus", "--sync", m_strWindow});
    }
    void TearDown() override
    {
        if (m_nPid > 0 && !m_bExited)
        {
            kill(m_nPid, SIGKILL);
            waitpid(m_nPid, nullptr, 0);
        }
    }

    static bool WaitFor(const std::function<bool()>& fn, std::chrono::milliseconds tLimit)
    {
        const auto tEnd = std::chrono::steady_clock::now() + tLimit;
        while (std::chrono::steady_clock::now() < tEnd)
        {
            if (fn())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return fn();
    }
    std::vector<std::string> ReadLines() const
    {
        std::ifstream c(m_strStats);
        std::vector<std::string> v;
        for (std::string s; std::getline(c, s);)
            v.push_back(s);
        return v;
    }
    size_t Lines() const { return ReadLines().size(); }
    // The last complete statistics line after a few more frames have been drawn.
    SStatsLine Settled()
    {
        const size_t uiNow = Lines();
        WaitFor([&] { return Lines() >= uiNow + 4; }, 10s);
        std::vector<std::string> v = ReadLines();
        SStatsLine s;
        if (v.size() < 2)
            return s;
        std::stringstream c(v[v.size() - 2]);
        std::vector<std::string> vFields;
        for (std::string f; std::getline(c, f, ',');)
            vFields.push_back(f);
        if (vFields.size() == 8)
            s = {std::stoi(vFields[4]), std::stoi(vFields[5]), std::stoi(vFields[7])};
        return s;
    }
    void Key(const std::string& strKey) { RunProgram({"xdotool", "key", "--delay", "60", strKey}); }
    // The newest screenshot after pressing F9.
    std::vector<char> Screenshot()
    {
        const fs::path cFolder = m_cDir / "Screenshots";
        const size_t uiBefore = fs::exists(cFolder) ? std::distance(fs::directory_iterator(cFolder), {}) : 0;
        Key("F9");
        EXPECT_TRUE(WaitFor([&] { return fs::exists(cFolder) && static_cast<size_t>(std::distance(
                                                                     fs::directory_iterator(cFolder), {})) > uiBefore; },
                            10s));
        fs::path cNewest;
        for (const auto& e : fs::directory_iterator(cFolder))
            if (cNewest.empty() || e.path() > cNewest)
                cNewest = e.path();
        Settled();
        std::ifstream c(cNewest, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(c), {});
    }

    fs::path m_cDir;
    std::string m_strStats;
    std::string m_strWindow;
    pid_t m_nPid = 0;
    bool m_bExited = false;
};
}

TEST_F(CKeysTest, FlagAndOverlayKeysChangeTheStatistics)
{
    // Camera 1, then camera 0: the tour stops and the view stands still.
    Key("1");
    Key("1");
    const SStatsLine sBase = Settled();
    ASSERT_GT(sBase.m_nTriangles, 0);
    struct SCase
    {
        const char* szKey;
        std::function<bool(const SStatsLine& sBefore, const SStatsLine& sAfter)> fnChanged;
        const char* szWhat;
    };
    const SCase asCases[] = {
        {"t", [](auto& b, auto& a) { return a.m_nTriangles < b.m_nTriangles && a.m_nDrawCalls < b.m_nDrawCalls; },
         "terrain and sky off: fewer triangles and draws"},
        {"t", [](auto& b, auto& a) { return a.m_nTriangles > b.m_nTriangles; }, "terrain and sky back"},
        {"F2", [](auto& b, auto& a) { return a.m_nDrawCalls > b.m_nDrawCalls; }, "short HUD: text draws"},
        {"F2", [](auto& b, auto& a) { return a.m_nDrawCalls > b.m_nDrawCalls; }, "full HUD: more text"},
        {"F2", [](auto& b, auto& a) { return a.m_nDrawCalls < b.m_nDrawCalls; }, "HUD off"},
        {"F3", [](auto& b, auto& a) { return a.m_nDrawCalls > b.m_nDrawCalls; }, "map on"},
        {"F3", [](auto& b, auto& a) { return a.m_nDrawCalls < b.m_nDrawCalls; }, "map off"},
        {"F1", [](auto& b, auto& a) { return a.m_nDrawCalls > b.m_nDrawCalls; }, "help page 0"},
        {"F1", [](auto& b, auto& a) { return a.m_nDrawCalls == b.m_nDrawCalls; }, "help page 1 in its place"},
        {"F1", [](auto& b, auto& a) { return a.m_nDrawCalls == b.m_nDrawCalls; }, "help page 2"},
        {"F1", [](auto& b, auto& a) { return a.m_nDrawCalls < b.m_nDrawCalls; }, "no help page"},
    };
    SStatsLine sBefore = sBase;
    for (const SCase& c : asCases)
    {
        Key(c.szKey);
        SStatsLine sAfter = Settled();
        EXPECT_TRUE(c.fnChanged(sBefore, sAfter))
            << c.szKey << " (" << c.szWhat << "): draws " << sBefore.m_nDrawCalls << " -> " << sAfter.m_nDrawCalls
            << ", triangles " << sBefore.m_nTriangles << " -> " << sAfter.m_nTriangles;
        sBefore = sAfter;
    }
}

TEST_F(CKeysTest, CameraAndDrawingKeysChangeTheFrame)
{
    Key("1");
    Key("1"); // camera 0 stands still
    const std::vector<char> vStill = Screenshot();
    ASSERT_FALSE(vStill.empty());
    EXPECT_TRUE(Screenshot() == vStill) << "a still camera draws the same frame";
    struct SCase
    {
        const char* szKey;
        const char* szWhat;
    };
    // Each key changes the frame from the one before it.
    const SCase asCases[] = {{"i", "wireframe"}, {"i", "solid again"}, {"2", "orbit camera"}, {"3", "chase camera"},
                             {"4", "fly-by camera"}, {"5", "roaming camera"}, {"1", "free camera"}};
    std::vector<char> vBefore = vStill;
    for (const SCase& c : asCases)
    {
        Key(c.szKey);
        std::vector<char> vAfter = Screenshot();
        EXPECT_TRUE(vAfter != vBefore) << c.szKey << " (" << c.szWhat << ")";
        vBefore = vAfter;
    }
    // The free camera flies while W or S is held (one of them leads away from the map's
    // edge, where the camera may stand): its mark on the map moves. Shift makes it fast.
    Key("F3");
    vBefore = Screenshot();
    bool bMoved = false;
    RunProgram({"xdotool", "keydown", "shift"});
    for (const char* szKey : {"w", "s"})
    {
        const size_t uiFrames = Lines();
        RunProgram({"xdotool", "keydown", szKey});
        // Held for at least a second and a few frames, however slowly they come.
        std::this_thread::sleep_for(1000ms);
        WaitFor([&] { return Lines() >= uiFrames + 5; }, 10s);
        RunProgram({"xdotool", "keyup", szKey});
        bMoved = bMoved || Screenshot() != vBefore;
    }
    RunProgram({"xdotool", "keyup", "shift"});
    EXPECT_TRUE(bMoved) << "w and s move the free camera";
}

TEST_F(CKeysTest, EscapeEndsWithExitCode255)
{
    Key("Escape");
    int nStatus = 0;
    ASSERT_TRUE(WaitFor([&] { return waitpid(m_nPid, &nStatus, WNOHANG) == m_nPid; }, 20s));
    m_bExited = true;
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 255);
}
