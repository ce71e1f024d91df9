#include "platform/os/Os.h"

#include <SDL.h>

#include <cstdlib>

namespace
{
bool g_bWindowSystemInUse = false;
}

namespace Os
{
void SetWindowSystemInUse(bool bInUse)
{
    g_bWindowSystemInUse = bInUse;
}

bool DialogsAllowed()
{
    const char* szNoDialogs = std::getenv("LUMERIA_NO_DIALOGS");
    return g_bWindowSystemInUse && !(szNoDialogs && *szNoDialogs);
}

bool DisplayNamed()
{
    for (const char* szVariable : {"DISPLAY", "WAYLAND_DISPLAY"})
    {
        const char* szValue = std::getenv(szVariable);
        if (szValue && *szValue)
            return true;
    }
    return false;
}

void MessageBox(const std::string& strTitle, const std::string& strText)
{
    if (!DialogsAllowed())
        return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, strTitle.c_str(), strText.c_str(), nullptr);
}
}
