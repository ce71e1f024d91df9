// Forestgen: writes the sample environments below an output directory, deterministically
// from a seed. The tree half runs first for each environment, then the world half.
#include "ForestgenApi.h"
#include "trees/Trees.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

namespace
{
// Printed to standard output for help and to standard error after a parse error. The defaults
// quoted here repeat the initialisers in SArgs, so the two change together.
constexpr const char* c_szUsage =
    "usage: Forestgen [--out DIR] [--seed N] [--only NAME] [--gallery OUT.png]\n"
    "  --out DIR          output directory (default: forests)\n"
    "  --seed N           seed of every generated file (default: 1)\n"
    "  --only NAME        make only the environment NAME (Test_Glade is made only on request)\n"
    "  --gallery OUT.png  also write a contact sheet of every species beside its billboard\n";

// The initialisers stand for options not given. An empty strOnly means every environment except
// Test_Glade, and an empty strGallery means no contact sheet.
struct SArgs
{
    std::string strOut = "forests";
    std::uint32_t uiSeed = 1;
    std::string strOnly;
    std::string strGallery;
};

// Takes decimal digits only, so a sign, a space or "0x10" is refused. The limit of ten characters
// keeps std::stoull from overflowing: "9999999999" passes it and then fails the 32-bit check.
// uiSeed is written only on success.
bool ParseSeed(const std::string& s, std::uint32_t& uiSeed)
{
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long long v = std::stoull(s);
    if (v > 0xFFFFFFFFull)
        return false;
    uiSeed = static_cast<std::uint32_t>(v);
    return true;
}

// Returns 0 when parsed, else the exit code (1 bad usage, 2 help shown... none).
bool ParseArgs(int argc, char** argv, SArgs& a, std::string& strError)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Takes the argument after the current one and moves i onto it, so the loop does not read
        // the value as an option. Without a next argument it sets strError and leaves dst alone.
        auto value = [&](std::string& dst) {
            if (i + 1 >= argc)
            {
                strError = arg + " needs a value";
                return false;
            }
            dst = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--out")
        {
            if (!value(a.strOut))
                return false;
        }
        else if (arg == "--seed")
        {
            if (!value(v))
                return false;
            if (!ParseSeed(v, a.uiSeed))
            {
                strError = "--seed expects a whole number from 0 to 4294967295, not '" + v + "'";
                return false;
            }
        }
        else if (arg == "--only")
        {
            if (!value(a.strOnly))
                return false;
        }
        else if (arg == "--gallery")
        {
            if (!value(a.strGallery))
                return false;
        }
        else
        {
            strError = "unknown argument '" + arg + "'";
            return false;
        }
    }
    // The default is not empty, so only an explicit empty value for --out gets here.
    if (a.strOut.empty())
    {
        strError = "--out needs a directory";
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    SArgs sArgs;
    std::string strError;
    // Help is recognised only as the sole argument.
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))
    {
        std::fputs(c_szUsage, stdout);
        return 0;
    }
    if (!ParseArgs(argc, argv, sArgs, strError))
    {
        std::fprintf(stderr, "Forestgen: %s\n%s", strError.c_str(), c_szUsage);
        return 1;
    }

    try
    {
        // The test environment is asked for in every run so that --only can name it; the filter
        // below drops it when no name is given.
        auto vPlans = forestgen::EnvironmentPlans(true);
        if (sArgs.strOnly.empty())
            std::erase_if(vPlans, [](const forestgen::SEnvironmentPlan& p) { return p.strName == "Test_Glade"; });
        else
        {
            // The match is exact and case sensitive. An empty result means a wrong name, reported
            // before anything is written.
            std::erase_if(vPlans, [&](const forestgen::SEnvironmentPlan& p) { return p.strName != sArgs.strOnly; });
            if (vPlans.empty())
            {
                std::fprintf(stderr, "Forestgen: no environment named '%s'\n", sArgs.strOnly.c_str());
                return 1;
            }
        }
        // Designs are read and checked before anything is written: an error leaves the
        // output directory as it was.
        forestgen::CheckDesigns(vPlans);

        forestgen::COutput cOut(sArgs.strOut);
        // Bar mode rewrites one line with terminal control codes, which would clutter a pipe or
        // log file, so those get plain lines.
        cOut.SetProgress(::isatty(STDOUT_FILENO) ? forestgen::COutput::EProgress::Bar
                                                 : forestgen::COutput::EProgress::Lines);
        for (const auto& sPlan : vPlans)
        {
            // The returned names, model files and sizes feed the world half, so this call has to
            // come first. Each environment gets the same seed.
            const auto vSpecies = forestgen::GenerateTrees(cOut, sPlan.strName, sPlan.vSpecies, sArgs.uiSeed);
#if FORESTGEN_HAS_WORLD
            forestgen::GenerateWorld(cOut, sPlan, vSpecies, sArgs.uiSeed);
#endif
        }
        cOut.Finish();
#if !FORESTGEN_HAS_WORLD
        std::fprintf(stderr, "Forestgen: this build has no world half; only tree files were written\n");
#endif
        // WriteGallery is not given cOut, so its path is not taken relative to --out and the sheet
        // is missing from the count printed below.
        if (!sArgs.strGallery.empty())
            forestgen::WriteGallery(sArgs.strGallery, sArgs.uiSeed);
        std::printf("Forestgen: %d files written below %s\n", cOut.FileCount(), sArgs.strOut.c_str());
    }
    catch (const std::exception& e)
    {
        // The leading newline leaves the Bar mode's status line, which Finish has not ended when
        // an exception arrives here.
        std::fprintf(stderr, "\nForestgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
