#pragma once
// The application framework: the window (or an offscreen back buffer), the device, the
// callback set, the main loop with its frame timer, input as virtual-key codes and window
// messages, the cursor, the full-screen switch and the exit code.

#include "platform/framework/Input.h"
#include "platform/gfx/Types.h"

#include <cstdint>
#include <string>

class CDevice;

// What the device offers, as the device-acceptance callback sees it.
struct SDeviceCaps
{
    DWORD m_dwVertexShaderVersion; // major << 8 | minor
    DWORD m_dwPixelShaderVersion;
    bool m_bHardwareTransformAndLight;
    bool m_bPureDevice;
};

enum class EVertexProcessing
{
    Software,
    Hardware,
    HardwarePure
};

struct SDeviceSettings
{
    unsigned m_uiAdapter = 0;
    bool m_bWindowed = true;
    unsigned m_uiWidth = 0;
    unsigned m_uiHeight = 0;
    EVertexProcessing m_eVertexProcessing = EVertexProcessing::Hardware;
    int m_nDepthBits = 24;
    int m_nStencilBits = 8;
};

using LPCALLBACKISDEVICEACCEPTABLE = bool (*)(const SDeviceCaps& sCaps);
using LPCALLBACKMODIFYDEVICESETTINGS = bool (*)(SDeviceSettings& sSettings, const SDeviceCaps& sCaps);
using LPCALLBACKDEVICECREATED = HRESULT (*)(CDevice* pDevice);
using LPCALLBACKDEVICERESET = HRESULT (*)(CDevice* pDevice);
using LPCALLBACKDEVICELOST = void (*)();
using LPCALLBACKDEVICEDESTROYED = void (*)();
using LPCALLBACKFRAMEMOVE = void (*)(double fTime, float fElapsedTime);
using LPCALLBACKFRAMERENDER = void (*)(CDevice* pDevice, double fTime, float fElapsedTime);
using LPCALLBACKMSGPROC = long (*)(WindowHandle hWnd, unsigned uMsg, std::uintptr_t wParam, std::intptr_t lParam,
                                   bool* pbNoFurtherProcessing);
using LPCALLBACKKEYBOARD = void (*)(unsigned nChar, bool bKeyDown, bool bAltDown);

namespace Framework
{
// Options of our own, set before Init.
void SetOffscreen(bool bOffscreen); // no window; the back buffer is offscreen
void SetMaxFrames(unsigned uiFrames); // end the loop with exit code 0 after this many rendered frames; 0 = no limit

void SetCallbackDeviceCreated(LPCALLBACKDEVICECREATED pCallback);
void SetCallbackDeviceReset(LPCALLBACKDEVICERESET pCallback);
void SetCallbackDeviceLost(LPCALLBACKDEVICELOST pCallback);
void SetCallbackDeviceDestroyed(LPCALLBACKDEVICEDESTROYED pCallback);
void SetCallbackMsgProc(LPCALLBACKMSGPROC pCallback);
void SetCallbackKeyboard(LPCALLBACKKEYBOARD pCallback);
void SetCallbackFrameRender(LPCALLBACKFRAMERENDER pCallback);
void SetCallbackFrameMove(LPCALLBACKFRAMEMOVE pCallback);

void SetCursorSettings(bool bShowCursorWhenFullScreen, bool bClipCursorWhenFullScreen);

// Starts the window system. False (with the reason in GetLastError) when there is no
// display and offscreen was not asked for, or the video system fails.
bool Init(bool bParseCommandLine, bool bHandleDefaultHotkeys, bool bShowMsgBoxOnError);
bool CreateWindow(const char* szTitle, int nIconGroup);
bool ToggleFullScreen();
// Creates the GL context and the device, then calls the created and reset callbacks.
HRESULT CreateDevice(unsigned uiAdapter, bool bWindowed, unsigned uiWidth, unsigned uiHeight,
                     LPCALLBACKISDEVICEACCEPTABLE pIsAcceptable, LPCALLBACKMODIFYDEVICESETTINGS pModifySettings);
// Runs until the window closes, the frame limit is reached or Shutdown is called.
HRESULT MainLoop();
int GetExitCode();
void Shutdown(int nExitCode);
const std::string& GetLastError();

CDevice* GetDevice();
WindowHandle GetHWND();
bool IsWindowed();
bool IsOffscreen();
unsigned GetBackBufferWidth();
unsigned GetBackBufferHeight();
double GetTime();

// The display gamma ramp of the window's screen; false when the window system refuses.
bool SetGammaRamp(const std::uint16_t* pRed, const std::uint16_t* pGreen, const std::uint16_t* pBlue);
}
