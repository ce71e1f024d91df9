#pragma once
// An offscreen GL context with a device of a fixed size, and pixel read-back helpers.

#include "gfx/GlRequired.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/OffscreenContext.h"
#include "platform/gfx/Utility.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

class CGlTest : public ::testing::Test
{
protected:
    static constexpr unsigned c_uiWidth = 64;
    static constexpr unsigned c_uiHeight = 64;

    void SetUp() override
    {
        m_pContext = std::make_unique<COffscreenContext>(c_uiWidth, c_uiHeight);
        if (!m_pContext->Valid())
            FAIL() << NoGlDriverMessage(m_pContext->Error());
        m_pDevice = std::make_unique<CDevice>(c_uiWidth, c_uiHeight);
    }
    void TearDown() override
    {
        m_pDevice.reset();
        m_pContext.reset();
    }

    // A8R8G8B8 of the back buffer at (x, y), row 0 = top.
    std::uint32_t Pixel(unsigned x, unsigned y)
    {
        m_pDevice->ReadBackBuffer(m_vPixels);
        return m_vPixels.at(static_cast<size_t>(y) * c_uiWidth + x);
    }
    void Clear(D3DCOLOR c = 0xff000000)
    {
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c, 1.0f, 0);
    }
    // Pixel-space orthographic projection (origin top-left, y down) with identity view and world.
    void PixelProjection()
    {
        D3DXMATRIX m;
        D3DXMatrixOrthoOffCenterRH(&m, 0.0f, static_cast<float>(c_uiWidth), static_cast<float>(c_uiHeight), 0.0f,
                                   -1.0f, 1.0f);
        m_pDevice->SetTransform(D3DTS_PROJECTION, &m);
        D3DXMatrixIdentity(&m);
        m_pDevice->SetTransform(D3DTS_VIEW, &m);
        m_pDevice->SetTransform(D3DTS_WORLD, &m);
        m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    std::unique_ptr<COffscreenContext> m_pContext;
    std::unique_ptr<CDevice> m_pDevice;
    std::vector<std::uint32_t> m_vPixels;
};

// A square A8R8G8B8 render-target texture of uiLevels levels (0: the whole chain), its top
// level and a render-to-surface of its size; released together.
struct SRenderTarget
{
    CGfxTexture* m_pTexture = nullptr;
    CGfxSurface* m_pSurface = nullptr;
    CGfxRenderToSurface* m_pRts = nullptr;

    SRenderTarget(CDevice& cDevice, UINT uiSize, UINT uiLevels)
    {
        if (D3DXCreateTexture(&cDevice, uiSize, uiSize, uiLevels, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                              D3DPOOL_DEFAULT, &m_pTexture) != D3D_OK)
            return;
        m_pTexture->GetSurfaceLevel(0, &m_pSurface);
        D3DXCreateRenderToSurface(&cDevice, uiSize, uiSize, D3DFMT_A8R8G8B8, FALSE, D3DFMT_UNKNOWN, &m_pRts);
    }
    ~SRenderTarget()
    {
        if (m_pRts)
            m_pRts->Release();
        if (m_pSurface)
            m_pSurface->Release();
        if (m_pTexture)
            m_pTexture->Release();
    }
    SRenderTarget(const SRenderTarget&) = delete;
    SRenderTarget& operator=(const SRenderTarget&) = delete;
    bool Valid() const { return m_pTexture && m_pSurface && m_pRts; }
};

// Channel helpers for A8R8G8B8 values.
inline int Red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xff); }
inline int Green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xff); }
inline int Blue(std::uint32_t c) { return static_cast<int>(c & 0xff); }
inline int Alpha(std::uint32_t c) { return static_cast<int>(c >> 24); }
