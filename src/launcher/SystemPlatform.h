#pragma once
// The launcher's system services on Linux, without a toolkit: directory listing through
// <filesystem>, programs started with posix_spawn (an argument vector, never a shell),
// addresses opened with xdg-open, messages on standard error.

#include "launcher/StartpadLogic.h"

#include <sys/types.h>

#include <string>
#include <vector>

class CSystemPlatform : public IStartpadPlatform
{
public:
    // Lists in name order, so the environment list is the same on every file system.
    std::optional<std::vector<SDirectoryItem>> ListDirectory(const std::string& strPath) override;
    bool StartProgram(const std::vector<std::string>& vArgs) override;
    void OpenAddress(const std::string& strAddress) override;
    void ShowMessage(const std::string& strText) override;
    bool IsControlHeld() override;

private:
    void ReapFinished();
    std::vector<pid_t> m_vChildren; // started and not yet reaped
};

// Starts a program (searched on PATH when it has no "/") with the launcher's environment;
// returns the process id, or -1 when it could not be started.
pid_t SpawnProgram(const std::vector<std::string>& vArgs);

// The directory the running program lives in, with a trailing "/"; empty if unknown.
std::string ProgramDirectory();

// Splits an editor setting such as "emacs -nw" into its words.
std::vector<std::string> SplitWords(const std::string& str);

// The settings of this installation: the demo beside the launcher, the forests directory
// "../../forests/" taken from the launcher's own directory, the editor from VISUAL or
// EDITOR, else xdg-open.
SStartpadSettings DefaultSettings();
