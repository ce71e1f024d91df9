// Species designs: every shipped design grows within its budgets, and a design error
// names the file, the line and the key.
#include "trees/Trees.h"

#include "treert/TreeModel.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <fstream>

namespace fs = std::filesystem;
using namespace forestgen;

namespace
{
// A small valid design; line numbers below refer to it.
const char* const c_szBase = R"(# test design
[tree]
size = 10.0
seed = 5

[[branch_level]]
length = "BezierSpline 0 1 0 { 2 0 1 1 0 0.3 1 1 1 0 0.3 }"
radius = "BezierSpline 0 0.03 0 { 2 0 1 1 0 0.3 1 1 1 0 0.3 }"
start_angle = "BezierSpline -90 -90 0 { 2 0 0 1 0 0.3 1 0 1 0 0.3 }"
frequency = 10.0
segments = 4

[[branch_level]]
length = "BezierSpline 0 0.3 0 { 2 0 1 1 0 0.3 1 1 1 0 0.3 }"
radius = "BezierSpline 0 0.01 0 { 2 0 1 1 0 0.3 1 1 1 0 0.3 }"
start_angle = "BezierSpline 40 40 0 { 2 0 0 1 0 0.3 1 0 1 0 0.3 }"
frequency = 30.0

[[branch_level]]
segments = 1

[leaves]
[[leaves.texture]]
shape = "oval"
relative_size = [0.05, 0.05, 0.0]
)";

// Fixture for tests that need a design on disk. GoogleTest builds a new object for each test, so
// each gets its own directory, made in SetUp and removed with everything in it by TearDown. The
// usual path is Edit to alter the base text, Write to store it and LoadDesign to read it.
class DesignTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A directory of its own: other builds may run this test at the same time.
        std::string strTemplate = (fs::temp_directory_path() / "forestgen_design_XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so it needs writable characters, and
        // strTemplate holds the real path afterwards. A failure here is fatal, and GoogleTest then
        // skips the test body.
        ASSERT_NE(::mkdtemp(strTemplate.data()), nullptr);
        // Set only once the directory exists, so TearDown never deletes a path this fixture did
        // not make.
        m_dir = strTemplate;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // Stores the text as name.toml and returns its path. The name matters: the tests expect the
    // design and its textures to be called after it. A second call with the same name overwrites
    // the file, so the cases of a loop do not build on one another.
    fs::path Write(const std::string& text, const std::string& name = "Test")
    {
        const fs::path p = m_dir / (name + ".toml");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller loads it.
        std::ofstream(p) << text;
        return p;
    }
    // The base design with the line "from" replaced by "to" (or "to" appended).
    std::string Edit(const std::string& from, const std::string& to)
    {
        std::string s = c_szBase;
        if (from.empty())
            return s + to + "\n";
        // Only the first match is replaced, so the from text must be long enough to pick the
        // intended level. If it is absent, the check below records a failure and replace then
        // throws std::out_of_range, so no case runs on an unedited base.
        const auto pos = s.find(from);
        EXPECT_NE(pos, std::string::npos) << from;
        return s.replace(pos, from.size(), to);
    }
    fs::path m_dir;
};
} // namespace

TEST_F(DesignTest, BaseDesignReadsIntoTheModelValues)
{
    const SDesign d = LoadDesign(Write(c_szBase));
    EXPECT_EQ(d.strName, "Test");
    EXPECT_FLOAT_EQ(d.sModel.m_cTreeInfo.m_fSize, 10.0f);
    // Fatal, because the lines below index into this vector.
    ASSERT_EQ(d.sModel.m_cTreeInfo.m_vBranchLevels.size(), 3u);
    EXPECT_EQ(d.sModel.m_cTreeInfo.m_vBranchLevels[0].m_nSegments, 4);
    EXPECT_FLOAT_EQ(d.sModel.m_cTreeInfo.m_vBranchLevels[1].m_fFrequency, 30.0f);
    // The spline text gives its point count after the brace: "{ 2" is followed by two groups of
    // five numbers.
    EXPECT_EQ(d.sModel.m_cTreeInfo.m_vBranchLevels[0].m_cRadius.PointCount(), 2);
    ASSERT_EQ(d.sModel.m_cTreeInfo.m_cLeafInfo.m_vTextures.size(), 1u);
    // The base design names no textures, so these names must come from the file name: Test.toml
    // gives TestLeaf1.dds and TestBark.dds.
    EXPECT_EQ(d.sModel.m_cTreeInfo.m_cLeafInfo.m_vTextures[0].m_strName, "TestLeaf1.dds");
    EXPECT_EQ(d.sModel.m_cTreeInfo.m_strBarkTexture, "TestBark.dds");
    // The base has no [billboards] table, so this checks a default.
    EXPECT_TRUE(d.sModel.m_b360Billboards);
}

TEST_F(DesignTest, ErrorsNameFileLineAndKey)
{
    struct SCase
    {
        const char* from;
        const char* to;
        int line;
        // The full path of the key. Repeated tables are counted from 1, so branch_level[2] is
        // m_vBranchLevels[1] in the model.
        const char* key;
        const char* what;
    };
    const SCase cases[] = {
        { "seed = 5", "seed = 5\ncolour = 3", 5, "tree.colour", "unknown key" },
        { "size = 10.0", "size = \"tall\"", 3, "tree.size", "expected a number" },
        { "size = 10.0", "size = 1000.0", 3, "tree.size", "outside" },
        { "frequency = 10.0\nsegments = 4", "frequency = 10.0\nsegments = 4.5", 11, "branch_level[1].segments", "whole number" },
        { "frequency = 30.0", "frequency = 30.0\ngravity = 1", 18, "branch_level[2].gravity", "unknown key" },
        { "length = \"BezierSpline 0 0.3 0 { 2", "length = \"BezierSpline 0 0.3 0 { 3", 14, "branch_level[2].length", "fewer than 3" },
        { "length = \"BezierSpline 0 1 0", "length = \"Spline 0 1 0", 7, "branch_level[1].length", "BezierSpline" },
        { "shape = \"oval\"", "shape = \"square\"", 24, "leaves.texture[1].shape", "not one of" },
        { "relative_size = [0.05, 0.05, 0.0]", "relative_size = [0.05, 0.05]", 25, "leaves.texture[1].relative_size", "list of 3" },
        { "", "[lod]\nleaf_lod_levels = 0", 27, "lod.leaf_lod_levels", "outside" },
        { "", "[billboards]\nimages_360 = true", 27, "billboards.images_360", "whole number" },
        { "", "[fronds]\nenabled = true", 26, "fronds.texture", "at least one" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.to);
        const fs::path p = Write(Edit(c.from, c.to));
        try
        {
            LoadDesign(p);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "no error";
        }
        catch (const CDesignError& e)
        {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(p.string() + ":" + std::to_string(c.line) + ":"), std::string::npos) << msg;
            EXPECT_NE(msg.find("'" + std::string(c.key) + "'"), std::string::npos) << msg;
            EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
        }
    }
}

TEST_F(DesignTest, SyntaxErrorNamesTheLine)
{
    const fs::path p = Write(Edit("seed = 5", "seed = = 5"));
    try
    {
        LoadDesign(p);
        FAIL() << "no error";
    }
    catch (const CDesignError& e)
    {
        // Only file and line are checked, since a line that does not parse yields no key to name.
        EXPECT_NE(std::string(e.what()).find(p.string() + ":4:"), std::string::npos) << e.what();
    }
}

// Every shipped design loads, grows, keeps its budgets and its levels of detail, and the
// written model file reads back with the composite map coordinates of its slot.
TEST(ShippedDesigns, GrowWithinBudgets)
{
    // Counted so that an empty or wrong directory cannot pass without testing a design.
    int nDesigns = 0;
    for (const auto& e : fs::directory_iterator(SpeciesDirectory()))
    {
        if (e.path().extension() != ".toml")
            continue;
        ++nDesigns;
        SCOPED_TRACE(e.path().string());
        const SDesign d = LoadDesign(e.path());
        // The 3 is the composite map slot, compared with the stored coordinates below. A slot
        // other than 0 also catches a writer that ignores it.
        CGrownSpecies g(d, 3, 1);
        EXPECT_LE(g.BranchVertices() + g.FrondVertices(), c_nMaxBranchFrondVertices);
        EXPECT_LE(g.Leaves(), c_nMaxLeaves);
        EXPECT_GT(g.BranchVertices() + g.FrondVertices(), 0);
        EXPECT_GE(g.Tree().GetBranchLodCount(), 4);
        // Species without leaves are allowed and have no leaf levels to check.
        if (g.Leaves() > 0)
        {
            EXPECT_GE(g.Tree().GetLeafLodCount(), 4);
        }
        EXPECT_GT(g.Box()[5], 0.5f);

        TreeFileReader r(g.ModelBytes().data(), g.ModelBytes().size());
        STreeModel m;
        ReadTreeModel(r, m, false);
        // Fatal, because reading an empty optional is undefined. It also ends the loop, so later
        // designs are not tried.
        ASSERT_TRUE(m.m_oComposite.has_value());
        EXPECT_TRUE(m.m_b360Billboards);
        EXPECT_TRUE(m.m_bHorizontalBillboard);
        ASSERT_EQ(m.m_oComposite->m_vBillboardCoords.size(), static_cast<std::size_t>(d.n360Images + 1));
        const auto expect = SCompositeLayout::Coords(SCompositeLayout::Billboard(3, 1), false);
        EXPECT_EQ(m.m_oComposite->m_vBillboardCoords[1], expect);
        EXPECT_EQ(m.m_oComposite->m_strName, "CompositeLeafMap.dds");
        ASSERT_TRUE(m.m_oProjection.has_value());
    }
    EXPECT_GE(nDesigns, 8);
}

TEST(CompositeLayout, TilesDoNotOverlapAndStayInside)
{
    std::vector<SCompositeLayout::SRect> v;
    for (int s = 0; s < SCompositeLayout::c_nMaxSpecies; ++s)
    {
        // Nine billboards, two leaf tiles and one frond make twelve rectangles a slot, compared
        // across all slots and not just within one.
        for (int k = 0; k <= 8; ++k)
            v.push_back(SCompositeLayout::Billboard(s, k));
        v.push_back(SCompositeLayout::Leaf(s, 0));
        v.push_back(SCompositeLayout::Leaf(s, 1));
        v.push_back(SCompositeLayout::Frond(s));
    }
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        const auto& a = v[i];
        EXPECT_GE(a.x, 1);
        EXPECT_GE(a.y, 1);
        // x + w is one past the last texel, so together with the minimum of 1 this keeps a
        // one-texel border free around the map.
        EXPECT_LE(a.x + a.w, SCompositeLayout::c_nSize - 1);
        EXPECT_LE(a.y + a.h, SCompositeLayout::c_nSize - 1);
        for (std::size_t j = i + 1; j < v.size(); ++j)
        {
            const auto& b = v[j];
            // The strict comparison demands a gap. A tile at x = 1 with w = 10 ends at texel 10; a
            // neighbour at x = 11 fails (11 < 11 is false), while one at x = 12 passes and leaves
            // texel 11 empty.
            const bool bApart = a.x + a.w < b.x || b.x + b.w < a.x || a.y + a.h < b.y || b.y + b.h < a.y;
            EXPECT_TRUE(bApart) << i << " and " << j;
        }
    }
    // Corner 0 of a vertical billboard is the image's top left; t counts from the bottom.
    const auto r = SCompositeLayout::Billboard(0, 0);
    const auto c = SCompositeLayout::Coords(r, false);
    EXPECT_FLOAT_EQ(c[0], r.x / 2048.0f);
    EXPECT_FLOAT_EQ(c[1], 1.0f - r.y / 2048.0f);
    // Entries 4 and 5 are the corner diagonally opposite, the bottom right. Image rows run
    // downwards and t upwards, hence the 1 minus; a row of 512 would give t = 0.75.
    EXPECT_FLOAT_EQ(c[4], (r.x + r.w) / 2048.0f);
    EXPECT_FLOAT_EQ(c[5], 1.0f - (r.y + r.h) / 2048.0f);
}

TEST_F(DesignTest, DesignsOverTheBudgetsAreRefused)
{
    struct SCase
    {
        std::vector<std::pair<std::string, std::string>> vEdits;
        // Each design must break the budget named here, as no other message is accepted.
        const char* what;
    };
    const SCase cases[] = {
        { { { "frequency = 10.0", "frequency = 200.0" }, { "frequency = 30.0", "frequency = 30.0\nsides = 8\nsegments = 12" } },
          "branch and frond vertices exceed the budget of 20000" },
        { { { "frequency = 10.0", "frequency = 60.0" }, { "frequency = 30.0", "frequency = 400.0" }, { "[leaves]", "[leaves]\ncollision_mode = 0" } },
          "leaves exceed the budget of 4000" },
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string s = c_szBase;
        // Edits apply in order, each to the first match in the text as changed so far, so a
        // replacement must not contain a later from text ahead of its target.
        for (const auto& [from, to] : c.vEdits)
            s.replace(s.find(from), from.size(), to);
        // Outside the try: these designs are valid to load, and the budgets are enforced only when
        // the species is grown.
        const SDesign d = LoadDesign(Write(s));
        try
        {
            CGrownSpecies g(d, 0, 1);
            ADD_FAILURE() << "grown with " << g.BranchVertices() << " vertices and " << g.Leaves() << " leaves";
        }
        catch (const CDesignError& e)
        {
            EXPECT_NE(std::string(e.what()).find(c.what), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("Test.toml"), std::string::npos) << e.what();
        }
    }
}

// Every leaf shape, with one leaf and with a full cluster, paints its leaves from the stem
// at the bottom centre and stays off the top corners: a stray stroke there is a broken
// outline (a NaN point draws a line to the corner and loses the leaf).
TEST(LeafPainter, EveryShapePaintsItsCluster)
{
    constexpr int c_nSize = 124;
    for (const char* szShape : { "oval", "lobed", "birch", "broad", "dead", "needles", "spray" })
        for (int nCount : { 1, 2, 4, 6 })
        {
            SCOPED_TRACE(std::string(szShape) + " x" + std::to_string(nCount));
            SLeafStyle s;
            s.strShape = szShape;
            s.nCount = nCount;
            const CImage img = PaintLeaf(s, 77, c_nSize, c_nSize);
            int nCovered = 0, nCorner = 0;
            bool bFinite = true;
            for (int y = 0; y < c_nSize; ++y)
                for (int x = 0; x < c_nSize; ++x)
                {
                    const SRgba& p = img.At(x, y);
                    // One test covers four channels, because a NaN or infinity in any of them
                    // makes the sum non-finite. It is needed separately, since comparisons with
                    // NaN are false and the counts below would miss it.
                    bFinite = bFinite && std::isfinite(p.r + p.g + p.b + p.a);
                    nCovered += p.a >= 0.33f;
                    // Any paint at all counts here, unlike the 0.33 used for coverage.
                    if (y < 10 && (x < 10 || x >= c_nSize - 10))
                        nCorner += p.a > 0.0f;
                }
            EXPECT_TRUE(bFinite);
            EXPECT_EQ(nCorner, 0) << "paint in a top corner";
            // With 124 by 124 = 15376 pixels, the covered count must lie between 1537 and 13838,
            // which rules out both a nearly empty tile and a filled one.
            EXPECT_GT(nCovered, c_nSize * c_nSize / 10);
            EXPECT_LT(nCovered, c_nSize * c_nSize * 9 / 10);
            // The stem starts near the bottom edge at the centre.
            float fBottom = 0.0f;
            // Rows 116 to 123 and columns 59 to 65; one sufficiently opaque pixel among them is
            // enough.
            for (int y = c_nSize - 8; y < c_nSize; ++y)
                for (int x = c_nSize / 2 - 3; x <= c_nSize / 2 + 3; ++x)
                    fBottom = std::max(fBottom, img.At(x, y).a);
            EXPECT_GT(fBottom, 0.3f) << "no stem at the bottom centre";
        }
}
