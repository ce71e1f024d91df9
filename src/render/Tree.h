#pragma once
// The renderer of one tree species: it owns the species' tree runtime object, copies its
// geometry at every level of detail into static buffers once, and draws instances through the
// shared effect (one indexed draw per part and instance). It also paints the species from the
// sun into a lightmap and writes the billboard vertices of the forest's far trees.

#include "core/FrameStats.h"
#include "math/Matrix.h"
#include "render/KelDx9.h"
#include "render/ShadowCaster.h"
#include "treert/ArbolixRT.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CEffect;

// What the species renderer reads of one tree instance; the forest's instances supply it.
struct STreeDrawInstance
{
    float m_afPosition[3] = {0.0f, 0.0f, 0.0f};
    float m_fLod = 1.0f;
    float m_fTerrainShading = 1.0f;
    // The projected shadow: the lightmap texture of the instance's plane and the plane's
    // projection; null while the instance has no plane.
    CGfxTexture* m_pShadowMap = nullptr;
    const D3DXMATRIX* m_pShadowMatrix = nullptr;
    std::uint32_t m_uiBillboardColor = 0xff000000;
};

// One vertex of the billboard buffers (28 bytes): the instance position, its billboard colour
// and the texture-coordinate, corner and alpha indices into the billboard constant tables.
struct SBillboardVertex
{
    float m_afPosition[3];
    std::uint32_t m_uiColor;
    float m_fTexCoordIndex;
    float m_fCornerIndex;
    float m_fAlphaIndex;
};
static_assert(sizeof(SBillboardVertex) == 28);

class CTree : public CShadowCaster
{
public:
    static constexpr int c_nNumMatricesPerTree = 1;
    static constexpr int c_nNumLeafAngleMatrices = 4;
    static constexpr int c_nMaxUniqueTrees = 8;
    // Four-float vectors of g_avLeafClusters.
    static constexpr unsigned c_nMaxLeafClusterVectors = 48;
    // Bytes of billboard vertices per tree: two billboards of four vertices.
    static constexpr unsigned c_nBillboardBytesPerTree = 8 * sizeof(SBillboardVertex);

    explicit CTree(int nIndex);
    ~CTree() override;

    // Loads, computes and uploads the species; every failure ends the program.
    void Load(const char* pFilename);
    void DeleteTransientData();

    // The shared effect (null until created) and the composite leaf texture the forest loads.
    static CEffect* GetEffect();
    // Creates the shared effect unless it exists; the loader calls it so the effect exists
    // even when no tree species loads. Returns it.
    static CEffect* CreateEffect();
    static CTexture& LeafTexture();
    // The forest's white texture, shown where an instance has no projected shadow.
    static void SetWhiteTexture(CGfxTexture* pTexture);
    // The loader's leaf-rocking switch, handed to every species loaded after.
    static void SetLeafRocking(bool bRocking);

    // Technique selection: instanced, else lightmap, else with or without projected shadows.
    void BeginBranches(bool bLightmap, bool bInstanced);
    void BeginFronds(bool bLightmap, bool bInstanced);
    void BeginLeaves(bool bLightmap, bool bInstanced);
    static void EndPass();

    // Per-species state; the flag says the caller has bound its own vertex streams.
    void SetBranchTextures(bool bBuffersBound);
    void SetFrondMaterial(bool bBuffersBound);
    void SetLeafTables();
    void SetProjectedShadow(const STreeDrawInstance& sInstance);

    // One instance at its level of detail; nLevelLimit is an exclusive bound on the level index.
    void DrawBranches(const STreeDrawInstance& sInstance, int nLevelLimit, SFrameStats& sStats);
    void DrawFronds(const STreeDrawInstance& sInstance, int nLevelLimit, SFrameStats& sStats);
    void DrawLeaves(const STreeDrawInstance& sInstance, SFrameStats& sStats);

    // Writes the four vertices of billboard nBillboard (0 or 1) of an instance.
    void WriteBillboardVertices(const STreeDrawInstance& sInstance, int nBillboard, SBillboardVertex* pOut) const;

    // Paints the species as seen from light 0 (no wind), for its shadow image.
    void RenderIntoLightmap() override;

    CArbolixRT& GetRuntime() { return *m_pRuntime; }
    const CArbolixRT& GetRuntime() const { return *m_pRuntime; }
    const CVertexBuffer& GetBranchVertexBuffer() const { return m_cBranchVertexBuffer; }
    const CVertexBuffer& GetFrondVertexBuffer() const { return m_cFrondVertexBuffer; }
    // Per level of detail (empty buffers where a level has no geometry).
    std::size_t GetBranchLevelCount() const { return m_vpBranchIndexBuffers.size(); }
    std::size_t GetFrondLevelCount() const { return m_vpFrondIndexBuffers.size(); }
    std::size_t GetLeafLevelCount() const { return m_vpLeafIndexBuffers.size(); }
    const CIndexBuffer& GetBranchIndexBuffer(std::size_t i) const { return *m_vpBranchIndexBuffers[i]; }
    const CIndexBuffer& GetFrondIndexBuffer(std::size_t i) const { return *m_vpFrondIndexBuffers[i]; }
    const CVertexBuffer& GetLeafVertexBuffer(std::size_t i) const { return *m_vpLeafVertexBuffers[i]; }
    const CIndexBuffer& GetLeafIndexBuffer(std::size_t i) const { return *m_vpLeafIndexBuffers[i]; }
    const std::string& GetFilename() const { return m_strFilename; }

    // Tree height: the bounding box's maximum z.
    float GetHeight() const { return m_afBoxMax[2]; }

    CMaterial m_cBranchMaterial, m_cFrondMaterial, m_cLeafMaterial;
    CTexture m_cBranchTexture, m_cBranchNormalMap;
    // Whether the runtime reports branch, frond or leaf triangles at level of detail 1.0.
    bool m_bHasBranches = false;
    bool m_bHasFronds = false;
    bool m_bHasLeaves = false;
    // Billboard 0's width and height at level of detail 0, for the forest.
    float m_afBillboardSize[2] = {0.0f, 0.0f};
    // How much the crown brightens in full sun, per unit of the sun's colour, over its
    // brightness in shade per unit of ambient: the billboards add this much sun to their
    // shaded picture (mean over the crown's surfaces of the lit share facing the sun).
    float m_fCrownSunGain = 0.0f;
    // The billboard pictures show the crown's mean in shade under this ambient light; the
    // billboard shaders take it out again (the effect's BillboardLight holds the same value).
    static constexpr float c_fBillboardPictureAmbient = 0.38f;
    // Set by the forest from the species record before Load: the back copy of the fronds
    // gets negated normals.
    bool m_bDoubleSidedFronds = true;
    // Trees only: sink below the ground from the species record.
    float m_fSink = 0.0f;

private:
    void ComputeCrownSunGain();
    void BuildBranchBuffers();
    void BuildFrondBuffers();
    void BuildLeafBuffers();
    void CheckEffectLimits() const;
    // Packed light-direction colour of a surface frame (red tangent, green binormal, blue normal).
    static std::uint32_t PackLightDirection(const float* pTangent, const float* pBinormal, const float* pNormal);
    static void SetAlphaReference(int nValue);

    std::unique_ptr<CArbolixRT> m_pRuntime;
    std::string m_strFilename;
    CVertexBuffer m_cBranchVertexBuffer;
    std::vector<std::unique_ptr<CIndexBuffer>> m_vpBranchIndexBuffers;
    CVertexBuffer m_cFrondVertexBuffer;
    std::vector<std::unique_ptr<CIndexBuffer>> m_vpFrondIndexBuffers;
    std::vector<std::unique_ptr<CVertexBuffer>> m_vpLeafVertexBuffers;
    std::vector<std::unique_ptr<CIndexBuffer>> m_vpLeafIndexBuffers;

    // Used only by RenderIntoLightmap.
    TreeGeometry m_sGeometry;
    bool m_bGeometryFetched = false;
    // Scratch for per-draw geometry queries.
    TreeGeometry m_sDrawGeometry;

    static CEffect* m_pEffect;
};
