// Start-up up to the framework: a fatal error in the environment file comes before the
// window system starts, and must still reach a message box when a window is coming.
#include "app/DemoApp.h"
#include "core/ErrorReport.h"
#include "platform/os/Os.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Sets or removes an environment variable for the lifetime of the object.
class CScopedEnv
{
public:
    CScopedEnv(const char* szName, const char* szValue) : m_strName(szName)
    {
        if (const char* szOld = std::getenv(szName))
            m_strOld = szOld;
        szValue ? setenv(szName, szValue, 1) : unsetenv(szName);
    }
    ~CScopedEnv() { m_strOld ? setenv(m_strName.c_str(), m_strOld->c_str(), 1) : unsetenv(m_strName.c_str()); }

private:
    std::string m_strName;
    std::optional<std::string> m_strOld;
};

TEST(StartUp, MissingEnvironmentGetsItsBoxWhenAWindowIsComing)
{
    struct SCase
    {
        const char* szName;
        const char* szDisplay; // nullptr: unset
        const char* szWayland;
        bool bOffscreen;
        bool bBox;
    };
    // The display named here does not exist, so no box can actually appear. Offscreen
    // comes first: a later run of the one application object must not keep it.
    const SCase asCases[] = {
        {"display, offscreen", ":lumeria-no-such-display", nullptr, true, false},
        {"X display, windowed", ":lumeria-no-such-display", nullptr, false, true},
        {"Wayland display, windowed", nullptr, "lumeria-no-such-display", false, true},
        {"no display", nullptr, nullptr, false, false},
    };
    const std::string strDataDir = std::string(LUMERIA_TEST_DATA) + "/demo";
    for (const SCase& sCase : asCases)
    {
        SCOPED_TRACE(sCase.szName);
        CScopedEnv cDisplay("DISPLAY", sCase.szDisplay);
        CScopedEnv cWayland("WAYLAND_DISPLAY", sCase.szWayland);
        CScopedEnv cNoDialogs("LUMERIA_NO_DIALOGS", nullptr);
        std::optional<bool> obBoxAllowed;
        SetFatalErrorHandler([&](const std::string& strShown) {
            obBoxAllowed = Os::DialogsAllowed();
            throw SFatalErrorException{strShown};
        });
        std::vector<const char*> vArgv = {"Trees_of_Lumeria", strDataDir.c_str(), "missing.env"};
        if (sCase.bOffscreen)
            vArgv.push_back("-offscreen");
        std::string strShown;
        testing::internal::CaptureStderr();
        try
        {
            TheApp().Run(static_cast<int>(vArgv.size()), vArgv.data());
        }
        catch (const SFatalErrorException& e)
        {
            strShown = e.m_strText;
        }
        testing::internal::GetCapturedStderr();
        Os::SetWindowSystemInUse(false);
        EXPECT_EQ(strShown, "FATAL ERROR:\nFailed to read config file '" + strDataDir + "/missing.env'\n");
        ASSERT_TRUE(obBoxAllowed.has_value());
        EXPECT_EQ(*obBoxAllowed, sCase.bBox);
    }
}
}
