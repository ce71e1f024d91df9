// The keys and the mouse in a real window under Xvfb, sent with xdotool, on the small
// generated environment (Test_Glade): each key that switches a pass, a render flag, the
// overlay, the clock or the camera changes the triangles of its pass, the draws, the recorded
// frames, the console or the frame; the helicopter keys move the helicopter as the statistics
// report it; Escape ends the program with exit code 255.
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
    COL_CAMERA_X,
    COL_CAMERA_Y,
    COL_CAMERA_Z,
    COL_HELICOPTER_X,
    COL_HELICOPTER_Y,
    COL_HELICOPTER_Z,
    COL_HELICOPTER_HEADING,
    COL_HELICOPTER_SPEED,
    COL_AUTOPILOT,
    COL_COUNT
};
constexpr int c_nFirstPass = COL_BRANCHES, c_nPassEnd = COL_TERRAIN + 1;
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
    static void SetUpTestSuite() { StartDemo(c_strEnv, true); }

    // Starts the demo on the calm glade's strEnv. The tour's camera goes where the seed puts
    // it (looking at every pass, if bEveryPass); then the window gets the keyboard and the
    // free camera takes over that place and stands still.
    static void StartDemo(const std::string& strEnv, bool bEveryPass,
                          const std::function<void(const fs::path& cDir)>& fnWorld = nullptr)
    {
        s_nScreenshots = 0;
        s_bReady = s_bFailed = false;
        std::string strLog;
        s_cGlade = demo_fixture::GenerateGlade(fs::path(testing::TempDir()) / "keys_generated", strLog);
        ASSERT_FALSE(s_cGlade.empty()) << strLog;
        if (fnWorld)
            fnWorld(s_cGlade);
        CalmWorld(s_cGlade, strEnv);
        s_cDir = s_cGlade;
        s_strStats = (s_cDir / "stats.csv").string();
        // Console lines as they are printed, not when the buffer fills.
        s_pDemo = std::make_unique<CProcess>(
            std::vector<std::string>{"stdbuf", "-oL", std::string(LUMERIA_BIN_DIR) + "/Trees_of_Lumeria",
                                     s_cDir.string(), strEnv, "-res", std::to_string(c_nWidth),
                                     std::to_string(c_nHeight), "-seed", c_szSeed, "-record", "-stats", s_strStats},
            (s_cDir / "demo").string());
        ASSERT_GT(s_pDemo->Pid(), 0);
        auto ready = [bEveryPass]
        {
            const std::vector<std::string> v = ReadLines();
            if (v.size() < (bEveryPass ? 4u : 20u))
                return false;
            const SStatsLine s = Parse(v[v.size() - 2]);
            return !bEveryPass ||
                   std::all_of(s.begin() + c_nFirstPass, s.begin() + c_nPassEnd, [](double d) { return d > 0; });
        };
        ASSERT_TRUE(WaitFor(ready, 60s)) << "no frame shows every pass";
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
        Key("ctrl+F9");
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
    // A key press and release; "ctrl+F9" presses Ctrl, F9, then lets go of Ctrl before F9.
    static void Key(const std::string& strKey) { RunTool({"xdotool", "key", "--delay", "60", strKey}); }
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
    for (int c = c_nFirstPass; c < c_nPassEnd; ++c)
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
        for (int n = c_nFirstPass; n < c_nPassEnd; ++n)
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
        // The ground's shadows take less of the frame than a pass: above the still frame's
        // noise (c_dSameBlocks) is enough, the tour's view decides how much ground shows.
        {"x", "x", "shadows on the ground and grass", nullptr,
         [](const auto& b, const auto& a) { return ChangedBlocks(b, a) > c_dSameBlocks + 0.005; }},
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

TEST_F(CKeysTest, MouseTurnsTheFreeCameraAndTurnsItBack)
{
    // The free camera (the camera tests leave it standing) looks with the mouse's motion: a
    // move to one side turns most of the frame away, the move back returns the frame.
    struct SCase
    {
        int nDx;
        const char* szWhat;
    };
    const SCase asCases[] = {{60, "right"}, {-60, "left"}};
    // The first motion switches the pointer to relative motion, which may bring a jump of its
    // own: that happens before the frame to come back to.
    RunTool({"xdotool", "mousemove_relative", "--", "1", "0"});
    EXPECT_TRUE(Rest(c_dStandingShare)) << "the free camera stands";
    demo_fixture::SImage sBefore = Screenshot();
    for (const SCase& c : asCases)
    {
        RunTool({"xdotool", "mousemove_relative", "--", std::to_string(c.nDx), "0"});
        const demo_fixture::SImage sTurned = Screenshot();
        EXPECT_GT(ChangedShare(sBefore, sTurned), c_dMovingShare) << "the mouse turns the camera " << c.szWhat;
        RunTool({"xdotool", "mousemove_relative", "--", std::to_string(-c.nDx), "0"});
        // The helicopter may cross the view while the camera turns: of a few frames a moment
        // apart, the closest counts (a camera that did not turn back matches none).
        demo_fixture::SImage sBack = Screenshot();
        double dBack = ChangedBlocks(sBefore, sBack);
        for (int i = 0; i < 3 && dBack >= c_dSameBlocks; ++i)
        {
            std::this_thread::sleep_for(300ms);
            sBack = Screenshot();
            dBack = std::min(dBack, ChangedBlocks(sBefore, sBack));
        }
        EXPECT_LT(dBack, c_dSameBlocks) << "the mouse turns the camera back from the " << c.szWhat;
        sBefore = sBack;
    }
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
    Key("ctrl+F9");
    Settled();
    Settled();
    EXPECT_EQ(MovieFolders(), uiFolders + 1) << "Ctrl+F9: a new movie folder";
    EXPECT_GT(frames(), uiFrames) << "Ctrl+F9: movie frames";
    EXPECT_TRUE(fixedClock(LastLines(2))) << "Ctrl+F9: the fixed clock";
    Key("ctrl+F9");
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

namespace
{
// The glade three times as wide with nine times its objects (the same density) under a lower
// sun. A tree's shadow reaches only the neighbours in its own region's lists; the small
// glade's regions are 28 feet across and hold one tree each, so its trees take almost no
// shadow from others. These regions hold about nine, and the lower sun lengthens the shadows.
const std::string c_strWideEnv = "low_detail_wide.env";

void WidenGlade(const fs::path& cDir)
{
    const fs::path cEnv = cDir / c_strWideEnv;
    fs::copy_file(cDir / c_strEnv, cEnv, fs::copy_options::overwrite_existing);
    const std::vector<std::string> vArea = demo_fixture::EnvironmentValues(cEnv, "total_area"),
                                   vCount = demo_fixture::EnvironmentValues(cEnv, "object_count");
    ASSERT_EQ(vArea.size(), 1u);
    ASSERT_EQ(vCount.size(), 1u);
    SetValues(cEnv, std::regex("^(total_area ).*$"), std::to_string(std::stod(vArea[0]) * 9.0));
    SetValues(cEnv, std::regex("^(object_count ).*$"), std::to_string(std::stoi(vCount[0]) * 9));
    SetValues(cEnv, std::regex("^(light_dir ).*$"), "0.9 0 0.44");
}

// Pixels lighter and darker (sum of the channels, by more than 6) from a to b.
std::pair<int, int> LighterDarker(const demo_fixture::SImage& a, const demo_fixture::SImage& b)
{
    int nLighter = 0, nDarker = 0;
    if (a.m_vRgb.size() != b.m_vRgb.size())
        return {0, 0};
    for (size_t i = 0; i + 2 < a.m_vRgb.size(); i += 3)
    {
        const int d = (b.m_vRgb[i] + b.m_vRgb[i + 1] + b.m_vRgb[i + 2]) - (a.m_vRgb[i] + a.m_vRgb[i + 1] + a.m_vRgb[i + 2]);
        nLighter += d > 6;
        nDarker += d < -6;
    }
    return {nLighter, nDarker};
}

double Distance(const SStatsLine& s, int nFirst, int nSecond)
{
    return std::hypot(s[nFirst] - s[nSecond], s[nFirst + 1] - s[nSecond + 1], s[nFirst + 2] - s[nSecond + 2]);
}

// The helicopter leaves the world and comes back over its centre: a jump no flight makes.
bool Jumped(const SStatsLine& a, const SStatsLine& b)
{
    return std::hypot(b[COL_HELICOPTER_X] - a[COL_HELICOPTER_X], b[COL_HELICOPTER_Y] - a[COL_HELICOPTER_Y]) > 300.0;
}

class CWideGladeKeysTest : public CKeysTest
{
protected:
    static void SetUpTestSuite() { StartDemo(c_strWideEnv, false, WidenGlade); }

    // The statistics lines from line uiFrom on.
    static std::vector<SStatsLine> LinesFrom(size_t uiFrom)
    {
        const std::vector<std::string> v = ReadLines();
        std::vector<SStatsLine> vOut;
        for (size_t i = std::max<size_t>(uiFrom, 1); i + 1 < v.size(); ++i)
            vOut.push_back(Parse(v[i]));
        return vOut;
    }
    // Frames of at least a second and nFrames frames, however fast or slowly they come.
    static void SecondAndFrames(size_t nFrames = 5)
    {
        const size_t uiFrames = Lines();
        std::this_thread::sleep_for(1000ms);
        EXPECT_TRUE(WaitFor([&] { return Lines() >= uiFrames + nFrames; }, 20s)) << "frames stopped";
    }
};
}

TEST_F(CWideGladeKeysTest, VTakesTheNeighboursShadowsOffTheNearTreesAndBack)
{
    // Shadows only darken: with V off the shaded bark and leaves are lighter and nothing is
    // darker (the helicopter may change a few pixels either way).
    const demo_fixture::SImage sOn = Screenshot();
    Key("v");
    const demo_fixture::SImage sOff = Screenshot();
    Key("v");
    const demo_fixture::SImage sBack = Screenshot();
    const int nPixels = c_nWidth * c_nHeight;
    const auto [nLighter, nDarker] = LighterDarker(sOn, sOff);
    EXPECT_GT(nLighter * 100, nPixels) << "V: more than a hundredth of the frame lighter (" << nLighter << ")";
    EXPECT_LT(nDarker * 10, nLighter) << "V: almost nothing darker (" << nDarker << ")";
    const auto [nLighterBack, nDarkerBack] = LighterDarker(sOff, sBack);
    EXPECT_GT(nDarkerBack * 100, nPixels) << "V again: the shadows come back (" << nDarkerBack << ")";
    EXPECT_LT(nLighterBack * 10, nDarkerBack) << "V again: almost nothing lighter (" << nLighterBack << ")";
    EXPECT_LT(ChangedBlocks(sOn, sBack), c_dSameBlocks) << "V twice: the frame as before";
}

TEST_F(CWideGladeKeysTest, HelicopterKeysSteerItAndTheAutopilotLetsGoAndTakesOver)
{
    // F6 hands the helicopter to the autopilot; H and each steering key take it back.
    ASSERT_EQ(Settled()[COL_AUTOPILOT], 1) << "the autopilot flies from the start";
    for (const char* szKey : {"h", "Left", "Right", "Up", "Down", "e", "q"})
    {
        Key(szKey);
        EXPECT_EQ(Settled()[COL_AUTOPILOT], 0) << szKey << ": the autopilot lets go";
        Key("F6");
        EXPECT_EQ(Settled()[COL_AUTOPILOT], 1) << "F6 after " << szKey << ": the autopilot takes over";
    }

    // Each steering key, held, moves its value the key's way (by 30; Up by 150, for the
    // chase below) or to its limit; the next row is its undo. H first holds the course
    // where it is, so no turn or climb of the row before goes on.
    struct SCase
    {
        const char* szKey;
        const char* szWhat;
        int nColumn;
        double dSign;
        double dBy;
        double dLimit; // the value may stop here (the speed's limits)
    };
    const SCase asCases[] = {
        {"Up", "faster", COL_HELICOPTER_SPEED, +1.0, 150.0, 250.0},
        {"Down", "slower", COL_HELICOPTER_SPEED, -1.0, 30.0, -10.0},
        {"Left", "turns left", COL_HELICOPTER_HEADING, +1.0, 30.0, 1e9},
        {"Right", "turns right", COL_HELICOPTER_HEADING, -1.0, 30.0, -1e9},
        {"e", "climbs", COL_HELICOPTER_Z, +1.0, 30.0, 1e9},
        {"q", "descends", COL_HELICOPTER_Z, -1.0, 30.0, -1e9},
    };
    for (const SCase& c : asCases)
    {
        Key("h");
        const SStatsLine sHeld = Settled();
        const size_t uiPress = Lines();
        RunTool({"xdotool", "keydown", c.szKey});
        double dFrom = sHeld[c.nColumn], dNow = dFrom;
        auto moved = [&]
        {
            const std::vector<SStatsLine> v = LinesFrom(uiPress);
            dFrom = sHeld[c.nColumn];
            for (size_t i = 1; i < v.size(); ++i)
                if (Jumped(v[i - 1], v[i]))
                    dFrom = v[i][c.nColumn]; // back over the centre: count from there
            dNow = v.empty() ? dFrom : v.back()[c.nColumn];
            return (dNow - dFrom) * c.dSign >= c.dBy || std::abs(dNow - c.dLimit) < 5.0;
        };
        EXPECT_TRUE(WaitFor(moved, 30s)) << c.szKey << ": the helicopter " << c.szWhat << " (" << dFrom << " -> "
                                         << dNow << ")";
        RunTool({"xdotool", "keyup", c.szKey});
        if (std::string(c.szKey) == "Up")
        {
            // Fast: the chase camera (3) closes in behind the helicopter (it starts up to
            // 2,500 feet away) and follows it.
            Key("3");
            const size_t uiChase = Lines();
            auto near = [&]
            {
                const std::vector<SStatsLine> v = LinesFrom(uiChase);
                return v.size() > 3 && Distance(v.back(), COL_CAMERA_X, COL_HELICOPTER_X) < 300.0;
            };
            EXPECT_TRUE(WaitFor(near, 30s)) << "3: the chase camera closes in";
            const size_t uiFrom = Lines();
            SecondAndFrames();
            const std::vector<SStatsLine> v = LinesFrom(uiFrom);
            ASSERT_GE(v.size(), 5u);
            // The camera's smoothing skips a frame longer than a second (a loaded machine
            // makes some): the distances are summed over the other frames only, and the
            // helicopter may draw away in such a frame.
            double dFlown = 0.0, dFollowed = 0.0;
            bool bJumped = false, bLongFrame = false;
            for (size_t i = 1; i < v.size(); ++i)
            {
                bJumped = bJumped || Jumped(v[i - 1], v[i]);
                if (v[i][COL_ELAPSED] > 1.0)
                {
                    bLongFrame = true;
                    continue;
                }
                dFlown += std::hypot(v[i][COL_HELICOPTER_X] - v[i - 1][COL_HELICOPTER_X],
                                     v[i][COL_HELICOPTER_Y] - v[i - 1][COL_HELICOPTER_Y]);
                dFollowed += std::hypot(v[i][COL_CAMERA_X] - v[i - 1][COL_CAMERA_X],
                                        v[i][COL_CAMERA_Y] - v[i - 1][COL_CAMERA_Y]);
            }
            if (!bJumped && dFlown > 0.0)
            {
                EXPECT_GT(dFollowed, dFlown * 0.5) << "3: the chase camera follows (" << dFollowed << " of " << dFlown << ")";
                if (!bLongFrame)
                {
                    EXPECT_GT(dFlown, 100.0) << "the helicopter flies on";
                    for (const SStatsLine& s : v)
                        EXPECT_LT(Distance(s, COL_CAMERA_X, COL_HELICOPTER_X), 400.0) << "3: the chase camera stays behind";
                }
            }
            Key("1");
        }
    }
    Key("F6");
}

TEST_F(CWideGladeKeysTest, SpaceLetsTheMouseDragCameraRiseAndHoldsItToTheGroundAgain)
{
    // The mouse-drag camera (1 twice from another camera): a drag with the right button
    // lifts it only while walking is off.
    Key("2");
    Key("1");
    Key("1");
    // Each drag starts a quarter of the window from the last, so no press makes a double
    // click with the one before (a double click is no press for the camera).
    int nDrag = 0;
    auto drag = [&]
    {
        const std::string strX = std::to_string(c_nWidth * (1 + nDrag++ % 3) / 4);
        RunTool({"xdotool", "mousemove", "--window", s_strWindow, strX, std::to_string(c_nHeight * 3 / 4)});
        const double dBefore = Settled()[COL_CAMERA_Z];
        RunTool({"xdotool", "mousedown", "3"});
        RunTool({"xdotool", "mousemove", "--window", s_strWindow, strX, std::to_string(c_nHeight / 4)});
        RunTool({"xdotool", "mouseup", "3"});
        return Settled()[COL_CAMERA_Z] - dBefore;
    };
    // Dragging up by half the window lifts the camera 0.7 feet a pixel.
    const double dLift = 0.7 * (c_nHeight / 2);
    EXPECT_LT(std::abs(drag()), 1.0) << "walking: the drag leaves the camera's height";
    Key("space");
    EXPECT_GT(drag(), dLift * 0.5) << "Space: walking off, the drag lifts the camera";
    Key("space");
    EXPECT_LT(std::abs(drag()), 1.0) << "Space again: walking, the drag leaves the camera's height";
}
