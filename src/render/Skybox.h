#pragma once
// The sky box: four side walls sharing one wrap-around texture and a top, a box of half
// size 10 drawn around the camera before anything else.

#include "core/FrameStats.h"
#include "platform/gfx/Effect.h"
#include "render/KelDx9.h"

#include <array>
#include <string>
#include <vector>

// One sky vertex: position, opaque white diffuse, texture coordinates (24 bytes).
struct SSkyboxVertex
{
    float m_afPosition[3];
    DWORD m_dwColor;
    float m_afTexCoord[2];
};
static_assert(sizeof(SSkyboxVertex) == 24);

struct SSkyboxGeometry
{
    std::vector<SSkyboxVertex> m_vSideVertices; // 16
    std::vector<unsigned short> m_vSideIndices; // 24
    std::vector<SSkyboxVertex> m_vTopVertices;  // 4
    std::vector<unsigned short> m_vTopIndices;  // 6
};

class CSkybox
{
public:
    static constexpr float c_fHalfSize = 10.0f;

    // Loads the environment's wrap and top textures from the data directory (joined with
    // one '/', whatever slashes the names bring), then builds the buffers. A missing
    // texture ends the program.
    void Load(const std::string& strDataDirectory);
    // Draws the box with depth test and writes off; sampler 0 clamps while it draws and
    // wraps afterwards. Sets no shader of its own.
    void Render() const;

    bool IsLoaded() const { return m_bLoaded; }

    // The box for a wrap texture of the given width in pixels (the texture edges are inset
    // by a quarter texel).
    static SSkyboxGeometry BuildGeometry(unsigned uiWrapWidth);

private:
    CTexture m_cWrapTexture;
    CTexture m_cTopTexture;
    CVertexBuffer m_cSideVertices;
    CIndexBuffer m_cSideIndices;
    CVertexBuffer m_cTopVertices;
    CIndexBuffer m_cTopIndices;
    bool m_bLoaded = false;
};

// The sky as the frame draws it: technique "TSkybox" with "g_mSkyboxTrans" moving the box
// to the camera, culling off, vertex colours on, lighting off, fog as the forest says.
// Counts 2 draws and 10 triangles. A failing effect call ends the program with its text.
void RenderSky(CEffect* pEffect, const CSkybox& cSky, const float* pCameraPosition, bool bFog, SFrameStats& sStats);
