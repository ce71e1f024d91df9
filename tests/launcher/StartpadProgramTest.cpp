// Runs the built Startpad as a user would: without a display, with bad options, and with
// a forests directory that holds no environment.

#include "launcher/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

// Spawns the built program as a child process with chosen arguments and a filtered environment,
// then checks its exit status and output. A helper sends standard output and standard error to
// files in a scratch directory, waits with a time limit, and reads the files back before the
// directory is removed. The tests differ in the arguments and variables they hand to it. This
// declaration gives access to the process's environment, which is copied entry by entry for the
// child.
extern char** environ;

namespace
{
namespace fs = std::filesystem;

struct SResult
{
    // An exit status lies between 0 and 255, so this value cannot be mistaken for one. It also
    // remains if the spawn fails or a signal ends the child.
    int m_nExit = -1000; // -1000: did not end by itself
    std::string m_strOut, m_strErr;
};

// Returns an empty string when the file cannot be opened.
std::string ReadFile(const fs::path& sPath)
{
    std::ifstream cIn(sPath, std::ios::binary);
    std::stringstream cText;
    cText << cIn.rdbuf();
    return cText.str();
}

// Runs Startpad with the given arguments, without the named environment variables.
SResult RunStartpad(const std::vector<std::string>& vArgs, const std::vector<std::string>& vUnset = {})
{
    launcher_test::CScratchDir cDir;
    const fs::path sOut = cDir.Path() / "out", sErr = cDir.Path() / "err";
    std::vector<std::string> vAll = {std::string(LUMERIA_BIN_DIR) + "/Startpad"};
    vAll.insert(vAll.end(), vArgs.begin(), vArgs.end());
    // Pointers are taken once vAll is complete; adding to it afterwards could move the strings and
    // leave them dangling.
    std::vector<char*> vArgv;
    for (auto& str : vAll)
        vArgv.push_back(str.data());
    vArgv.push_back(nullptr);
    std::vector<char*> vEnv;
    for (char** pp = environ; *pp; ++pp)
    {
        bool bKeep = true;
        // The equals sign is part of the comparison, so removing DISPLAY compares eight characters
        // and leaves a variable such as DISPLAYS alone.
        for (const std::string& strName : vUnset)
            bKeep = bKeep && std::strncmp(*pp, (strName + "=").c_str(), strName.size() + 1) != 0;
        if (bKeep)
            vEnv.push_back(*pp);
    }
    vEnv.push_back(nullptr);

    posix_spawn_file_actions_t sActions;
    posix_spawn_file_actions_init(&sActions);
    // Applies to the child's descriptors 1 and 2, not the parent's. With files instead of pipes,
    // the child cannot block on a full pipe while the parent is waiting.
    posix_spawn_file_actions_addopen(&sActions, 1, sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&sActions, 2, sErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t nPid = -1;
    // Takes the path as it is, without a PATH search, and returns the error number instead of
    // setting errno.
    const int nError = posix_spawn(&nPid, vArgv[0], &sActions, nullptr, vArgv.data(), vEnv.data());
    posix_spawn_file_actions_destroy(&sActions);
    SResult sResult;
    if (nError != 0)
        return sResult;
    int nStatus = 0;
    // Polls for about twenty seconds, 2000 times 10 ms. A result of 0 means the child is still
    // running; otherwise this call has collected it and filled in nStatus.
    for (int i = 0; i < 2000 && waitpid(nPid, &nStatus, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop already collected the child, this call returns -1 and leaves nStatus as it was,
    // so the exit status is still read below.
    if (waitpid(nPid, &nStatus, WNOHANG) == 0)
    {
        kill(nPid, SIGKILL);
        // Waits for the killed child so that it does not remain as a zombie.
        waitpid(nPid, &nStatus, 0);
    }
    else if (WIFEXITED(nStatus))
        sResult.m_nExit = WEXITSTATUS(nStatus);
    sResult.m_strOut = ReadFile(sOut);
    sResult.m_strErr = ReadFile(sErr);
    return sResult;
}

TEST(StartpadProgram, WithoutADisplayItSaysSoAndEnds)
{
    const SResult sResult = RunStartpad({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(sResult.m_nExit, 1);
    EXPECT_NE(sResult.m_strErr.find("Startpad: cannot open a display"), std::string::npos) << sResult.m_strErr;
}

TEST(StartpadProgram, NoEnvironmentEndsWithTheInstallationError)
{
    launcher_test::CScratchDir cDir;
    // The first path is never created; the second is the scratch directory itself, which exists
    // but is empty.
    for (const fs::path& sForests : {cDir.Path() / "missing", cDir.Path()})
    {
        SCOPED_TRACE(sForests);
        const SResult sResult = RunStartpad({"--forests", sForests.string()});
        // The installation error code is -1, of which the parent sees the low eight bits.
        EXPECT_EQ(sResult.m_nExit, 255);
        EXPECT_NE(sResult.m_strErr.find("There is an installation error.  The launching application cannot find the "
                                        "forest data directories"),
                  std::string::npos)
            << sResult.m_strErr;
    }
}

TEST(StartpadProgram, Options)
{
    struct SCase
    {
        std::vector<std::string> m_vArgs;
        int m_nExit;
        // With nullptr the case expects the usage text on standard output instead.
        const char* m_szErr; // expected on standard error, or nullptr
    };
    const SCase asCases[] = {
        {{"--help"}, 0, nullptr},
        {{"--bogus"}, 1, "unknown option [ --bogus ]"},
        {{"--forests"}, 1, "--forests needs a value"},
    };
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_vArgs[0]);
        const SResult sResult = RunStartpad(sCase.m_vArgs);
        EXPECT_EQ(sResult.m_nExit, sCase.m_nExit);
        if (sCase.m_szErr)
            EXPECT_NE(sResult.m_strErr.find(sCase.m_szErr), std::string::npos) << sResult.m_strErr;
        else
            EXPECT_NE(sResult.m_strOut.find("--forests <directory>"), std::string::npos) << sResult.m_strOut;
    }
}
} // namespace
