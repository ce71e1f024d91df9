#pragma once
// The demo's command line: data directory, environment file name, then switches.

#include <cstdint>
#include <string>

struct SCommandLine
{
    std::string m_strDataDir;
    std::string m_strEnvFile;
    unsigned m_uiWidth = 1280; // a landscape window when -res is not given
    unsigned m_uiHeight = 1024;
    bool m_bFullScreen = false;
    bool m_bShowSeams = false;
    bool m_bAudio = false;
    float m_fGamma = 1.0f;
    // Our own additions.
    bool m_bOffscreen = false;
    unsigned m_uiFrames = 0; // 0 = run until closed
    bool m_bRecord = false;
    bool m_bFixedStep = false; // the recording clock's steps without saving frames
    bool m_bHaveSeed = false;
    std::uint32_t m_uiSeed = 0;
    std::string m_strStatsFile;
};

enum class ECommandLineResult
{
    Run,   // start the demo
    Usage, // print the usage text and end with exit code 0
    Error  // print the error and end with exit code 1
};

// Parses argv. Unknown switches are reported on standard error and skipped. On Error,
// strError holds the message.
ECommandLineResult ParseCommandLine(int argc, const char* const* argv, SCommandLine& sCommandLine,
                                    std::string& strError);

std::string UsageText(const char* szProgram);
