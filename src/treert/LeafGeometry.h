#pragma once
// Leaf cards: the leaf LOD lists made by pairing, the per-level corner tables turned
// toward the camera and rocked by the wind, and the records GetGeometry hands out.

#include "treert/ArbolixRT.h"
#include "treert/TreeGrowth.h"

#include <array>
#include <cstdint>
#include <vector>

// Builds lists 1..count-1 from list 0 by pairing nearby leaves (list 0 stays as it is).
void BuildLeafLodLists(std::vector<std::vector<CLodLeaf>>& vLists, const CLeafInfo& rInfo, float fLodSizeFactor,
                       float fReduction);

// Lights every leaf of every list from the enabled lights, seen from the tree centre.
void LightLeaves(std::vector<std::vector<CLodLeaf>>& vLists, const CLightingInfo& rLighting, const CVec3& cCentre);

// Azimuth and pitch offsets of the 30 leaf rock slots, in degrees.
extern const float c_afLeafRockOffsets[30];

class CLeafBuilder
{
public:
    // Takes the leaves of every level; draws the per-group phase table.
    void Setup(const std::vector<std::vector<CLodLeaf>>& vLists, const CLeafInfo& rInfo, const CLightingInfo& rLighting,
               const CWindEngine& rWind, float fLodSizeFactor);
    // Leaf texture i's composite coordinates (entry 2i as given, entry 2i+1 mirrored).
    void ApplyCompositeCoords(int nTexture, const TexCoords8& afCoords, bool bFlip);
    void Transform(const CTransform& m);
    void MarkStale();
    // Takes the colours of freshly lit lists.
    void UpdateColors(const std::vector<std::vector<CLodLeaf>>& vLists);

    int LodCount() const { return static_cast<int>(m_vLods.size()); }
    int LeafCount(int nLod) const { return nLod >= 0 && nLod < LodCount() ? static_cast<int>(m_vLods[nLod].m_vPositions.size() / 3) : 0; }
    // Fills r for level nLod (rebuilding its tables when stale); false when there is none.
    bool Fill(LeafGeometry& r, int nLod, const CWindEngine& rWind);
    // Corner table of level 0 and its size in floats.
    const float* BillboardTable(unsigned* pCount, const CWindEngine& rWind);
    const std::vector<float>& Positions(int nLod) const { return m_vLods[nLod].m_vPositions; }

private:
    struct SLod
    {
        std::vector<std::uint8_t> m_vEntries, m_vCornerIndices, m_vWindIndices;
        std::vector<float> m_vPositions, m_vRestPositions, m_vNormals, m_vTangents, m_vBinormals, m_vWindWeights;
        std::vector<std::uint32_t> m_vColors;
        std::vector<const float*> m_vTexCoordPointers, m_vCornerPointers;
        std::vector<float> m_vCorners; // T x 2 x G entries of 4 corners x 4 floats
        bool m_bComputed = false;
    };
    void Rebuild(int nLod, const CWindEngine& rWind);
    CRotTransform RockMatrix(int c, const CWindEngine& rWind) const;

    int m_nGroups = 3;
    int m_nTextures = 0;
    std::vector<std::array<float, 4>> m_vTextureShapes; // origin x, y, width, height
    std::vector<TexCoords8> m_vTexCoords;               // per texture entry
    std::vector<float> m_vPhases;                        // per angle group
    std::vector<SLod> m_vLods;
    float m_fLodSizeFactor = 0.5f;
    float m_fScale = 1.0f; // size scale of a transform
    bool m_bCpuWind = false;
};
