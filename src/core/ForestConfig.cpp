#include "core/ForestConfig.h"

#include "core/ErrorReport.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <unordered_map>

SMeshSpec::SMeshSpec() : m_fMinElevation(-FLT_MAX), m_fMaxElevation(FLT_MAX)
{
}

// Storage of the record lists; the scalars are defined with their defaults in the header.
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
// Far above any real key, number or path; a longer token is an error.
constexpr std::size_t c_nMaxTokenLength = 65536;

// The text with control characters shown as \xHH, for echoes and messages that quote
// the file on a terminal.
std::string Printable(const std::string& strText)
{
    std::string strOut;
    strOut.reserve(strText.size());
    for (unsigned char c : strText)
    {
        if (c < 0x20 || c == 0x7f)
        {
            char szEscape[5];
            std::snprintf(szEscape, sizeof(szEscape), "\\x%02x", c);
            strOut += szEscape;
        }
        else
            strOut += static_cast<char>(c);
    }
    return strOut;
}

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
#define LUM_FOREST_CONFIG_RESET(TYPE, PREFIX, NAME, KEY, DEFAULT, READER, ECHO) m_##PREFIX##NAME = DEFAULT;
    LUM_FOREST_CONFIG_SCALARS(LUM_FOREST_CONFIG_RESET)
#undef LUM_FOREST_CONFIG_RESET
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
            CheckValues();
            std::printf("forest config SUCCESS!\n");
        }
    }

private:
    using CF = CForestConfig;

    // Values the later stages cannot use are refused (lightmap pool sizes) or reported
    // (a sun with no horizontal direction or no height), once the whole file is read.
    static void CheckValues()
    {
        if (CF::m_uiShadowRes < 16)
            FatalError("Configuration File Error: shadow_res is %u; a lightmap needs at least 16 pixels", CF::m_uiShadowRes);
        if (CF::m_uiShadowLowRes == 0)
            FatalError("Configuration File Error: shadow_low_res is 0; a low-resolution cell needs at least 1 pixel");
        if (CF::m_uiShadowLowRes > CF::m_uiShadowRes)
            FatalError("Configuration File Error: shadow_low_res (%u) is above shadow_res (%u)", CF::m_uiShadowLowRes,
                       CF::m_uiShadowRes);
        // The terrain level divides by it: zero, negative or not a number would break the levels.
        if (!(CF::m_fTerrainLodDistance > 0.0f))
            FatalError("Configuration File Error: terrain_lod_distance is %g; it must be above 0",
                       static_cast<double>(CF::m_fTerrainLodDistance));
        const auto& v = CF::m_afLightDir;
        if (!(std::fabs(v[0]) >= 1e-3f && v[2] >= 1e-3f))
            Warning("light_dir gives the sun direction (%g, 0, %g): straight up, at or below the horizon, or none; "
                    "shadows that need a sun slope are left out",
                    static_cast<double>(v[0]), static_cast<double>(v[2]));
    }

    // A key-position token; counted unless it is the first of the file.
    std::string ReadRawKey(bool bCount)
    {
        std::string strToken;
        if (bCount)
            ++m_nEntry;
        ReadToken(strToken);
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

    // The next whitespace-separated token, or what a number left of the previous one.
    // A token may not grow beyond c_nMaxTokenLength: a file of one endless word fails
    // here instead of filling memory.
    void ReadToken(std::string& strToken)
    {
        if (!m_strRest.empty())
        {
            strToken = std::move(m_strRest);
            m_strRest.clear();
            return;
        }
        m_cStream >> std::setw(static_cast<int>(c_nMaxTokenLength + 1)) >> strToken;
        Check();
        if (strToken.size() > c_nMaxTokenLength)
            FatalError("Configuration File Error: [token longer than %zu bytes] on line #%d", c_nMaxTokenLength,
                       m_nEntry);
    }

    // A number is read from the front of a token, as formatted extraction reads it from
    // the stream: what follows the number stays for the next read.
    template <typename T>
    void ReadNumber(T& tValue)
    {
        std::string strToken;
        ReadToken(strToken);
        bool bTokenEndsFile = m_cStream.eof();
        std::istringstream cToken(strToken);
        cToken >> tValue;
        if (cToken.fail())
        {
            // The whole token was a number cut short by the end of the file.
            if (cToken.eof() && bTokenEndsFile)
                throw SEndOfFile();
            FatalError("Configuration File Error: [%s] on line #%d", "value could not be read", m_nEntry);
        }
        if (!cToken.eof())
            m_strRest = strToken.substr(static_cast<std::size_t>(cToken.tellg()));
    }

    void ReadValue(std::string& strValue) { ReadToken(strValue); }
    void ReadValue(float& fValue) { ReadNumber(fValue); }
    // Bools are read as the digit 0 or 1.
    void ReadValue(bool& bValue) { ReadNumber(bValue); }

    // Counts and sizes: a minus sign must not wrap round to a huge count.
    void ReadValue(unsigned& uiValue)
    {
        long long nValue = 0;
        ReadNumber(nValue);
        if (nValue < 0 || nValue > static_cast<long long>(std::numeric_limits<unsigned>::max()))
            FatalError("Configuration File Error: [%s] on line #%d", "value out of range", m_nEntry);
        uiValue = static_cast<unsigned>(nValue);
    }

    template <std::size_t N>
    void ReadValue(std::array<float, N>& afValues)
    {
        for (float& fValue : afValues)
            ReadValue(fValue);
    }

    void ReadValue(float* pValues, int nCount)
    {
        for (int i = 0; i < nCount; ++i)
            ReadValue(pValues[i]);
    }

    // Flags are read as int and are true when non-zero.
    void ReadFlag(bool& bValue)
    {
        int nValue = 0;
        ReadNumber(nValue);
        bValue = nValue != 0;
    }

    // A colour given as 0..255 per channel, kept as 0..1.
    void ReadColor255(CF::Float3& afColor)
    {
        for (float& fChannel : afColor)
        {
            ReadValue(fChannel);
            fChannel *= 1.0f / 255.0f;
        }
    }

    // A horizontal direction: the second component is dropped and the rest normalised.
    void ReadDirection(CF::Float3& v)
    {
        ReadValue(v);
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
    }

    template <typename T>
    void Echo(std::nullptr_t, const T&)
    {
    }
    void Echo(const char* szFormat, const std::string& strValue)
    {
        std::printf(szFormat, Printable(strValue).c_str());
    }
    void Echo(const char* szFormat, float fValue) { std::printf(szFormat, static_cast<double>(fValue)); }
    void Echo(const char* szFormat, unsigned uiValue) { std::printf(szFormat, uiValue); }

    // A stream failure: at the end of the file the parse is over, anywhere else fatal.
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
#define LUM_FOREST_CONFIG_ENTRY(TYPE, PREFIX, NAME, KEY, DEFAULT, READER, ECHO) \
    {KEY, [](CForestConfigParser& p) { p.Read##READER(CF::m_##PREFIX##NAME); p.Echo(ECHO, CF::m_##PREFIX##NAME); }},
            LUM_FOREST_CONFIG_SCALARS(LUM_FOREST_CONFIG_ENTRY)
#undef LUM_FOREST_CONFIG_ENTRY
            {"begin_tree", [](CForestConfigParser& p) { p.ParseTree(); }},
            {"begin_blade", [](CForestConfigParser& p) { p.ParseBlade(); }},
            {"begin_mesh", [](CForestConfigParser& p) { p.ParseMesh(); }},
            {"begin_special_audio", [](CForestConfigParser& p) { p.ParseSpecialAudio(); }},
            {"begin_helicopter", [](CForestConfigParser& p) { p.ParseHelicopter(); }},
        };
        auto it = c_mapScalars.find(strToken);
        if (it == c_mapScalars.end())
            FatalError("Configuration File Error: unknown token [%s] on line #%d", Printable(strToken).c_str(), m_nEntry);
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
                           Printable(strToken).c_str(), m_nEntry);
            strToken = ReadKey();
        }
    }

    void ParseTree()
    {
        STreeSpec sTree;
        ParseSection("end_tree", "tree", [&](const std::string& k) {
            if (k == "filename") ReadValue(sTree.m_strFilename);
            else if (k == "freq") ReadValue(sTree.m_fFrequency);
            else if (k == "min_elev") ReadValue(sTree.m_fMinElevation);
            else if (k == "max_elev") ReadValue(sTree.m_fMaxElevation);
            else if (k == "spacing") ReadValue(sTree.m_fSpacing);
            else if (k == "backface_culling") ReadValue(sTree.m_bBackfaceCulling);
            else if (k == "max_slope") { ReadValue(sTree.m_fMaxSlope); sTree.m_fMaxSlope *= c_fDegreesToRadians; }
            else if (k == "sink") ReadValue(sTree.m_fSink);
            else if (k == "manipulate_frond_normals") ReadFlag(sTree.m_bManipulateFrondNormals);
            else return false;
            return true;
        });
        sTree.m_fSink += 0.25f;
        CF::m_fTreeFrequencyTotal += sTree.m_fFrequency;
        std::printf("tree %s %g %g %g\n", Printable(sTree.m_strFilename).c_str(), sTree.m_fFrequency, sTree.m_fMinElevation,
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
                ReadValue(afFileOrder, 4);
                sBlade.m_afTexCoords = {afFileOrder[0], afFileOrder[1], afFileOrder[3], afFileOrder[2]};
            }
            else if (k == "size") ReadValue(sBlade.m_afSizes.data(), 4);
            else if (k == "freq") ReadValue(sBlade.m_fFrequency);
            else if (k == "sway") ReadValue(sBlade.m_fSway);
            else if (k == "placement")
            {
                ReadValue(sBlade.m_strPlacementImage);
                std::string strPlane;
                ReadValue(strPlane);
                static const char* const c_aszPlanes[] = {"red", "green", "blue", "alpha"};
                auto it = std::find(std::begin(c_aszPlanes), std::end(c_aszPlanes), strPlane);
                if (it == std::end(c_aszPlanes))
                    FatalError("unknown plane [%s] on line #%d\n", Printable(strPlane).c_str(), m_nEntry);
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
                ReadValue(sLod.m_strFilename);
                ReadValue(sLod.m_fDistance);
                sMesh.m_vLods.push_back(std::move(sLod));
            }
            else if (k == "frequency") ReadValue(sMesh.m_fFrequency);
            else if (k == "scale") { ReadValue(sMesh.m_fScaleMin); ReadValue(sMesh.m_fScaleMax); }
            else if (k == "min_elev") ReadValue(sMesh.m_fMinElevation);
            else if (k == "max_elev") ReadValue(sMesh.m_fMaxElevation);
            else if (k == "spacing") ReadValue(sMesh.m_fSpacing);
            else if (k == "saturation") ReadValue(sMesh.m_fSaturation);
            else if (k == "max_slope") { ReadValue(sMesh.m_fMaxSlope); sMesh.m_fMaxSlope *= c_fDegreesToRadians; }
            else return false;
            return true;
        });
        std::sort(sMesh.m_vLods.begin(), sMesh.m_vLods.end(),
                  [](const SMeshLod& a, const SMeshLod& b) { return a.m_fDistance < b.m_fDistance; });
        CF::m_fMeshFrequencyTotal += sMesh.m_fFrequency;
        std::printf("mesh {");
        for (std::size_t i = 0; i < sMesh.m_vLods.size(); ++i)
            std::printf(" lod%d:(%s, dist:%g) ", static_cast<int>(i), Printable(sMesh.m_vLods[i].m_strFilename).c_str(),
                        sMesh.m_vLods[i].m_fDistance);
        std::printf("} %g %g %g\n", sMesh.m_fFrequency, sMesh.m_fScaleMin, sMesh.m_fScaleMax);
        CF::m_vMeshSpecs.push_back(std::move(sMesh));
    }

    void ParseSpecialAudio()
    {
        SSpecialAudioSpec sAudio;
        ParseSection("end_special_audio", "special audio", [&](const std::string& k) {
            if (k == "filename") ReadValue(sAudio.m_strFilename);
            else if (k == "min") ReadValue(sAudio.m_fMin);
            else if (k == "max") ReadValue(sAudio.m_fMax);
            else if (k == "probability") ReadValue(sAudio.m_fProbability);
            else if (k == "min_distance_from_listener") ReadValue(sAudio.m_fMinDistanceFromListener);
            else if (k == "max_distance_from_listener") ReadValue(sAudio.m_fMaxDistanceFromListener);
            else return false;
            return true;
        });
        std::printf("special audio %s %g %g %g %g\n", Printable(sAudio.m_strFilename).c_str(), sAudio.m_fMin, sAudio.m_fMax,
                    sAudio.m_fProbability, sAudio.m_fMaxDistanceFromListener);
        CF::m_vSpecialAudioSpecs.push_back(std::move(sAudio));
    }

    // The helicopter record is one for the process: every section adds to it directly.
    void ParseHelicopter()
    {
        SHelicopterData& sHeli = *CF::m_pHelicopterData;
        auto readPart = [&](std::vector<SHelicopterPart>& vList, bool bWithFlag) {
            SHelicopterPart sPart;
            ReadValue(sPart.m_strFilename);
            ReadValue(sPart.m_afOffset.data(), 3);
            if (bWithFlag)
                ReadFlag(sPart.m_bSphereMapped);
            vList.push_back(std::move(sPart));
        };
        ParseSection("end_helicopter", "helicopter", [&](const std::string& k) {
            if (k == "body") readPart(sHeli.m_vBody, false);
            else if (k == "rotor") readPart(sHeli.m_vRotor, true);
            else if (k == "tailrotor") readPart(sHeli.m_vTailRotor, true);
            else if (k == "saturation") ReadValue(sHeli.m_fSaturation);
            else if (k == "audio_filename") ReadValue(sHeli.m_strAudioFilename);
            else if (k == "audio_minmax") { ReadValue(sHeli.m_fAudioMin); ReadValue(sHeli.m_fAudioMax); }
            else if (k == "audio_volume") ReadValue(sHeli.m_fAudioVolume);
            else return false;
            return true;
        });
    }

    std::istream& m_cStream;
    std::string m_strRest; // what a number left of its token
    int m_nEntry = 1;
};

bool CForestConfig::Load(const std::string& strPath)
{
    std::ifstream cFile(strPath);
    if (!cFile.is_open())
        return false;
    Parse(cFile);
    m_strDataDir = ResolveDataDir(m_strDataDir, strPath);
    return true;
}

std::string CForestConfig::ResolveDataDir(const std::string& strDataDir, const std::string& strEnvironmentPath)
{
    // A relative (or empty) data directory is taken relative to the folder holding the
    // environment file, so the demo finds its data from any working directory.
    const std::filesystem::path cDataDir(strDataDir);
    if (cDataDir.is_absolute())
        return strDataDir;
    std::filesystem::path cFolder = std::filesystem::path(strEnvironmentPath).parent_path();
    if (cFolder.empty())
        cFolder = ".";
    std::string strResolved = (cFolder / cDataDir).lexically_normal().string();
    while (strResolved.size() > 1 && strResolved.back() == '/')
        strResolved.pop_back();
    return strResolved.empty() ? std::string(".") : strResolved;
}

void CForestConfig::Parse(std::istream& cStream)
{
    CForestConfigParser cParser(cStream);
    cParser.Parse();
}
