/*
 * Loads an environment's configuration, then puts the files it leads to through the demo's readers
 * and gathers problems and counts in one SWalkResult. WalkEnvironment sets the order: the
 * configuration comes first because the list of named files is taken from it, then the fixed
 * files, then the named ones. Meshes and trees lead on to their textures, which go through the
 * same picture check. A bad file is noted and the walk goes on; only a configuration that fails to
 * load ends it early.
 */
#include "EnvironmentWalk.h"

#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "platform/gfx/Dds.h"
#include "platform/sound/WaveFile.h"
#include "render/MeshModelFile.h"
#include "render/TgaImage.h"
#include "treert/ArbolixRT.h"
#include "wind/ZephraFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace
{
// Each check stops at the first problem it finds in a file and raises m_nFiles only after the file
// itself has passed. "return Problem(...)" is allowed because both functions return void.
class CWalker
{
public:
    explicit CWalker(SWalkResult& r) : m_r(r) {}

    void Problem(const std::string& strPath, const std::string& strWhat) { m_r.m_vProblems.push_back(strPath + ": " + strWhat); }

    // Loads a picture by its extension; bMinSize checks a usable texture (at least 2 x 2).
    void Picture(const std::string& strPath, bool bNeedAlpha = false)
    {
        // The path is remembered before the file is read, so a texture shared by many trees is
        // loaded once and, if it is bad, reported once.
        if (!m_sSeen.insert(strPath).second)
            return;
        // The comparison is case-sensitive: "Grass.TGA" ends in the last branch and is reported.
        const std::string strExt = std::filesystem::path(strPath).extension().string();
        if (strExt == ".tga")
        {
            CTgaImage cTga;
            if (!cTga.Load(strPath.c_str()))
                return Problem(strPath, "the TGA reader refuses it");
            if (bNeedAlpha && cTga.GetBytesPerPixel() != 4)
                return Problem(strPath, "not 32 bits per pixel");
            if (cTga.GetWidth() < 2 || cTga.GetHeight() < 2)
                return Problem(strPath, "smaller than 2 x 2");
        }
        else if (strExt == ".dds")
        {
            std::ifstream cFile(strPath, std::ios::binary);
            if (!cFile)
                return Problem(strPath, "missing");
            const std::vector<unsigned char> v((std::istreambuf_iterator<char>(cFile)), std::istreambuf_iterator<char>());
            SDdsImage sDds;
            std::string strError;
            if (!ReadDds(v.data(), v.size(), sDds, strError))
                return Problem(strPath, "the DDS reader refuses it: " + strError);
        }
        else
            return Problem(strPath, "a picture format the demo's generated data does not use");
        ++m_r.m_nFiles;
    }

    void Mesh(const std::string& strPath)
    {
        if (!m_sSeen.insert(strPath).second)
            return;
        SMeshFileData sData;
        const SMeshReadOutcome s = ReadMeshModelFile(strPath, sData);
        if (s.m_eResult != EMeshReadResult::Loaded)
            return Problem(strPath, "the mesh reader refuses it: " + s.m_strError);
        // The test for no groups has to come first, since m_vGroups[0] does not exist in an empty
        // list.
        if (sData.m_vGroups.empty() || sData.m_vGroups[0].m_vTextures.empty())
            return Problem(strPath, "its first group has no texture, so it draws nothing");
        ++m_r.m_nFiles;
        // Texture names are looked up in the data directory's "meshes" folder, wherever the mesh
        // file itself lies.
        for (const SMeshFileTexture& t : sData.m_vGroups[0].m_vTextures)
            Picture(JoinPath(JoinPath(CForestConfig::DataDir(), "meshes"), t.m_strName));
    }

    void Sound(const std::string& strPath, bool bPositional)
    {
        // Counted before the check for repeats: three sounds that share one good file add 3 to
        // m_nSounds but 1 to m_nFiles.
        ++m_r.m_nSounds;
        if (!m_sSeen.insert(strPath).second)
            return;
        SWaveData sWave;
        std::string strError;
        if (!LoadWaveFile(strPath, sWave, &strError))
            return Problem(strPath, "the WAV reader refuses it: " + strError);
        if (bPositional && sWave.m_uiChannels != 1)
            return Problem(strPath, "a positional sound must be mono");
        ++m_r.m_nFiles;
    }

    void Wind(const std::string& strPath)
    {
        std::FILE* pFile = std::fopen(strPath.c_str(), "r");
        if (!pFile)
            return Problem(strPath, "missing");
        ZephraParams sParams;
        std::string strMessages;
        const bool bRead = ReadZephraParams(pFile, sParams, strMessages);
        // Closed before the result is looked at, so that the failing returns below leave no open
        // file.
        std::fclose(pFile);
        if (!bRead)
            return Problem(strPath, "the wind reader reports: " + strMessages);
        if (sParams.NumMatrices != 1 || sParams.NumLeafAngles != 4)
            return Problem(strPath, "the forest needs 1 wind matrix and 4 leaf angles");
        ++m_r.m_nFiles;
    }

    void Tree(const std::string& strPath, bool bLoad)
    {
        // Counted even when bLoad is false, so the number of trees is known without their model
        // files. Trees are not looked up in m_sSeen: one named twice is loaded twice, but its
        // textures are checked once.
        ++m_r.m_nTrees;
        if (!bLoad)
            return;
        CArbolixRT cTree;
        if (!cTree.LoadTree(strPath.c_str()))
            return Problem(strPath, std::string("the tree reader refuses it: ") + CArbolixRT::GetLastErrorText());
        ++m_r.m_nFiles;
        TreeTextures sTextures;
        if (!cTree.GetTextures(sTextures))
            return Problem(strPath, "names no textures");
        // A null or empty name means that the tree has no texture in that place, which is not a
        // problem.
        auto fnTexture = [&](const char* szName) {
            if (szName && *szName)
                Picture(DataFilePath(szName));
        };
        fnTexture(sTextures.m_pBranchTextureFilename);
        for (int i = 0; i < sTextures.m_nNumLeafTextures; ++i)
            fnTexture(sTextures.m_pLeafTextureFilenames[i]);
        for (int i = 0; i < sTextures.m_nNumFrondTextures; ++i)
            fnTexture(sTextures.m_pFrondTextureFilenames[i]);
    }

private:
    // The walker writes straight into the caller's result, which therefore has to outlive it.
    SWalkResult& m_r;
    std::set<std::string> m_sSeen;
};
} // namespace

SWalkResult WalkEnvironment(const std::string& strEnvironmentFile, bool bTrees)
{
    SWalkResult r;
    CWalker w(r);
    // Turns a fatal error of the parser into an exception that the catch below records as a
    // problem. It must be set before Load, and it stays set after the walk returns.
    SetFatalErrorHandler([](const std::string& strShown) { throw SFatalErrorException{strShown}; });
    // Warnings and configuration are global state; without clearing both, what an earlier walk
    // left would be charged to this environment.
    ClearWarnings();
    CForestConfig::Reset();
    try
    {
        if (!CForestConfig::Load(strEnvironmentFile))
        {
            w.Problem(strEnvironmentFile, "cannot be opened");
            return r;
        }
    }
    catch (const SFatalErrorException& e)
    {
        w.Problem(strEnvironmentFile, "the parser ends with " + e.m_strText);
        return r;
    }
    // A configuration that loads with warnings still counts as having problems, one for each
    // warning.
    for (const std::string& s : GetWarnings())
        w.Problem(strEnvironmentFile, "warning " + s);
    r.m_uObjectCount = CForestConfig::ObjectCount();

    // Files the demo reads whatever the environment says.
    w.Picture(DataFilePath("HeightMap.tga"), true);
    w.Picture(DataFilePath("Title.dds"));
    w.Picture(DataFilePath("map.dds"));
    w.Picture(DataFilePath("white.dds"));
    for (const char* szFlare : {"flare1.dds", "flare2.dds", "flare3.dds", "flare4.dds", "flare6.dds", "GlowFlare.dds"})
        w.Picture(JoinPath(DataFilePath("Flares"), szFlare));
    w.Wind(DataFilePath("Zephra.ini"));
    w.Wind(DataFilePath("Zephra_Helicopter.ini"));
    if (bTrees)
    {
        w.Picture(DataFilePath("CompositeLeafMap.dds"));
        w.Picture(DataFilePath("CompositeShadowMap.dds"));
    }

    // Files it names.
    for (const std::string* p : {&CForestConfig::Tex1Filename(), &CForestConfig::Tex2Filename(), &CForestConfig::GrassTexture(),
                                 &CForestConfig::SkyboxTop(), &CForestConfig::SkyboxWrap()})
    {
        if (p->empty())
            w.Problem(strEnvironmentFile, "a texture key is missing");
        else
            w.Picture(DataFilePath(*p));
    }
    // The grass image map: the first texture's name with ".tga" for its extension.
    const std::string& strTex1 = CForestConfig::Tex1Filename();
    const std::size_t nSlash = strTex1.find_last_of("/\\");
    const std::size_t nDot = strTex1.find_last_of('.');
    // The last dot starts an extension only if it comes after the last slash:
    // "textures/ground.dds" gives "textures/ground", while "v1.2/ground" is kept whole because its
    // dot belongs to the folder.
    const std::string strBase = nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash) ? strTex1.substr(0, nDot) : strTex1;
    w.Picture(DataFilePath(strBase + ".tga"));

    // Called for every tree even without bTrees, since Tree does the counting and decides itself
    // whether to load.
    for (const STreeSpec& s : CForestConfig::TreeSpecs())
        w.Tree(DataFilePath(s.m_strFilename), bTrees);
    for (const SBladeSpec& s : CForestConfig::BladeSpecs())
    {
        ++r.m_nBlades;
        w.Picture(DataFilePath(s.m_strPlacementImage), true);
    }
    for (const SMeshSpec& s : CForestConfig::MeshSpecs())
    {
        // Counts meshes, not their levels of detail; each level is a file of its own and is
        // checked below.
        ++r.m_nMeshes;
        if (s.m_vLods.empty())
            w.Problem(strEnvironmentFile, "a mesh without levels of detail");
        for (const SMeshLod& l : s.m_vLods)
            w.Mesh(DataFilePath(l.m_strFilename));
    }
    // The pointer is null when the environment has no helicopter, and then neither its parts nor
    // its sound are looked for.
    if (const SHelicopterData* p = CForestConfig::HelicopterData())
        for (const auto* pList : {&p->m_vBody, &p->m_vRotor, &p->m_vTailRotor})
            for (const SHelicopterPart& s : *pList)
            {
                ++r.m_nHelicopterParts;
                w.Mesh(DataFilePath(s.m_strFilename));
            }
    // An empty name means that the environment has no such sound and is passed over. The global
    // sound may have more than one channel; the others are checked as positional.
    if (!CForestConfig::GlobalAudioFilename().empty())
        w.Sound(DataFilePath(CForestConfig::GlobalAudioFilename()), false);
    if (!CForestConfig::TreeAudioFilename().empty())
        w.Sound(DataFilePath(CForestConfig::TreeAudioFilename()), true);
    for (const SSpecialAudioSpec& s : CForestConfig::SpecialAudioSpecs())
        w.Sound(DataFilePath(s.m_strFilename), true);
    if (const SHelicopterData* p = CForestConfig::HelicopterData())
        w.Sound(DataFilePath(p->m_strAudioFilename), true);
    return r;
}
