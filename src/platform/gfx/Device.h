#pragma once
// The graphics device over OpenGL 3.3 core. Created by the framework once a context is
// current; every Part reaches it through CKelDx9::Device( ).
//
// Conventions it absorbs: row-vector row-major matrices, clip depth 0..1, pixel centres on
// integer coordinates, texture coordinate (0, 0) at the top-left of every image including
// render targets, and the fixed-function pipeline (transforms, lights, material, vertex
// colour, texture stage modulate, fog, alpha test) emulated with GLSL programs. State is
// shadowed: a GL call is made only when a value changes.

#include "math/Matrix.h"
#include "platform/gfx/DeviceTables.h"
#include "platform/gfx/Resources.h"
#include "platform/gfx/Types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct SDeviceGl;
namespace GfxInternal
{
class CDeviceAccess;
}

class CDevice
{
public:
    // A GL 3.3 core context must be current. The back buffer is the framebuffer bound for
    // drawing at this moment (0 for a window, the offscreen context's FBO otherwise),
    // uiWidth x uiHeight pixels.
    CDevice(unsigned uiWidth, unsigned uiHeight);
    ~CDevice();
    CDevice(const CDevice&) = delete;
    CDevice& operator=(const CDevice&) = delete;

    // Frame.
    HRESULT Clear(DWORD dwCount, const D3DRECT* pRects, DWORD dwFlags, D3DCOLOR cColor, float fZ, DWORD dwStencil);
    HRESULT BeginScene();
    HRESULT EndScene();
    // Shows the back buffer through the hook the framework installs (a buffer swap), then waits
    // until the frame is drawn: a window's swap waits for it anyway, and offscreen nothing else
    // would bound how many frames of commands the rasteriser holds queued.
    HRESULT Present(const void* pSourceRect, const void* pDestRect, void* pDestWindow, const void* pDirtyRegion);
    // Waits until every command given so far is drawn.
    void WaitUntilIdle();

    unsigned BackBufferWidth() const { return m_uiWidth; }
    unsigned BackBufferHeight() const { return m_uiHeight; }
    void SetPresentHook(std::function<void()> fnPresent) { m_fnPresent = std::move(fnPresent); }
    // The framework applies gamma ramps to its window; without a hook SetGammaRamp only stores.
    void SetGammaHook(std::function<void(const D3DGAMMARAMP&)> fnGamma) { m_fnGamma = std::move(fnGamma); }
    void SetGammaRamp(UINT uiSwapChain, DWORD dwFlags, const D3DGAMMARAMP* pRamp);
    void GetGammaRamp(UINT uiSwapChain, D3DGAMMARAMP* pRamp) const;

    // Transforms and fixed-function state.
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE eState, const D3DXMATRIX* pMatrix);
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE eState, D3DXMATRIX* pMatrix) const;
    HRESULT SetRenderState(D3DRENDERSTATETYPE eState, DWORD dwValue);
    HRESULT GetRenderState(D3DRENDERSTATETYPE eState, DWORD* pValue) const;
    HRESULT SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE eType, DWORD dwValue);
    HRESULT GetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE eType, DWORD* pValue) const;
    HRESULT SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE eType, DWORD dwValue);
    HRESULT GetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE eType, DWORD* pValue) const;
    // Holds a reference to the texture while it is set.
    HRESULT SetTexture(DWORD dwStage, CGfxTexture* pTexture);
    CGfxTexture* GetTexture(DWORD dwStage) const;
    HRESULT SetLight(DWORD dwIndex, const D3DLIGHT9* pLight);
    HRESULT GetLight(DWORD dwIndex, D3DLIGHT9* pLight) const;
    HRESULT LightEnable(DWORD dwIndex, BOOL bEnable);
    HRESULT GetLightEnable(DWORD dwIndex, BOOL* pEnable) const;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial);
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) const;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport);
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) const;

    // Shaders. Only "no vertex shader" exists outside effects: pass null.
    HRESULT SetVertexShader(const void* pShader);
    HRESULT SetPixelShader(CGfxPixelShader* pShader);
    CGfxPixelShader* GetPixelShader() const { return m_pPixelShader; }
    HRESULT CreatePixelShader(const DWORD* pFunction, CGfxPixelShader** ppShader);
    HRESULT SetVertexShaderConstantF(UINT uiRegister, const float* pData, UINT uiCount);
    HRESULT SetPixelShaderConstantF(UINT uiRegister, const float* pData, UINT uiCount);
    const float* VertexShaderConstants() const { return m_afVertexConstants.data(); }
    const float* PixelShaderConstants() const { return m_afPixelConstants.data(); }

    // Resources (pSharedHandle must be null).
    HRESULT CreateVertexBuffer(UINT uiLength, DWORD dwUsage, DWORD dwFvf, D3DPOOL ePool, CGfxVertexBuffer** ppBuffer,
                               void* pSharedHandle);
    HRESULT CreateIndexBuffer(UINT uiLength, DWORD dwUsage, D3DFORMAT eFormat, D3DPOOL ePool,
                              CGfxIndexBuffer** ppBuffer, void* pSharedHandle);
    // uiLevels 0 = the full chain down to 1 x 1.
    HRESULT CreateTexture(UINT uiWidth, UINT uiHeight, UINT uiLevels, DWORD dwUsage, D3DFORMAT eFormat,
                          D3DPOOL ePool, CGfxTexture** ppTexture, void* pSharedHandle);
    HRESULT CreateQuery(D3DQUERYTYPE eType, CGfxQuery** ppQuery);
    HRESULT GetBackBuffer(UINT uiSwapChain, UINT uiBackBuffer, D3DBACKBUFFER_TYPE eType, CGfxSurface** ppSurface);
    HRESULT GetRenderTarget(DWORD dwIndex, CGfxSurface** ppSurface);
    // A texture level or the back buffer; sets the viewport to the whole target.
    HRESULT SetRenderTarget(DWORD dwIndex, CGfxSurface* pSurface);

    // Streams and draws.
    HRESULT SetFVF(DWORD dwFvf);
    DWORD GetFVF() const { return m_dwFvf; }
    HRESULT SetStreamSource(UINT uiStream, CGfxVertexBuffer* pBuffer, UINT uiOffset, UINT uiStride);
    HRESULT SetIndices(CGfxIndexBuffer* pBuffer);
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE eType, UINT uiStartVertex, UINT uiPrimitiveCount);
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE eType, int nBaseVertex, UINT uiMinIndex, UINT uiNumVertices,
                                 UINT uiStartIndex, UINT uiPrimitiveCount);
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE eType, UINT uiPrimitiveCount, const void* pVertices, UINT uiStride);
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE eType, UINT uiMinIndex, UINT uiNumVertices,
                                   UINT uiPrimitiveCount, const void* pIndices, D3DFORMAT eIndexFormat,
                                   const void* pVertices, UINT uiStride);

    // Pixels of a surface (the back buffer or a texture level) as A8R8G8B8, row 0 = top.
    HRESULT ReadSurface(CGfxSurface* pSurface, std::vector<std::uint32_t>& vPixels);
    void ReadBackBuffer(std::vector<std::uint32_t>& vPixels);
    // Draw calls since the device was created, and the changes pushed to GL for them
    // (bindings, blocks of render or sampler state, uniform groups, vertex layouts).
    std::uint64_t DrawCallCount() const { return m_uiDrawCalls; }
    std::uint64_t GlChangeCount() const;

    // The program of the effect pass being drawn (0 = the fixed-function pipeline). Effects
    // set it through the stand-in's internal interface (EffectDevice.h).
    unsigned EffectProgram() const { return m_uiEffectProgram; }

    // What one draw call drew: for tests and tools that record the draws of a frame. The
    // hook runs after the draw, with the device's state still as the draw saw it.
    struct SDrawRecord
    {
        D3DPRIMITIVETYPE m_eType;
        UINT m_uiPrimitives;
        unsigned m_uiProgram; // the effect program, 0 for the fixed-function pipeline
        const CGfxPixelShader* m_pPixelShader;
        const CGfxTexture* m_pTexture0;
    };
    void SetDrawHook(std::function<void(const SDrawRecord&)> fnDraw) { m_fnDraw = std::move(fnDraw); }

private:
    friend class CGfxResource;
    friend class CGfxRenderToSurface;
    friend class GfxInternal::CDeviceAccess;
    void UseProgram(unsigned uiProgram);
    void ForgetProgram(unsigned uiProgram);
    void ApplyState();
    void ApplyVertexLayout(unsigned uiBuffer, UINT uiOffset, UINT uiStride, DWORD dwFvf);
    void ApplyProgram();
    void ApplyTailUniforms(unsigned uiProgram);
    HRESULT DrawCommon(D3DPRIMITIVETYPE eType, UINT uiPrimitiveCount, bool bIndexed, UINT uiFirst, int nBaseVertex,
                       const void* pIndexOffset, unsigned uiIndexType);
    void BindTarget(CGfxSurface* pSurface);
    void Forget(CGfxResource* pResource);
    void MarkStateDirty();

    unsigned m_uiWidth;
    unsigned m_uiHeight;
    bool m_bInScene = false;
    std::function<void()> m_fnPresent;
    std::function<void(const D3DGAMMARAMP&)> m_fnGamma;
    std::function<void(const SDrawRecord&)> m_fnDraw;
    D3DGAMMARAMP m_sGamma{};

    std::array<DWORD, c_nRenderStateCount> m_adwRenderStates{};
    std::array<std::array<DWORD, c_nTextureStageStateCount>, GfxInternal::c_uiStageStates> m_aadwStageStates{};
    std::array<std::array<DWORD, c_nSamplerStateCount>, GfxInternal::c_uiSamplerUnits> m_aadwSamplerStates{};
    std::array<CGfxTexture*, GfxInternal::c_uiSamplerUnits> m_apTextures{};
    D3DXMATRIX m_mWorld, m_mView, m_mProjection;
    std::array<D3DLIGHT9, GfxInternal::c_uiMaxLights> m_asLights{};
    std::array<bool, GfxInternal::c_uiMaxLights> m_abLightEnabled{};
    D3DMATERIAL9 m_sMaterial{};
    D3DVIEWPORT9 m_sViewport{};
    std::array<float, 256 * 4> m_afVertexConstants{};
    std::array<float, 256 * 4> m_afPixelConstants{};
    CGfxPixelShader* m_pPixelShader = nullptr;
    DWORD m_dwFvf = 0;
    CGfxVertexBuffer* m_pStream = nullptr;
    UINT m_uiStreamOffset = 0;
    UINT m_uiStreamStride = 0;
    CGfxIndexBuffer* m_pIndices = nullptr;
    CGfxSurface* m_pTarget = nullptr; // null = back buffer
    unsigned m_uiEffectProgram = 0;
    std::uint64_t m_uiDrawCalls = 0;

    std::unique_ptr<SDeviceGl> m_pGl;
};
