#pragma once
// A small environment on an offscreen device: a height map with hills, the textures and wind
// files the forest's device objects load, a populated forest with its device objects, and a
// camera that culls and renders it. Shared by the forest pass tests and the frame benchmark.

#include "core/FrameStats.h"
#include "core/RenderFlags.h"
#include "forest/Forest.h"
#include "forest/ForestRender.h"
#include "gfx/DdsWriter.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/ShadowCaster.h"
#include "render/Tree.h"
#include "render/TreeScene.h"
#include "treert/ArbolixRT.h"
#include "treert/ReferenceTrees.h"
#include "terrain/TerrainFixture.h"

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SForestScene
{
    float m_fSide = 60000.0f;       // feet; regions of 1000 feet
    float m_fTerrainHeight = 600.0f;
    float m_fVisibility = 30000.0f;
    unsigned m_uiObjects = 0;
    int m_nMapSize = 65;
    // Height map alpha at (column, row): rolling hills by default.
    std::function<unsigned char(int, int)> m_fnHeight = [](int i, int j) {
        return static_cast<unsigned char>(128 + 60 * std::sin(i * 0.3) * std::cos(j * 0.23));
    };
    std::string m_strMoreEnvironment;
    float m_afSun[2] = {0.70710677f, 0.70710677f}; // x, z
    std::vector<std::unique_ptr<CShadowCaster>> m_vpMeshes;
    // Tree species: reference models by name ("broadleaf", "conifer", "sapling").
    std::vector<std::string> m_vstrTrees;
    // Frequency of each tree species (1 when missing).
    std::vector<float> m_vfTreeFrequencies;
    // Scene data of each mesh species (its models and switch distances); a default record
    // when missing.
    std::vector<SMeshSpeciesData> m_vMeshData;
    // Runs once the environment is read, before the species are added (models load here).
    std::function<void(SForestScene&)> m_fnAfterEnvironment;
};

class CForestScene
{
public:
    static constexpr D3DCOLOR c_cClear = 0xffff00ff;

    // Uses the device and effect of pScene (which also writes and loads the species).
    explicit CForestScene(CTreeScene* pScene = nullptr, unsigned uiWidth = 256, unsigned uiHeight = 192)
        : s_pScene(pScene), c_uiWidth(uiWidth), c_uiHeight(uiHeight)
    {
    }
    ~CForestScene()
    {
        m_pForest.reset();
        std::error_code e;
        if (!m_pDir.empty())
            std::filesystem::remove_all(m_pDir, e);
    }
    CForestScene(const CForestScene&) = delete;
    CForestScene& operator=(const CForestScene&) = delete;

    void UseScene(CTreeScene* pScene)
    {
        s_pScene = pScene;
        m_pDevice = &pScene->Device();
        CKelDx9::SetDevice(m_pDevice);
    }

    static void WriteFile(const std::filesystem::path& p, const std::vector<unsigned char>& v)
    {
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                                 static_cast<std::streamsize>(v.size()));
    }
    // A 4 x 4 uncompressed DDS of one colour (A8R8G8B8).
    static void WriteSolidDds(const std::filesystem::path& p, D3DCOLOR c)
    {
        std::vector<unsigned char> vPayload;
        for (int n = 0; n < 16; ++n)
            vPayload.insert(vPayload.end(), {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                                             static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)});
        WriteFile(p, Dds(4, 4, 0, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload));
    }

    // Writes the environment's files, reads it and builds the forest with its device objects.
    void Build(SForestScene sScene)
    {
        m_pDir = TestDataDir("forestrender");
        std::vector<SMapPixel> vPixels(static_cast<size_t>(sScene.m_nMapSize) * sScene.m_nMapSize);
        for (int j = 0; j < sScene.m_nMapSize; ++j)
            for (int i = 0; i < sScene.m_nMapSize; ++i)
            {
                SMapPixel& s = vPixels[static_cast<size_t>(j) * sScene.m_nMapSize + i];
                s.m_ucAlpha = sScene.m_fnHeight(i, j);
                s.m_ucGreen = static_cast<unsigned char>((i * 16) & 0xff);
                s.m_ucBlue = 0;
            }
        WriteHeightMap(m_pDir, sScene.m_nMapSize, sScene.m_nMapSize, vPixels);
        // Grass and rock: opaque, detail alpha 0.5 (no detail change).
        WriteSolidDds(m_pDir / "grass.dds", 0x80609040);
        WriteSolidDds(m_pDir / "rock.dds", 0x80807060);
        WriteSolidDds(m_pDir / "white.dds", 0xffffffff);
        WriteSolidDds(m_pDir / "CompositeShadowMap.dds", 0xffffffff);
        WriteSolidDds(m_pDir / "CompositeLeafMap.dds", 0xff40a040);
        for (const char* sz : {"Zephra.ini", "Zephra_Helicopter.ini"})
            std::ofstream(m_pDir / sz) << "[Zephra]\nNumMatrices=1\nNumLeafAngles=4\n";
        UseEnvironment(m_pDir, "tex1_filename grass.dds\ntex2_filename rock.dds\ntex1_repeat 100\ntex2_repeat 100\n"
                               "shadow_res 256\nshadow_low_res 32\nglobal_ambient 0.3\n"
                               "fog_start 1000000\nfog_end 2000000\n" +
                                   sScene.m_strMoreEnvironment);
        SetSun(sScene.m_afSun[0], sScene.m_afSun[1], 1.0f, 0.3f);

        if (sScene.m_fnAfterEnvironment)
            sScene.m_fnAfterEnvironment(sScene);
        m_pEffect = CTree::CreateEffect();
        m_pForest = std::make_unique<CForest>();
        float fTallest = 0.0f;
        for (std::size_t i = 0; i < sScene.m_vstrTrees.size(); ++i)
        {
            const std::string& strName = sScene.m_vstrTrees[i];
            STreeModel sModel = strName == "conifer" ? MakeConifer() : strName == "sapling" ? MakeSapling() : MakeBroadleaf();
            // "broadleaf360": the broadleaf whose two images fade into each other around it.
            if (strName == "broadleaf360")
                sModel.m_b360Billboards = true;
            std::unique_ptr<CTree> pTree = s_pScene->LoadSpecies(sModel, strName + std::to_string(i), static_cast<int>(i));
            STreeSpeciesData sData;
            sData.m_fFrequency = i < sScene.m_vfTreeFrequencies.size() ? sScene.m_vfTreeFrequencies[i] : 1.0f;
            sData.m_fHeight = pTree->GetHeight();
            sData.m_pTree = pTree.get();
            fTallest = std::max(fTallest, pTree->GetHeight());
            pTree->GetRuntime().SetStoredValues(350.0f, 1000.0f);
            m_pForest->AddTreeSpecies(std::move(pTree), sData);
        }
        m_pForest->SetProgressCallback([this](float f) { m_vfProgress.push_back(f); });
        for (std::size_t i = 0; i < sScene.m_vpMeshes.size(); ++i)
        {
            SMeshSpeciesData sData;
            sData.m_fFrequency = 1.0f;
            sData.m_vLodDistances = {100000.0f};
            if (i < sScene.m_vMeshData.size())
                sData = sScene.m_vMeshData[i];
            m_pForest->AddMeshSpecies(std::move(sScene.m_vpMeshes[i]), sData);
        }
        m_fSide = sScene.m_fSide;
        m_fVisibility = sScene.m_fVisibility;
        m_pForest->Populate(3600, sScene.m_uiObjects, sScene.m_fSide * sScene.m_fSide, 10.0f,
                            sScene.m_fTerrainHeight, sScene.m_fVisibility, 350.0f, 1000.0f, fTallest);
        m_vfProgress.clear();
        m_pForest->InitDeviceObjects();
    }

    // Reads an environment file as the demo does (its data directory and height map) and
    // builds the forest with the demo's loading steps: species from the file, population,
    // the effect and the device objects.
    void Load(const std::filesystem::path& cEnvironment)
    {
        SetFatalErrorHandler([](const std::string& strShown) { throw SFatalErrorException{strShown}; });
        CForestConfig::Reset();
        if (!CForestConfig::Load(cEnvironment.string()))
            throw SFatalErrorException{"cannot read " + cEnvironment.string()};
        ResetTerrain();
        CArbolixRT::SetNumWindMatrices(1);
        const std::array<float, 3>& afLight = CForestConfig::LightDir();
        SetSun(afLight[0], afLight[2], 1.0f, CForestConfig::GlobalAmbient());
        m_pEffect = CTree::CreateEffect();
        m_pForest = std::make_unique<CForest>();
        const float fTallest = m_pForest->LoadSpecies();
        const float fArea = CForestConfig::TotalArea() * 27878400.0f;
        m_fSide = std::sqrt(fArea);
        m_fVisibility = CForestConfig::Visibility() * 5280.0f;
        m_pForest->Populate(3600, CForestConfig::ObjectCount(), fArea, CForestConfig::MinSpacing(),
                            CForestConfig::TerrainHeight(), m_fVisibility, 350.0f, CForestConfig::FarLodPlane(),
                            fTallest);
        m_pForest->SetEffect(m_pEffect);
        m_pForest->SetProgressCallback([this](float f) { m_vfProgress.push_back(f); });
        m_pForest->InitDeviceObjects();
        // The loader's fog: the range (-1 picks the far level of detail / 30 and the
        // visibility) and the colour, as bytes.
        const float fStart = CForestConfig::FogStart() == -1.0f ? CForestConfig::FarLodPlane() / 30.0f
                                                                : CForestConfig::FogStart();
        const float fEnd = CForestConfig::FogEnd() == -1.0f ? m_fVisibility : CForestConfig::FogEnd();
        m_pForest->SetFogRange(fStart, fEnd);
        D3DCOLOR cFog = 0xff000000u;
        for (int k = 0; k < 3; ++k)
            cFog |= static_cast<D3DCOLOR>(std::lround(std::clamp(CForestConfig::FogColor()[k], 0.0f, 1.0f) * 255.0f))
                    << (16 - 8 * k);
        m_pDevice->SetRenderState(D3DRS_FOGCOLOR, cFog);
    }

    // Sets the device and effect to a camera at p looking along heading (degrees, 0 = +x)
    // and pitch (degrees, negative = down), and culls.
    void Look(const float* p, float fHeading, float fPitch)
    {
        const float h = fHeading * 3.14159265f / 180.0f, v = fPitch * 3.14159265f / 180.0f;
        m_afForward[0] = std::cos(h) * std::cos(v);
        m_afForward[1] = std::sin(h) * std::cos(v);
        m_afForward[2] = std::sin(v);
        std::copy(p, p + 3, m_afCamera);
        const D3DXVECTOR3 vEye(p[0], p[1], p[2]);
        const D3DXVECTOR3 vAt(p[0] + m_afForward[0], p[1] + m_afForward[1], p[2] + m_afForward[2]);
        const D3DXVECTOR3 vUp(0, 0, 1);
        D3DXMatrixLookAtRH(&m_mView, &vEye, &vAt, &vUp);
        const float fAspect = static_cast<float>(c_uiWidth) / c_uiHeight;
        m_fFovY = 2.0f * std::atan(std::tan(20.0f * 3.14159265f / 180.0f) / fAspect);
        D3DXMatrixPerspectiveFovRH(&m_mProjection, m_fFovY, fAspect, 1.0f, m_fVisibility);
        m_pDevice->SetTransform(D3DTS_VIEW, &m_mView);
        m_pDevice->SetTransform(D3DTS_PROJECTION, &m_mProjection);
        const D3DXMATRIX mComposite = m_mView * m_mProjection;
        m_pEffect->SetMatrix("g_mWorldViewProjection", &mComposite);
        // As the frame loop does: the tree runtime and the tree passes get the viewing direction
        // before anything is drawn (leaves and billboards face it); culling and the winds the
        // view's third column, which points back at the camera.
        for (int k = 0; k < 3; ++k)
            m_afBack[k] = m_mView(k, 2);
        CArbolixRT::SetCamera(p, m_afForward);
        m_pForest->SetCameraPosition(p);
        m_pForest->SetFrustum(m_mProjection, m_mView);
        SCullCamera sCamera;
        std::copy(p, p + 3, sCamera.m_afPosition);
        std::copy(m_afBack, m_afBack + 3, sCamera.m_afForward);
        m_pForest->CullRegions(sCamera);
        m_pForest->CullTrees(p);
        m_pForest->CullMeshes(p);
        // The winds advance every frame; their leaf-angle matrices face the camera.
        m_fTime += 0.05f;
        m_pForest->UpdateWind(m_fTime, m_afBack);
    }

    // Draws the tree passes alone over a cleared frame.
    void RenderTrees()
    {
        m_sStats.ResetCounters();
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_cClear, 1.0f, 0);
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        m_pForest->RenderTrees(m_sStats, m_afCamera, m_afForward);
    }

    // Clears, draws the terrain as the frame loop does and reads the frame back.
    void RenderTerrainFrame()
    {
        m_sStats.ResetCounters();
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_cClear, 1.0f, 0);
        m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        m_pForest->RenderTerrain(m_sStats);
        m_pDevice->ReadBackBuffer(m_vPixels);
    }

    // Two species in 100-foot regions, a few objects per region.
    void BuildWoods(unsigned uiObjectsPerRegion = 6, std::vector<std::string> vstrTrees = {"broadleaf", "conifer"})
    {
        SForestScene s;
        s.m_fSide = 6000.0f; // regions of 100 feet
        s.m_fTerrainHeight = 120.0f;
        s.m_fVisibility = 6000.0f;
        s.m_uiObjects = 3600 * uiObjectsPerRegion;
        s.m_vstrTrees = std::move(vstrTrees);
        Build(std::move(s));
    }
    // Terrain, then the trees and meshes, as Render does.
    void RenderFrame(std::uint32_t uiFlags = 0x3d3e)
    {
        g_uiRenderFlags = uiFlags;
        m_pForest->UpdateRegionLightmaps();
        RenderTerrainFrameOnly();
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        m_pForest->RenderTrees(m_sStats, m_afCamera, m_afForward);
        if (uiFlags & 0x2000)
            m_pForest->RenderMeshes(m_sStats);
        m_pDevice->ReadBackBuffer(m_vPixels);
    }
    void RenderTerrainFrameOnly()
    {
        // The frame loop filters the first three stages linearly.
        for (DWORD dwStage = 0; dwStage < 3; ++dwStage)
            for (D3DSAMPLERSTATETYPE e : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
                m_pDevice->SetSamplerState(dwStage, e, D3DTEXF_LINEAR);
        m_sStats.ResetCounters();
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_cClear, 1.0f, 0);
        m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        m_pForest->RenderTerrain(m_sStats);
    }

    // The ray through the centre of pixel (x, y) of the current camera.
    void PixelRay(unsigned x, unsigned y, float* pDir) const
    {
        const float fAspect = static_cast<float>(c_uiWidth) / c_uiHeight;
        const float t = std::tan(m_fFovY / 2.0f);
        const float sx = ((x + 0.5f) / c_uiWidth * 2.0f - 1.0f) * t * fAspect;
        const float sy = (1.0f - (y + 0.5f) / c_uiHeight * 2.0f) * t;
        // Camera frame from the view matrix (rows of its upper 3 x 3 columns).
        for (int k = 0; k < 3; ++k)
            pDir[k] = sx * m_mView(k, 0) + sy * m_mView(k, 1) - m_mView(k, 2);
    }

    // Pixels of the clear colour among those whose ray must meet the ground: it reaches the
    // lowest ground inside the terrain and well inside the visibility, and where it enters
    // the terrain's square it is above the highest ground (so it cannot pass under the
    // terrain's open edge).
    int CountClearBelowGround(const float* p, const STerrainBounds& b, long& lChecked) const
    {
        int nClear = 0;
        const float fHalf = 0.5f * m_fSide - 2.0f;
        for (unsigned y = 0; y < c_uiHeight; ++y)
            for (unsigned x = 0; x < c_uiWidth; ++x)
            {
                float d[3];
                PixelRay(x, y, d);
                if (d[2] >= -1e-4f)
                    continue;
                const float t = (b.m_fMinZ - 0.5f - p[2]) / d[2];
                const float gx = p[0] + t * d[0], gy = p[1] + t * d[1];
                const float fLength = t * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                if (fLength > 0.9f * m_fVisibility || std::fabs(gx) > fHalf || std::fabs(gy) > fHalf)
                    continue;
                // Where the ray enters the square (0 when the camera stands inside it).
                float tEnter = 0.0f;
                for (int k = 0; k < 2; ++k)
                {
                    if (std::fabs(p[k]) <= fHalf)
                        continue;
                    const float fEdge = p[k] > 0.0f ? fHalf : -fHalf;
                    tEnter = std::max(tEnter, (fEdge - p[k]) / d[k]);
                }
                if (p[2] + tEnter * d[2] < b.m_fMaxZ + 0.5f)
                    continue;
                ++lChecked;
                nClear += At(x, y) == (c_cClear & 0xffffff) + 0xff000000u;
            }
        return nClear;
    }

    // Saves the frame as a PNG when LUMERIA_SAVE_FRAMES names a directory.
    void SaveFrame(const std::string& strName) const
    {
        if (const char* sz = std::getenv("LUMERIA_SAVE_FRAMES"))
            SavePng(std::string(sz) + "/" + strName + ".png");
    }
    void SavePng(const std::string& strName) const
    {
        std::vector<unsigned char> v;
        for (std::uint32_t c : m_vPixels)
            v.insert(v.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                               static_cast<unsigned char>(c), 255});
        stbi_write_png(strName.c_str(), static_cast<int>(c_uiWidth), static_cast<int>(c_uiHeight), 4, v.data(),
                       static_cast<int>(c_uiWidth * 4));
    }

    std::uint32_t At(unsigned x, unsigned y) const { return m_vPixels[static_cast<size_t>(y) * c_uiWidth + x]; }

    CTreeScene* s_pScene = nullptr;
    unsigned c_uiWidth, c_uiHeight;
    CDevice* m_pDevice = nullptr;
    CEffect* m_pEffect = nullptr;
    std::unique_ptr<CForest> m_pForest;
    std::filesystem::path m_pDir;
    std::vector<float> m_vfProgress;
    float m_fSide = 0.0f, m_fVisibility = 0.0f, m_fFovY = 0.0f;
    float m_afCamera[3] = {}, m_afForward[3] = {};
    // The camera direction the frame loop hands on: opposite to the viewing direction.
    float m_afBack[3] = {};
    float m_fTime = 0.0f;
    D3DXMATRIX m_mView, m_mProjection;
    SFrameStats m_sStats;
    std::vector<std::uint32_t> m_vPixels;
};
