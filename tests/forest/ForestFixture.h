#pragma once
// A small populated forest: a 61 x 61 pixel terrain of 6000 x 6000 feet (one pixel per 100
// feet) that rises gently then steeply along x, with a band where nothing may be placed;
// two tree species and one mesh species of simple boxes.

#include "forest/Forest.h"
#include "render/ShadowCaster.h"
#include "terrain/TerrainFixture.h"

#include "core/ProcessRandom.h"

#include <memory>
#include <string>

class CTestCaster : public CShadowCaster
{
public:
    CTestCaster(int nKind, int nIndex, const std::array<float, 6>& afBox) : CShadowCaster(nKind, nIndex)
    {
        SetBoundingBox(afBox.data());
    }
    void RenderIntoLightmap() override {}
};

constexpr float c_fTestSide = 6000.0f;
constexpr float c_fTestHeight = 2500.0f;
constexpr int c_nTestPixels = 61;
// Columns 20 to 23 carry no object mask.
constexpr int c_nClearFirst = 20, c_nClearLast = 23;

inline int TestAlpha(int i) { return i < 40 ? 4 * i : std::min(255, 156 + 5 * (i - 40)); }

inline void WriteTestTerrain(const std::filesystem::path& pDir)
{
    std::vector<SMapPixel> v;
    for (int j = 0; j < c_nTestPixels; ++j)
        for (int i = 0; i < c_nTestPixels; ++i)
        {
            SMapPixel s;
            s.m_ucAlpha = static_cast<unsigned char>(TestAlpha(i));
            s.m_ucRed = i >= c_nClearFirst && i <= c_nClearLast ? 0 : 255;
            s.m_ucGreen = static_cast<unsigned char>(j * 4);
            v.push_back(s);
        }
    WriteHeightMap(pDir, c_nTestPixels, c_nTestPixels, v);
}

// Species: 0 "birch" (freq 2, spacing 25, max elevation 1000, max slope 0.4 rad),
// 1 "pine" (freq 1, min elevation 500, sink 0.5), mesh 0 "rock" (freq 1, spacing 40, scale
// 0.5 to 2, last level at 800 feet).
inline void AddTestSpecies(CForest& cForest)
{
    auto pBirch = std::make_unique<CTestCaster>(CShadowCaster::KIND_TREE, 0, std::array<float, 6>{-4, -4, 0, 4, 4, 30});
    pBirch->m_fSpacing = 25.0f;
    pBirch->m_fMaxElevation = 1000.0f;
    pBirch->m_fMaxSlope = 0.4f;
    STreeSpeciesData sBirch;
    sBirch.m_fFrequency = 2.0f;
    sBirch.m_fSink = 0.25f;
    cForest.AddTreeSpecies(std::move(pBirch), sBirch);

    auto pPine = std::make_unique<CTestCaster>(CShadowCaster::KIND_TREE, 1, std::array<float, 6>{-6, -6, 0, 6, 6, 50});
    pPine->m_fMinElevation = 500.0f;
    pPine->m_fMaxElevation = 3000.0f;
    STreeSpeciesData sPine;
    sPine.m_fFrequency = 1.0f;
    sPine.m_fSink = 0.5f;
    cForest.AddTreeSpecies(std::move(pPine), sPine);

    auto pRock = std::make_unique<CTestCaster>(CShadowCaster::KIND_MESH, 0, std::array<float, 6>{-2, -2, 0, 2, 2, 3});
    pRock->m_fSpacing = 40.0f;
    pRock->m_fMinElevation = -1e30f;
    pRock->m_fMaxElevation = 1e30f;
    SMeshSpeciesData sRock;
    sRock.m_fFrequency = 1.0f;
    sRock.m_afScale[0] = 0.5f;
    sRock.m_afScale[1] = 2.0f;
    sRock.m_vLodDistances = {200.0f, 800.0f};
    cForest.AddMeshSpecies(std::move(pRock), sRock);
}

// Environment, terrain and sun of the fixture; then species and population with
// uiObjects objects (10 per region by default) and a far level-of-detail plane fFarLod.
inline void PopulateTestForest(CForest& cForest, const std::filesystem::path& pDir, unsigned uiObjects = 36000,
                               float fFarLod = 1000.0f, std::uint32_t uiSeed = 1234, const std::string& strMore = "")
{
    UseEnvironment(pDir, "global_ambient 0.3\nlight_dir 1 0 1\nmesh_cutoff 2000\ntree_audio_minmax 20 400\n" + strMore);
    SetSun(0.7071f, 0.7071f, 0.7f, 0.3f);
    WriteTestTerrain(pDir);
    AddTestSpecies(cForest);
    ProcessSrand(uiSeed);
    cForest.Populate(3600, uiObjects, c_fTestSide * c_fTestSide, 10.0f, c_fTestHeight, 3000.0f, 350.0f, fFarLod, 50.0f);
}
