#pragma once
// Small helpers for the audio tests: WAV images built in memory, files in a scratch
// directory, and loudness measured on rendered frames.

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace audiotest
{
inline void PutU16(std::vector<std::uint8_t>& v, unsigned x)
{
    v.push_back(static_cast<std::uint8_t>(x & 0xFF));
    v.push_back(static_cast<std::uint8_t>((x >> 8) & 0xFF));
}
inline void PutU32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    PutU16(v, x & 0xFFFF);
    PutU16(v, x >> 16);
}
inline void PutTag(std::vector<std::uint8_t>& v, const char* sz)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<std::uint8_t>(sz[i]));
}

// The 16-byte PCM format chunk body.
inline std::vector<std::uint8_t> FormatBody(unsigned uiTag, unsigned uiChannels, unsigned uiRate, unsigned uiBits)
{
    std::vector<std::uint8_t> v;
    PutU16(v, uiTag);
    PutU16(v, uiChannels);
    PutU32(v, uiRate);
    PutU32(v, uiRate * uiChannels * uiBits / 8);
    PutU16(v, uiChannels * uiBits / 8);
    PutU16(v, uiBits);
    return v;
}

struct SChunk
{
    const char* m_szTag;
    std::vector<std::uint8_t> m_vBody;
    // Declared size when it should differ from the body (a chunk cut short).
    long m_nDeclaredSize = -1;
};

inline std::vector<std::uint8_t> RiffImage(const std::vector<SChunk>& vChunks)
{
    std::vector<std::uint8_t> vBody;
    PutTag(vBody, "WAVE");
    for (const SChunk& s : vChunks)
    {
        PutTag(vBody, s.m_szTag);
        PutU32(vBody, s.m_nDeclaredSize >= 0 ? static_cast<std::uint32_t>(s.m_nDeclaredSize)
                                             : static_cast<std::uint32_t>(s.m_vBody.size()));
        vBody.insert(vBody.end(), s.m_vBody.begin(), s.m_vBody.end());
        if (s.m_vBody.size() % 2 && s.m_nDeclaredSize < 0)
            vBody.push_back(0);
    }
    std::vector<std::uint8_t> v;
    PutTag(v, "RIFF");
    PutU32(v, static_cast<std::uint32_t>(vBody.size()));
    v.insert(v.end(), vBody.begin(), vBody.end());
    return v;
}

// 16-bit PCM: nFrames frames, sample value fnSample(frame, channel) in -1..1.
inline std::vector<std::uint8_t> Pcm16(unsigned uiChannels, unsigned nFrames,
                                       const std::function<double(unsigned, unsigned)>& fnSample)
{
    std::vector<std::uint8_t> v;
    for (unsigned i = 0; i < nFrames; ++i)
        for (unsigned c = 0; c < uiChannels; ++c)
            PutU16(v, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(32767.0 * fnSample(i, c)))));
    return v;
}

// A whole 16-bit file of a sine tone, the same in every channel.
inline std::vector<std::uint8_t> ToneWave(unsigned uiChannels, unsigned uiRate, double fSeconds, double fHertz,
                                          double fAmplitude = 0.5)
{
    const auto nFrames = static_cast<unsigned>(uiRate * fSeconds);
    auto vSamples = Pcm16(uiChannels, nFrames,
                          [&](unsigned i, unsigned)
                          { return fAmplitude * std::sin(2.0 * std::numbers::pi * fHertz * i / uiRate); });
    return RiffImage({{"fmt ", FormatBody(1, uiChannels, uiRate, 16)}, {"data", vSamples}});
}

// A scratch directory removed with the object.
class CScratchDir
{
public:
    CScratchDir()
    {
        std::string strTemplate = (std::filesystem::temp_directory_path() / "lumeria-audio-XXXXXX").string();
        m_cPath = ::mkdtemp(strTemplate.data());
    }
    ~CScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_cPath, ec);
    }
    std::string Write(const std::string& strName, const std::vector<std::uint8_t>& vBytes) const
    {
        std::filesystem::path cFile = m_cPath / strName;
        std::ofstream(cFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(vBytes.data()), static_cast<std::streamsize>(vBytes.size()));
        return cFile.string();
    }
    const std::filesystem::path& Path() const { return m_cPath; }

private:
    std::filesystem::path m_cPath;
};

// Root mean square of one channel of interleaved frames, in dB relative to full scale;
// -inf for silence.
inline double ChannelDb(const std::vector<std::int16_t>& vFrames, unsigned uiChannels, unsigned uiChannel)
{
    double fSum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = uiChannel; i < vFrames.size(); i += uiChannels, ++n)
        fSum += static_cast<double>(vFrames[i]) * vFrames[i];
    if (n == 0 || fSum == 0.0)
        return -INFINITY;
    return 10.0 * std::log10(fSum / n / (32768.0 * 32768.0));
}
}
