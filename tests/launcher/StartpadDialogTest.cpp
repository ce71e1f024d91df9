// The dialog on a real display (Xvfb), in-process: filled from the fixture forests,
// operated through its controls, starting the stand-in demo; saves a screenshot.

#include "launcher/StartpadDialog.h"

#include "launcher/LauncherTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
namespace fs = std::filesystem;
using launcher_test::CScratchDir;
using launcher_test::WaitForRecord;

// Drives the real dialog from inside its modal loop and compares what it shows, and what it
// starts, with fixed expectations. A run object ties together a scratch directory, the platform,
// the launcher logic and the dialog. The test creates the dialog, passes RunModal a callback that
// works the controls, and closes the dialog from that callback. The started program is a separate
// process that inherits the record path through the environment, so its arguments are read back
// from a file after the loop has ended.
const std::string c_strForests = std::string(LUMERIA_TEST_DATA) + "/launcher/forests/";

// The fixture forests with Green_Valley and Aspen_Grove as built-in environments.
SStartpadSettings FixtureSettings()
{
    // Built-in names listed later end up further forward, so Green_Valley is shown before
    // Aspen_Grove although it stands after it here. The None_ names match no fixture directory.
    SStartpadSettings sSettings;
    sSettings.m_strForestsDir = c_strForests;
    sSettings.m_strDemoProgram = STARTPAD_FAKE_DEMO;
    sSettings.m_aBuiltInEnvironments = {"Aspen_Grove", "None_A", "Green_Valley", "None_B"};
    return sSettings;
}

class StartpadDialog : public testing::Test
{
protected:
    // Runs once, before the suite's first test, so the toolkit is ready before a dialog is
    // constructed.
    static void SetUpTestSuite() { ASSERT_TRUE(CStartpadDialog::InitToolkit()) << "needs a display (xvfb-run)"; }
};

// A dialog over the fixture forests whose stand-in demo records into a scratch file.
struct SDialogRun
{
    SDialogRun() : m_cStartpad(FixtureSettings(), m_cPlatform), m_cDialog(m_cStartpad)
    {
        // Must be set before the demo is started, because the child process reads the path from
        // its inherited environment.
        setenv("STARTPAD_FAKE_DEMO_RECORD", m_sRecord.c_str(), 1);
    }
    ~SDialogRun() { unsetenv("STARTPAD_FAKE_DEMO_RECORD"); }

    // Declaration order matters: the record path is built from the directory, the launcher from
    // the platform and the dialog from the launcher. Destruction runs in reverse, so the scratch
    // directory goes last.
    CScratchDir m_cDir;
    const fs::path m_sRecord = m_cDir.Path() / "record.txt";
    CGtkPlatform m_cPlatform;
    CStartpad m_cStartpad;
    CStartpadDialog m_cDialog;
};

TEST_F(StartpadDialog, FillsControlsAndStartsTheDemoWithTheChosenSettings)
{
    SDialogRun sRun;
    CStartpadDialog& cDialog = sRun.m_cDialog;
    ASSERT_TRUE(cDialog.Create());

    // Proves that the callback ran; without it, expectations inside a callback that was skipped
    // would pass unnoticed.
    bool bShown = false;
    cDialog.RunModal([&] {
        bShown = true;
        // The defaults, as every start shows them.
        EXPECT_EQ(cDialog.Text(0), "Arbolix | \"Trees of Lumeria\" Demo");
        EXPECT_EQ(cDialog.Items(c_nEnvironmentList),
                  (std::vector<std::string>{"Green Valley", "Aspen Grove", "Only Mine"}));
        EXPECT_EQ(cDialog.Selected(c_nEnvironmentList), 0);
        EXPECT_EQ(cDialog.Items(c_nConfigurationList),
                  (std::vector<std::string>{"high_detail.env", "medium_detail.env", "low_detail.env", "a.env"}));
        EXPECT_EQ(cDialog.Selected(c_nConfigurationList), 1);
        EXPECT_EQ(cDialog.Items(c_nResolutionList),
                  (std::vector<std::string>{"640 x 480", "800 x 600", "1024 x 768", "1280 x 960", "1280 x 1024",
                                            "1600 x 1200"}));
        // Index 4 is 1280 x 1024, counted from zero in the list above.
        EXPECT_EQ(cDialog.Selected(c_nResolutionList), 4);
        EXPECT_TRUE(cDialog.IsChecked(c_nFullscreenCheck));
        EXPECT_TRUE(cDialog.IsChecked(c_nAudioCheck));
        const std::string strWebText = FixtureSettings().m_strWebButtonText;
        const std::pair<int, const char*> apTexts[] = {{c_nFullscreenCheck, "Enable Fullscreen Display"},
                                                       {c_nAudioCheck, "Enable Audio"},
                                                       {c_nEditButton, "Edit..."},
                                                       {c_nExecuteButton, "Execute Demo"},
                                                       {c_nWebButton, strWebText.c_str()}};
        for (const auto& [nControl, szText] : apTexts)
            EXPECT_EQ(cDialog.Text(nControl), szText) << nControl;
        EXPECT_TRUE(cDialog.IsDefault(c_nExecuteButton));
        EXPECT_TRUE(cDialog.SaveScreenshot(STARTPAD_SCREENSHOT));

        // Another environment refills the configurations; its one file is selected.
        cDialog.Select(c_nEnvironmentList, 2);
        EXPECT_EQ(cDialog.Items(c_nConfigurationList), std::vector<std::string>{"my.env"});
        EXPECT_EQ(cDialog.Selected(c_nConfigurationList), 0);
        cDialog.Select(c_nEnvironmentList, 1);
        EXPECT_EQ(cDialog.Items(c_nConfigurationList), (std::vector<std::string>{"low_detail.env", "autumn.env"}));
        // The selection goes by position, not by name: a list of one selects index 0, a longer one
        // index 1, here autumn.env.
        EXPECT_EQ(cDialog.Selected(c_nConfigurationList), 1);

        cDialog.Select(c_nConfigurationList, 0);
        cDialog.Select(c_nResolutionList, 2);
        cDialog.SetChecked(c_nFullscreenCheck, false);
        cDialog.SetTrackbar(c_nGammaTrackbar, 0);
        cDialog.Click(c_nExecuteButton);
        CStartpadDialog::PumpEvents();
        cDialog.Close();
    });
    ASSERT_TRUE(bShown);

    const auto ovArgs = WaitForRecord(sRun.m_sRecord);
    ASSERT_TRUE(ovArgs);
    // Each argument traces back to a step above: environment 1 is Aspen_Grove, configuration 0 is
    // low_detail.env, resolution 2 is 1024 x 768, the cleared check box drops -fullscreen, and
    // trackbar position 0 gives gamma 3.
    EXPECT_EQ(*ovArgs, (std::vector<std::string>{c_strForests + "Aspen_Grove", "low_detail.env", "-res", "1024", "768",
                                                 "-audio", "-gamma", "3"}));
}

TEST_F(StartpadDialog, EscapeAndTheCloseBoxEndTheDialogAndReturnStartsTheDemo)
{
    struct SCase
    {
        const char* m_szName;
        std::function<void(CStartpadDialog&)> m_fnAct;
        bool m_bDemoStarts;
    };
    const SCase asCases[] = {
        {"Escape", [](CStartpadDialog& c) { c.PressKey(CStartpadDialog::EKey::Escape); }, false},
        {"close box", [](CStartpadDialog& c) { c.PressCloseBox(); }, false},
        {"Return", [](CStartpadDialog& c) { c.PressKey(CStartpadDialog::EKey::Return); }, true},
    };
    // Builds a new run for each case, so a record left by one case cannot satisfy the next.
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.m_szName);
        SDialogRun sRun;
        CStartpadDialog& cDialog = sRun.m_cDialog;
        ASSERT_TRUE(cDialog.Create());
        bool bStillOpen = false;
        cDialog.RunModal([&] {
            sCase.m_fnAct(cDialog);
            CStartpadDialog::PumpEvents();
            // Read before Close, which would otherwise hide whether the key or the close box had
            // already ended the dialog.
            bStillOpen = cDialog.IsOpen();
            cDialog.Close();
        });
        EXPECT_EQ(bStillOpen, sCase.m_bDemoStarts); // starting the demo leaves the dialog open
        if (sCase.m_bDemoStarts)
        {
            const auto ovArgs = WaitForRecord(sRun.m_sRecord);
            ASSERT_TRUE(ovArgs);
            // Argument 0 is the forest directory and argument 1 the environment file, here the
            // default selection.
            EXPECT_EQ(ovArgs->at(1), "medium_detail.env");
        }
        else
        {
            // The absence of a record means something only after a demo started by mistake has had
            // time to write one.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(fs::exists(sRun.m_sRecord));
        }
    }
}

TEST_F(StartpadDialog, MissingForestsIsAnInstallationError)
{
    SStartpadSettings sSettings = FixtureSettings();
    sSettings.m_strForestsDir = c_strForests + "No_Configs/";
    CGtkPlatform cPlatform;
    CStartpad cStartpad(sSettings, cPlatform);
    CStartpadDialog cDialog(cStartpad);
    // Capturing has to begin before Create, which is where the error text is written; fetching the
    // text ends the capture.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cDialog.Create());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c_szInstallationError), std::string::npos);
}
} // namespace
