#include "core/ForestConfig.h"

#include "core/ErrorReport.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <unordered_map>

SMeshSpec::SMeshSpec() : m_fMinElevation(-FLT_MAX), m_fMaxElevation(FLT_MAX)
{
}

// Storage of the process-wide values; Reset gives them their defaults.
std::string CForestConfig::m_strDataDir, CForestConfig::m_strTex1Filename, CForestConfig::m_strTex2Filename,
    CForestConfig::m_strTex3Filename, CForestConfig::m_strGrassTexture;
float CForestConfig::m_fTex1Repeat, CForestConfig::m_fTex2Repeat, CForestConfig::m_fTex3Repeat,
    CForestConfig::m_fDetail1Repeat, CForestConfig::m_fDetail2Repeat;
float CForestConfig::m_fGrassDensity, CForestConfig::m_fGrassFarLod, CForestConfig::m_fGrassFadeLod;
bool CForestConfig::m_bGrassBlend;
float CForestConfig::m_fGlobalAmbient;
float CForestConfig::m_fGrassSaturation, CForestConfig::m_fTerrainSaturation, CForestConfig::m_fBranchSaturation,
    CForestConfig::m_fFrondSaturation;
float CForestConfig::m_fLeafSaturation, CForestConfig::m_fBillboardSaturation, CForestConfig::m_fGlobalSaturation;
std::string CForestConfig::m_strSkyboxTop, CForestConfig::m_strSkyboxWrap;
std::array<float, 3> CForestConfig::m_afFogColor;
float CForestConfig::m_fFogStart, CForestConfig::m_fFogEnd, CForestConfig::m_fFogHeightMultiplier;
std::array<float, 3> CForestConfig::m_afLightDir;
unsigned CForestConfig::m_uiShadowRes, CForestConfig::m_uiShadowLowRes;
float CForestConfig::m_fLensFlareMainSize, CForestConfig::m_fLensFlareGlowSize, CForestConfig::m_fLensFlareOcclusionSize;
std::array<float, 3> CForestConfig::m_afLensFlareGlowColor;
float CForestConfig::m_fLensFlareMaxBrightness, CForestConfig::m_fLensFlareMaxGlowBrightness;
float CForestConfig::m_fLoadingbarLeft, CForestConfig::m_fLoadingbarRight;
std::array<float, 3> CForestConfig::m_afLoadingbarColor;
unsigned CForestConfig::m_uiObjectCount;
float CForestConfig::m_fTotalArea, CForestConfig::m_fTerrainHeight, CForestConfig::m_fVisibility,
    CForestConfig::m_fMinSpacing, CForestConfig::m_fFarLodPlane, CForestConfig::m_fMeshCutoff;
bool CForestConfig::m_bLookAtSun;
std::string CForestConfig::m_strGlobalAudioFilename, CForestConfig::m_strTreeAudioFilename;
unsigned CForestConfig::m_uiTreeAudioNumSources;
std::array<float, 2> CForestConfig::m_afTreeAudioMinmax;
std::vector<STreeSpec> CForestConfig::m_vTreeSpecs;
std::vector<SBladeSpec> CForestConfig::m_vBladeSpecs;
std::vector<SMeshSpec> CForestConfig::m_vMeshSpecs;
std::vector<SSpecialAudioSpec> CForestConfig::m_vSpecialAudioSpecs;
SHelicopterData* CForestConfig::m_pHelicopterData;
float CForestConfig::m_fTreeFrequencyTotal, CForestConfig::m_fBladeFrequencyTotal, CForestConfig::m_fMeshFrequencyTotal;

namespace
{
SHelicopterData g_sHelicopterData;

constexpr float c_fDegreesToRadians = 0.017453292f;
constexpr std::streamsize c_nMaxCommentLine = 4095;

// Thrown when a read runs into the end of the file: the parse then ends successfully.
struct SEndOfFile
{
};

struct SInitDefaults
{
    SInitDefaults() { CForestConfig::Reset(); }
} g_sInitDefaults;
}

void CForestConfig::Reset()
{
    m_strDataDir.clear();
    m_strTex1Filename.clear();
    m_strTex2Filename.clear();
    m_strTex3Filename.clear();
    m_strGrassTexture.clear();
    m_fTex1Repeat = 400.0f;
    m_fTex2Repeat = 800.0f;
    m_fTex3Repeat = 800.0f;
    m_fDetail1Repeat = 1.0f;
    m_fDetail2Repeat = 1.0f;
    m_fGrassDensity = 15000.0f;
    m_fGrassFarLod = 450.0f;
    m_fGrassFadeLod = 50.0f;
    m_bGrassBlend = false;
    m_fGlobalAmbient = 0.3f;
    m_fGrassSaturation = m_fTerrainSaturation = m_fBranchSaturation = m_fFrondSaturation = 1.0f;
    m_fLeafSaturation = m_fBillboardSaturation = m_fGlobalSaturation = 1.0f;
    m_strSkyboxTop.clear();
    m_strSkyboxWrap.clear();
    m_afFogColor = {1.0f, 1.0f, 1.0f};
    m_fFogStart = -1.0f;
    m_fFogEnd = -1.0f;
    m_fFogHeightMultiplier = 1.0f;
    m_afLightDir = {0.707f, 0.0f, 0.707f};
    m_uiShadowRes = 512;
    m_uiShadowLowRes = 32;
    m_fLensFlareMainSize = 100.0f;
    m_fLensFlareGlowSize = 400.0f;
    m_fLensFlareOcclusionSize = 100.0f;
    m_afLensFlareGlowColor = {1.0f, 1.0f, 1.0f};
    m_fLensFlareMaxBrightness = 0.75f;
    m_fLensFlareMaxGlowBrightness = 1.0f;
    m_fLoadingbarLeft = 0.16f;
    m_fLoadingbarRight = 0.98f;
    m_afLoadingbarColor = {255.0f, 0.0f, 0.0f};
    m_uiObjectCount = 100000;
    m_fTotalArea = 150.0f;
    m_fTerrainHeight = 2500.0f;
    m_fVisibility = 5.0f;
    m_fMinSpacing = 10.0f;
    m_fFarLodPlane = 100.0f;
    m_fMeshCutoff = 2000.0f;
    m_bLookAtSun = true;
    m_strGlobalAudioFilename.clear();
    m_strTreeAudioFilename.clear();
    m_uiTreeAudioNumSources = 0;
    m_afTreeAudioMinmax = {20.0f, 400.0f};
    m_vTreeSpecs.clear();
    m_vBladeSpecs.clear();
    m_vMeshSpecs.clear();
    m_vSpecialAudioSpecs.clear();
    g_sHelicopterData = SHelicopterData();
    m_pHelicopterData = &g_sHelicopterData;
    m_fTreeFrequencyTotal = m_fBladeFrequencyTotal = m_fMeshFrequencyTotal = 0.0f;
}

// Token stream with the entry counter, comment skipping and the end-of-file rule.
class CForestConfigParser
{
public:
    explicit CForestConfigParser(std::istream& cStream) : m_cStream(cStream) {}

    void Parse()
    {
        try
        {
            std::string strToken = ReadRawKey(false);
            for (;;)
            {
                ParseTopLevelEntry(strToken);
                strToken = ReadKey();
            }
        }
        catch (const SEndOfFile&)
        {
            std::printf("forest config SUCCESS!\n");
        }
    }

private:
    using CF = CForestConfig;

    // A key-position token; counted unless it is the first of the file.
    std::string ReadRawKey(bool bCount)
    {
        std::string strToken;
        if (bCount)
            ++m_nEntry;
        Read(strToken);
        return strToken;
    }

    // A key-position token after a completed entry: comments are skipped.
    std::string ReadKey()
    {
        for (;;)
        {
            std::string strToken = ReadRawKey(true);
            if (strToken[0] != '#')
                return strToken;
            std::streamsize nRest = c_nMaxCommentLine - static_cast<std::streamsize>(strToken.size());
            if (nRest > 0 && m_cStream.peek() != '\n')
                m_cStream.ignore(nRest, '\n');
        }
    }

    template <typename T>
    void Read(T& tValue)
    {
        m_cStream >> tValue;
        Check();
    }

    // Counts and sizes: a minus sign must not wrap round to a huge count.
    void Read(unsigned& uiValue)
    {
        long long nValue = 0;
        m_cStream >> nValue;
        Check();
        if (nValue < 0 || nValue > static_cast<long long>(std::numeric_limits<unsigned>::max()))
            FatalError("Configuration File Error: [%s] on line #%d", "value out of range", m_nEntry);
        uiValue = static_cast<unsigned>(nValue);
    }

    void Read(float* pValues, int nCount)
    {
        for (int i = 0; i < nCount; ++i)
            Read(pValues[i]);
    }

    // Bools are read as the digit 0 or 1; flags read as int are true when non-zero.
    void ReadFlag(bool& bValue)
    {
        int nValue = 0;
        Read(nValue);
        bValue = nValue != 0;
    }

    void Check()
    {
        if (!m_cStream.fail())
            return;
        if (m_cStream.eof())
            throw SEndOfFile();
        const char* szWhat = m_cStream.bad() ? "stream read error" : "value could not be read";
        FatalError("Configuration File Error: [%s] on line #%d", szWhat, m_nEntry);
    }

    void ParseTopLevelEntry(const std::string& strToken)
    {
        static const std::unordered_map<std::string, std::function<void(CForestConfigParser&)>> c_mapScalars = {
            {"data_dir", [](CForestConfigParser& p) { p.Read(CF::m_strDataDir); std::printf("data dir: [%s]\n", CF::m_strDataDir.c_str()); }},
            {"tex1_filename", [](CForestConfigParser& p) { p.Read(CF::m_strTex1Filename); }},
            {"tex2_filename", [](CForestConfigParser& p) { p.Read(CF::m_strTex2Filename); }},
            {"tex3_filename", [](CForestConfigParser& p) { p.Read(CF::m_strTex3Filename); }},
            {"grass_texture", [](CForestConfigParser& p) { p.Read(CF::m_strGrassTexture); }},
            {"tex1_repeat", [](CForestConfigParser& p) { p.Read(CF::m_fTex1Repeat); }},
            {"tex2_repeat", [](CForestConfigParser& p) { p.Read(CF::m_fTex2Repeat); }},
            {"tex3_repeat", [](CForestConfigParser& p) { p.Read(CF::m_fTex3Repeat); }},
            {"detail1_repeat", [](CForestConfigParser& p) { p.Read(CF::m_fDetail1Repeat); }},
            {"detail2_repeat", [](CForestConfigParser& p) { p.Read(CF::m_fDetail2Repeat); }},
            {"grass_density", [](CForestConfigParser& p) { p.Read(CF::m_fGrassDensity); }},
            {"grass_far_lod", [](CForestConfigParser& p) { p.Read(CF::m_fGrassFarLod); }},
            {"grass_fade_lod", [](CForestConfigParser& p) { p.Read(CF::m_fGrassFadeLod); }},
            {"grass_blend", [](CForestConfigParser& p) { p.ReadFlag(CF::m_bGrassBlend); }},
            {"global_ambient", [](CForestConfigParser& p) { p.Read(CF::m_fGlobalAmbient); }},
            {"grass_saturation", [](CForestConfigParser& p) { p.Read(CF::m_fGrassSaturation); }},
            {"terrain_saturation", [](CForestConfigParser& p) { p.Read(CF::m_fTerrainSaturation); }},
            {"branch_saturation", [](CForestConfigParser& p) { p.Read(CF::m_fBranchSaturation); }},
            {"frond_saturation", [](CForestConfigParser& p) { p.Read(CF::m_fFrondSaturation); }},
            {"leaf_saturation", [](CForestConfigParser& p) { p.Read(CF::m_fLeafSaturation); }},
            {"billboard_saturation", [](CForestConfigParser& p) { p.Read(CF::m_fBillboardSaturation); }},
            {"global_saturation", [](CForestConfigParser& p) { p.Read(CF::m_fGlobalSaturation); }},
            {"skybox_top", [](CForestConfigParser& p) { p.Read(CF::m_strSkyboxTop); }},
            {"skybox_wrap", [](CForestConfigParser& p) { p.Read(CF::m_strSkyboxWrap); }},
            {"fog_color", [](CForestConfigParser& p) {
                 for (float& fChannel : CF::m_afFogColor)
                 {
                     p.Read(fChannel);
                     fChannel *= 1.0f / 255.0f;
                 }
             }},
            {"fog_start", [](CForestConfigParser& p) { p.Read(CF::m_fFogStart); }},
            {"fog_end", [](CForestConfigParser& p) { p.Read(CF::m_fFogEnd); }},
            {"fog_height_multiplier", [](CForestConfigParser& p) { p.Read(CF::m_fFogHeightMultiplier); }},
            {"light_dir", [](CForestConfigParser& p) {
                 auto& v = CF::m_afLightDir;
                 p.Read(v.data(), 3);
                 v[1] = 0.0f;
                 // The length in double: squares of large floats would overflow to inf.
                 double dLength = std::sqrt(double(v[0]) * v[0] + double(v[2]) * v[2]);
                 if (dLength > 0.0)
                 {
                     v[0] = static_cast<float>(v[0] / dLength);
                     v[2] = static_cast<float>(v[2] / dLength);
                 }
                 else
                     v = {0.0f, 0.0f, 0.0f};
             }},
            {"shadow_res", [](CForestConfigParser& p) { p.Read(CF::m_uiShadowRes); }},
            {"shadow_low_res", [](CForestConfigParser& p) { p.Read(CF::m_uiShadowLowRes); }},
            {"lens_flare_main_size", [](CForestConfigParser& p) { p.Read(CF::m_fLensFlareMainSize); }},
            {"lens_flare_glow_size", [](CForestConfigParser& p) { p.Read(CF::m_fLensFlareGlowSize); }},
            {"lens_flare_occlusion_size", [](CForestConfigParser& p) { p.Read(CF::m_fLensFlareOcclusionSize); }},
            {"lens_flare_glow_color", [](CForestConfigParser& p) { p.Read(CF::m_afLensFlareGlowColor.data(), 3); }},
            {"lens_flare_max_brightness", [](CForestConfigParser& p) { p.Read(CF::m_fLensFlareMaxBrightness); }},
            {"lens_flare_max_glow_brightness", [](CForestConfigParser& p) { p.Read(CF::m_fLensFlareMaxGlowBrightness); }},
            {"loadingbar_left", [](CForestConfigParser& p) { p.Read(CF::m_fLoadingbarLeft); }},
            {"loadingbar_right", [](CForestConfigParser& p) { p.Read(CF::m_fLoadingbarRight); }},
            {"loadingbar_color", [](CForestConfigParser& p) { p.Read(CF::m_afLoadingbarColor.data(), 3); }},
            {"object_count", [](CForestConfigParser& p) { p.Read(CF::m_uiObjectCount); }},
            {"total_area", [](CForestConfigParser& p) { p.Read(CF::m_fTotalArea); }},
            {"terrain_height", [](CForestConfigParser& p) { p.Read(CF::m_fTerrainHeight); }},
            {"visibility", [](CForestConfigParser& p) { p.Read(CF::m_fVisibility); }},
            {"min_spacing", [](CForestConfigParser& p) { p.Read(CF::m_fMinSpacing); }},
            {"far_lod_plane", [](CForestConfigParser& p) { p.Read(CF::m_fFarLodPlane); }},
            {"mesh_cutoff", [](CForestConfigParser& p) { p.Read(CF::m_fMeshCutoff); }},
            {"look_at_sun", [](CForestConfigParser& p) { p.Read(CF::m_bLookAtSun); }},
            {"global_audio_filename", [](CForestConfigParser& p) { p.Read(CF::m_strGlobalAudioFilename); }},
            {"tree_audio_filename", [](CForestConfigParser& p) { p.Read(CF::m_strTreeAudioFilename); }},
            {"tree_audio_num_sources", [](CForestConfigParser& p) { p.Read(CF::m_uiTreeAudioNumSources); }},
            {"tree_audio_minmax", [](CForestConfigParser& p) { p.Read(CF::m_afTreeAudioMinmax.data(), 2); }},
            {"begin_tree", [](CForestConfigParser& p) { p.ParseTree(); }},
            {"begin_blade", [](CForestConfigParser& p) { p.ParseBlade(); }},
            {"begin_mesh", [](CForestConfigParser& p) { p.ParseMesh(); }},
            {"begin_special_audio", [](CForestConfigParser& p) { p.ParseSpecialAudio(); }},
            {"begin_helicopter", [](CForestConfigParser& p) { p.ParseHelicopter(); }},
        };
        auto it = c_mapScalars.find(strToken);
        if (it == c_mapScalars.end())
            FatalError("Configuration File Error: unknown token [%s] on line #%d", strToken.c_str(), m_nEntry);
        it->second(*this);
    }

    // Reads keys after a begin_ keyword until strEnd; fnKey handles one key and returns
    // false for a key the section does not know.
    template <typename KeyHandler>
    void ParseSection(const char* szEnd, const char* szSectionName, KeyHandler fnKey)
    {
        std::string strToken = ReadRawKey(true);
        while (strToken != szEnd)
        {
            if (!fnKey(strToken))
                FatalError("Configuration File Error: unknown %s token [%s] on line #%d", szSectionName,
                           strToken.c_str(), m_nEntry);
            strToken = ReadKey();
        }
    }

    void ParseTree()
    {
        STreeSpec sTree;
        ParseSection("end_tree", "tree", [&](const std::string& k) {
            if (k == "filename") Read(sTree.m_strFilename);
            else if (k == "freq") Read(sTree.m_fFrequency);
            else if (k == "min_elev") Read(sTree.m_fMinElevation);
            else if (k == "max_elev") Read(sTree.m_fMaxElevation);
            else if (k == "spacing") Read(sTree.m_fSpacing);
            else if (k == "backface_culling") Read(sTree.m_bBackfaceCulling);
            else if (k == "max_slope") { Read(sTree.m_fMaxSlope); sTree.m_fMaxSlope *= c_fDegreesToRadians; }
            else if (k == "sink") Read(sTree.m_fSink);
            else if (k == "manipulate_frond_normals") ReadFlag(sTree.m_bManipulateFrondNormals);
            else return false;
            return true;
        });
        sTree.m_fSink += 0.25f;
        CF::m_fTreeFrequencyTotal += sTree.m_fFrequency;
        std::printf("tree %s %g %g %g\n", sTree.m_strFilename.c_str(), sTree.m_fFrequency, sTree.m_fMinElevation,
                    sTree.m_fMaxElevation);
        CF::m_vTreeSpecs.push_back(std::move(sTree));
    }

    void ParseBlade()
    {
        SBladeSpec sBlade;
        float afFileOrder[4] = {};
        ParseSection("end_blade", "blade", [&](const std::string& k) {
            if (k == "texcoords")
            {
                Read(afFileOrder, 4);
                sBlade.m_afTexCoords = {afFileOrder[0], afFileOrder[1], afFileOrder[3], afFileOrder[2]};
            }
            else if (k == "size") Read(sBlade.m_afSizes.data(), 4);
            else if (k == "freq") Read(sBlade.m_fFrequency);
            else if (k == "sway") Read(sBlade.m_fSway);
            else if (k == "placement")
            {
                Read(sBlade.m_strPlacementImage);
                std::string strPlane;
                Read(strPlane);
                static const char* const c_aszPlanes[] = {"red", "green", "blue", "alpha"};
                auto it = std::find(std::begin(c_aszPlanes), std::end(c_aszPlanes), strPlane);
                if (it == std::end(c_aszPlanes))
                    FatalError("unknown plane [%s] on line #%d\n", strPlane.c_str(), m_nEntry);
                sBlade.m_nPlacementPlane = static_cast<int>(it - std::begin(c_aszPlanes));
            }
            else return false;
            return true;
        });
        CF::m_fBladeFrequencyTotal += sBlade.m_fFrequency;
        const auto& t = sBlade.m_afTexCoords;
        const auto& s = sBlade.m_afSizes;
        std::printf("blade -- \n");
        std::printf("\ttcs: %g %g %g %g\n", t[0], t[1], t[3], t[2]);
        std::printf("\tsizes: %g %g %g %g\n", s[0], s[1], s[2], s[3]);
        std::printf("\tfreq: %g, sway: %g\n", sBlade.m_fFrequency, sBlade.m_fSway);
        CF::m_vBladeSpecs.push_back(std::move(sBlade));
    }

    void ParseMesh()
    {
        SMeshSpec sMesh;
        ParseSection("end_mesh", "mesh", [&](const std::string& k) {
            if (k == "lod_filename")
            {
                SMeshLod sLod;
                Read(sLod.m_strFilename);
                Read(sLod.m_fDistance);
                sMesh.m_vLods.push_back(std::move(sLod));
            }
            else if (k == "frequency") Read(sMesh.m_fFrequency);
            else if (k == "scale") { Read(sMesh.m_fScaleMin); Read(sMesh.m_fScaleMax); }
            else if (k == "min_elev") Read(sMesh.m_fMinElevation);
            else if (k == "max_elev") Read(sMesh.m_fMaxElevation);
            else if (k == "spacing") Read(sMesh.m_fSpacing);
            else if (k == "saturation") Read(sMesh.m_fSaturation);
            else if (k == "max_slope") { Read(sMesh.m_fMaxSlope); sMesh.m_fMaxSlope *= c_fDegreesToRadians; }
            else return false;
            return true;
        });
        std::sort(sMesh.m_vLods.begin(), sMesh.m_vLods.end(),
                  [](const SMeshLod& a, const SMeshLod& b) { return a.m_fDistance < b.m_fDistance; });
        CF::m_fMeshFrequencyTotal += sMesh.m_fFrequency;
        std::printf("mesh {");
        for (std::size_t i = 0; i < sMesh.m_vLods.size(); ++i)
            std::printf(" lod%d:(%s, dist:%g) ", static_cast<int>(i), sMesh.m_vLods[i].m_strFilename.c_str(),
                        sMesh.m_vLods[i].m_fDistance);
        std::printf("} %g %g %g\n", sMesh.m_fFrequency, sMesh.m_fScaleMin, sMesh.m_fScaleMax);
        CF::m_vMeshSpecs.push_back(std::move(sMesh));
    }

    void ParseSpecialAudio()
    {
        SSpecialAudioSpec sAudio;
        ParseSection("end_special_audio", "special audio", [&](const std::string& k) {
            if (k == "filename") Read(sAudio.m_strFilename);
            else if (k == "min") Read(sAudio.m_fMin);
            else if (k == "max") Read(sAudio.m_fMax);
            else if (k == "probability") Read(sAudio.m_fProbability);
            else if (k == "min_distance_from_listener") Read(sAudio.m_fMinDistanceFromListener);
            else if (k == "max_distance_from_listener") Read(sAudio.m_fMaxDistanceFromListener);
            else return false;
            return true;
        });
        std::printf("special audio %s %g %g %g %g\n", sAudio.m_strFilename.c_str(), sAudio.m_fMin, sAudio.m_fMax,
                    sAudio.m_fProbability, sAudio.m_fMaxDistanceFromListener);
        CF::m_vSpecialAudioSpecs.push_back(std::move(sAudio));
    }

    // The helicopter record is one for the process: every section adds to it directly.
    void ParseHelicopter()
    {
        SHelicopterData& sHeli = *CF::m_pHelicopterData;
        auto readPart = [&](std::vector<SHelicopterPart>& vList, bool bWithFlag) {
            SHelicopterPart sPart;
            Read(sPart.m_strFilename);
            Read(sPart.m_afOffset.data(), 3);
            if (bWithFlag)
                ReadFlag(sPart.m_bSphereMapped);
            vList.push_back(std::move(sPart));
        };
        ParseSection("end_helicopter", "helicopter", [&](const std::string& k) {
            if (k == "body") readPart(sHeli.m_vBody, false);
            else if (k == "rotor") readPart(sHeli.m_vRotor, true);
            else if (k == "tailrotor") readPart(sHeli.m_vTailRotor, true);
            else if (k == "saturation") Read(sHeli.m_fSaturation);
            else if (k == "audio_filename") Read(sHeli.m_strAudioFilename);
            else if (k == "audio_minmax") { Read(sHeli.m_fAudioMin); Read(sHeli.m_fAudioMax); }
            else if (k == "audio_volume") Read(sHeli.m_fAudioVolume);
            else return false;
            return true;
        });
    }

    std::istream& m_cStream;
    int m_nEntry = 1;
};

bool CForestConfig::Load(const std::string& strPath)
{
    std::ifstream cFile(strPath);
    if (!cFile.is_open())
        return false;
    Parse(cFile);
    return true;
}

void CForestConfig::Parse(std::istream& cStream)
{
    CForestConfigParser cParser(cStream);
    cParser.Parse();
}
