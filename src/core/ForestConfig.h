#pragma once
// The process-wide parsed environment file: defaults from program start, overwritten by
// CForestConfig::Load, read through static accessors everywhere else.

#include <array>
#include <iosfwd>
#include <string>
#include <vector>

struct STreeSpec
{
    std::string m_strFilename;
    float m_fFrequency = 0.0f;
    float m_fMinElevation = 0.0f;
    float m_fMaxElevation = 0.0f;
    float m_fSpacing = 0.0f;
    bool m_bBackfaceCulling = true;
    float m_fMaxSlope = 1.57f; // radians
    float m_fSink = 0.0f;      // 0.25 added when the section ends
    bool m_bManipulateFrondNormals = true;
};

struct SBladeSpec
{
    std::array<float, 4> m_afTexCoords{}; // slots 0, 1, 3, 2 in file order
    std::array<float, 4> m_afSizes{};
    float m_fFrequency = 0.0f;
    float m_fSway = 0.0f;
    std::string m_strPlacementImage;
    int m_nPlacementPlane = 0; // 0 red, 1 green, 2 blue, 3 alpha
};

struct SMeshLod
{
    std::string m_strFilename;
    float m_fDistance = 0.0f;
};

struct SMeshSpec
{
    std::vector<SMeshLod> m_vLods; // ascending switch distance
    float m_fFrequency = 0.0f;
    float m_fScaleMin = 1.0f;
    float m_fScaleMax = 1.0f;
    float m_fMinElevation;
    float m_fMaxElevation;
    float m_fSpacing = 0.0f;
    float m_fSaturation = 1.0f;
    float m_fMaxSlope = 1.57f; // radians
    SMeshSpec();
};

struct SSpecialAudioSpec
{
    std::string m_strFilename;
    float m_fMin = 10.0f;
    float m_fMax = 1000.0f;
    float m_fProbability = 0.0f;
    float m_fMinDistanceFromListener = 10.0f;
    float m_fMaxDistanceFromListener = 5000.0f;
};

struct SHelicopterPart
{
    std::string m_strFilename;
    std::array<float, 3> m_afOffset{};
    bool m_bSphereMapped = false;
};

struct SHelicopterData
{
    std::vector<SHelicopterPart> m_vBody;
    std::vector<SHelicopterPart> m_vRotor;
    std::vector<SHelicopterPart> m_vTailRotor;
    float m_fSaturation = 0.0f;
    std::string m_strAudioFilename = "/audio/chopper.wav";
    float m_fAudioMin = 100.0f;
    float m_fAudioMax = 10000000.0f;
    float m_fAudioVolume = 1.0f;
};

class CForestConfig
{
public:
    // Reads the file. False when it cannot be opened; syntax errors end the process
    // through FatalError and never return.
    static bool Load(const std::string& strPath);
    // Parses an environment already in memory, as Load does a file.
    static void Parse(std::istream& cStream);
    // Back to the program-start defaults (for tests and repeated parses).
    static void Reset();

    // Scalars, one accessor per key.
    static const std::string& DataDir() { return m_strDataDir; }
    static const std::string& Tex1Filename() { return m_strTex1Filename; }
    static const std::string& Tex2Filename() { return m_strTex2Filename; }
    static const std::string& Tex3Filename() { return m_strTex3Filename; }
    static const std::string& GrassTexture() { return m_strGrassTexture; }
    static float Tex1Repeat() { return m_fTex1Repeat; }
    static float Tex2Repeat() { return m_fTex2Repeat; }
    static float Tex3Repeat() { return m_fTex3Repeat; }
    static float Detail1Repeat() { return m_fDetail1Repeat; }
    static float Detail2Repeat() { return m_fDetail2Repeat; }
    static float GrassDensity() { return m_fGrassDensity; }
    static float GrassFarLod() { return m_fGrassFarLod; }
    static float GrassFadeLod() { return m_fGrassFadeLod; }
    static bool GrassBlend() { return m_bGrassBlend; }
    static float GlobalAmbient() { return m_fGlobalAmbient; }
    static float GrassSaturation() { return m_fGrassSaturation; }
    static float TerrainSaturation() { return m_fTerrainSaturation; }
    static float BranchSaturation() { return m_fBranchSaturation; }
    static float FrondSaturation() { return m_fFrondSaturation; }
    static float LeafSaturation() { return m_fLeafSaturation; }
    static float BillboardSaturation() { return m_fBillboardSaturation; }
    static float GlobalSaturation() { return m_fGlobalSaturation; }
    static void SetGlobalSaturation(float fSaturation) { m_fGlobalSaturation = fSaturation; }
    static const std::string& SkyboxTop() { return m_strSkyboxTop; }
    static const std::string& SkyboxWrap() { return m_strSkyboxWrap; }
    static const std::array<float, 3>& FogColor() { return m_afFogColor; }
    static float FogStart() { return m_fFogStart; }
    static float FogEnd() { return m_fFogEnd; }
    static float FogHeightMultiplier() { return m_fFogHeightMultiplier; }
    static const std::array<float, 3>& LightDir() { return m_afLightDir; }
    static unsigned ShadowRes() { return m_uiShadowRes; }
    static unsigned ShadowLowRes() { return m_uiShadowLowRes; }
    static float LensFlareMainSize() { return m_fLensFlareMainSize; }
    static float LensFlareGlowSize() { return m_fLensFlareGlowSize; }
    static float LensFlareOcclusionSize() { return m_fLensFlareOcclusionSize; }
    static const std::array<float, 3>& LensFlareGlowColor() { return m_afLensFlareGlowColor; }
    static float LensFlareMaxBrightness() { return m_fLensFlareMaxBrightness; }
    static float LensFlareMaxGlowBrightness() { return m_fLensFlareMaxGlowBrightness; }
    static float LoadingbarLeft() { return m_fLoadingbarLeft; }
    static float LoadingbarRight() { return m_fLoadingbarRight; }
    static const std::array<float, 3>& LoadingbarColor() { return m_afLoadingbarColor; }
    static unsigned ObjectCount() { return m_uiObjectCount; }
    static float TotalArea() { return m_fTotalArea; }
    static float TerrainHeight() { return m_fTerrainHeight; }
    static float Visibility() { return m_fVisibility; }
    static float MinSpacing() { return m_fMinSpacing; }
    static float FarLodPlane() { return m_fFarLodPlane; }
    static float MeshCutoff() { return m_fMeshCutoff; }
    static bool LookAtSun() { return m_bLookAtSun; }
    static const std::string& GlobalAudioFilename() { return m_strGlobalAudioFilename; }
    static const std::string& TreeAudioFilename() { return m_strTreeAudioFilename; }
    static unsigned TreeAudioNumSources() { return m_uiTreeAudioNumSources; }
    static const std::array<float, 2>& TreeAudioMinmax() { return m_afTreeAudioMinmax; }

    // Record lists in file order, and the frequency totals.
    static const std::vector<STreeSpec>& TreeSpecs() { return m_vTreeSpecs; }
    static const std::vector<SBladeSpec>& BladeSpecs() { return m_vBladeSpecs; }
    static const std::vector<SMeshSpec>& MeshSpecs() { return m_vMeshSpecs; }
    static const std::vector<SSpecialAudioSpec>& SpecialAudioSpecs() { return m_vSpecialAudioSpecs; }
    static const SHelicopterData* HelicopterData() { return m_pHelicopterData; }
    static float TreeFrequencyTotal() { return m_fTreeFrequencyTotal; }
    static float BladeFrequencyTotal() { return m_fBladeFrequencyTotal; }
    static float MeshFrequencyTotal() { return m_fMeshFrequencyTotal; }

private:
    friend class CForestConfigParser;

    static std::string m_strDataDir, m_strTex1Filename, m_strTex2Filename, m_strTex3Filename, m_strGrassTexture;
    static float m_fTex1Repeat, m_fTex2Repeat, m_fTex3Repeat, m_fDetail1Repeat, m_fDetail2Repeat;
    static float m_fGrassDensity, m_fGrassFarLod, m_fGrassFadeLod;
    static bool m_bGrassBlend;
    static float m_fGlobalAmbient;
    static float m_fGrassSaturation, m_fTerrainSaturation, m_fBranchSaturation, m_fFrondSaturation;
    static float m_fLeafSaturation, m_fBillboardSaturation, m_fGlobalSaturation;
    static std::string m_strSkyboxTop, m_strSkyboxWrap;
    static std::array<float, 3> m_afFogColor;
    static float m_fFogStart, m_fFogEnd, m_fFogHeightMultiplier;
    static std::array<float, 3> m_afLightDir;
    static unsigned m_uiShadowRes, m_uiShadowLowRes;
    static float m_fLensFlareMainSize, m_fLensFlareGlowSize, m_fLensFlareOcclusionSize;
    static std::array<float, 3> m_afLensFlareGlowColor;
    static float m_fLensFlareMaxBrightness, m_fLensFlareMaxGlowBrightness;
    static float m_fLoadingbarLeft, m_fLoadingbarRight;
    static std::array<float, 3> m_afLoadingbarColor;
    static unsigned m_uiObjectCount;
    static float m_fTotalArea, m_fTerrainHeight, m_fVisibility, m_fMinSpacing, m_fFarLodPlane, m_fMeshCutoff;
    static bool m_bLookAtSun;
    static std::string m_strGlobalAudioFilename, m_strTreeAudioFilename;
    static unsigned m_uiTreeAudioNumSources;
    static std::array<float, 2> m_afTreeAudioMinmax;

    static std::vector<STreeSpec> m_vTreeSpecs;
    static std::vector<SBladeSpec> m_vBladeSpecs;
    static std::vector<SMeshSpec> m_vMeshSpecs;
    static std::vector<SSpecialAudioSpec> m_vSpecialAudioSpecs;
    static SHelicopterData* m_pHelicopterData;
    static float m_fTreeFrequencyTotal, m_fBladeFrequencyTotal, m_fMeshFrequencyTotal;
};
