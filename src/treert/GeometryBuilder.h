#pragma once
// The geometry builder shared by branches and fronds: vertex arrays and per-level strip sets.

#include "treert/TreeModel.h"

#include <cstdint>
#include <vector>

// Largest vertex count a 16-bit index array can address.
constexpr int c_nMaxVertices = 65535;

// Vertex arrays and per-level strip sets of branches (and, through the same operations,
// of fronds).
class CGeometryBuilder
{
public:
    struct SLod
    {
        std::vector<std::vector<std::uint16_t>> m_vStrips;
        std::vector<std::uint16_t> m_vLengths;
        std::vector<const std::uint16_t*> m_vPointers;
        int m_nTriangles = 0;
        bool m_bWindUpToDate = false;
    };
    struct SVertex
    {
        CVec3 m_cPosition, m_cNormal, m_cBinormal, m_cTangent;
        float m_fS = 0.0f, m_fT = 0.0f;
        std::uint32_t m_uiColor = 0xFFFFFFFFu;
        float m_fWindWeight = 0.0f;
        std::uint8_t m_ucWindIndex = 0;
    };

    explicit CGeometryBuilder(const char* szKind) : m_szKind(szKind) { }
    void Configure(bool bStaticLighting, int nWindMethod);

    int VertexCount() const { return static_cast<int>(m_vCoords.size() / 3); }
    // Appends one vertex (throws once the 16-bit index range is used up).
    void AddVertex(const SVertex& v);
    // Throws as AddVertex would when nMore vertices do not fit.
    void CheckRoom(int nMore) const;
    // Room for nCount more vertices in every array this builder keeps (null where it keeps
    // none), every entry left for the caller to fill.
    struct SVertexSpan
    {
        float* m_pCoords = nullptr;
        float* m_pRestCoords = nullptr;
        std::uint32_t* m_pColors = nullptr;
        float* m_pNormals = nullptr;
        float* m_pBinormals = nullptr;
        float* m_pTangents = nullptr;
        float* m_pTexCoords = nullptr;
        float* m_pWindWeights = nullptr;
        std::uint8_t* m_pWindIndices = nullptr;
    };
    SVertexSpan AppendVertices(int nCount);
    void SetLodCount(int nCount);
    int LodCount() const { return static_cast<int>(m_vLods.size()); }
    void AddStrip(int nLod, std::vector<std::uint16_t> vStrip);
    void ClearStrips(int nLod);
    int TriangleCount(int nLod) const;
    // Concatenates the strips of every level into one (more only past 65535 indices).
    void JoinStrips();
    void Transform(const CTransform& m);
    void Extend(CRegion& r) const;
    // Bends the vertices of one level from their rest positions.
    void WindUpdate(int nLod);
    void MarkWindStale();
    bool HasGeometry() const { return !m_vCoords.empty(); }
    void RefreshPointers(int nLod);

    std::vector<float> m_vCoords, m_vRestCoords, m_vNormals, m_vBinormals, m_vTangents;
    std::vector<float> m_vTexCoords, m_vShadowCoords, m_vWindWeights;
    std::vector<std::uint32_t> m_vColors;
    std::vector<std::uint8_t> m_vWindIndices;
    std::vector<SLod> m_vLods;
    bool m_bStaticLighting = false;
    bool m_bWindData = false;
    int m_nWindMethod = 2;

private:
    const char* m_szKind;
};
