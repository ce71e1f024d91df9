// The demo end to end on the small environment Forestgen generates (Test_Glade): loads and
// renders, repeats frame for frame with a seed, and ends with exit code 255 and its fatal
// text for missing or broken files. Every run records, so the tour steps by the recording
// clock's fixed time and what the frames show does not depend on the machine's speed.
#include "app/DemoFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using demo_fixture::CProcess;
using demo_fixture::SRun;

const std::string c_strDemo = std::string(LUMERIA_BIN_DIR) + "/Trees_of_Lumeria";
// The low detail level: the same glade with fewer blades of grass, quicker to draw.
const std::string c_strEnv = "low_detail.env";
constexpr int c_nWidth = 160, c_nHeight = 100;

class CGladeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        std::string strLog;
        s_cGlade = demo_fixture::GenerateGlade(fs::path(testing::TempDir()) / "glade_generated", strLog);
        ASSERT_FALSE(s_cGlade.empty()) << strLog;
    }
    static void TearDownTestSuite() { fs::remove_all(s_cGlade.parent_path()); }
    void SetUp() override
    {
        ASSERT_FALSE(s_cGlade.empty());
        m_cDir = World("world");
    }
    // The copies go unless the test failed (then they show what the runs wrote).
    void TearDown() override
    {
        if (!HasFailure())
            for (const fs::path& c : m_vCopies)
                fs::remove_all(c);
    }
    // A fresh copy of the generated glade for this test.
    fs::path World(const std::string& strName)
    {
        const fs::path cDir = fs::path(testing::TempDir()) /
                              ("glade_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
                               "_" + strName);
        demo_fixture::CopyWorld(s_cGlade, cDir);
        m_vCopies.push_back(cDir);
        return cDir;
    }
    static std::unique_ptr<CProcess> StartDemo(const fs::path& cDir, const std::vector<std::string>& vSwitches)
    {
        std::vector<std::string> v = {c_strDemo, cDir.string(), c_strEnv, "-offscreen", "-res",
                                      std::to_string(c_nWidth), std::to_string(c_nHeight)};
        v.insert(v.end(), vSwitches.begin(), vSwitches.end());
        return std::make_unique<CProcess>(v, (cDir / "demo").string());
    }
    SRun Demo(const std::vector<std::string>& vSwitches) { return StartDemo(m_cDir, vSwitches)->Wait(); }
    // The saved frames of a movie folder by file name.
    static std::map<std::string, std::string> MovieFrames(const fs::path& cFolder)
    {
        std::map<std::string, std::string> m;
        if (fs::is_directory(cFolder))
            for (const auto& e : fs::directory_iterator(cFolder))
                m[e.path().filename().string()] = demo_fixture::ReadAll(e.path());
        return m;
    }

    static inline fs::path s_cGlade;
    fs::path m_cDir;
    std::vector<fs::path> m_vCopies;
};
}

TEST_F(CGladeTest, LoadsAndRendersOneHundredTwentyFrames)
{
    const std::string strStats = (m_cDir / "stats.csv").string();
    SRun r = Demo({"-seed", "7", "-record", "-frames", "120", "-stats", strStats});
    ASSERT_EQ(r.m_nExit, 0) << r.m_strErr;
    // The loader's status lines in their order, with the environment's own object count.
    const std::vector<std::string> vCount = demo_fixture::EnvironmentValues(m_cDir / c_strEnv, "object_count");
    ASSERT_EQ(vCount.size(), 1u);
    const std::string astrLines[] = {"forest config SUCCESS!", "loading: 0.0000", "loading trees...",
                                     "- populating forest with [" + vCount[0] + "] objects...", "Loaded '",
                                     "loading: 1.0000", "scene loaded"};
    size_t uiAt = 0;
    for (const std::string& str : astrLines)
    {
        const size_t uiFound = r.m_strOut.find(str, uiAt);
        ASSERT_NE(uiFound, std::string::npos) << str << " after position " << uiAt;
        uiAt = uiFound;
    }
    // The loading progress never goes back, from 0 to 1.
    std::istringstream cOut(r.m_strOut);
    std::vector<double> vProgress;
    for (std::string strLine; std::getline(cOut, strLine);)
        if (strLine.rfind("loading: ", 0) == 0)
            vProgress.push_back(std::stod(strLine.substr(9)));
    ASSERT_GE(vProgress.size(), 10u);
    EXPECT_EQ(vProgress.front(), 0.0);
    EXPECT_EQ(vProgress.back(), 1.0);
    for (size_t i = 1; i < vProgress.size(); ++i)
        EXPECT_LE(vProgress[i - 1], vProgress[i]) << "progress report " << i;
    // A header and 120 frames, each stepped by the recording clock; trees, terrain and sky drawn.
    std::istringstream cStats(demo_fixture::ReadAll(strStats));
    std::string strLine;
    int nLines = 0, nFixedSteps = 0, nFramesWithTriangles = 0, nFramesWithTrees = 0;
    while (std::getline(cStats, strLine))
    {
        if (nLines++ == 0)
            continue;
        std::vector<std::string> v;
        std::stringstream c(strLine);
        for (std::string f; std::getline(c, f, ',');)
            v.push_back(f);
        ASSERT_EQ(v.size(), 25u) << strLine;
        nFixedSteps += std::abs(std::stod(v[1]) - 0.0333) < 1e-6;
        // The whole frame's wall time holds its frame move and its render (rounded to 1 us each).
        EXPECT_GE(std::stod(v[24]), std::stod(v[2]) + std::stod(v[3]) - 0.003) << strLine;
        nFramesWithTriangles += std::stoi(v[5]) > 0;
        nFramesWithTrees += std::stoi(v[6]) > 0;
    }
    EXPECT_EQ(nLines, 121);
    EXPECT_EQ(nFixedSteps, 120) << "frames stepped by the recording clock";
    EXPECT_EQ(nFramesWithTriangles, 120);
    EXPECT_GT(nFramesWithTrees, 60);
    EXPECT_EQ(MovieFrames(m_cDir / "Movie_0").size(), 120u);
}

TEST_F(CGladeTest, SeededRecordedRunsRepeatFrameForFrame)
{
    // Two copies of the world, so the runs go side by side and each writes its own Movie_0.
    const fs::path cOther = World("other");
    const std::vector<std::string> vSwitches = {"-seed", "7", "-record", "-frames", "60"};
    auto pA = StartDemo(m_cDir, vSwitches), pB = StartDemo(cOther, vSwitches);
    const SRun a = pA->Wait(), b = pB->Wait();
    ASSERT_EQ(a.m_nExit, 0) << a.m_strErr;
    ASSERT_EQ(b.m_nExit, 0) << b.m_strErr;
    const auto mA = MovieFrames(m_cDir / "Movie_0"), mB = MovieFrames(cOther / "Movie_0");
    ASSERT_EQ(mA.size(), 60u);
    ASSERT_EQ(mB.size(), mA.size());
    int nDiffer = 0;
    for (const auto& [strName, strBytes] : mA)
        nDiffer += mB.at(strName) != strBytes;
    EXPECT_EQ(nDiffer, 0) << "frames that differ between two runs with one seed";
    // The frames show the scene: the demo's clear colour never shows through the sky box,
    // and the tour does move.
    int nFrames = 0, nClearFrames = 0;
    for (const auto& [strName, strBytes] : mA)
    {
        const demo_fixture::SImage s = demo_fixture::DecodeBmp(strBytes);
        ASSERT_EQ(s.m_nWidth, c_nWidth) << strName;
        ASSERT_EQ(s.m_nHeight, c_nHeight) << strName;
        int nClear = 0;
        for (int y = 0; y < s.m_nHeight; ++y)
            for (int x = 0; x < s.m_nWidth; ++x)
            {
                const unsigned char* p = s.At(x, y);
                nClear += p[0] == 0x44 && p[1] == 0 && p[2] == 0x44;
            }
        nClearFrames += nClear > 0;
        ++nFrames;
    }
    EXPECT_EQ(nClearFrames, 0) << "frames of " << nFrames << " with the clear colour";
    EXPECT_NE(mA.begin()->second, mA.rbegin()->second) << "the first and last frames of the tour";
}

// With the fog ending one foot from the camera everything but the sky is drawn in the fog
// colour: the ground must show that colour, never black.
TEST_F(CGladeTest, DenseFogPaintsTheGroundInTheFogColour)
{
    std::ofstream(m_cDir / c_strEnv, std::ios::app) << "\nfog_color 230 40 200\nfog_start 0\nfog_end 1\n";
    ASSERT_EQ(Demo({"-seed", "3", "-record", "-frames", "4"}).m_nExit, 0);
    const auto m = MovieFrames(m_cDir / "Movie_0");
    ASSERT_EQ(m.size(), 4u);
    const demo_fixture::SImage s = demo_fixture::DecodeBmp(m.rbegin()->second);
    ASSERT_EQ(s.m_nWidth, c_nWidth);
    // The ground: the bottom quarter of the frame, left of the title; nothing black anywhere.
    int nFog = 0, nGround = 0, nBlack = 0;
    for (int y = 0; y < c_nHeight; ++y)
        for (int x = 0; x < c_nWidth; ++x)
        {
            const unsigned char* p = s.At(x, y);
            nBlack += p[0] < 24 && p[1] < 24 && p[2] < 24;
            if (y >= c_nHeight * 3 / 4 && x < c_nWidth / 2)
            {
                nFog += std::abs(p[0] - 230) <= 3 && std::abs(p[1] - 40) <= 3 && std::abs(p[2] - 200) <= 3;
                ++nGround;
            }
        }
    EXPECT_GT(nFog, nGround * 9 / 10) << "fog-coloured pixels of " << nGround;
    EXPECT_EQ(nBlack, 0);
}

TEST_F(CGladeTest, BrokenFilesEndWithTheirFatalText)
{
    const std::vector<std::string> vSpecies = demo_fixture::EnvironmentValues(m_cDir / c_strEnv, "filename");
    ASSERT_GE(vSpecies.size(), 2u);
    // Each case breaks one file of a fresh copy; the fatal text names that file's path.
    struct SCase
    {
        const char* szName;
        std::string strFile;
        std::function<void(const fs::path&)> fnBreak;
        const char* szFatal;
    };
    const SCase asCases[] = {
        {"missing species file", vSpecies[0], [](const fs::path& p) { fs::remove(p); }, "Failed to load '"},
        {"species file that fails to load", vSpecies[1],
         [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "not a tree model"; }, "Failed to load '"},
        {"missing height map", "HeightMap.tga", [](const fs::path& p) { fs::remove(p); },
         "Failed to read height map '"},
    };
    int nCase = 0;
    for (const SCase& c : asCases)
    {
        const fs::path cDir = World("case" + std::to_string(nCase++));
        ASSERT_TRUE(fs::exists(cDir / c.strFile)) << c.szName;
        c.fnBreak(cDir / c.strFile);
        const SRun r = StartDemo(cDir, {"-frames", "5"})->Wait();
        EXPECT_EQ(r.m_nExit, 255) << c.szName;
        EXPECT_EQ(r.m_strErr.rfind("FATAL ERROR:\n", 0), 0u) << c.szName << ": " << r.m_strErr;
        const std::string strFatal = c.szFatal + (cDir / c.strFile).string() + "'";
        EXPECT_NE(r.m_strErr.find(strFatal), std::string::npos) << c.szName << ": " << r.m_strErr;
    }
}
