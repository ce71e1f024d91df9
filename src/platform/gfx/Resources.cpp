/*
 * Resources passed to AdoptResource live in one process-wide table that owns them, while callers
 * hold counted references. The last Release frees the GL objects and then takes the entry out of
 * the table, which destroys the object. ReleaseDeviceResources frees the GL objects of one
 * device's resources and clears their device pointer but leaves the objects in the table, so
 * methods such as Lock and UploadLevel check for a device before touching GL. Textures and meshes
 * hold references to other resources and give them up in their destructors, so one Release can
 * lead to others.
 */
#include "platform/gfx/Resources.h"

#include "platform/gfx/DeviceInternal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

using namespace GfxInternal;

namespace
{
using ResourceMap = std::unordered_map<const CGfxResource*, std::unique_ptr<CGfxResource>>;

// Resources still alive at process exit hold one another (a mesh its buffers) and their
// GL context is gone: running their destructors in the map's order would release objects
// already destroyed, or change the map while it is being cleared. The process takes their
// memory back instead.
// Objects destroyed after the table (static objects made before it) find it gone.
bool g_bTableGone = false;

struct SResourceTable
{
    ResourceMap m_mapResources;
    ~SResourceTable()
    {
        // The flag is a plain bool with static storage, so it can still be read after the table's
        // destruction. Releasing the pointers leaves the map's own destructor nothing to delete.
        g_bTableGone = true;
        for (auto& [pKey, pResource] : m_mapResources)
            static_cast<void>(pResource.release());
    }
};

// Null once the table is gone at process exit.
ResourceMap* Table()
{
    // Built on first use, so resources made during static initialisation find the table ready
    // whatever the order of the source files.
    static SResourceTable s_sTable;
    return g_bTableGone ? nullptr : &s_sTable.m_mapResources;
}
} // namespace

void GfxInternal::AdoptResource(std::unique_ptr<CGfxResource> pResource)
{
    // The key is read first because the move below empties pResource.
    const CGfxResource* pKey = pResource.get();
    if (ResourceMap* pTable = Table())
        pTable->emplace(pKey, std::move(pResource));
    else
        static_cast<void>(pResource.release());
}

// Call this while the device's GL context is still current. The entries stay in the table, as
// callers may still hold references; their later Release then skips the GL part.
void ReleaseDeviceResources(CDevice* pDevice)
{
    ResourceMap* pTable = Table();
    if (!pTable)
        return;
    for (auto& [pKey, pResource] : *pTable)
        if (pResource->m_pDevice == pDevice)
        {
            // The device pointer is cleared only afterwards, so that a FreeGl override can still
            // reach the device.
            pResource->FreeGl();
            pResource->m_pDevice = nullptr;
        }
}

CGfxResource::~CGfxResource() = default;

DWORD CGfxResource::Release()
{
    // A count already at zero stays there; decrementing it would wrap round to a huge value.
    if (m_dwReferences == 0)
        return 0;
    if (--m_dwReferences > 0)
        return m_dwReferences;
    if (m_pDevice)
    {
        // The device drops what it remembers of this object while the pointer and the GL names are
        // still valid.
        m_pDevice->Forget(this);
        FreeGl();
    }
    ResourceMap* pTable = Table();
    if (!pTable)
        return 0;
    auto it = pTable->find(this);
    if (it != pTable->end())
    {
        // Keep the object alive until the erase has finished with the table.
        std::unique_ptr<CGfxResource> pSelf = std::move(it->second);
        // The object dies at the end of this block, after the erase. Its destructor may release
        // further resources, which erase their own entries from the same table.
        pTable->erase(it);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------

CGfxBuffer::CGfxBuffer(CDevice* pDevice, UINT uiSize, DWORD dwUsage, D3DPOOL ePool, unsigned uiTarget)
    : CGfxResource(pDevice), m_uiSize(uiSize), m_dwUsage(dwUsage), m_ePool(ePool), m_uiTarget(uiTarget)
{
    glGenBuffers(1, &m_uiName);
    BindTarget();
    const GLenum eUsage = (dwUsage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW;
    glBufferData(uiTarget, static_cast<GLsizeiptr>(uiSize), nullptr, eUsage);
}

void CGfxBuffer::BindTarget()
{
    SDeviceGl& g = DeviceGl(*GetDevice());
    if (m_uiTarget == GL_ARRAY_BUFFER)
        g.BindArrayBuffer(m_uiName);
    else
        g.BindElementBuffer(m_uiName);
}

void CGfxBuffer::FreeGl()
{
    if (m_uiName)
        glDeleteBuffers(1, &m_uiName);
    m_uiName = 0;
}

// Hands out a staging copy in main memory instead of mapping the GL buffer; Unlock uploads it.
// Only one lock can be open at a time, and the pointer is good until Unlock.
HRESULT CGfxBuffer::Lock(UINT uiOffset, UINT uiSize, void** ppData, DWORD dwFlags)
{
    if (!ppData || m_bLocked || !GetDevice() || !m_uiName)
        return D3DERR_INVALIDCALL;
    // Offset 0 with size 0 means the whole buffer. Size 0 at another offset is an empty lock that
    // uploads nothing.
    if (uiSize == 0 && uiOffset == 0)
        uiSize = Size();
    // Comparing with the remaining room avoids the overflow that uiOffset + uiSize could have.
    // With 100 bytes and offset 60, a size of 40 passes and 50 is refused.
    if (uiOffset > Size() || uiSize > Size() - uiOffset)
        return D3DERR_INVALIDCALL;
    m_vStaging.resize(uiSize);
    // Without the discard flag the present contents are read back, so bytes the caller leaves
    // alone are written back unchanged. With it they are zero, because the staging vector starts
    // out empty and resize clears what it adds.
    if (!(dwFlags & D3DLOCK_DISCARD) && uiSize > 0)
    {
        BindTarget();
        glGetBufferSubData(m_uiTarget, static_cast<GLintptr>(uiOffset), static_cast<GLsizeiptr>(uiSize),
                           m_vStaging.data());
    }
    m_uiLockOffset = uiOffset;
    m_bLocked = true;
    *ppData = m_vStaging.data();
    return D3D_OK;
}

HRESULT CGfxBuffer::Unlock()
{
    if (!m_bLocked)
        return D3DERR_INVALIDCALL;
    // Cleared before the checks below, so a failing Unlock does not leave the buffer locked for
    // good.
    m_bLocked = false;
    // The staging copy goes whatever happens: the buffer's data lives in the driver only.
    std::vector<unsigned char> vStaging;
    vStaging.swap(m_vStaging);
    // The device may have gone between Lock and Unlock; the written data is then dropped.
    CDevice* pDevice = GetDevice();
    if (!pDevice || !m_uiName)
        return D3DERR_INVALIDCALL;
    BindTarget();
    if (m_uiLockOffset == 0 && vStaging.size() == m_uiSize)
        // The whole buffer is replaced: the driver may hand out fresh storage instead of waiting.
        glBufferData(m_uiTarget, static_cast<GLsizeiptr>(m_uiSize), vStaging.data(),
                     (m_dwUsage & D3DUSAGE_DYNAMIC) ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    else if (!vStaging.empty())
        glBufferSubData(m_uiTarget, static_cast<GLintptr>(m_uiLockOffset), static_cast<GLsizeiptr>(vStaging.size()),
                        vStaging.data());
    return D3D_OK;
}

CGfxVertexBuffer::CGfxVertexBuffer(CDevice* pDevice, UINT uiSize, DWORD dwUsage, DWORD dwFvf, D3DPOOL ePool)
    : CGfxBuffer(pDevice, uiSize, dwUsage, ePool, GL_ARRAY_BUFFER), m_dwFvf(dwFvf)
{
}

CGfxIndexBuffer::CGfxIndexBuffer(CDevice* pDevice, UINT uiSize, DWORD dwUsage, D3DFORMAT, D3DPOOL ePool)
    : CGfxBuffer(pDevice, uiSize, dwUsage, ePool, GL_ELEMENT_ARRAY_BUFFER)
{
}

// ---------------------------------------------------------------------------------------

CGfxSurface::CGfxSurface(CDevice* pDevice, CGfxTexture* pTexture, UINT uiLevel, const D3DSURFACE_DESC& sDesc)
    : CGfxResource(pDevice), m_pTexture(pTexture), m_uiLevel(uiLevel), m_sDesc(sDesc), m_bBackBuffer(pTexture == nullptr)
{
}

HRESULT CGfxSurface::GetDesc(D3DSURFACE_DESC* pDesc) const
{
    if (!pDesc)
        return D3DERR_INVALIDCALL;
    *pDesc = m_sDesc;
    return D3D_OK;
}

// Allocates every level up front with undefined contents. Storage is RGBA8 whatever eFormat says;
// the format is only kept for GetLevelDesc. uiLevels must be at least 1.
CGfxTexture::CGfxTexture(CDevice* pDevice, UINT uiWidth, UINT uiHeight, UINT uiLevels, DWORD dwUsage,
                         D3DFORMAT eFormat, D3DPOOL ePool)
    : CGfxResource(pDevice), m_uiWidth(uiWidth), m_uiHeight(uiHeight), m_uiLevels(uiLevels), m_dwUsage(dwUsage),
      m_eFormat(eFormat), m_ePool(ePool), m_vpSurfaces(uiLevels, nullptr)
{
    SDeviceGl& g = DeviceGl(*pDevice);
    glGenTextures(1, &m_uiName);
    g.BindTexture(0, m_uiName);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    // GL's default maximum level is far higher than the chain made here, and a texture lacking
    // levels up to it counts as incomplete when sampled with mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(uiLevels - 1));
    GLsizei w = static_cast<GLsizei>(uiWidth), h = static_cast<GLsizei>(uiHeight);
    for (UINT l = 0; l < uiLevels; ++l)
    {
        glTexImage2D(GL_TEXTURE_2D, static_cast<GLint>(l), GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        // Each side halves down to 1 on its own: 8x2 gives 4x1, 2x1 and 1x1.
        w = std::max<GLsizei>(1, w / 2);
        h = std::max<GLsizei>(1, h / 2);
    }
}

CGfxTexture::~CGfxTexture()
{
    for (CGfxSurface*& pSurface : m_vpSurfaces)
        if (pSurface)
        {
            // A caller may still hold the surface, so its pointer back to this texture is cleared
            // before the texture's own reference is given up. BeginScene refuses a surface without
            // a texture.
            pSurface->m_pTexture = nullptr;
            pSurface->Release();
            pSurface = nullptr;
        }
}

void CGfxTexture::FreeGl()
{
    if (m_uiFramebuffer)
        glDeleteFramebuffers(1, &m_uiFramebuffer);
    if (m_uiName)
        glDeleteTextures(1, &m_uiName);
    m_uiFramebuffer = 0;
    m_uiName = 0;
}

HRESULT CGfxTexture::GetLevelDesc(UINT uiLevel, D3DSURFACE_DESC* pDesc) const
{
    if (uiLevel >= m_uiLevels || !pDesc)
        return D3DERR_INVALIDCALL;
    // A texture made without a definite format reports the layout that UploadLevel expects.
    pDesc->Format = m_eFormat == D3DFMT_UNKNOWN ? D3DFMT_A8R8G8B8 : m_eFormat;
    pDesc->Type = D3DRTYPE_SURFACE;
    pDesc->Usage = m_dwUsage;
    pDesc->Pool = m_ePool;
    pDesc->Width = std::max(1u, m_uiWidth >> uiLevel);
    pDesc->Height = std::max(1u, m_uiHeight >> uiLevel);
    return D3D_OK;
}

// The surface of a level is made on the first request and reused, so repeated calls return the
// same pointer. The texture keeps one reference for itself, and each caller gets another that it
// must release.
HRESULT CGfxTexture::GetSurfaceLevel(UINT uiLevel, CGfxSurface** ppSurface)
{
    if (uiLevel >= m_uiLevels || !ppSurface)
        return D3DERR_INVALIDCALL;
    CGfxSurface*& pSurface = m_vpSurfaces[uiLevel];
    if (!pSurface)
    {
        D3DSURFACE_DESC sDesc;
        GetLevelDesc(uiLevel, &sDesc);
        pSurface = MakeResource<CGfxSurface>(GetDevice(), this, uiLevel, sDesc);
    }
    pSurface->AddRef();
    *ppSurface = pSurface;
    return D3D_OK;
}

// pPixels must hold the whole level, top to bottom in memory order without gaps between rows. Rows
// of 32-bit pixels are already multiples of 4 bytes, so the alignment adds no padding.
void CGfxTexture::UploadLevel(UINT uiLevel, const std::uint32_t* pPixels)
{
    CDevice* pDevice = GetDevice();
    if (!pDevice || !m_uiName || uiLevel >= m_uiLevels)
        return;
    DeviceGl(*pDevice).BindTexture(0, m_uiName);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, static_cast<GLint>(uiLevel), 0, 0,
                    static_cast<GLsizei>(std::max(1u, m_uiWidth >> uiLevel)),
                    static_cast<GLsizei>(std::max(1u, m_uiHeight >> uiLevel)), GL_BGRA, GL_UNSIGNED_BYTE, pPixels);
}

// Rebuilds the levels above 0 from level 0, overwriting anything uploaded to them. A texture with
// a single level has nothing to fill.
void CGfxTexture::GenerateMipSubLevels()
{
    CDevice* pDevice = GetDevice();
    if (!pDevice || !m_uiName || m_uiLevels < 2)
        return;
    DeviceGl(*pDevice).BindTexture(0, m_uiName);
    glGenerateMipmap(GL_TEXTURE_2D);
}

// The framebuffer is made on first use, with level 0 as its colour attachment and no depth. The
// first call leaves it bound and later ones bind nothing, so callers must not count on the
// binding. Returns 0 once the GL texture is gone.
unsigned CGfxTexture::FramebufferName()
{
    CDevice* pDevice = GetDevice();
    if (!pDevice || !m_uiName)
        return 0;
    if (!m_uiFramebuffer)
    {
        SDeviceGl& g = DeviceGl(*pDevice);
        glGenFramebuffers(1, &m_uiFramebuffer);
        g.BindFramebuffer(m_uiFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_uiName, 0);
    }
    return m_uiFramebuffer;
}

// ---------------------------------------------------------------------------------------

CGfxQuery::CGfxQuery(CDevice* pDevice, D3DQUERYTYPE) : CGfxResource(pDevice) { glGenQueries(1, &m_uiName); }

void CGfxQuery::FreeGl()
{
    if (m_uiName)
    {
        // An open query is ended first, as deleting it while active would leave GL counting into a
        // name that is no longer in use.
        if (m_bOpen)
            glEndQuery(GL_SAMPLES_PASSED);
        glDeleteQueries(1, &m_uiName);
    }
    m_uiName = 0;
}

// Begin and end must alternate, except that a second begin restarts the count. If both flags are
// given, begin wins; with neither, the call succeeds without doing anything.
HRESULT CGfxQuery::Issue(DWORD dwIssueFlags)
{
    if (!GetDevice() || !m_uiName)
        return D3DERR_DEVICELOST;
    if (dwIssueFlags & D3DISSUE_BEGIN)
    {
        // GL refuses to begin a query on a target that already has one active.
        if (m_bOpen)
            glEndQuery(GL_SAMPLES_PASSED);
        glBeginQuery(GL_SAMPLES_PASSED, m_uiName);
        m_bOpen = true;
        m_bIssued = false;
    }
    else if (dwIssueFlags & D3DISSUE_END)
    {
        if (!m_bOpen)
            return D3DERR_INVALIDCALL;
        glEndQuery(GL_SAMPLES_PASSED);
        m_bOpen = false;
        m_bIssued = true;
    }
    return D3D_OK;
}

// Does not wait: S_FALSE means the result is not ready and the caller should ask again. A null
// pData or a size below 4 turns the call into a mere test for completion. The result can be read
// repeatedly until the next begin.
HRESULT CGfxQuery::GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags)
{
    if (!GetDevice() || !m_uiName)
        return D3DERR_DEVICELOST;
    if (!m_bIssued)
        return D3DERR_INVALIDCALL;
    GLuint uiAvailable = 0;
    glGetQueryObjectuiv(m_uiName, GL_QUERY_RESULT_AVAILABLE, &uiAvailable);
    if (!uiAvailable)
    {
        // Commands still queued in the driver might never reach the GPU while the caller only
        // polls, so the flush sends them off.
        if (dwGetDataFlags & D3DGETDATA_FLUSH)
            glFlush();
        return S_FALSE;
    }
    GLuint uiSamples = 0;
    glGetQueryObjectuiv(m_uiName, GL_QUERY_RESULT, &uiSamples);
    if (pData && dwSize >= sizeof(DWORD))
    {
        const DWORD dwSamples = uiSamples;
        std::memcpy(pData, &dwSamples, sizeof dwSamples);
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------

CGfxCodeBuffer* CGfxCodeBuffer::ForKind(int nKind)
{
    CGfxCodeBuffer* p = MakeResource<CGfxCodeBuffer>();
    const DWORD dwKind = static_cast<DWORD>(nKind);
    // The kind fills the first four bytes in the machine's byte order; ForEffectFunction puts the
    // name right behind it.
    p->m_vBytes.resize(sizeof dwKind);
    std::memcpy(p->m_vBytes.data(), &dwKind, sizeof dwKind);
    return p;
}

CGfxCodeBuffer* CGfxCodeBuffer::ForEffectFunction(const std::string& strFunction)
{
    CGfxCodeBuffer* p = ForKind(c_nPixelShaderEffectFunction);
    // A six-letter name gives 4 + 6 = 10 bytes and two zeros, 12 in all. A four-letter name
    // already ends on a word at 8 and still gets four zeros, since the terminator must be there.
    p->m_vBytes.insert(p->m_vBytes.end(), strFunction.begin(), strFunction.end());
    // NUL-terminated, padded to whole words.
    do
        p->m_vBytes.push_back(0);
    while (p->m_vBytes.size() % 4 != 0);
    return p;
}

CGfxCodeBuffer* CGfxCodeBuffer::ForText(const std::string& strText)
{
    CGfxCodeBuffer* p = MakeResource<CGfxCodeBuffer>();
    p->m_vBytes.assign(strText.begin(), strText.end());
    // The terminating NUL counts in the buffer's size. Unlike the shader buffers, this one has no
    // kind in front of the text.
    p->m_vBytes.push_back(0);
    return p;
}

CGfxPixelShader::CGfxPixelShader(CDevice* pDevice, int nKind, std::string strFunction)
    : CGfxResource(pDevice), m_nKind(nKind), m_strFunction(std::move(strFunction))
{
}

// ---------------------------------------------------------------------------------------

CGfxRenderToSurface::CGfxRenderToSurface(CDevice* pDevice, UINT uiWidth, UINT uiHeight, D3DFORMAT)
    : CGfxResource(pDevice), m_uiWidth(uiWidth), m_uiHeight(uiHeight)
{
}

// Redirects rendering into a texture's surface until EndScene. A non-null m_pSurface marks a scene
// in progress, so scenes do not nest, and the surface must match the size given at construction
// exactly.
HRESULT CGfxRenderToSurface::BeginScene(CGfxSurface* pSurface, const D3DVIEWPORT9* pViewport)
{
    CDevice* pDevice = GetDevice();
    if (!pDevice || !pSurface || m_pSurface || pSurface->IsBackBuffer() || !pSurface->Texture())
        return D3DERR_INVALIDCALL;
    D3DSURFACE_DESC sDesc;
    pSurface->GetDesc(&sDesc);
    if (sDesc.Width != m_uiWidth || sDesc.Height != m_uiHeight)
        return D3DERR_INVALIDCALL;
    // Saved before the target changes, because setting a render target in Direct3D resets the
    // viewport to the full target.
    pDevice->GetViewport(&m_sSavedViewport);
    if (FAILED(pDevice->GetRenderTarget(0, &m_pSavedTarget)))
        return D3DERR_INVALIDCALL;
    if (FAILED(pDevice->SetRenderTarget(0, pSurface)))
    {
        // The saved target carries a reference from GetRenderTarget. It is given back here on
        // failure and otherwise in EndScene.
        m_pSavedTarget->Release();
        m_pSavedTarget = nullptr;
        return D3DERR_INVALIDCALL;
    }
    if (pViewport)
        pDevice->SetViewport(pViewport);
    m_pSurface = pSurface;
    // Keeps the surface alive until EndScene even if the caller releases it during the scene.
    m_pSurface->AddRef();
    return D3D_OK;
}

HRESULT CGfxRenderToSurface::EndScene(DWORD dwMipFilter)
{
    CDevice* pDevice = GetDevice();
    if (!pDevice || !m_pSurface)
        return D3DERR_INVALIDCALL;
    pDevice->SetRenderTarget(0, m_pSavedTarget);
    // The viewport follows the target, or the change of target would overwrite it.
    pDevice->SetViewport(&m_sSavedViewport);
    // Mip levels are built only after the texture has stopped being the render target. The surface
    // may have outlived its texture, hence the second test.
    if (dwMipFilter != D3DX_FILTER_NONE && m_pSurface->Texture())
        m_pSurface->Texture()->GenerateMipSubLevels();
    m_pSavedTarget->Release();
    m_pSavedTarget = nullptr;
    m_pSurface->Release();
    m_pSurface = nullptr;
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------

CGfxMesh::CGfxMesh(CDevice* pDevice, const std::vector<float>& vVertices, const std::vector<WORD>& vIndices,
                   DWORD dwFvf)
    : CGfxResource(pDevice), m_dwFvf(dwFvf), m_dwVertices(static_cast<DWORD>(vVertices.size() * 4 / FvfStride(dwFvf))),
      m_dwFaces(static_cast<DWORD>(vIndices.size() / 3))
{
    // The vertex count in the initialiser is bytes over stride: 24 floats are 96 bytes, which at a
    // 24-byte stride makes 4 vertices. Three indices make one face, and a remainder is dropped.
    void* pData = nullptr;
    const UINT uiVertexBytes = static_cast<UINT>(vVertices.size() * sizeof(float));
    const UINT uiIndexBytes = static_cast<UINT>(vIndices.size() * sizeof(WORD));
    // Locking 0, 0 covers the whole buffer, and the discard flag saves reading back contents that
    // are about to be replaced.
    if (SUCCEEDED(pDevice->CreateVertexBuffer(uiVertexBytes, D3DUSAGE_WRITEONLY, dwFvf, D3DPOOL_MANAGED, &m_pVertices,
                                              nullptr)) &&
        SUCCEEDED(m_pVertices->Lock(0, 0, &pData, D3DLOCK_DISCARD)))
    {
        std::memcpy(pData, vVertices.data(), uiVertexBytes);
        m_pVertices->Unlock();
    }
    if (SUCCEEDED(pDevice->CreateIndexBuffer(uiIndexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                             &m_pIndices, nullptr)) &&
        SUCCEEDED(m_pIndices->Lock(0, 0, &pData, D3DLOCK_DISCARD)))
    {
        std::memcpy(pData, vIndices.data(), uiIndexBytes);
        m_pIndices->Unlock();
    }
}

CGfxMesh::~CGfxMesh()
{
    // A buffer whose creation failed is null. Device loss does not matter here, as Release handles
    // resources without a device.
    if (m_pVertices)
        m_pVertices->Release();
    if (m_pIndices)
        m_pIndices->Release();
}

// The mesh has a single subset, number 0. The vertex format, stream and indices set here stay set
// on the device after the draw.
HRESULT CGfxMesh::DrawSubset(DWORD dwAttribute)
{
    CDevice* pDevice = GetDevice();
    if (dwAttribute != 0 || !pDevice || !m_pVertices || !m_pIndices)
        return D3DERR_INVALIDCALL;
    pDevice->SetFVF(m_dwFvf);
    pDevice->SetStreamSource(0, m_pVertices, 0, FvfStride(m_dwFvf));
    pDevice->SetIndices(m_pIndices);
    return pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_dwVertices, 0, m_dwFaces);
}

// ---------------------------------------------------------------------------------------
// Uniforms of the shared tail

void GfxInternal::LookUpTail(GLuint uiProgram, SProgramTail& t)
{
    auto At = [uiProgram](const char* szName) { return glGetUniformLocation(uiProgram, szName); };
    t.iClipAdjust = At("ffClipAdjust");
    t.iWorld = At("ffWorld");
    t.iView = At("ffView");
    t.iViewProjection = At("ffViewProjection");
    t.iVertexParams = At("ffVertexParams");
    t.iVertexInputs = At("ffVertexInputs");
    t.iFogRange = At("ffFogRange");
    t.iMaterial = At("ffMaterial");
    t.iAmbient = At("ffAmbient");
    t.iLightPosition = At("ffLightPosition");
    t.iLightDiffuse = At("ffLightDiffuse");
    t.iLightAmbient = At("ffLightAmbient");
    t.iLightAttenuation = At("ffLightAttenuation");
    t.iFogColour = At("ffFogColour");
    t.iPixelParams = At("ffPixelParams");
    t.iStageColour = At("ffStageColour");
    t.iStageAlpha = At("ffStageAlpha");
    t.iPixelConstant0 = At("ffPixelConstant0");
}
