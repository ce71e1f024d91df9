/*
 * Decides whether the program may show dialogs, and shows them. MessageBox first asks
 * DialogsAllowed, which combines the flag last stored by SetWindowSystemInUse with the
 * environment; the flag starts false, so no box appears until it has been set.
 */
#include "platform/os/Os.h"

#include <SDL.h>
#include <gtk/gtk.h>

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
    // An empty variable counts as unset, but any other value, even 0, forbids dialogs.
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
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, strTitle.c_str(), strText.c_str(), nullptr) == 0)
        return;
    // Some builds of the window library have no message boxes of their own: the
    // toolkit's dialog takes their place.
    if (!gtk_init_check(nullptr, nullptr))
        return;
    GtkWidget* pDialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s",
                                                strText.c_str());
    gtk_window_set_title(GTK_WINDOW(pDialog), strTitle.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(pDialog), TRUE);
    gtk_dialog_run(GTK_DIALOG(pDialog));
    gtk_widget_destroy(pDialog);
    // No main loop runs here, so the pending events are handled by hand to let the destroyed
    // window leave the screen.
    while (gtk_events_pending())
        gtk_main_iteration();
}
}
