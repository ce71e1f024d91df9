// The demo end to end on a small glade: the trees Forestgen grows (its "Test_Glade" trees)
// on the tiny world of the demo fixture. Loads and renders, repeats frame for frame with a
// seed, and ends with exit code 255 and its fatal text for missing or broken files.
#include "app/DemoFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;

struct SRun
{
    int m_nExit = -1;
    std::string m_strOut, m_strErr;
};

std::string ReadAll(const fs::path& c)
{
    std::ifstream f(c, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs a program with an argument vector, standard output and error to files.
SRun RunProgram(const std::vector<std::string>& vArgs)
{
    const std::string strBase = testing::TempDir() + "/glade_run";
    posix_spawn_file_actions_t sActions;
    posix_spawn_file_actions_init(&sActions);
    posix_spawn_file_actions_addopen(&sActions, 1, (strBase + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&sActions, 2, (strBase + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> vArgv;
    for (const std::string& s : vArgs)
        vArgv.push_back(const_cast<char*>(s.c_str()));
    vArgv.push_back(nullptr);
    SRun r;
    pid_t nPid = 0;
    int nStatus = 0;
    if (posix_spawn(&nPid, vArgv[0], &sActions, nullptr, vArgv.data(), environ) == 0 &&
        waitpid(nPid, &nStatus, 0) == nPid && WIFEXITED(nStatus))
        r.m_nExit = WEXITSTATUS(nStatus);
    posix_spawn_file_actions_destroy(&sActions);
    r.m_strOut = ReadAll(strBase + ".out");
    r.m_strErr = ReadAll(strBase + ".err");
    return r;
}

const std::string c_strDemo = std::string(LUMERIA_BIN_DIR) + "/Trees_of_Lumeria";
const char* const c_szTrees = "begin_tree\nfilename Oak.vrd\nfreq 1\nmax_elev 5000\nend_tree\n"
                              "begin_tree\nfilename Pine.vrd\nfreq 1\nmax_elev 5000\nend_tree\n"
                              "object_count 3600\nfar_lod_plane 150\nvisibility 0.25\ngrass_density 2000\n";

class CGladeTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_cTrees = fs::path(testing::TempDir()) / "glade_trees";
        fs::remove_all(s_cTrees);
        SRun r = RunProgram({std::string(LUMERIA_BIN_DIR) + "/Forestgen", "--out", s_cTrees.string(), "--seed", "7",
                             "--only", "Test_Glade"});
        ASSERT_EQ(r.m_nExit, 0) << r.m_strOut << r.m_strErr;
    }
    void SetUp() override
    {
        m_cDir = fs::path(testing::TempDir()) /
                 ("glade_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_cDir);
        fs::create_directories(m_cDir);
        for (const auto& e : fs::directory_iterator(s_cTrees / "Test_Glade"))
            fs::copy(e.path(), m_cDir / e.path().filename(), fs::copy_options::recursive);
        // The world of the fixture; the tree half's own composite maps stay.
        const fs::path cKeep = m_cDir / "keep";
        fs::create_directories(cKeep);
        for (const char* sz : {"CompositeLeafMap.dds", "CompositeShadowMap.dds", "white.dds"})
            fs::copy(m_cDir / sz, cKeep / sz);
        demo_fixture::WriteTinyEnvironment(m_cDir, c_szTrees);
        for (const char* sz : {"CompositeLeafMap.dds", "CompositeShadowMap.dds", "white.dds"})
            fs::copy(cKeep / sz, m_cDir / sz, fs::copy_options::overwrite_existing);
    }
    SRun Demo(const std::vector<std::string>& vSwitches)
    {
        std::vector<std::string> v = {c_strDemo, m_cDir.string(), "tiny.env", "-offscreen", "-res", "160", "100"};
        v.insert(v.end(), vSwitches.begin(), vSwitches.end());
        return RunProgram(v);
    }
    std::map<std::string, std::string> MovieFrames(const std::string& strMovie) const
    {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(m_cDir / strMovie))
            m[e.path().filename().string()] = ReadAll(e.path());
        return m;
    }

    static inline fs::path s_cTrees;
    fs::path m_cDir;
};
}

TEST_F(CGladeTest, LoadsAndRendersOneHundredTwentyFrames)
{
    const std::string strStats = (m_cDir / "stats.csv").string();
    // The recording clock steps the tour by a fixed time, so what the frames show does not
    // depend on how fast this machine draws them.
    SRun r = Demo({"-seed", "7", "-record", "-frames", "120", "-stats", strStats});
    ASSERT_EQ(r.m_nExit, 0) << r.m_strErr;
    // The loader's status lines in their order.
    const char* const aszLines[] = {"forest config SUCCESS!", "loading trees...", "- populating forest with [3600] objects...",
                                    "Loaded '", "scene loaded"};
    size_t uiAt = 0;
    for (const char* sz : aszLines)
    {
        const size_t uiFound = r.m_strOut.find(sz, uiAt);
        ASSERT_NE(uiFound, std::string::npos) << sz << " after position " << uiAt;
        uiAt = uiFound;
    }
    // A header and 120 frames; trees are drawn.
    std::istringstream cStats(ReadAll(strStats));
    std::string strLine;
    int nLines = 0, nFramesWithTrees = 0;
    while (std::getline(cStats, strLine))
    {
        if (nLines++ == 0)
            continue;
        std::vector<std::string> v;
        std::stringstream c(strLine);
        for (std::string f; std::getline(c, f, ',');)
            v.push_back(f);
        ASSERT_EQ(v.size(), 8u) << strLine;
        nFramesWithTrees += std::stoi(v[6]) > 0;
    }
    EXPECT_EQ(nLines, 121);
    EXPECT_GT(nFramesWithTrees, 60);
}

TEST_F(CGladeTest, SeededRecordedRunsRepeatFrameForFrame)
{
    ASSERT_EQ(Demo({"-seed", "7", "-record", "-frames", "60"}).m_nExit, 0);
    ASSERT_EQ(Demo({"-seed", "7", "-record", "-frames", "60"}).m_nExit, 0);
    const auto a = MovieFrames("Movie_0"), b = MovieFrames("Movie_1");
    ASSERT_EQ(a.size(), 60u);
    ASSERT_EQ(b.size(), a.size());
    int nDiffer = 0;
    for (const auto& [strName, strBytes] : a)
        nDiffer += b.at(strName) != strBytes;
    EXPECT_EQ(nDiffer, 0) << "frames that differ between two runs with one seed";
    // And the frames do show the scene: the demo's clear colour never shows through the sky.
    const std::string& strLast = a.rbegin()->second;
    ASSERT_GT(strLast.size(), 54u);
    int nClear = 0;
    for (size_t i = 54; i + 2 < strLast.size(); i += 3)
        nClear += static_cast<unsigned char>(strLast[i]) == 0x44 && strLast[i + 1] == 0 &&
                  static_cast<unsigned char>(strLast[i + 2]) == 0x44;
    EXPECT_EQ(nClear, 0);
}

// With the fog ending one foot from the camera everything but the sky is drawn in the fog
// colour: the ground must show that colour, never black.
TEST_F(CGladeTest, DenseFogPaintsTheGroundInTheFogColour)
{
    demo_fixture::WriteTinyEnvironment(m_cDir,
                                       std::string(c_szTrees) + "fog_color 230 40 200\nfog_start 0\nfog_end 1\n");
    for (const char* sz : {"CompositeLeafMap.dds", "CompositeShadowMap.dds", "white.dds"})
        fs::copy(m_cDir / "keep" / sz, m_cDir / sz, fs::copy_options::overwrite_existing);
    ASSERT_EQ(Demo({"-seed", "3", "-record", "-frames", "4"}).m_nExit, 0);
    const auto m = MovieFrames("Movie_0");
    ASSERT_FALSE(m.empty());
    const std::string& strFrame = m.rbegin()->second;
    constexpr size_t c_nWidth = 160, c_nHeight = 100, c_nHeader = 54;
    ASSERT_EQ(strFrame.size(), c_nHeader + c_nWidth * c_nHeight * 3);
    // The lower left quarter of the frame (bottom-up rows, blue-green-red bytes), left of the title.
    int nFog = 0, nBlack = 0, nAll = 0;
    for (size_t y = 0; y < c_nHeight / 2; ++y)
        for (size_t x = 0; x < c_nWidth / 2; ++x)
        {
            const auto* p =
                reinterpret_cast<const unsigned char*>(strFrame.data() + c_nHeader + (y * c_nWidth + x) * 3);
            nFog += std::abs(p[2] - 230) <= 3 && std::abs(p[1] - 40) <= 3 && std::abs(p[0] - 200) <= 3;
            nBlack += p[0] < 24 && p[1] < 24 && p[2] < 24;
            ++nAll;
        }
    // The sky shows through gaps between the trunks.
    EXPECT_GT(nFog, nAll * 3 / 4) << "fog-coloured pixels of " << nAll;
    EXPECT_EQ(nBlack, 0);
}

TEST_F(CGladeTest, BrokenFilesEndWithTheirFatalText)
{
    struct SCase
    {
        const char* szName;
        std::function<void(const fs::path&)> fnBreak;
        std::string strFatal;
    };
    const SCase asCases[] = {
        {"missing species file", [](const fs::path& d) { fs::remove(d / "Oak.vrd"); }, "Failed to load '"},
        {"species file that fails to load",
         [](const fs::path& d) { std::ofstream(d / "Pine.vrd", std::ios::trunc) << "not a tree model"; },
         "Failed to load '"},
        {"missing height map", [](const fs::path& d) { fs::remove(d / "HeightMap.tga"); },
         "Failed to read height map '"},
    };
    for (const SCase& c : asCases)
    {
        SetUp();
        c.fnBreak(m_cDir);
        SRun r = Demo({"-frames", "5"});
        EXPECT_EQ(r.m_nExit, 255) << c.szName;
        EXPECT_EQ(r.m_strErr.rfind("FATAL ERROR:\n", 0), 0u) << c.szName << ": " << r.m_strErr;
        EXPECT_NE(r.m_strErr.find(c.strFatal), std::string::npos) << c.szName << ": " << r.m_strErr;
    }
}
