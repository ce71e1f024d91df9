// COutput: every file goes below the root, written under a temporary name in its own
// directory and renamed into place, so an interrupted run never leaves a half file.
#include "ForestgenApi.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace forestgen
{
namespace fs = std::filesystem;

namespace
{
// A relative path that stays below the root: no absolute path, no "..", no empty name.
bool IsSafeRelative(const fs::path& rel)
{
    if (rel.empty() || rel.is_absolute() || rel.has_root_name() || rel.has_root_directory())
        return false;
    for (const auto& part : rel)
    {
        const std::string s = part.string();
        if (s == ".." || s.empty())
            return false;
    }
    return rel.has_filename() && rel.filename() != "." ;
}
} // namespace

COutput::COutput(fs::path root) : m_root(std::move(root)) {}

void COutput::Write(const std::string& relPath, std::span<const std::uint8_t> bytes)
{
    const fs::path rel = fs::path(relPath).lexically_normal();
    if (!IsSafeRelative(rel))
        throw std::runtime_error("refusing to write outside the output directory: '" + relPath + "'");
    const fs::path target = m_root / rel;
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec)
        throw std::runtime_error("cannot create directory '" + target.parent_path().string() + "': " + ec.message());
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + ".tmp" + std::to_string(::getpid()));
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        if (!file)
            throw std::runtime_error("cannot write '" + temp.string() + "'");
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        file.flush();
        if (!file)
        {
            file.close();
            fs::remove(temp, ec);
            throw std::runtime_error("cannot write '" + temp.string() + "'");
        }
    }
    fs::rename(temp, target, ec);
    if (ec)
    {
        std::error_code ec2;
        fs::remove(temp, ec2);
        throw std::runtime_error("cannot rename '" + temp.string() + "' to '" + target.string() + "': " + ec.message());
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_tStart).count();
    ++m_nFiles;
    m_nBytes += bytes.size();
    if (m_eProgress == EProgress::Bar)
    {
        // A bar that fills per file within a cycle of 50, with the running totals.
        const int nFill = m_nFiles % 50;
        std::printf("\r\033[K[%-50s] %4d files %7.1f MB %6.2f s %s", std::string(static_cast<std::size_t>(nFill), '#').c_str(),
                    m_nFiles, static_cast<double>(m_nBytes) / 1048576.0, s, rel.string().c_str());
        std::fflush(stdout);
    }
    else if (m_eProgress == EProgress::Lines)
    {
        std::printf("%8.3f s  %s (%zu bytes)\n", s, rel.string().c_str(), bytes.size());
        std::fflush(stdout);
    }
}

void COutput::Finish()
{
    if (m_eProgress == EProgress::Bar && m_nFiles > 0)
        std::printf("\n");
    std::fflush(stdout);
}

} // namespace forestgen
