// Fuzz target for the WAV reader: any byte string is either refused or yields a whole
// number of frames in a format the mixer takes, and mixing it down stays in bounds.

#include "platform/sound/WaveFile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    SWaveData sWave;
    if (!ParseWave(pData, nSize, sWave))
    {
        if (!sWave.m_vSamples.empty())
            std::abort();
        return 0;
    }
    const bool bFormatOk = (sWave.m_uiChannels == 1 || sWave.m_uiChannels == 2) &&
                           (sWave.m_uiBitsPerSample == 8 || sWave.m_uiBitsPerSample == 16) &&
                           sWave.m_uiSamplesPerSec >= 100 && sWave.m_uiSamplesPerSec <= 200000;
    if (!bFormatOk || sWave.m_vSamples.empty() || sWave.m_vSamples.size() % sWave.BlockAlign() != 0 ||
        sWave.m_vSamples.size() > nSize)
        std::abort();
    const std::size_t nFrames = sWave.m_vSamples.size() / sWave.BlockAlign();
    MixToMono(sWave);
    if (sWave.m_uiChannels != 1 || sWave.m_vSamples.size() != nFrames * sWave.BlockAlign())
        std::abort();
    return 0;
}
