/*
 * Turns the bytes of a WAV file into format fields and a sample buffer. LoadWaveFile reads the
 * file into memory and passes it to ParseWave, which walks the chunks, lets ParseFormat check and
 * store the format, and copies the samples only once both chunks have been found. Failures go
 * through Fail, which sets the optional reason and gives the false that the caller returns. A
 * failed parse may already have stored the format fields, so the result counts only when the
 * return value is true. MixToMono is a separate step that rewrites a parsed sound in place.
 */
#include "platform/sound/WaveFile.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace
{
// Format codes as they stand in the first two bytes of the format chunk. The extensible code only
// says that the real format is named further on, in the sub-format field.
constexpr std::uint16_t c_nFormatPcm = 1;
constexpr std::uint16_t c_nFormatExtensible = 0xFFFE;
// The fixed tail of the PCM sub-format identifier of an extensible format chunk.
constexpr std::uint8_t c_aPcmSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Builds the value byte by byte, low byte first, so the result depends neither on the host's byte
// order nor on the alignment of p. The bytes 0x44 0xAC give 0xAC44, which is 44100. The caller
// must have checked that two bytes are there.
std::uint16_t ReadU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t ReadU32(const std::uint8_t* p)
{
    // The bytes are widened to unsigned before shifting; as plain int, a top byte of 0x80 or more
    // shifted by 24 would not fit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Returns false in every case so that a caller can report and leave in one statement. A null
// pError just drops the reason.
bool Fail(std::string* pError, const char* szReason)
{
    if (pError)
        *pError = szReason;
    return false;
}

// Checks a format chunk body of nSize bytes, which the caller has already found to lie inside the
// file image. Fields are read at fixed offsets: tag at 0, channels at 2, rate at 4, block
// alignment at 12, bits at 14. The byte rate at offset 8 is not looked at.
bool ParseFormat(const std::uint8_t* p, std::size_t nSize, SWaveData& sWave, std::string* pError)
{
    if (nSize < 16)
        return Fail(pError, "format chunk too short");
    std::uint16_t uiTag = ReadU16(p);
    unsigned uiChannels = ReadU16(p + 2);
    std::uint32_t uiRate = ReadU32(p + 4);
    unsigned uiBlockAlign = ReadU16(p + 12);
    unsigned uiBits = ReadU16(p + 14);
    if (uiTag == c_nFormatExtensible)
    {
        // The 16-byte sub-format identifier starts at offset 24, so 24 + 16 = 40 bytes are needed
        // before it may be read.
        if (nSize < 40)
            return Fail(pError, "extensible format chunk too short");
        // The identifier's first two bytes hold the actual format code and the other 14 are the
        // same for such codes, so both parts must match for the samples to be PCM.
        if (ReadU16(p + 24) != c_nFormatPcm ||
            std::memcmp(p + 26, c_aPcmSubFormatTail, sizeof(c_aPcmSubFormatTail)) != 0)
            return Fail(pError, "not PCM");
    }
    else if (uiTag != c_nFormatPcm)
        return Fail(pError, "not PCM");
    if (uiChannels != 1 && uiChannels != 2)
        return Fail(pError, "only mono and stereo are supported");
    if (uiBits != 8 && uiBits != 16)
        return Fail(pError, "only 8- and 16-bit samples are supported");
    if (uiRate < 100 || uiRate > 200000)
        return Fail(pError, "sample rate out of range");
    // Stereo at 16 bits must give 2 * 16 / 8 = 4. With the checks above, this leaves 1, 2 or 4 as
    // the frame size and makes BlockAlign() agree with the file, which the trimming in ParseWave
    // relies on.
    if (uiBlockAlign != uiChannels * uiBits / 8)
        return Fail(pError, "block alignment does not match the format");
    // Written only after every check has passed, so a refused format chunk leaves sWave as it was.
    sWave.m_uiChannels = uiChannels;
    sWave.m_uiSamplesPerSec = uiRate;
    sWave.m_uiBitsPerSample = uiBits;
    return true;
}
}

// The image needs to live only for the length of the call, since the samples are copied out. The
// format and data chunks may come in either order, and chunks of other kinds are skipped.
bool ParseWave(const std::uint8_t* pBytes, std::size_t nBytes, SWaveData& sWave, std::string* pError)
{
    // Clears whatever an earlier parse left, so old samples cannot outlive a failure.
    sWave = SWaveData{};
    if (nBytes > c_nMaxWaveFileBytes)
        return Fail(pError, "file too large");
    // The length test comes first and stops the comparisons from reading past a short image; it
    // also means that pBytes is not touched when nBytes is 0.
    if (nBytes < 12 || std::memcmp(pBytes, "RIFF", 4) != 0 || std::memcmp(pBytes + 8, "WAVE", 4) != 0)
        return Fail(pError, "not a RIFF WAVE file");

    // Walk the chunks over the bytes really present; the RIFF size field is often wrong
    // in files written by simple tools, so it is not trusted.
    bool bHaveFormat = false;
    // Points into pBytes and doubles as the mark that a data chunk has been seen, so an empty data
    // chunk still counts as found and is refused later for having no samples.
    const std::uint8_t* pData = nullptr;
    std::size_t nDataBytes = 0;
    std::size_t nPos = 12;
    // The subtraction is unsigned and must not go below zero. It holds at the start because nBytes
    // is at least 12, and later because the loop is left as soon as nPos reaches nBytes.
    while (nBytes - nPos >= 8)
    {
        const std::uint8_t* pChunk = pBytes + nPos;
        std::size_t nSize = ReadU32(pChunk + 4);
        std::size_t nBody = nPos + 8;
        // Compares with the bytes that remain instead of adding nSize to nBody, so a huge size
        // cannot wrap round. With nBytes 50 and nBody 44, a size of 6 fits and a size of 8 does
        // not.
        if (nSize > nBytes - nBody)
        {
            if (std::memcmp(pChunk, "data", 4) == 0)
                return Fail(pError, "data chunk truncated");
            // If the cut-off chunk was the only format chunk, the parse still fails below with "no
            // format chunk".
            break; // a cut-off trailing chunk of another kind is ignored
        }
        if (std::memcmp(pChunk, "fmt ", 4) == 0)
        {
            // A second format chunk is an error because it would leave open which one describes
            // the samples; a second complete data chunk is merely skipped and the first one is
            // kept.
            if (bHaveFormat)
                return Fail(pError, "more than one format chunk");
            if (!ParseFormat(pBytes + nBody, nSize, sWave, pError))
                return false;
            bHaveFormat = true;
        }
        else if (std::memcmp(pChunk, "data", 4) == 0 && !pData)
        {
            // Only the place and size are noted here, because the frame size is unknown when the
            // data chunk comes before the format chunk.
            pData = pBytes + nBody;
            nDataBytes = nSize;
        }
        // Chunks are padded to an even length; a missing pad after the last one is fine.
        nPos = nBody + nSize + (nSize & 1);
        // An odd last chunk without its pad byte puts nPos one past the end: body at 44, size 3
        // and nBytes 47 give nPos 48. Without this exit, nBytes - nPos would wrap to a huge number
        // and the loop would read outside the image.
        if (nPos >= nBytes)
            break;
    }
    // Has to come before the trimming below, since BlockAlign() is 0 without a format and the
    // remainder would divide by zero.
    if (!bHaveFormat)
        return Fail(pError, "no format chunk");
    if (!pData)
        return Fail(pError, "no data chunk");
    // A trailing partial frame is dropped.
    nDataBytes -= nDataBytes % sWave.BlockAlign();
    // For 16-bit stereo, 1003 data bytes are trimmed to 1000, while 3 bytes are trimmed to 0 and
    // refused here.
    if (nDataBytes == 0)
        return Fail(pError, "no samples");
    sWave.m_vSamples.assign(pData, pData + nDataBytes);
    return true;
}

// Takes the whole file into memory before parsing. Each failure, from a missing path to a
// malformed chunk, comes back as false with a reason rather than as an error code.
bool LoadWaveFile(const std::string& strPath, SWaveData& sWave, std::string* pError)
{
    sWave = SWaveData{};
    std::error_code ec;
    // The error_code overload reports file system errors without throwing. A directory fails this
    // test too and gets the same reason as a missing path.
    if (!std::filesystem::is_regular_file(strPath, ec))
        return Fail(pError, "no such file");
    std::ifstream cFile(strPath, std::ios::binary);
    if (!cFile)
        return Fail(pError, "cannot open the file");
    cFile.seekg(0, std::ios::end);
    // tellg gives -1 on failure, so the sign is tested before the value is cast to unsigned for
    // the size limit.
    std::streamoff nSize = cFile.tellg();
    if (nSize < 0)
        return Fail(pError, "cannot read the file");
    // Tested before the buffer is allocated, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(nSize) > c_nMaxWaveFileBytes)
        return Fail(pError, "file too large");
    std::vector<std::uint8_t> vBytes(static_cast<std::size_t>(nSize));
    cFile.seekg(0, std::ios::beg);
    // A read that delivers fewer than nSize bytes sets the stream's fail state and is refused. An
    // empty file skips the read and is then turned down by ParseWave as not being a RIFF WAVE
    // file.
    if (nSize > 0 && !cFile.read(reinterpret_cast<char*>(vBytes.data()), nSize))
        return Fail(pError, "cannot read the file");
    return ParseWave(vBytes.data(), vBytes.size(), sWave, pError);
}

void MixToMono(SWaveData& sWave)
{
    // Besides mono, this leaves a default-constructed SWaveData alone, whose channel count is 0.
    if (sWave.m_uiChannels != 2)
        return;
    // Taken while the channel count is still 2, so the division uses the stereo frame size of 2 or
    // 4 bytes.
    const std::size_t nFrames = sWave.m_vSamples.size() / sWave.BlockAlign();
    const std::uint8_t* p = sWave.m_vSamples.data();
    std::vector<std::uint8_t> vMono;
    if (sWave.m_uiBitsPerSample == 8)
    {
        // One byte per frame. The sum is formed in int, and the added 1 rounds halves up: 100 and
        // 101 give 202 / 2 = 101, and two samples of 255 give 511 / 2 = 255, so the result always
        // fits a byte.
        vMono.resize(nFrames);
        for (std::size_t i = 0; i < nFrames; ++i)
            vMono[i] = static_cast<std::uint8_t>((p[2 * i] + p[2 * i + 1] + 1) / 2);
    }
    else
    {
        vMono.resize(nFrames * 2);
        for (std::size_t i = 0; i < nFrames; ++i)
        {
            // The cast to a signed 16-bit type brings back the sign that ReadU16 drops: the bytes
            // 0xFD 0xFF read as 65533 and become -3.
            const int nLeft = static_cast<std::int16_t>(ReadU16(p + 4 * i));
            const int nRight = static_cast<std::int16_t>(ReadU16(p + 4 * i + 2));
            // The sum is an int and cannot overflow, and its half fits 16 bits again. Division
            // truncates toward zero, so 1000 and -3 give 498, while 0 and -3 give -1, stored as
            // 0xFFFF.
            const auto uiMix = static_cast<std::uint16_t>((nLeft + nRight) / 2);
            // Written back low byte first, the order that m_vSamples keeps on any host.
            vMono[2 * i] = static_cast<std::uint8_t>(uiMix & 0xFF);
            vMono[2 * i + 1] = static_cast<std::uint8_t>(uiMix >> 8);
        }
    }
    // This replaces the storage that p points into, so p must not be used from here on.
    sWave.m_vSamples = std::move(vMono);
    // Changed together with the samples so that BlockAlign() describes the new frames, 2 bytes
    // instead of 4 for 16-bit sound.
    sWave.m_uiChannels = 1;
}
