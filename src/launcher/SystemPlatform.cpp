/*
 * Supplies directory listing, program starts and the launcher's default settings from plain Linux
 * services. Program starts, including the one for web addresses, run through StartProgram, which
 * first collects children that have ended, then spawns and records the new process id.
 * DefaultSettings combines the launcher's own directory with the editor variables from the
 * environment.
 */
#include "launcher/SystemPlatform.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

extern char** environ;

namespace fs = std::filesystem;

std::optional<std::vector<SDirectoryItem>> CSystemPlatform::ListDirectory(const std::string& strPath)
{
    std::error_code cError;
    fs::directory_iterator itDir(strPath, cError);
    if (cError)
        return std::nullopt;
    std::vector<SDirectoryItem> vItems;
    // A failed increment turns the iterator into the end iterator, so the loop also stops on an
    // error; the check after it keeps a partial listing from passing as a complete one.
    for (; itDir != fs::directory_iterator(); itDir.increment(cError))
    {
        // Kept apart from cError so that one unreadable entry, such as a dangling link, merely
        // counts as no directory.
        std::error_code cTypeError;
        // Follows links, so a linked environment counts as a directory.
        const bool bDirectory = itDir->is_directory(cTypeError);
        vItems.push_back({itDir->path().filename().string(), bDirectory});
    }
    if (cError)
        return std::nullopt;
    std::sort(vItems.begin(), vItems.end(),
              [](const SDirectoryItem& a, const SDirectoryItem& b) { return a.m_strName < b.m_strName; });
    return vItems;
}

void CSystemPlatform::ReapFinished()
{
    // With WNOHANG, waitpid returns 0 while the child still runs. Its id means the child has
    // ended, and -1 that there is nothing to wait for; both drop the entry.
    std::erase_if(m_vChildren, [](pid_t nPid) { return waitpid(nPid, nullptr, WNOHANG) != 0; });
}

bool CSystemPlatform::StartProgram(const std::vector<std::string>& vArgs)
{
    ReapFinished();
    const pid_t nPid = SpawnProgram(vArgs);
    if (nPid < 0)
        return false;
    m_vChildren.push_back(nPid);
    return true;
}

void CSystemPlatform::OpenAddress(const std::string& strAddress)
{
    StartProgram({"xdg-open", strAddress});
}

void CSystemPlatform::ShowMessage(const std::string& strText)
{
    std::cerr << "Startpad: " << strText << "\n";
}

bool CSystemPlatform::IsControlHeld()
{
    return false;
}

pid_t SpawnProgram(const std::vector<std::string>& vArgs)
{
    // The first argument names the program, so there must be one and it must not be empty.
    if (vArgs.empty() || vArgs[0].empty())
        return -1;
    std::vector<char*> vArgv;
    vArgv.reserve(vArgs.size() + 1);
    // The pointers borrow the strings in vArgs, which stay alive and unchanged through the spawn
    // call. The cast is there because the argv parameter type lacks const.
    for (const std::string& strArg : vArgs)
        vArgv.push_back(const_cast<char*>(strArg.c_str()));
    vArgv.push_back(nullptr);

    // The child starts with no blocked signals and default handlers, whatever the
    // launcher's toolkit changed.
    posix_spawnattr_t sAttr;
    posix_spawnattr_init(&sAttr);
    sigset_t sEmpty, sAll;
    sigemptyset(&sEmpty);
    sigfillset(&sAll);
    posix_spawnattr_setsigmask(&sAttr, &sEmpty);
    posix_spawnattr_setsigdefault(&sAttr, &sAll);
    // The mask and the default set take effect only when these flags are set.
    posix_spawnattr_setflags(&sAttr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t nPid = -1;
    // posix_spawnp returns the error number itself, with 0 for success.
    const int nError = posix_spawnp(&nPid, vArgv[0], nullptr, &sAttr, vArgv.data(), environ);
    posix_spawnattr_destroy(&sAttr);
    return nError == 0 ? nPid : -1;
}

std::string ProgramDirectory()
{
    std::error_code cError;
    const fs::path sExe = fs::read_symlink("/proc/self/exe", cError);
    if (cError || !sExe.has_parent_path())
        return {};
    std::string strDir = sExe.parent_path().string();
    // A program directly under the root has the parent "/", which already ends in a slash.
    if (!strDir.ends_with('/'))
        strDir += '/';
    return strDir;
}

std::vector<std::string> SplitWords(const std::string& str)
{
    std::vector<std::string> vWords;
    size_t nPos = 0;
    while (true)
    {
        nPos = str.find_first_not_of(" \t", nPos);
        if (nPos == std::string::npos)
            break;
        // For "emacs -nw" the first word ends at 5. The second starts at 6 and finds no end, so
        // substr clips the huge length, nPos becomes npos and the next search ends the loop.
        const size_t nEnd = str.find_first_of(" \t", nPos);
        vWords.push_back(str.substr(nPos, nEnd - nPos));
        nPos = nEnd;
    }
    return vWords;
}

SStartpadSettings DefaultSettings()
{
    SStartpadSettings sSettings;
    const std::string strDir = ProgramDirectory();
    // Without a known directory the relative defaults stay, and they resolve against the current
    // directory.
    if (!strDir.empty())
    {
        sSettings.m_strForestsDir = strDir + "../../forests/";
        sSettings.m_strDemoProgram = strDir + "Trees_of_Lumeria";
    }
    // VISUAL wins over EDITOR. A variable that is unset or holds just blanks yields no words and
    // passes the choice on.
    for (const char* szVariable : {"VISUAL", "EDITOR"})
    {
        const char* szValue = std::getenv(szVariable);
        std::vector<std::string> vEditor = SplitWords(szValue ? szValue : "");
        if (!vEditor.empty())
        {
            sSettings.m_vEditor = std::move(vEditor);
            break;
        }
    }
    return sSettings;
}
