#pragma once
// The tree runtime: one CArbolixRT per tree species. Load a model file, set options,
// Compute once, then read geometry level of detail by level of detail. The object owns
// every array it hands out. Public operations never throw: after a false or null result
// GetLastErrorText says what went wrong.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct StripGeometry
{
    int m_nLodIndex = -1;
    std::uint16_t m_usStripCount = 0;
    const std::uint16_t* m_pStripLengths = nullptr;
    const std::uint16_t* const* m_pStrips = nullptr;
    std::uint16_t m_usVertexCount = 0;
    const std::uint32_t* m_pColors = nullptr;
    const float* m_pNormals = nullptr;
    const float* m_pBinormals = nullptr;
    const float* m_pTangents = nullptr;
    const float* m_pCoords = nullptr;
    const float* m_pTexCoords0 = nullptr;
    const float* m_pTexCoords1 = nullptr; // self-shadow map
    const float* m_pWindWeights = nullptr;
    const std::uint8_t* m_pWindMatrixIndices = nullptr;
    float m_fAlphaTestValue = -1.0f;
};

struct LeafGeometry
{
    bool m_bIsActive = false;
    float m_fAlphaTestValue = -1.0f;
    int m_nDiscreteLodLevel = -1;
    std::uint16_t m_usLeafCount = 0;
    const std::uint8_t* m_pLeafMapIndices = nullptr;
    const std::uint8_t* m_pLeafClusterIndices = nullptr;
    const float* m_pCenterCoords = nullptr;
    const float* const* m_pLeafMapTexCoords = nullptr;
    const float* const* m_pLeafMapCoords = nullptr;
    const std::uint32_t* m_pColors = nullptr;
    const float* m_pNormals = nullptr;
    const float* m_pTangents = nullptr;
    const float* m_pBinormals = nullptr;
    const float* m_pWindWeights = nullptr;
    const std::uint8_t* m_pWindMatrixIndices = nullptr;
};

struct BillboardGeometry
{
    bool m_bIsActive = false;
    const float* m_pTexCoords = nullptr;
    const float* m_pCoords = nullptr;
    float m_fAlphaTestValue = -1.0f;
};

struct TreeGeometry
{
    StripGeometry m_sBranches;
    StripGeometry m_sFronds;
    LeafGeometry m_sLeaves0;
    LeafGeometry m_sLeaves1;
    BillboardGeometry m_sBillboard0;
    BillboardGeometry m_sBillboard1;
    BillboardGeometry m_sHorizontalBillboard;
};

struct TreeTextures
{
    const char* m_pBranchTextureFilename = nullptr;
    int m_nNumLeafTextures = 0;
    const char** m_pLeafTextureFilenames = nullptr; // lives as long as this record
    int m_nNumFrondTextures = 0;
    const char** m_pFrondTextureFilenames = nullptr; // lives as long as this record
    const char* m_pCompositeFilename = nullptr;
    const char* m_pSelfShadowFilename = nullptr;
    TreeTextures() = default;
    TreeTextures(const TreeTextures&) = delete;
    TreeTextures& operator=(const TreeTextures&) = delete;
    ~TreeTextures();

    // Storage of the two name arrays (the names themselves are the tree's own texts).
    std::vector<const char*> m_vLeafNames, m_vFrondNames;
};

class CArbolixRT
{
public:
    // Tree model files above this size are refused before they are read (real models are a
    // few megabytes at most).
    static constexpr std::size_t c_nMaxTreeFileBytes = 256u << 20;

    // Geometry flags of GetGeometry.
    enum EGeometryFlags : unsigned
    {
        BranchGeometry = 1u << 0,
        FrondGeometry = 1u << 1,
        LeafGeometryFlag = 1u << 2,
        BillboardGeometryFlag = 1u << 3,
        SimpleBillboardOverride = 1u << 4,
        SingleBillboardImage = 1u << 5,
        AllGeometry = BranchGeometry | FrondGeometry | LeafGeometryFlag | BillboardGeometryFlag
    };
    enum EEvent
    {
        WindChanged = 0,
        CameraChanged = 1
    };

    CArbolixRT();
    ~CArbolixRT();
    CArbolixRT(const CArbolixRT&) = delete;
    CArbolixRT& operator=(const CArbolixRT&) = delete;

    // Process-wide settings.
    static const char* GetLastErrorText();
    static void SetBillboardLod(bool bEnabled);
    static void SetTexCoordFlip(bool bFlip);
    static bool GetTexCoordFlip();
    static bool SetCamera(const float* pPosition, const float* pDirection);
    static bool GetCamera(float* pPosition, float* pDirection);
    static void SetTime(float fSeconds);
    static void SetNumWindMatrices(int nCount);
    // Values of shared wind matrix nIndex (16 floats, row-major, for row vectors).
    static bool SetWindMatrix(int nIndex, const float* pMatrix);
    static void SetLightEnabled(int nIndex, bool bEnabled);
    static void SetLightAttributes(int nIndex, const float* pAttributes);
    static void NotifyAllTreesOfEvent(int nEvent);
    // Trees alive now: the process-wide list that events reach.
    static std::size_t LiveTreeCount();

    // Loading and growing.
    bool LoadTree(const char* pFilename);
    bool LoadTree(const unsigned char* pBlock, unsigned int nNumBytes);
    bool SetBranchLightingMethod(int nMethod);
    bool SetLeafLightingMethod(int nMethod);
    bool SetFrondLightingMethod(int nMethod);
    bool SetBranchWindMethod(int nMethod);
    bool SetFrondWindMethod(int nMethod);
    bool SetLeafWindMethod(int nMethod);
    bool SetLocalMatrices(int nStart, int nCount);
    void SetLeafRocking(bool bEnabled);
    bool Compute(const float* pTransform = nullptr, unsigned int nSeed = 1, bool bCompositeStrips = true);
    bool DeleteTransientData();
    void SetStoredValues(float fB, float fA);

    // Level of detail and wind.
    bool SetWindStrength(float fStrength, const float* pRockAngles = nullptr, const float* pRustleAngles = nullptr,
                         int nCount = 0);
    bool SetLodLevel(float fLod);
    float GetLodLevel() const;
    std::uint16_t GetBranchLodCount() const;
    std::uint16_t GetFrondLodCount() const;
    std::uint16_t GetLeafLodCount() const;
    int GetBranchTriangleCount(float fLod = -1.0f) const;
    int GetFrondTriangleCount(float fLod = -1.0f) const;
    int GetLeafTriangleCount(float fLod = -1.0f) const;

    // Reading results.
    bool GetBoundingBox(float* pBox) const;
    float GetBillboardWidth() const;
    const float* GetBranchMaterial() const;
    const float* GetLeafMaterial() const;
    const float* GetFrondMaterial() const;
    const float* GetLeafBillboardTable(unsigned int* pCount);
    const float* GetLeafLodSizeAdjustments();
    bool ComputeLeafStaticLighting();
    int GetCollisionObjectCount() const;
    bool GetCollisionObject(int nIndex, int* pType, float* pPosition, float* pDimensions) const;
    bool GetTextures(TreeTextures& rTextures) const;
    bool GetGeometry(TreeGeometry& rGeometry, unsigned int uiFlags, int nBranchLod = -1, int nFrondLod = -1,
                     int nLeafLod = -1);
    int GetUserTextCount() const;
    const char* GetUserText(int nIndex) const;
    unsigned int GetSeed() const;
    int GetBillboardImageCount() const;
    bool GetHorizontalBillboard() const;
    bool Get360Billboards() const;
    float GetTreeSize() const;

    struct SImpl;

private:
    std::unique_ptr<SImpl> m_pImpl;
};
