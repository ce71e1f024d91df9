#pragma once
// Small helpers shared by the wind tests.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

// A file with the given bytes that is removed when the test ends.
class CTempFile
{
public:
    explicit CTempFile(const std::string& strContent)
    {
        static int s_nCounter = 0;
        m_cPath = std::filesystem::temp_directory_path() /
                  ("lumeria_wind_" + std::to_string(::getpid()) + "_" + std::to_string(s_nCounter++) + ".ini");
        std::ofstream cOut(m_cPath, std::ios::binary);
        cOut << strContent;
    }
    ~CTempFile() { std::filesystem::remove(m_cPath); }
    CTempFile(const CTempFile&) = delete;
    CTempFile& operator=(const CTempFile&) = delete;

    std::string Path() const { return m_cPath.string(); }

private:
    std::filesystem::path m_cPath;
};
