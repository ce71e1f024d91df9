/*
 * Runs a program's window and frame loop on SDL and OpenGL behind a callback interface with
 * Windows-style messages and key codes. The calls build on each other: Init starts SDL,
 * CreateWindow stores the title, CreateDevice makes the window, context and CDevice, and MainLoop
 * runs frames until a quit flag is set and then tears everything down. SDL events are translated
 * to virtual keys and messages and passed to the registered callbacks. All of this shares the one
 * g_sState, which the cursor and key functions also read. In offscreen mode the same path runs,
 * but calls that touch the real cursor, screen mode or gamma are skipped.
 */
#include "platform/framework/Framework.h"

#include "platform/gfx/Device.h"
#include "platform/os/Os.h"

#include <SDL.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// A pointer stays null until its setter is called, and each use tests it first, so a program
// registers only the callbacks it needs.
struct SCallbacks
{
    LPCALLBACKDEVICECREATED pDeviceCreated = nullptr;
    LPCALLBACKDEVICERESET pDeviceReset = nullptr;
    LPCALLBACKDEVICELOST pDeviceLost = nullptr;
    LPCALLBACKDEVICEDESTROYED pDeviceDestroyed = nullptr;
    LPCALLBACKMSGPROC pMsgProc = nullptr;
    LPCALLBACKKEYBOARD pKeyboard = nullptr;
    LPCALLBACKFRAMERENDER pFrameRender = nullptr;
    LPCALLBACKFRAMEMOVE pFrameMove = nullptr;
};

struct SState
{
    SCallbacks sCallbacks;
    bool bOffscreen = false;
    // Zero means no limit.
    unsigned uiMaxFrames = 0;
    bool bShowCursorWhenFullScreen = true;
    bool bClipCursorWhenFullScreen = true;
    bool bHandleDefaultHotkeys = true;
    bool bInitialised = false;
    SDL_Window* pWindow = nullptr;
    SDL_GLContext pContext = nullptr;
    std::unique_ptr<CDevice> pDevice;
    bool bWindowed = true;
    bool bQuit = false;
    int nExitCode = 0;
    unsigned uiWidth = 0;
    unsigned uiHeight = 0;
    std::uint64_t uiStartCounter = 0;
    std::string strLastError;
    // Indexed by virtual key code, not by SDL code. HandleKey writes it and IsKeyDown reads it.
    std::array<bool, 256> abKeyDown{};
    unsigned uiKeyModifiers = 0; // of the key event being handed to the program
    std::string strTitle;
};

SState g_sState;

constexpr double c_fWindowedFrameTime = 1.0 / 60.0;

// Translates an SDL key symbol to a Windows virtual key, or 0 for a key without a mapping, which
// callers take as "ignore". The range tests rely on SDL numbering these keys in sequence: SDLK_c
// is two past SDLK_a and gives 'A' + 2 = 'C'.
unsigned VirtualKeyFromSdl(SDL_Keycode nKey)
{
    if (nKey >= SDLK_a && nKey <= SDLK_z)
        return 'A' + static_cast<unsigned>(nKey - SDLK_a);
    if (nKey >= SDLK_0 && nKey <= SDLK_9)
        return '0' + static_cast<unsigned>(nKey - SDLK_0);
    if (nKey >= SDLK_F1 && nKey <= SDLK_F12)
        return VK_F1 + static_cast<unsigned>(nKey - SDLK_F1);
    // SDL places keypad 0 after keypad 9, so the range covers 1 to 9 only and 0 has its own case
    // below.
    if (nKey >= SDLK_KP_1 && nKey <= SDLK_KP_9)
        return VK_NUMPAD0 + 1 + static_cast<unsigned>(nKey - SDLK_KP_1);
    switch (nKey)
    {
    // Left and right modifier keys share one code, so callers cannot tell them apart.
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_RETURN: return VK_RETURN;
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_KP_0: return VK_NUMPAD0;
    case SDLK_KP_MULTIPLY: return VK_MULTIPLY;
    case SDLK_KP_PLUS: return VK_ADD;
    case SDLK_KP_MINUS: return VK_SUBTRACT;
    case SDLK_KP_PERIOD: return VK_DECIMAL;
    case SDLK_KP_DIVIDE: return VK_DIVIDE;
    case SDLK_COMMA: return VK_OEM_COMMA;
    case SDLK_MINUS: return VK_OEM_MINUS;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    default: return 0;
    }
}

// Packs two coordinates the way Windows mouse messages do, x in the low 16 bits and y in the next
// 16. x = 300, y = 200 gives 200 * 65536 + 300 = 13107500. A negative value keeps its low 16 bits,
// -3 becoming 0xfffd, so the receiver must read each half as a signed 16-bit number.
std::intptr_t PackPosition(int x, int y)
{
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(y & 0xffff) << 16) |
                                      static_cast<std::uint32_t>(x & 0xffff));
}

void SendMessage(unsigned uMsg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (!g_sState.sCallbacks.pMsgProc)
        return;
    bool bNoFurther = false;
    // The callback may set bNoFurther, but nothing follows the call, so the value has no effect
    // here.
    g_sState.sCallbacks.pMsgProc(g_sState.pWindow, uMsg, wParam, lParam, &bNoFurther);
}

// Maps the left, right and middle buttons to their messages; other buttons are dropped. wParam is
// sent as 0, so a handler cannot read held buttons or modifiers from it.
void HandleButton(const SDL_MouseButtonEvent& sButton, bool bDown)
{
    unsigned uDown = 0, uUp = 0, uDouble = 0;
    switch (sButton.button)
    {
    case SDL_BUTTON_LEFT: uDown = WM_LBUTTONDOWN; uUp = WM_LBUTTONUP; uDouble = WM_LBUTTONDBLCLK; break;
    case SDL_BUTTON_RIGHT: uDown = WM_RBUTTONDOWN; uUp = WM_RBUTTONUP; uDouble = WM_RBUTTONDBLCLK; break;
    case SDL_BUTTON_MIDDLE: uDown = WM_MBUTTONDOWN; uUp = WM_MBUTTONUP; uDouble = WM_MBUTTONDBLCLK; break;
    default: return;
    }
    // The second press of a double click arrives as its own message, as the window
    // system reports it.
    unsigned uMsg = bDown ? (sButton.clicks >= 2 ? uDouble : uDown) : uUp;
    SendMessage(uMsg, 0, PackPosition(sButton.x, sButton.y));
}

// Brings the window grab in line with the current mode: the pointer is confined only in full
// screen and only if the setting asks for it. It has to run after each change of bWindowed, as
// CreateDevice and ToggleFullScreen do.
void ApplyCursorClip()
{
    if (!g_sState.pWindow)
        return;
    bool bClip = !g_sState.bWindowed && g_sState.bClipCursorWhenFullScreen;
    SDL_SetWindowGrab(g_sState.pWindow, bClip ? SDL_TRUE : SDL_FALSE);
}

void HandleKey(const SDL_KeyboardEvent& sKey, bool bDown)
{
    // Held keys repeat in the window system; the program sees one press and one release.
    if (sKey.repeat)
        return;
    unsigned nKey = VirtualKeyFromSdl(sKey.keysym.sym);
    if (nKey == 0)
        return;
    // Recorded before the hotkey and callback tests, so that IsKeyDown is right even for a key
    // that no callback receives.
    g_sState.abKeyDown[nKey] = bDown;
    const bool bAlt = (sKey.keysym.mod & KMOD_ALT) != 0;
    // Alt+Enter is consumed on the press only; the release of Enter still goes on to the keyboard
    // callback.
    if (g_sState.bHandleDefaultHotkeys && bDown && bAlt && nKey == VK_RETURN)
    {
        Framework::ToggleFullScreen();
        return;
    }
    if (!g_sState.sCallbacks.pKeyboard)
        return;
    // The modifiers are valid only while the callback runs. They are cleared right after it, so
    // GetKeyModifiers returns 0 at other times.
    g_sState.uiKeyModifiers = ((sKey.keysym.mod & KMOD_SHIFT) ? KEYMOD_SHIFT : 0u) |
                              ((sKey.keysym.mod & KMOD_CTRL) ? KEYMOD_CONTROL : 0u) | (bAlt ? KEYMOD_ALT : 0u);
    g_sState.sCallbacks.pKeyboard(nKey, bDown, bAlt);
    g_sState.uiKeyModifiers = 0;
}

// Empties the SDL queue once per frame. Callbacks run from inside this loop, so they may change
// g_sState, for example through Shutdown, before the remaining events are handled.
void PumpEvents()
{
    SDL_Event sEvent;
    while (SDL_PollEvent(&sEvent))
    {
        switch (sEvent.type)
        {
        case SDL_QUIT:
            g_sState.bQuit = true;
            break;
        case SDL_KEYDOWN:
            HandleKey(sEvent.key, true);
            break;
        case SDL_KEYUP:
            HandleKey(sEvent.key, false);
            break;
        case SDL_MOUSEMOTION:
            // Each motion sends WM_SETCURSOR first, then the move. In WM_MOUSEMOVE the wParam
            // holds the relative motion, packed like a position, where Windows would put button
            // flags.
            SendMessage(WM_SETCURSOR, 0, 0);
            SendMessage(WM_MOUSEMOVE, static_cast<std::uintptr_t>(PackPosition(sEvent.motion.xrel, sEvent.motion.yrel)),
                        PackPosition(sEvent.motion.x, sEvent.motion.y));
            break;
        case SDL_MOUSEBUTTONDOWN:
            HandleButton(sEvent.button, true);
            break;
        case SDL_MOUSEBUTTONUP:
            HandleButton(sEvent.button, false);
            break;
        default:
            break;
        }
    }
}

// A small tree on a clear background, drawn once for the window icon.
void SetWindowIcon(SDL_Window* pWindow)
{
    constexpr int c_nSize = 32;
    SDL_Surface* pIcon = SDL_CreateRGBSurfaceWithFormat(0, c_nSize, c_nSize, 32, SDL_PIXELFORMAT_RGBA32);
    if (!pIcon)
        return;
    auto* pPixels = static_cast<std::uint8_t*>(pIcon->pixels);
    for (int y = 0; y < c_nSize; ++y)
    {
        for (int x = 0; x < c_nSize; ++x)
        {
            // Rows are pitch bytes apart. The RGBA32 format fixes the byte order in memory as red,
            // green, blue, alpha on any machine, so p[0] to p[3] can be written directly.
            std::uint8_t* p = pPixels + y * pIcon->pitch + x * 4;
            int dx = x - c_nSize / 2;
            bool bTrunk = y >= 24 && y < 30 && dx >= -2 && dx <= 1;
            // The crown is a triangle that widens downwards, tested in whole numbers: |dx| may
            // reach (y - 2) * 14 / 24. That is 7 at y = 14 and 12 at y = 24. Row 24 belongs to
            // crown and trunk alike, and the crown is tested first.
            bool bCrown = y >= 2 && y < 25 && (dx < 0 ? -dx : dx) * 24 <= (y - 2) * 14;
            if (bCrown)
            {
                // Green runs from 116 at y = 2 to 182 at y = 24, so the sum stays within a byte.
                p[0] = 30; p[1] = static_cast<std::uint8_t>(110 + y * 3); p[2] = 40; p[3] = 255;
            }
            else if (bTrunk)
            {
                p[0] = 100; p[1] = 66; p[2] = 30; p[3] = 255;
            }
            else
            {
                p[0] = p[1] = p[2] = p[3] = 0;
            }
        }
    }
    SDL_SetWindowIcon(pWindow, pIcon);
    // SDL keeps its own copy of the icon, so the surface can be freed at once.
    SDL_FreeSurface(pIcon);
}

// Only stores the reason for GetLastError; the caller still has to return its own failure value. A
// later failure replaces the text.
void Fail(const std::string& strWhy)
{
    g_sState.strLastError = strWhy;
}
}

namespace Framework
{
// Has to be called before Init, which picks the video driver from this flag.
void SetOffscreen(bool bOffscreen) { g_sState.bOffscreen = bOffscreen; }
void SetMaxFrames(unsigned uiFrames) { g_sState.uiMaxFrames = uiFrames; }

// The created and reset callbacks are first called inside CreateDevice, so they must be registered
// before it.
void SetCallbackDeviceCreated(LPCALLBACKDEVICECREATED p) { g_sState.sCallbacks.pDeviceCreated = p; }
void SetCallbackDeviceReset(LPCALLBACKDEVICERESET p) { g_sState.sCallbacks.pDeviceReset = p; }
void SetCallbackDeviceLost(LPCALLBACKDEVICELOST p) { g_sState.sCallbacks.pDeviceLost = p; }
void SetCallbackDeviceDestroyed(LPCALLBACKDEVICEDESTROYED p) { g_sState.sCallbacks.pDeviceDestroyed = p; }
void SetCallbackMsgProc(LPCALLBACKMSGPROC p) { g_sState.sCallbacks.pMsgProc = p; }
void SetCallbackKeyboard(LPCALLBACKKEYBOARD p) { g_sState.sCallbacks.pKeyboard = p; }
void SetCallbackFrameRender(LPCALLBACKFRAMERENDER p) { g_sState.sCallbacks.pFrameRender = p; }
void SetCallbackFrameMove(LPCALLBACKFRAMEMOVE p) { g_sState.sCallbacks.pFrameMove = p; }

// Only stores the two settings. They take effect the next time the device is created or the screen
// mode is toggled.
void SetCursorSettings(bool bShowCursorWhenFullScreen, bool bClipCursorWhenFullScreen)
{
    g_sState.bShowCursorWhenFullScreen = bShowCursorWhenFullScreen;
    g_sState.bClipCursorWhenFullScreen = bClipCursorWhenFullScreen;
}

bool Init(bool bParseCommandLine, bool bHandleDefaultHotkeys, bool bShowMsgBoxOnError)
{
    (void)bParseCommandLine; // the program parses its own command line; none of ours exist
    (void)bShowMsgBoxOnError; // our failures are reported by the caller's error boxes
    g_sState.bHandleDefaultHotkeys = bHandleDefaultHotkeys;
    // SDL reads this hint while starting its video part, so it must be set before SDL_Init.
    if (g_sState.bOffscreen)
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0)
    {
        Fail(g_sState.bOffscreen ? std::string("offscreen video failed: ") + SDL_GetError()
                                 : std::string("no display available (") + SDL_GetError() +
                                       "); run with -offscreen to render without a window");
        return false;
    }
    const char* szDriver = SDL_GetCurrentVideoDriver();
    bool bRealDisplay = szDriver && std::strcmp(szDriver, "offscreen") != 0 && std::strcmp(szDriver, "dummy") != 0;
    if (!g_sState.bOffscreen && !bRealDisplay)
    {
        // SDL falls back to a windowless driver by itself; a windowed run must not
        // render nowhere silently.
        SDL_Quit();
        Fail("no display available; run with -offscreen to render without a window");
        return false;
    }
    Os::SetWindowSystemInUse(bRealDisplay && !g_sState.bOffscreen);
    // The zero point of GetTime.
    g_sState.uiStartCounter = SDL_GetPerformanceCounter();
    g_sState.bInitialised = true;
    return true;
}

bool CreateWindow(const char* szTitle, int nIconGroup)
{
    (void)nIconGroup; // the icon is drawn by the framework itself
    if (!g_sState.bInitialised)
    {
        Fail("the framework is not initialised");
        return false;
    }
    // The window itself appears with the device, once its size and buffers are known.
    g_sState.strTitle = szTitle;
    return true;
}

// Switches between window and full screen and returns false, with mode and callbacks untouched, if
// SDL refuses. Offscreen or before a window exists, only the flag flips and the rest still runs;
// CreateDevice then honours that flag.
bool ToggleFullScreen()
{
    bool bToFull = g_sState.bWindowed;
    if (g_sState.pWindow && !g_sState.bOffscreen &&
        SDL_SetWindowFullscreen(g_sState.pWindow, bToFull ? SDL_WINDOW_FULLSCREEN : 0) != 0)
        return false;
    g_sState.bWindowed = !bToFull;
    ApplyCursorClip();
    if (g_sState.pWindow && !g_sState.bWindowed && g_sState.bShowCursorWhenFullScreen)
        SDL_ShowCursor(SDL_ENABLE);
    // The device survives the switch; the program still sees the reset it expects.
    if (g_sState.pDevice)
    {
        // Lost comes before reset, so the program releases its device objects before it makes them
        // again on the same device.
        if (g_sState.sCallbacks.pDeviceLost)
            g_sState.sCallbacks.pDeviceLost();
        if (g_sState.sCallbacks.pDeviceReset)
            g_sState.sCallbacks.pDeviceReset(g_sState.pDevice.get());
    }
    return true;
}

// Asks the program to accept the capabilities and adjust the settings, then builds window, context
// and device in that order and reports the device through the callbacks. Init must have succeeded.
// The title comes from CreateWindow, and an empty one is used if that was not called.
HRESULT CreateDevice(unsigned uiAdapter, bool bWindowed, unsigned uiWidth, unsigned uiHeight,
                     LPCALLBACKISDEVICEACCEPTABLE pIsAcceptable, LPCALLBACKMODIFYDEVICESETTINGS pModifySettings)
{
    if (!g_sState.bInitialised)
    {
        Fail("the framework is not initialised");
        return E_FAIL;
    }
    // OpenGL 3.3 core offers what shader model 3 did: both version checks pass.
    SDeviceCaps sCaps{0x0300, 0x0300, true, true};
    if (pIsAcceptable && !pIsAcceptable(sCaps))
    {
        Fail("no acceptable device");
        return E_FAIL;
    }
    SDeviceSettings sSettings;
    sSettings.m_uiAdapter = uiAdapter;
    // Windowed only if both the caller and the current state say so: a switch to full screen made
    // before the device exists wins over bWindowed.
    sSettings.m_bWindowed = bWindowed && g_sState.bWindowed;
    sSettings.m_uiWidth = uiWidth;
    sSettings.m_uiHeight = uiHeight;
    // The program sees the settings before anything is created, so its changes to size, depth and
    // stencil bits reach the window below.
    if (pModifySettings && !pModifySettings(sSettings, sCaps))
    {
        Fail("device settings refused");
        return E_FAIL;
    }

    // SDL applies these attributes when it creates the window and the context, so they must all be
    // set before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, sSettings.m_nDepthBits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, sSettings.m_nStencilBits);
    Uint32 uiFlags = SDL_WINDOW_OPENGL;
    if (!sSettings.m_bWindowed && !g_sState.bOffscreen)
        uiFlags |= SDL_WINDOW_FULLSCREEN;
    g_sState.pWindow = SDL_CreateWindow(g_sState.strTitle.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                        static_cast<int>(sSettings.m_uiWidth), static_cast<int>(sSettings.m_uiHeight),
                                        uiFlags);
    if (!g_sState.pWindow)
    {
        Fail(std::string("window creation failed: ") + SDL_GetError());
        return E_FAIL;
    }
    SetWindowIcon(g_sState.pWindow);
    g_sState.pContext = SDL_GL_CreateContext(g_sState.pWindow);
    if (!g_sState.pContext)
    {
        Fail(std::string("OpenGL 3.3 core context creation failed: ") + SDL_GetError());
        return E_FAIL;
    }
    SDL_GL_MakeCurrent(g_sState.pWindow, g_sState.pContext);
    // Pacing is ours (the frame timer); the window system may not honour a swap interval.
    SDL_GL_SetSwapInterval(0);

    int nWidth = 0, nHeight = 0;
    // The drawable size is in pixels and can differ from the window size on a high-density
    // display. The device is built from it; the requested size serves only when SDL reports
    // nothing usable.
    SDL_GL_GetDrawableSize(g_sState.pWindow, &nWidth, &nHeight);
    if (nWidth <= 0 || nHeight <= 0)
    {
        nWidth = static_cast<int>(sSettings.m_uiWidth);
        nHeight = static_cast<int>(sSettings.m_uiHeight);
    }
    g_sState.uiWidth = static_cast<unsigned>(nWidth);
    g_sState.uiHeight = static_cast<unsigned>(nHeight);
    g_sState.bWindowed = sSettings.m_bWindowed;
    // Created after the context has been made current.
    g_sState.pDevice = std::make_unique<CDevice>(g_sState.uiWidth, g_sState.uiHeight);
    // The hook captures nothing and looks up the window at each call.
    g_sState.pDevice->SetPresentHook([] { SDL_GL_SwapWindow(g_sState.pWindow); });
    g_sState.pDevice->SetGammaHook([](const D3DGAMMARAMP& sRamp) {
        Framework::SetGammaRamp(sRamp.red, sRamp.green, sRamp.blue);
    });
    ApplyCursorClip();

    // Created runs once per device, reset follows with the same device. A failure code from either
    // makes the whole call fail.
    if (g_sState.sCallbacks.pDeviceCreated && FAILED(g_sState.sCallbacks.pDeviceCreated(g_sState.pDevice.get())))
        return E_FAIL;
    if (g_sState.sCallbacks.pDeviceReset && FAILED(g_sState.sCallbacks.pDeviceReset(g_sState.pDevice.get())))
        return E_FAIL;
    return D3D_OK;
}

// Runs until bQuit is set, each frame in the order events, move, render, present, then releases
// everything. After it returns, GetDevice and GetHWND give null.
HRESULT MainLoop()
{
    if (!g_sState.pDevice)
        return E_FAIL;
    // Taken just before the loop, so time spent loading does not show up in the first frame's
    // elapsed time.
    double fLastTime = GetTime();
    unsigned uiFrames = 0;
    while (!g_sState.bQuit)
    {
        PumpEvents();
        if (g_sState.bQuit)
            break;
        double fTime = GetTime();
        float fElapsed = static_cast<float>(fTime - fLastTime);
        fLastTime = fTime;
        if (g_sState.sCallbacks.pFrameMove)
            g_sState.sCallbacks.pFrameMove(fTime, fElapsed);
        // The move callback may have called Shutdown; the frame then ends without rendering.
        if (g_sState.bQuit)
            break;
        if (g_sState.sCallbacks.pFrameRender)
            g_sState.sCallbacks.pFrameRender(g_sState.pDevice.get(), fTime, fElapsed);
        g_sState.pDevice->Present(nullptr, nullptr, nullptr, nullptr);
        ++uiFrames;
        // Counted after Present, so a limit of 100 shows exactly 100 frames unless something ends
        // the loop earlier.
        if (g_sState.uiMaxFrames && uiFrames >= g_sState.uiMaxFrames)
            Shutdown(0);
        // A window is paced to the display rate; offscreen runs as fast as it can.
        if (!g_sState.bOffscreen)
        {
            double fSpent = GetTime() - fTime;
            // The wait is cut to whole milliseconds: a frame that took 5 ms leaves 11.67 ms and
            // sleeps 11. A frame longer than a sixtieth of a second does not wait.
            if (fSpent < c_fWindowedFrameTime)
                SDL_Delay(static_cast<Uint32>((c_fWindowedFrameTime - fSpent) * 1000.0));
        }
    }
    // The order matters: the callbacks run while the device and context still exist, the device
    // goes before its context, and the context before its window.
    if (g_sState.sCallbacks.pDeviceLost)
        g_sState.sCallbacks.pDeviceLost();
    if (g_sState.sCallbacks.pDeviceDestroyed)
        g_sState.sCallbacks.pDeviceDestroyed();
    g_sState.pDevice.reset();
    if (g_sState.pContext)
        SDL_GL_DeleteContext(g_sState.pContext);
    g_sState.pContext = nullptr;
    if (g_sState.pWindow)
        SDL_DestroyWindow(g_sState.pWindow);
    g_sState.pWindow = nullptr;
    SDL_Quit();
    return D3D_OK;
}

int GetExitCode() { return g_sState.nExitCode; }

// Only records the code and raises the flag, so it may be called from inside a callback; the
// release happens in MainLoop once the current step returns.
void Shutdown(int nExitCode)
{
    g_sState.nExitCode = nExitCode;
    g_sState.bQuit = true;
}

const std::string& GetLastError() { return g_sState.strLastError; }
CDevice* GetDevice() { return g_sState.pDevice.get(); }
WindowHandle GetHWND() { return g_sState.pWindow; }
bool IsWindowed() { return g_sState.bWindowed; }
bool IsOffscreen() { return g_sState.bOffscreen; }
unsigned GetBackBufferWidth() { return g_sState.uiWidth; }
unsigned GetBackBufferHeight() { return g_sState.uiHeight; }

// Seconds since Init, from SDL's high-resolution counter.
double GetTime()
{
    return static_cast<double>(SDL_GetPerformanceCounter() - g_sState.uiStartCounter) /
           static_cast<double>(SDL_GetPerformanceFrequency());
}

// Each pointer must lead to 256 values, the table size SDL expects. Returns false without a
// visible window or when SDL cannot set the ramp.
bool SetGammaRamp(const std::uint16_t* pRed, const std::uint16_t* pGreen, const std::uint16_t* pBlue)
{
    if (!g_sState.pWindow || g_sState.bOffscreen)
        return false;
    return SDL_SetWindowGammaRamp(g_sState.pWindow, pRed, pGreen, pBlue) == 0;
}
}

namespace Cursor
{
void Show(bool bShow)
{
    if (g_sState.pWindow && !g_sState.bOffscreen)
        SDL_ShowCursor(bShow ? SDL_ENABLE : SDL_DISABLE);
}

// Any value other than None just shows the pointer; its shape is not changed.
void Set(ECursor eCursor)
{
    Show(eCursor != ECursor::None);
}

// Gives desktop coordinates, not window ones, and SetPos takes the same kind. On false, pPoint is
// left as it was.
bool GetPos(POINT* pPoint)
{
    if (!g_sState.pWindow || g_sState.bOffscreen)
        return false;
    int x = 0, y = 0;
    SDL_GetGlobalMouseState(&x, &y);
    pPoint->x = x;
    pPoint->y = y;
    return true;
}

bool SetPos(long x, long y)
{
    if (!g_sState.pWindow || g_sState.bOffscreen)
        return false;
    return SDL_WarpMouseGlobal(static_cast<int>(x), static_cast<int>(y)) == 0;
}

// Sets the grab directly without storing the wish, so the next ApplyCursorClip, for example on a
// mode switch, replaces it.
void Clip(bool bClip)
{
    if (g_sState.pWindow && !g_sState.bOffscreen)
        SDL_SetWindowGrab(g_sState.pWindow, bClip ? SDL_TRUE : SDL_FALSE);
}

void SetRelativeMode(bool bRelative)
{
    if (!g_sState.pWindow || g_sState.bOffscreen)
        return;
    const SDL_bool bWanted = bRelative ? SDL_TRUE : SDL_FALSE;
    // SDL is called only on a real change, so the function can be called every frame with the same
    // value.
    if (SDL_GetRelativeMouseMode() != bWanted)
        SDL_SetRelativeMouseMode(bWanted);
}

// While captured, mouse events keep coming when the pointer leaves the window, as during a drag.
void Capture(bool bCapture)
{
    if (g_sState.pWindow && !g_sState.bOffscreen)
        SDL_CaptureMouse(bCapture ? SDL_TRUE : SDL_FALSE);
}
}

bool GetWindowRect(WindowHandle hWnd, RECT* pRect)
{
    auto* pWindow = static_cast<SDL_Window*>(hWnd);
    if (!pWindow)
        return false;
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(pWindow, &x, &y);
    SDL_GetWindowSize(pWindow, &w, &h);
    *pRect = {x, y, x + w, y + h};
    return true;
}

unsigned GetKeyModifiers()
{
    return g_sState.uiKeyModifiers;
}

// Looks first at the table filled by the event loop, then asks SDL for the current keyboard. The
// bounds test lets a code of 256 or more pass the table without an access.
bool IsKeyDown(unsigned nVirtualKey)
{
    if (nVirtualKey < g_sState.abKeyDown.size() && g_sState.abKeyDown[nVirtualKey])
        return true;
    if (!g_sState.bInitialised)
        return false;
    // The live keyboard, for code that runs while the frame loop is blocked (loading).
    SDL_PumpEvents();
    int nKeys = 0;
    const Uint8* pState = SDL_GetKeyboardState(&nKeys);
    // Goes through all physical keys because several can map to one virtual key, such as both
    // Shift keys. The lookup uses the current keyboard layout.
    for (int i = 0; i < nKeys; ++i)
        if (pState[i] && VirtualKeyFromSdl(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(i))) == nVirtualKey)
            return true;
    return false;
}
