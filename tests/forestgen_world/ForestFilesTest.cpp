// End to end: Forestgen as a user runs it, then every file every environment names walked
// through the demo's readers, tree model files and their textures included. The first
// test makes the small test environment itself; the second walks the sample environments
// the build writes into forests/ at the top of the tree.

#include "EnvironmentWalk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace
{
namespace fs = std::filesystem;

void ExpectWalks(const fs::path& cEnv, unsigned uObjects)
{
    const SWalkResult r = WalkEnvironment(cEnv.string(), true);
    for (const std::string& s : r.m_vProblems)
        ADD_FAILURE() << s;
    EXPECT_GT(r.m_nTrees, 0) << cEnv;
    EXPECT_LE(r.m_nTrees, 8) << cEnv << ": the demo takes at most eight tree species";
    EXPECT_EQ(r.m_uObjectCount, uObjects) << cEnv;
    EXPECT_GT(r.m_nFiles, 40) << cEnv;
}
} // namespace

TEST(ForestFiles, TheTestGladeWrittenOnRequestLoadsFileByFile)
{
    char acDir[] = "/tmp/forestgen_glade_XXXXXX";
    ASSERT_NE(::mkdtemp(acDir), nullptr);
    const fs::path cOut(acDir);
    const std::string strCommand = std::string(LUMERIA_BIN_DIR "/Forestgen --out ") + acDir + " --only Test_Glade > /dev/null 2>&1";
    const int nStatus = std::system(strCommand.c_str());
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << strCommand;
    for (const char* szFile : {"high_detail.env", "medium_detail.env", "low_detail.env"})
        ExpectWalks(cOut / "Test_Glade" / szFile, 3600);
    // Only the requested environment is written.
    int nDirs = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(cOut))
        nDirs += e.is_directory();
    EXPECT_EQ(nDirs, 1);
    fs::remove_all(cOut);
}

TEST(ForestFiles, EverySampleEnvironmentOfTheBuildLoadsFileByFile)
{
    const fs::path cForests = fs::path(LUMERIA_SOURCE_DIR) / "forests";
    ASSERT_TRUE(fs::is_directory(cForests)) << "the build writes " << cForests;
    int nEnvironments = 0;
    for (const char* szName : {"Misty_Lowlands", "Birch_Hollow", "Pine_Ridge", "Green_Valley"})
        for (const auto& [szFile, uObjects] : {std::pair{"high_detail.env", 120000u}, {"medium_detail.env", 44000u}, {"low_detail.env", 12000u}})
        {
            ExpectWalks(cForests / szName / szFile, uObjects);
            ++nEnvironments;
        }
    EXPECT_EQ(nEnvironments, 12);
}
