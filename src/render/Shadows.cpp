/*
 * Paints tree and mesh shadows into render-target textures in two stages. RenderCasterLightmap
 * first draws one caster as seen from light 0 and keeps an image whose alpha is the shadow. The
 * two CShadows painting routines then whiten one colour channel of a pool plane and blend those
 * images over it in black, looking either straight down on a region or along the sunlight at one
 * object. CLightmapPool creates the textures and lends out the planes. Device state is changed
 * under a CStateGuard, whose destructor puts back what it saved.
 */
#include "render/Shadows.h"

#include "core/ErrorReport.h"
#include "core/ProcessRandom.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/Utility.h"
#include "render/KelDx9.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace
{
// Remembers every render and sampler state, transform and pixel shader it changes and puts
// them back when it goes, so the lightmap routines leave the device as they found it.
class CStateGuard
{
public:
    // Saves the state that is replaced directly on the device; render and sampler states are saved
    // later, as Render and Sampler0 change them.
    explicit CStateGuard(CDevice* pDevice) : m_pDevice(pDevice)
    {
        m_pDevice->GetTransform(D3DTS_WORLD, &m_mWorld);
        m_pDevice->GetTransform(D3DTS_VIEW, &m_mView);
        m_pDevice->GetTransform(D3DTS_PROJECTION, &m_mProjection);
        m_pPixelShader = m_pDevice->GetPixelShader();
        m_dwFvf = m_pDevice->GetFVF();
        for (DWORD dwStage = 0; dwStage < 3; ++dwStage)
        {
            // A reference of its own keeps the texture alive while the stage is bound to something
            // else; the destructor gives it back after rebinding.
            m_apTextures[dwStage] = m_pDevice->GetTexture(dwStage);
            if (m_apTextures[dwStage])
                m_apTextures[dwStage]->AddRef();
        }
    }
    ~CStateGuard()
    {
        // Newest change first, so a state changed twice ends on its oldest value: if blending was
        // TRUE and was then set to FALSE and TRUE, the saved TRUE, FALSE are replayed as FALSE,
        // TRUE.
        for (auto it = m_vRender.rbegin(); it != m_vRender.rend(); ++it)
            m_pDevice->SetRenderState(it->first, it->second);
        for (auto it = m_vSampler.rbegin(); it != m_vSampler.rend(); ++it)
            m_pDevice->SetSamplerState(0, it->first, it->second);
        m_pDevice->SetTransform(D3DTS_WORLD, &m_mWorld);
        m_pDevice->SetTransform(D3DTS_VIEW, &m_mView);
        m_pDevice->SetTransform(D3DTS_PROJECTION, &m_mProjection);
        m_pDevice->SetPixelShader(m_pPixelShader);
        m_pDevice->SetFVF(m_dwFvf);
        for (DWORD dwStage = 0; dwStage < 3; ++dwStage)
        {
            m_pDevice->SetTexture(dwStage, m_apTextures[dwStage]);
            if (m_apTextures[dwStage])
                m_apTextures[dwStage]->Release();
        }
    }
    // A copy would restore the states and release the textures a second time.
    CStateGuard(const CStateGuard&) = delete;
    CStateGuard& operator=(const CStateGuard&) = delete;

    // Reads the current value before setting the new one. A render state set straight on the
    // device is put back only if it was recorded here first.
    void Render(D3DRENDERSTATETYPE eState, DWORD dwValue)
    {
        DWORD dwOld = 0;
        m_pDevice->GetRenderState(eState, &dwOld);
        m_vRender.emplace_back(eState, dwOld);
        m_pDevice->SetRenderState(eState, dwValue);
    }
    // Covers stage 0, the stage the shadow images are bound to.
    void Sampler0(D3DSAMPLERSTATETYPE eType, DWORD dwValue)
    {
        DWORD dwOld = 0;
        m_pDevice->GetSamplerState(0, eType, &dwOld);
        m_vSampler.emplace_back(eType, dwOld);
        m_pDevice->SetSamplerState(0, eType, dwValue);
    }

private:
    CDevice* m_pDevice;
    // Oldest change first, with one entry per change, so a state may appear more than once.
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> m_vRender;
    std::vector<std::pair<D3DSAMPLERSTATETYPE, DWORD>> m_vSampler;
    D3DXMATRIX m_mWorld, m_mView, m_mProjection;
    CGfxPixelShader* m_pPixelShader = nullptr;
    DWORD m_dwFvf = 0;
    CGfxTexture* m_apTextures[3] = {};
};

// Field order and types must match c_dwColourFvf: position, then diffuse colour.
struct SColourVertex
{
    float x, y, z;
    D3DCOLOR c;
};
constexpr DWORD c_dwColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// Must match c_dwTexturedFvf: position, then one pair of texture coordinates.
struct STexturedVertex
{
    float x, y, z;
    float u, v;
};
constexpr DWORD c_dwTexturedFvf = D3DFVF_XYZ | D3DFVF_TEX1;

// Black with the alpha of the texture on stage 0: the stamp of a shadow image.
CPixelShader& StampShader()
{
    static CPixelShader s_cShader;
    // The static object keeps the shader, so once one is held later calls skip the assembly.
    if (!s_cShader.GetShader())
        s_cShader.Assemble("ps_1_4\ntexld r0, t0\nmov r0.rgb, c0\n");
    return s_cShader;
}

// Plain black: the colour of a mesh in its shadow image.
CPixelShader& BlackShader()
{
    static CPixelShader s_cShader;
    if (!s_cShader.GetShader())
        s_cShader.Assemble("ps.1.1\nmov\tr0,\tc0\n");
    return s_cShader;
}

// Goes into c0 for both shaders. StampShader takes its rgb and keeps the texture's alpha;
// BlackShader takes all four values, so a mesh is painted with alpha 1.
const float c_afBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};

// Colour write mask of a plane: its channel and alpha.
bool PlaneMask(int ePlane, DWORD& dwMask)
{
    // Masking the other two channels lets three planes share one rectangle without wiping each
    // other's shadows. A plane outside 0 to 2 gives false, which both callers treat as fatal.
    switch (ePlane)
    {
    case 0: dwMask = D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA; return true;
    case 1: dwMask = D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_ALPHA; return true;
    case 2: dwMask = D3DCOLORWRITEENABLE_BLUE | D3DCOLORWRITEENABLE_ALPHA; return true;
    default: return false;
    }
}

// The plane's rectangle in pixels of its lightmap.
D3DVIEWPORT9 PlaneViewport(const CLightmapPlane& cPlane)
{
    D3DSURFACE_DESC sDesc{};
    cPlane.m_pLightmap->m_pSurface->GetDesc(&sDesc);
    D3DVIEWPORT9 sViewport;
    // Rounded, not truncated, because the pool sums cell edges in floats: an edge that comes to
    // 255.99 must land on pixel 256, not 255.
    sViewport.X = static_cast<DWORD>(std::lround(sDesc.Width * cPlane.m_fUlo));
    sViewport.Y = static_cast<DWORD>(std::lround(sDesc.Height * cPlane.m_fVlo));
    sViewport.Width = static_cast<DWORD>(std::lround(sDesc.Width * (cPlane.m_fUhi - cPlane.m_fUlo)));
    sViewport.Height = static_cast<DWORD>(std::lround(sDesc.Height * (cPlane.m_fVhi - cPlane.m_fVlo)));
    sViewport.MinZ = 0.0f;
    sViewport.MaxZ = 1.0f;
    return sViewport;
}

// The smallest and largest height of the box's x-z corners (relative to its middle) in a
// frame turned towards the sun: the vertical extent of the caster seen from the light.
void SunFrameRange(const float* pBoxMin, const float* pBoxMax, const float* pL, float& fZMin, float& fZMax)
{
    // The turn takes the light's x-z direction onto the x axis, so rotated z measures across the
    // light. With a light of (0.6, 0, 0.8) and half sizes of 5 in x and 10 in z, the corners give
    // -0.8 * x + 0.6 * z, which runs from -10 to 10.
    const float fTheta = std::atan2(pL[2], pL[0]);
    D3DXMATRIX mRotation;
    D3DXMatrixRotationY(&mRotation, fTheta);
    const float fMidX = 0.5f * (pBoxMin[0] + pBoxMax[0]);
    const float fMidZ = 0.5f * (pBoxMin[2] + pBoxMax[2]);
    // The range starts inside out, so the first corner replaces both ends.
    fZMin = 3.4028235e38f;
    fZMax = -3.4028235e38f;
    for (float fX : {pBoxMin[0] - fMidX, pBoxMax[0] - fMidX})
    {
        for (float fZ : {pBoxMin[2] - fMidZ, pBoxMax[2] - fMidZ})
        {
            // Row vector (x, 0, z, 1) times the rotation; only z is wanted.
            const float fRotated = fX * mRotation(0, 2) + fZ * mRotation(2, 2);
            fZMin = std::min(fZMin, fRotated);
            fZMax = std::max(fZMax, fRotated);
        }
    }
}

// Fills the viewport with white (alpha 1) through a quad of the given corners.
void FillWhite(CDevice* pDevice, float fLeft, float fBottom, float fRight, float fTop)
{
    // A drawn quad obeys the colour write mask, so the other planes of the rectangle keep their
    // contents.
    const SColourVertex asQuad[4] = {{fLeft, fBottom, 0.0f, 0xffffffff},
                                     {fRight, fBottom, 0.0f, 0xffffffff},
                                     {fRight, fTop, 0.0f, 0xffffffff},
                                     {fLeft, fTop, 0.0f, 0xffffffff}};
    pDevice->SetFVF(c_dwColourFvf);
    pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asQuad, sizeof(SColourVertex));
}

// Draws each caster's shadow image on its footprint, at the caster's base height when
// bAtBase, else on the ground plane z = 0. Casters without an image are skipped.
void StampAll(CDevice* pDevice, const std::vector<SShadowStamp>& vStamps, bool bAtBase)
{
    pDevice->SetFVF(c_dwTexturedFvf);
    for (const SShadowStamp& s : vStamps)
    {
        if (!s.m_pImage || !s.m_pFootprint)
            continue;
        // Corners 0 and 1 get the image's top row (v = 0) and corners 2 and 3 its bottom row, so
        // this depends on SetBoundingBox listing the far edge first.
        const float* f = s.m_pFootprint;
        const float fZ = bAtBase ? s.m_afPosition[2] : 0.0f;
        const float fX = s.m_afPosition[0], fY = s.m_afPosition[1];
        const STexturedVertex asQuad[4] = {{fX + f[0], fY + f[1], fZ, 0.0f, 0.0f},
                                           {fX + f[2], fY + f[3], fZ, 1.0f, 0.0f},
                                           {fX + f[4], fY + f[5], fZ, 1.0f, 1.0f},
                                           {fX + f[6], fY + f[7], fZ, 0.0f, 1.0f}};
        pDevice->SetTexture(0, s.m_pImage);
        pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asQuad, sizeof(STexturedVertex));
    }
    pDevice->SetTexture(0, nullptr);
}

// States shared by the stamping routines: vertex colours, no lighting, fog, culling or
// depth, and no texture on stages 0 to 2.
void StampStates(CStateGuard& cGuard, CDevice* pDevice)
{
    cGuard.Render(D3DRS_COLORVERTEX, TRUE);
    cGuard.Render(D3DRS_LIGHTING, FALSE);
    cGuard.Render(D3DRS_FOGENABLE, FALSE);
    cGuard.Render(D3DRS_CULLMODE, D3DCULL_NONE);
    cGuard.Render(D3DRS_ZENABLE, D3DZB_FALSE);
    cGuard.Render(D3DRS_ZWRITEENABLE, FALSE);
    cGuard.Render(D3DRS_ALPHATESTENABLE, FALSE);
    // With blending off, the white fill overwrites an earlier owner's shadow whatever blend
    // factors are set.
    cGuard.Render(D3DRS_ALPHABLENDENABLE, FALSE);
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);
    // The guard saved these three stages in its constructor and binds their textures again at its
    // end.
    for (DWORD dwStage = 0; dwStage < 3; ++dwStage)
        pDevice->SetTexture(dwStage, nullptr);
    // Stamp corners are already in world units, so the world transform must not move them.
    D3DXMATRIX mIdentity;
    D3DXMatrixIdentity(&mIdentity);
    pDevice->SetTransform(D3DTS_WORLD, &mIdentity);
}

// Shadow images blended over the white plane as black with their alpha, clamped at the edges.
void StampingStates(CStateGuard& cGuard, CDevice* pDevice)
{
    // Comes after FillWhite. White under black of alpha 0.5 becomes 1 * (1 - 0.5) = 0.5, and a
    // second such image leaves 0.25, so overlapping shadows darken.
    cGuard.Render(D3DRS_ALPHABLENDENABLE, TRUE);
    cGuard.Render(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    cGuard.Render(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // With wrapping, filtering at an image's border could blend in texels from the opposite edge.
    cGuard.Sampler0(D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    cGuard.Sampler0(D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    pDevice->SetPixelShader(StampShader().GetShader());
    pDevice->SetPixelShaderConstantF(0, c_afBlack, 1);
}
} // namespace

CLightmap::~CLightmap()
{
    Release();
}

void CLightmap::Release()
{
    // The objects that work on the texture go before the texture itself.
    if (m_pRenderToSurface)
        m_pRenderToSurface->Release();
    if (m_pSurface)
        m_pSurface->Release();
    if (m_pTexture)
        m_pTexture->Release();
    // Nulling turns a second call into a no-op: RenderCasterLightmap may release an image whose
    // destructor calls this again.
    m_pRenderToSurface = nullptr;
    m_pSurface = nullptr;
    m_pTexture = nullptr;
    m_uiSize = 0;
}

// Overwrites the pointers without releasing what they held, so pass an empty or released lightmap.
void CreateLightmap(CLightmap& cLightmap, unsigned uiSize, bool bMipmapped)
{
    auto fail = [](const char* szText) {
        std::fprintf(stderr, "%s\n", szText);
        FatalError("%s", szText);
    };
    CDevice* pDevice = CKelDx9::Device();
    // A level count of 0 asks D3DX for the full mip chain. Render targets live in the default
    // pool, so the texture must be released before a device reset.
    if (FAILED(D3DXCreateTexture(pDevice, uiSize, uiSize, bMipmapped ? 0 : 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                 D3DPOOL_DEFAULT, &cLightmap.m_pTexture)))
        fail("D3DXCreateTexture( ) failed");
    D3DSURFACE_DESC sDesc{};
    if (FAILED(cLightmap.m_pTexture->GetSurfaceLevel(0, &cLightmap.m_pSurface)) ||
        FAILED(cLightmap.m_pSurface->GetDesc(&sDesc)))
        fail("GetDesc( ) failed");
    // Takes size and format from the surface, since D3DX may adjust the ones requested and this
    // object has to match the surface it renders into.
    if (FAILED(D3DXCreateRenderToSurface(pDevice, sDesc.Width, sDesc.Height, sDesc.Format, FALSE, D3DFMT_UNKNOWN,
                                         &cLightmap.m_pRenderToSurface)))
        fail("D3DXCreateRenderToSurface( ) failed");
    cLightmap.m_uiSize = uiSize;
    // Four bytes a pixel: a size of 512 is reported as 512 * 512 * 4 = 1048576.
    TrackResource(static_cast<int>(uiSize * uiSize * 4), "lightmap(%d)", static_cast<int>(uiSize));
}

// ---------------------------------------------------------------------------------------

CLightmapPool::CLightmapPool(unsigned uiCellWidth, unsigned uiCellHeight, unsigned uiTextureSize, bool bSplit,
                             int nChannels)
    : m_uiCellWidth(uiCellWidth), m_uiCellHeight(uiCellHeight), m_uiTextureSize(uiTextureSize), m_bSplit(bSplit),
      m_nChannels(nChannels)
{
    // A zero cell would divide by zero in AddLightmap, and a cell larger than the texture would
    // give no rectangles, leaving AllocatePlane to take from an empty list. Three channels is the
    // most PlaneMask knows.
    if (uiCellWidth == 0 || uiCellHeight == 0 || nChannels < 1 || nChannels > 3 ||
        (bSplit && (uiCellWidth > uiTextureSize || uiCellHeight > uiTextureSize)))
        FatalError("Lightmap pool of %u x %u cells in %u pixels cannot be made", uiCellWidth, uiCellHeight,
                   uiTextureSize);
}

void CLightmapPool::Reserve(std::size_t uiPlanes)
{
    // Counts planes in use as well as free ones and grows by whole lightmaps: with 48 planes to a
    // lightmap, Reserve(50) on an empty pool makes two, which is 96 planes.
    while (m_vpPlanes.size() < uiPlanes)
        AddLightmap();
}

// The plane still belongs to the pool and comes with whatever pixels and projection it last had,
// so paint it before use.
CLightmapPlane* CLightmapPool::AllocatePlane()
{
    // The constructor's checks ensure that a new lightmap brings at least one plane, so back()
    // below has one to take.
    if (m_vpFree.empty())
        AddLightmap();
    CLightmapPlane* pPlane = m_vpFree.back();
    m_vpFree.pop_back();
    return pPlane;
}

void CLightmapPool::AddLightmap()
{
    auto pLightmap = std::make_unique<CLightmap>();
    // Makes one plane per channel, sharing the rectangle. The raw pointers stay valid because
    // planes and lightmap sit on the heap behind unique_ptr, so neither growing the vectors nor
    // the move at the end shifts them.
    auto push = [&](float fUlo, float fUhi, float fVlo, float fVhi) {
        for (int nChannel = 0; nChannel < m_nChannels; ++nChannel)
        {
            auto pPlane = std::make_unique<CLightmapPlane>();
            pPlane->m_ePlane = nChannel;
            pPlane->m_pLightmap = pLightmap.get();
            D3DXMatrixIdentity(&pPlane->m_matProjection);
            pPlane->m_fUlo = fUlo;
            pPlane->m_fUhi = fUhi;
            pPlane->m_fVlo = fVlo;
            pPlane->m_fVhi = fVhi;
            // Taken before the move below empties pPlane.
            m_vpFree.push_back(pPlane.get());
            m_vpPlanes.push_back(std::move(pPlane));
        }
    };
    if (m_bSplit)
    {
        CreateLightmap(*pLightmap, m_uiTextureSize, false);
        // Whole cells per side: 512 pixels with cells of 128 give 4 by 4 rectangles, or 48 planes
        // at three channels. A remainder widens the cells: cells of 100 give 5 per side, each a
        // fifth of the texture or about 102 pixels.
        const unsigned nu = m_uiTextureSize / m_uiCellWidth;
        const unsigned nv = m_uiTextureSize / m_uiCellHeight;
        float fUlo = 0.0f;
        for (unsigned a = 0; a < nu; ++a, fUlo += 1.0f / nu)
        {
            float fVlo = 0.0f;
            for (unsigned b = 0; b < nv; ++b, fVlo += 1.0f / nv)
                push(fUlo, fUlo + 1.0f / nu, fVlo, fVlo + 1.0f / nv);
        }
    }
    else
    {
        // The rectangle is the entire texture, a square of the cell width, so m_uiTextureSize
        // plays no part.
        CreateLightmap(*pLightmap, m_uiCellWidth, false);
        push(0.0f, 1.0f, 0.0f, 1.0f);
    }
    m_vpLightmaps.push_back(std::move(pLightmap));
}

// Null is ignored. Give a plane back once: a second time would list it twice and lend it to two
// owners.
void CLightmapPool::ReleasePlane(CLightmapPlane* pPlane)
{
    if (pPlane)
        m_vpFree.push_back(pPlane);
}

// ---------------------------------------------------------------------------------------

void CShadows::LightDirection(float afDir[3])
{
    // Copied as stored, without normalising. The uses in the painting routines need a direction,
    // not a length: atan2 takes a ratio and the look-at matrices normalise.
    const LightRecord& sLight = GetLightTable().m_asRecords[0];
    afDir[0] = sLight.m_afValues[0];
    afDir[1] = sLight.m_afValues[1];
    afDir[2] = sLight.m_afValues[2];
}

// The image's width spans the box's y range and its height the extent found by SunFrameRange, the
// layout StampAll lays over the footprint.
bool RenderCasterLightmap(const float* pBoxMin, const float* pBoxMax, bool bMesh, unsigned uiSize, CEffect* pEffect,
                          const std::function<void()>& fnDraw, CLightmap& cImage)
{
    CDevice* pDevice = CKelDx9::Device();
    CreateLightmap(cImage, uiSize, true);
    if (FAILED(cImage.m_pRenderToSurface->BeginScene(cImage.m_pSurface, nullptr)))
    {
        cImage.Release();
        return false;
    }
    CStateGuard cGuard(pDevice);
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);

    float afL[3];
    CShadows::LightDirection(afL);
    const float afMid[3] = {0.5f * (pBoxMin[0] + pBoxMax[0]), 0.5f * (pBoxMin[1] + pBoxMax[1]),
                            0.5f * (pBoxMin[2] + pBoxMax[2])};
    float fZMin, fZMax;
    SunFrameRange(pBoxMin, pBoxMax, afL, fZMin, fZMax);

    // Going through the guard records these states, so they are put back even when fnDraw changes
    // them.
    cGuard.Render(D3DRS_COLORVERTEX, TRUE);
    cGuard.Render(D3DRS_LIGHTING, FALSE);
    cGuard.Render(D3DRS_FOGENABLE, FALSE);
    cGuard.Render(D3DRS_ALPHATESTENABLE, FALSE);
    cGuard.Render(D3DRS_ALPHABLENDENABLE, TRUE);
    cGuard.Render(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    cGuard.Render(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    cGuard.Render(D3DRS_ALPHAREF, 70);
    cGuard.Render(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    cGuard.Render(D3DRS_CULLMODE, D3DCULL_NONE);
    cGuard.Render(D3DRS_ZENABLE, D3DZB_FALSE);
    cGuard.Render(D3DRS_ZWRITEENABLE, FALSE);
    // 0.05 is 1 / 20, the reciprocal of c_nPasses below; change the two together.
    if (pEffect && FAILED(pEffect->SetFloat("g_fNumLightmapPasses", 0.05f)))
        FatalError("%s", "CTree::GetEffect( )->SetFloat(\"g_fNumLightmapPasses\", 0.05f)");

    // The jitter is drawn (the shared generator's sequence depends on it) but scaled to
    // nothing, so every pass uses the same projection.
    constexpr int c_nPasses = 20;
    constexpr float c_fJitterScale = 0.0f;
    float afJitter[c_nPasses][2];
    // Forty draws, two per pass: 0 maps to -1 and 32767 to 1.
    for (auto& afPair : afJitter)
    {
        afPair[0] = ProcessRand() / 32767.0f * 2.0f - 1.0f;
        afPair[1] = ProcessRand() / 32767.0f * 2.0f - 1.0f;
    }

    // Under an orthographic projection the eye's distance does not change the size, so one light
    // vector from the middle is enough. The depth range of -1000 to 1000 below keeps parts that
    // lie behind the eye.
    const D3DXVECTOR3 vEye(afMid[0] + afL[0], afMid[1] + afL[1], afMid[2] + afL[2]);
    const D3DXVECTOR3 vAt(afMid[0], afMid[1], afMid[2]);
    const D3DXVECTOR3 vUp(0.0f, 0.0f, 1.0f);
    // The footprint puts the image's left edge at min y. Seen from a sun on the -x side the
    // view's right axis is -y, so the image is taken with left and right swapped; otherwise
    // its shadows would land mirrored across the caster.
    const float fSide = afL[0] < 0.0f ? -1.0f : 1.0f;
    for (int nPass = 0; nPass < c_nPasses; ++nPass)
    {
        const float fJx = afJitter[nPass][0] * c_fJitterScale;
        const float fJz = afJitter[nPass][1] * c_fJitterScale;
        D3DXMATRIX mProjection, mView, matComposite;
        // A box from y -3 to 5 has its middle at 1 and spans -4 to 4; with fSide at -1 the edges
        // become 4 and -4, which flips the image.
        D3DXMatrixOrthoOffCenterRH(&mProjection, fSide * (pBoxMin[1] - afMid[1] - fJx),
                                   fSide * (pBoxMax[1] - afMid[1] + fJx), fZMin - fJz, fZMax + fJz, -1000.0f,
                                   1000.0f);
        D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
        pDevice->SetTransform(D3DTS_PROJECTION, &mProjection);
        pDevice->SetTransform(D3DTS_VIEW, &mView);
        // The effect takes this combined matrix, while fixed-function drawing uses the two
        // transforms set above.
        D3DXMatrixMultiply(&matComposite, &mView, &mProjection);
        if (pEffect)
        {
            if (FAILED(pEffect->SetMatrix("g_mWorldViewProjection", &matComposite)))
                FatalError("%s", "CTree::GetEffect( )->SetMatrix(\"g_mWorldViewProjection\", &matComposite)");
            // Inside an open effect pass a new parameter value does not reach the device until it
            // is committed.
            if (FAILED(pEffect->CommitChanges()))
                FatalError("%s", "CTree::GetEffect( )->CommitChanges( )");
        }
        // Set again for each pass in case fnDraw changed them; the guard already holds the earlier
        // values. The destination factor ONE adds the passes up: a mesh's black adds nothing to
        // the colour and 1 to the alpha, which stays clamped at 1.
        pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
        if (bMesh)
        {
            pDevice->SetPixelShader(BlackShader().GetShader());
            pDevice->SetPixelShaderConstantF(0, c_afBlack, 1);
            fnDraw();
            pDevice->SetPixelShader(nullptr);
        }
        else
        {
            fnDraw();
        }
    }
    cImage.m_pRenderToSurface->EndScene(D3DX_FILTER_BOX);
    return true;
}

void CShadows::RenderRegionLightmap(float fX0, float fY0, float fX1, float fY1,
                                    const std::vector<SShadowStamp>& vStamps, CLightmapPlane& cPlane)
{
    CDevice* pDevice = CKelDx9::Device();
    StampShader(); // assembled on the first call
    DWORD dwMask = 0;
    if (!PlaneMask(cPlane.m_ePlane, dwMask))
        FatalError("Default reached in CShadows::RenderRegionLightmap( )");
    const D3DVIEWPORT9 sViewport = PlaneViewport(cPlane);
    const HRESULT hr = cPlane.m_pLightmap->m_pRenderToSurface->BeginScene(cPlane.m_pLightmap->m_pSurface, &sViewport);
    // After a failed begin the plane keeps what it held before.
    if (FAILED(hr))
    {
        std::printf("BeginScene() failed: (%x, %x, %x)\n", static_cast<unsigned>(hr),
                    static_cast<unsigned>(sViewport.Width), static_cast<unsigned>(sViewport.Height));
        return;
    }
    {
        // The inner block ends the guard's life before EndScene, so the states go back while the
        // scene is still open.
        CStateGuard cGuard(pDevice);
        D3DXMATRIX mProjection, mView;
        // Bottom and top are swapped so that fY0 lies at the top of the rectangle: texture v runs
        // from m_fVlo at fY0 to m_fVhi at fY1.
        D3DXMatrixOrthoOffCenterRH(&mProjection, fX0, fX1, fY1, fY0, -10000.0f, 10000.0f);
        D3DXMatrixIdentity(&mView);
        pDevice->SetTransform(D3DTS_PROJECTION, &mProjection);
        pDevice->SetTransform(D3DTS_VIEW, &mView);
        StampStates(cGuard, pDevice);
        // Has to be set before the fill, or the white would wipe the rectangle's other channels.
        cGuard.Render(D3DRS_COLORWRITEENABLE, dwMask);
        FillWhite(pDevice, fX0, fY0, fX1, fY1);

        StampingStates(cGuard, pDevice);
        // Seen straight down, height does not shift a shadow, so z = 0 serves whatever the
        // caster's base.
        StampAll(pDevice, vStamps, false);
    }
    if (FAILED(cPlane.m_pLightmap->m_pRenderToSurface->EndScene(D3DX_FILTER_BOX)))
        std::printf("RenderRegionLightmap, EndScene( ) failed\n");
}

bool CShadows::RenderShadowsOntoObject(const float* pBoxMin, const float* pBoxMax, const float* pPosition,
                                       const std::vector<SShadowStamp>& vStamps, CLightmapPlane& cPlane)
{
    CDevice* pDevice = CKelDx9::Device();
    DWORD dwMask = 0;
    if (!PlaneMask(cPlane.m_ePlane, dwMask))
        FatalError("Default reached in CShadows::RenderShadowsOntoObject( )");
    const D3DVIEWPORT9 sViewport = PlaneViewport(cPlane);
    const HRESULT hr = cPlane.m_pLightmap->m_pRenderToSurface->BeginScene(cPlane.m_pLightmap->m_pSurface, &sViewport);
    if (FAILED(hr))
    {
        std::fprintf(stderr, "BeginScene failed, hr = %d, %x", static_cast<int>(hr), static_cast<unsigned>(hr));
        return false;
    }

    float afL[3];
    LightDirection(afL);
    const float afMid[3] = {0.5f * (pBoxMin[0] + pBoxMax[0]), 0.5f * (pBoxMin[1] + pBoxMax[1]),
                            0.5f * (pBoxMin[2] + pBoxMax[2])};
    float fZMin, fZMax;
    SunFrameRange(pBoxMin, pBoxMax, afL, fZMin, fZMax);
    // Measured from the box's middle, because the view looks at that point.
    const float fLeft = pBoxMin[1] - afMid[1], fRight = pBoxMax[1] - afMid[1];

    D3DXMATRIX mProjection, mView;
    // No swap of sides is needed as in RenderCasterLightmap: the same matrices paint the plane and
    // go into its projection, so a mirrored view cancels out.
    D3DXMatrixOrthoOffCenterLH(&mProjection, fLeft, fRight, fZMin, fZMax, -1000.0f, 1000.0f);
    // The box is relative to the object, so the position is added to get the world point the view
    // aims at.
    const D3DXVECTOR3 vAt(afMid[0] + pPosition[0], afMid[1] + pPosition[1], afMid[2] + pPosition[2]);
    const D3DXVECTOR3 vEye(vAt.x + afL[0], vAt.y + afL[1], vAt.z + afL[2]);
    const D3DXVECTOR3 vUp(0.0f, 0.0f, 1.0f);
    D3DXMatrixLookAtLH(&mView, &vEye, &vAt, &vUp);
    {
        CStateGuard cGuard(pDevice);
        D3DXMATRIX mIdentity;
        D3DXMatrixIdentity(&mIdentity);
        pDevice->SetTransform(D3DTS_PROJECTION, &mProjection);
        // The fill's corners are already in view units, measured from the middle, so the white
        // quad is drawn with an identity view.
        pDevice->SetTransform(D3DTS_VIEW, &mIdentity);
        StampStates(cGuard, pDevice);
        cGuard.Render(D3DRS_COLORWRITEENABLE, dwMask);
        cGuard.Render(D3DRS_ALPHAREF, 70);
        cGuard.Render(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        FillWhite(pDevice, fLeft, fZMin, fRight, fZMax);

        // Stamp corners are world positions, so the sun's view takes over once the fill is done.
        pDevice->SetTransform(D3DTS_VIEW, &mView);
        StampingStates(cGuard, pDevice);
        // Each neighbour's shadow lies on the ground at its own base.
        StampAll(pDevice, vStamps, true);
    }
    cPlane.m_pLightmap->m_pRenderToSurface->EndScene(D3DX_FILTER_BOX);

    // Clip space to the plane's rectangle (v grows downwards from vlo).
    const float fDu = cPlane.m_fUhi - cPlane.m_fUlo, fDv = cPlane.m_fVhi - cPlane.m_fVlo;
    D3DXMATRIX mToRect;
    D3DXMatrixIdentity(&mToRect);
    // For a rectangle with u from 0.25 to 0.5 the scale is 0.125 and the offset 0.375, so clip x
    // of -1 gives 0.25 and 1 gives 0.5. The negative y scale puts clip y of 1 at m_fVlo.
    mToRect(0, 0) = fDu / 2.0f;
    mToRect(1, 1) = -fDv / 2.0f;
    mToRect(3, 0) = fDu / 2.0f + cPlane.m_fUlo;
    mToRect(3, 1) = fDv / 2.0f + cPlane.m_fVlo;
    // Positions are row vectors, so they meet view, projection and rectangle from left to right.
    const D3DXMATRIX mAll = mView * mProjection * mToRect;
    // Once transposed, each row yields one output coordinate as a dot product with the position.
    D3DXMatrixTranspose(&cPlane.m_matProjection, &mAll);
    return true;
}
