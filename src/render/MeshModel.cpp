/*
 * Turns a parsed mesh file into Direct3D buffers and draws it. Load reads the file into a
 * temporary SMeshFileData, copies out the box, materials and textures, settles the model's kind,
 * and only then builds the vertex buffer, whose layout depends on that kind, and one index buffer
 * per group. Draw relies on those results and takes the first group only. SetMeshTechnique stands
 * apart from the single models: it opens and closes the effect pass in which Draw calls with that
 * effect belong, and keeps its state in one static shared by all models.
 */
#include "render/MeshModel.h"

#include "core/DataPath.h"
#include "core/ErrorReport.h"
#include "math/Matrix.h"
#include "platform/gfx/Effect.h"

#include <algorithm>

namespace
{
#pragma pack(push, 1)
// Packed to 32 bytes and used for both the standard and the sphere-mapped kind. The offsets of the
// fields must agree with the SetAttribute calls in BuildVertexBuffer.
struct SStandardVertex
{
    float m_afPosition[3];
    float m_afNormal[3];
    float m_afTexCoord0[2];
};
struct SColorBumpVertex
{
    float m_afPosition[3];
    std::uint32_t m_uiDiffuse;
    float m_afTexCoord0[2];
};
struct SFrameBumpVertex
{
    float m_afPosition[3];
    float m_afNormal[3];
    float m_afTexCoord0[2];
    float m_afBinormal[3];
    float m_afTangent[3];
};
#pragma pack(pop)
// These sizes are repeated as literal strides in BuildVertexBuffer, so a changed field has to be
// followed there too.
static_assert(sizeof(SStandardVertex) == 32 && sizeof(SColorBumpVertex) == 24 && sizeof(SFrameBumpVertex) == 56);

// The first texture coordinate pair of a vertex: (t1, -t2).
void TexCoord(const SMeshFileVertex& v, float* pOut)
{
    // The reader rejects vertices without a triple, so index 0 exists. The triple (9, 0.25, 0.75)
    // gives (0.25, -0.75); its first value is ignored.
    pOut[0] = v.m_vTexCoords[0][1];
    pOut[1] = -v.m_vTexCoords[0][2];
}

// Expresses the first light's direction in the vertex's own frame and packs it as a colour:
// tangent in bits 16-23, binormal in 8-15, normal in 0-7, alpha full. The light is read while the
// model loads, so a later change to the light table does not reach vertices already built.
std::uint32_t PackLightDirection(const SMeshFileVertex& v)
{
    const float* L = GetLightTable().m_asRecords[0].m_afValues;
    auto channel = [L](const float* a) {
        const float fDot = L[0] * a[0] + L[1] * a[1] + L[2] * a[2];
        // Maps a dot product from -1..1 to 0..255, cutting the fraction: 0 gives 127 and 1 gives
        // 255. A light along the normal of an orthogonal unit frame thus packs to 0xff7f7fff. The
        // clamp keeps vectors longer than unit length from spilling into the neighbouring channel.
        return static_cast<std::uint32_t>(std::clamp((fDot + 1.0f) * 0.5f * 255.0f, 0.0f, 255.0f));
    };
    return 0xff000000u | (channel(v.m_afTangent) << 16) | (channel(v.m_afBinormal) << 8) | channel(v.m_afNormal);
}

template <typename T>
void Upload(CVertexBuffer& rBuffer, const std::vector<T>& v)
{
    rBuffer.SetData(v.data(), static_cast<unsigned>(v.size() * sizeof(T)), true);
}
} // namespace

int CMeshModel::s_nMode = 0;

// Fills the model in a fixed order: groups first, then the kind, then the vertex buffer that needs
// the kind, then the index buffers that need the groups.
bool CMeshModel::Load(const char* pFilename, bool bBump)
{
    m_strFilename = pFilename;
    SMeshFileData sData;
    const SMeshReadOutcome sOutcome = ReadMeshModelFile(pFilename, sData);
    switch (sOutcome.m_eResult)
    {
    // The one failure handed back to the caller. Only the filename has been changed by this point.
    case EMeshReadResult::NoMagic:
        return false;
    case EMeshReadResult::NotOpened:
    case EMeshReadResult::Malformed:
        FatalError("Failed to load model [%s]\n\n%s\n", pFilename, sOutcome.m_strError.c_str());
    case EMeshReadResult::Loaded:
        break;
    }

    m_fUnused = sData.m_fUnused;
    std::copy(sData.m_afBoxMin, sData.m_afBoxMin + 3, m_afBoundingBox);
    std::copy(sData.m_afBoxMax, sData.m_afBoxMax + 3, m_afBoundingBox + 3);

    m_vGroups.clear();
    m_vGroups.resize(sData.m_vGroups.size());
    for (std::size_t g = 0; g < sData.m_vGroups.size(); ++g)
    {
        const SMeshFileGroup& rIn = sData.m_vGroups[g];
        SMeshGroup& rOut = m_vGroups[g];
        const SMeshFileMaterial& m = rIn.m_sMaterial;
        // SetFromArray gets diffuse before ambient, while the file stores ambient first, so the
        // colours are reordered here by name.
        const float afColours[13] = {m.m_afDiffuse[0],  m.m_afDiffuse[1],  m.m_afDiffuse[2],  m.m_afAmbient[0],
                                     m.m_afAmbient[1],  m.m_afAmbient[2],  m.m_afSpecular[0], m.m_afSpecular[1],
                                     m.m_afSpecular[2], m.m_afEmissive[0], m.m_afEmissive[1], m.m_afEmissive[2],
                                     m.m_fPower};
        rOut.m_cMaterial.SetFromArray(afColours);
        rOut.m_cMaterial.SetAlpha(m.m_fAlpha);
        for (const SMeshFileTexture& t : rIn.m_vTextures)
        {
            SMeshTexture sTexture;
            sTexture.m_nType = t.m_nType;
            sTexture.m_nCoordSet = t.m_nCoordSet;
            sTexture.m_cTexture.Load(DataFilePath("meshes/" + t.m_strName).c_str());
            rOut.m_cMaterial.m_vTextures.push_back(sTexture);
        }
        rOut.m_vIndices = rIn.m_vIndices;
    }

    // Must precede BuildVertexBuffer, which picks stride and attributes from m_nKind.
    // MeshModelKind never returns 3; that kind arises only from the bump flag here.
    m_nKind = MeshModelKind(sData);
    if (m_nKind == KIND_BUMP_COLORS && bBump)
        m_nKind = KIND_BUMP_FRAME;
    BuildVertexBuffer(sData);

    // Kept parallel to m_vGroups, one buffer for each group at the same index; Draw depends on
    // this when it takes entry 0.
    m_vpIndexBuffers.clear();
    for (const SMeshGroup& rGroup : m_vGroups)
    {
        m_vpIndexBuffers.push_back(std::make_unique<CIndexBuffer>());
        const std::vector<std::uint16_t> vStrip = JoinMeshStrips(rGroup.m_vIndices);
        m_vpIndexBuffers.back()->SetData(vStrip.data(), static_cast<unsigned>(vStrip.size()));
    }
    m_bLoaded = true;
    return true;
}

void CMeshModel::BuildVertexBuffer(const SMeshFileData& rData)
{
    const std::vector<SMeshFileVertex>& vIn = rData.m_vVertices;
    CVertexBuffer& b = m_cVertexBuffer;
    // Kinds 1 and 4 share the 32-byte layout, since sphere mapping differs only in textures and
    // render states, not in vertex data.
    const int nStride = m_nKind == KIND_BUMP_COLORS ? 24 : m_nKind == KIND_BUMP_FRAME ? 56 : 32;
    b.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, nStride, 0);
    switch (m_nKind)
    {
    case KIND_BUMP_COLORS:
    {
        b.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, 24, 12);
        b.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, 24, 16);
        std::vector<SColorBumpVertex> v(vIn.size());
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            std::copy(vIn[i].m_afPosition, vIn[i].m_afPosition + 3, v[i].m_afPosition);
            v[i].m_uiDiffuse = PackLightDirection(vIn[i]);
            TexCoord(vIn[i], v[i].m_afTexCoord0);
        }
        Upload(b, v);
        break;
    }
    case KIND_BUMP_FRAME:
    {
        b.SetAttribute(VERTEX_ATTRIB_NORMAL, 3, VERTEX_ATTRIB_TYPE_FLOAT, 56, 12);
        b.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, 56, 24);
        // The binormal and tangent travel as three-component texture coordinates 1 and 2, at
        // offsets 32 and 44 behind the 12 + 12 + 8 bytes of position, normal and first
        // coordinates.
        b.SetAttribute(VERTEX_ATTRIB_TEXCOORD1, 3, VERTEX_ATTRIB_TYPE_FLOAT, 56, 32);
        b.SetAttribute(VERTEX_ATTRIB_TEXCOORD2, 3, VERTEX_ATTRIB_TYPE_FLOAT, 56, 44);
        std::vector<SFrameBumpVertex> v(vIn.size());
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            std::copy(vIn[i].m_afPosition, vIn[i].m_afPosition + 3, v[i].m_afPosition);
            std::copy(vIn[i].m_afNormal, vIn[i].m_afNormal + 3, v[i].m_afNormal);
            TexCoord(vIn[i], v[i].m_afTexCoord0);
            std::copy(vIn[i].m_afBinormal, vIn[i].m_afBinormal + 3, v[i].m_afBinormal);
            std::copy(vIn[i].m_afTangent, vIn[i].m_afTangent + 3, v[i].m_afTangent);
        }
        Upload(b, v);
        break;
    }
    default:
    {
        b.SetAttribute(VERTEX_ATTRIB_NORMAL, 3, VERTEX_ATTRIB_TYPE_FLOAT, 32, 12);
        b.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, 32, 24);
        std::vector<SStandardVertex> v(vIn.size());
        for (std::size_t i = 0; i < v.size(); ++i)
        {
            std::copy(vIn[i].m_afPosition, vIn[i].m_afPosition + 3, v[i].m_afPosition);
            std::copy(vIn[i].m_afNormal, vIn[i].m_afNormal + 3, v[i].m_afNormal);
            TexCoord(vIn[i], v[i].m_afTexCoord0);
        }
        Upload(b, v);
        break;
    }
    }
}

int CMeshModel::Draw(CEffect* pEffect, bool bBuffersBound)
{
    // An unloaded model has no groups and ends here with 0 triangles. The test also guards the
    // uses of texture 0 and index buffer 0 below.
    if (m_vGroups.empty() || m_vGroups[0].m_cMaterial.m_vTextures.empty())
        return 0;
    m_vGroups[0].m_cMaterial.SetMaterial();
    CDevice* pDevice = CKelDx9::Device();
    if (pEffect)
    {
        KEL_CHECK(pEffect->SetVector("g_vMaterialAmbient", &D3DXVECTOR4(m_vGroups[0].m_cMaterial.GetAmbient( ))));
        KEL_CHECK(pEffect->SetVector("g_vMaterialDiffuse", &D3DXVECTOR4(m_vGroups[0].m_cMaterial.GetDiffuse( ))));
        KEL_CHECK(pEffect->SetTexture("g_texLayer0", m_vGroups[0].m_cMaterial.m_vTextures[0].GetTexture( )));
        // The kind was decided by group 0's textures, so it has the second texture it names.
        if (m_nKind == KIND_BUMP_COLORS || m_nKind == KIND_BUMP_FRAME)
            KEL_CHECK(pEffect->SetTexture("g_texMeshNormalMap", m_vGroups[0].m_cMaterial.m_vTextures[1].GetTexture( )));
        else if (m_nKind == KIND_SPHERE_MAPPED)
        {
            KEL_CHECK(pEffect->SetTexture("g_texSphereMap", m_vGroups[0].m_cMaterial.m_vTextures[1].GetTexture( )));
            // With COLORVERTEX off, fixed-function lighting takes its colours from the material
            // set above instead of from the vertices.
            pDevice->SetRenderState(D3DRS_COLORVERTEX, FALSE);
            pDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
        }
        // Parameters set while a pass is open reach the device only through CommitChanges; without
        // it the draw would use the previous mesh's textures and colours.
        KEL_CHECK(pEffect->CommitChanges( ));
    }
    else
    {
        // Clears shaders left by earlier drawing, which would otherwise process this mesh in place
        // of the fixed pipeline.
        pDevice->SetVertexShader(nullptr);
        pDevice->SetPixelShader(nullptr);
    }
    // The flag covers the vertex buffer alone, for a caller that has already bound it; the index
    // buffer is bound on every call.
    if (!bBuffersBound)
        m_cVertexBuffer.Bind();
    const CIndexBuffer& rIndices = *m_vpIndexBuffers[0];
    rIndices.Bind();
    return rIndices.Draw(1);
}

// Moves from one mode to another by closing the pass of the old mode and opening that of the new.
// The same effect must be passed throughout, and a final call with mode 0 is needed to close the
// last pass.
void CMeshModel::SetMeshTechnique(CEffect* pEffect, int nMode)
{
    if (nMode == s_nMode)
        return;
    // Modes 1 and 2 are those that left a pass open. Going from 1 to 2 ends the standard pass
    // before the bump-mapped technique is set; going from 0 to 1 has nothing to end.
    if (s_nMode == 1 || s_nMode == 2)
    {
        KEL_CHECK(pEffect->EndPass( ));
        KEL_CHECK(pEffect->End( ));
    }
    s_nMode = nMode;
    if (nMode != 1 && nMode != 2)
        return;
    if (nMode == 1)
        KEL_CHECK(pEffect->SetTechnique("TStandardMesh"));
    else
        KEL_CHECK(pEffect->SetTechnique("TBumpmappedMesh"));
    UINT uiNumPasses = 0;
    // Flag 0 makes D3DX save the device state here and restore it in End. Only pass 0 of the
    // technique is run, whatever count comes back.
    KEL_CHECK(pEffect->Begin(&uiNumPasses, 0));
    KEL_CHECK(pEffect->BeginPass(0));
}
