/*
 * Turns the layer table into components with ranks and holds a source tree and a list of CMake
 * targets against it. CLayerTable::Parse builds the table, and ComponentOfPath and
 * ComponentOfTarget map a file or target to its component, whose rank MayUse then compares.
 * CheckSourceTree lists the sources, takes their directives from ScanIncludes through CSourceTree,
 * which caches them per file, and resolves each directive to a project file or treats it as a
 * system header. CheckTargetLinks applies the same rank rule to links. Both return violations as
 * data, which FormatViolation turns into text. Component pointers point into the table, so it must
 * outlive them and stay unchanged.
 */
#include "LayerCheck.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace
{

std::vector<std::string> SplitWords(std::string_view strLine)
{
    std::vector<std::string> vWords;
    std::istringstream stream{std::string(strLine)};
    std::string strWord;
    while (stream >> strWord)
        vWords.push_back(strWord);
    return vWords;
}

// A lone "-" stands for an empty list, since the table's fields are split at blanks and an empty
// field could not be written. Empty items are dropped, so "a,,b" gives a and b.
std::vector<std::string> SplitList(const std::string& strList)
{
    std::vector<std::string> vItems;
    if (strList == "-")
        return vItems;
    std::size_t uStart = 0;
    while (uStart <= strList.size())
    {
        // With no comma left, find returns npos, which is clamped to the size; uStart then becomes
        // size + 1 and ends the loop after the last item.
        const std::size_t uEnd = std::min(strList.find(',', uStart), strList.size());
        if (uEnd > uStart)
            vItems.push_back(strList.substr(uStart, uEnd - uStart));
        uStart = uEnd + 1;
    }
    return vItems;
}

// Length of the match of a path entry against a path, or -1 when it does not match.
// Folders match what lies below them, "x*" what starts with x, anything else only itself.
int MatchLength(const std::string& strEntry, std::string_view strPath)
{
    if (!strEntry.empty() && strEntry.back() == '*')
    {
        const std::string_view strStem(strEntry.data(), strEntry.size() - 1);
        return strPath.starts_with(strStem) ? static_cast<int>(strStem.size()) : -1;
    }
    if (!strEntry.empty() && strEntry.back() == '/')
        return strPath.starts_with(strEntry) ? static_cast<int>(strEntry.size()) : -1;
    return strPath == strEntry ? static_cast<int>(strEntry.size()) : -1;
}

bool IsSource(const fs::path& path)
{
    static const std::set<std::string> c_setExtensions = {".h", ".hpp", ".cpp", ".cc", ".inl"};
    return c_setExtensions.contains(path.extension().string());
}

// Plain prefix comparison, without the "*" and whole-file handling of MatchLength. An allowed
// folder therefore needs its closing slash: "src/render" would also admit "src/renderer/A.cpp".
bool StartsWithAny(std::string_view strPath, const std::vector<std::string>& vPrefixes)
{
    return std::any_of(vPrefixes.begin(), vPrefixes.end(),
                       [&](const std::string& strPrefix) { return strPath.starts_with(strPrefix); });
}

std::string Describe(const SLayerComponent& sComponent)
{
    return sComponent.m_strName + " (layer " + std::to_string(sComponent.m_nRank) + ")";
}

// Meaningful only after MayUse has refused the pair: a lower rank is then ruled out, so what is
// not equal must be higher.
std::string WhyNot(const SLayerComponent& sUser, const SLayerComponent& sUsed)
{
    return sUsed.m_nRank == sUser.m_nRank ? "a peer at the same layer" : "a higher layer";
}

// The project's sources under the checked root, parsed once.
class CSourceTree
{
public:
    CSourceTree(const fs::path& root) : m_root(root) {}

    // The project file a directive names, relative to the root; empty for a system header.
    std::string Resolve(const std::string& strFrom, const SIncludeLine& sInclude) const
    {
        std::vector<fs::path> vCandidates;
        if (!sInclude.m_bAngle)
            vCandidates.push_back(fs::path(strFrom).parent_path() / sInclude.m_strName);
        // Both quoted and angle includes are tried under src/, so a project header written as
        // <render/Tree.h> is still recognised as a project file.
        vCandidates.push_back(fs::path("src") / sInclude.m_strName);
        for (const fs::path& candidate : vCandidates)
        {
            // Folds "src/ui/../core/A.h" into "src/core/A.h". Table entries are matched as text,
            // so an unfolded path would be credited to the ui folder, and one file could enter the
            // cache under several names.
            const fs::path normal = candidate.lexically_normal();
            // With the error_code overload a candidate that is missing or cannot be queried just
            // counts as not found instead of throwing.
            std::error_code error;
            if (fs::is_regular_file(m_root / normal, error))
                return normal.generic_string();
        }
        return {};
    }

    // The returned reference stays valid while more files are added, because std::map does not
    // move its elements on insertion. Callers rely on this: CheckSourceTree and Reaches loop over
    // one file's list while nested calls load others. A container that relocates its elements
    // would break them. A file that cannot be opened is cached with an empty list.
    const std::vector<SIncludeLine>& Includes(const std::string& strFile)
    {
        auto it = m_mapIncludes.find(strFile);
        if (it != m_mapIncludes.end())
            return it->second;
        std::ifstream file(m_root / strFile, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        return m_mapIncludes.emplace(strFile, ScanIncludes(text.str())).first->second;
    }

    // The first header starting with strPrefix that strFile reaches, directly or through
    // project headers; empty when none.
    std::string Reaches(const std::string& strFile, const std::string& strPrefix)
    {
        // Ends include cycles and keeps shared headers from being walked twice. Returning empty
        // for a seen file loses nothing, since a hit found in it would already have ended the
        // whole search.
        std::set<std::string> setSeen;
        std::function<std::string(const std::string&)> walk = [&](const std::string& strAt) {
            if (!setSeen.insert(strAt).second)
                return std::string();
            for (const SIncludeLine& sInclude : Includes(strAt))
            {
                const std::string strTarget = Resolve(strAt, sInclude);
                // Resolve found no project file, so this is a system header and a leaf of the
                // walk; its name as written is compared with the prefix.
                if (strTarget.empty())
                {
                    if (sInclude.m_strName.starts_with(strPrefix))
                        return sInclude.m_strName;
                    continue;
                }
                std::string strFound = walk(strTarget);
                if (!strFound.empty())
                    return strFound;
            }
            return std::string();
        };
        return walk(strFile);
    }

private:
    fs::path m_root;
    std::map<std::string, std::vector<SIncludeLine>> m_mapIncludes;
};

} // namespace

std::optional<CLayerTable> CLayerTable::Parse(std::string_view strText, std::string& strError)
{
    CLayerTable table;
    std::istringstream stream{std::string(strText)};
    std::string strLine;
    int nLine = 0;
    while (std::getline(stream, strLine))
    {
        ++nLine;
        // A '#' starts a comment anywhere in the line. The line is counted before blank and
        // comment lines are skipped, so the numbers in error messages match the file.
        const std::size_t uHash = strLine.find('#');
        if (uHash != std::string::npos)
            strLine.erase(uHash);
        const std::vector<std::string> vWords = SplitWords(strLine);
        if (vWords.empty())
            continue;
        const std::string strWhere = "line " + std::to_string(nLine) + ": ";
        if (vWords[0] == "layer" && vWords.size() == 5)
        {
            SLayerComponent sComponent;
            try
            {
                std::size_t uUsed = 0;
                sComponent.m_nRank = std::stoi(vWords[1], &uUsed);
                // stoi stops at the first character that is not a digit, so "3x" would pass as 3.
                // Here uUsed is 1 and the word's size 2, and the throw joins the path of stoi's
                // own failures, including numbers out of int's range.
                if (uUsed != vWords[1].size())
                    throw std::invalid_argument("rank");
            }
            catch (const std::exception&)
            {
                strError = strWhere + "the rank \"" + vWords[1] + "\" is not a number";
                return std::nullopt;
            }
            sComponent.m_strName = vWords[2];
            sComponent.m_vTargets = SplitList(vWords[3]);
            sComponent.m_vPaths = SplitList(vWords[4]);
            if (sComponent.m_vPaths.empty())
            {
                strError = strWhere + "the layer " + sComponent.m_strName + " names no path";
                return std::nullopt;
            }
            // Names must be unique because the reports identify a component by name and rank.
            for (const SLayerComponent& sOther : table.m_vComponents)
                if (sOther.m_strName == sComponent.m_strName)
                {
                    strError = strWhere + "the layer " + sComponent.m_strName + " is named twice";
                    return std::nullopt;
                }
            table.m_vComponents.push_back(std::move(sComponent));
        }
        else if (vWords[0] == "system" && vWords.size() == 3)
        {
            table.m_vSystemRules.push_back({vWords[1], SplitList(vWords[2])});
        }
        else
        {
            strError = strWhere + "expected \"layer RANK NAME TARGETS PATHS\" or "
                                  "\"system HEADER-PREFIX ALLOWED-PATHS\"";
            return std::nullopt;
        }
    }
    return table;
}

const SLayerComponent* CLayerTable::ComponentOfPath(std::string_view strPath) const
{
    const SLayerComponent* pBest = nullptr;
    int nBest = -1;
    for (const SLayerComponent& sComponent : m_vComponents)
        for (const std::string& strEntry : sComponent.m_vPaths)
        {
            const int nLength = MatchLength(strEntry, strPath);
            // Strictly greater, so when two entries match with equal length the one earlier in the
            // table wins.
            if (nLength > nBest)
            {
                nBest = nLength;
                pBest = &sComponent;
            }
        }
    return pBest;
}

const SLayerComponent* CLayerTable::ComponentOfTarget(std::string_view strTarget) const
{
    for (const SLayerComponent& sComponent : m_vComponents)
        for (const std::string& strName : sComponent.m_vTargets)
            if (strName == strTarget)
                return &sComponent;
    return nullptr;
}

// Lower ranks lie beneath higher ones: rank 2 may use rank 1, but neither rank 3 nor another
// component of rank 2. A component is recognised as itself by address, so both arguments must come
// from the same table; a copy would count as a peer.
bool CLayerTable::MayUse(const SLayerComponent& sUser, const SLayerComponent& sUsed)
{
    return &sUser == &sUsed || sUsed.m_nRank < sUser.m_nRank;
}

std::vector<SIncludeLine> ScanIncludes(std::string_view strSource)
{
    std::vector<SIncludeLine> vIncludes;
    int nLine = 0;
    bool bInComment = false;
    std::size_t uPos = 0;
    while (uPos <= strSource.size())
    {
        const std::size_t uEnd = std::min(strSource.find('\n', uPos), strSource.size());
        std::string_view strLine = strSource.substr(uPos, uEnd - uPos);
        uPos = uEnd + 1;
        ++nLine;
        // Block comments are followed only well enough to skip directives inside them.
        if (bInComment)
        {
            const std::size_t uClose = strLine.find("*/");
            if (uClose == std::string_view::npos)
                continue;
            // The rest of the line after the closing mark is still examined, so a directive
            // standing there is found.
            strLine.remove_prefix(uClose + 2);
            bInComment = false;
        }
        const std::size_t uFirst = strLine.find_first_not_of(" \t");
        if (uFirst == std::string_view::npos)
            continue;
        strLine.remove_prefix(uFirst);
        if (strLine.starts_with("/*"))
        {
            if (strLine.find("*/", 2) == std::string_view::npos)
                bInComment = true;
            continue;
        }
        if (!strLine.starts_with('#'))
        {
            const std::size_t uOpen = strLine.find("/*");
            if (uOpen != std::string_view::npos && strLine.find("//") > uOpen &&
                strLine.find("*/", uOpen + 2) == std::string_view::npos)
                bInComment = true;
            continue;
        }
        strLine.remove_prefix(1);
        // If only blanks follow, find_first_not_of gives npos; the clamp is needed because
        // removing more than the view holds is undefined.
        strLine.remove_prefix(std::min(strLine.find_first_not_of(" \t"), strLine.size()));
        if (!strLine.starts_with("include"))
            continue;
        strLine.remove_prefix(7);
        strLine.remove_prefix(std::min(strLine.find_first_not_of(" \t"), strLine.size()));
        // Passes over directives that name no file literally, such as an include through a macro,
        // and "#include_next", whose remainder starts with '_'.
        if (strLine.empty() || (strLine[0] != '"' && strLine[0] != '<'))
            continue;
        const char cClose = strLine[0] == '"' ? '"' : '>';
        const std::size_t uClose = strLine.find(cClose, 1);
        if (uClose == std::string_view::npos || uClose == 1)
            continue;
        vIncludes.push_back({nLine, std::string(strLine.substr(1, uClose - 1)), cClose == '>'});
    }
    return vIncludes;
}

std::vector<SLayerViolation> CheckSourceTree(const CLayerTable& table, const fs::path& root,
                                             const std::vector<std::string>& vScanned)
{
    std::vector<std::string> vFiles;
    for (const std::string& strFolder : vScanned)
    {
        std::error_code error;
        if (!fs::is_directory(root / strFolder, error))
            continue;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / strFolder))
            if (entry.is_regular_file() && IsSource(entry.path()))
                vFiles.push_back(entry.path().lexically_relative(root).generic_string());
    }
    // Directory iteration has no specified order; sorting keeps the report the same from run to
    // run.
    std::sort(vFiles.begin(), vFiles.end());

    CSourceTree tree(root);
    std::vector<SLayerViolation> vViolations;
    for (const std::string& strFile : vFiles)
    {
        const SLayerComponent* pUser = table.ComponentOfPath(strFile);
        // A file outside the table has no rank to compare, so it gets this one violation and its
        // includes are not examined.
        if (!pUser)
        {
            vViolations.push_back({strFile, 0,
                                   "lies in no layer; give its folder a line in the "
                                   "layer table"});
            continue;
        }
        for (const SIncludeLine& sInclude : tree.Includes(strFile))
        {
            const std::string strTarget = tree.Resolve(strFile, sInclude);
            if (!strTarget.empty())
            {
                const SLayerComponent* pUsed = table.ComponentOfPath(strTarget);
                // A project header in no layer is not reported at the include; the header gets its
                // own report if it lies in a scanned folder.
                if (pUsed && !CLayerTable::MayUse(*pUser, *pUsed))
                    vViolations.push_back({strFile, sInclude.m_nLine,
                                           Describe(*pUser) + " includes " + strTarget + " of " + Describe(*pUsed) +
                                               ", " + WhyNot(*pUser, *pUsed)});
            }
            for (const SSystemHeaderRule& sRule : table.SystemRules())
            {
                if (StartsWithAny(strFile, sRule.m_vAllowedPaths))
                    continue;
                if (strTarget.empty())
                {
                    if (sInclude.m_strName.starts_with(sRule.m_strPrefix))
                        vViolations.push_back(
                            {strFile, sInclude.m_nLine,
                             "includes <" + sInclude.m_strName + ">, kept to " + sRule.m_vAllowedPaths.front()});
                    continue;
                }
                // Reported where the header crosses out of the allowed folders only.
                if (!StartsWithAny(strTarget, sRule.m_vAllowedPaths))
                    continue;
                const std::string strLeak = tree.Reaches(strTarget, sRule.m_strPrefix);
                if (!strLeak.empty())
                    vViolations.push_back({strFile, sInclude.m_nLine,
                                           "reaches <" + strLeak + "> through " + strTarget + ", kept to " +
                                               sRule.m_vAllowedPaths.front()});
            }
        }
    }
    return vViolations;
}

std::vector<SLayerViolation> CheckTargetLinks(const CLayerTable& table,
                                              const std::map<std::string, STargetLinks>& mapTargets)
{
    auto componentOf = [&](const std::string& strTarget) -> const SLayerComponent* {
        if (const SLayerComponent* pNamed = table.ComponentOfTarget(strTarget))
            return pNamed;
        auto it = mapTargets.find(strTarget);
        // Folder entries in the table end in '/', so "src/render" needs the slash added to match
        // "src/render/". A target named in the table never gets here, so its name outranks its
        // folder.
        return it == mapTargets.end() ? nullptr : table.ComponentOfPath(it->second.m_strFolder + "/");
    };
    std::vector<SLayerViolation> vViolations;
    for (const auto& [strTarget, sTarget] : mapTargets)
    {
        const SLayerComponent* pUser = componentOf(strTarget);
        if (!pUser)
            continue;
        for (const std::string& strLink : sTarget.m_vLinks)
        {
            const SLayerComponent* pUsed = componentOf(strLink);
            if (pUsed && !CLayerTable::MayUse(*pUser, *pUsed))
                vViolations.push_back({"target " + strTarget, 0,
                                       Describe(*pUser) + " links " + strLink + " of " + Describe(*pUsed) + ", " +
                                           WhyNot(*pUser, *pUsed)});
        }
    }
    return vViolations;
}

// Gives "src/ui/A.cpp:12: message", or "target ui: message" when the line is 0.
std::string FormatViolation(const SLayerViolation& sViolation)
{
    std::string strText = sViolation.m_strFile;
    if (sViolation.m_nLine > 0)
        strText += ":" + std::to_string(sViolation.m_nLine);
    return strText + ": " + sViolation.m_strMessage;
}
