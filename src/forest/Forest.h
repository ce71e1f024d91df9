#pragma once
// The forest scene: the 60 x 60 grid of terrain regions, the tree and mesh species and
// their instances scattered over the regions, and the per-frame decisions made from the
// camera (visible regions, near trees and their levels of detail, meshes, object and
// region lightmaps, wind, the helicopter's downwash and the tree sounds).

#include "wind/Zephra.h"
#include "wind/ZephraBlend.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CShadowCaster;
class CPratumWrapper;
struct SFrameStats;
class CTree;
class CLightmapPlane;
class CVertexBuffer;
class CIndexBuffer;
class CTexture;
class CMeshModel;
class CEffect;
struct SForestRender;
class CForest;
class CTerrainRegion;
class CTreeInstance;
class CMeshInstance;
struct SDownwashWind;

constexpr int c_nRegionsPerSide = 60;
constexpr int c_nNumRegions = c_nRegionsPerSide * c_nRegionsPerSide;
constexpr int c_nNumWindObjects = 8;
constexpr int c_nMaxTreeSpecies = 8;
// Two billboards of four 28-byte vertices per tree.
constexpr int c_nBillboardBytesPerTree = 224;

// Per near tree: level of detail, distance to the camera, two unused floats, terrain shade.
struct STree3dData
{
    float m_fLod = 1.0f;
    float m_fDistance = 0.0f;
    float m_afUnused[2] = {0.0f, 0.0f};
    float m_fTerrainShading = 1.0f;
};

// One placed tree or mesh.
class CForestInstance
{
public:
    CForestInstance(CShadowCaster* pSpecies, int nNumber) : m_pSpecies(pSpecies), m_nNumber(nNumber) {}
    virtual ~CForestInstance() = default;

    // Box (min x, y, z, max x, y, z), footprint (four corners x, y relative to the position),
    // radius and largest slope (radians) of the species, meshes scaled by their scale.
    virtual std::array<float, 6> GetBoundingBox() const = 0;
    virtual std::array<float, 8> GetShadowFootprint() const = 0;
    virtual float GetRadius() const = 0;
    virtual float GetMaxSlope() const = 0;

    CShadowCaster* InstanceOf() const { return m_pSpecies; }
    std::uint32_t GetBillboardColor() const { return m_uiBillboardColor; }
    bool IsTree() const;
    // Stable number in placement order: decides anything that must repeat from run to run.
    int GetNumber() const { return m_nNumber; }

    CShadowCaster* m_pSpecies;
    float m_afPos[3] = {0.0f, 0.0f, 0.0f};
    std::uint8_t m_ucCulled = 0;
    // Culling pass that last found it visible; 32 bits so it never wraps in a run.
    std::uint32_t m_uiFrameStamp = 0;
    CTerrainRegion* m_pRegion = nullptr;
    std::uint32_t m_uiBillboardColor = 0xFF000000u;
    // Projected shadow plane, held while the instance is near.
    CLightmapPlane* m_pLightmapPlane = nullptr;

protected:
    int m_nNumber;
};

class CTreeInstance : public CForestInstance
{
public:
    using CForestInstance::CForestInstance;
    std::array<float, 6> GetBoundingBox() const override;
    std::array<float, 8> GetShadowFootprint() const override;
    float GetRadius() const override;
    float GetMaxSlope() const override;

    STree3dData* Get3dData() const { return m_p3dData; }

    // The helicopter's wind on this tree, null while it has none.
    SDownwashWind* m_pDownwash = nullptr;
    STree3dData* m_p3dData = nullptr;
};

class CMeshInstance : public CForestInstance
{
public:
    using CForestInstance::CForestInstance;
    std::array<float, 6> GetBoundingBox() const override;
    std::array<float, 8> GetShadowFootprint() const override;
    float GetRadius() const override;
    float GetMaxSlope() const override;

    float GetScale() const { return m_fScale; }
    float m_fScale = 1.0f;
    // The billboard colour holds the terrain shade (set when first visible).
    bool m_bShaded = false;
};

// One cell of the region grid.
class CTerrainRegion
{
public:
    // x0, y0, min z, x1, y1, max z.
    float m_afBounds[6] = {0, 0, 0, 0, 0, 0};
    // Centre x, y, z and radius.
    float m_afSphere[4] = {0, 0, 0, 0};
    std::vector<CTreeInstance*> m_vTrees;
    std::vector<CMeshInstance*> m_vMeshes;
    // Instances of the neighbours whose shadows reach into this region.
    std::vector<CForestInstance*> m_vShadowOverlaps;

    // Visibility, from the last culling pass.
    bool m_bFar = false;
    bool m_bPartlyOutside = false;
    float m_fDistance = 0.0f;
    std::uint32_t m_uiFrameStamp = 0;

    // Billboard vertices of every tree (billboard 0 of each, then billboard 1 of each).
    CVertexBuffer* m_pBillboardBuffer = nullptr;
    std::vector<unsigned char> m_vBillboardData;

    // Terrain patch: vertex buffer in use, level of detail (-1 until first seen), stitch flags
    // towards finer neighbours and the chosen entry of the index-buffer table (16 x level + flags).
    CVertexBuffer* m_pTerrainBuffer = nullptr;
    int m_nTerrainLod = -1;
    int m_nStitchFlags = 0;
    int m_nIndexBuffer = 0;

    // Neighbours one step along -y, +x, +y, -x (null at the border).
    std::array<CTerrainRegion*, 4> m_apLinks{nullptr, nullptr, nullptr, nullptr};
    CLightmapPlane* m_pHiResLightmapPlane = nullptr;
    CLightmapPlane* m_pLowResLightmapPlane = nullptr;
    // The up to 8 regions around it.
    std::vector<CTerrainRegion*> m_vNeighbours;

    int m_nColumn = 0;
    int m_nRow = 0;
};

// The helicopter's local wind on one tree: a downwash wind object blended with the tree's
// base wind object.
struct SDownwashWind
{
    CZephra m_cWind;
    CZephraBlend m_cBlend;
    const CZephra* m_pBase = nullptr;
    float m_afDirection[3] = {0.0f, 0.0f, 0.0f};
    float m_fStrength = 0.0f;
    float m_fDistance = 0.0f;
    float m_fLastActive = 0.0f;
    CTreeInstance* m_pTree = nullptr;
};

// What the forest needs of the lightmaps: planes from the pools and the painting of shadows.
// The render side installs one; without it no planes are handed out and nothing is painted.
class CForestLightmapCalls
{
public:
    virtual ~CForestLightmapCalls() = default;
    virtual CLightmapPlane* AllocateObjectPlane() = 0;
    virtual void ReleaseObjectPlane(CLightmapPlane* pPlane) = 0;
    virtual CLightmapPlane* AllocateHiResPlane() = 0;
    virtual void ReleaseHiResPlane(CLightmapPlane* pPlane) = 0;
    // Stamps the neighbours' shadows onto the instance's plane.
    virtual void RenderShadowsOntoObject(CForest& cForest, CForestInstance& cInstance) = 0;
    virtual void RenderRegionLightmap(CForest& cForest, CTerrainRegion& cRegion, CLightmapPlane* pPlane) = 0;
};

// What PlaceTreeSounds needs of the sound system: the tree-sound pool's sources 0..n - 1.
class CTreeSoundPool
{
public:
    virtual ~CTreeSoundPool() = default;
    virtual int NumSources() const = 0;
    virtual bool IsPlaying(int nSource) = 0;
    virtual void SetPosition(int nSource, float x, float y, float z) = 0;
    virtual void PlayLooping(int nSource) = 0;
    virtual void SetLevel(int nSource, float fLevel) = 0;
    virtual void Halt(int nSource) = 0;
};

// Scene-side facts about a tree species the caster does not hold.
struct STreeSpeciesData
{
    float m_fFrequency = 0.0f;
    float m_fSink = 0.0f;
    float m_fHeight = 0.0f; // box maximum z
    bool m_bFrondNormals = true;
    // The species renderer when the species is one (null for plain casters).
    CTree* m_pTree = nullptr;
};

// Scene-side facts about a mesh species.
struct SMeshSpeciesData
{
    float m_fFrequency = 0.0f;
    float m_afScale[2] = {1.0f, 1.0f};
    float m_fSaturation = 1.0f;
    // Switch distance of each level of detail, increasing; the last one ends drawing.
    std::vector<float> m_vLodDistances;
    // Per axis (box maximum - centre) x 1.4142135, for the camera collision.
    float m_afCollisionHalfAxes[3] = {0.0f, 0.0f, 0.0f};
    // The model of each level of detail, drawn by the mesh pass (owned by the species).
    std::vector<CMeshModel*> m_vpLodModels;
};

// The camera as culling sees it (its axes and angles come from SetFrustum).
struct SCullCamera
{
    float m_afPosition[3] = {0.0f, 0.0f, 0.0f};
    float m_afForward[3] = {0.0f, 1.0f, 0.0f};
};

class CForest
{
public:
    CForest();
    ~CForest();
    CForest(const CForest&) = delete;
    CForest& operator=(const CForest&) = delete;

    void SetSunColor(const std::array<float, 3>& afColor) { m_afSunColor = afColor; }
    const std::array<float, 3>& GetSunColor() const { return m_afSunColor; }

    // --- Loading -----------------------------------------------------------------------
    // Loading progress 0..1 (the loading screen).
    void SetProgressCallback(std::function<void(float)> fnProgress) { m_fnProgress = std::move(fnProgress); }
    // Creates and loads the tree and mesh species of the environment; returns the tallest
    // tree height.
    float LoadSpecies();
    // Adds species made elsewhere (tests, tools): the forest owns them.
    void AddTreeSpecies(std::unique_ptr<CShadowCaster> pSpecies, const STreeSpeciesData& sData);
    void AddMeshSpecies(std::unique_ptr<CShadowCaster> pSpecies, const SMeshSpeciesData& sData);
    CShadowCaster* PickSpecies();
    void Populate(int nRegionCount, unsigned uiObjectCount, float fArea, float fMinSpacing, float fTerrainHeight,
                  float fVisibility, float fNearLod, float fFarLod, float fTallestTree);
    // The region holding a point (clamped to the grid); with nSubdivisions > 0 and pCell,
    // also the sub-cell: its rectangle (4 floats), index, m and q.
    CTerrainRegion* LocateRegion(const float* pPoint, int& nColumn, int& nRow, int nSubdivisions = 0,
                                 float* pCell = nullptr, float* pCellIndex = nullptr, int* pM = nullptr,
                                 int* pQ = nullptr);

    // --- Per frame ---------------------------------------------------------------------
    // When the camera moved or turned, in this order:
    void SetFrustum(const float* pProjection, const float* pView);
    void CullRegions(const SCullCamera& sCamera);
    void CullTrees(const float* pCameraPos);
    void CullMeshes(const float* pCameraPos);
    // Every frame:
    void UpdateRegionLightmaps();
    void UpdateWind(float fTime, const float* pCameraForward);
    void SetHelicopterPosition(const float* pPosition);
    // By the tree pass while the per-tree wind is on.
    void UpdateDownwash(const float* pCameraPos);
    void PlaceTreeSounds(CTreeSoundPool& cPool, const float* pCameraPos);
    // What the last culling pass found (the passes fill SFrameStats as they draw).
    struct SCullStats
    {
        int m_nVisibleRegions = 0;
        int m_nNearTrees = 0;
        int m_nBillboards = 0;
        int m_nMeshes = 0;
    };
    const SCullStats& GetCullStats() const { return m_sCullStats; }

    void SetLightmapCalls(CForestLightmapCalls* pCalls) { m_pLightmapCalls = pCalls; }
    // Loads the eight wind objects from "Zephra.ini" and the helicopter wind parameters from
    // "Zephra_Helicopter.ini" in the data directory.
    void LoadWind();

    // --- State the passes and the frame loop read ---------------------------------------
    float GetTerrainSide() const { return m_fTerrainSide; }
    float GetRegionSize() const { return m_fRegionSize; }
    int GetObjectsPerRegion() const { return m_nObjectsPerRegion; }
    float GetTallestTree() const { return m_fTallestTree; }
    std::vector<CTerrainRegion>& GetRegions() { return m_vRegions; }
    const std::vector<CTerrainRegion>& GetRegions() const { return m_vRegions; }
    CTerrainRegion& GetRegion(int nColumn, int nRow) { return m_vRegions[c_nRegionsPerSide * nColumn + nRow]; }
    const std::vector<std::unique_ptr<CShadowCaster>>& GetTreeSpecies() const { return m_vTreeSpecies; }
    const std::vector<std::unique_ptr<CShadowCaster>>& GetMeshSpecies() const { return m_vMeshSpecies; }
    const STreeSpeciesData& GetTreeData(int nSpecies) const { return m_vTreeData[nSpecies]; }
    const SMeshSpeciesData& GetMeshData(int nSpecies) const { return m_vMeshData[nSpecies]; }
    size_t GetBillboardDataSize() const { return m_uiBillboardDataSize; }
    // Visible regions of the last pass, nearest first.
    const std::vector<CTerrainRegion*>& GetVisibleRegions() const { return m_vVisibleRegions; }
    // Near trees per species in near list order, and the billboard list (entries
    // 0..GetBillboardCount( ) - 1 are this pass's).
    const std::vector<std::vector<CTreeInstance*>>& GetVisibleTrees() const { return m_vVisibleTrees; }
    const std::vector<CTreeInstance*>& GetBillboardList() const { return m_vBillboards; }
    int GetBillboardCount() const { return m_nBillboardCount; }
    const std::vector<CMeshInstance*>& GetVisibleMeshes() const { return m_vVisibleMeshes; }
    std::uint32_t GetFrameStamp() const { return m_uiFrameStamp; }
    const std::array<std::array<float, 4>, 6>& GetFrustum() const { return m_aafFrustum; }
    float GetWindPhase() const { return m_fWindPhase; }
    float GetWindStrength() const { return m_fWindStrength; }
    void SetWindStrength(float fStrength) { m_fWindStrength = fStrength; }
    CZephra& GetWindObject(int nIndex) { return m_acWind[nIndex]; }
    float GetNearLod() const { return m_fNearLod; }
    float GetFarLod() const { return m_fFarLod; }
    float GetVisibility() const { return m_fVisibility; }
    size_t GetNumInstances() const { return m_vpInstances.size(); }
    // Trees holding a downwash wind, and the downwash objects made so far.
    const std::vector<CTreeInstance*>& GetDownwashTrees() const { return m_vDownwashTrees; }
    size_t GetNumDownwashObjects() const { return m_vpDownwash.size(); }
    size_t GetNumFreeDownwash() const { return m_vFreeDownwash.size(); }
    size_t GetNum3dRecords() const { return m_vp3dData.size(); }

    // The camera's step from vOld to vNew (moved in place) against trees, meshes, the ground
    // and the central 70 percent of the terrain; true when an object was hit, *pAtEdge when
    // the edge clamp acted.
    bool CollideCamera(const std::array<double, 3>& vOld, std::array<double, 3>& vNew, double dStepLength,
                       bool* pAtEdge = nullptr);

    // Writes four 28-byte billboard vertices of one tree (billboard 0 or 1) at pDest through
    // its species renderer (zeros for a species without one).
    void WriteBillboardVertices(const CTreeInstance& cTree, int nBillboard, unsigned char* pDest) const;
    // Which of the eight wind objects moves an instance: fixed per instance, spread evenly.
    static int GetWindIndex(const CForestInstance& cInstance);

    // ==== Grass (ForestGrass.cpp) ========================================================
    // Once with the device objects (after Populate set the field's grid): distances and slots.
    void InitGrass();
    // The grass pass (render flag 0x0800); the terrain's lightmaps shade it when bShadows.
    void RenderGrass(SFrameStats& sStats, bool bShadows);
    CPratumWrapper* GetGrass() { return m_pGrass.get(); }
    struct SGrassDeleter
    {
        void operator()(CPratumWrapper* pGrass) const;
    };
    std::unique_ptr<CPratumWrapper, SGrassDeleter> m_pGrass;
    float m_fGrassTime = 0.0f;          // the grass wind clock
    float m_fLastGrassPassTime = 0.0f;  // forest time of the previous grass pass
    // ==== end of grass ====================================================================

    // ==== Render passes, terrain mesh and shadows (the passes' members) ==================
    // Once, after Populate: textures, terrain index buffers and pixel shaders, lightmap
    // pools with the shadow images and region lightmaps, and the winds (progress 0.9..0.99).
    void InitDeviceObjects();
    // The effect the passes draw with: the species renderer's (made by InitDeviceObjects
    // when nobody set one).
    void SetEffect(CEffect* pEffect);
    // Per frame, set by the frame loop before Render: where the camera stands.
    void SetCameraPosition(const float* pPosition);
    // Fog switch (key F), alpha blending of leaves and grass (key 0), the helicopter's wind
    // on the trees (key Y), fog range (loader).
    void SetDownwashEnabled(bool bOn);
    bool GetDownwashEnabled() const;
    void SetFogEnabled(bool bOn);
    bool GetFogEnabled() const;
    void SetAlphaBlend(bool bOn);
    bool GetAlphaBlend() const;
    void SetFogRange(float fStart, float fEnd);
    // The per-frame effect parameters (light, saturations, fog); RenderTerrain and
    // RenderTrees call it, the frame loop may call it before the sky.
    void SetupEffect();
    // The passes, in the order Render calls them: terrain (counter-clockwise culling set),
    // trees (clockwise), meshes (bit 0x2000).
    void RenderTerrain(SFrameStats& sStats);
    void RenderTrees(SFrameStats& sStats, const float* pCameraPos, const float* pCameraDir);
    void RenderMeshes(SFrameStats& sStats);
    // Terrain mesh steps (called by InitDeviceObjects and RenderTerrain).
    void BuildTerrainIndexBuffers();
    void UpdateTerrainBuffers();
    // A patch buffer for every region on the free stack, made at load: every region can be in
    // view at once, and a pool that grew during the tour would grow the process with it.
    void ReserveTerrainBuffers();
    void BuildTerrainPatch(CTerrainRegion& cRegion, CVertexBuffer& cBuffer);
    const CIndexBuffer& GetTerrainIndexBuffer(int nEntry);
    // The most the per-view pools can be asked for at once, wherever the camera stands:
    // regions nearer than the far plane (high-resolution lightmaps), trees nearer than it (3D
    // records and object planes) and meshes within their drawing distance (object planes).
    struct SNearBounds
    {
        std::size_t m_uiRegions = 0;
        std::size_t m_uiTrees = 0;
        std::size_t m_uiMeshes = 0;
    };
    SNearBounds NearBounds() const;
    // Fills the lightmap, 3D-record and billboard pools at load for the most the scene can need.
    void ReservePools();
    // Paints a species' shadow image of uiSize pixels, seen from the sun.
    void PaintShadowImage(CShadowCaster& cCaster, unsigned uiSize);
    // Steps of the tree passes.
    void RenderBranchPass(SFrameStats& sStats);
    void RenderFrondPass(SFrameStats& sStats);
    void RenderLeafPass(SFrameStats& sStats);
    void RenderBillboardPass(SFrameStats& sStats);
    void SetBillboardConstants();
    void UploadInstanceWind(const CTreeInstance& cTree, bool bLeaves);
    CTree* FirstTreeRenderer() const;
    void DrawBillboardQuads(const CVertexBuffer& cBuffer, int nQuads);
    static void DescribeBillboardBuffer(CVertexBuffer& cBuffer);
    static std::unique_ptr<CVertexBuffer> MakeBillboardBuffer();
    // Called with a pass's name and the species index each time a pass draws a species
    // (-1 for the billboards of all species): for tests and tools that check the order.
    void SetPassTrace(std::function<void(const char* szPass, int nSpecies)> fnTrace);
    // The process-wide white texture ("/white.dds").
    static CTexture& WhiteTexture();
    // Device objects of the passes (ForestRender.h), made on first use.
    SForestRender& RenderState();
    struct SForestRenderDeleter
    {
        void operator()(SForestRender* pRender) const;
    };
    std::unique_ptr<SForestRender, SForestRenderDeleter> m_pRender;
    // ==== end of the passes' members =======================================================

private:
    void Progress(float fValue);
    bool Inside(const float* pCentre, float fRadius) const;
    bool Straddles(const float* pCentre) const;
    void ChooseTerrainIndexBuffer(CTerrainRegion& cRegion);
    void PlaceInRegion(CTerrainRegion& cRegion, float fTerrainHeight, float fMinSpacing);
    bool SpacingAllows(const CForestInstance& cCandidate, const CForestInstance& cOther, float fMinSpacing) const;
    STree3dData* Take3dData();
    void SetTreeLod(int nSpecies, float fLod);
    SDownwashWind* TakeDownwash(CTreeInstance& cTree);
    float DownwashReach(const CTreeInstance& cTree, float* pDirection, float& fDistance) const;
    void AimDownwash(SDownwashWind& s, const float* pDirection, float fDistance, float v) const;

    std::array<float, 3> m_afSunColor{1.0f, 1.0f, 1.0f};
    std::function<void(float)> m_fnProgress;
    CForestLightmapCalls* m_pLightmapCalls = nullptr;

    // Terrain and grid.
    float m_fTerrainSide = 0.0f;
    float m_fRegionSize = 0.0f;
    int m_nRegionsPerSide = c_nRegionsPerSide;
    int m_nObjectsPerRegion = 0;
    float m_fTallestTree = 0.0f;
    std::vector<CTerrainRegion> m_vRegions;

    // Species and instances.
    std::vector<std::unique_ptr<CShadowCaster>> m_vTreeSpecies;
    std::vector<std::unique_ptr<CShadowCaster>> m_vMeshSpecies;
    std::vector<STreeSpeciesData> m_vTreeData;
    std::vector<SMeshSpeciesData> m_vMeshData;
    std::vector<std::unique_ptr<CForestInstance>> m_vpInstances;
    size_t m_uiBillboardDataSize = 0;

    // Visibility.
    std::array<std::array<float, 4>, 6> m_aafFrustum{};
    float m_afViewRight[3] = {1.0f, 0.0f, 0.0f};
    float m_afViewUp[3] = {0.0f, 0.0f, 1.0f};
    float m_afViewForward[3] = {0.0f, 1.0f, 0.0f};
    float m_fTanHalfX = 0.48530f; // 40 degrees x 4 / 3, halved
    float m_fTanHalfY = 0.36397f;
    float m_fLargestRegionRadius = 0.0f;
    std::uint32_t m_uiFrameStamp = 0;
    float m_fVisibility = 5280.0f * 5.0f;
    float m_fNearLod = 350.0f;
    float m_fFarLod = 1000.0f;
    float m_fMeshCutoff = 2000.0f;
    std::vector<CTerrainRegion*> m_vVisibleRegions;
    std::vector<CTreeInstance*> m_vNearTrees;
    std::vector<CTreeInstance*> m_vBillboards;
    int m_nBillboardCount = 0;
    std::vector<std::vector<CTreeInstance*>> m_vVisibleTrees;
    std::vector<CMeshInstance*> m_vVisibleMeshes;

    // Holders of planes, and the free lists.
    std::vector<CTreeInstance*> m_vPlaneTrees;
    std::vector<CMeshInstance*> m_vPlaneMeshes;
    std::vector<CTerrainRegion*> m_vHiResRegions;
    std::vector<CTerrainRegion*> m_vNewHiRes;
    std::vector<std::unique_ptr<STree3dData>> m_vp3dData;
    std::vector<STree3dData*> m_vFree3dData;
    std::vector<CLightmapPlane*> m_vFreeMeshPlanes;

    // Wind.
    std::array<CZephra, c_nNumWindObjects> m_acWind;
    ZephraParams m_sHelicopterWind;
    float m_fWindStrength = 0.1f;
    float m_fTime = 0.0f;
    float m_fWindPhase = 0.0f;
    float m_fLastWindTime = 0.0f;
    float m_afHelicopter[3] = {0.0f, 0.0f, 0.0f};
    std::vector<std::unique_ptr<SDownwashWind>> m_vpDownwash;
    std::vector<SDownwashWind*> m_vFreeDownwash;
    std::vector<CTreeInstance*> m_vDownwashTrees;

    // Tree sounds.
    struct SSoundCandidate
    {
        float m_fDistanceSq;
        float m_afPoint[3];
        float m_fLoudness;
        int m_nNumber;
    };
    std::vector<SSoundCandidate> m_vSoundCandidates;

    SCullStats m_sCullStats;
};
