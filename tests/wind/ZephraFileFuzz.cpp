// Fuzzes the wind parameter file reader, then runs a wind object and a blend on whatever
// block it produced.
#include "wind/ZephraBlend.h"
#include "wind/ZephraFile.h"

#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    std::vector<std::uint8_t> vCopy(pData, pData + nSize);
    // fmemopen takes a non-const pointer, hence the copy. An empty input gives size 0, which some
    // C libraries refuse, so a null stream just ends the run.
    std::FILE* pFile = fmemopen(vCopy.empty() ? nullptr : vCopy.data(), vCopy.size(), "r");
    if (pFile == nullptr)
        return 0;
    ZephraParams sParams;
    // Must start empty: the reader appends, so earlier text would upset the check below.
    std::string strMessages;
    const bool bGood = ReadZephraParams(pFile, sParams, strMessages);
    std::fclose(pFile);
    // Result and text must agree: true with no message, or false with at least one.
    if (bGood != strMessages.empty())
        __builtin_trap();
    if (!bGood || sParams.NumMatrices < 0 || sParams.NumLeafAngles < 0)
        return 0;
    // Keep the arrays small; the counts are the caller's to check.
    if (sParams.NumMatrices > 8)
        sParams.NumMatrices = 8;
    if (sParams.NumLeafAngles > 8)
        sParams.NumLeafAngles = 8;

    CZephra cWind, cOther;
    cWind.SetParameters(sParams);
    cWind.BuildControllers();
    cOther.BuildControllers();
    cWind.SetBlendWeight(0.5f);
    cOther.SetBlendWeight(0.5f);
    CZephraBlend cBlend;
    cBlend.AddSource(cWind);
    cBlend.AddSource(cOther);
    cBlend.Setup();
    const float afToward[3] = {0.0f, 0.6f, 0.8f};
    for (int i = 0; i < 40; ++i)
    {
        // Times run from 0 to 11.7, and both winds advance before the blend runs.
        const float fTime = static_cast<float>(i) * 0.3f;
        cWind.Advance(fTime, 0.7f, 1.0f, 0.5f, 0.1f);
        cOther.Advance(fTime, 0.2f, 0.0f, 1.0f, 0.0f);
        cBlend.Blend();
        cWind.UpdateLeafAngleMatrices(afToward);
        cBlend.UpdateLeafAngleMatrices(afToward);
    }
    cWind.ResetControllers();
    // The clock jumps from 11.7 to 100, so the first step after a reset meets a large gap.
    cWind.Advance(100.0f, 1.0f, 0.0f, 0.0f, 1.0f);
    return 0;
}
