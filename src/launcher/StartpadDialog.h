#pragma once
// Startpad's dialog (GTK 3). The toolkit stays inside StartpadDialog.cpp: this header
// shows only our own types.

#include "launcher/StartpadLogic.h"
#include "launcher/SystemPlatform.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Control numbers of the dialog.
inline constexpr int c_nEnvironmentList = 1012;
inline constexpr int c_nResolutionList = 1013;
inline constexpr int c_nFullscreenCheck = 1005;
inline constexpr int c_nWebButton = 1020;
inline constexpr int c_nEditButton = 1021;
inline constexpr int c_nExecuteButton = 1033;
inline constexpr int c_nGammaTrackbar = 1040;
inline constexpr int c_nConfigurationList = 1042;
inline constexpr int c_nAudioCheck = 1043;

class CStartpadDialog
{
public:
    // Connects to the display; false (with nothing shown) when there is none.
    static bool InitToolkit();

    explicit CStartpadDialog(CStartpad& cStartpad);
    ~CStartpadDialog();
    CStartpadDialog(const CStartpadDialog&) = delete;
    CStartpadDialog& operator=(const CStartpadDialog&) = delete;

    // Builds the window and runs the dialog-start handling; false when the installation
    // error was shown (the program then ends with c_nInstallationErrorExitCode).
    bool Create();
    // Shows the dialog and runs until it is closed (close box, Escape or Close). fnShown,
    // when given, runs once the dialog is on screen.
    void RunModal(const std::function<void()>& fnShown = {});
    void Close();
    // Shown and running (false once closed, even before RunModal has returned).
    bool IsOpen() const;

    // The controls by number, operated as a user would: the dialog's own handlers run.
    void Select(int nControl, int nIndex);
    int Selected(int nControl) const;
    std::vector<std::string> Items(int nControl) const;
    void SetChecked(int nControl, bool bChecked);
    bool IsChecked(int nControl) const;
    void SetTrackbar(int nControl, int nPosition);
    void Click(int nControl);
    // The text of a button or check box; the title for 0.
    std::string Text(int nControl) const;
    bool IsDefault(int nControl) const;
    // A key press as the window system would deliver it, and the close box.
    enum class EKey
    {
        Escape,
        Return
    };
    void PressKey(EKey eKey);
    void PressCloseBox();
    // Handles pending window-system events.
    static void PumpEvents();
    // Draws the dialog into a PNG file.
    bool SaveScreenshot(const std::string& strPath) const;

private:
    struct SImpl;
    std::unique_ptr<SImpl> m_pImpl;
};

// The system services of CSystemPlatform, with message boxes (unless LUMERIA_NO_DIALOGS
// is set; the text always goes to standard error too) and the Control key read from the
// window system.
class CGtkPlatform : public CSystemPlatform
{
public:
    void ShowMessage(const std::string& strText) override;
    bool IsControlHeld() override;
};
