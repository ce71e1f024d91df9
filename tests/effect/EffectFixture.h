#pragma once
// One offscreen device and the demo's effect shared by the effect tests (creating the effect
// links every program, which is the slow part), with helpers to draw a quad through a
// technique and read the pixels back.

#include "math/Matrix.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/EffectText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Every attribute a non-instanced technique reads: TEXCOORD0..3 carry four floats each.
struct SVertex
{
    float afPosition[3] = {0, 0, 0};
    float afNormal[3] = {0, 0, 1};
    D3DCOLOR dwDiffuse = 0xffffffff;
    float aafTexCoords[4][4] = {};
};
constexpr DWORD c_dwVertexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX4 | D3DFVF_TEXCOORDSIZE4(0) |
                                D3DFVF_TEXCOORDSIZE4(1) | D3DFVF_TEXCOORDSIZE4(2) | D3DFVF_TEXCOORDSIZE4(3);

struct SColour
{
    float r, g, b, a;
};

inline SColour Unpack(std::uint32_t uiPixel)
{
    return {((uiPixel >> 16) & 0xff) / 255.0f, ((uiPixel >> 8) & 0xff) / 255.0f, (uiPixel & 0xff) / 255.0f,
            (uiPixel >> 24) / 255.0f};
}

// An 8-bit channel as the texture or vertex colour delivers it.
inline float Channel(unsigned uiValue)
{
    return uiValue / 255.0f;
}

class CEffectTest : public ::testing::Test
{
public:
    static constexpr unsigned c_uiSize = 16;

    static void SetUpTestSuite();
    static void TearDownTestSuite();

protected:
    void SetUp() override;
    void TearDown() override;

    // Row-vector matrix from pixel coordinates (x right, y down, row 0 at the top) to clip
    // space, with clip depth fDepth and clip w fW.
    static D3DXMATRIX PixelProjection(float fDepth = 0.5f, float fW = 1.0f);
    static D3DXMATRIX Identity();
    static D3DXMATRIX Translation(float fX, float fY, float fZ);
    static D3DXMATRIX Scaling(float fScale);

    // A texture of the given A8R8G8B8 texels, top row first; released after the test.
    CGfxTexture* Texture(UINT uiWidth, UINT uiHeight, std::initializer_list<D3DCOLOR> lTexels);
    CGfxTexture* Solid(D3DCOLOR cColour) { return Texture(1, 1, {cColour}); }

    // The four corners of a rectangle in pixels, each a copy of sTemplate.
    static std::vector<SVertex> Quad(float fX0, float fY0, float fX1, float fY1, const SVertex& sTemplate);
    static std::vector<SVertex> Screen(const SVertex& sTemplate) { return Quad(-1, -1, c_uiSize + 1, c_uiSize + 1, sTemplate); }

    // Clears to transparent black and draws the strip with the technique into a 16 x 16
    // render-target texture; the parameters must be set before. Returns its pixels
    // (A8R8G8B8, row 0 at the top).
    std::vector<std::uint32_t> Draw(const char* szTechnique, const std::vector<SVertex>& vVertices);
    // The same into the current render target (the back buffer unless changed), not read back.
    void DrawOnly(const char* szTechnique, const std::vector<SVertex>& vVertices);
    static std::uint32_t At(const std::vector<std::uint32_t>& vPixels, unsigned uiX, unsigned uiY)
    {
        return vPixels[uiY * c_uiSize + uiX];
    }
    // A pixel shader made from one function of the effect text, as the renderers make them.
    CGfxPixelShader* EffectPixelShader(const char* szFunction);

    static std::unique_ptr<COffscreenContext> s_pContext;
    static std::unique_ptr<CDevice> s_pDevice;
    static CEffect* s_pEffect;
    static CGfxTexture* s_pTarget;
    static CGfxSurface* s_pTargetSurface;
    static std::string s_strError;

    CEffect& Effect() { return *s_pEffect; }
    CDevice& Device() { return *s_pDevice; }

private:
    std::vector<CGfxResource*> m_vpResources;
};

// Expects each channel within two steps of eight bits.
#define EXPECT_COLOUR_NEAR(uiPixel, sExpected)                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        const SColour sActual_ = Unpack(uiPixel);                                                                      \
        const SColour sWanted_ = (sExpected);                                                                          \
        EXPECT_NEAR(sActual_.r, std::clamp(sWanted_.r, 0.0f, 1.0f), 2.5f / 255) << "red";                              \
        EXPECT_NEAR(sActual_.g, std::clamp(sWanted_.g, 0.0f, 1.0f), 2.5f / 255) << "green";                            \
        EXPECT_NEAR(sActual_.b, std::clamp(sWanted_.b, 0.0f, 1.0f), 2.5f / 255) << "blue";                             \
        EXPECT_NEAR(sActual_.a, std::clamp(sWanted_.a, 0.0f, 1.0f), 2.5f / 255) << "alpha";                            \
    } while (false)
