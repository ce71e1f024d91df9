/*
 * Builds Startpad's dialog from a table of controls and keeps it in step with the CStartpad object
 * that holds the user's choices. Create builds the widgets, scans the environments and fills the
 * lists; RunModal then shows the window and blocks in a main loop until something closes it. Data
 * moves both ways as a block: ReadControls copies the widgets into CStartpad before it acts, and
 * WriteControls copies them back after the lists change. A shared flag marks the program's own
 * writes, so they don't trigger the handler meant for the user's. InitToolkit has to succeed
 * before a dialog is created. CGtkPlatform at the end adds message boxes and the Control key
 * state.
 */
#include "launcher/StartpadDialog.h"

#include "launcher/Banner.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>

namespace
{
// Dialog units to pixels with the base units of an 8-point dialog font at 96 dpi
// (6 by 13 pixels): a horizontal unit is a quarter of the base width, a vertical one an
// eighth of the base height.
int DluX(int n)
{
    // lround rounds halves away from zero: the picture's width of 305 gives 457.5, so 458 pixels.
    return static_cast<int>(std::lround(n * 6.0 / 4.0));
}
int DluY(int n)
{
    // A button height of 13 gives 21.125, so 21 pixels.
    return static_cast<int>(std::lround(n * 13.0 / 8.0));
}

// In dialog units, like the table below: 316 by 210 becomes 474 by 341 pixels.
constexpr int c_nDialogWidth = 316;
constexpr int c_nDialogHeight = 210;
constexpr const char* c_szTitle = "Arbolix | \"Trees of Lumeria\" Demo";
// A drop-down list's closed height; the table's heights are those of the opened list,
// which GTK sizes itself.
constexpr int c_nDropDownHeight = 13;

// Picks the widget that Build creates for a table row. LabelRight differs from Label in its
// alignment alone, and DefaultButton is a Button that is also made the window's default.
enum class EKind
{
    Picture,
    Label,
    LabelRight,
    DropDown,
    Button,
    DefaultButton,
    Check,
    Group,
    Trackbar
};

// One table row. Positions and sizes are in dialog units and are converted in Build, so the table
// stays independent of pixels.
struct SControlLayout
{
    // A control with 0 is placed but not entered in m_mControls, so Control() can't find it later.
    int m_nId; // 0: no number
    EKind m_eKind;
    // For a button, nullptr means the label comes from the settings; the drop-down lists get their
    // rows after they are created.
    const char* m_szText; // nullptr: filled at run time
    int m_nX, m_nY, m_nWidth, m_nHeight;
};

// Drawn in this order, so the group box lies under the button inside it.
constexpr SControlLayout c_asControls[] = {
    {0, EKind::Picture, nullptr, 6, 7, 305, 113},
    {0, EKind::Label, "Environment", 8, 125, 40, 8},
    {c_nEnvironmentList, EKind::DropDown, nullptr, 49, 123, 99, 179},
    {0, EKind::LabelRight, "Configuration", 154, 125, 42, 8},
    {c_nConfigurationList, EKind::DropDown, nullptr, 198, 123, 83, 125},
    {c_nEditButton, EKind::Button, "Edit...", 283, 123, 26, 13},
    {0, EKind::Label, "Resolution", 14, 140, 34, 8},
    {c_nResolutionList, EKind::DropDown, nullptr, 49, 138, 99, 99},
    {c_nFullscreenCheck, EKind::Check, "Enable Fullscreen Display", 155, 140, 94, 10},
    {c_nAudioCheck, EKind::Check, "Enable Audio", 254, 140, 58, 10},
    {0, EKind::Group, "More Environments Available!", 6, 155, 303, 31},
    {c_nWebButton, EKind::Button, nullptr, 13, 167, 287, 13},
    {0, EKind::Label, "Window Gamma:  (darker)", 6, 192, 83, 8},
    {c_nGammaTrackbar, EKind::Trackbar, nullptr, 86, 192, 100, 11},
    {0, EKind::Label, "(lighter)", 185, 192, 24, 8},
    {c_nExecuteButton, EKind::DefaultButton, "Execute Demo", 221, 190, 88, 13},
};

// Compact controls in the dialog's 8-point font, so they fit the dialog-unit layout.
constexpr const char* c_szCss = R"(
.startpad, .startpad * { font-family: "Liberation Sans", sans-serif; font-size: 8pt; }
.startpad button { padding: 0px 4px; min-height: 0px; min-width: 0px; }
.startpad combobox button { padding: 0px 2px 0px 4px; min-height: 0px; }
.startpad combobox arrow { min-height: 12px; min-width: 12px; }
.startpad checkbutton { padding: 0px; min-height: 0px; }
.startpad check { min-height: 12px; min-width: 12px; margin: 0px 4px 0px 0px; }
.startpad scale { padding: 0px; margin: 0px; min-height: 0px; }
.startpad scale trough { min-height: 4px; margin: 0px 5px; }
.startpad scale slider { min-height: 14px; min-width: 10px; margin: -6px -5px; }
.startpad frame > label { margin: 0px 2px; }
.startpad button.default { border-color: #4a6f9f; box-shadow: inset 0px 0px 0px 1px #4a6f9f; }
)";

// Copies the image into a new pixbuf, whose reference belongs to the caller. The copy goes row by
// row because a pixbuf may pad its rows: nStride can be larger than four times the width, while
// m_vRgba has no gaps. Both sides hold RGBA with unmultiplied alpha, so the bytes need no
// conversion.
GdkPixbuf* PixbufFromImage(const SImage& sImage)
{
    GdkPixbuf* pPixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, sImage.m_nWidth, sImage.m_nHeight);
    guchar* pPixels = gdk_pixbuf_get_pixels(pPixbuf);
    const int nStride = gdk_pixbuf_get_rowstride(pPixbuf);
    for (int y = 0; y < sImage.m_nHeight; ++y)
        std::memcpy(pPixels + static_cast<size_t>(y) * static_cast<size_t>(nStride),
                    sImage.m_vRgba.data() + static_cast<size_t>(y) * static_cast<size_t>(sImage.m_nWidth) * 4,
                    static_cast<size_t>(sImage.m_nWidth) * 4);
    return pPixbuf;
}

// Names from the disk need not be UTF-8; the list shows a valid form of them.
std::string Displayable(const std::string& str)
{
    // Invalid bytes are replaced by the Unicode replacement character in a newly allocated string,
    // which is copied and then freed. The result is for display; it may no longer match the name
    // on disk.
    gchar* szValid = g_utf8_make_valid(str.c_str(), static_cast<gssize>(str.size()));
    std::string strValid = szValid;
    g_free(szValid);
    return strValid;
}

// Clears "receives default" on a widget and everything inside it.
void NeverReceiveDefault(GtkWidget* pWidget, gpointer)
{
    gtk_widget_set_receives_default(pWidget, FALSE);
    // Recursion is needed because a combo box holds its button as an internal child.
    // gtk_container_forall visits internal children too, which gtk_container_foreach would skip.
    if (GTK_IS_CONTAINER(pWidget))
        gtk_container_forall(GTK_CONTAINER(pWidget), NeverReceiveDefault, nullptr);
}

// Handler of the picture's "draw" signal. pData is the banner pixbuf, borrowed from SImpl, so the
// pixbuf has to live as long as the widget.
gboolean DrawBannerArea(GtkWidget* pWidget, cairo_t* pCairo, gpointer pData)
{
    GdkPixbuf* pBanner = static_cast<GdkPixbuf*>(pData);
    gdk_cairo_set_source_pixbuf(pCairo, pBanner, 0, 0);
    cairo_paint(pCairo);

    // The title, with a soft shadow, in the sky's dark upper part.
    const int nWidth = gtk_widget_get_allocated_width(pWidget);
    const int nHeight = gtk_widget_get_allocated_height(pWidget);
    PangoLayout* pLayout = gtk_widget_create_pango_layout(pWidget, nullptr);
    // A sixth of the height, but at least 8. The banner is 184 pixels high, which gives 30. The
    // markup's size attribute counts 1024ths of a point, hence the factor PANGO_SCALE; the letter
    // spacing comes to one point in the same way.
    const int nTitlePx = std::max(nHeight / 6, 8);
    const std::string strMarkup = "<span font_family=\"Liberation Serif\" font_style=\"italic\" font_weight=\"bold\" "
                                  "size=\"" + std::to_string(nTitlePx * PANGO_SCALE) + "\" "
                                  "letter_spacing=\"" + std::to_string(PANGO_SCALE) + "\">Trees of Lumeria</span>";
    pango_layout_set_markup(pLayout, strMarkup.c_str(), -1);
    int nTextW = 0, nTextH = 0;
    pango_layout_get_pixel_size(pLayout, &nTextW, &nTextH);
    // The left margin is 8% of the width the text leaves free, so it shrinks as the title grows: a
    // text 200 wide in 458 pixels starts at about 20.6.
    const double dX = (nWidth - nTextW) * 0.08, dY = nHeight * 0.07;
    cairo_set_source_rgba(pCairo, 0.0, 0.0, 0.0, 0.5);
    // The shadow is drawn first, two pixels right and down in half-transparent black, so that the
    // light text then covers most of it.
    cairo_move_to(pCairo, dX + 2, dY + 2);
    pango_cairo_show_layout(pCairo, pLayout);
    cairo_set_source_rgb(pCairo, 1.0, 0.93, 0.78);
    cairo_move_to(pCairo, dX, dY);
    pango_cairo_show_layout(pCairo, pLayout);
    g_object_unref(pLayout);
    // TRUE stops further handling of the signal, so nothing is painted over the title.
    return TRUE;
}
} // namespace

// The dialog's GTK side. Its address is the user data of the signal handlers and of the timeout,
// so it must not move or go away while the window exists.
struct CStartpadDialog::SImpl
{
    explicit SImpl(CStartpad& cStartpad) : m_cStartpad(cStartpad) {}

    // Held by reference: the CStartpad object has to outlive the dialog.
    CStartpad& m_cStartpad;
    GtkWidget* m_pWindow = nullptr;
    // Borrowed pointers by control number. The window owns the widgets, so they are valid until it
    // is destroyed.
    std::map<int, GtkWidget*> m_mControls;
    // An owned reference, released in the destructor after the window whose draw handler uses it.
    GdkPixbuf* m_pBanner = nullptr;
    // Set while RunModal runs and null otherwise; the closing handlers test it before they quit
    // the loop.
    GMainLoop* m_pLoop = nullptr;
    bool m_bUpdating = false; // controls are being written: their change signals are ours
    std::function<void()> m_fnShown;
    guint m_uiShownSource = 0; // the pending call of m_fnShown

    // Returns nullptr for a number that isn't in the map, including before Build has run.
    GtkWidget* Control(int nId) const
    {
        const auto it = m_mControls.find(nId);
        return it == m_mControls.end() ? nullptr : it->second;
    }
    GtkComboBox* Combo(int nId) const { return GTK_COMBO_BOX(Control(nId)); }

    void Build();
    // Dialog data exchange: the controls into the state, and the state into the controls.
    void ReadControls();
    void WriteControls();
    void FillConfigurationControl();
    void OnEnvironmentChanged();
};

// Creates the window without showing it. The signals are connected last, when the widgets they
// look up exist and the resolution list is filled. The environment and configuration lists are
// still empty on return; Create fills them.
void CStartpadDialog::SImpl::Build()
{
    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_pWindow), c_szTitle);
    gtk_window_set_resizable(GTK_WINDOW(m_pWindow), FALSE);
    gtk_window_set_position(GTK_WINDOW(m_pWindow), GTK_WIN_POS_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(m_pWindow), "startpad");

    static bool s_bStyled = false; // one style sheet per process, however many dialogs
    if (!s_bStyled)
    {
        GtkCssProvider* pCss = gtk_css_provider_new();
        gtk_css_provider_load_from_data(pCss, c_szCss, -1, nullptr);
        // The sheet applies to the whole screen, not to one window, so adding it once is enough.
        // Its selectors start with the "startpad" class set above, which keeps other windows
        // unaffected. The screen holds its own reference to the provider, so ours can be dropped.
        gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(m_pWindow), GTK_STYLE_PROVIDER(pCss),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(pCss);
        s_bStyled = true;
    }

    GtkWidget* pFixed = gtk_fixed_new();
    gtk_widget_set_size_request(pFixed, DluX(c_nDialogWidth), DluY(c_nDialogHeight));
    gtk_container_add(GTK_CONTAINER(m_pWindow), pFixed);

    for (const SControlLayout& sControl : c_asControls)
    {
        GtkWidget* pWidget = nullptr;
        int nHeight = sControl.m_nHeight;
        switch (sControl.m_eKind)
        {
        case EKind::Picture:
            // Drawn at the widget's exact size, 458 by 184 pixels, because DrawBannerArea paints
            // it without scaling.
            m_pBanner = PixbufFromImage(DrawBanner(DluX(sControl.m_nWidth), DluY(sControl.m_nHeight)));
            pWidget = gtk_drawing_area_new();
            g_signal_connect(pWidget, "draw", G_CALLBACK(DrawBannerArea), m_pBanner);
            break;
        case EKind::Label:
        case EKind::LabelRight:
            pWidget = gtk_label_new(sControl.m_szText);
            gtk_label_set_xalign(GTK_LABEL(pWidget), sControl.m_eKind == EKind::LabelRight ? 1.0f : 0.0f);
            gtk_label_set_yalign(GTK_LABEL(pWidget), 0.5f);
            break;
        case EKind::DropDown:
            pWidget = gtk_combo_box_text_new();
            // Replaces the table's opened height, such as 179 for the environments, with that of
            // the closed list.
            nHeight = c_nDropDownHeight;
            // Only push buttons take the default while focused; a focused list leaves
            // Return to "Execute Demo".
            NeverReceiveDefault(pWidget, nullptr);
            break;
        case EKind::Button:
        case EKind::DefaultButton:
        {
            // The web button has no text in the table and takes it from the settings here, once; a
            // later change of the settings doesn't reach the label.
            const std::string strText = sControl.m_szText ? sControl.m_szText : m_cStartpad.Settings().m_strWebButtonText;
            pWidget = gtk_button_new_with_label(strText.c_str());
            break;
        }
        case EKind::Check:
            pWidget = gtk_check_button_new_with_label(sControl.m_szText);
            NeverReceiveDefault(pWidget, nullptr);
            break;
        case EKind::Group:
            pWidget = gtk_frame_new(sControl.m_szText);
            break;
        case EKind::Trackbar:
            pWidget = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, c_nGammaMin, c_nGammaMax, 1);
            gtk_scale_set_draw_value(GTK_SCALE(pWidget), FALSE);
            // Arrow keys move by 1, page steps by a fifth of the range.
            gtk_range_set_increments(GTK_RANGE(pWidget), 1, (c_nGammaMax - c_nGammaMin) / 5.0);
            break;
        }
        const int nX = DluX(sControl.m_nX), nY = DluY(sControl.m_nY);
        // The size is the difference of two rounded edges, not a rounded size, so controls that
        // share an edge in the table also share it in pixels. A list at 49 with width 99 runs from
        // 74 to 222 and is 148 wide; rounding the width alone would give 149.
        gtk_widget_set_size_request(pWidget, DluX(sControl.m_nX + sControl.m_nWidth) - nX, DluY(sControl.m_nY + nHeight) - nY);
        gtk_fixed_put(GTK_FIXED(pFixed), pWidget, nX, nY);
        if (sControl.m_nId != 0)
            m_mControls[sControl.m_nId] = pWidget;
        if (sControl.m_eKind == EKind::DefaultButton)
        {
            // This has to come first: gtk_window_set_default rejects a widget that can't be a
            // default.
            gtk_widget_set_can_default(pWidget, TRUE);
            gtk_window_set_default(GTK_WINDOW(m_pWindow), pWidget);
        }
    }

    for (const SResolution& sResolution : c_aResolutions)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(Control(c_nResolutionList)), sResolution.m_szText);

    // The window icon, at the sizes window managers ask for.
    GList* pIcons = nullptr;
    for (int nSize : {16, 32, 48, 64})
        pIcons = g_list_append(pIcons, PixbufFromImage(DrawIcon(nSize)));
    gtk_window_set_icon_list(GTK_WINDOW(m_pWindow), pIcons);
    // The window keeps its own references to the icons, so the list and ours are released.
    g_list_free_full(pIcons, g_object_unref);

    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast. The object arrives through the last argument instead of a capture.
    g_signal_connect(Control(c_nEnvironmentList), "changed", G_CALLBACK(+[](GtkComboBox*, gpointer p) {
                         static_cast<SImpl*>(p)->OnEnvironmentChanged();
                     }),
                     this);
    g_signal_connect(Control(c_nExecuteButton), "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                         SImpl* pImpl = static_cast<SImpl*>(p);
                         // CStartpad acts on its own members, not on the widgets, so the current
                         // choices are copied over before the call. The Edit button does the same.
                         pImpl->ReadControls();
                         pImpl->m_cStartpad.ExecuteDemo();
                     }),
                     this);
    g_signal_connect(Control(c_nEditButton), "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                         SImpl* pImpl = static_cast<SImpl*>(p);
                         pImpl->ReadControls();
                         pImpl->m_cStartpad.EditConfiguration();
                     }),
                     this);
    g_signal_connect(Control(c_nWebButton), "clicked", G_CALLBACK(+[](GtkButton*, gpointer p) {
                         static_cast<SImpl*>(p)->m_cStartpad.VisitWebPage();
                     }),
                     this);
    // The close box ends the dialog; the window itself is destroyed with the dialog object.
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                         SImpl* pImpl = static_cast<SImpl*>(p);
                         if (pImpl->m_pLoop)
                             g_main_loop_quit(pImpl->m_pLoop);
                         gtk_widget_hide(pImpl->m_pWindow);
                         // TRUE keeps GTK from destroying the window, so the stored widget
                         // pointers stay valid for queries and for the destructor.
                         return TRUE;
                     }),
                     this);
    // Escape closes; Return presses the default button unless the focus is on a push button.
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(+[](GtkWidget* pWindow, GdkEventKey* pEvent, gpointer p) -> gboolean {
                         SImpl* pImpl = static_cast<SImpl*>(p);
                         if (pEvent->keyval == GDK_KEY_Escape)
                         {
                             if (pImpl->m_pLoop)
                                 g_main_loop_quit(pImpl->m_pLoop);
                             gtk_widget_hide(pWindow);
                             return TRUE;
                         }
                         if (pEvent->keyval == GDK_KEY_Return || pEvent->keyval == GDK_KEY_KP_Enter)
                         {
                             GtkWidget* pFocus = gtk_window_get_focus(GTK_WINDOW(pWindow));
                             // With a push button focused, GTK's normal handling presses that
                             // button, so Return on "Edit..." edits and doesn't start the demo.
                             for (int nButton : {c_nWebButton, c_nEditButton, c_nExecuteButton})
                                 if (pFocus == pImpl->Control(nButton))
                                     return FALSE;
                             // Clicked directly and consumed, so that a focused list or check box
                             // doesn't react to Return as well.
                             gtk_button_clicked(GTK_BUTTON(pImpl->Control(c_nExecuteButton)));
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
}

// Copies the choices into CStartpad. The lists give the index of the active row, or -1 when no row
// is selected.
void CStartpadDialog::SImpl::ReadControls()
{
    m_cStartpad.m_nEnvironment = gtk_combo_box_get_active(Combo(c_nEnvironmentList));
    m_cStartpad.m_nResolution = gtk_combo_box_get_active(Combo(c_nResolutionList));
    m_cStartpad.m_bFullscreen = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control(c_nFullscreenCheck)));
    m_cStartpad.m_nConfiguration = gtk_combo_box_get_active(Combo(c_nConfigurationList));
    m_cStartpad.m_bAudio = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Control(c_nAudioCheck)));
    m_cStartpad.m_nGammaPosition = static_cast<int>(std::lround(gtk_range_get_value(GTK_RANGE(Control(c_nGammaTrackbar)))));
}

// Copies CStartpad's choices into the widgets. A row has to exist before it can be selected, so
// the lists are filled first. The flag is cleared unconditionally at the end, so a caller that
// sets it can't rely on it after this call.
void CStartpadDialog::SImpl::WriteControls()
{
    m_bUpdating = true;
    gtk_combo_box_set_active(Combo(c_nEnvironmentList), m_cStartpad.m_nEnvironment);
    gtk_combo_box_set_active(Combo(c_nResolutionList), m_cStartpad.m_nResolution);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Control(c_nFullscreenCheck)), m_cStartpad.m_bFullscreen);
    gtk_combo_box_set_active(Combo(c_nConfigurationList), m_cStartpad.m_nConfiguration);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Control(c_nAudioCheck)), m_cStartpad.m_bAudio);
    gtk_range_set_value(GTK_RANGE(Control(c_nGammaTrackbar)), m_cStartpad.m_nGammaPosition);
    m_bUpdating = false;
}

// Rebuilds the configuration list for the environment now stored in CStartpad. Rows are appended
// in the order of ConfigurationList(), so a row's index is also the entry's index there.
void CStartpadDialog::SImpl::FillConfigurationControl()
{
    m_cStartpad.FillConfigurations();
    m_bUpdating = true;
    GtkComboBoxText* pList = GTK_COMBO_BOX_TEXT(Control(c_nConfigurationList));
    gtk_combo_box_text_remove_all(pList);
    for (const std::string& strName : m_cStartpad.ConfigurationList())
        gtk_combo_box_text_append_text(pList, Displayable(strName).c_str());
    m_bUpdating = false;
    // Emptying the list dropped its selection, so the stored one is written back now that the rows
    // exist.
    WriteControls();
}

void CStartpadDialog::SImpl::OnEnvironmentChanged()
{
    // Without this test, WriteControls setting the environment would come back here and read
    // controls that are only partly written.
    if (m_bUpdating)
        return;
    // Reading comes first because the refill ends by writing the state into the controls;
    // otherwise the user's new environment, and other unsaved choices, would be reset to the old
    // values.
    ReadControls();
    FillConfigurationControl();
}

bool CStartpadDialog::InitToolkit()
{
    // Unlike gtk_init, this returns FALSE instead of ending the program when no display can be
    // opened.
    return gtk_init_check(nullptr, nullptr);
}

CStartpadDialog::CStartpadDialog(CStartpad& cStartpad) : m_pImpl(std::make_unique<SImpl>(cStartpad)) {}

// The window goes first, while the object and the banner its handlers point to still exist. Both
// pointers are null if Create was never called.
CStartpadDialog::~CStartpadDialog()
{
    if (m_pImpl->m_pWindow)
        gtk_widget_destroy(m_pImpl->m_pWindow);
    if (m_pImpl->m_pBanner)
        g_object_unref(m_pImpl->m_pBanner);
}

bool CStartpadDialog::Create()
{
    m_pImpl->Build();
    CStartpad& cStartpad = m_pImpl->m_cStartpad;
    // On failure the window has been built but not shown; the destructor disposes of it.
    if (!cStartpad.ScanEnvironments())
        return false;
    m_pImpl->m_bUpdating = true;
    // Rows follow the order of m_vEnvironments, so the selected index is also the index into that
    // vector.
    for (const SEnvironmentEntry& sEntry : cStartpad.m_vEnvironments)
        gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(m_pImpl->Control(c_nEnvironmentList)),
                                       Displayable(DisplayName(sEntry.m_strDirectory)).c_str());
    m_pImpl->m_bUpdating = false;
    cStartpad.m_nEnvironment = 0;
    // Selects the first environment under the flag; the next call then fills its configurations
    // and writes the controls again, this time with rows to select from.
    m_pImpl->WriteControls();
    m_pImpl->FillConfigurationControl();
    return true;
}

// Needs a successful Create first. Blocks until the loop is quit, then hides the window, so it can
// be shown again with the same widgets.
void CStartpadDialog::RunModal(const std::function<void()>& fnShown)
{
    GtkWidget* pWindow = m_pImpl->m_pWindow;
    gtk_widget_show_all(pWindow);
    gtk_widget_grab_focus(m_pImpl->Control(c_nEnvironmentList));
    m_pImpl->m_pLoop = g_main_loop_new(nullptr, FALSE);
    m_pImpl->m_fnShown = fnShown;
    if (fnShown)
        m_pImpl->m_uiShownSource = g_timeout_add(100, +[](gpointer p) -> gboolean {
            SImpl* pImpl = static_cast<SImpl*>(p);
            if (!gtk_widget_get_mapped(pImpl->m_pWindow))
                return G_SOURCE_CONTINUE;
            // Cleared before the callback, because returning G_SOURCE_REMOVE ends the source; if
            // fnShown closes the dialog, RunModal then won't remove it a second time.
            pImpl->m_uiShownSource = 0;
            // Lets the first drawing happen before fnShown runs.
            PumpEvents();
            pImpl->m_fnShown();
            return G_SOURCE_REMOVE;
        }, m_pImpl.get());
    g_main_loop_run(m_pImpl->m_pLoop);
    // Closed before the dialog was on screen: the pending call must not outlive it.
    if (m_pImpl->m_uiShownSource != 0)
        g_source_remove(m_pImpl->m_uiShownSource);
    m_pImpl->m_uiShownSource = 0;
    g_main_loop_unref(m_pImpl->m_pLoop);
    m_pImpl->m_pLoop = nullptr;
    // Close merely quits the loop, so the window may still be visible here. Pumping the events
    // afterwards makes it disappear before the caller goes on.
    gtk_widget_hide(pWindow);
    PumpEvents();
}

// Does nothing outside RunModal. Inside it, the loop ends once the current handler returns, and
// RunModal hides the window.
void CStartpadDialog::Close()
{
    if (m_pImpl->m_pLoop)
        g_main_loop_quit(m_pImpl->m_pLoop);
}

bool CStartpadDialog::IsOpen() const
{
    return m_pImpl->m_pLoop && g_main_loop_is_running(m_pImpl->m_pLoop) && gtk_widget_get_visible(m_pImpl->m_pWindow);
}

// Selecting a different row emits "changed", so choosing an environment also refills the
// configurations before this returns. An index of -1 clears the selection.
void CStartpadDialog::Select(int nControl, int nIndex)
{
    gtk_combo_box_set_active(m_pImpl->Combo(nControl), nIndex);
}

// Gives -1 when nothing is selected.
int CStartpadDialog::Selected(int nControl) const
{
    return gtk_combo_box_get_active(m_pImpl->Combo(nControl));
}

std::vector<std::string> CStartpadDialog::Items(int nControl) const
{
    std::vector<std::string> vItems;
    GtkTreeModel* pModel = gtk_combo_box_get_model(m_pImpl->Combo(nControl));
    GtkTreeIter sIter;
    for (gboolean bMore = gtk_tree_model_get_iter_first(pModel, &sIter); bMore; bMore = gtk_tree_model_iter_next(pModel, &sIter))
    {
        gchar* szText = nullptr;
        // Column 0 holds the row's text. The model hands out a copy, which is freed after it is
        // stored.
        gtk_tree_model_get(pModel, &sIter, 0, &szText, -1);
        vItems.emplace_back(szText ? szText : "");
        g_free(szText);
    }
    return vItems;
}

// No handler is attached to the check boxes; CStartpad sees the new value at the next
// ReadControls.
void CStartpadDialog::SetChecked(int nControl, bool bChecked)
{
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(m_pImpl->Control(nControl)), bChecked);
}

bool CStartpadDialog::IsChecked(int nControl) const
{
    return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(m_pImpl->Control(nControl)));
}

void CStartpadDialog::SetTrackbar(int nControl, int nPosition)
{
    // GTK limits the position to the range from c_nGammaMin to c_nGammaMax.
    gtk_range_set_value(GTK_RANGE(m_pImpl->Control(nControl)), nPosition);
}

// The button's handler runs inside this call, so its action has been carried out on return.
void CStartpadDialog::Click(int nControl)
{
    gtk_button_clicked(GTK_BUTTON(m_pImpl->Control(nControl)));
}

std::string CStartpadDialog::Text(int nControl) const
{
    if (nControl == 0)
        return gtk_window_get_title(GTK_WINDOW(m_pImpl->m_pWindow));
    // A check box is a GtkButton too, so one call serves both kinds; the lists are not buttons and
    // have no label here.
    const gchar* szLabel = gtk_button_get_label(GTK_BUTTON(m_pImpl->Control(nControl)));
    return szLabel ? szLabel : "";
}

bool CStartpadDialog::IsDefault(int nControl) const
{
    // The default can move: a focused push button takes it over, while lists and check boxes leave
    // it where it was.
    return gtk_widget_has_default(m_pImpl->Control(nControl));
}

void CStartpadDialog::PressKey(EKey eKey)
{
    GtkWidget* pWindow = m_pImpl->m_pWindow;
    GdkWindow* pGdkWindow = gtk_widget_get_window(pWindow);
    // There is no GDK window until the dialog has been realized, so a key pressed before that is
    // ignored.
    if (!pGdkWindow)
        return;
    GdkEvent* pEvent = gdk_event_new(GDK_KEY_PRESS);
    // The event owns this reference, and gdk_event_free releases it.
    pEvent->key.window = GDK_WINDOW(g_object_ref(pGdkWindow));
    pEvent->key.send_event = TRUE;
    pEvent->key.time = GDK_CURRENT_TIME;
    pEvent->key.keyval = eKey == EKey::Escape ? GDK_KEY_Escape : GDK_KEY_Return;
    // GTK expects a key event to name its device, so the seat's keyboard is filled in.
    gdk_event_set_device(pEvent, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(pWindow))));
    // Delivered synchronously: the key handler has finished when this returns.
    gtk_main_do_event(pEvent);
    gdk_event_free(pEvent);
}

void CStartpadDialog::PressCloseBox()
{
    // GTK sends the delete event from the main loop, so the dialog closes when events are next
    // handled, not within this call.
    gtk_window_close(GTK_WINDOW(m_pImpl->m_pWindow));
}

void CStartpadDialog::PumpEvents()
{
    // Waits until the display has processed earlier requests, so the events they cause are already
    // queued for the loop below.
    if (GdkDisplay* pDisplay = gdk_display_get_default())
        gdk_display_sync(pDisplay);
    // Handlers and due timeouts can run in here, so the dialog may have been closed by the time it
    // returns. FALSE keeps an iteration from blocking.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

bool CStartpadDialog::SaveScreenshot(const std::string& strPath) const
{
    GtkWidget* pWindow = m_pImpl->m_pWindow;
    const int nWidth = gtk_widget_get_allocated_width(pWindow);
    const int nHeight = gtk_widget_get_allocated_height(pWindow);
    // A widget that hasn't been laid out yet reports a size of 1 by 1, so there is nothing to
    // draw.
    if (nWidth <= 1 || nHeight <= 1)
        return false;
    cairo_surface_t* pSurface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, nWidth, nHeight);
    cairo_t* pCairo = cairo_create(pSurface);
    // Renders the widgets into memory rather than reading the screen, so windows lying on top
    // don't show in the picture.
    gtk_widget_draw(pWindow, pCairo);
    cairo_destroy(pCairo);
    const bool bSaved = cairo_surface_write_to_png(pSurface, strPath.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(pSurface);
    return bSaved;
}

void CGtkPlatform::ShowMessage(const std::string& strText)
{
    // Comes first, so the text is put out even when no box follows.
    CSystemPlatform::ShowMessage(strText);
    const char* szNoDialogs = std::getenv("LUMERIA_NO_DIALOGS");
    // A variable that is set but empty counts as not set. Without a display no box can be made.
    if ((szNoDialogs && *szNoDialogs) || !gdk_display_get_default())
        return;
    // The launcher's dialog, when shown, owns the box.
    GtkWindow* pOwner = nullptr;
    GList* pToplevels = gtk_window_list_toplevels();
    for (GList* p = pToplevels; p; p = p->next)
    {
        GtkWidget* pWindow = GTK_WIDGET(p->data);
        // Recognizes the dialog by the style class that Build gives it, as no pointer to it is
        // kept here.
        if (gtk_widget_get_visible(pWindow) && gtk_style_context_has_class(gtk_widget_get_style_context(pWindow), "startpad"))
            pOwner = GTK_WINDOW(pWindow);
    }
    g_list_free(pToplevels);
    // The text goes through "%s" because the parameter is a format string; a percent sign in the
    // message would otherwise be read as a directive.
    GtkWidget* pBox = gtk_message_dialog_new(pOwner, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_OK, "%s", strText.c_str());
    gtk_window_set_title(GTK_WINDOW(pBox), "Startpad");
    // Runs its own loop and returns when the box is answered or closed.
    gtk_dialog_run(GTK_DIALOG(pBox));
    gtk_widget_destroy(pBox);
}

bool CGtkPlatform::IsControlHeld()
{
    GdkDisplay* pDisplay = gdk_display_get_default();
    if (!pDisplay)
        return false;
    // Asks for the modifier state at this moment, so it works without a key event at hand.
    return (gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(pDisplay)) & GDK_CONTROL_MASK) != 0;
}
