#pragma once
// Bounded reader for PCM WAV files: RIFF/WAVE with 8-bit unsigned or 16-bit signed
// samples, one or two channels. Anything else (compressed formats, float, 24-bit,
// a data chunk cut short) is refused with a reason.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SWaveData
{
    unsigned m_uiChannels = 0;      // 1 or 2
    unsigned m_uiSamplesPerSec = 0; // 100 .. 200000
    unsigned m_uiBitsPerSample = 0; // 8 or 16
    // Interleaved frames, little-endian as in the file; a whole number of frames.
    std::vector<std::uint8_t> m_vSamples;

    unsigned BlockAlign() const { return m_uiChannels * m_uiBitsPerSample / 8; }
};

// Largest file the reader accepts; bigger files are refused before anything is read.
constexpr std::size_t c_nMaxWaveFileBytes = 256u << 20;

// Parses a whole file image. On failure returns false and, when pError is given, says why.
bool ParseWave(const std::uint8_t* pBytes, std::size_t nBytes, SWaveData& sWave, std::string* pError = nullptr);

// Averages a stereo sound into one channel, frame by frame; mono is left as it is.
void MixToMono(SWaveData& sWave);

// Reads and parses the file at strPath.
bool LoadWaveFile(const std::string& strPath, SWaveData& sWave, std::string* pError = nullptr);
