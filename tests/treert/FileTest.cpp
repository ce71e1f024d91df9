// Tree model files: defaults, round trip through the writer, every reader message, and
// truncated or corrupted bytes.

#include "ReferenceTrees.h"
#include "treert/ArbolixRT.h"
#include "treert/TreeFileWriter.h"
#include "treert/TreeGrowth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

namespace
{
using Bytes = std::vector<unsigned char>;

std::string LoadError(const Bytes& v)
{
    CArbolixRT t;
    if (t.LoadTree(v.data(), static_cast<unsigned>(v.size())))
        return "loaded";
    return CArbolixRT::GetLastErrorText();
}

// Header and core sections ending in 1001, with one branch level when asked.
CTreeFileWriter Core(bool bOneLevel = false)
{
    CTreeFileWriter w;
    w.Header();
    if (bOneLevel)
        w.Token(1002).Token(1014).Int(1).Token(1016).Token(1017).Token(1015).Token(1003);
    w.Token(1001);
    return w;
}

STreeModel Read(const Bytes& v)
{
    TreeFileReader r(v.data(), v.size());
    STreeModel m;
    ReadTreeModel(r, m, false);
    return m;
}
}

TEST(TreeFileTest, HeaderOnlyKeepsEveryDefault)
{
    STreeModel m = Read(Core().Take());
    const CTreeInfo& ti = m.m_cTreeInfo;
    EXPECT_TRUE(ti.m_vBranchLevels.empty());
    EXPECT_EQ(ti.m_uiSeed, 1u);
    EXPECT_EQ(ti.m_cLeafInfo.m_fSecondaryThreshold, 0.75f);
    EXPECT_EQ(ti.m_cLeafInfo.m_nCollisionMode, 2);
    EXPECT_EQ(ti.m_cLeafInfo.m_nLodLevels, 4);
    EXPECT_EQ(ti.m_cWindInfo.m_fStrength, 0.25f);
    EXPECT_EQ(ti.m_cWindInfo.m_cStored, CVec3(-22.5f, 22.5f, 1.0f));
    EXPECT_EQ(ti.m_nBranchLodLevels, 6);
    EXPECT_EQ(ti.m_fAlwaysKeptFraction, 0.05f);
    EXPECT_EQ(ti.m_nWindLevel, 1);
    EXPECT_EQ(m.m_cLighting.m_afBranchMaterial[0], 0.8f);
    EXPECT_EQ(m.m_cLighting.m_afLeafMaterial[3], 0.5f);
    EXPECT_EQ(m.m_cLighting.m_fLeafLightScale, 0.5f);
    EXPECT_EQ(m.m_nLodMode, 1);
    EXPECT_EQ(m.m_fTransitionStart, 0.07f);
    EXPECT_EQ(m.m_fTransitionLength, 0.7f);
    EXPECT_EQ(m.m_sFronds.m_nLodLevels, 4);
    EXPECT_EQ(m.m_sFronds.m_cProfile.PointCount(), 3);
    EXPECT_FALSE(m.m_oComposite || m.m_oProjection || m.m_oCollision);

    CBranchLevel l = Read(Core(true).Take()).m_cTreeInfo.m_vBranchLevels.at(0);
    EXPECT_EQ(l.m_nSides, 6);
    EXPECT_EQ(l.m_nSegments, 3);
    EXPECT_EQ(l.m_fFirstChild, 0.3f);
    EXPECT_TRUE(l.m_bAroundAbsolute);
    EXPECT_FALSE(l.m_bAlongAbsolute);
    EXPECT_EQ(l.m_sFlares.m_fWidth, 30.0f);
    EXPECT_EQ(l.m_cLength.PointCount(), 0);
}

TEST(TreeFileTest, WriterRoundTripsEverySection)
{
    STreeModel m = MakeBroadleaf();
    m.m_cTreeInfo.m_bHasLeafLod = true;
    CLodLeaf l;
    l.m_cPosition = { 1.0f, 2.0f, 3.0f };
    l.m_uiColor = 0x80402010u;
    l.m_nAngleGroup = 2;
    l.m_ucTexEntry = 3;
    l.m_fWindWeight = 51.0f / 255.0f;
    m.m_cTreeInfo.m_vLeafLods = { { l, l }, { l }, {}, {} };
    m.m_sFronds.m_bEnabled = true;
    m.m_sFronds.m_vTextures = { { "fern.png", 0.4f, 1.5f, -10.0f, 10.0f } };
    m.m_nLodMode = 3;
    m.m_fRockScale = 0.25f;
    m.m_oWindWeightFlag = true;
    m.m_oComposite->m_afHorizontal = { 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f };
    m.m_b360Billboards = true;
    m.m_oCollision->push_back({ 2, { 1, 2, 3 }, { 4, 5, 6 } });
    m.m_oCollision->push_back({ 0, { 7, 8, 9 }, { 10, 0, 0 } });

    Bytes v = WriteTreeModel(m);
    STreeModel r = Read(v);
    // Whatever the reader took in, the writer puts out again byte for byte.
    EXPECT_EQ(WriteTreeModel(r), v);
    EXPECT_EQ(r.m_cTreeInfo.m_vBranchLevels.size(), 4u);
    EXPECT_EQ(r.m_cTreeInfo.m_vBranchLevels[0].m_cLength.Text(), m.m_cTreeInfo.m_vBranchLevels[0].m_cLength.Text());
    EXPECT_EQ(r.m_cTreeInfo.m_vBranchLevels[0].m_sFlares.m_nCount, 4);
    EXPECT_EQ(r.m_cTreeInfo.m_vLeafLods.size(), 4u);
    EXPECT_EQ(r.m_cTreeInfo.m_vLeafLods[0][1].m_uiColor, 0x80402010u);
    EXPECT_EQ(r.m_cTreeInfo.m_vLeafLods[0][1].m_cPosition, CVec3(1, 2, 3));
    EXPECT_FLOAT_EQ(r.m_cTreeInfo.m_vLeafLods[0][0].m_fWindWeight, 0.2f);
    EXPECT_EQ(r.m_cTreeInfo.m_cLeafInfo.m_vTextures.at(1).m_bSecondary, true);
    EXPECT_EQ(r.m_sFronds.m_vTextures.at(0).m_fMinAngle, -10.0f);
    EXPECT_EQ(r.m_oCollision->size(), 3u);
    EXPECT_EQ(r.m_oCollision->at(1).m_cDimensions, CVec3(4, 5, 6));
    EXPECT_EQ(r.m_oComposite->m_afHorizontal[7], 0.8f);
    EXPECT_EQ(r.m_oProjection->m_strName, "broadleaf_shadow.png");
    EXPECT_EQ(r.m_vUserText, m.m_vUserText);
    EXPECT_TRUE(r.m_b360Billboards);
    EXPECT_EQ(r.m_oWindWeightFlag, std::optional<bool>(true));
    EXPECT_EQ(r.m_nLodMode, 3);
}

TEST(TreeFileTest, ReaderMessagesAreExact)
{
    struct SCase
    {
        const char* m_szMessage;
        std::function<void(CTreeFileWriter&)> m_fnWrite;
    };
    const SCase c_asCases[] = {
        { "missing begin_file token", [](CTreeFileWriter& w) { w.Int(999); } },
        { "not a valid Arbolix VRD file", [](CTreeFileWriter& w) { w.Token(1000).String("__KelVrd_01_"); } },
        // A header cut short or with a wild length has no magic to match either.
        { "not a valid Arbolix VRD file", [](CTreeFileWriter& w) { w.Token(1000); } },
        { "not a valid Arbolix VRD file", [](CTreeFileWriter& w) { w.Token(1000).Int(12).String("__Kel"); } },
        { "not a valid Arbolix VRD file", [](CTreeFileWriter& w) { w.Token(1000).Int(-1).String("__KelVrd_02_"); } },
        { "not a valid Arbolix VRD file", [](CTreeFileWriter& w) { w.Token(1000).Int(1 << 30).String("__KelVrd_02_"); } },
        { "malformed Arbolix VRD file", [](CTreeFileWriter& w) { w.Header().Token(1005); } },
        { "malformed general tree information", [](CTreeFileWriter& w) { w.Header().Token(1002).Token(9999); } },
        // Cut inside an item: the branch level count missing, a branch item without its value.
        { "unexpected end of data inside an item of the Arbolix VRD file",
          [](CTreeFileWriter& w) { w.Header().Token(1002).Token(1014); } },
        { "unexpected end of data inside an item of the Arbolix VRD file",
          [](CTreeFileWriter& w) { w.Header().Token(1002).Token(1014).Int(1).Token(1016).Token(6001); } },
        { "malformed branch data", [](CTreeFileWriter& w) { w.Header().Token(1002).Token(1014).Int(1).Token(1017); } },
        { "malformed branch data",
          [](CTreeFileWriter& w) { w.Header().Token(1002).Token(1014).Int(1).Token(1016).Token(1017).Token(9); } },
        { "malformed general branch information",
          [](CTreeFileWriter& w) { w.Header().Token(1002).Token(1014).Int(1).Token(1016).Token(6999); } },
        { "malformed general leaf information", [](CTreeFileWriter& w) { w.Header().Token(1004).Token(3999); } },
        { "malformed single leaf information",
          [](CTreeFileWriter& w) { w.Header().Token(1004).Token(1009).Int(0).Int(1).Int(0).Token(4999); } },
        { "malformed general wind information", [](CTreeFileWriter& w) { w.Header().Token(1011).Token(5999); } },
        { "too many leaf lod levels",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(7000).Int(1).Token(7002).Token(7003).Token(7002); } },
        { "malformed leaf lod data", [](CTreeFileWriter& w) { w.Header().Token(1001).Token(7000).Int(2).Token(7009); } },
        { "malformed leaf lod data",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(7000).Int(1).Token(7002).Token(7005); } },
        { "malformed billboard leaf",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(7000).Int(1).Token(7002).Token(7004).Token(7014); } },
        { "malformed lighting information", [](CTreeFileWriter& w) { w.Header().Token(1001).Token(8000).Token(8999); } },
        { "malformed lod info", [](CTreeFileWriter& w) { w.Header().Token(1001).Token(9000).Token(9999); } },
        { "premature end of file reached parsing new lod info",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(9000).Item(9002, 1); } },
        { "malformed engine lod data",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(9000).Token(9005).Token(9999); } },
        { "malformed texture coord info", [](CTreeFileWriter& w) { w.Header().Token(1001).Token(10000).Token(10999); } },
        { "premature end of file reached parsing texture coordinate info",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(10000).Item(10006, true); } },
        { "malformed new wind info", [](CTreeFileWriter& w) { w.Header().Token(1001).Token(11000).Token(11999); } },
        { "premature end of file reached parsing new wind info",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(11000).Item(11002, 2); } },
        { "malformed collision object info", [](CTreeFileWriter& w) { w.Header().Token(1001).Token(12000).Token(12001); } },
        { "premature end of file reached parsing collision object info",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(12000).Token(12002).Vec3({ 1, 2, 3 }).Float(4); } },
        { "malformed collision object info",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(12000).Token(12002).Vec3({}).Float(1).Token(5); } },
        { "malformed frond info (token 13999)", [](CTreeFileWriter& w) { w.Header().Token(1001).Token(13000).Token(13999); } },
        { "malformed frond texture information (token 14999)",
          [](CTreeFileWriter& w) { w.Header().Token(1001).Token(13000).Token(13008).Int(1).Int(0).Token(14999); } },
        { "malformed texture controls",
          [](CTreeFileWriter& w) {
              w.Header().Token(1002).Token(1014).Int(1).Token(1016).Token(1017).Token(1015).Token(1003).Token(1001);
              w.Token(15000).Token(15003);
          } },
        { "malformed flare info",
          [](CTreeFileWriter& w) {
              w.Header().Token(1002).Token(1014).Int(1).Token(1016).Token(1017).Token(1015).Token(1003).Token(1001);
              w.Token(16000).Item(16002, 1.0f).Token(16004);
          } },
        { "malformed frond info (token 18999)", [](CTreeFileWriter& w) { w.Header().Token(1001).Token(18000).Token(18999); } },
    };
    for (const SCase& c : c_asCases)
    {
        CTreeFileWriter w;
        c.m_fnWrite(w);
        EXPECT_EQ(LoadError(w.Take()), std::string("CArbolixRT::LoadTree - failed [") + c.m_szMessage + " []]");
    }
}

TEST(TreeFileTest, TrailingSectionsEndQuietly)
{
    // An unknown token ends parsing; the rest is ignored.
    EXPECT_EQ(LoadError(Core().Token(4711).Token(8000).Token(8999).Take()), "loaded");
    // A second composite form without a first one consumes nothing: its first item ends parsing.
    Bytes v = Core().Token(20000).Item(20002, std::string("x.png")).Token(20001).Token(8000).Item(8002, 1).Token(8001).Take();
    EXPECT_EQ(LoadError(v), "loaded");
    EXPECT_EQ(Read(v).m_cLighting.m_nBranchMethod, 0);
    // A file may end between trailing sections.
    EXPECT_EQ(LoadError(Core().Token(11000).Item(11002, 2).Token(11001).Take()), "loaded");
}

TEST(TreeFileTest, SeedsAndNames)
{
    auto withSeed = [](int n) {
        CTreeFileWriter w;
        w.Header().Token(1002).Item(2005, n).Item(2000, std::string("C:\\trees\\bark/oak bark.png")).Token(1003).Token(1001);
        return Read(w.Take());
    };
    EXPECT_EQ(withSeed(1).m_cTreeInfo.m_uiSeed, 1u);
    EXPECT_EQ(withSeed(777).m_cTreeInfo.m_uiSeed, 777u);
    unsigned uiDrawn = withSeed(0).m_cTreeInfo.m_uiSeed;
    EXPECT_GE(uiDrawn, 2u);
    EXPECT_LT(uiDrawn, 1000000u);
    EXPECT_EQ(withSeed(5).m_cTreeInfo.m_strBarkTexture, "oak bark.png");
    EXPECT_EQ(StripDirectory("a\\b\\c.png"), "c.png");
}

TEST(TreeFileTest, LoadingAPathReportsMissingAndEmptyFiles)
{
    CArbolixRT t;
    EXPECT_FALSE(t.LoadTree(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(t.LoadTree("/nonexistent/dir/tree.vrd"));
    EXPECT_STREQ(CArbolixRT::GetLastErrorText(),
                 "CArbolixRT::Load Tree - failed to load file '/nonexistent/dir/tree.vrd' [No such file or directory]");

    std::string strPath = testing::TempDir() + "treert_empty.vrd";
    std::FILE* f = std::fopen(strPath.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_FALSE(t.LoadTree(strPath.c_str()));
    EXPECT_EQ(std::string(CArbolixRT::GetLastErrorText()), "CArbolixRT::Load Tree - empty file '" + strPath + "'");

    // A directory opens as a stream on this system but is no file to load.
    std::string strDir = testing::TempDir();
    EXPECT_FALSE(t.LoadTree(strDir.c_str()));
    EXPECT_EQ(std::string(CArbolixRT::GetLastErrorText()),
              "CArbolixRT::Load Tree - failed to load file '" + strDir + "' [Is a directory]");

    Bytes v = ModelBytes(MakeSapling());
    f = std::fopen(strPath.c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), f);
    std::fclose(f);
    EXPECT_TRUE(t.LoadTree(strPath.c_str()));
    std::remove(strPath.c_str());
}

TEST(TreeFileTest, TruncatedAndCorruptedFilesNeverReadOutsideTheData)
{
    Bytes v = ModelBytes(MakeBroadleaf());
    int nLoaded = 0;
    for (std::size_t n = 0; n < v.size(); ++n)
    {
        Bytes cut(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
        std::string str = LoadError(cut);
        if (str == "loaded")
            ++nLoaded;
        else
            ASSERT_EQ(str.rfind("CArbolixRT::LoadTree - failed [", 0), 0u) << n;
    }
    // Cuts between trailing sections load; cuts inside core sections do not.
    EXPECT_GT(nLoaded, 5);
    EXPECT_LT(nLoaded, static_cast<int>(v.size()) / 2);

    std::mt19937 cGen(7);
    for (int i = 0; i < 300; ++i)
    {
        Bytes c = v;
        for (int k = 0; k < 4; ++k)
            c[cGen() % c.size()] = static_cast<unsigned char>(cGen());
        CArbolixRT t;
        if (t.LoadTree(c.data(), static_cast<unsigned>(c.size())))
            t.Compute(nullptr, 1, true);
    }
}

TEST(TreeFileTest, SecondLoadReplacesUserTextAndLeavesTheWindFlagToItsFile)
{
    const Bytes vFlagged = Core().Token(19000).Item(19002, std::string("first")).Token(19001).Item(22000, true).Take();
    const Bytes vPlain = Core().Token(19000).Item(19002, std::string("second")).Token(19001).Take();
    CArbolixRT t;
    ASSERT_TRUE(t.LoadTree(vFlagged.data(), static_cast<unsigned>(vFlagged.size())));
    ASSERT_TRUE(t.LoadTree(vFlagged.data(), static_cast<unsigned>(vFlagged.size())));
    EXPECT_EQ(t.GetUserTextCount(), 1);
    EXPECT_TRUE(RuntimeGlobals().m_bWindWeightFlag);

    // Another species clears the flag; reloading the first tree from a file without the
    // token must not bring back the earlier file's value.
    const Bytes vCleared = Core().Item(22000, false).Take();
    CArbolixRT u;
    ASSERT_TRUE(u.LoadTree(vCleared.data(), static_cast<unsigned>(vCleared.size())));
    ASSERT_TRUE(t.LoadTree(vPlain.data(), static_cast<unsigned>(vPlain.size())));
    EXPECT_FALSE(RuntimeGlobals().m_bWindWeightFlag);
    ASSERT_EQ(t.GetUserTextCount(), 1);
    EXPECT_STREQ(t.GetUserText(0), "second");
}
