#pragma once
// Mesh models (rocks, props, helicopter parts): one static vertex buffer in the layout of the
// model's kind, one strip index buffer per group, and the groups' materials and textures.

#include "render/KelDx9.h"
#include "render/MeshModelFile.h"

#include <memory>
#include <string>
#include <vector>

class CEffect;

struct SMeshTexture
{
    CTexture m_cTexture;
    int m_nType = 0;      // 1: normal map
    int m_nCoordSet = 0;  // -1: sphere-mapped
    int m_nUnused = 9999;
    CGfxTexture* GetTexture() const { return m_cTexture.GetTexture(); }
};

// A group's colours and power with its textures.
class CMeshMaterial : public CMaterial
{
public:
    std::vector<SMeshTexture> m_vTextures;
};

struct SMeshGroup
{
    CMeshMaterial m_cMaterial;
    std::vector<int> m_vIndices; // strips, each ended by -1
};

class CMeshModel
{
public:
    enum EKind
    {
        KIND_STANDARD = 1,
        KIND_BUMP_COLORS = 2, // light direction baked into vertex colours
        KIND_BUMP_FRAME = 3,  // surface frame in the vertices
        KIND_SPHERE_MAPPED = 4
    };

    CMeshModel() = default;
    CMeshModel(const CMeshModel&) = delete;
    CMeshModel& operator=(const CMeshModel&) = delete;

    // False for a file without the magic (the model stays empty). A file that cannot be opened
    // or does not follow the format ends the program naming the path, as does a missing
    // texture. The bump flag selects kind 3 over kind 2.
    bool Load(const char* pFilename, bool bBump);

    // Draws the first group (with the effect's mesh parameters, or with the fixed pipeline when
    // pEffect is null) and returns the triangles drawn.
    int Draw(CEffect* pEffect, bool bBuffersBound);

    // The forest's mesh pass mode: 0 none, 1 standard, 2 bump-mapped. Switches techniques only
    // when the mode changes.
    static void SetMeshTechnique(CEffect* pEffect, int nMode);
    static int GetMeshTechnique() { return s_nMode; }

    // Min x, y, z, max x, y, z.
    const float* GetBoundingBox() const { return m_afBoundingBox; }
    int GetKind() const { return m_nKind; }
    bool IsLoaded() const { return m_bLoaded; }
    const CVertexBuffer& GetVertexBuffer() const { return m_cVertexBuffer; }
    const CIndexBuffer& GetIndexBuffer(std::size_t uiGroup) const { return *m_vpIndexBuffers[uiGroup]; }
    const std::string& GetFilename() const { return m_strFilename; }

    float m_fUnused = 0.0f;
    float m_afBoundingBox[6] = {0, 0, 0, 0, 0, 0};
    std::vector<SMeshGroup> m_vGroups;

private:
    void BuildVertexBuffer(const SMeshFileData& rData);

    int m_nKind = KIND_STANDARD;
    bool m_bLoaded = false;
    std::string m_strFilename;
    CVertexBuffer m_cVertexBuffer;
    std::vector<std::unique_ptr<CIndexBuffer>> m_vpIndexBuffers;

    static int s_nMode;
};
