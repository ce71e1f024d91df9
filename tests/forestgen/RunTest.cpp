// Forestgen as a user runs it: the same seed gives byte-identical files, another seed
// other trees, and a design error writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace fs = std::filesystem;

namespace
{
struct SRun
{
    int nExit;
    std::string strOutput;
};

SRun RunForestgen(const std::string& strArgs, const std::string& strEnv = "")
{
    const std::string cmd = "env " + strEnv + " " LUMERIA_BIN_DIR "/Forestgen " + strArgs + " 2>&1";
    SRun r { -1, {} };
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.strOutput.append(buf, n);
    const int st = ::pclose(p);
    r.nExit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string Read(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return { std::istreambuf_iterator<char>(f), {} };
}

// Relative path -> contents of every file below dir.
std::map<std::string, std::string> Tree(const fs::path& dir)
{
    std::map<std::string, std::string> m;
    if (!fs::exists(dir))
        return m;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            m[fs::relative(e.path(), dir).string()] = Read(e.path());
    return m;
}

class RunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A directory of its own: other builds may run this test at the same time.
        std::string strTemplate = (fs::temp_directory_path() / "forestgen_run_XXXXXX").string();
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        m_dir = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};
} // namespace

TEST_F(RunTest, SameSeedSameBytesOtherSeedOtherTrees)
{
    // The billboards are rendered by the GL driver: the second run asks it for another
    // thread count, which must not change a byte.
    const SRun a = RunForestgen("--out " + (m_dir / "a").string() + " --seed 7 --only Test_Glade", "LP_NUM_THREADS=1");
    const SRun b = RunForestgen("--out " + (m_dir / "b").string() + " --seed 7 --only Test_Glade", "LP_NUM_THREADS=7");
    const SRun c = RunForestgen("--out " + (m_dir / "c").string() + " --seed 8 --only Test_Glade");
    ASSERT_EQ(a.nExit, 0) << a.strOutput;
    ASSERT_EQ(b.nExit, 0) << b.strOutput;
    ASSERT_EQ(c.nExit, 0) << c.strOutput;
    const auto ta = Tree(m_dir / "a"), tb = Tree(m_dir / "b"), tc = Tree(m_dir / "c");
    // One progress line per file, each with its time.
    EXPECT_NE(a.strOutput.find(" s  Test_Glade/Oak.vrd ("), std::string::npos) << a.strOutput;
    for (const char* f : { "Test_Glade/Oak.vrd", "Test_Glade/Fern.vrd", "Test_Glade/OakBark.dds", "Test_Glade/OakBarkNormal.dds",
                           "Test_Glade/CompositeLeafMap.dds", "Test_Glade/CompositeShadowMap.dds", "Test_Glade/white.dds" })
        EXPECT_TRUE(ta.count(f)) << f;
    ASSERT_EQ(ta.size(), tb.size());
    for (const auto& [k, v] : ta)
    {
        ASSERT_TRUE(tb.count(k)) << k;
        EXPECT_TRUE(v == tb.at(k)) << k << " differs between two runs with one seed";
    }
    int nDiffer = 0;
    for (const char* f : { "Test_Glade/Oak.vrd", "Test_Glade/Pine.vrd", "Test_Glade/Birch.vrd" })
        nDiffer += ta.at(f) != tc.at(f);
    EXPECT_EQ(nDiffer, 3) << "another seed must give other trees";
    EXPECT_NE(ta.at("Test_Glade/CompositeLeafMap.dds"), tc.at("Test_Glade/CompositeLeafMap.dds"));

    // Every model file loads and grows through treeinfo.
    int nModels = 0;
    for (const auto& [k, v] : ta)
    {
        if (fs::path(k).extension() != ".vrd")
            continue;
        ++nModels;
        const std::string cmd = LUMERIA_BIN_DIR "/treeinfo '" + (m_dir / "a" / k).string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << k;
    }
    EXPECT_EQ(nModels, 8);
}

TEST_F(RunTest, DesignErrorLeavesTheOutputUnchanged)
{
    // Designs: the shipped ones, one of them broken.
    const fs::path designs = m_dir / "species";
    fs::create_directories(designs);
    for (const auto& e : fs::directory_iterator(LUMERIA_SOURCE_DIR "/tools/forestgen/species"))
        fs::copy_file(e.path(), designs / e.path().filename());
    {
        std::string s = Read(designs / "Pine.toml");
        // The leaves' spacing, whatever value the design holds.
        const auto pos = s.find("\nspacing = ");
        ASSERT_NE(pos, std::string::npos);
        const auto end = s.find('\n', pos + 1);
        ASSERT_NE(end, std::string::npos);
        s.replace(pos + 1, end - pos - 1, "spacing = -3.0");
        std::ofstream(designs / "Pine.toml") << s;
    }
    const fs::path out = m_dir / "out";
    fs::create_directories(out / "Test_Glade");
    std::ofstream(out / "Test_Glade" / "Oak.vrd") << "an older file";
    const auto before = Tree(out);

    const SRun r = RunForestgen("--out " + out.string() + " --only Test_Glade", "FORESTGEN_SPECIES_DIR=" + designs.string());
    EXPECT_NE(r.nExit, 0);
    EXPECT_NE(r.strOutput.find("Pine.toml:"), std::string::npos) << r.strOutput;
    EXPECT_NE(r.strOutput.find("'leaves.spacing'"), std::string::npos) << r.strOutput;
    EXPECT_TRUE(Tree(out) == before) << "a failed run changed the output directory";
}

TEST_F(RunTest, BadCommandLinesAreRefused)
{
    for (const char* args : { "--seed", "--seed x12", "--seed 99999999999", "--frobnicate", "--only Nowhere" })
    {
        SCOPED_TRACE(args);
        const SRun r = RunForestgen(std::string(args) + " --out " + (m_dir / "x").string());
        EXPECT_EQ(r.nExit, 1) << r.strOutput;
        EXPECT_FALSE(fs::exists(m_dir / "x"));
    }
}
