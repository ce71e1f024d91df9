// The keys in a real window under Xvfb, sent with xdotool, on the small generated
// environment (Test_Glade): each key that switches a pass, a render flag, the overlay, the
// clock or the camera changes the triangles of its pass, the draws, the recorded frames, the
// console or the frame; Escape ends the program with exit code 255.
//
// The demo records its first frames, so the seed's tour brings the camera to the same place
// every run; the free camera takes over there. The wind files of the test's copy are calm,
// the wind and the helicopter's downwash are switched off, so a camera that stands still
// draws the same frame again and again.
#include "app/DemoFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using demo_fixture::CProcess;

// The columns of a statistics line.
enum EColumn
{
    COL_TIME,
    COL_ELAPSED,
    COL_MOVE_MS,
    COL_RENDER_MS,
    COL_DRAWS,
    COL_TRIANGLES,
    COL_TREES,
    COL_REGIONS,
    COL_BRANCHES,
    COL_FRONDS,
    COL_LEAVES,
    COL_BILLBOARDS,
    COL_MESHES,
    COL_GRASS,
    COL_TERRAIN,
    COL_COUNT
};
constexpr int c_nFirstPass = COL_BRANCHES;
const char* const c_aszPass[] = {"branches", "fronds", "leaves", "billboards", "meshes", "grass", "terrain"};

using SStatsLine = std::array<double, COL_COUNT>;

// Tall enough for the full statistics, down to the wind line.
constexpr int c_nWidth = 384, c_nHeight = 240;
const std::string c_strEnv = "low_detail.env";
// A seed whose roaming camera looks into the wood: trees near and far, ferns, rocks, grass.
const char* const c_szSeed = "4";

// Sets every line of a file whose key matches cKey to strValue.
void SetValues(const fs::path& cFile, const std::regex& cKey, const std::string& strValue)
{
    std::ifstream cIn(cFile);
    std::string strText;
    for (std::string strLine; std::getline(cIn, strLine);)
    {
        std::smatch m;
        strText += (std::regex_match(strLine, m, cKey) ? m[1].str() + strValue : strLine) + "\n";
    }
    cIn.close();
    std::ofstream(cFile, std::ios::trunc) << strText;
}

// Wind files with no bend, vibration, rocking, rustle or gusts, and grass that does not
// sway: once the wind is off the scene stands still.
void CalmWorld(const fs::path& cDir, const std::string& strEnv)
{
    for (const char* sz : {"Zephra.ini", "Zephra_Helicopter.ini"})
        SetValues(cDir / sz,
                  std::regex("^((MaxBendAngle|VibrationAngles\\.\\w+|RockAngles\\.\\w+|RustleAngles\\.\\w+|"
                             "GustsPerMinute|GustStrength\\.\\w+)=).*$"),
                  "0");
    SetValues(cDir / strEnv, std::regex("^(\\s*sway ).*$"), "0");
}

// Pixels of which a channel differs by more than nTolerance between two frames of the same
// size, as a share of the frame.
double ChangedShare(const demo_fixture::SImage& a, const demo_fixture::SImage& b, int nTolerance = 2)
{
    if (a.m_vRgb.size() != b.m_vRgb.size() || a.m_vRgb.empty())
        return 1.0;
    size_t uiChanged = 0;
    for (size_t i = 0; i < a.m_vRgb.size(); i += 3)
    {
        bool bChanged = false;
        for (size_t c = 0; c < 3; ++c)
            bChanged = bChanged || std::abs(a.m_vRgb[i + c] - b.m_vRgb[i + c]) > nTolerance;
        uiChanged += bChanged;
    }
    return static_cast<double>(uiChanged) / static_cast<double>(a.m_vRgb.size() / 3);
}

// Blocks of 16 x 16 pixels of which more than a twentieth changed, as a share of the blocks:
// the helicopter, small and moving, changes a few blocks; a switch of what is drawn, many.
double ChangedBlocks(const demo_fixture::SImage& a, const demo_fixture::SImage& b)
{
    constexpr int c_nBlock = 16;
    if (a.m_vRgb.size() != b.m_vRgb.size() || a.m_vRgb.empty())
        return 1.0;
    const int nBlocksX = a.m_nWidth / c_nBlock, nBlocksY = a.m_nHeight / c_nBlock;
    int nChanged = 0;
    for (int by = 0; by < nBlocksY; ++by)
        for (int bx = 0; bx < nBlocksX; ++bx)
        {
            int nPixels = 0;
            for (int y = by * c_nBlock; y < (by + 1) * c_nBlock; ++y)
                for (int x = bx * c_nBlock; x < (bx + 1) * c_nBlock; ++x)
                {
                    const unsigned char *p = a.At(x, y), *q = b.At(x, y);
                    nPixels += std::abs(p[0] - q[0]) > 2 || std::abs(p[1] - q[1]) > 2 || std::abs(p[2] - q[2]) > 2;
                }
            nChanged += nPixels * 20 > c_nBlock * c_nBlock;
        }
    return static_cast<double>(nChanged) / static_cast<double>(nBlocksX * nBlocksY);
}

// Mean of the largest minus the smallest channel: how colourful a frame is.
double Colourfulness(const demo_fixture::SImage& s)
{
    double d = 0.0;
    for (size_t i = 0; i + 2 < s.m_vRgb.size(); i += 3)
        d += std::max({s.m_vRgb[i], s.m_vRgb[i + 1], s.m_vRgb[i + 2]}) -
             std::min({s.m_vRgb[i], s.m_vRgb[i + 1], s.m_vRgb[i + 2]});
    return s.m_vRgb.empty() ? 0.0 : d / static_cast<double>(s.m_vRgb.size() / 3);
}

// Below this share two frames count as the same (the helicopter may cross a corner of the
// view); above the larger one a key has changed the frame.
constexpr double c_dSameShare = 0.003, c_dChangedShare = 0.006;
// A camera in flight changes most of the frame; one standing changes at most the
// helicopter's few pixels.
constexpr double c_dMovingShare = 0.1, c_dStandingShare = 0.02;
// The same for blocks: the helicopter and its shadow cover at most a few.
constexpr double c_dSameBlocks = 0.035, c_dChangedBlocks = 0.06;

class CKeysTest : public ::testing::Test
{
protected:
    // One demo for the tests of a run: they take turns at its window, each leaving it as it
    // found it (the camera tests move the camera; Escape ends it).
    static void SetUpTestSuite()
    {
        std::string strLog;
        s_cGlade = demo_fixture::GenerateGlade(fs::path(testing::TempDir()) / "keys_generated", strLog);
        ASSERT_FALSE(s_cGlade.empty()) << strLog;
        CalmWorld(s_cGlade, c_strEnv);
        s_cDir = s_cGlade;
        s_strStats = (s_cDir / "stats.csv").string();
        // Console lines as they are printed, not when the buffer fills.
        s_pDemo = std::make_unique<CProcess>(
            std::vector<std::string>{"stdbuf", "-oL", std::string(LUMERIA_BIN_DIR) + "/Trees_of_Lumeria",
                                     s_cDir.string(), c_strEnv, "-res", std::to_string(c_nWidth),
                                     std::to_string(c_nHeight), "-seed", c_szSeed, "-record", "-stats", s_strStats},
            (s_cDir / "demo").string());
        ASSERT_GT(s_pDemo->Pid(), 0);
        // The tour's camera is where the seed puts it, looking at every pass; then the window
        // gets the keyboard and the free camera takes over that place and stands still.
        auto allPasses = []
        {
            const std::vector<std::string> v = ReadLines();
            if (v.size() < 4)
                return false;
            const SStatsLine s = Parse(v[v.size() - 2]);
            return std::all_of(s.begin() + c_nFirstPass, s.end(), [](double d) { return d > 0; });
        };
        ASSERT_TRUE(WaitFor(allPasses, 60s)) << "no frame shows every pass";
        std::string strWindow;
        ASSERT_EQ(RunTool({"xdotool", "search", "--sync", "--name", "Trees of Lumeria"}, &strWindow), 0);
        s_strWindow = strWindow.substr(0, strWindow.find('\n'));
        RunTool({"xdotool", "mousemove", "--window", s_strWindow, std::to_string(c_nWidth / 2), std::to_string(c_nHeight / 2)});
        RunTool({"xdotool", "windowfocus", "--sync", s_strWindow});
        Key("1");
        // No wind (it starts at 0.1) and no downwash from the helicopter; then the real
        // clock again (recording off), and the leaves come to rest.
        Key("comma");
        Key("comma");
        Key("y");
        CtrlF9();
        ASSERT_TRUE(Rest()) << "the scene does not come to rest";
        s_bReady = true;
    }
    static void TearDownTestSuite()
    {
        s_pDemo.reset();
        if (!s_bFailed)
            fs::remove_all(s_cGlade.parent_path());
    }
    void SetUp() override { ASSERT_TRUE(s_bReady) << "the demo did not start"; }
    void TearDown() override { s_bFailed = s_bFailed || HasFailure(); }

    // Runs a helper tool; its standard output into *pOut.
    static int RunTool(const std::vector<std::string>& vArgs, std::string* pOut = nullptr)
    {
        const demo_fixture::SRun r = demo_fixture::Run(vArgs, (s_cDir / "tool").string());
        if (pOut)
            *pOut = r.m_strOut;
        return r.m_nExit;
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
    static std::vector<std::string> ReadLines()
    {
        std::ifstream c(s_strStats);
        std::vector<std::string> v;
        for (std::string s; std::getline(c, s);)
            v.push_back(s);
        return v;
    }
    static size_t Lines() { return ReadLines().size(); }
    static SStatsLine Parse(const std::string& strLine)
    {
        SStatsLine s{};
        std::stringstream c(strLine);
        size_t i = 0;
        for (std::string f; std::getline(c, f, ',') && i < s.size(); ++i)
            s[i] = std::atof(f.c_str());
        return s;
    }
    // The last complete statistics line after a few more frames have been drawn, so a key
    // sent before has been handled.
    static SStatsLine Settled()
    {
        const size_t uiNow = Lines();
        EXPECT_TRUE(WaitFor([&] { return Lines() >= uiNow + 3; }, 20s)) << "frames stopped";
        const std::vector<std::string> v = ReadLines();
        return v.size() < 2 ? SStatsLine{} : Parse(v[v.size() - 2]);
    }
    // The last lines written, for checks over several frames.
    static std::vector<SStatsLine> LastLines(size_t uiCount)
    {
        const std::vector<std::string> v = ReadLines();
        std::vector<SStatsLine> vOut;
        for (size_t i = v.size() > uiCount + 1 ? v.size() - uiCount - 1 : 1; i + 1 < v.size(); ++i)
            vOut.push_back(Parse(v[i]));
        return vOut;
    }
    static void Key(const std::string& strKey) { RunTool({"xdotool", "key", "--delay", "60", strKey}); }
    // Ctrl held a moment around F9, as a hand does (a combined key press may reach the
    // window without the Ctrl press).
    static void CtrlF9()
    {
        RunTool({"xdotool", "keydown", "ctrl"});
        std::this_thread::sleep_for(300ms);
        Key("F9");
        std::this_thread::sleep_for(300ms);
        RunTool({"xdotool", "keyup", "ctrl"});
    }
    // The next screenshot after pressing F9 (keys are handled in order, so it shows every
    // key sent before).
    static demo_fixture::SImage Screenshot()
    {
        const fs::path cFolder = s_cDir / "Screenshots";
        const size_t uiBytes = 54 + (static_cast<size_t>(c_nWidth) * 3 + 3) / 4 * 4 * c_nHeight;
        const fs::path cNext = cFolder / ("Screenshot_" + Numbered(s_nScreenshots++) + ".bmp");
        Key("F9");
        EXPECT_TRUE(WaitFor([&] { return fs::exists(cNext) && fs::file_size(cNext) >= uiBytes; }, 20s))
            << "no screenshot " << cNext;
        std::this_thread::sleep_for(50ms);
        return demo_fixture::DecodeBmp(demo_fixture::ReadAll(cNext));
    }
    static std::string Numbered(int n)
    {
        std::string str = std::to_string(n);
        return std::string(str.size() < 6 ? 6 - str.size() : 0, '0') + str;
    }
    // Screenshots until two in a row are the same; false when that does not happen.
    static bool Rest(double dShare = c_dSameShare)
    {
        demo_fixture::SImage sBefore = Screenshot(), sNow = Screenshot();
        for (int i = 0; i < 30 && ChangedShare(sBefore, sNow) >= dShare; ++i)
            sBefore = std::exchange(sNow, Screenshot());
        return ChangedShare(sBefore, sNow) < dShare;
    }
    static size_t MovieFolders()
    {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(s_cDir))
            n += e.path().filename().string().rfind("Movie_", 0) == 0;
        return n;
    }

    static inline fs::path s_cGlade;
    static inline fs::path s_cDir;
    static inline std::string s_strStats;
    static inline std::string s_strWindow;
    static inline std::unique_ptr<CProcess> s_pDemo;
    static inline int s_nScreenshots = 0;
    static inline bool s_bReady = false, s_bFailed = false;
};
}

TEST_F(CKeysTest, PassKeysTakeTheirOwnTrianglesAwayAndBack)
{
    struct SCase
    {
        const char* szKey;
        int nColumn;
    };
    // The keypad minus switches the meshes as M does; T takes terrain and sky.
    const SCase asCases[] = {{"b", COL_BRANCHES},   {"o", COL_FRONDS}, {"l", COL_LEAVES},
                             {"z", COL_BILLBOARDS}, {"g", COL_GRASS},  {"m", COL_MESHES},
                             {"KP_Subtract", COL_MESHES}, {"t", COL_TERRAIN}};
    const SStatsLine sStart = Settled();
    for (int c = c_nFirstPass; c < COL_COUNT; ++c)
        ASSERT_GT(sStart[c], 0) << c_aszPass[c - c_nFirstPass] << ": the view must show every pass";
    SStatsLine sBefore = sStart;
    for (const SCase& c : asCases)
    {
        Key(c.szKey);
        const SStatsLine sOff = Settled();
        Key(c.szKey);
        const SStatsLine sBack = Settled();
        EXPECT_EQ(sOff[c.nColumn], 0) << c.szKey << ": " << c_aszPass[c.nColumn - c_nFirstPass] << " off";
        EXPECT_LT(sOff[COL_DRAWS], sBefore[COL_DRAWS]) << c.szKey << ": fewer draws";
        for (int n = c_nFirstPass; n < COL_COUNT; ++n)
        {
            if (n != c.nColumn)
            {
                EXPECT_EQ(sOff[n], sBefore[n]) << c.szKey << " changed the " << c_aszPass[n - c_nFirstPass];
            }
            EXPECT_EQ(sBack[n], sBefore[n]) << c.szKey << " twice: " << c_aszPass[n - c_nFirstPass] << " back";
        }
        sBefore = sBack;
    }
}

TEST_F(CKeysTest, OverlayKeysChangeTheDraws)
{
    struct SCase
    {
        const char* szKey;
        int nChange; // sign of the change of draw calls
        const char* szWhat;
    };
    const SCase asCases[] = {
        {"F2", +1, "short HUD: text draws"}, {"F2", +1, "full HUD: more text"}, {"F2", -1, "HUD off"},
        {"F3", +1, "map on"},                {"F3", -1, "map off"},             {"F1", +1, "help page 0"},
        {"F1", 0, "help page 1 in its place"}, {"F1", 0, "help page 2"},        {"F1", -1, "no help page"},
    };
    SStatsLine sBefore = Settled();
    for (const SCase& c : asCases)
    {
        Key(c.szKey);
        const SStatsLine sAfter = Settled();
        const double d = sAfter[COL_DRAWS] - sBefore[COL_DRAWS];
        EXPECT_EQ((d > 0) - (d < 0), c.nChange)
            << c.szKey << " (" << c.szWhat << "): draws " << sBefore[COL_DRAWS] << " -> " << sAfter[COL_DRAWS];
        EXPECT_EQ(sAfter[COL_TRIANGLES], sBefore[COL_TRIANGLES]) << c.szKey << ": the scene stays";
        sBefore = sAfter;
    }
}

TEST_F(CKeysTest, DrawingKeysChangeTheFrameAndTheirUndoKeysRestoreIt)
{
    const demo_fixture::SImage sStill = Screenshot();
    ASSERT_EQ(sStill.m_nWidth, c_nWidth);
    ASSERT_LT(ChangedBlocks(Screenshot(), sStill), c_dSameBlocks) << "a still camera draws the same frame";
    const fs::path cOut = s_cDir / "demo.out";
    struct SCase
    {
        const char* szKey;
        const char* szUndo;
        const char* szWhat;
        const char* szPrinted; // what the key prints on the console, or nothing
        std::function<bool(const demo_fixture::SImage& sBefore, const demo_fixture::SImage& sAfter)> fnLook;
    };
    auto changed = [](const auto& b, const auto& a) { return ChangedBlocks(b, a) > c_dChangedBlocks; };
    const SCase asCases[] = {
        {"x", "x", "shadows on the ground and grass", nullptr, changed},
        {"f", "f", "fog", nullptr, changed},
        {"0", "0", "blended leaf and grass edges", nullptr, changed},
        {"i", "i", "wireframe", nullptr, changed},
        {"8", "9", "less colour", "global sat: 0.95\n",
         [](const auto& b, const auto& a) { return Colourfulness(a) < Colourfulness(b) - 0.2; }},
        {"9", "8", "more colour", "global sat: 1.05\n",
         [](const auto& b, const auto& a) { return Colourfulness(a) > Colourfulness(b) + 0.2; }},
        {"7", "7", "memory report", "Memory track (",
         [](const auto& b, const auto& a) { return ChangedBlocks(b, a) < c_dSameBlocks; }},
    };
    demo_fixture::SImage sBefore = sStill;
    for (const SCase& c : asCases)
    {
        const size_t uiPrinted = demo_fixture::ReadAll(cOut).size();
        Key(c.szKey);
        const demo_fixture::SImage sAfter = Screenshot();
        EXPECT_TRUE(c.fnLook(sBefore, sAfter)) << c.szKey << " (" << c.szWhat << "): " << ChangedBlocks(sBefore, sAfter)
                                               << " of the frame changed, colourfulness " << Colourfulness(sBefore)
                                               << " -> " << Colourfulness(sAfter);
        if (c.szPrinted)
        {
            EXPECT_NE(demo_fixture::ReadAll(cOut).find(c.szPrinted, uiPrinted), std::string::npos)
                << c.szKey << " prints " << c.szPrinted;
        }
        Key(c.szUndo);
        const demo_fixture::SImage sBack = Screenshot();
        EXPECT_LT(ChangedBlocks(sBefore, sBack), c_dSameBlocks) << c.szUndo << " undoes " << c.szKey;
        sBefore = sBack;
    }
    // The full statistics show the wind: period steps it up, comma down again (the set-up
    // took it to none). Only the wind line counts: the frame rate above it follows the clock.
    auto windLine = [](const demo_fixture::SImage& sFrame)
    {
        demo_fixture::SImage s = sFrame;
        const size_t uiRow = static_cast<size_t>(c_nWidth) * 3;
        s.m_vRgb.assign(sFrame.m_vRgb.begin() + static_cast<std::ptrdiff_t>(198 * uiRow),
                        sFrame.m_vRgb.begin() + static_cast<std::ptrdiff_t>(214 * uiRow));
        s.m_nHeight = 16;
        return s;
    };
    Key("F2");
    Key("F2");
    const demo_fixture::SImage sNone = windLine(Screenshot());
    Key("period");
    const demo_fixture::SImage sSome = windLine(Screenshot());
    Key("comma");
    const demo_fixture::SImage sNoneAgain = windLine(Screenshot());
    Key("F2");
    EXPECT_GT(ChangedShare(sNone, sSome), c_dSameShare) << "period: more wind shown";
    EXPECT_EQ(ChangedShare(sNone, sNoneAgain), 0.0) << "comma: no wind again";
}

TEST_F(CKeysTest, CameraKeysMoveTheView)
{
    // From the still view of the wood: the free camera flies while W, S, A or D is held
    // (Shift: faster); after each key the frame differs from the one before it.
    demo_fixture::SImage sBefore = Screenshot();
    RunTool({"xdotool", "keydown", "shift"});
    for (const char* szKey : {"s", "w", "a", "d"})
    {
        const size_t uiFrames = Lines();
        RunTool({"xdotool", "keydown", szKey});
        // Held for at least a second and a few frames, however slowly they come.
        std::this_thread::sleep_for(1000ms);
        WaitFor([&] { return Lines() >= uiFrames + 5; }, 10s);
        RunTool({"xdotool", "keyup", szKey});
        const demo_fixture::SImage sAfter = Screenshot();
        EXPECT_GT(ChangedShare(sBefore, sAfter), c_dMovingShare) << szKey << " moves the free camera";
        sBefore = sAfter;
    }
    RunTool({"xdotool", "keyup", "shift"});
    struct SCase
    {
        const char* szKey;
        const char* szWhat;
    };
    // Each camera key changes the frame from the one before it.
    const SCase asCases[] = {{"2", "orbit camera"},   {"3", "chase camera"}, {"4", "fly-by camera"},
                             {"5", "roaming camera"}, {"1", "free camera"}};
    for (const SCase& c : asCases)
    {
        Key(c.szKey);
        const demo_fixture::SImage sAfter = Screenshot();
        EXPECT_GT(ChangedShare(sBefore, sAfter), c_dChangedShare) << c.szKey << " (" << c.szWhat << ")";
        sBefore = sAfter;
    }
    // The free camera comes to a stand (walking, it settles on the ground first; the
    // helicopter may pass through the view); F5 starts the tour, whose camera moves all of
    // the frame; 1 stops it.
    EXPECT_TRUE(Rest(c_dStandingShare)) << "the free camera stands";
    Key("F5");
    const demo_fixture::SImage sTour = Screenshot();
    // A second and a few frames later, however fast or slowly they come.
    const size_t uiFrames = Lines();
    std::this_thread::sleep_for(1000ms);
    WaitFor([&] { return Lines() >= uiFrames + 5; }, 10s);
    EXPECT_GT(ChangedShare(sTour, Screenshot()), c_dMovingShare) << "F5: the tour moves the camera";
    Key("1");
    EXPECT_TRUE(Rest(c_dStandingShare)) << "1: the free camera stands again";
}

TEST_F(CKeysTest, CtrlF9StartsAndStopsRecordingWithItsFixedClock)
{
    auto fixedClock = [](const std::vector<SStatsLine>& v)
    {
        return !v.empty() && std::all_of(v.begin(), v.end(), [](const SStatsLine& s)
                                         { return std::abs(s[COL_ELAPSED] - 0.0333) < 1e-6; });
    };
    auto frames = [&]
    {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(s_cDir))
            if (e.path().filename().string().rfind("Movie_", 0) == 0)
                n += static_cast<size_t>(std::distance(fs::directory_iterator(e.path()), {}));
        return n;
    };
    // The set-up ended the recording of the first frames.
    Settled();
    ASSERT_FALSE(fixedClock(LastLines(2))) << "the real clock";
    const size_t uiFolders = MovieFolders(), uiFrames = frames();
    CtrlF9();
    Settled();
    Settled();
    EXPECT_EQ(MovieFolders(), uiFolders + 1) << "Ctrl+F9: a new movie folder";
    EXPECT_GT(frames(), uiFrames) << "Ctrl+F9: movie frames";
    EXPECT_TRUE(fixedClock(LastLines(2))) << "Ctrl+F9: the fixed clock";
    CtrlF9();
    Settled();
    const size_t uiRecorded = frames();
    Settled();
    EXPECT_EQ(frames(), uiRecorded) << "Ctrl+F9 again: no more movie frames";
    EXPECT_FALSE(fixedClock(LastLines(2))) << "Ctrl+F9 again: the real clock";
}

TEST_F(CKeysTest, EscapeEndsWithExitCode255)
{
    Key("Escape");
    ASSERT_TRUE(WaitFor([&] { return s_pDemo->Ended(); }, 20s));
    EXPECT_EQ(s_pDemo->Wait().m_nExit, 255);
}
