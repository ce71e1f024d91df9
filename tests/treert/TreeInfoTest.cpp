// treeinfo as a user runs it: JSON of a written model, stable across runs, and errors.

#include "ReferenceTrees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace
{
struct SRun
{
    std::string m_strOut;
    int m_nExit;
};

SRun RunTreeinfo(const std::string& strArgs)
{
    std::string strCommand = std::string(LUMERIA_BIN_DIR) + "/treeinfo " + strArgs + " 2>/dev/null";
    std::FILE* p = popen(strCommand.c_str(), "r");
    SRun r { "", -1 };
    if (p == nullptr)
        return r;
    char sz[4096];
    while (std::size_t n = std::fread(sz, 1, sizeof sz, p))
        r.m_strOut.append(sz, n);
    int nStatus = pclose(p);
    r.m_nExit = WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
    return r;
}

std::string WriteModel(const STreeModel& m, const char* szName)
{
    std::string strPath = testing::TempDir() + szName;
    auto v = ModelBytes(m);
    std::FILE* f = std::fopen(strPath.c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
    return strPath;
}
}

TEST(TreeInfoTest, PrintsTheGrownTreeAsJson)
{
    std::string strPath = WriteModel(MakeBroadleaf(), "treeinfo_broadleaf.vrd");
    SRun a = RunTreeinfo(strPath);
    ASSERT_EQ(a.m_nExit, 0) << a.m_strOut;
    for (const char* sz : { "{\"seed\": 4242, \"size\": ", "\"bbox\": [", "\"billboard_width\": ", "\"branches\": {\"lods\": 6, \"vertices\": ",
                            "\"fronds\": {\"lods\": 0, \"vertices\": 0, \"triangles\": []}", "\"leaves\": {\"lods\": 4, \"leaves\": [",
                            "\"collision\": [{\"type\": \"capsule\", \"position\": [0, 0, 0], \"dimensions\": [1.20000005, 12, 0]}]",
                            "\"textures\": {\"bark\": \"bark.png\", \"leaves\": [\"oak_leaf_a.png\", \"oak_leaf_b.png\"], \"fronds\": [], "
                            "\"composite\": \"broadleaf_composite.png\", \"self_shadow\": \"broadleaf_shadow.png\"}",
                            "\"user_text\": [\"broadleaf reference tree\"]}\n" })
        EXPECT_NE(a.m_strOut.find(sz), std::string::npos) << sz << "\n" << a.m_strOut;
    // The same file gives the same output in another process; another seed another tree.
    EXPECT_EQ(RunTreeinfo(strPath).m_strOut, a.m_strOut);
    SRun b = RunTreeinfo(strPath + " --seed 77");
    EXPECT_EQ(b.m_strOut.rfind("{\"seed\": 77,", 0), 0u);
    EXPECT_NE(b.m_strOut, a.m_strOut);
    EXPECT_NE(a.m_strOut.find("\"billboards\": {\"images\": 2, \"horizontal\": false, \"all_around\": false}"), std::string::npos);

    // At the far end only the billboard remains; nearest, the first levels alone.
    SRun cFar = RunTreeinfo(strPath + " --lod 0");
    EXPECT_NE(cFar.m_strOut.find("\"selection\": {\"lod\": 0, \"branches\": {\"index\": -1, \"alpha\": 255}, \"fronds\": "
                                 "{\"index\": -1, \"alpha\": 255}, \"leaves\": [null, null], \"billboards\": [{\"alpha\": 84}, null], "
                                 "\"horizontal\": null}}\n"),
              std::string::npos)
        << cFar.m_strOut;
    SRun cNear = RunTreeinfo(strPath + " --lod 1");
    EXPECT_NE(cNear.m_strOut.find("\"branches\": {\"index\": 0, \"alpha\": 84}, \"fronds\": {\"index\": -1, \"alpha\": 84}, "
                                  "\"leaves\": [{\"index\": 0, \"alpha\": 84}, null], \"billboards\": [null, null]"),
              std::string::npos)
        << cNear.m_strOut;
    EXPECT_EQ(RunTreeinfo(strPath + " --lod 1.5").m_nExit, 2);
    std::remove(strPath.c_str());
}

TEST(TreeInfoTest, ErrorsAreTheRuntimesText)
{
    SRun a = RunTreeinfo("/nonexistent/t.vrd");
    EXPECT_EQ(a.m_nExit, 1);
    EXPECT_EQ(a.m_strOut, "{\"error\": \"CArbolixRT::Load Tree - failed to load file '/nonexistent/t.vrd' [No such file or directory]\"}\n");

    STreeModel m = MakeSapling();
    m.m_cTreeInfo.m_vBranchLevels[0].m_nSides = 0;
    std::string strPath = WriteModel(m, "treeinfo_bad.vrd");
    SRun b = RunTreeinfo(strPath);
    EXPECT_EQ(b.m_nExit, 1);
    EXPECT_EQ(b.m_strOut, "{\"error\": \"CArbolixRT::Compute - failed [branch level 0 needs at least one side]\"}\n");
    std::remove(strPath.c_str());
    EXPECT_EQ(RunTreeinfo("").m_nExit, 2);
}

TEST(TreeInfoTest, OutputStaysJsonForOddFileValues)
{
    // Collision values are passed on as the file holds them; names may be in a one-byte
    // code page or in UTF-8.
    STreeModel m = MakeSapling();
    m.m_oCollision = { { 0, { std::nanf(""), 1.0f, 2.0f }, { HUGE_VALF, 0.0f, 0.0f } } };
    m.m_cTreeInfo.m_strBarkTexture = "\xe9" "corce.png";
    m.m_cTreeInfo.m_cLeafInfo.m_vTextures = { CLeafTexture() };
    m.m_cTreeInfo.m_cLeafInfo.m_vTextures[0].m_strName = "\xc3\xa9rable.png";
    std::string strPath = WriteModel(m, "treeinfo_odd.vrd");
    SRun a = RunTreeinfo(strPath);
    EXPECT_EQ(a.m_nExit, 0) << a.m_strOut;
    EXPECT_NE(a.m_strOut.find("{\"type\": \"sphere\", \"position\": [null, 1, 2], \"dimensions\": [null, 0, 0]}"), std::string::npos)
        << a.m_strOut;
    EXPECT_NE(a.m_strOut.find("\"bark\": \"\\u00e9corce.png\", \"leaves\": [\"\xc3\xa9rable.png\"]"), std::string::npos) << a.m_strOut;
    std::remove(strPath.c_str());
}
