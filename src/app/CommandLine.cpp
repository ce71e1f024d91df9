/*
 * Splits argv into an SCommandLine: two fixed positions for the data directory and the environment
 * file, then one pass over the switches in which each switch moves the index past its own values.
 * Whole numbers go through ParseWhole, which refuses a bad value instead of clamping it. The
 * result tells the caller whether to start, to print UsageText or to print strError. After Usage
 * or Error the structure may be only partly filled, so it is meant to be read after Run alone.
 */
#include "app/CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
// A whole argument as a decimal number from nMin to uiMax.
bool ParseWhole(const char* szText, long long nMin, unsigned long long uiMax, unsigned long long& uiValue)
{
    // strtoll reports overflow only through errno and does not clear it on success, so an old
    // error left standing would reject a good number.
    errno = 0;
    char* szEnd = nullptr;
    long long nValue = std::strtoll(szText, &szEnd, 10);
    // An empty text leaves szEnd at szText, and "12abc" stops at the 'a'; both are refused. nMin
    // is tested before the cast, so with a minimum of 0 or more no negative value can turn into a
    // huge unsigned one.
    if (errno != 0 || szEnd == szText || *szEnd != '\0' || nValue < nMin ||
        static_cast<unsigned long long>(nValue) > uiMax)
        return false;
    uiValue = static_cast<unsigned long long>(nValue);
    return true;
}
}

std::string UsageText(const char* szProgram)
{
    std::string strText = "\n\nUsage:\n\n";
    strText += szProgram;
    strText += " <data directory> <env file> {<options>}\n\n";
    strText += "where options can be:\n";
    strText += "\t-fullscreen            enable fullscreen\n";
    strText += "\t-res <width> <height>  window resolution\n";
    strText += "\t-audio                 enable audio\n";
    strText += "\t-showseams             reveal region boundaries (debug)\n";
    strText += "\t-offscreen             render without a window (no display needed)\n";
    strText += "\t-frames <n>            exit after n rendered frames\n";
    strText += "\t-record                record movie frames from the first frame\n";
    strText += "\t-fixedstep             advance the clock 0.0333 s per frame, as -record does, saving nothing\n";
    strText += "\t-seed <n>              use n in place of the clock as the random seed\n";
    strText += "\t-stats <file>          write per-frame statistics to file as CSV\n";
    strText += "\n";
    return strText;
}

ECommandLineResult ParseCommandLine(int argc, const char* const* argv, SCommandLine& s, std::string& strError)
{
    s = SCommandLine(); // the result reflects this command line only
    if (argc < 3)
        return ECommandLineResult::Usage;
    s.m_strDataDir = argv[1];
    s.m_strEnvFile = argv[2];

    auto invalid = [&](const char* szSwitch, const char* szValue, const char* szWhat) {
        strError = std::string("invalid value [ ") + szValue + " ] for " + szSwitch + ": " + szWhat;
        return ECommandLineResult::Error;
    };

    for (int i = 3; i < argc; ++i)
    {
        std::string strArg = argv[i];
        unsigned long long uiValue = 0;
        if (strArg == "-fullscreen")
            s.m_bFullScreen = true;
        else if (strArg == "-showseams")
            s.m_bShowSeams = true;
        else if (strArg == "-audio")
            s.m_bAudio = true;
        else if (strArg == "-offscreen")
            s.m_bOffscreen = true;
        else if (strArg == "-record")
            s.m_bRecord = true;
        else if (strArg == "-fixedstep")
            s.m_bFixedStep = true;
        else if (strArg == "-res")
        {
            // Both values must be present: "-res 800" at the end of the line gives Usage, not
            // Error.
            if (i + 2 >= argc)
                return ECommandLineResult::Usage;
            // Width comes first, then height; the message quotes whichever of the two was refused.
            for (unsigned* pSize : {&s.m_uiWidth, &s.m_uiHeight})
            {
                ++i;
                if (!ParseWhole(argv[i], 1, 16384, uiValue))
                    return invalid("-res", argv[i], "a size from 1 to 16384 pixels is expected");
                *pSize = static_cast<unsigned>(uiValue);
            }
        }
        else if (strArg == "-gamma")
        {
            if (i + 1 >= argc)
                return ECommandLineResult::Usage;
            ++i;
            char* szEnd = nullptr;
            // strtof also accepts "inf" and "nan" and returns infinity on overflow, hence the
            // isfinite test beside the check for trailing characters.
            float fGamma = std::strtof(argv[i], &szEnd);
            if (szEnd == argv[i] || *szEnd != '\0' || !std::isfinite(fGamma) || fGamma <= 0.0f)
                return invalid("-gamma", argv[i], "a power above 0 is expected");
            s.m_fGamma = fGamma;
        }
        else if (strArg == "-frames" || strArg == "-seed")
        {
            if (i + 1 >= argc)
                return ECommandLineResult::Usage;
            ++i;
            // The shared upper limit 0xffffffff fits 32 bits, so the narrowing casts below lose
            // nothing.
            bool bSeed = strArg == "-seed";
            // A seed may be 0; a frame count may not.
            if (!ParseWhole(argv[i], bSeed ? 0 : 1, 0xffffffffull, uiValue))
                return invalid(strArg.c_str(), argv[i], bSeed ? "a whole number is expected" : "a whole number from 1 is expected");
            if (bSeed)
            {
                // A separate flag is needed because 0 is a valid seed and cannot mean "not given".
                s.m_bHaveSeed = true;
                s.m_uiSeed = static_cast<std::uint32_t>(uiValue);
            }
            else
                s.m_uiFrames = static_cast<unsigned>(uiValue);
        }
        else if (strArg == "-stats")
        {
            if (i + 1 >= argc)
                return ECommandLineResult::Usage;
            // The next argument is taken as the file name whatever it looks like, even when it
            // begins with a dash.
            s.m_strStatsFile = argv[++i];
        }
        else
            std::fprintf(stderr, "unknown switch [ %s ]\n", strArg.c_str());
    }
    return ECommandLineResult::Run;
}
