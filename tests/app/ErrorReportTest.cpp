/*
 * Compares the texts shown for fatal errors and warnings, the gamma ramp, the fog colour and the
 * loader's fog range with values worked out by hand, calling the functions directly in the test
 * process. The fatal cases go through CatchFatal, which installs a throwing handler so that the
 * message comes back as a string. Warnings collect in one list for the whole process, so the
 * warnings test empties it before and after its work.
 */
#include "app/DemoApp.h"
#include "core/ErrorReport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Returns the whole text handed to the handler. The handler stays installed afterwards. Standard
// error is captured on both ways out, since Google Test allows one capture at a time and an open
// one would break the next.
std::string CatchFatal(const std::function<void()>& fn)
{
    SetFatalErrorHandler([](const std::string& strShown) { throw SFatalErrorException{strShown}; });
    testing::internal::CaptureStderr();
    try
    {
        fn();
    }
    catch (const SFatalErrorException& e)
    {
        testing::internal::GetCapturedStderr();
        return e.m_strText;
    }
    testing::internal::GetCapturedStderr();
    ADD_FAILURE() << "FatalError returned";
    // Reached only when fn came back without a fatal error; the empty text then fails the caller's
    // comparison too.
    return {};
}

TEST(FatalError, FramesTheMessageAndCutsAt1023Characters)
{
    EXPECT_EQ(CatchFatal([] { FatalError("Failed to read config file '%s'", "a/b.env"); }),
              "FATAL ERROR:\nFailed to read config file 'a/b.env'\n");
    // The limit applies to the message alone: the heading and the closing line break are added
    // around it, so 3000 characters give 13 + 1023 + 1 = 1037 shown.
    std::string strLong(3000, 'x');
    std::string strShown = CatchFatal([&] { FatalError("%s", strLong.c_str()); });
    EXPECT_EQ(strShown, "FATAL ERROR:\n" + std::string(1023, 'x') + "\n");
}

TEST(Warnings, ShowsTheFirstTenThenAnEllipsis)
{
    ClearWarnings();
    EXPECT_EQ(FormatWarnings(), "");
    for (int i = 0; i < 9; ++i)
        Warning("- warning %d", i);
    std::string strNine = FormatWarnings();
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // check.
    EXPECT_EQ(strNine.rfind("WARNINGS:\n- warning 0\n- warning 1\n", 0), 0u);
    EXPECT_EQ(strNine.find("..."), std::string::npos);
    Warning("- warning %d", 9);
    Warning("- warning %d", 10);
    std::string strEleven = FormatWarnings();
    EXPECT_NE(strEleven.find("- warning 9\n...\n"), std::string::npos);
    EXPECT_EQ(strEleven.find("warning 10"), std::string::npos);
    // Only the shown text stops at ten; the list keeps all eleven.
    EXPECT_EQ(GetWarnings().size(), 11u);
    Warning("%s", std::string(2000, 'w').c_str());
    EXPECT_EQ(GetWarnings().back().size(), 1023u);
    ClearWarnings();
}

TEST(Gamma, RampFollowsThePower)
{
    // A power of 1 gives i / 256 * 65536 = i * 256, so the last entry is 65280 and not 65535.
    auto aLinear = BuildGammaRamp(1.0f);
    for (int i : {0, 1, 128, 255})
        EXPECT_EQ(aLinear[i], i * 256);
    auto aRamp = BuildGammaRamp(1.5f);
    for (int i : {0, 17, 128, 255})
        EXPECT_EQ(aRamp[i], static_cast<std::uint16_t>(std::pow(i / 256.0f, 1.5f) * 65536.0f)) << i;
    // Entry 128 is 0.5 to the power 1.5, about 0.3536, times 65536 = 23170, against 32768 in the
    // linear ramp: powers above 1 darken the middle.
    EXPECT_LT(aRamp[128], aLinear[128]);
    // Powers this small round the bright entries to 1.0: they stay at the top instead
    // of wrapping to black.
    auto aTiny = BuildGammaRamp(1e-6f);
    for (int i = 1; i < 256; ++i)
        EXPECT_GE(aTiny[i], aTiny[i - 1]) << i;
    EXPECT_EQ(aTiny[255], 65535);
}

// Channels are rounded, not cut: 0.5 * 255 = 127.5 becomes 0x80. Values outside 0..1 are clamped,
// and a NaN becomes 0.
TEST(Fog, DeviceColourScalesTheConfiguredChannelsToBytes)
{
    struct SCase
    {
        std::array<float, 3> afColor;
        // Alpha, red, green, blue from the top byte down, with alpha full: 178, 186, 192 gives FF
        // B2 BA C0.
        std::uint32_t uiExpected;
    };
    // Colours as the configuration keeps them (0..1 after dividing by 255).
    const SCase aCases[] = {
        {{178.0f / 255.0f, 186.0f / 255.0f, 192.0f / 255.0f}, 0xFFB2BAC0u},
        {{1.0f, 1.0f, 1.0f}, 0xFFFFFFFFu},
        {{0.0f, 0.5f, 1.0f}, 0xFF0080FFu},
        {{2.0f, -1.0f, std::nanf("")}, 0xFFFF0000u},
    };
    for (const SCase& c : aCases)
        EXPECT_EQ(FogColourDword(c.afColor), c.uiExpected)
            << c.afColor[0] << " " << c.afColor[1] << " " << c.afColor[2];
}

// Each end is replaced on its own, and only by exactly -1: zero, -2 and -0.5 pass through
// unchanged.
TEST(LoaderFog, MinusOneTakesTheFarPlaneAndTheVisibility)
{
    struct SCase
    {
        float fStart, fEnd;
        std::array<float, 2> afWant;
    };
    // Far LOD plane 1500 feet, visibility 26400 feet (5 miles).
    const SCase aCases[] = {
        {-1.0f, -1.0f, {50.0f, 26400.0f}},
        {200.0f, -1.0f, {200.0f, 26400.0f}},
        {-1.0f, 3000.0f, {50.0f, 3000.0f}},
        {0.0f, 0.0f, {0.0f, 0.0f}},
        {-2.0f, -0.5f, {-2.0f, -0.5f}},
    };
    for (const SCase& c : aCases)
        EXPECT_EQ(LoaderFogRange(c.fStart, c.fEnd, 1500.0f, 26400.0f), c.afWant) << c.fStart << " .. " << c.fEnd;
}
}
