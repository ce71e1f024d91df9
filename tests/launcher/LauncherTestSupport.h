#pragma once
// Shared by the launcher tests: a scratch directory and the fake demo's record.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace launcher_test
{
// A fresh directory below the system's temporary directory, removed at the end.
class CScratchDir
{
public:
    CScratchDir()
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "startpad_test_XXXXXX").string();
        if (mkdtemp(strTemplate.data()))
            m_sPath = strTemplate;
    }
    ~CScratchDir()
    {
        std::error_code cError;
        if (!m_sPath.empty())
            std::filesystem::remove_all(m_sPath, cError);
    }
    const std::filesystem::path& Path() const { return m_sPath; }

private:
    std::filesystem::path m_sPath;
};

// Waits up to ten seconds for the fake demo's record and parses it into the arguments.
inline std::optional<std::vector<std::string>> WaitForRecord(const std::filesystem::path& sFile)
{
    for (int i = 0; i < 1000 && !std::filesystem::exists(sFile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream cIn(sFile, std::ios::binary);
    if (!cIn)
        return std::nullopt;
    std::stringstream cText;
    cText << cIn.rdbuf();
    const std::string strText = cText.str();
    std::vector<std::string> vArgs;
    size_t nPos = 0;
    while (nPos < strText.size())
    {
        const size_t nColon = strText.find(':', nPos);
        if (nColon == std::string::npos)
            return std::nullopt;
        const size_t nLength = std::stoul(strText.substr(nPos, nColon - nPos));
        vArgs.push_back(strText.substr(nColon + 1, nLength));
        nPos = nColon + 1 + nLength + 1;
    }
    return vArgs;
}
} // namespace launcher_test
