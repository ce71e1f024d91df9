// layercheck: fails when a source includes a header of a higher layer, a restricted
// system header leaves its folders, or a target links one above it.
//
//   layercheck --table FILE --root DIR [--scan a,b] [--links FILE] [--stamp FILE]

#include "LayerCheck.h"

#include <fstream>
#include <iostream>
#include <sstream>

namespace
{

// An empty file gives an empty string, while nullopt is kept for one that cannot be opened, so the
// caller can tell the two apart.
std::optional<std::string> ReadFile(const std::string& strPath)
{
    std::ifstream file(strPath, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// One target a line: its name, its folder, then the targets it links separated by ';',
// the three separated by tabs.
std::map<std::string, STargetLinks> ParseLinks(const std::string& strText)
{
    std::map<std::string, STargetLinks> mapLinks;
    std::istringstream stream(strText);
    std::string strLine;
    while (std::getline(stream, strLine))
    {
        const std::size_t uTab = strLine.find('\t');
        // The search for the second tab is skipped when there is no first one: npos + 1 wraps to 0
        // and would search the line from its start again. Lines with fewer than two tabs are
        // ignored.
        const std::size_t uTab2 = uTab == std::string::npos ? uTab : strLine.find('\t', uTab + 1);
        if (uTab2 == std::string::npos)
            continue;
        // A target listed on several lines keeps the last folder given and collects the links of
        // all its lines.
        STargetLinks& sTarget = mapLinks[strLine.substr(0, uTab)];
        sTarget.m_strFolder = strLine.substr(uTab + 1, uTab2 - uTab - 1);
        std::vector<std::string>& vLinks = sTarget.m_vLinks;
        std::istringstream list(strLine.substr(uTab2 + 1));
        std::string strItem;
        while (std::getline(list, strItem, ';'))
        {
            // Links made from another folder carry a "::@(folder)" tag.
            const std::size_t uTag = strItem.find("::@");
            // "core::@(folder)" becomes "core", the name under which the target can be looked up.
            // An item that is nothing but a tag becomes empty and is dropped below.
            if (uTag != std::string::npos)
                strItem.erase(uTag);
            if (!strItem.empty())
                vLinks.push_back(strItem);
        }
    }
    return mapLinks;
}

} // namespace

// Exit codes: 0 when no violation was found, 1 when there are some, 2 when the check could not be
// carried out because of bad arguments, an unreadable input or a malformed table.
int main(int argc, char** argv)
{
    std::string strTable, strRoot, strLinks, strStamp, strScan = "src,tools";
    // Switches come in pairs with their values. The loop stops before a last switch without a
    // value; as argc also counts the program name, that case shows as an even argc and is turned
    // down after the loop.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string strSwitch = argv[i];
        std::string* pValue = strSwitch == "--table"   ? &strTable
                              : strSwitch == "--root"  ? &strRoot
                              : strSwitch == "--links" ? &strLinks
                              : strSwitch == "--stamp" ? &strStamp
                              : strSwitch == "--scan"  ? &strScan
                                                       : nullptr;
        if (!pValue)
        {
            std::cerr << "layercheck: unknown switch " << strSwitch << "\n";
            return 2;
        }
        *pValue = argv[i + 1];
    }
    if (strTable.empty() || strRoot.empty() || argc % 2 == 0)
    {
        std::cerr << "usage: layercheck --table FILE --root DIR [--scan a,b] [--links FILE] "
                     "[--stamp FILE]\n";
        return 2;
    }

    const std::optional<std::string> strTableText = ReadFile(strTable);
    if (!strTableText)
    {
        std::cerr << "layercheck: cannot read " << strTable << "\n";
        return 2;
    }
    std::string strError;
    const std::optional<CLayerTable> table = CLayerTable::Parse(*strTableText, strError);
    if (!table)
    {
        std::cerr << strTable << ": " << strError << "\n";
        return 2;
    }

    std::vector<std::string> vScan;
    std::istringstream scan(strScan);
    for (std::string strItem; std::getline(scan, strItem, ',');)
        vScan.push_back(strItem);
    std::vector<SLayerViolation> vViolations = CheckSourceTree(*table, strRoot, vScan);
    // Link checking is optional. Its violations are appended to those of the sources, and nothing
    // is printed until both checks are done, so an unreadable links file ends the run before any
    // violation is shown.
    if (!strLinks.empty())
    {
        const std::optional<std::string> strLinkText = ReadFile(strLinks);
        if (!strLinkText)
        {
            std::cerr << "layercheck: cannot read " << strLinks << "\n";
            return 2;
        }
        // ParseLinks' map is gone once the loop starts, which does no harm: the violations own
        // their strings and hold no pointers into the map.
        for (SLayerViolation& sViolation : CheckTargetLinks(*table, ParseLinks(*strLinkText)))
            vViolations.push_back(std::move(sViolation));
    }

    for (const SLayerViolation& sViolation : vViolations)
        std::cerr << FormatViolation(sViolation) << "\n";
    if (!vViolations.empty())
    {
        std::cerr << "layercheck: " << vViolations.size() << " layering fault(s); the layers are in " << strTable
                  << "\n";
        return 1;
    }
    // Written only when no violation was found, so a failed run leaves an existing stamp untouched
    // and the file's time is that of the last run that passed.
    if (!strStamp.empty())
        std::ofstream(strStamp) << "layering clean\n";
    return 0;
}
