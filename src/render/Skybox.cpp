/*
 * Builds a small textured box in memory, uploads it and draws it around the camera. BuildGeometry
 * makes the vertices and indices on the CPU, and Load copies them to the GPU buffers once the
 * textures are there. Render draws the four walls and then the top, each group with its own
 * texture. RenderSky puts that draw inside an effect pass and supplies the translation to the
 * camera. Until Load has run, Render returns without drawing.
 */
#include "render/Skybox.h"

#include "core/DataPath.h"
#include "core/ForestConfig.h"

namespace
{
constexpr DWORD c_dwOpaqueWhite = 0xffffffff;

SSkyboxVertex Vertex(float x, float y, float z, float u, float v)
{
    return {{x, y, z}, c_dwOpaqueWhite, {u, v}};
}

// The offsets follow SSkyboxVertex: position at 0, colour at 12, texture coordinates at 16, with a
// stride of 24. A change to the struct needs the same change here.
void Describe(CVertexBuffer& cBuffer)
{
    const int nStride = static_cast<int>(sizeof(SSkyboxVertex));
    cBuffer.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, nStride, 0);
    cBuffer.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, nStride, 12);
    cBuffer.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, nStride, 16);
}
}

SSkyboxGeometry CSkybox::BuildGeometry(unsigned uiWrapWidth)
{
    SSkyboxGeometry s;
    // A quarter texel in u, which keeps filtering away from the neighbouring wall's part of the
    // texture: a width of 1024 gives 0.25 / 1024, about 0.00024. Width 0 counts as 1 to avoid a
    // division by zero.
    const float e = 0.25f / static_cast<float>(uiWrapWidth > 0 ? uiWrapWidth : 1);
    const float h = c_fHalfSize;
    // Each side runs from its start corner to its end corner, going round the box.
    const float afSides[4][4] = {
        {-h, h, h, h},   // y = 10, x from -10 to 10
        {h, h, h, -h},   // x = 10, y from 10 to -10
        {h, -h, -h, -h}, // y = -10, x from 10 to -10
        {-h, -h, -h, h}, // x = -10, y from -10 to 10
    };
    for (int k = 0; k < 4; ++k)
    {
        // Each wall takes a quarter of the wrap texture: k = 1 runs from 0.25 + e to 0.5 - e.
        const float u0 = k * 0.25f + e, u1 = (k + 1) * 0.25f - e;
        const float* p = afSides[k];
        s.m_vSideVertices.push_back(Vertex(p[0], p[1], h, u0, e));
        s.m_vSideVertices.push_back(Vertex(p[0], p[1], -h, u0, 1.0f - e));
        s.m_vSideVertices.push_back(Vertex(p[2], p[3], -h, u1, 1.0f - e));
        s.m_vSideVertices.push_back(Vertex(p[2], p[3], h, u1, e));
        // Four vertices per wall: wall 2 starts at vertex 8 and uses 8, 9, 10 and 8, 10, 11.
        const unsigned short usBase = static_cast<unsigned short>(4 * k);
        for (unsigned short us : {0, 1, 2, 0, 2, 3})
            s.m_vSideIndices.push_back(static_cast<unsigned short>(usBase + us));
    }
    s.m_vTopVertices = {Vertex(-h, -h, h, e, e), Vertex(-h, h, h, e, 1.0f - e), Vertex(h, h, h, 1.0f - e, 1.0f - e),
                        Vertex(h, -h, h, 1.0f - e, e)};
    s.m_vTopIndices = {0, 1, 2, 0, 2, 3};
    return s;
}

void CSkybox::Load(const std::string& strDataDirectory)
{
    m_cWrapTexture.Load(JoinPath(strDataDirectory, CForestConfig::SkyboxWrap()).c_str());
    m_cTopTexture.Load(JoinPath(strDataDirectory, CForestConfig::SkyboxTop()).c_str());
    // The wrap texture must be loaded by now, because its width sets the inset.
    SSkyboxGeometry s = BuildGeometry(m_cWrapTexture.GetWidth());
    Describe(m_cSideVertices);
    m_cSideVertices.SetData(s.m_vSideVertices.data(),
                            static_cast<unsigned>(s.m_vSideVertices.size() * sizeof(SSkyboxVertex)), true);
    m_cSideIndices.SetData(s.m_vSideIndices.data(), static_cast<unsigned>(s.m_vSideIndices.size()));
    Describe(m_cTopVertices);
    m_cTopVertices.SetData(s.m_vTopVertices.data(),
                           static_cast<unsigned>(s.m_vTopVertices.size() * sizeof(SSkyboxVertex)), true);
    m_cTopIndices.SetData(s.m_vTopIndices.data(), static_cast<unsigned>(s.m_vTopIndices.size()));
    m_bLoaded = true;
}

void CSkybox::Render() const
{
    if (!m_bLoaded)
        return;
    CDevice* pDevice = CKelDx9::Device();
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    pDevice->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    // Clamping stops the filter at a texture's border from blending in the opposite edge.
    pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);

    m_cWrapTexture.Bind(0);
    m_cSideVertices.Bind();
    m_cSideIndices.Bind();
    m_cSideIndices.Draw(0);

    m_cTopTexture.Bind(0);
    m_cTopVertices.Bind();
    m_cTopIndices.Bind();
    m_cTopIndices.Draw(0);

    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    pDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
}

void RenderSky(CEffect* pEffect, const CSkybox& cSky, const float* pCameraPosition, bool bFog, SFrameStats& sStats)
{
    CDevice* pDevice = CKelDx9::Device();
    D3DXMATRIX mSkyboxTrans;
    D3DXMatrixTranslation(&mSkyboxTrans, pCameraPosition[0], pCameraPosition[1], pCameraPosition[2]);
    KEL_CHECK(pEffect->SetMatrix("g_mSkyboxTrans", &mSkyboxTrans));
    KEL_CHECK(pEffect->SetTechnique("TSkybox"));
    UINT uiPasses = 0;
    KEL_CHECK(pEffect->Begin(&uiPasses, 0));
    KEL_CHECK(pEffect->BeginPass(0));
    // The camera is inside the box, so no wall may be dropped for its winding.
    pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    pDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    pDevice->SetRenderState(D3DRS_FOGENABLE, bFog ? TRUE : FALSE);
    cSky.Render();
    // Fixed numbers that follow Render and BuildGeometry: 24 / 3 = 8 wall triangles plus 6 / 3 = 2
    // for the top.
    sStats.m_nDrawCalls += 2;
    sStats.m_nTerrainTriangles += 10;
    pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    pDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    KEL_CHECK(pEffect->EndPass());
    KEL_CHECK(pEffect->End());
}
