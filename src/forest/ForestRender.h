#pragma once
// The forest's device objects and the state of its render passes: textures, the terrain
// index-buffer table and vertex buffers, the terrain pixel shaders, the lightmap pools, the
// billboard buffers and the switches the passes read. Held by CForest, used by the
// ForestRender*.cpp files only.

#include "core/ErrorReport.h"
#include "core/FrameStats.h"
#include "forest/Forest.h"
#include "forest/TerrainMesh.h"
#include "render/KelDx9.h"
#include "render/Shadows.h"

#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CEffect;

// The forest's side of the lightmaps: the three pools and the stamping of its instances.
class CForestShadows : public CForestLightmapCalls
{
public:
    // Pools from the lightmap size S and the low-resolution cell size: object planes of S / 16
    // pixels, one per texture (the object shaders read red only); terrain planes of S pixels;
    // low-resolution terrain planes in cells of a texture of S pixels.
    CForestShadows(unsigned uiLightmapSize, unsigned uiLowResCell);

    CLightmapPlane* AllocateObjectPlane() override { return m_cObjectPool.AllocatePlane(); }
    void ReleaseObjectPlane(CLightmapPlane* pPlane) override { m_cObjectPool.ReleasePlane(pPlane); }
    CLightmapPlane* AllocateHiResPlane() override { return m_cHiResPool.AllocatePlane(); }
    void ReleaseHiResPlane(CLightmapPlane* pPlane) override { m_cHiResPool.ReleasePlane(pPlane); }
    CLightmapPlane* AllocateLowResPlane() { return m_cLowResPool.AllocatePlane(); }
    // Sizes the object and high-resolution pools at load.
    void Reserve(std::size_t uiObjectPlanes, std::size_t uiHiResPlanes)
    {
        m_cObjectPool.Reserve(uiObjectPlanes);
        m_cHiResPool.Reserve(uiHiResPlanes);
    }
    const CLightmapPool& ObjectPool() const { return m_cObjectPool; }
    const CLightmapPool& HiResPool() const { return m_cHiResPool; }
    void RenderShadowsOntoObject(CForest& cForest, CForestInstance& cInstance) override;
    void RenderRegionLightmap(CForest& cForest, CTerrainRegion& cRegion, CLightmapPlane* pPlane) override;

    // The stamps of a region's trees, meshes and overlapping neighbours.
    void CollectRegionStamps(const CTerrainRegion& cRegion, std::vector<SShadowStamp>& vStamps);
    // The stamps that can shadow an instance: the casters of its region's three lists on
    // the sun's side of it whose shadow reaches it.
    void CollectObjectStamps(const CForestInstance& cInstance, std::vector<SShadowStamp>& vStamps);

private:
    void AddStamp(const CForestInstance& cInstance, std::vector<SShadowStamp>& vStamps);

    CLightmapPool m_cObjectPool;
    CLightmapPool m_cHiResPool;
    CLightmapPool m_cLowResPool;
    // Footprints of the stamps being made (instances hand theirs out by value).
    std::vector<std::array<float, 8>> m_vFootprints;
    std::vector<SShadowStamp> m_vStamps;
};

struct SForestRender
{
    CEffect* m_pEffect = nullptr;

    // Switches: fog (key F), alpha blending of leaves and grass (key 0); the fog range.
    bool m_bFog = true;
    bool m_bAlphaBlend = false;
    bool m_bDownwash = false;
    float m_fFogStart = 0.0f;
    float m_fFogEnd = 1.0f;
    float m_afCameraPos[3] = {0.0f, 0.0f, 0.0f};

    // Textures.
    CTexture m_cSelfShadowTexture;
    CTexture m_cGrassTexture;
    CTexture m_cRockTexture;
    CTexture m_cDetailTexture; // never loaded
    CTexture m_cBrushTexture;

    // Terrain: the 64 strips (entry 16 x level + flags), the buffers held by regions in the
    // order they were handed out, the free stack, and the three pixel shaders by plane.
    std::array<CIndexBuffer, c_nTerrainLevels * c_nTerrainVariants> m_acTerrainIndexBuffers;
    std::vector<std::unique_ptr<CVertexBuffer>> m_vpTerrainBuffers;
    std::vector<std::pair<CVertexBuffer*, CTerrainRegion*>> m_vTerrainBufferMap;
    std::vector<CVertexBuffer*> m_vpFreeTerrainBuffers;
    std::vector<STerrainVertex> m_vTerrainScratch;
    std::array<CGfxPixelShader*, 3> m_apTerrainPSs{nullptr, nullptr, nullptr};

    // Lightmaps: the pools, and the species' shadow images.
    std::unique_ptr<CForestShadows> m_pShadows;
    std::vector<std::unique_ptr<CLightmap>> m_vpShadowImages;

    // Billboards: the shared quad index buffer, the far regions' buffers with their free
    // list, and the near billboards' buffer with its scratch bytes.
    CIndexBuffer m_cQuadIndexBuffer;
    std::vector<std::unique_ptr<CVertexBuffer>> m_vpBillboardBuffers;
    std::vector<std::pair<CTerrainRegion*, CVertexBuffer*>> m_vBillboardBufferMap;
    std::vector<CVertexBuffer*> m_vpFreeBillboardBuffers;
    CVertexBuffer m_cNearBillboardBuffer;
    std::vector<unsigned char> m_vNearBillboardScratch;

    // Observer of the passes (SetPassTrace), and a call of it.
    std::function<void(const char*, int)> m_fnPassTrace;
    void Trace(const char* szPass, int nSpecies) const
    {
        if (m_fnPassTrace)
            m_fnPassTrace(szPass, nSpecies);
    }

    // Mesh technique of the pass: 0 none, 1 standard, 2 bump-mapped.
    int m_nMeshTechnique = 0;

    ~SForestRender();
};

// Quads the shared index buffer addresses: 65526 16-bit indices.
constexpr int c_nSharedQuads = 10921;

// Ends the program with the text of the call as written where the code reads differently.
inline void EffectCheck(HRESULT hr, const char* szCall)
{
    if (FAILED(hr))
        FatalError("%s", szCall);
}
