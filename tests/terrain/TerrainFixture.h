#pragma once
// Small hand-made terrains: a height map of a few pixels written to a temporary data
// directory, an environment naming it, and the sun in the light table.

#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "render/KelDx9.h"
#include "terrain/Terrain.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

struct SMapPixel
{
    unsigned char m_ucRed = 255;   // object mask
    unsigned char m_ucGreen = 0;   // blend
    unsigned char m_ucBlue = 255;  // grass mask
    unsigned char m_ucAlpha = 128; // height
};

inline std::filesystem::path TestDataDir(const std::string& strName)
{
    const auto p = std::filesystem::temp_directory_path() / ("lumeria_" + strName + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(p);
    return p;
}

// Pixels in file order: row 0 first, columns left to right. nBits 24 drops alpha.
inline void WriteHeightMap(const std::filesystem::path& pDir, int nWidth, int nHeight,
                           const std::vector<SMapPixel>& vPixels, int nBits = 32)
{
    std::vector<unsigned char> v = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    static_cast<unsigned char>(nWidth), static_cast<unsigned char>(nWidth >> 8),
                                    static_cast<unsigned char>(nHeight), static_cast<unsigned char>(nHeight >> 8),
                                    static_cast<unsigned char>(nBits), 0};
    for (const SMapPixel& s : vPixels)
    {
        v.insert(v.end(), {s.m_ucBlue, s.m_ucGreen, s.m_ucRed});
        if (nBits == 32)
            v.push_back(s.m_ucAlpha);
    }
    std::FILE* pFile = std::fopen((pDir / "HeightMap.tga").c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), pFile);
    std::fclose(pFile);
}

// Parses the environment text (fatal errors throw) with data_dir set to pDir.
inline void UseEnvironment(const std::filesystem::path& pDir, const std::string& strMore)
{
    SetFatalErrorHandler([](const std::string& strShown) { throw SFatalErrorException{strShown}; });
    CForestConfig::Reset();
    std::istringstream cStream("data_dir " + pDir.string() + "\n" + strMore);
    CForestConfig::Parse(cStream);
    ResetTerrain();
}

// Light 0 of the table: a directional sun towards (x, 0, z) with grey diffuse and ambient.
inline void SetSun(float fX, float fZ, float fDiffuse, float fAmbient)
{
    LightTable& s = GetLightTable();
    s = LightTable{};
    const float afRecord[16] = {fX, 0, fZ, fDiffuse, fDiffuse, fDiffuse, fAmbient, fAmbient, fAmbient,
                                0, 0, 0, 0.0f, 0, 0, 0};
    SetLightRecord(0, afRecord);
    s.m_abEnabled[0] = 1;
}
