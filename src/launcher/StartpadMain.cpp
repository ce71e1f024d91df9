// Startpad: the launcher dialog that starts the demo with the chosen environment.

#include "launcher/StartpadDialog.h"
#include "launcher/SystemPlatform.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace
{
constexpr const char* c_szUsage =
    "Usage: %s [options]\n"
    "  --forests <directory>  the directory holding the environments\n"
    "                         (default: ../../forests/ beside this program)\n"
    "  --demo <program>       the demo to start (default: Trees_of_Lumeria beside this program)\n"
    "  --web-address <url>    the page the web button opens\n"
    "  --web-text <text>      the text of the web button\n"
    "  --help                 show this text\n";

// Returns -1 to go on, or the exit code to end with.
int ParseOptions(int argc, char** argv, SStartpadSettings& sSettings)
{
    // Options are handled left to right, so a repeated option keeps its last value, and --help or
    // an error ends the loop at once.
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view strOption = argv[i];
        if (strOption == "--help")
        {
            std::printf(c_szUsage, argv[0]);
            return 0;
        }
        std::string* pValue = nullptr;
        if (strOption == "--forests")
            pValue = &sSettings.m_strForestsDir;
        else if (strOption == "--demo")
            pValue = &sSettings.m_strDemoProgram;
        else if (strOption == "--web-address")
            pValue = &sSettings.m_strWebAddress;
        else if (strOption == "--web-text")
            pValue = &sSettings.m_strWebButtonText;
        // Covers two errors, told apart by pValue: null means the option is unknown, otherwise it
        // is the last argument and has no value. A following word is taken as the value even when
        // it starts with dashes.
        if (!pValue || i + 1 >= argc)
        {
            std::fprintf(stderr, pValue ? "Startpad: %s needs a value\n" : "Startpad: unknown option [ %s ]\n", argv[i]);
            std::fprintf(stderr, c_szUsage, argv[0]);
            return 1;
        }
        *pValue = argv[++i];
    }
    // CStartpad appends directory names directly to this string, so "/data/forests" has to become
    // "/data/forests/". An empty value stays empty, as adding a slash would turn it into the root
    // directory.
    if (!sSettings.m_strForestsDir.empty() && !sSettings.m_strForestsDir.ends_with('/'))
        sSettings.m_strForestsDir += '/';
    return -1;
}
} // namespace

int main(int argc, char** argv)
{
    // Defaults come first so that options overwrite them. Parsing precedes the toolkit start,
    // which lets --help and usage errors work without a display.
    SStartpadSettings sSettings = DefaultSettings();
    if (const int nExit = ParseOptions(argc, argv, sSettings); nExit >= 0)
        return nExit;

    if (!CStartpadDialog::InitToolkit())
    {
        std::fprintf(stderr, "Startpad: cannot open a display (is DISPLAY set?). The launcher needs a "
                             "window system; to run the demo without one, start Trees_of_Lumeria "
                             "directly with -offscreen.\n");
        return 1;
    }

    // Declared before cStartpad, which keeps a reference to it; destruction runs in reverse order.
    CGtkPlatform cPlatform;
    CStartpad cStartpad(sSettings, cPlatform);
    CStartpadDialog cDialog(cStartpad);
    // A POSIX parent process sees the exit code -1 as 255.
    if (!cDialog.Create())
        return c_nInstallationErrorExitCode;
    cDialog.RunModal();
    return 0;
}
