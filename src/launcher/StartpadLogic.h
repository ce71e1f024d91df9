#pragma once
// Startpad's logic: finds the environments and their configuration files, orders them,
// and builds the command lines that start the demo and the editor. Free of any toolkit,
// so that it runs and is tested without a display.

#include <array>
#include <optional>
#include <string>
#include <vector>

struct SEnvironmentEntry
{
    std::string m_strDirectory;                 // as found on disk
    std::vector<std::string> m_vConfigurations; // environment files, standard ones first
};

struct SDirectoryItem
{
    std::string m_strName;
    bool m_bDirectory = false;
};

// A program to start: its argument vector (element 0 is the program) and the same
// command written as one line, quoted the way it is shown to the user.
struct SCommand
{
    std::vector<std::string> m_vArgs;
    std::string m_strLine;
};

// What the launcher needs from the system.
class IStartpadPlatform
{
public:
    virtual ~IStartpadPlatform() = default;
    // The entries of a directory in listing order, without "." and ".."; nullopt when it
    // cannot be listed.
    virtual std::optional<std::vector<SDirectoryItem>> ListDirectory(const std::string& strPath) = 0;
    // Starts a program without waiting for it; false when it could not be started.
    virtual bool StartProgram(const std::vector<std::string>& vArgs) = 0;
    // Opens an address in the user's browser; the outcome is not reported.
    virtual void OpenAddress(const std::string& strAddress) = 0;
    // A message with an OK button.
    virtual void ShowMessage(const std::string& strText) = 0;
    virtual bool IsControlHeld() = 0;
};

// Values that vary between installations.
struct SStartpadSettings
{
    std::string m_strForestsDir = "../../forests/"; // ends with a separator
    std::string m_strDemoProgram = "Trees_of_Lumeria";
    std::vector<std::string> m_vEditor = {"xdg-open"}; // program and leading arguments
    std::string m_strWebAddress = "https://lumeria.example/environments/";
    std::string m_strWebButtonText =
        "Visit the Trees of Lumeria web site to download more environments";
    // The shipped environments, promoted to the top of the list; the last comes first.
    std::array<std::string, 4> m_aBuiltInEnvironments = {"Misty_Lowlands", "Birch_Hollow",
                                                         "Pine_Ridge", "Green_Valley"};
};

// The resolutions of the resolution list, in list order.
struct SResolution
{
    const char* m_szText;
    int m_nWidth;
    int m_nHeight;
};
inline constexpr std::array<SResolution, 6> c_aResolutions = {{{"640 x 480", 640, 480},
                                                               {"800 x 600", 800, 600},
                                                               {"1024 x 768", 1024, 768},
                                                               {"1280 x 960", 1280, 960},
                                                               {"1280 x 1024", 1280, 1024},
                                                               {"1600 x 1200", 1600, 1200}}};

inline constexpr int c_nGammaMin = 0;
inline constexpr int c_nGammaMax = 1000;
inline constexpr int c_nGammaStart = 400;
inline constexpr int c_nInstallationErrorExitCode = -1;
inline constexpr const char* c_szInstallationError =
    "There is an installation error.  The launching application cannot find the forest data "
    "directories";
inline constexpr const char* c_szCouldNotExecute = "Could not execute:\n";

// The dialog's state and operations, without the dialog.
class CStartpad
{
public:
    CStartpad(SStartpadSettings sSettings, IStartpadPlatform& cPlatform);

    // Builds the environment list; false (after showing the installation error) when the
    // forests directory cannot be listed or holds no environment.
    bool ScanEnvironments();
    // Refills the configuration list from the selected environment and selects in it.
    void FillConfigurations();
    void ExecuteDemo();
    void EditConfiguration();
    void VisitWebPage();

    // The commands ExecuteDemo and EditConfiguration start (nullopt without a valid
    // environment and configuration selected).
    std::optional<SCommand> DemoCommand();
    std::optional<SCommand> EditorCommand() const;

    const SStartpadSettings& Settings() const { return m_sSettings; }
    const std::vector<std::string>& ConfigurationList() const { return m_vConfigurationList; }

    // Dialog state, read from and written to the controls by the dialog.
    std::vector<SEnvironmentEntry> m_vEnvironments;
    int m_nEnvironment = 0;
    int m_nResolution = 4;
    bool m_bFullscreen = true;
    int m_nConfiguration = 0;
    bool m_bAudio = true;
    int m_nGammaPosition = c_nGammaStart;

private:
    const SEnvironmentEntry* SelectedEnvironment() const;
    const std::string* SelectedConfiguration() const;

    SStartpadSettings m_sSettings;
    IStartpadPlatform& m_cPlatform;
    std::vector<std::string> m_vConfigurationList; // the contents of the configuration list
};

// Moves the first occurrence of strName found after position 0 to position 0.
void PromoteToFront(std::vector<std::string>& vNames, const std::string& strName);
// Orders configuration file names: high, medium and low detail first, then listing order.
void OrderConfigurations(std::vector<std::string>& vNames);
// The gamma power for a trackbar position: 3 at 0 (darker), 1 at 400, 0.25 at 1000.
double GammaFromPosition(int nPosition);
// "%g" formatting, independent of the locale.
std::string FormatGamma(double dGamma);
// A directory name as shown in the environment list: every "_" becomes a blank.
std::string DisplayName(const std::string& strDirectory);
