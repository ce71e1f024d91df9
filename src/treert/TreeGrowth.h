#pragma once
// Internal parts of the tree runtime: process-wide settings, static lighting, the wind
// engine values, the frond recorder and the branch generator that grows a tree from its
// model (the geometry builder they fill is in GeometryBuilder.h).

#include "treert/GeometryBuilder.h"
#include "treert/TreeModel.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

using Matrix16 = std::array<float, 16>;

struct SLight
{
    std::array<float, 16> m_afAttributes { };
    bool m_bEnabled = false;
};

// Settings shared by every tree object.
struct SRuntimeGlobals
{
    std::vector<Matrix16> m_vWindMatrices;
    std::array<SLight, 8> m_asLights { };
    bool m_bTexCoordFlip = false;
    bool m_bBillboardLod = false;
    bool m_bWindWeightFlag = false; // token 22000
    unsigned m_uiWindGroupCounter = 0;
    float m_afCameraPos[3] = { 0.0f, 0.0f, 0.0f };
    float m_afCameraDir[3] = { 1.0f, 0.0f, 0.0f };
    float m_fTime = 0.0f;
    SRuntimeGlobals();
};
SRuntimeGlobals& RuntimeGlobals();

// Unit direction from p toward light l and the light's attenuation there (1 when directional).
CVec3 LightDirection(const SLight& l, const CVec3& p, float& fAttenuation);
// Colour of a vertex lit by the enabled lights (red in the low byte, alpha 0xFF).
std::uint32_t ComputeVertexColor(const CVec3& cPosition, const CVec3& cNormal, const CLightingInfo::Material& afMaterial);
std::uint32_t PackColor(float fR, float fG, float fB, float fA = 1.0f);

struct CWindEngine
{
    float m_fPhase = 0.0f;
    float m_fStrength = 0.25f;
    int m_nBranchMethod = 2, m_nFrondMethod = 2, m_nLeafMethod = 2;
    bool m_bLeafRocking = true;
    float m_fRockAmplitudeFactor = 0.5f, m_fRockSpeedFactor = 0.5f;
    float m_fRockSpeed = 0.0f, m_fRockAmplitude = 0.0f;
    int m_nLocalStart = 0, m_nLocalCount = 4;
    int m_nAngleTableCount = 0;
    const float* m_pRockAngles = nullptr;
    const float* m_pRustleAngles = nullptr;
    float m_fRockScale = 1.0f, m_fRustleScale = 1.0f;

    std::uint8_t MatrixIndex(unsigned uiGroup) const;
};

struct SSection
{
    CVec3 m_cDirection, m_cCentre;
    float m_fRadius = 0.0f;
    CRotTransform m_cFrame;
    float m_fDistance = 0.0f;
    float m_fRigidity = 1.0f;
    float m_fT = 0.0f;
};

struct SFlare
{
    float m_fAngle, m_fWidth, m_fRadialExponent, m_fLength, m_fLengthExponent, m_fScale;
};

struct SBranchNode
{
    SBranchNode* m_pParent = nullptr;
    float m_fPosOnParent = 0.0f;
    std::vector<std::unique_ptr<SBranchNode>> m_vChildren;
    int m_nLevel = 0;
    int m_nSections = 0;
    int m_nSides = 0;
    int m_nFirstVertex = 0;
    int m_nStrip = -1; // its strip among those of the first level of detail
    bool m_bHasGeometry = false;
    std::vector<SSection> m_vSections;
    std::vector<SFlare> m_vFlares;
    float m_fSize = 0.0f;
    float m_fImportance = 0.0f;
};

// One frond recorded while growing.
struct SFrondSection
{
    CVec3 m_cCentre;
    CRotTransform m_cFrame;
    float m_fRadius;
    float m_fWindWeight;
    std::uint8_t m_ucWindIndex;
};
struct SFrondRecord
{
    std::vector<SFrondSection> m_vSections;
    float m_fLength = 0.0f, m_fWidth = 0.0f, m_fAngleOffset = 0.0f, m_fSize = 0.0f, m_fImportance = 0.0f;
    int m_nTexture = 0;
    int m_nFirstVertex = 0;
};

// Frond values and the fronds recorded while growing.
class CFrondEngine
{
public:
    void StartFrond();
    void AddSection(const SFrondSection& s);
    void EndFrond(float fBaseRadius);
    void Clear() { m_vRecords.clear(); m_vVertexTextures.clear(); }
    // Ranks the recorded fronds, meshes them into rBuilder and builds its level strips.
    void Compute(CGeometryBuilder& rBuilder, const CLightingInfo& rLighting);
    // Maps the unit coordinates of frond texture i's vertices into a composite rectangle.
    void ApplyCompositeCoords(CGeometryBuilder& rBuilder, int nTexture, const TexCoords8& afCoords, bool bFlip) const;

    SFrondValues m_sValues;
    std::vector<SFrondRecord> m_vRecords;
    std::vector<int> m_vVertexTextures; // frond texture of every vertex
};

// Everything growing produces besides the builders' arrays.
struct SGrowthResult
{
    std::unique_ptr<SBranchNode> m_pTrunk;
    std::vector<CLodLeaf> m_vLeaves;
    float m_fTreeSize = 0.0f;
};

// Grows the tree of rModel with the given seed into the branch builder (and records
// fronds), then builds the branch level-of-detail strip sets.
SGrowthResult GrowTree(STreeModel& rModel, unsigned uiSeed, CGeometryBuilder& rBranches, CFrondEngine& rFronds,
                       const CWindEngine& rWind, const CLightingInfo& rLighting);
