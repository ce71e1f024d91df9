// The framework offscreen: the callback order, the frame timer, the frame limit and the
// translation of window-system input into virtual keys and window messages.
#include "gfx/GlRequired.h"
#include "platform/framework/Framework.h"
#include "platform/gfx/Device.h"
#include "core/ProcessRandom.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The callbacks in the first test are lambdas without captures, so what they see is gathered in
// these variables. Nothing clears them: the final comparison is against the whole log, and another
// test that ran the framework would have to empty them first.
std::vector<std::string> g_vLog;
std::vector<double> g_vTimes;
std::vector<float> g_vElapsed;
// The device given to the reset callback. The render callback compares its own argument with it,
// so a different device shows up in the log as "render-wrong-device".
CDevice* g_pResetDevice = nullptr;
std::uint32_t g_uiCorner = 0;

// Queues a made-up key event; SDL copies it, so the local may go out of scope. Nothing reaches the
// callbacks until the framework next reads the queue. uMod travels in the event itself and does
// not touch SDL's own modifier state.
void PushKey(SDL_Keycode nKey, bool bDown, bool bRepeat, Uint16 uMod = 0)
{
    SDL_Event e{};
    e.type = bDown ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = bDown ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = bRepeat ? 1 : 0;
    e.key.keysym.sym = nKey;
    e.key.keysym.mod = uMod;
    SDL_PushEvent(&e);
}

// Queues a mouse button event. A press with uClicks of 2 is the second half of a double click,
// which the log expects as WM_LBUTTONDBLCLK instead of WM_LBUTTONDOWN.
void PushButton(Uint8 uButton, bool bDown, Uint8 uClicks, int x, int y)
{
    SDL_Event e{};
    e.type = bDown ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = uButton;
    e.button.state = bDown ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = uClicks;
    e.button.x = x;
    e.button.y = y;
    SDL_PushEvent(&e);
}

TEST(Framework, OffscreenRunDrivesTheCallbacksInOrder)
{
    Framework::SetCallbackDeviceCreated([](CDevice*) -> HRESULT { g_vLog.push_back("created"); return D3D_OK; });
    Framework::SetCallbackDeviceReset([](CDevice* p) -> HRESULT {
        g_pResetDevice = p;
        g_vLog.push_back("reset");
        return D3D_OK;
    });
    Framework::SetCallbackDeviceLost([] { g_vLog.push_back("lost"); });
    Framework::SetCallbackDeviceDestroyed([] { g_vLog.push_back("destroyed"); });
    Framework::SetCallbackFrameMove([](double fTime, float fElapsed) {
        // Plain "move" is logged only while no modifier is reported. The last key queued below
        // carries Alt, so the second "move" shows that an event's modifiers do not outlast it.
        g_vLog.push_back(GetKeyModifiers() == 0 ? "move" : "move with modifiers");
        g_vTimes.push_back(fTime);
        g_vElapsed.push_back(fElapsed);
        // Input is queued once, during the first move, so its log entries must fall between the
        // first render and the second move.
        if (g_vTimes.size() == 1)
        {
            // Input arrives before the next frame's move.
            PushKey(SDLK_w, true, false);
            PushKey(SDLK_w, true, true);
            PushKey(SDLK_w, false, false);
            PushKey(SDLK_F5, false, false);
            PushKey(SDLK_COMMA, false, false);
            // Both Shift and both Ctrl keys, and the keypad minus, reach the program.
            PushKey(SDLK_RSHIFT, false, false);
            PushKey(SDLK_RCTRL, false, false);
            PushKey(SDLK_LCTRL, false, false);
            PushKey(SDLK_KP_MINUS, false, false);
            // The modifiers held with a key come with its event, whatever order the
            // modifier keys' own events came in.
            PushKey(SDLK_F9, false, false, KMOD_LCTRL);
            PushKey(SDLK_F9, true, false, KMOD_RCTRL | KMOD_LSHIFT);
            PushKey(SDLK_a, true, false, KMOD_RALT | KMOD_NUM);
            PushButton(SDL_BUTTON_LEFT, true, 1, 10, 20);
            PushButton(SDL_BUTTON_LEFT, false, 1, 10, 20);
            PushButton(SDL_BUTTON_LEFT, true, 2, 11, 21);
            PushButton(SDL_BUTTON_RIGHT, false, 1, 300, 7);
        }
    });
    Framework::SetCallbackFrameRender([](CDevice* p, double, float) {
        g_vLog.push_back(p == g_pResetDevice ? "render" : "render-wrong-device");
        // The offscreen back buffer really takes the frame.
        p->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff440044, 1.0f, 0);
        std::vector<std::uint32_t> vPixels;
        p->ReadBackBuffer(vPixels);
        // Takes the last pixel of the buffer, or 0 when the read gave nothing, which cannot equal
        // the clear colour checked after the loop.
        g_uiCorner = vPixels.empty() ? 0 : vPixels.back();
    });
    Framework::SetCallbackKeyboard([](unsigned nChar, bool bDown, bool bAlt) {
        const unsigned uiMods = GetKeyModifiers();
        // Adds "alt-differs" when the bAlt argument and the Alt bit of GetKeyModifiers disagree.
        // The expected log has no such entry, so the two must match for each key.
        g_vLog.push_back("key " + std::to_string(nChar) + (bDown ? " down" : " up") +
                         ((uiMods & KEYMOD_SHIFT) ? " shift" : "") + ((uiMods & KEYMOD_CONTROL) ? " ctrl" : "") +
                         ((uiMods & KEYMOD_ALT) ? " alt" : "") + (bAlt != ((uiMods & KEYMOD_ALT) != 0) ? " alt-differs" : ""));
    });
    Framework::SetCallbackMsgProc([](WindowHandle, unsigned uMsg, std::uintptr_t, std::intptr_t lParam, bool*) -> long {
        g_vLog.push_back("msg " + std::to_string(uMsg) + " " + std::to_string(GET_X_LPARAM(lParam)) + "," +
                         std::to_string(GET_Y_LPARAM(lParam)));
        return 0;
    });

    Framework::SetOffscreen(true);
    // No quit event is queued, so this limit is what ends MainLoop; it also fixes the log at three
    // move and render pairs.
    Framework::SetMaxFrames(3);
    ASSERT_TRUE(Framework::Init(true, true, true)) << Framework::GetLastError();
    ASSERT_TRUE(Framework::CreateWindow("test", 110));
    // The first lambda accepts a device by its pixel shader version. The second refuses settings
    // whose width is not the 64 asked for, so creation also checks that the request arrives there.
    HRESULT hr = Framework::CreateDevice(0, true, 64, 48, [](const SDeviceCaps& c) { return c.m_dwPixelShaderVersion >= 0x200; },
                                         [](SDeviceSettings& s, const SDeviceCaps&) { return s.m_uiWidth == 64; });
    if (FAILED(hr))
        FAIL() << NoGlDriverMessage(Framework::GetLastError());
    EXPECT_EQ(Framework::GetBackBufferWidth(), 64u);
    EXPECT_EQ(Framework::GetBackBufferHeight(), 48u);
    ASSERT_TRUE(SUCCEEDED(Framework::MainLoop()));
    EXPECT_EQ(Framework::GetExitCode(), 0);
    EXPECT_EQ(g_uiCorner, 0xff440044u);

    const std::string c_strKeyW = std::to_string('W');
    // VK_F1 + 4 is F5 and VK_F1 + 8 is F9. Left and right keys share one code, so the two Ctrl
    // releases give two equal entries. Num Lock, held with A, leaves no trace.
    std::vector<std::string> vExpected = {
        "created", "reset", "move", "render",
        // The repeat of a held key is not passed on.
        "key " + c_strKeyW + " down", "key " + c_strKeyW + " up", "key " + std::to_string(VK_F1 + 4) + " up",
        "key " + std::to_string(VK_OEM_COMMA) + " up", "key " + std::to_string(VK_SHIFT) + " up",
        "key " + std::to_string(VK_CONTROL) + " up", "key " + std::to_string(VK_CONTROL) + " up",
        "key " + std::to_string(VK_SUBTRACT) + " up", "key " + std::to_string(VK_F1 + 8) + " up ctrl",
        "key " + std::to_string(VK_F1 + 8) + " down shift ctrl", "key " + std::to_string('A') + " down alt",
        "msg " + std::to_string(WM_LBUTTONDOWN) + " 10,20", "msg " + std::to_string(WM_LBUTTONUP) + " 10,20",
        "msg " + std::to_string(WM_LBUTTONDBLCLK) + " 11,21", "msg " + std::to_string(WM_RBUTTONUP) + " 300,7",
        "move", "render", "move", "render", "lost", "destroyed"};
    EXPECT_EQ(g_vLog, vExpected);

    ASSERT_EQ(g_vTimes.size(), 3u);
    // Starts at 1 because the first frame has no earlier time to subtract. The tolerance covers
    // the elapsed time being a float while the times are doubles.
    for (std::size_t i = 1; i < g_vTimes.size(); ++i)
    {
        EXPECT_GT(g_vTimes[i], g_vTimes[i - 1]);
        EXPECT_NEAR(g_vElapsed[i], g_vTimes[i] - g_vTimes[i - 1], 1e-6);
    }
}

TEST(ProcessRandom, FollowsTheExampleGeneratorOfPosix)
{
    ProcessSrand(1);
    // From seed 1 the first step gives 1103515245 + 12345 = 1103527590; divided by 65536 that is
    // 16838, the first value here.
    const int c_anFirst[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419, 16212, 4086};
    for (int nExpected : c_anFirst)
        EXPECT_EQ(ProcessRand(), nExpected);
    // Seeding again must restart the sequence from its first value.
    ProcessSrand(1);
    EXPECT_EQ(ProcessRand(), 16838);
    int nMax = 0;
    for (int i = 0; i < 100000; ++i)
        nMax = std::max(nMax, ProcessRand());
    // Equality checks both sides: the top value 32767 is reached within the 100000 draws and no
    // draw exceeds it.
    EXPECT_EQ(nMax, 32767);
}
}
