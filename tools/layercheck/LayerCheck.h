#pragma once
// The layering check: reads the table of layers (cmake/Layers.txt) and reports every
// source that includes a header of a higher layer or of a peer, every restricted system
// header used outside its folders, and every library linking a target above it.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct SLayerComponent
{
    std::string m_strName;
    int m_nRank = 0;
    std::vector<std::string> m_vTargets;
    std::vector<std::string> m_vPaths; // "dir/" folders or files, "*" at the end for any ending
};

struct SSystemHeaderRule
{
    std::string m_strPrefix;                  // e.g. "epoxy/"
    std::vector<std::string> m_vAllowedPaths; // folders whose sources may include it
};

struct SLayerViolation
{
    std::string m_strFile; // relative to the checked root
    int m_nLine = 0;       // 0 when the fault is not tied to a line
    std::string m_strMessage;
};

class CLayerTable
{
public:
    // Parses the table text; on a malformed line returns nullopt and sets strError.
    static std::optional<CLayerTable> Parse(std::string_view strText, std::string& strError);

    // The component holding a path relative to the root ("src/render/Tree.cpp"), decided by
    // the longest matching path entry; null when no entry matches.
    const SLayerComponent* ComponentOfPath(std::string_view strPath) const;
    const SLayerComponent* ComponentOfTarget(std::string_view strTarget) const;

    // True when a source of pUser may include headers of pUsed (or link its targets).
    static bool MayUse(const SLayerComponent& sUser, const SLayerComponent& sUsed);

    const std::vector<SLayerComponent>& Components() const { return m_vComponents; }
    const std::vector<SSystemHeaderRule>& SystemRules() const { return m_vSystemRules; }

private:
    std::vector<SLayerComponent> m_vComponents;
    std::vector<SSystemHeaderRule> m_vSystemRules;
};

// One #include line of a source.
struct SIncludeLine
{
    int m_nLine = 0;
    std::string m_strName;
    bool m_bAngle = false; // <name> rather than "name"
};

std::vector<SIncludeLine> ScanIncludes(std::string_view strSource);

// Checks every source (.h .hpp .cpp .cc .inl) under the scanned folders of strRoot (those
// that do not exist are skipped). Project headers are found beside the including file
// first, then under src/.
std::vector<SLayerViolation> CheckSourceTree(const CLayerTable& table, const std::filesystem::path& root,
                                             const std::vector<std::string>& vScanned);

// A CMake target: the folder that defines it (relative to the root, "src/render") and the
// targets it links.
struct STargetLinks
{
    std::string m_strFolder;
    std::vector<std::string> m_vLinks;
};

// Checks target links. A target the table does not name belongs to the component of its
// folder (tools/x/ to tools); targets in no layer (tests, outside packages) are ignored.
std::vector<SLayerViolation> CheckTargetLinks(const CLayerTable& table,
                                              const std::map<std::string, STargetLinks>& mapTargets);

std::string FormatViolation(const SLayerViolation& sViolation);
