// Escape pressed while the loading screen shows ends the demo at once with exit code 255:
// the frame loop is blocked then, so the loader reads the live keyboard. Run in a real window
// under Xvfb, the key sent with xdotool while the demo is held at its first loading screen.
#include "app/DemoFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Read(const fs::path& cPath)
{
    std::ifstream cFile(cPath);
    std::stringstream c;
    c << cFile.rdbuf();
    return c.str();
}
} // namespace

TEST(LoadingEscape, EscapeDuringLoadingEndsWithExitCode255)
{
    const fs::path cDir = fs::path(testing::TempDir()) / "loading_escape";
    fs::remove_all(cDir);
    demo_fixture::WriteTinyEnvironment(cDir);
    const std::string strOut = (cDir / "out.txt").string();
    const std::string strDemo = std::string(LUMERIA_BIN_DIR) + "/Trees_of_Lumeria";
    // Without Escape the demo would load and stop by itself after its frames, with exit code 0.
    std::vector<std::string> vArgs = {strDemo, cDir.string(), "tiny.env", "-res", "320", "240", "-frames", "300"};
    std::vector<char*> vArgv;
    for (std::string& s : vArgs)
        vArgv.push_back(s.data());
    vArgv.push_back(nullptr);
    posix_spawn_file_actions_t sActions;
    posix_spawn_file_actions_init(&sActions);
    posix_spawn_file_actions_addopen(&sActions, 1, strOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t nPid = 0;
    ASSERT_EQ(posix_spawn(&nPid, vArgv[0], &sActions, nullptr, vArgv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&sActions);

    // The window opens before the loader runs. The demo is held still from the moment its
    // window shows until it has the keyboard and Escape is down, so a loader that is quicker than
    // the focus change on a busy machine cannot run to its end first.
    const std::string strWindow = (cDir / "window.txt").string();
    const std::string strSearch =
        "xdotool search --onlyvisible --name 'Trees of Lumeria' > '" + strWindow + "' 2>/dev/null";
    bool bShown = false;
    for (auto tEnd = std::chrono::steady_clock::now() + 60s; !bShown && std::chrono::steady_clock::now() < tEnd;)
    {
        bShown = std::system(strSearch.c_str()) == 0 && !Read(strWindow).empty();
        if (!bShown)
            std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(kill(nPid, SIGSTOP), 0);
    EXPECT_TRUE(bShown) << "no window";
    const std::string strId = Read(strWindow).substr(0, Read(strWindow).find('\n'));
    // A window that is not yet viewable refuses the focus: try again for a moment.
    bool bFocused = false;
    for (int i = 0; i < 100 && !bFocused; ++i)
    {
        bFocused = std::system(("xdotool windowfocus --sync " + strId + " 2>/dev/null").c_str()) == 0;
        if (!bFocused)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(bFocused) << "window " << strId;
    std::system("xdotool keydown Escape");
    ASSERT_EQ(kill(nPid, SIGCONT), 0);

    int nStatus = 0;
    bool bExited = false;
    for (auto tEnd = std::chrono::steady_clock::now() + 60s; !bExited && std::chrono::steady_clock::now() < tEnd;)
    {
        bExited = waitpid(nPid, &nStatus, WNOHANG) == nPid;
        if (!bExited)
            std::this_thread::sleep_for(50ms);
    }
    std::system("xdotool keyup Escape");
    if (!bExited)
    {
        kill(nPid, SIGKILL);
        waitpid(nPid, nullptr, 0);
    }
    ASSERT_TRUE(bExited) << "Escape while loading did not end the demo";
    ASSERT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(WEXITSTATUS(nStatus), 255);
    const std::string strText = Read(strOut);
    EXPECT_EQ(strText.find("scene loaded"), std::string::npos) << "the loader ran to its end";
    EXPECT_NE(strText.find("loading: "), std::string::npos) << "the loading screen was shown";
}
