/*
 * Saves 32-bit pixels as numbered 24-bit BMP files and prints a report of tracked resource memory.
 * A save picks the movie or the screenshot folder, makes sure it exists, then tries one number
 * after another until a file can be created under an unused name. The writer reports failure
 * through errno, and the numbering loop relies on that to tell a taken name from a real error.
 * StartMovieFolder should run before a recording, since it picks an unused folder and restarts the
 * frame count.
 */
#include "app/Capture.h"

#include "core/ErrorReport.h"
#include "render/KelDx9.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool PathExists(const std::string& strPath)
{
    // lstat does not follow links, so a dangling link also counts as a taken name.
    struct stat sInfo;
    return lstat(strPath.c_str(), &sInfo) == 0;
}

void PutLe(std::vector<unsigned char>& v, std::uint32_t uiValue, int nBytes)
{
    // Lowest byte first, whatever the host's byte order: 54 in four bytes becomes 54, 0, 0, 0.
    for (int i = 0; i < nBytes; ++i)
        v.push_back(static_cast<unsigned char>(uiValue >> (8 * i)));
}

// One level, no deeper: the data directory itself must exist.
void EnsureFolder(const std::string& strFolder)
{
    struct stat sInfo;
    if (stat(strFolder.c_str(), &sInfo) == 0 && S_ISDIR(sInfo.st_mode))
        return;
    if (mkdir(strFolder.c_str(), 0777) != 0 && errno != EEXIST)
        FatalError("Failed to create directory%s", strFolder.c_str());
    // EEXIST may mean another process just made the folder, or that a plain file has the name;
    // only a second look tells them apart.
    if (stat(strFolder.c_str(), &sInfo) != 0 || !S_ISDIR(sInfo.st_mode))
        FatalError("Failed to create directory%s", strFolder.c_str());
}

std::string Numbered(const std::string& strFolder, const char* szPrefix, unsigned uiNumber, int nDigits)
{
    char szName[64];
    // The width is a minimum: 7 with six digits gives 000007, and a longer number is not cut.
    std::snprintf(szName, sizeof szName, "%s%0*u.bmp", szPrefix, nDigits, uiNumber);
    return strFolder + "/" + szName;
}
} // namespace

bool WriteBmpExclusive(const std::string& strPath, const std::vector<std::uint32_t>& vPixels, unsigned uiWidth,
                       unsigned uiHeight)
{
    if (uiWidth == 0 || uiHeight == 0 || vPixels.size() < std::size_t(uiWidth) * uiHeight)
    {
        // errno must be set here: a stale EEXIST would make SavePixels try numbers forever.
        errno = EINVAL;
        return false;
    }
    // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3
    // gives 16.
    const std::uint32_t uiRow = (uiWidth * 3 + 3) & ~3u;
    const std::uint32_t uiData = uiRow * uiHeight;
    std::vector<unsigned char> vFile;
    vFile.reserve(54 + uiData);
    vFile.push_back('B');
    vFile.push_back('M');
    PutLe(vFile, 54 + uiData, 4);
    PutLe(vFile, 0, 4);
    PutLe(vFile, 54, 4);
    PutLe(vFile, 40, 4);
    PutLe(vFile, uiWidth, 4);
    PutLe(vFile, static_cast<std::uint32_t>(-static_cast<std::int32_t>(uiHeight)), 4); // top row first
    PutLe(vFile, 1, 2);
    PutLe(vFile, 24, 2);
    PutLe(vFile, 0, 4);
    PutLe(vFile, uiData, 4);
    PutLe(vFile, 2835, 4);
    PutLe(vFile, 2835, 4);
    PutLe(vFile, 0, 4);
    PutLe(vFile, 0, 4);
    for (unsigned y = 0; y < uiHeight; ++y)
    {
        for (unsigned x = 0; x < uiWidth; ++x)
        {
            const std::uint32_t c = vPixels[std::size_t(y) * uiWidth + x];
            vFile.push_back(static_cast<unsigned char>(c));
            vFile.push_back(static_cast<unsigned char>(c >> 8));
            vFile.push_back(static_cast<unsigned char>(c >> 16));
        }
        for (unsigned p = uiWidth * 3; p < uiRow; ++p)
            vFile.push_back(0);
    }
    const int nFd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (nFd < 0)
        return false;
    std::size_t uiDone = 0;
    while (uiDone < vFile.size())
    {
        const ssize_t n = write(nFd, vFile.data() + uiDone, vFile.size() - uiDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // close and unlink may change errno, so the cause is kept first; a write of zero bytes
            // sets none, hence EIO.
            const int nError = n < 0 ? errno : EIO;
            close(nFd);
            unlink(strPath.c_str()); // no half image that looks whole
            errno = nError;
            return false;
        }
        uiDone += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on close, so the image counts as saved only
    // after this succeeds.
    if (close(nFd) != 0)
    {
        const int nError = errno;
        unlink(strPath.c_str());
        errno = nError;
        return false;
    }
    return true;
}

CCapture::CCapture(std::string strDataDir) : m_strDataDir(std::move(strDataDir))
{
    // The size check keeps a lone "/" from becoming an empty path.
    while (m_strDataDir.size() > 1 && m_strDataDir.back() == '/')
        m_strDataDir.pop_back();
}

void CCapture::StartMovieFolder(bool bForce, bool bRecording)
{
    if (!bRecording && !bForce)
        return;
    // Only the number is chosen here; SavePixels creates the folder with the first recorded frame.
    while (PathExists(MovieFolder()))
        ++m_uiMovie;
    m_uiFrame = 0;
}

std::string CCapture::SaveFrame(CDevice* pDevice, bool bRecording)
{
    std::vector<std::uint32_t> vPixels;
    pDevice->ReadBackBuffer(vPixels);
    return SavePixels(vPixels, pDevice->BackBufferWidth(), pDevice->BackBufferHeight(), bRecording);
}

std::string CCapture::SavePixels(const std::vector<std::uint32_t>& vPixels, unsigned uiWidth, unsigned uiHeight,
                                 bool bRecording)
{
    const std::string strFolder = bRecording ? MovieFolder() : ScreenshotFolder();
    EnsureFolder(strFolder);
    // A reference, so the search advances the member itself and the next save continues after the
    // last number tried, even if that one failed.
    unsigned& uiNumber = bRecording ? m_uiFrame : m_uiScreenshot;
    const char* szPrefix = bRecording ? "Frame_" : "Screenshot_";
    const int nDigits = bRecording ? 20 : 6;
    // Each existing name (or link) is skipped; the file is created exclusively, so a file
    // appearing between the check and the write is never overwritten either.
    for (;;)
    {
        const std::string strPath = Numbered(strFolder, szPrefix, uiNumber++, nDigits);
        if (WriteBmpExclusive(strPath, vPixels, uiWidth, uiHeight))
            return strPath;
        if (errno == EEXIST)
            continue;
        std::fprintf(stderr, "Screenshot save failed [%s]\n", strPath.c_str());
        return {};
    }
}

std::string MemoryReportText()
{
    const ResourceTally& mapTally = GetResourceTally();
    std::uint64_t uiTotal = 0;
    // Negative byte counts are taken as zero, here and in the lines below, so the shares stay
    // consistent with the total.
    for (const auto& [strLabel, sEntry] : mapTally)
        uiTotal += static_cast<std::uint64_t>(std::max(0, sEntry.second));
    std::string strText;
    char szLine[512];
    std::snprintf(szLine, sizeof szLine, "\nMemory track (%.2f MB total):\n", double(uiTotal) * 9.5367431640625e-7);
    strText += szLine;
    for (const auto& [strLabel, sEntry] : mapTally)
    {
        // The factor 9.5367431640625e-7 is 1/1048576: 1572864 bytes print as 1.50 MB, and out of a
        // 6 MB total that is 25.0%.
        const double fBytes = static_cast<double>(std::max(0, sEntry.second));
        // An empty tally has no share to give: 0.0 percent instead of a division by zero.
        const double fPercent = uiTotal > 0 ? fBytes * 100.0 / double(uiTotal) : 0.0;
        std::snprintf(szLine, sizeof szLine, "\"%s\" = %.2f MB (%.1f%%) [%d entities]\n", strLabel.c_str(),
                      fBytes * 9.5367431640625e-7, fPercent, sEntry.first);
        strText += szLine;
    }
    return strText;
}

void PrintMemoryReport()
{
    // fputs prints the text as it is, so the percent signs in it are not read as formats.
    std::fputs(MemoryReportText().c_str(), stdout);
    std::fflush(stdout);
}
