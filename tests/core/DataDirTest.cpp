// The data directory of an environment file: a relative data_dir is taken relative to the
// folder that holds the file, an absolute one as it is.

#include "core/DataPath.h"
#include "core/ForestConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

// Checks the data_dir rule twice: first as a pure function over pairs of data_dir and file path,
// then through files that CForestConfig::Load reads. The fixture writes those files into an env
// folder below a temporary root. The loaded configuration is static state, so the fixture resets
// it before and after each test.
TEST(DataDir, ResolvesAgainstTheEnvironmentFilesFolder)
{
    struct SCase
    {
        const char *szDataDir, *szEnvPath, *szResolved;
    };
    // "../Shared" in forests/Misty gives forests/Shared, so the result must be normalised: no dot
    // segments, no doubled or trailing slash. A file named without a folder yields ".", not an
    // empty string.
    const SCase c_asCases[] = {
        {".", "forests/Misty/high_detail.env", "forests/Misty"},
        {"", "forests/Misty/high_detail.env", "forests/Misty"},
        {"data", "forests/Misty/high_detail.env", "forests/Misty/data"},
        {"../Shared", "forests/Misty/high_detail.env", "forests/Shared"},
        {"./sub/", "forests/Misty//high_detail.env", "forests/Misty/sub"},
        {"/srv/forest", "forests/Misty/high_detail.env", "/srv/forest"},
        {".", "/abs/env/low.env", "/abs/env"},
        {".", "low.env", "."},
        {"sub", "low.env", "sub"},
    };
    for (const SCase& c : c_asCases)
        EXPECT_EQ(CForestConfig::ResolveDataDir(c.szDataDir, c.szEnvPath), c.szResolved)
            << "data_dir [" << c.szDataDir << "] in " << c.szEnvPath;
}

class CDataDirFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test programs running at the same time out of each other's folder.
        m_cRoot = std::filesystem::temp_directory_path() / ("lumeria_datadir_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_cRoot / "env");
        CForestConfig::Reset();
    }
    void TearDown() override
    {
        CForestConfig::Reset();
        std::filesystem::remove_all(m_cRoot);
    }
    std::string Write(const std::string& strText)
    {
        // Each call overwrites the same file, so every Load in a test must follow its own Write.
        const std::filesystem::path cPath = m_cRoot / "env" / "test.env";
        std::ofstream(cPath) << strText;
        return cPath.string();
    }
    std::filesystem::path m_cRoot;
};

TEST_F(CDataDirFile, LoadGivesPathsBesideTheFileFromAnyWorkingDirectory)
{
    ASSERT_TRUE(CForestConfig::Load(Write("data_dir .\ntex1_filename Ground.dds\n")));
    EXPECT_EQ(CForestConfig::DataDir(), (m_cRoot / "env").string());
    EXPECT_EQ(DataFilePath(CForestConfig::Tex1Filename()), (m_cRoot / "env" / "Ground.dds").string());
    // A leading slash in a file name does not make it absolute here: the name still lands below
    // the data directory.
    EXPECT_EQ(DataFilePath("/audio/chopper.wav"), (m_cRoot / "env" / "audio" / "chopper.wav").string());

    // The folder "shared" is never created, so loading must not depend on it existing.
    ASSERT_TRUE(CForestConfig::Load(Write("data_dir ../shared\n")));
    EXPECT_EQ(CForestConfig::DataDir(), (m_cRoot / "shared").string());

    // Without the key the folder of the file is meant, not the filesystem root.
    CForestConfig::Reset();
    ASSERT_TRUE(CForestConfig::Load(Write("tex1_filename Ground.dds\n")));
    EXPECT_EQ(DataFilePath("HeightMap.tga"), (m_cRoot / "env" / "HeightMap.tga").string());

    ASSERT_TRUE(CForestConfig::Load(Write("data_dir " + m_cRoot.string() + "\n")));
    EXPECT_EQ(CForestConfig::DataDir(), m_cRoot.string());
}
