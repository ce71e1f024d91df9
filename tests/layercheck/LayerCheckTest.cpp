/*
 * Tests a checker that holds includes and link dependencies to a ranked table of layers. Table()
 * parses one fixed table text, which most of the tests share. Check() runs the checker over a
 * scratch tree on disk and turns each violation into its message, so expectations are written as
 * the text a user would read. Path lookup, the include scanner and the link check are also called
 * directly, with no files involved.
 */
#include "LayerCheck.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{

// The columns are rank, name, link targets and paths, the last two as comma lists, with "-" for no
// targets. left and right share rank 3 so that there are peers to test, and src/mixed/ is split
// between dev and top so that a path can match two entries. The text begins with an empty line,
// which the parser has to skip like the "#" line.
const char* const c_szTable = R"(
# low to high
layer 0 base   lum_base             src/base/
layer 1 gfx    lum_gfx              src/platform/gfx/
layer 2 core   lum_core,lum_config  src/core/
layer 3 left   lum_left             src/left/
layer 3 right  lum_right            src/right/
layer 4 dev    lum_dev              src/mixed/Dev.*,src/mixed/Shared.h
layer 5 top    lum_top              src/mixed/,src/top/
layer 6 tools  -                    tools/
system epoxy/  src/platform/gfx/
system ft2build.h src/platform/,tools/
)";

// A function that returns a value can't use ASSERT, so a failed parse is recorded with the
// parser's message and an empty table is returned instead of dereferencing an empty optional.
CLayerTable Table()
{
    std::string strError;
    std::optional<CLayerTable> table = CLayerTable::Parse(c_szTable, strError);
    EXPECT_TRUE(table) << strError;
    return table ? *table : CLayerTable();
}

// A scratch source tree, removed afterwards.
class CScratchTree
{
public:
    CScratchTree()
    {
        // The process id keeps test programs running at the same time apart, and the counter does
        // the same for trees within one process.
        m_root =
            fs::temp_directory_path() / ("layercheck_" + std::to_string(getpid()) + "_" + std::to_string(s_nNext++));
        fs::create_directories(m_root);
    }
    ~CScratchTree() { fs::remove_all(m_root); }
    void Write(const std::string& strPath, const std::string& strText) const
    {
        // An ofstream creates no folders, so the parents are made first. The stream is a
        // temporary, so the file is flushed and closed when the statement ends, before the checker
        // reads it.
        fs::create_directories((m_root / strPath).parent_path());
        std::ofstream(m_root / strPath) << strText;
    }
    const fs::path& Root() const { return m_root; }

private:
    static inline int s_nNext = 0;
    fs::path m_root;
};

// Keeps the checker's own order of violations, which tests comparing the whole list depend on.
std::vector<std::string> Check(const CScratchTree& tree)
{
    std::vector<std::string> vText;
    for (const SLayerViolation& sViolation : CheckSourceTree(Table(), tree.Root(), {"src", "tools"}))
        vText.push_back(FormatViolation(sViolation));
    return vText;
}

} // namespace

TEST(LayerTableTest, PathsGoToTheLongestMatch)
{
    // src/mixed/Dev.cpp matches both "src/mixed/" of top and "src/mixed/Dev.*" of dev; the longer
    // entry wins, wherever it stands in the table.
    const CLayerTable table = Table();
    const struct
    {
        const char* szPath;
        const char* szComponent; // null: in no layer
    } c_aCases[] = {
        {"src/base/Matrix.h", "base"},
        {"src/base/deeper/Thing.cpp", "base"},
        {"src/platform/gfx/Device.cpp", "gfx"},
        {"src/mixed/Dev.cpp", "dev"},
        {"src/mixed/Dev.h", "dev"},
        {"src/mixed/Shared.h", "dev"},
        {"src/mixed/Shared.cpp", "top"},   // a file entry matches only itself
        {"src/mixed/DevTools.cpp", "top"}, // "Dev.*" needs the dot
        {"src/mixed/sub/Dev.cpp", "top"},
        {"tools/anything/main.cpp", "tools"},
        {"src/basement/X.h", nullptr}, // a folder entry needs the separator
        {"src/platform/sound/Sound.cpp", nullptr},
        {"README.md", nullptr},
    };
    for (const auto& sCase : c_aCases)
    {
        const SLayerComponent* pComponent = table.ComponentOfPath(sCase.szPath);
        if (!sCase.szComponent)
            EXPECT_EQ(pComponent, nullptr) << sCase.szPath;
        else
        {
            // ASSERT leaves the test on null, so the next line can dereference the pointer.
            ASSERT_NE(pComponent, nullptr) << sCase.szPath;
            EXPECT_EQ(pComponent->m_strName, sCase.szComponent) << sCase.szPath;
        }
    }
    // Each name in a comma list leads to the same component, while a target the table doesn't list
    // gives null, not an error.
    ASSERT_NE(table.ComponentOfTarget("lum_config"), nullptr);
    EXPECT_EQ(table.ComponentOfTarget("lum_config")->m_strName, "core");
    EXPECT_EQ(table.ComponentOfTarget("GTest::gtest"), nullptr);
}

TEST(LayerTableTest, MalformedTablesAreRefusedWithTheirLine)
{
    const struct
    {
        const char* szText;
        const char* szError;
    } c_aCases[] = {
        {"layer x base - src/base/\n", "line 1: the rank \"x\" is not a number"},
        {"layer 1x base - src/base/\n", "line 1: the rank \"1x\" is not a number"},
        {"\n# fine\nlayer 0 base - -\n", "line 3: the layer base names no path"},
        {"layer 0 a - src/a/\nlayer 1 a - src/b/\n", "line 2: the layer a is named twice"},
        {"layer 0 a src/a/\n", "line 1: expected"},
        {"module 0 a - src/a/\n", "line 1: expected"},
        {"system epoxy/\n", "line 1: expected"},
    };
    for (const auto& sCase : c_aCases)
    {
        std::string strError;
        EXPECT_FALSE(CLayerTable::Parse(sCase.szText, strError)) << sCase.szText;
        EXPECT_TRUE(strError.starts_with(sCase.szError)) << strError;
    }
}

TEST(LayerTableTest, OnlyLowerRanksAndTheComponentItselfMayBeUsed)
{
    const CLayerTable table = Table();
    // Both lookups are dereferenced unchecked, so pass only targets that c_szTable lists.
    auto may = [&](const char* szUser, const char* szUsed) {
        return CLayerTable::MayUse(*table.ComponentOfTarget(szUser), *table.ComponentOfTarget(szUsed));
    };
    EXPECT_TRUE(may("lum_core", "lum_base"));
    // Both targets belong to core, so this is the case of a component using itself.
    EXPECT_TRUE(may("lum_core", "lum_config"));
    EXPECT_TRUE(may("lum_top", "lum_dev"));
    EXPECT_FALSE(may("lum_base", "lum_core"));
    // Equal ranks are refused as well: left and right are both 3.
    EXPECT_FALSE(may("lum_left", "lum_right"));
    EXPECT_FALSE(may("lum_dev", "lum_top"));
}

TEST(IncludeScanTest, DirectivesAreFoundAndCommentsSkipped)
{
    const std::string strSource = "#include \"core/A.h\"\n"         // 1
                                  "  #  include   <vector>\n"       // 2
                                  "// #include \"core/Hidden.h\"\n" // 3
                                  "/* #include \"core/Hidden.h\"\n" // 4
                                  "#include \"core/Hidden.h\"\n"    // 5
                                  "*/ #include \"core/C.h\"\n"      // 6: the comment is a space
                                  "int x; /* open\n"                // 7
                                  "#include \"core/Hidden.h\" */\n" // 8
                                  "#include_next <foo.h>\n"         // 9
                                  "#define X \"#include\"\n"        // 10
                                  "#include <epoxy/gl.h> // GL\n"   // 11
                                  "#include \"\"\n"                 // 12
                                  "#include \"b/B.h\"";             // 13, no newline
    const std::vector<SIncludeLine> vIncludes = ScanIncludes(strSource);
    std::vector<std::string> vFound;
    // Line, opening delimiter and name are joined into one string, such as 2<vector, so a single
    // comparison checks all three and the order too.
    for (const SIncludeLine& sInclude : vIncludes)
        vFound.push_back(std::to_string(sInclude.m_nLine) + (sInclude.m_bAngle ? "<" : "\"") + sInclude.m_strName);
    const std::vector<std::string> vExpected = {"1\"core/A.h", "2<vector", "6\"core/C.h", "11<epoxy/gl.h", "13\"b/B.h"};
    EXPECT_EQ(vFound, vExpected);
}

TEST(LayerCheckTest, IncludesAreJudgedByTheLayersOfBothEnds)
{
    const struct
    {
        const char* szFile;
        const char* szText;
        const char* szViolation; // null: allowed
    } c_aCases[] = {
        {"src/core/Up.cpp", "#include \"left/L.h\"\n",
         "src/core/Up.cpp:1: core (layer 2) includes src/left/L.h of left (layer 3), a higher layer"},
        {"src/left/Peer.cpp", "\n#include <right/R.h>\n",
         "src/left/Peer.cpp:2: left (layer 3) includes src/right/R.h of right (layer 3), a peer at "
         "the same layer"},
        {"src/mixed/Dev.cpp", "#include \"mixed/Top.h\"\n",
         "src/mixed/Dev.cpp:1: dev (layer 4) includes src/mixed/Top.h of top (layer 5), a higher "
         "layer"},
        // Beside the including file first, as the compiler looks.
        {"src/mixed/Shared.h", "#include \"Top.h\"\n",
         "src/mixed/Shared.h:1: dev (layer 4) includes src/mixed/Top.h of top (layer 5), a higher "
         "layer"},
        {"src/strange/X.cpp", "", "src/strange/X.cpp: lies in no layer"},
        {"src/left/Down.cpp", "#include \"core/C.h\"\n#include \"base/B.h\"\n#include \"Own.h\"\n", nullptr},
        {"src/mixed/Top2.cpp", "#include \"mixed/Dev.h\"\n#include \"left/L.h\"\n", nullptr},
        {"tools/t/main.cpp", "#include \"Local.h\"\n#include \"mixed/Top.h\"\n#include <ft2build.h>\n", nullptr},
        {"src/core/Missing.cpp", "#include \"gone/Gone.h\"\n#include \"stb_image.h\"\n", nullptr},
    };
    // Each case gets a new tree, as a file left from an earlier case would add its own violation.
    for (const auto& sCase : c_aCases)
    {
        CScratchTree tree;
        // These common files break no rule by themselves, so whatever is found comes from the
        // case's file. Includes that lead to no file in the tree, such as gone/Gone.h, are not
        // violations.
        tree.Write("src/base/B.h", "");
        tree.Write("src/core/C.h", "#include \"base/B.h\"\n");
        tree.Write("src/left/L.h", "");
        tree.Write("src/left/Own.h", "");
        tree.Write("src/right/R.h", "");
        tree.Write("src/mixed/Dev.h", "");
        tree.Write("src/mixed/Top.h", "");
        tree.Write("tools/t/Local.h", "");
        tree.Write(sCase.szFile, sCase.szText);
        const std::vector<std::string> vFound = Check(tree);
        // The message is evaluated only when the expectation fails, that is when vFound has a
        // front element.
        if (!sCase.szViolation)
            EXPECT_TRUE(vFound.empty()) << sCase.szFile << ": " << vFound.front();
        else
        {
            ASSERT_EQ(vFound.size(), 1u) << sCase.szFile;
            EXPECT_TRUE(vFound[0].starts_with(sCase.szViolation)) << vFound[0];
        }
    }
}

TEST(LayerCheckTest, RestrictedSystemHeadersStayInTheirFolders)
{
    CScratchTree tree;
    // Internal.h may include the restricted header because it lies in the permitted folder.
    // Leaky.h passes it on and Public.h doesn't, which is the difference between Leak.cpp and
    // Fine.cpp below.
    tree.Write("src/platform/gfx/Internal.h", "#include <epoxy/gl.h>\n");
    tree.Write("src/platform/gfx/Public.h", "#include \"platform/gfx/Clean.h\"\n");
    tree.Write("src/platform/gfx/Clean.h", "");
    tree.Write("src/platform/gfx/Leaky.h", "#include \"Internal.h\"\n");
    tree.Write("src/platform/gfx/Device.cpp", "#include \"platform/gfx/Internal.h\"\n");
    tree.Write("src/core/Fine.cpp", "#include \"platform/gfx/Public.h\"\n");
    tree.Write("src/core/Direct.cpp", "#include <ft2build.h>\n#include <epoxy/egl.h>\n");
    // The chain is Leaky.h, Internal.h, <epoxy/gl.h>. The message names Leaky.h, the header
    // included here, not the one that holds the system include.
    tree.Write("src/core/Leak.cpp", "#include \"platform/gfx/Leaky.h\"\n");
    // Reported once where it leaves the folder, not again at every user above.
    tree.Write("src/core/Wrap.h", "#include \"platform/gfx/Leaky.h\"\n");
    tree.Write("src/left/User.cpp", "#include \"core/Wrap.h\"\n");
    // ft2build.h is also open to tools/, so only the second line is reported.
    tree.Write("tools/t/Font.cpp", "#include <ft2build.h>\n#include <epoxy/gl.h>\n");
    const std::vector<std::string> vExpected = {
        "src/core/Direct.cpp:1: includes <ft2build.h>, kept to src/platform/",
        "src/core/Direct.cpp:2: includes <epoxy/egl.h>, kept to src/platform/gfx/",
        "src/core/Leak.cpp:1: reaches <epoxy/gl.h> through src/platform/gfx/Leaky.h, kept to "
        "src/platform/gfx/",
        "src/core/Wrap.h:1: reaches <epoxy/gl.h> through src/platform/gfx/Leaky.h, kept to "
        "src/platform/gfx/",
        "tools/t/Font.cpp:2: includes <epoxy/gl.h>, kept to src/platform/gfx/",
    };
    EXPECT_EQ(Check(tree), vExpected);
}

TEST(LayerCheckTest, FoldersNotYetMadeAreTolerated)
{
    CScratchTree tree;
    tree.Write("src/base/B.h", "");
    // Only src exists here. The absent tools, which has a layer, and nowhere, which has none, must
    // both be passed over without an error.
    EXPECT_TRUE(CheckSourceTree(Table(), tree.Root(), {"src", "tools", "nowhere"}).empty());
}

TEST(LayerCheckTest, TargetsLinkOnlyTargetsBeneathThem)
{
    // Maps a target to its folder and the targets it links. A target the table names takes that
    // layer; otherwise its folder decides, so lum_extra counts as left. some_test lies in no layer
    // and may link anything, and links to outside targets such as Threads::Threads are ignored.
    const std::map<std::string, STargetLinks> mapLinks = {
        {"lum_core", {"src/core", {"lum_base", "lum_gfx", "Threads::Threads"}}},
        {"lum_config", {"src/core", {"lum_core"}}},
        {"lum_base", {"src/base", {"lum_top"}}},
        {"lum_left", {"src/left", {"lum_right", "lum_core"}}},
        {"some_test", {"tests/x", {"lum_top", "GTest::gtest"}}},
        // Unnamed targets go by their folder.
        {"a_tool", {"tools/a", {"lum_top", "lum_dev"}}},
        {"lum_extra", {"src/left", {"lum_top"}}},
        {"lum_topper", {"src/top", {"lum_extra", "a_tool"}}},
    };
    std::vector<std::string> vFound;
    for (const SLayerViolation& sViolation : CheckTargetLinks(Table(), mapLinks))
        vFound.push_back(FormatViolation(sViolation));
    // In order of target name, as the map iterates. lum_topper is reported for a_tool (layer 6)
    // but not for lum_extra, which its folder puts in layer 3.
    const std::vector<std::string> vExpected = {
        "target lum_base: base (layer 0) links lum_top of top (layer 5), a higher layer",
        "target lum_extra: left (layer 3) links lum_top of top (layer 5), a higher layer",
        "target lum_left: left (layer 3) links lum_right of right (layer 3), a peer at the same "
        "layer",
        "target lum_topper: top (layer 5) links a_tool of tools (layer 6), a higher layer",
    };
    EXPECT_EQ(vFound, vExpected);
}
