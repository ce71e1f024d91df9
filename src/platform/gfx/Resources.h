#pragma once
// Objects the device creates: buffers, textures and their surfaces, queries, pixel shaders,
// code buffers, render-to-surface helpers and meshes. Each is reference counted: the creator
// holds one reference and gives it back with Release( ). When the device goes away first,
// the objects stay valid as empty shells (their GL objects are freed with the context).

#include "platform/gfx/Types.h"

#include <memory>
#include <string>
#include <vector>

class CDevice;

class CGfxResource
{
public:
    virtual ~CGfxResource();
    CGfxResource(const CGfxResource&) = delete;
    CGfxResource& operator=(const CGfxResource&) = delete;

    DWORD AddRef() { return ++m_dwReferences; }
    // Gives back one reference; the object is destroyed with the last one.
    DWORD Release();
    CDevice* GetDevice() const { return m_pDevice; }

protected:
    explicit CGfxResource(CDevice* pDevice) : m_pDevice(pDevice) {}
    // Frees the GL objects while the context is still current.
    virtual void FreeGl() {}

private:
    friend class CDevice;
    friend void ReleaseDeviceResources(CDevice* pDevice);
    CDevice* m_pDevice;
    DWORD m_dwReferences = 1;
};

// A GPU buffer. Lock hands out a staging copy of the locked range (the old contents read
// back unless D3DLOCK_DISCARD); Unlock uploads it and lets it go, so no buffer keeps a second
// copy of its data in memory.
class CGfxBuffer : public CGfxResource
{
public:
    HRESULT Lock(UINT uiOffset, UINT uiSize, void** ppData, DWORD dwFlags);
    HRESULT Unlock();
    UINT Size() const { return m_uiSize; }
    DWORD Usage() const { return m_dwUsage; }
    D3DPOOL Pool() const { return m_ePool; }
    unsigned Name() const { return m_uiName; }

protected:
    CGfxBuffer(CDevice* pDevice, UINT uiSize, DWORD dwUsage, D3DPOOL ePool, unsigned uiTarget);
    void FreeGl() override;

private:
    void BindTarget();

    std::vector<unsigned char> m_vStaging; // only while locked
    UINT m_uiSize;
    UINT m_uiLockOffset = 0;
    DWORD m_dwUsage;
    D3DPOOL m_ePool;
    unsigned m_uiTarget;
    unsigned m_uiName = 0;
    bool m_bLocked = false;
};

class CGfxVertexBuffer : public CGfxBuffer
{
public:
    CGfxVertexBuffer(CDevice* pDevice, UINT uiSize, DWORD dwUsage, DWORD dwFvf, D3DPOOL ePool);
    DWORD Fvf() const { return m_dwFvf; }

private:
    DWORD m_dwFvf;
};

class CGfxIndexBuffer : public CGfxBuffer
{
public:
    CGfxIndexBuffer(CDevice* pDevice, UINT uiSize, DWORD dwUsage, D3DFORMAT eFormat, D3DPOOL ePool);
};

class CGfxTexture;

// One mip level of a texture, or the back buffer.
class CGfxSurface : public CGfxResource
{
public:
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) const;
    CGfxTexture* Texture() const { return m_pTexture; }
    UINT Level() const { return m_uiLevel; }
    bool IsBackBuffer() const { return m_bBackBuffer; }

    // A null texture makes the back buffer's surface.
    CGfxSurface(CDevice* pDevice, CGfxTexture* pTexture, UINT uiLevel, const D3DSURFACE_DESC& sDesc);

private:
    friend class CDevice;
    friend class CGfxTexture;
    CGfxTexture* m_pTexture;
    UINT m_uiLevel;
    D3DSURFACE_DESC m_sDesc;
    bool m_bBackBuffer;
};

// A 2D texture stored as RGBA8; row 0 of every level is the top of the image, for loaded
// images and render targets alike, so texture coordinate (0, 0) is the top-left corner.
class CGfxTexture : public CGfxResource
{
public:
    CGfxTexture(CDevice* pDevice, UINT uiWidth, UINT uiHeight, UINT uiLevels, DWORD dwUsage, D3DFORMAT eFormat,
                D3DPOOL ePool);
    ~CGfxTexture() override;

    UINT GetLevelCount() const { return m_uiLevels; }
    HRESULT GetLevelDesc(UINT uiLevel, D3DSURFACE_DESC* pDesc) const;
    // Adds a reference to the surface it hands out.
    HRESULT GetSurfaceLevel(UINT uiLevel, CGfxSurface** ppSurface);

    // Uploads one level from A8R8G8B8 pixels (as 32-bit values), top row first.
    void UploadLevel(UINT uiLevel, const std::uint32_t* pPixels);
    // Rebuilds levels 1.. from level 0 (no effect on single-level textures).
    void GenerateMipSubLevels();

    unsigned Name() const { return m_uiName; }
    unsigned FramebufferName();
    UINT Width() const { return m_uiWidth; }
    UINT Height() const { return m_uiHeight; }
    DWORD Usage() const { return m_dwUsage; }

protected:
    void FreeGl() override;

private:
    friend class CDevice;
    UINT m_uiWidth, m_uiHeight, m_uiLevels;
    DWORD m_dwUsage;
    D3DFORMAT m_eFormat;
    D3DPOOL m_ePool;
    unsigned m_uiName = 0;
    unsigned m_uiFramebuffer = 0;
    std::vector<CGfxSurface*> m_vpSurfaces;
};

class CGfxQuery : public CGfxResource
{
public:
    CGfxQuery(CDevice* pDevice, D3DQUERYTYPE eType);
    HRESULT Issue(DWORD dwIssueFlags);
    // S_OK with the 4-byte visible pixel count, S_FALSE while not ready, an error when the
    // query was never issued or the device is gone.
    HRESULT GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags);

protected:
    void FreeGl() override;

private:
    unsigned m_uiName = 0;
    bool m_bIssued = false;
    bool m_bOpen = false;
};

// Pixel shader kinds: the two assembly texts the renderers use, and a function of the
// effect text (the effect resolves it).
constexpr int c_nPixelShaderConstantColour = 1; // "ps.1.1\nmov\tr0,\tc0\n"
constexpr int c_nPixelShaderTextureAlpha = 2;   // "ps_1_4\ntexld r0, t0\nmov r0.rgb, c0\n"
constexpr int c_nPixelShaderEffectFunction = 3;

// Compiled shader code: a kind word, then for effect functions the function name.
class CGfxCodeBuffer : public CGfxResource
{
public:
    static CGfxCodeBuffer* ForKind(int nKind);
    static CGfxCodeBuffer* ForEffectFunction(const std::string& strFunction);
    static CGfxCodeBuffer* ForText(const std::string& strText);
    void* GetBufferPointer() { return m_vBytes.data(); }
    DWORD GetBufferSize() const { return static_cast<DWORD>(m_vBytes.size()); }
    CGfxCodeBuffer() : CGfxResource(nullptr) {}

private:
    std::vector<unsigned char> m_vBytes;
};

class CGfxPixelShader : public CGfxResource
{
public:
    CGfxPixelShader(CDevice* pDevice, int nKind, std::string strFunction);
    int Kind() const { return m_nKind; }
    const std::string& FunctionName() const { return m_strFunction; }

private:
    int m_nKind;
    std::string m_strFunction;
};

// Renders into a surface of a render-target texture between BeginScene and EndScene, then
// gives the previous target and viewport back.
class CGfxRenderToSurface : public CGfxResource
{
public:
    CGfxRenderToSurface(CDevice* pDevice, UINT uiWidth, UINT uiHeight, D3DFORMAT eFormat);
    // The viewport covers the whole surface when pViewport is null.
    HRESULT BeginScene(CGfxSurface* pSurface, const D3DVIEWPORT9* pViewport);
    // Rebuilds the mip levels of the surface's texture with the given filter (any filter
    // but D3DX_FILTER_NONE), then restores the previous target.
    HRESULT EndScene(DWORD dwMipFilter);

private:
    UINT m_uiWidth, m_uiHeight;
    CGfxSurface* m_pSurface = nullptr;
    D3DVIEWPORT9 m_sSavedViewport{};
    CGfxSurface* m_pSavedTarget = nullptr;
};

// A static mesh with one subset (the sphere of the sun-occlusion test).
class CGfxMesh : public CGfxResource
{
public:
    CGfxMesh(CDevice* pDevice, const std::vector<float>& vVertices, const std::vector<WORD>& vIndices, DWORD dwFvf);
    ~CGfxMesh() override;
    HRESULT DrawSubset(DWORD dwAttribute);
    DWORD GetFVF() const { return m_dwFvf; }
    DWORD GetNumVertices() const { return m_dwVertices; }
    DWORD GetNumFaces() const { return m_dwFaces; }

private:
    CGfxVertexBuffer* m_pVertices = nullptr;
    CGfxIndexBuffer* m_pIndices = nullptr;
    DWORD m_dwFvf, m_dwVertices, m_dwFaces;
};

// Size in bytes of one vertex of a flexible vertex format.
UINT FvfStride(DWORD dwFvf);
