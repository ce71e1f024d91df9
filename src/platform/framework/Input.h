#pragma once
// Input as the program sees it: virtual-key codes, window messages for the mouse, the
// cursor and the window rectangle in screen coordinates.

#include <cstdint>

using WindowHandle = void*;

// Virtual-key codes.
enum : unsigned
{
    VK_LBUTTON = 0x01,
    VK_RBUTTON = 0x02,
    VK_MBUTTON = 0x04,
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_SHIFT = 0x10,
    VK_CONTROL = 0x11,
    VK_MENU = 0x12,
    VK_PAUSE = 0x13,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_INSERT = 0x2D,
    VK_DELETE = 0x2E,
    // '0'..'9' are 0x30..0x39 and 'A'..'Z' are 0x41..0x5A.
    VK_NUMPAD0 = 0x60,
    VK_MULTIPLY = 0x6A,
    VK_ADD = 0x6B,
    VK_SUBTRACT = 0x6D,
    VK_DECIMAL = 0x6E,
    VK_DIVIDE = 0x6F,
    VK_F1 = 0x70, // F1..F12 are 0x70..0x7B
    VK_OEM_COMMA = 0xBC,
    VK_OEM_MINUS = 0xBD,
    VK_OEM_PERIOD = 0xBE,
};

// Window messages; lParam holds the client position (x in the low 16 bits, y in the high).
// In relative mode WM_MOUSEMOVE's wParam holds the motion since the last message, packed
// the same way.
enum : unsigned
{
    WM_SETCURSOR = 0x0020,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
};

constexpr int GET_X_LPARAM(std::intptr_t lParam) { return static_cast<std::int16_t>(lParam & 0xffff); }
constexpr int GET_Y_LPARAM(std::intptr_t lParam) { return static_cast<std::int16_t>((lParam >> 16) & 0xffff); }

struct POINT
{
    long x, y;
};
struct RECT
{
    long left, top, right, bottom;
};

enum class ECursor
{
    None,
    Arrow
};

namespace Cursor
{
// Shows or hides the cursor over the window.
void Show(bool bShow);
void Set(ECursor eCursor);
// Screen coordinates.
bool GetPos(POINT* pPoint);
bool SetPos(long x, long y);
// Keeps the cursor inside the window (true) or frees it.
void Clip(bool bClip);
// Mouse capture: the window keeps receiving the mouse while a button is held.
void Capture(bool bCapture);
// Relative mode: the pointer is hidden and held, and mouse moves report their motion.
void SetRelativeMode(bool bRelative);
}

// The window's rectangle in screen coordinates.
bool GetWindowRect(WindowHandle hWnd, RECT* pRect);
// Whether a key is down now, by virtual-key code.
bool IsKeyDown(unsigned nVirtualKey);

// The modifier keys the window system reports as held with the key event being handled
// (0 outside the keyboard callback).
enum : unsigned
{
    KEYMOD_SHIFT = 0x1,
    KEYMOD_CONTROL = 0x2,
    KEYMOD_ALT = 0x4,
};
unsigned GetKeyModifiers();
