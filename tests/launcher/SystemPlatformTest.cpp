// The launcher's system services on a real file system, with real processes.

#include "launcher/SystemPlatform.h"

#include "launcher/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace
{
namespace fs = std::filesystem;
using launcher_test::CScratchDir;
using launcher_test::WaitForRecord;

// Exercises directory listing, program starting and the default settings with real files,
// processes and environment variables. Most tests build a small tree in a scratch directory or
// change variables, call the platform or the launcher on top of it, and compare the results.
// Environment variables belong to the whole test process, so the tests that set them also unset
// them at the end. This helper creates a small file, or overwrites an existing one, so that a tree
// has something to list.
void Touch(const fs::path& sPath)
{
    std::ofstream(sPath) << "# environment\n";
}

TEST(SystemPlatform, ListsInNameOrderAndMarksDirectories)
{
    CScratchDir cDir;
    // Created out of name order, so the sorted result below cannot come from the order of
    // creation.
    fs::create_directory(cDir.Path() / "b_dir");
    fs::create_directory(cDir.Path() / "a_dir");
    Touch(cDir.Path() / "c.env");
    // A link to a directory has to count as a directory, so that linked environments are found
    // too.
    fs::create_directory_symlink(cDir.Path() / "a_dir", cDir.Path() / "d_link");

    CSystemPlatform cPlatform;
    const auto ovItems = cPlatform.ListDirectory(cDir.Path().string() + "/");
    ASSERT_TRUE(ovItems);
    std::vector<std::pair<std::string, bool>> vSeen;
    for (const auto& sItem : *ovItems)
        vSeen.emplace_back(sItem.m_strName, sItem.m_bDirectory);
    EXPECT_EQ(vSeen, (std::vector<std::pair<std::string, bool>>{
                         {"a_dir", true}, {"b_dir", true}, {"c.env", false}, {"d_link", true}}));
    EXPECT_FALSE(cPlatform.ListDirectory((cDir.Path() / "missing").string()));
}

// Sends an awkward directory name through scan, selection and start. Had a shell been involved,
// the semicolon would have ended one command and begun another that creates a file named injected.
TEST(SystemPlatform, ShellCharactersReachTheDemoAsOneUnchangedArgument)
{
    // A directory name that a command interpreter would split, unquote and run.
    const std::string strOdd = "Odd \"Forest\"; touch injected";
    CScratchDir cDir;
    const fs::path sForests = cDir.Path() / "forests";
    fs::create_directories(sForests / strOdd);
    Touch(sForests / strOdd / "high_detail.env");
    const fs::path sRecord = cDir.Path() / "record.txt";
    // Set before the demo is started, since the child inherits the environment as it is at that
    // moment.
    ASSERT_EQ(setenv("STARTPAD_FAKE_DEMO_RECORD", sRecord.c_str(), 1), 0);

    SStartpadSettings sSettings;
    sSettings.m_strForestsDir = sForests.string() + "/";
    sSettings.m_strDemoProgram = STARTPAD_FAKE_DEMO;
    CSystemPlatform cPlatform;
    CStartpad cStartpad(sSettings, cPlatform);
    ASSERT_TRUE(cStartpad.ScanEnvironments());
    cStartpad.FillConfigurations();
    cStartpad.ExecuteDemo();

    // Waiting for the record also ensures that the demo has run before the checks for a stray
    // file.
    const auto ovArgs = WaitForRecord(sRecord);
    ASSERT_TRUE(ovArgs);
    EXPECT_EQ(*ovArgs, (std::vector<std::string>{sSettings.m_strForestsDir + strOdd, "high_detail.env", "-res", "1280",
                                                 "1024", "-fullscreen", "-audio", "-gamma", "1"}));
    EXPECT_FALSE(fs::exists("injected"));
    EXPECT_FALSE(fs::exists(cDir.Path() / "injected"));
    unsetenv("STARTPAD_FAKE_DEMO_RECORD");
}

// A failed start has to show in the return value, whether the path does not exist, the name is not
// on PATH or the list is empty. The last line shows that a bare name is looked up on PATH.
TEST(SystemPlatform, ProgramsThatCannotStartAreReported)
{
    CSystemPlatform cPlatform;
    EXPECT_FALSE(cPlatform.StartProgram({"/nonexistent/startpad-editor"}));
    EXPECT_FALSE(cPlatform.StartProgram({"startpad-no-such-program-on-path"}));
    EXPECT_FALSE(cPlatform.StartProgram({}));
    EXPECT_TRUE(cPlatform.StartProgram({"true"}));
}

TEST(SystemPlatform, EditorComesFromVisualThenEditorThenXdgOpen)
{
    struct SCase
    {
        const char* m_szVisual; // nullptr: unset
        const char* m_szEditor;
        std::vector<std::string> m_vExpected;
    };
    // A value that is empty or all blanks counts as unset, and runs of blanks separate words
    // without producing empty ones: the second case falls through to EDITOR and yields two words.
    const SCase asCases[] = {
        {"code --wait", "nano", {"code", "--wait"}},
        {"", "  emacs  -nw ", {"emacs", "-nw"}},
        {nullptr, "vi", {"vi"}},
        {nullptr, nullptr, {"xdg-open"}},
        {" ", "", {"xdg-open"}},
    };
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_vExpected[0]);
        // Sets or clears both variables in each case, so nothing carries over from the one before.
        for (auto [szName, szValue] : {std::pair{"VISUAL", sCase.m_szVisual}, std::pair{"EDITOR", sCase.m_szEditor}})
            szValue ? setenv(szName, szValue, 1) : unsetenv(szName);
        EXPECT_EQ(DefaultSettings().m_vEditor, sCase.m_vExpected);
    }
    unsetenv("VISUAL");
    unsetenv("EDITOR");
}

TEST(SystemPlatform, DemoAndForestsAreFoundFromTheProgramsOwnDirectory)
{
    const std::string strDir = ProgramDirectory();
    ASSERT_FALSE(strDir.empty());
    // Compares the directories themselves rather than their spelling, so links or a trailing slash
    // make no difference.
    EXPECT_TRUE(fs::equivalent(strDir, fs::path(STARTPAD_TEST_BINARY).parent_path()));
    const SStartpadSettings sSettings = DefaultSettings();
    // The directory already ends in a slash, which is why the rest is appended without one.
    EXPECT_EQ(sSettings.m_strForestsDir, strDir + "../../forests/");
    EXPECT_EQ(sSettings.m_strDemoProgram, strDir + "Trees_of_Lumeria");
}
} // namespace
