/*
 * Turns a directory tree into an ordered list of environments, and the current selection into
 * command lines for the demo and the editor. ScanEnvironments builds the environment list;
 * FillConfigurations then copies the chosen entry's files into the configuration list, so it has
 * to run again after a scan or a change of environment. Both command builders read the selection
 * through range-checked accessors and yield nothing when an index does not fit. Listing, program
 * starts and messages go through the platform object, which is held by reference and must outlive
 * CStartpad.
 */
#include "launcher/StartpadLogic.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <utility>

namespace
{
bool IsEnvironmentFile(const SDirectoryItem& sItem)
{
    return !sItem.m_bDirectory && sItem.m_strName.ends_with(".env");
}

// A quoted argument in the form the command line is shown in.
std::string Quoted(const std::string& str)
{
    return "\"" + str + "\"";
}
} // namespace

// Rotating just the range up to the match keeps the other names in their relative order. A name
// that is missing, or found at position 0 alone, leaves the list as it is.
void PromoteToFront(std::vector<std::string>& vNames, const std::string& strName)
{
    // Also protects the search below: begin() + 1 is not valid on an empty vector.
    if (vNames.size() < 2)
        return;
    const auto it = std::find(vNames.begin() + 1, vNames.end(), strName);
    if (it != vNames.end())
        std::rotate(vNames.begin(), it, it + 1);
}

void OrderConfigurations(std::vector<std::string>& vNames)
{
    // Each promotion lands in front of the one before, so the names stand here in reverse of the
    // wanted order. Autumn, high, low, medium becomes low, autumn, high, medium, then medium, low,
    // autumn, high, and finally high, medium, low, autumn.
    for (const char* szName : {"low_detail.env", "medium_detail.env", "high_detail.env"})
        PromoteToFront(vNames, szName);
}

double GammaFromPosition(int nPosition)
{
    // The factor is a single-precision constant widened to double; the threshold is the
    // single-precision 1.1, which 2.2 at position 320 lies just above.
    constexpr float c_fStep = 0.001f;
    constexpr float c_fDoubleAbove = 1.1f;
    // Position 320 gives 680 x 0.001 x 1.25 + 0.25 = 1.1, which doubles to 2.2, while 321 gives
    // 1.09875 and stays, so the scale jumps there. With a double 0.001 the sum at 320 would fall
    // below the widened threshold and not be doubled.
    double dGamma = static_cast<double>(1000 - nPosition) * static_cast<double>(c_fStep) * 1.25 + 0.25;
    if (dGamma > static_cast<double>(c_fDoubleAbove))
        dGamma *= 2.0;
    return dGamma;
}

std::string FormatGamma(double dGamma)
{
    char acBuffer[64];
    // to_chars writes no terminating zero, so the string is cut at the returned end pointer. Six
    // significant digits also hide the residue of the widened factor: position 400 yields slightly
    // more than 1 and prints as 1.
    const auto sResult = std::to_chars(acBuffer, acBuffer + sizeof(acBuffer), dGamma,
                                       std::chars_format::general, 6);
    return std::string(acBuffer, sResult.ptr);
}

std::string DisplayName(const std::string& strDirectory)
{
    std::string strShown = strDirectory;
    std::replace(strShown.begin(), strShown.end(), '_', ' ');
    return strShown;
}

CStartpad::CStartpad(SStartpadSettings sSettings, IStartpadPlatform& cPlatform)
    : m_sSettings(std::move(sSettings)), m_cPlatform(cPlatform)
{
}

bool CStartpad::ScanEnvironments()
{
    m_vEnvironments.clear();
    const auto ovForests = m_cPlatform.ListDirectory(m_sSettings.m_strForestsDir);
    if (ovForests)
    {
        for (const SDirectoryItem& sDir : *ovForests)
        {
            if (!sDir.m_bDirectory || sDir.m_strName == "." || sDir.m_strName == "..")
                continue;
            // A subdirectory that cannot be listed is passed over and does not fail the scan.
            const auto ovFiles = m_cPlatform.ListDirectory(m_sSettings.m_strForestsDir + sDir.m_strName + "/");
            if (!ovFiles)
                continue;
            SEnvironmentEntry sEntry{sDir.m_strName, {}};
            for (const SDirectoryItem& sFile : *ovFiles)
                if (IsEnvironmentFile(sFile))
                    sEntry.m_vConfigurations.push_back(sFile.m_strName);
            if (sEntry.m_vConfigurations.empty())
                continue;
            OrderConfigurations(sEntry.m_vConfigurations);
            m_vEnvironments.push_back(std::move(sEntry));
        }
        // The same move as PromoteToFront, on whole entries; a built-in environment that was not
        // found leaves the order unchanged.
        for (const std::string& strBuiltIn : m_sSettings.m_aBuiltInEnvironments)
        {
            if (m_vEnvironments.size() < 2)
                break;
            const auto it = std::find_if(m_vEnvironments.begin() + 1, m_vEnvironments.end(),
                                         [&](const SEnvironmentEntry& s) { return s.m_strDirectory == strBuiltIn; });
            if (it != m_vEnvironments.end())
                std::rotate(m_vEnvironments.begin(), it, it + 1);
        }
    }
    if (m_vEnvironments.empty())
    {
        m_cPlatform.ShowMessage(c_szInstallationError);
        return false;
    }
    m_nEnvironment = 0;
    return true;
}

void CStartpad::FillConfigurations()
{
    m_vConfigurationList.clear();
    if (const SEnvironmentEntry* pEntry = SelectedEnvironment())
        m_vConfigurationList = pEntry->m_vConfigurations;
    // With all three standard files present, index 1 is medium_detail.env. A single file, or an
    // empty list, gets index 0.
    m_nConfiguration = m_vConfigurationList.size() >= 2 ? 1 : 0;
}

// The pointer refers into m_vEnvironments, so it must not be kept across a rescan or another
// change to that vector.
const SEnvironmentEntry* CStartpad::SelectedEnvironment() const
{
    if (m_nEnvironment < 0 || m_nEnvironment >= static_cast<int>(m_vEnvironments.size()))
        return nullptr;
    return &m_vEnvironments[static_cast<size_t>(m_nEnvironment)];
}

const std::string* CStartpad::SelectedConfiguration() const
{
    if (m_nConfiguration < 0 || m_nConfiguration >= static_cast<int>(m_vConfigurationList.size()))
        return nullptr;
    return &m_vConfigurationList[static_cast<size_t>(m_nConfiguration)];
}

std::optional<SCommand> CStartpad::DemoCommand()
{
    const SEnvironmentEntry* pEntry = SelectedEnvironment();
    const std::string* pConfiguration = SelectedConfiguration();
    if (!pEntry || !pConfiguration)
        return std::nullopt;

    SCommand sCommand;
    // Keeps both forms of the command in step. The argument vector receives the bare text, since
    // no shell will strip quotes from it; the quotes exist in the display line alone.
    auto Append = [&](const std::string& strArg, bool bQuoted) {
        sCommand.m_vArgs.push_back(strArg);
        sCommand.m_strLine += (bQuoted ? Quoted(strArg) : strArg) + " ";
    };
    Append(m_sSettings.m_strDemoProgram, false);
    Append(m_sSettings.m_strForestsDir + pEntry->m_strDirectory, true);
    Append(*pConfiguration, true);
    // Keeps the array access in range whatever the dialog stored: -1 becomes 0 and 9 becomes 5.
    const int nResolution = std::clamp(m_nResolution, 0, static_cast<int>(c_aResolutions.size()) - 1);
    const SResolution& sResolution = c_aResolutions[static_cast<size_t>(nResolution)];
    Append("-res", false);
    Append(std::to_string(sResolution.m_nWidth), false);
    Append(std::to_string(sResolution.m_nHeight), false);
    if (m_bFullscreen)
        Append("-fullscreen", false);
    if (m_bAudio)
        Append("-audio", false);
    // The key is sampled while the command is being built, so it has to be down at that moment.
    if (m_cPlatform.IsControlHeld())
        Append("-showseams", false);
    Append("-gamma", false);
    Append(FormatGamma(GammaFromPosition(m_nGammaPosition)), false);
    return sCommand;
}

std::optional<SCommand> CStartpad::EditorCommand() const
{
    const SEnvironmentEntry* pEntry = SelectedEnvironment();
    const std::string* pConfiguration = SelectedConfiguration();
    if (!pEntry || !pConfiguration)
        return std::nullopt;

    SCommand sCommand;
    sCommand.m_vArgs = m_sSettings.m_vEditor;
    for (const std::string& strPart : m_sSettings.m_vEditor)
        sCommand.m_strLine += strPart + " ";
    const std::string strPath = m_sSettings.m_strForestsDir + pEntry->m_strDirectory + "/" + *pConfiguration;
    sCommand.m_vArgs.push_back(strPath);
    sCommand.m_strLine += Quoted(strPath);
    return sCommand;
}

void CStartpad::ExecuteDemo()
{
    const auto osCommand = DemoCommand();
    if (!osCommand)
        return;
    // The dialog does not report this failure; a line on standard error helps anyone
    // starting the launcher from a terminal.
    if (!m_cPlatform.StartProgram(osCommand->m_vArgs))
        std::cerr << "Startpad: " << c_szCouldNotExecute << osCommand->m_strLine << "\n";
}

void CStartpad::EditConfiguration()
{
    const auto osCommand = EditorCommand();
    if (!osCommand)
        return;
    // The empty check must come first: without an editor the vector holds just the file path, and
    // StartProgram would be asked to run the configuration file itself.
    if (m_sSettings.m_vEditor.empty() || !m_cPlatform.StartProgram(osCommand->m_vArgs))
        m_cPlatform.ShowMessage(c_szCouldNotExecute + osCommand->m_strLine);
}

void CStartpad::VisitWebPage()
{
    m_cPlatform.OpenAddress(m_sSettings.m_strWebAddress);
}
