// The launcher's logic against an in-memory file system: orderings, selection, the
// demo's and the editor's command lines, the gamma mapping and the installation error.

#include "launcher/StartpadLogic.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// Runs the launcher's logic against a fake platform that serves directory listings from a map and
// records programs, addresses and messages instead of acting on them. Tests fill the map first,
// then call ScanEnvironments and, where configurations matter, FillConfigurations; after that they
// change the launcher's public fields and look at what the fake recorded. This path is the prefix
// of the fake's map keys. The test settings do not set a forests directory, so it has to equal the
// settings' default or the scan finds nothing.
const std::string c_strForests = "../../forests/";

// Keys are full directory paths including the trailing slash, and lookup is by exact text. The
// public members serve both as inputs that tests set and as records they read.
class CFakePlatform : public IStartpadPlatform
{
public:
    std::optional<std::vector<SDirectoryItem>> ListDirectory(const std::string& strPath) override
    {
        // Uses find rather than operator[], so asking for an unknown directory reports failure and
        // does not create an empty one.
        const auto it = m_mDirectories.find(strPath);
        if (it == m_mDirectories.end())
            return std::nullopt;
        return it->second;
    }
    bool StartProgram(const std::vector<std::string>& vArgs) override
    {
        // Records the attempt even when it is set to fail, so tests can tell a failed start from
        // one that was never tried.
        m_vStarted.push_back(vArgs);
        return m_bStartSucceeds;
    }
    void OpenAddress(const std::string& strAddress) override { m_vOpened.push_back(strAddress); }
    void ShowMessage(const std::string& strText) override { m_vMessages.push_back(strText); }
    bool IsControlHeld() override { return m_bControlHeld; }

    // An environment directory in the forests directory, in listing order.
    void AddEnvironment(const std::string& strName, const std::vector<std::string>& vFiles)
    {
        // The first call also creates the forests directory itself; until then, listing it fails.
        m_mDirectories[c_strForests].push_back({strName, true});
        // Creates the entry even when there are no files, which makes an empty environment
        // listable, unlike an unreadable one.
        auto& vItems = m_mDirectories[c_strForests + strName + "/"];
        for (const std::string& strFile : vFiles)
            vItems.push_back({strFile, false});
    }

    std::map<std::string, std::vector<SDirectoryItem>> m_mDirectories;
    std::vector<std::vector<std::string>> m_vStarted;
    std::vector<std::string> m_vOpened;
    std::vector<std::string> m_vMessages;
    bool m_bStartSucceeds = true;
    bool m_bControlHeld = false;
};

SStartpadSettings TestSettings()
{
    SStartpadSettings sSettings;
    sSettings.m_strDemoProgram = "/opt/lumeria/Trees_of_Lumeria";
    sSettings.m_vEditor = {"myedit", "-w"};
    // Placeholder names, so that the names used in the other tests, such as Green_Valley, are not
    // reordered as built-in ones.
    sSettings.m_aBuiltInEnvironments = {"W1", "W2", "W3", "W4"};
    return sSettings;
}

std::vector<std::string> Names(const std::vector<SEnvironmentEntry>& vEntries)
{
    std::vector<std::string> vNames;
    for (const auto& sEntry : vEntries)
        vNames.push_back(sEntry.m_strDirectory);
    return vNames;
}

// The listed names are fed in directory order; the expected ones are the order after sorting, with
// the index selected by default.
struct SConfigurationCase
{
    const char* m_szName;
    std::vector<std::string> m_vListed;
    std::vector<std::string> m_vExpected;
    int m_nSelected;
};

TEST(StartpadLogic, ConfigurationsAreOrderedAndSelected)
{
    // The standard files come first in the order high, medium, low, and other files follow in
    // listing order. One entry selects index 0, more select index 1, even if that is not a
    // standard file: with low_detail.env and b.env the selection is b.env.
    const SConfigurationCase asCases[] = {
        {"only my.env", {"my.env"}, {"my.env"}, 0},
        {"three standard files and one more",
         {"a.env", "high_detail.env", "low_detail.env", "medium_detail.env"},
         {"high_detail.env", "medium_detail.env", "low_detail.env", "a.env"}, 1},
        {"standard files in reverse", {"medium_detail.env", "low_detail.env", "high_detail.env"},
         {"high_detail.env", "medium_detail.env", "low_detail.env"}, 1},
        {"a standard file already first is not moved", {"low_detail.env", "b.env"}, {"low_detail.env", "b.env"}, 1},
        {"others keep listing order", {"z.env", "high_detail.env", "b.env"}, {"high_detail.env", "z.env", "b.env"}, 1},
        {"only names ending in .env count", {"readme.txt", "x.env.bak", "x.env", "env"}, {"x.env"}, 0},
    };
    for (const auto& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_szName);
        CFakePlatform cPlatform;
        cPlatform.AddEnvironment("Forest", sCase.m_vListed);
        CStartpad cStartpad(TestSettings(), cPlatform);
        // The scan has to come first, since it finds and selects the environment whose
        // configurations are then filled in.
        ASSERT_TRUE(cStartpad.ScanEnvironments());
        cStartpad.FillConfigurations();
        EXPECT_EQ(cStartpad.ConfigurationList(), sCase.m_vExpected);
        EXPECT_EQ(cStartpad.m_nConfiguration, sCase.m_nSelected);
    }
}

TEST(StartpadLogic, DirectoriesNamedLikeEnvironmentFilesAreNotConfigurations)
{
    CFakePlatform cPlatform;
    cPlatform.AddEnvironment("Forest", {"real.env"});
    // The name ends in .env, so the directory flag is what keeps this entry out of the list.
    cPlatform.m_mDirectories[c_strForests + "Forest/"].push_back({"folder.env", true});
    CStartpad cStartpad(TestSettings(), cPlatform);
    ASSERT_TRUE(cStartpad.ScanEnvironments());
    cStartpad.FillConfigurations();
    EXPECT_EQ(cStartpad.ConfigurationList(), std::vector<std::string>{"real.env"});
}

struct SEnvironmentCase
{
    const char* m_szName;
    std::vector<std::string> m_vListed;
    std::vector<std::string> m_vExpected;
};

TEST(StartpadLogic, BuiltInEnvironmentsMoveToTheFront)
{
    // The built-in names are W1..W4: the last ends up first, the first fourth.
    const SEnvironmentCase asCases[] = {
        {"all four among others", {"A", "W1", "B", "W3", "W4", "W2"}, {"W4", "W3", "W2", "W1", "A", "B"}},
        {"some of them", {"A", "W1", "B", "W4", "W2"}, {"W4", "W2", "W1", "A", "B"}},
        {"none of them", {"C", "A", "B"}, {"C", "A", "B"}},
        {"one already first stays", {"W1", "A"}, {"W1", "A"}},
        {"a later one overtakes the first", {"W4", "A", "W1"}, {"W4", "W1", "A"}},
    };
    for (const auto& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_szName);
        CFakePlatform cPlatform;
        // Gives every environment one configuration, because those without any are dropped by the
        // scan.
        for (const std::string& strName : sCase.m_vListed)
            cPlatform.AddEnvironment(strName, {"e.env"});
        CStartpad cStartpad(TestSettings(), cPlatform);
        ASSERT_TRUE(cStartpad.ScanEnvironments());
        EXPECT_EQ(Names(cStartpad.m_vEnvironments), sCase.m_vExpected);
        EXPECT_EQ(cStartpad.m_nEnvironment, 0);
    }
}

TEST(StartpadLogic, EntriesWithoutConfigurationsAreSkipped)
{
    // Each entry but Kept fails for its own reason, and none of them causes a message as long as
    // one usable environment remains.
    CFakePlatform cPlatform;
    cPlatform.AddEnvironment("Empty", {"notes.txt"});
    cPlatform.AddEnvironment("Kept", {"k.env"});
    cPlatform.m_mDirectories[c_strForests].push_back({"Unreadable", true}); // cannot be listed
    cPlatform.m_mDirectories[c_strForests].push_back({"loose.env", false}); // not a directory
    cPlatform.m_mDirectories[c_strForests].push_back({".", true});
    cPlatform.m_mDirectories[c_strForests].push_back({"..", true});
    CStartpad cStartpad(TestSettings(), cPlatform);
    ASSERT_TRUE(cStartpad.ScanEnvironments());
    EXPECT_EQ(Names(cStartpad.m_vEnvironments), std::vector<std::string>{"Kept"});
    EXPECT_TRUE(cPlatform.m_vMessages.empty());
}

TEST(StartpadLogic, NoEnvironmentIsAnInstallationError)
{
    struct SCase
    {
        const char* m_szName;
        bool m_bForestsExist;
    };
    // Covers both ways to end up with nothing: the forests directory cannot be listed, or it can
    // but its one environment has no .env file.
    for (const SCase& sCase : {SCase{"missing forests directory", false}, SCase{"only empty environments", true}})
    {
        SCOPED_TRACE(sCase.m_szName);
        CFakePlatform cPlatform;
        if (sCase.m_bForestsExist)
            cPlatform.AddEnvironment("Empty", {"readme.txt"});
        CStartpad cStartpad(TestSettings(), cPlatform);
        EXPECT_FALSE(cStartpad.ScanEnvironments());
        // Comparing the whole vector also checks that the message is shown exactly once. The two
        // blanks after the full stop are part of the text.
        EXPECT_EQ(cPlatform.m_vMessages,
                  std::vector<std::string>{"There is an installation error.  The launching application cannot find "
                                           "the forest data directories"});
    }
    // As a process exit status this becomes 255, because a parent sees the low eight bits.
    EXPECT_EQ(c_nInstallationErrorExitCode, -1);
}

// A started launcher showing Green_Valley with the three standard files and a.env.
struct SGreenValley
{
    SGreenValley() : m_cStartpad(TestSettings(), m_cPlatform)
    {
        // The environment must be in the fake before the scan. The files are given in alphabetical
        // order, so the launcher has to reorder them to put a.env last, at index 3.
        m_cPlatform.AddEnvironment("Green_Valley", {"a.env", "high_detail.env", "low_detail.env", "medium_detail.env"});
        m_cStartpad.ScanEnvironments();
        m_cStartpad.FillConfigurations();
    }
    // Has to stay ahead of the launcher, which is constructed with it. Tests alter it after
    // construction, and the launcher sees the change.
    CFakePlatform m_cPlatform;
    CStartpad m_cStartpad;
};

TEST(StartpadLogic, DefaultsStartTheDemoWithTheStandardSwitches)
{
    SGreenValley s;
    s.m_cStartpad.ExecuteDemo();
    ASSERT_EQ(s.m_cPlatform.m_vStarted.size(), 1u);
    // The list holds raw arguments without quotes, and the directory is passed without its
    // trailing slash.
    EXPECT_EQ(s.m_cPlatform.m_vStarted[0],
              (std::vector<std::string>{"/opt/lumeria/Trees_of_Lumeria", "../../forests/Green_Valley", "medium_detail.env",
                                        "-res", "1280", "1024", "-fullscreen", "-audio", "-gamma", "1"}));
    const auto osCommand = s.m_cStartpad.DemoCommand();
    ASSERT_TRUE(osCommand);
    // The printable form differs from the argument list: the directory and the file are quoted,
    // and a blank follows the last value.
    EXPECT_EQ(osCommand->m_strLine, "/opt/lumeria/Trees_of_Lumeria \"../../forests/Green_Valley\" \"medium_detail.env\" "
                                    "-res 1280 1024 -fullscreen -audio -gamma 1 ");
}

// Checks that the switches keep a fixed order, -res, -fullscreen, -audio, -showseams, -gamma,
// whichever of the optional ones are present. Index 4 is missing from the cases because it is the
// default tested above.
TEST(StartpadLogic, SwitchesFollowTheControls)
{
    struct SCase
    {
        int m_nResolution;
        bool m_bFullscreen, m_bAudio, m_bControl;
        int m_nGamma;
        std::vector<std::string> m_vSwitches; // after the environment file
    };
    const SCase asCases[] = {
        {0, false, false, false, 400, {"-res", "640", "480", "-gamma", "1"}},
        {1, true, false, false, 0, {"-res", "800", "600", "-fullscreen", "-gamma", "3"}},
        {2, false, true, false, 1000, {"-res", "1024", "768", "-audio", "-gamma", "0.25"}},
        {3, false, false, true, 321, {"-res", "1280", "960", "-showseams", "-gamma", "1.09875"}},
        {5, true, true, true, 320, {"-res", "1600", "1200", "-fullscreen", "-audio", "-showseams", "-gamma", "2.2"}},
    };
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_nResolution);
        SGreenValley s;
        s.m_cStartpad.m_nResolution = sCase.m_nResolution;
        s.m_cStartpad.m_bFullscreen = sCase.m_bFullscreen;
        s.m_cStartpad.m_bAudio = sCase.m_bAudio;
        s.m_cStartpad.m_nGammaPosition = sCase.m_nGamma;
        // The Control key adds -showseams; it is set after construction and takes effect when the
        // demo is started.
        s.m_cPlatform.m_bControlHeld = sCase.m_bControl;
        s.m_cStartpad.ExecuteDemo();
        ASSERT_EQ(s.m_cPlatform.m_vStarted.size(), 1u);
        const auto& vArgs = s.m_cPlatform.m_vStarted[0];
        // Skips the program, the forest directory and the environment file, which do not vary
        // between the cases.
        EXPECT_EQ(std::vector<std::string>(vArgs.begin() + 3, vArgs.end()), sCase.m_vSwitches);
    }
}

TEST(StartpadLogic, GammaMapping)
{
    struct SCase
    {
        int m_nPosition;
        double m_dGamma;
        const char* m_szShown;
    };
    // The exact doubles follow from the single-precision factor 0.001f.
    const SCase asCases[] = {
        {0, 3.0000001187436283, "3"},
        {320, 2.200000080745667, "2.2"},
        {321, 1.0987500403134618, "1.09875"},
        {400, 1.0000000356230885, "1"},
        {1000, 0.25, "0.25"},
    };
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_nPosition);
        const double dGamma = GammaFromPosition(sCase.m_nPosition);
        EXPECT_NEAR(dGamma, sCase.m_dGamma, 1e-15);
        // Formatting rounds away the tail left by single precision, so 1.0000000356 is passed as
        // plain 1.
        EXPECT_EQ(FormatGamma(dGamma), sCase.m_szShown);
    }
    // Doubling starts exactly where the value passes the single-precision 1.1.
    EXPECT_GT(GammaFromPosition(320) / 2.0, static_cast<double>(1.1f));
    // The single-precision 1.1 is about 1.1000000238. Half the value at 320 is about 1.1000000404,
    // just above it, while 321 gives about 1.09875, below it.
    EXPECT_LT(GammaFromPosition(321), static_cast<double>(1.1f));
}

TEST(StartpadLogic, UnderscoresAreShownAsBlanksButPassedUnchanged)
{
    EXPECT_EQ(DisplayName("Green_Valley"), "Green Valley");
    // Each underscore becomes one blank, with no trimming or merging at the ends or in the middle.
    EXPECT_EQ(DisplayName("_a__b_"), " a  b ");
    SGreenValley s;
    s.m_cStartpad.ExecuteDemo();
    ASSERT_EQ(s.m_cPlatform.m_vStarted.size(), 1u);
    EXPECT_EQ(s.m_cPlatform.m_vStarted[0][1], "../../forests/Green_Valley");
}

TEST(StartpadLogic, EditorOpensTheSelectedFileAndReportsFailure)
{
    SGreenValley s;
    // Index 3 is a.env, the one file after the three standard ones.
    s.m_cStartpad.m_nConfiguration = 3;
    s.m_cStartpad.EditConfiguration();
    ASSERT_EQ(s.m_cPlatform.m_vStarted.size(), 1u);
    // The editor's own arguments stay separate, and the full path of the file is added as the last
    // one.
    EXPECT_EQ(s.m_cPlatform.m_vStarted[0], (std::vector<std::string>{"myedit", "-w", "../../forests/Green_Valley/a.env"}));
    EXPECT_TRUE(s.m_cPlatform.m_vMessages.empty());

    s.m_cPlatform.m_bStartSucceeds = false;
    s.m_cStartpad.EditConfiguration();
    // The message shows a command line with the path in quotes, although the argument passed to
    // the platform has none.
    EXPECT_EQ(s.m_cPlatform.m_vMessages,
              std::vector<std::string>{"Could not execute:\nmyedit -w \"../../forests/Green_Valley/a.env\""});
}

// Unlike the editor, the demo fails silently; the recorded attempt shows that a start was really
// tried.
TEST(StartpadLogic, FailedDemoStartShowsNoMessage)
{
    SGreenValley s;
    s.m_cPlatform.m_bStartSucceeds = false;
    s.m_cStartpad.ExecuteDemo();
    EXPECT_EQ(s.m_cPlatform.m_vStarted.size(), 1u);
    EXPECT_TRUE(s.m_cPlatform.m_vMessages.empty());
}

TEST(StartpadLogic, NothingStartsWithoutASelection)
{
    SGreenValley s;
    // With no environment selected, neither the demo nor the editor may start.
    s.m_cStartpad.m_nEnvironment = -1;
    s.m_cStartpad.ExecuteDemo();
    s.m_cStartpad.EditConfiguration();
    s.m_cStartpad.m_nEnvironment = 0;
    // The list has four entries, so 4 is the first index out of range. The environment is valid
    // again here, which leaves the configuration check alone to stop the start.
    s.m_cStartpad.m_nConfiguration = 4; // past the list
    s.m_cStartpad.ExecuteDemo();
    EXPECT_TRUE(s.m_cPlatform.m_vStarted.empty());
}

TEST(StartpadLogic, WebPageOpensTheConfiguredAddress)
{
    SGreenValley s;
    s.m_cStartpad.VisitWebPage();
    EXPECT_EQ(s.m_cPlatform.m_vOpened, std::vector<std::string>{TestSettings().m_strWebAddress});
}
} // namespace
