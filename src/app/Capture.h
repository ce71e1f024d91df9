#pragma once
// Screenshots and movie frames as BMP files below the data directory, never overwriting a
// file, and the memory report over the resource tally.

#include <cstdint>
#include <string>
#include <vector>

class CDevice;

class CCapture
{
public:
    // strDataDir: the environment's data directory, without a trailing separator.
    explicit CCapture(std::string strDataDir);

    // Chooses the movie folder for the next recorded frames (only when recording or forced):
    // the first movie number whose folder does not exist, frame number 0.
    void StartMovieFolder(bool bForce, bool bRecording);
    // Saves the back buffer: a movie frame while recording, otherwise a screenshot. Returns
    // the path written, or empty when the save failed (reported on standard error).
    std::string SaveFrame(CDevice* pDevice, bool bRecording);
    // The same with given pixels (A8R8G8B8, top row first), for tests and the device path.
    std::string SavePixels(const std::vector<std::uint32_t>& vPixels, unsigned uiWidth, unsigned uiHeight,
                           bool bRecording);

    std::string ScreenshotFolder() const { return m_strDataDir + "/Screenshots"; }
    std::string MovieFolder() const { return m_strDataDir + "/Movie_" + std::to_string(m_uiMovie); }
    unsigned MovieNumber() const { return m_uiMovie; }
    unsigned FrameNumber() const { return m_uiFrame; }
    unsigned ScreenshotNumber() const { return m_uiScreenshot; }

private:
    std::string m_strDataDir;
    unsigned m_uiMovie = 0;
    unsigned m_uiFrame = 0;
    unsigned m_uiScreenshot = 0;
};

// Writes a 24-bit top-down BMP to a file that must not exist yet (no link is followed).
// False with errno set when the name exists (EEXIST) or a write or the close fails.
bool WriteBmpExclusive(const std::string& strPath, const std::vector<std::uint32_t>& vPixels, unsigned uiWidth,
                       unsigned uiHeight);

// The memory report's text for the device layer's resource tally.
std::string MemoryReportText();
void PrintMemoryReport();
