// windsim: runs a wind parameter file the way the forest does (one wind object, direction
// (1, 0, 0)) and prints what it does, one CSV line per step, optionally as a plot.

#include "Plot.h"

#include "core/ProcessRandom.h"
#include "wind/Zephra.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

namespace
{

// Goes to standard output for --help, and to standard error after the reason when the options are
// bad. The defaults quoted here are typed by hand and must be kept equal to the initialisers in
// SOptions.
const char c_szUsage[] =
    "usage: windsim FILE [--strength S] [--seconds T] [--step DT] [--seed N] [--png OUT.png] [--header]\n"
    "  Loads the wind parameter file FILE, advances one wind object with direction (1, 0, 0)\n"
    "  and writes one CSV line per step to standard output:\n"
    "    time, effective strength, bend angle, bend direction, vibration x, vibration y\n"
    "    (all of wind matrix 0), then every rock angle and every rustle angle.\n"
    "  --strength S   requested wind strength, 0 to 1 (default 0.5)\n"
    "  --seconds T    simulated time in seconds (default 60)\n"
    "  --step DT      seconds per step, above 0 and at most 1 (default 1/60)\n"
    "  --seed N       seed of the random generator (default 1)\n"
    "  --png OUT.png  also draw the curves against time into OUT.png\n"
    "  --header       print a line of column names first\n"
    "  Angles in degrees, bend direction in radians. Same file, seed and options give the\n"
    "  same output.\n";

// Steps beyond this are refused: at 1/60 s that is more than a day of wind.
constexpr double c_dMaxSteps = 1.0e7;

// The initialisers are the defaults, and ParseOptions overwrites only the fields whose options are
// given. An empty m_strFile means that no file has been named yet, and an empty m_strPng means
// that no plot is wanted.
struct SOptions
{
    std::string m_strFile;
    float m_fStrength = 0.5f;
    double m_dSeconds = 60.0;
    double m_dStep = 1.0 / 60.0;
    std::uint32_t m_uiSeed = 1;
    std::string m_strPng;
    bool m_bHeader = false;
};

// Succeeds only if the whole text is one number: pStop must reach the end, so "0.5x" fails
// although from_chars reads the 0.5. Leading spaces and a plus sign are not accepted, nor is a
// minus sign for the unsigned seed. A number too large for T comes back as an error. The locale
// plays no part.
template <typename T>
bool ParseNumber(const char* pText, T& value)
{
    const char* pEnd = pText + std::strlen(pText);
    const auto [pStop, eError] = std::from_chars(pText, pEnd, value);
    return eError == std::errc() && pStop == pEnd && pText != pEnd;
}

// Returns 0 when the options are good, else prints why and returns the exit code 2.
int ParseOptions(int nArgs, char** apArgs, SOptions& sOptions)
{
    // Returns the exit code, so that a caller can report and leave in one return statement.
    const auto Fail = [](const std::string& strWhy) {
        std::fprintf(stderr, "windsim: %s\n%s", strWhy.c_str(), c_szUsage);
        return 2;
    };
    for (int i = 1; i < nArgs; ++i)
    {
        const std::string strArg = apArgs[i];
        if (strArg == "--help" || strArg == "-h")
        {
            std::fputs(c_szUsage, stdout);
            std::exit(0);
        }
        if (strArg == "--header")
        {
            sOptions.m_bHeader = true;
            continue;
        }
        // Only arguments that begin with two dashes are treated as options with a value; anything
        // else that gets here is the file name.
        if (strArg.rfind("--", 0) == 0)
        {
            if (i + 1 >= nArgs)
                return Fail(strArg + " needs a value");
            // Takes the next argument whatever it looks like and steps past it, so the loop does
            // not read it again as an option or a file.
            const char* pValue = apArgs[++i];
            bool bGood = true;
            // ParseNumber stands first in each test, so the range is looked at only after a good
            // parse. from_chars also reads "nan" and "inf": NaN fails every range comparison, and
            // infinity fails the upper limits. --seconds has no upper limit here and therefore
            // needs isfinite.
            if (strArg == "--strength")
                bGood = ParseNumber(pValue, sOptions.m_fStrength) && sOptions.m_fStrength >= 0.0f &&
                        sOptions.m_fStrength <= 1.0f;
            else if (strArg == "--seconds")
                bGood = ParseNumber(pValue, sOptions.m_dSeconds) && sOptions.m_dSeconds >= 0.0 &&
                        std::isfinite(sOptions.m_dSeconds);
            else if (strArg == "--step")
                bGood = ParseNumber(pValue, sOptions.m_dStep) && sOptions.m_dStep > 0.0 && sOptions.m_dStep <= 1.0;
            else if (strArg == "--seed")
                bGood = ParseNumber(pValue, sOptions.m_uiSeed);
            else if (strArg == "--png")
                bGood = (sOptions.m_strPng = pValue, !sOptions.m_strPng.empty());
            else
                return Fail("unknown option " + strArg);
            if (!bGood)
                return Fail("bad value '" + std::string(pValue) + "' for " + strArg);
            continue;
        }
        if (!sOptions.m_strFile.empty())
            return Fail("more than one file given");
        sOptions.m_strFile = strArg;
    }
    if (sOptions.m_strFile.empty())
        return Fail("no wind parameter file given");
    // Checked after the loop because the two options can come in either order. The default is 60 /
    // (1/60) = 3600 steps; 1000000 seconds at the same step would be 60 million and is refused.
    // The limit also keeps the step count within the range of a long in Run.
    if (sOptions.m_dSeconds / sOptions.m_dStep > c_dMaxSteps)
        return Fail("too many steps (--seconds / --step is above 10 million)");
    return 0;
}

// The buffer is ample for the formats used: %.6g gives a short text for any double, and the
// largest time, 10 million steps of 1 s, prints as 10000000.0000.
void AppendValue(std::string& strLine, const char* pFormat, double dValue)
{
    char acText[40];
    std::snprintf(acText, sizeof acText, pFormat, dValue);
    strLine += acText;
}

// Returns the exit code: 0 when all is written, 1 when loading, the count check or an output
// fails. Messages go to standard error, so standard output holds nothing but CSV.
int Run(const SOptions& sOptions)
{
    CZephra cWind;
    if (!cWind.Load(sOptions.m_strFile))
    {
        if (!cWind.GetOpenFailure().empty())
            std::fprintf(stderr, "%s\n", cWind.GetOpenFailure().c_str());
        std::fputs(cWind.GetParseMessages().c_str(), stderr);
        return 1;
    }
    // Counts are checked before the controllers are made for them.
    if (const std::string strProblem = CheckZephraCounts(cWind.GetParameters()); !strProblem.empty())
    {
        std::fprintf(stderr, "%s in '%s'\n", strProblem.c_str(), sOptions.m_strFile.c_str());
        return 1;
    }
    cWind.BuildControllers();
    // Seeded once, before the first step, so that the random numbers drawn while advancing repeat
    // for the same seed.
    ProcessSrand(sOptions.m_uiSeed);

    // Both counts are read once, after the controllers are built. The header, the curves and every
    // row use these same values, which keeps the columns in line.
    const int nMatrices = cWind.GetNumBuiltMatrices();
    const int nLeaves = cWind.GetNumBuiltLeafAngles();
    if (sOptions.m_bHeader)
    {
        std::string strHeader = "time,strength,bend_angle,bend_direction,vibration_x,vibration_y";
        for (int i = 0; i < nLeaves; ++i)
            strHeader += ",rock_" + std::to_string(i);
        for (int i = 0; i < nLeaves; ++i)
            strHeader += ",rustle_" + std::to_string(i);
        std::puts(strHeader.c_str());
    }

    // Made even without --png, but then it gets no panels or points and is never saved. Curve
    // indices left at -1 are not used, because the AddPoint calls sit behind the same conditions
    // as the AddCurve calls.
    CPlot cPlot(1400, static_cast<float>(sOptions.m_dSeconds));
    int nStrength = -1, nRequested = -1, nBendAngle = -1, nBendDirection = -1, nVibrationX = -1, nVibrationY = -1;
    std::vector<int> vRock, vRustle;
    const bool bPlot = !sOptions.m_strPng.empty();
    if (bPlot)
    {
        const int nStrengthPanel = cPlot.AddPanel("Strength");
        nStrength = cPlot.AddCurve(nStrengthPanel, "effective");
        nRequested = cPlot.AddCurve(nStrengthPanel, "requested");
        if (nMatrices > 0)
        {
            nBendAngle = cPlot.AddCurve(cPlot.AddPanel("Bend angle (deg)"), "");
            nBendDirection = cPlot.AddCurve(cPlot.AddPanel("Bend direction (rad)"), "");
            const int nPanel = cPlot.AddPanel("Vibration (deg)");
            nVibrationX = cPlot.AddCurve(nPanel, "X");
            nVibrationY = cPlot.AddCurve(nPanel, "Y");
        }
        if (nLeaves > 0)
        {
            const int nRockPanel = cPlot.AddPanel("Rock angles (deg)");
            const int nRustlePanel = cPlot.AddPanel("Rustle angles (deg)");
            for (int i = 0; i < nLeaves; ++i)
                vRock.push_back(cPlot.AddCurve(nRockPanel, std::to_string(i)));
            for (int i = 0; i < nLeaves; ++i)
                vRustle.push_back(cPlot.AddCurve(nRustlePanel, std::to_string(i)));
        }
    }

    // Times are computed from the step count so that long runs do not drift.
    const long nSteps = static_cast<long>(std::floor(sOptions.m_dSeconds / sOptions.m_dStep + 1e-6));
    std::string strLine;
    for (long nStep = 0; nStep <= nSteps; ++nStep)
    {
        const float fTime = static_cast<float>(static_cast<double>(nStep) * sOptions.m_dStep);
        // Takes the absolute time, not the length of the step. The requested strength and the
        // direction stay the same for the whole run.
        const float fStrength = cWind.Advance(fTime, sOptions.m_fStrength, 1.0f, 0.0f, 0.0f);

        strLine.clear();
        AppendValue(strLine, "%.4f", fTime);
        strLine += ',';
        AppendValue(strLine, "%.6g", fStrength);
        if (nMatrices > 0)
        {
            const SZephraMatrixState& sState = cWind.GetMatrixState(0);
            for (double dValue : {static_cast<double>(sState.m_fBendAngle), static_cast<double>(sState.m_fBendDirection),
                                  sState.m_cVibrationX.m_dCurrent, sState.m_cVibrationY.m_dCurrent})
            {
                strLine += ',';
                AppendValue(strLine, "%.6g", dValue);
            }
            if (bPlot)
            {
                cPlot.AddPoint(nBendAngle, fTime, sState.m_fBendAngle);
                cPlot.AddPoint(nBendDirection, fTime, sState.m_fBendDirection);
                cPlot.AddPoint(nVibrationX, fTime, static_cast<float>(sState.m_cVibrationX.m_dCurrent));
                cPlot.AddPoint(nVibrationY, fTime, static_cast<float>(sState.m_cVibrationY.m_dCurrent));
            }
        }
        else
        {
            // Four empty fields stand in for bend and vibration, so the rock angles still start in
            // the seventh column, as in the header.
            strLine += ",,,,";
        }
        // All rock angles come first, then all rustle angles, in the order of the header names.
        // With no leaves neither pointer is read.
        for (const float* pAngles : {cWind.GetRockAngles(), cWind.GetRustleAngles()})
            for (int i = 0; i < nLeaves; ++i)
            {
                strLine += ',';
                AppendValue(strLine, "%.6g", pAngles[i]);
            }
        strLine += '\n';
        std::fwrite(strLine.data(), 1, strLine.size(), stdout);

        if (bPlot)
        {
            cPlot.AddPoint(nStrength, fTime, fStrength);
            cPlot.AddPoint(nRequested, fTime, sOptions.m_fStrength);
            for (int i = 0; i < nLeaves; ++i)
            {
                cPlot.AddPoint(vRock[static_cast<std::size_t>(i)], fTime, cWind.GetRockAngles()[i]);
                cPlot.AddPoint(vRustle[static_cast<std::size_t>(i)], fTime, cWind.GetRustleAngles()[i]);
            }
        }
    }
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier in the loop. On failure the plot is not written either.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
    {
        std::fprintf(stderr, "windsim: could not write the output\n");
        return 1;
    }
    if (bPlot && !cPlot.Save(sOptions.m_strPng))
    {
        std::fprintf(stderr, "windsim: could not write '%s'\n", sOptions.m_strPng.c_str());
        return 1;
    }
    return 0;
}

} // namespace

int main(int nArgs, char** apArgs)
{
    SOptions sOptions;
    // A nonzero code means that the reason has already been printed. --help does not come back
    // here, as it exits inside ParseOptions.
    if (const int nCode = ParseOptions(nArgs, apArgs, sOptions))
        return nCode;
    // Counts that pass CheckZephraCounts can still ask for more memory than there is; this turns
    // that into a message and exit code 1.
    try
    {
        return Run(sOptions);
    }
    catch (const std::bad_alloc&)
    {
        std::fprintf(stderr, "windsim: not enough memory for the counts in '%s'\n", sOptions.m_strFile.c_str());
        return 1;
    }
}
