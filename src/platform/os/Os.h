#pragma once
// Operating-system services the program needs beyond the standard library.

#include <string>

namespace Os
{
// Whether message boxes may be shown: a window system is in use (the framework says so
// once it knows) and LUMERIA_NO_DIALOGS is not set.
void SetWindowSystemInUse(bool bInUse);
bool DialogsAllowed();
// Whether the environment names a display (DISPLAY or WAYLAND_DISPLAY), before any
// window system has been started.
bool DisplayNamed();

// A modal box with one OK button; returns at once without a box when dialogs are not
// allowed or the window system refuses.
void MessageBox(const std::string& strTitle, const std::string& strText);
}
