// COutput: files land below the root only, whole or not at all.
#include "ForestgenApi.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;
using forestgen::COutput;

namespace
{
class OutputTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A directory of its own: other builds may run this test at the same time.
        std::string strTemplate = (fs::temp_directory_path() / "forestgen_output_XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_root = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_root); }
    std::string Read(const fs::path& p)
    {
        std::ifstream f(p, std::ios::binary);
        return { std::istreambuf_iterator<char>(f), {} };
    }
    std::vector<std::uint8_t> Bytes(const std::string& s) { return { s.begin(), s.end() }; }
    // Every entry below the root, relative.
    std::vector<std::string> Listing()
    {
        std::vector<std::string> v;
        for (const auto& e : fs::recursive_directory_iterator(m_root))
            v.push_back(fs::relative(e.path(), m_root).string());
        std::sort(v.begin(), v.end());
        return v;
    }
    fs::path m_root;
};
} // namespace

TEST_F(OutputTest, WritesBelowTheRootAndReplacesWholeFiles)
{
    COutput out(m_root);
    out.SetProgress(COutput::EProgress::Quiet);
    out.Write("Env/Sub/a.bin", Bytes("first version, longer"));
    out.Write("Env/Sub/a.bin", Bytes("second"));
    out.Write("Env/./b.bin", Bytes(""));
    EXPECT_EQ(Read(m_root / "Env/Sub/a.bin"), "second");
    EXPECT_TRUE(fs::exists(m_root / "Env/b.bin"));
    // No temporary names are left behind.
    EXPECT_EQ(Listing(), (std::vector<std::string> { "Env", "Env/Sub", "Env/Sub/a.bin", "Env/b.bin" }));
    EXPECT_EQ(out.FileCount(), 3);
}

TEST_F(OutputTest, RefusesPathsThatLeaveTheRoot)
{
    COutput out(m_root / "inner");
    out.SetProgress(COutput::EProgress::Quiet);
    for (const char* p : { "../escape.bin", "a/../../escape.bin", "/tmp/abs.bin", "", ".", "a/.." })
    {
        SCOPED_TRACE(p);
        EXPECT_THROW(out.Write(p, Bytes("x")), std::runtime_error);
    }
    EXPECT_FALSE(fs::exists(m_root / "escape.bin"));
    EXPECT_EQ(out.FileCount(), 0);
}

TEST_F(OutputTest, AFailedWriteKeepsTheOldFileAndNamesThePath)
{
    COutput out(m_root);
    out.SetProgress(COutput::EProgress::Quiet);
    out.Write("Env/keep.bin", Bytes("old"));
    // A directory where the target's parent should be: the write cannot happen.
    fs::create_directories(m_root / "Env/blocked.bin");
    try
    {
        out.Write("Env/blocked.bin", Bytes("new"));
        FAIL() << "expected an error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE(std::string(e.what()).find("blocked.bin"), std::string::npos) << e.what();
    }
    // A file in place of a directory.
    EXPECT_THROW(out.Write("Env/keep.bin/child.bin", Bytes("x")), std::runtime_error);
    EXPECT_EQ(Read(m_root / "Env/keep.bin"), "old");
    EXPECT_EQ(Listing(), (std::vector<std::string> { "Env", "Env/blocked.bin", "Env/keep.bin" }));
}
