/*
 * Implements a Direct3D 9 style device on top of OpenGL. Setters mostly just store a value and
 * either raise a dirty flag or advance the version number of a uniform group. A draw sets the
 * vertex layout, then goes through DrawCommon, which binds the target, brings GL state, samplers
 * and textures up to date, and picks a program and refreshes its stale uniforms. SDeviceGl holds
 * shadows of what GL was last told, so GL calls that bypass them leave later comparisons wrong.
 * Bound resources are reference counted, and Forget and ForgetProgram clear shadows of names that
 * are going away.
 */
#include "platform/gfx/Device.h"

#include "platform/gfx/DeviceInternal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace GfxInternal;

namespace
{
constexpr DWORD c_dwMaxStages = static_cast<DWORD>(c_uiStageStates);
constexpr DWORD c_dwMaxSamplers = static_cast<DWORD>(c_uiSamplerUnits);
constexpr DWORD c_dwPixelStages = static_cast<DWORD>(c_uiPixelStages);

// Values without a case here fall back to GL_ONE.
GLenum BlendFactor(DWORD dwBlend)
{
    switch (dwBlend)
    {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    default: return GL_ONE;
    }
}

GLenum BlendOperation(DWORD dwOp)
{
    switch (dwOp)
    {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

// The default covers D3DCMP_ALWAYS as well as unknown values, so neither rejects a pixel.
GLenum CompareFunction(DWORD dwFunc)
{
    switch (dwFunc)
    {
    case D3DCMP_NEVER: return GL_NEVER;
    case D3DCMP_LESS: return GL_LESS;
    case D3DCMP_EQUAL: return GL_EQUAL;
    case D3DCMP_LESSEQUAL: return GL_LEQUAL;
    case D3DCMP_GREATER: return GL_GREATER;
    case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
    case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

GLenum AddressMode(DWORD dwMode)
{
    switch (dwMode)
    {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
    }
}

// GL has a single minification setting where the device has separate min and mip filters, so the
// pair is folded into one constant. Any dwMin other than D3DTEXF_LINEAR counts as nearest, and any
// dwMip other than none or point counts as linear.
GLenum MinFilter(DWORD dwMin, DWORD dwMip)
{
    const bool bLinear = dwMin == D3DTEXF_LINEAR;
    if (dwMip == D3DTEXF_NONE)
        return bLinear ? GL_LINEAR : GL_NEAREST;
    if (dwMip == D3DTEXF_POINT)
        return bLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    return bLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
}

// Translates the primitive type and turns a primitive count into a vertex or index count: 4
// triangles need 12 entries as a list but 6 as a strip or fan. Returns false for an unknown type
// and for zero primitives, which the draw methods report as an invalid call.
bool PrimitiveMode(D3DPRIMITIVETYPE eType, UINT uiPrimitives, GLenum& eMode, GLsizei& nCount)
{
    switch (eType)
    {
    case D3DPT_POINTLIST: eMode = GL_POINTS; nCount = static_cast<GLsizei>(uiPrimitives); break;
    case D3DPT_LINELIST: eMode = GL_LINES; nCount = static_cast<GLsizei>(uiPrimitives * 2); break;
    case D3DPT_LINESTRIP: eMode = GL_LINE_STRIP; nCount = static_cast<GLsizei>(uiPrimitives + 1); break;
    case D3DPT_TRIANGLELIST: eMode = GL_TRIANGLES; nCount = static_cast<GLsizei>(uiPrimitives * 3); break;
    case D3DPT_TRIANGLESTRIP: eMode = GL_TRIANGLE_STRIP; nCount = static_cast<GLsizei>(uiPrimitives + 2); break;
    case D3DPT_TRIANGLEFAN: eMode = GL_TRIANGLE_FAN; nCount = static_cast<GLsizei>(uiPrimitives + 2); break;
    default: return false;
    }
    return uiPrimitives > 0;
}

void Colour(const D3DCOLORVALUE& c, float* pOut)
{
    pOut[0] = c.r;
    pOut[1] = c.g;
    pOut[2] = c.b;
    pOut[3] = c.a;
}

// Unpacks A8R8G8B8 into floats in the order red, green, blue, alpha: 0x80ff0000 becomes 1, 0, 0
// and about 0.502.
void PackedColour(D3DCOLOR c, float* pOut)
{
    pOut[0] = ((c >> 16) & 0xff) / 255.0f;
    pOut[1] = ((c >> 8) & 0xff) / 255.0f;
    pOut[2] = (c & 0xff) / 255.0f;
    pOut[3] = ((c >> 24) & 0xff) / 255.0f;
}
} // namespace

// Sums the bytes of the vertex parts named in the format. Position, diffuse and one set of two
// floats give 12 + 4 + 8 = 24. Sizes must agree with those in ApplyVertexLayout, which walks the
// same parts.
UINT FvfStride(DWORD dwFvf)
{
    UINT uiStride = 0;
    if (dwFvf & D3DFVF_XYZ)
        uiStride += 12;
    if (dwFvf & D3DFVF_NORMAL)
        uiStride += 12;
    if (dwFvf & D3DFVF_DIFFUSE)
        uiStride += 4;
    if (dwFvf & D3DFVF_SPECULAR)
        uiStride += 4;
    const DWORD dwSets = (dwFvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
    for (DWORD n = 0; n < dwSets; ++n)
    {
        // Each texture coordinate set has a 2-bit size code, starting at bit 16; the table turns
        // it into a number of floats.
        uiStride += 4 * c_auiTexCoordFloats[(dwFvf >> (16 + 2 * n)) & 3];
    }
    return uiStride;
}

CDevice::CDevice(unsigned uiWidth, unsigned uiHeight)
    : m_uiWidth(uiWidth), m_uiHeight(uiHeight), m_pGl(std::make_unique<SDeviceGl>())
{
    SDeviceGl& g = *m_pGl;
    // Whatever framebuffer is bound at this moment becomes the back buffer, so an offscreen one
    // must be bound before the device is constructed.
    GLint iBound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &iBound);
    g.uiBackBuffer = static_cast<GLuint>(iBound);
    g.uiFramebuffer = g.uiBackBuffer;
    glBindFramebuffer(GL_FRAMEBUFFER, g.uiBackBuffer);

    // This single vertex array object stays bound for the device's life. It holds the attribute
    // pointers, the enabled attributes and the element buffer binding.
    glGenVertexArrays(1, &g.uiVertexArray);
    glBindVertexArray(g.uiVertexArray);
    glGenBuffers(1, &g.uiUpVertices);
    glGenBuffers(1, &g.uiUpIndices);
    // A sampler object overrides the parameters stored in a texture, which gives per-stage sampler
    // state. The objects stay bound to their units; ApplyState only changes their parameters.
    glGenSamplers(static_cast<GLsizei>(c_dwMaxSamplers), g.auiSamplers);
    for (GLuint u = 0; u < c_dwMaxSamplers; ++u)
        glBindSampler(u, g.auiSamplers[u]);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    // Puts GL into a known state. The shadows in SDeviceGl must start out with the same values,
    // because ApplyState skips a call when the shadow already matches.
    glDisable(GL_BLEND);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glBlendFunc(GL_ONE, GL_ZERO);
    glBlendEquation(GL_FUNC_ADD);
    glFrontFace(GL_CCW);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glUseProgram(0);

    // The defaults of the pipeline the renderers expect.
    auto& rs = m_adwRenderStates;
    rs[D3DRS_ZENABLE] = D3DZB_TRUE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // Float states travel as the bit pattern in a DWORD; ApplyTailUniforms turns them back with
    // DwordToFloat.
    rs[D3DRS_FOGEND] = FloatToDword(1.0f);
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_COLORWRITEENABLE] = 0xf;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    for (DWORD s = 0; s < c_dwMaxStages; ++s)
    {
        auto& ts = m_aadwStageStates[s];
        // Only stage 0 is active at first. A disabled colour operation ends the cascade, so later
        // stages count only once the ones before them are enabled.
        ts[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_TEXCOORDINDEX] = s;
    }
    for (auto& ss : m_aadwSamplerStates)
    {
        ss[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    }
    D3DXMatrixIdentity(&m_mWorld);
    D3DXMatrixIdentity(&m_mView);
    D3DXMatrixIdentity(&m_mProjection);
    m_sMaterial.Diffuse = {1, 1, 1, 1};
    m_sViewport = {0, 0, uiWidth, uiHeight, 0.0f, 1.0f};
    for (int i = 0; i < 256; ++i)
    {
        // Identity ramp: multiplying by 257 stretches 8 bits to 16, so 255 becomes 65535.
        const WORD w = static_cast<WORD>(i * 257);
        m_sGamma.red[i] = m_sGamma.green[i] = m_sGamma.blue[i] = w;
    }
    // Starting at 1 makes each group differ from the zero of a record that has seen nothing yet.
    for (auto& uiVersion : g.auiVersion)
        uiVersion = 1;
}

// Needs the GL context still current. The device first gives up its own references, then detaches
// the resources others still hold, and only then deletes its GL objects.
CDevice::~CDevice()
{
    // Resources that outlive the device become empty shells.
    for (CGfxTexture* pTexture : m_apTextures)
        if (pTexture)
            pTexture->Release();
    if (m_pStream)
        m_pStream->Release();
    if (m_pIndices)
        m_pIndices->Release();
    if (m_pPixelShader)
        m_pPixelShader->Release();
    if (m_pTarget)
        m_pTarget->Release();
    ReleaseDeviceResources(this);
    SDeviceGl& g = *m_pGl;
    // This map holds the fixed-function variants linked by ApplyProgram; effect programs are not
    // in it.
    for (const auto& [uiKey, uiProgram] : g.mapPrograms)
        glDeleteProgram(uiProgram);
    glDeleteSamplers(static_cast<GLsizei>(c_dwMaxSamplers), g.auiSamplers);
    glDeleteBuffers(1, &g.uiUpVertices);
    glDeleteBuffers(1, &g.uiUpIndices);
    glDeleteVertexArrays(1, &g.uiVertexArray);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, g.uiBackBuffer);
}

// Makes the next draw compare the render states and viewport again. Values that equal their shadow
// are still skipped, so this alone does not repair state changed directly through GL.
void CDevice::MarkStateDirty() { m_pGl->bStateDirty = true; }

// Counts groups of changes, such as one pass over dirty state, one layout or one stale uniform
// group, and not single GL calls.
std::uint64_t CDevice::GlChangeCount() const { return m_pGl->uiGlChanges; }

// ---------------------------------------------------------------------------------------
// Frame

HRESULT CDevice::Clear(DWORD dwCount, const D3DRECT* pRects, DWORD dwFlags, D3DCOLOR cColor, float fZ, DWORD dwStencil)
{
    SDeviceGl& g = *m_pGl;
    // SetRenderTarget only records the target, so it has to be bound here or the clear would hit
    // the framebuffer used before.
    BindTarget(m_pTarget);
    GLbitfield mask = 0;
    if (dwFlags & D3DCLEAR_TARGET)
    {
        float af[4];
        PackedColour(cColor, af);
        glClearColor(af[0], af[1], af[2], af[3]);
        // glClear obeys the colour mask, so the mask is opened first. Updating the shadow and
        // raising the dirty flag makes the next draw put the wanted mask back.
        if (g.dwColorMask != 0xf)
        {
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            g.dwColorMask = 0xf;
            g.bStateDirty = true;
        }
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (dwFlags & D3DCLEAR_ZBUFFER)
    {
        glClearDepth(fZ);
        // Depth clears obey the depth mask in the same way, so it is opened and later restored
        // through the same dirty flag.
        if (!g.bDepthMask)
        {
            glDepthMask(GL_TRUE);
            g.bDepthMask = GL_TRUE;
            g.bStateDirty = true;
        }
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (dwFlags & D3DCLEAR_STENCIL)
    {
        glClearStencil(static_cast<GLint>(dwStencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    // Only the viewport (or the given rectangles inside it) is cleared.
    const GLint iTargetHeight = static_cast<GLint>(m_pTarget ? m_pTarget->m_sDesc.Height : m_uiHeight);
    // Back buffer and texture targets may store their rows in opposite order; this description
    // lets GlFirstRow turn top-down coordinates into a GL row.
    const STargetRows& sRows = TargetRows(m_pTarget != nullptr);
    auto ClearRect = [&](long x1, long y1, long x2, long y2) {
        // A rectangle wholly outside the viewport ends up with crossed edges after the clipping
        // below; without this test glScissor would get a negative size.
        if (x2 <= x1 || y2 <= y1)
            return;
        const GLint iY = GlFirstRow(sRows, y1, y2, iTargetHeight);
        glScissor(static_cast<GLint>(x1), iY, static_cast<GLsizei>(x2 - x1), static_cast<GLsizei>(y2 - y1));
        glClear(mask);
    };
    // The scissor test is on only for the clear. Draws do not set it, so leaving it enabled would
    // cut them to the last rectangle.
    glEnable(GL_SCISSOR_TEST);
    const long lx1 = m_sViewport.X, ly1 = m_sViewport.Y;
    const long lx2 = lx1 + m_sViewport.Width, ly2 = ly1 + m_sViewport.Height;
    // Given rectangles are intersected with the viewport: columns 80 to 150 in a viewport ending
    // at 100 clear 80 to 100. A count with a null pointer clears the whole viewport.
    if (dwCount == 0 || pRects == nullptr)
        ClearRect(lx1, ly1, lx2, ly2);
    else
        for (DWORD i = 0; i < dwCount; ++i)
            ClearRect(std::max(lx1, pRects[i].x1), std::max(ly1, pRects[i].y1), std::min(lx2, pRects[i].x2),
                      std::min(ly2, pRects[i].y2));
    glDisable(GL_SCISSOR_TEST);
    return D3D_OK;
}

// Only keeps begin and end paired; the draw methods do not look at the flag.
HRESULT CDevice::BeginScene()
{
    if (m_bInScene)
        return D3DERR_INVALIDCALL;
    m_bInScene = true;
    return D3D_OK;
}

HRESULT CDevice::EndScene()
{
    if (!m_bInScene)
        return D3DERR_INVALIDCALL;
    m_bInScene = false;
    return D3D_OK;
}

// The callback does the actual presenting and may be unset. The wait afterwards keeps the program
// from queuing frames ahead of GL. All four arguments are ignored.
HRESULT CDevice::Present(const void*, const void*, void*, const void*)
{
    if (m_fnPresent)
        m_fnPresent();
    WaitUntilIdle();
    return D3D_OK;
}

void CDevice::WaitUntilIdle() { glFinish(); }

// Keeps a copy even when no callback is set, so GetGammaRamp returns the last ramp given whether
// or not a display took it. A null ramp changes nothing.
void CDevice::SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP* pRamp)
{
    if (!pRamp)
        return;
    m_sGamma = *pRamp;
    if (m_fnGamma)
        m_fnGamma(m_sGamma);
}

void CDevice::GetGammaRamp(UINT, D3DGAMMARAMP* pRamp) const
{
    if (pRamp)
        *pRamp = m_sGamma;
}

// ---------------------------------------------------------------------------------------
// State

HRESULT CDevice::SetTransform(D3DTRANSFORMSTATETYPE eState, const D3DXMATRIX* pMatrix)
{
    if (!pMatrix)
        return D3DERR_INVALIDCALL;
    D3DXMATRIX* pTarget = eState == D3DTS_WORLD ? &m_mWorld
                          : eState == D3DTS_VIEW ? &m_mView
                          : eState == D3DTS_PROJECTION ? &m_mProjection
                                                       : nullptr;
    if (!pTarget)
        return D3DERR_INVALIDCALL;
    // The bytewise comparison saves an upload when the same matrix is set again. At worst, equal
    // values with different bits, such as 0 and -0, cause one upload too many.
    if (std::memcmp(pTarget, pMatrix, sizeof(D3DXMATRIX)) != 0)
    {
        *pTarget = *pMatrix;
        // View and projection share a group because the shader is also given their product, which
        // has to be rebuilt when either changes.
        ++m_pGl->auiVersion[eState == D3DTS_WORLD ? c_nGroupWorld : c_nGroupViewProjection];
    }
    return D3D_OK;
}

HRESULT CDevice::GetTransform(D3DTRANSFORMSTATETYPE eState, D3DXMATRIX* pMatrix) const
{
    if (!pMatrix)
        return D3DERR_INVALIDCALL;
    switch (eState)
    {
    case D3DTS_WORLD: *pMatrix = m_mWorld; return D3D_OK;
    case D3DTS_VIEW: *pMatrix = m_mView; return D3D_OK;
    case D3DTS_PROJECTION: *pMatrix = m_mProjection; return D3D_OK;
    default: return D3DERR_INVALIDCALL;
    }
}

HRESULT CDevice::SetRenderState(D3DRENDERSTATETYPE eState, DWORD dwValue)
{
    if (eState >= c_nRenderStateCount)
        return D3DERR_INVALIDCALL;
    if (m_adwRenderStates[eState] == dwValue)
        return D3D_OK;
    m_adwRenderStates[eState] = dwValue;
    SDeviceGl& g = *m_pGl;
    // Sends each state to whoever consumes it: the lighting uniforms, the pixel uniforms or the GL
    // state in ApplyState. A state newly read by ApplyTailUniforms needs a case here, or programs
    // keep its old value.
    switch (eState)
    {
    // Fog enable is read in both groups: it goes into the vertex parameters and into the pixel
    // parameters.
    case D3DRS_FOGENABLE:
        ++g.auiVersion[c_nGroupLighting];
        ++g.auiVersion[c_nGroupPixelTail];
        break;
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_FOGVERTEXMODE:
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_AMBIENT: ++g.auiVersion[c_nGroupLighting]; break;
    case D3DRS_FOGCOLOR:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_ALPHAREF:
    case D3DRS_ALPHAFUNC: ++g.auiVersion[c_nGroupPixelTail]; break;
    // Marking too much is harmless, since ApplyState compares every value with its shadow before
    // calling GL.
    default: g.bStateDirty = true; break;
    }
    return D3D_OK;
}

HRESULT CDevice::GetRenderState(D3DRENDERSTATETYPE eState, DWORD* pValue) const
{
    if (eState >= c_nRenderStateCount || !pValue)
        return D3DERR_INVALIDCALL;
    *pValue = m_adwRenderStates[eState];
    return D3D_OK;
}

HRESULT CDevice::SetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE eType, DWORD dwValue)
{
    if (dwStage >= c_dwMaxStages || eType >= c_nTextureStageStateCount)
        return D3DERR_INVALIDCALL;
    if (m_aadwStageStates[dwStage][eType] != dwValue)
    {
        m_aadwStageStates[dwStage][eType] = dwValue;
        // Covers the stage uniforms only. The program variant also depends on the colour
        // operations, but ApplyProgram reads those afresh at each draw.
        ++m_pGl->auiVersion[c_nGroupStages];
    }
    return D3D_OK;
}

HRESULT CDevice::GetTextureStageState(DWORD dwStage, D3DTEXTURESTAGESTATETYPE eType, DWORD* pValue) const
{
    if (dwStage >= c_dwMaxStages || eType >= c_nTextureStageStateCount || !pValue)
        return D3DERR_INVALIDCALL;
    *pValue = m_aadwStageStates[dwStage][eType];
    return D3D_OK;
}

HRESULT CDevice::SetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE eType, DWORD dwValue)
{
    if (dwSampler >= c_dwMaxSamplers || eType >= c_nSamplerStateCount)
        return D3DERR_INVALIDCALL;
    if (m_aadwSamplerStates[dwSampler][eType] != dwValue)
    {
        m_aadwSamplerStates[dwSampler][eType] = dwValue;
        // Nothing reaches GL until the next draw, so several changes in a row cost one pass.
        m_pGl->bSamplersDirty = true;
    }
    return D3D_OK;
}

HRESULT CDevice::GetSamplerState(DWORD dwSampler, D3DSAMPLERSTATETYPE eType, DWORD* pValue) const
{
    if (dwSampler >= c_dwMaxSamplers || eType >= c_nSamplerStateCount || !pValue)
        return D3DERR_INVALIDCALL;
    *pValue = m_aadwSamplerStates[dwSampler][eType];
    return D3D_OK;
}

HRESULT CDevice::SetTexture(DWORD dwStage, CGfxTexture* pTexture)
{
    // The limit is the number of sampler units, which is checked separately from the stage limit
    // used by SetTextureStageState.
    if (dwStage >= c_dwMaxSamplers)
        return D3DERR_INVALIDCALL;
    CGfxTexture*& pSlot = m_apTextures[dwStage];
    if (pSlot == pTexture)
        return D3D_OK;
    // The slot owns one reference to its texture. The new one is taken before the old one is
    // dropped, and setting the same texture again returned above without touching the counts.
    if (pTexture)
        pTexture->AddRef();
    if (pSlot)
        pSlot->Release();
    pSlot = pTexture;
    // The stage uniforms carry a flag for whether a texture is present, so they go stale when a
    // pixel stage's texture changes.
    if (dwStage < c_dwPixelStages)
        ++m_pGl->auiVersion[c_nGroupStages];
    return D3D_OK;
}

// Adds no reference, unlike GetRenderTarget: the pointer is borrowed and the caller must not
// release it. An index out of range gives null.
CGfxTexture* CDevice::GetTexture(DWORD dwStage) const { return dwStage < c_dwMaxSamplers ? m_apTextures[dwStage] : nullptr; }

HRESULT CDevice::SetLight(DWORD dwIndex, const D3DLIGHT9* pLight)
{
    if (dwIndex >= m_asLights.size() || !pLight)
        return D3DERR_INVALIDCALL;
    m_asLights[dwIndex] = *pLight;
    // There is no comparison here, so setting an identical light still sends the lighting group
    // again.
    ++m_pGl->auiVersion[c_nGroupLighting];
    return D3D_OK;
}

HRESULT CDevice::GetLight(DWORD dwIndex, D3DLIGHT9* pLight) const
{
    if (dwIndex >= m_asLights.size() || !pLight)
        return D3DERR_INVALIDCALL;
    *pLight = m_asLights[dwIndex];
    return D3D_OK;
}

HRESULT CDevice::LightEnable(DWORD dwIndex, BOOL bEnable)
{
    if (dwIndex >= m_abLightEnabled.size())
        return D3DERR_INVALIDCALL;
    // Any non-zero BOOL counts as on, so changing from 1 to 2 is no change.
    if (m_abLightEnabled[dwIndex] != (bEnable != 0))
    {
        m_abLightEnabled[dwIndex] = bEnable != 0;
        ++m_pGl->auiVersion[c_nGroupLighting];
    }
    return D3D_OK;
}

HRESULT CDevice::GetLightEnable(DWORD dwIndex, BOOL* pEnable) const
{
    if (dwIndex >= m_abLightEnabled.size() || !pEnable)
        return D3DERR_INVALIDCALL;
    *pEnable = m_abLightEnabled[dwIndex] ? TRUE : FALSE;
    return D3D_OK;
}

HRESULT CDevice::SetMaterial(const D3DMATERIAL9* pMaterial)
{
    if (!pMaterial)
        return D3DERR_INVALIDCALL;
    m_sMaterial = *pMaterial;
    ++m_pGl->auiVersion[c_nGroupLighting];
    return D3D_OK;
}

HRESULT CDevice::GetMaterial(D3DMATERIAL9* pMaterial) const
{
    if (!pMaterial)
        return D3DERR_INVALIDCALL;
    *pMaterial = m_sMaterial;
    return D3D_OK;
}

HRESULT CDevice::SetViewport(const D3DVIEWPORT9* pViewport)
{
    if (!pViewport)
        return D3DERR_INVALIDCALL;
    m_sViewport = *pViewport;
    // The viewport feeds two consumers: glViewport and glDepthRange in ApplyState, and the clip
    // adjustment uniform, which depends on its width and height.
    m_pGl->bStateDirty = true;
    ++m_pGl->auiVersion[c_nGroupClip];
    return D3D_OK;
}

HRESULT CDevice::GetViewport(D3DVIEWPORT9* pViewport) const
{
    if (!pViewport)
        return D3DERR_INVALIDCALL;
    *pViewport = m_sViewport;
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------
// Shaders

HRESULT CDevice::SetVertexShader(const void* pShader) { return pShader ? D3DERR_INVALIDCALL : D3D_OK; }

// No version number changes here, because ApplyProgram looks at the shader's kind at every draw.
HRESULT CDevice::SetPixelShader(CGfxPixelShader* pShader)
{
    if (pShader == m_pPixelShader)
        return D3D_OK;
    if (pShader)
        pShader->AddRef();
    if (m_pPixelShader)
        m_pPixelShader->Release();
    m_pPixelShader = pShader;
    return D3D_OK;
}

HRESULT CDevice::CreatePixelShader(const DWORD* pFunction, CGfxPixelShader** ppShader)
{
    if (!pFunction || !ppShader)
        return D3DERR_INVALIDCALL;
    // The first DWORD is a kind tag, not bytecode, and unknown tags are refused.
    const int nKind = static_cast<int>(pFunction[0]);
    if (nKind != c_nPixelShaderConstantColour && nKind != c_nPixelShaderTextureAlpha &&
        nKind != c_nPixelShaderEffectFunction)
        return D3DERR_INVALIDCALL;
    std::string strFunction;
    // For an effect function the tag is followed by text, which must end in a zero byte because it
    // is read as a C string.
    if (nKind == c_nPixelShaderEffectFunction)
        strFunction = reinterpret_cast<const char*>(pFunction + 1);
    *ppShader = MakeResource<CGfxPixelShader>(this, nKind, strFunction);
    return D3D_OK;
}

HRESULT CDevice::SetVertexShaderConstantF(UINT uiRegister, const float* pData, UINT uiCount)
{
    // There are 256 registers of four floats each, so register 10 starts at float 40.
    if (!pData || uiRegister + uiCount > 256)
        return D3DERR_INVALIDCALL;
    std::memcpy(&m_afVertexConstants[uiRegister * 4], pData, uiCount * 4 * sizeof(float));
    return D3D_OK;
}

HRESULT CDevice::SetPixelShaderConstantF(UINT uiRegister, const float* pData, UINT uiCount)
{
    if (!pData || uiRegister + uiCount > 256)
        return D3DERR_INVALIDCALL;
    // Only a real change makes programs refresh the constant. ApplyTailUniforms sends just the
    // first register, so a change to a later one costs an upload without effect.
    if (std::memcmp(&m_afPixelConstants[uiRegister * 4], pData, uiCount * 4 * sizeof(float)) != 0)
    {
        std::memcpy(&m_afPixelConstants[uiRegister * 4], pData, uiCount * 4 * sizeof(float));
        ++m_pGl->auiVersion[c_nGroupPixelConstants];
    }
    return D3D_OK;
}

// ---------------------------------------------------------------------------------------
// Resources

HRESULT CDevice::CreateVertexBuffer(UINT uiLength, DWORD dwUsage, DWORD dwFvf, D3DPOOL ePool,
                                    CGfxVertexBuffer** ppBuffer, void* pSharedHandle)
{
    if (!ppBuffer || pSharedHandle || uiLength == 0)
        return D3DERR_INVALIDCALL;
    *ppBuffer = MakeResource<CGfxVertexBuffer>(this, uiLength, dwUsage, dwFvf, ePool);
    return D3D_OK;
}

HRESULT CDevice::CreateIndexBuffer(UINT uiLength, DWORD dwUsage, D3DFORMAT eFormat, D3DPOOL ePool,
                                   CGfxIndexBuffer** ppBuffer, void* pSharedHandle)
{
    // Only 16-bit indices are accepted: the indexed draws count two bytes per index and pass
    // GL_UNSIGNED_SHORT.
    if (!ppBuffer || pSharedHandle || uiLength == 0 || eFormat != D3DFMT_INDEX16)
        return D3DERR_INVALIDCALL;
    *ppBuffer = MakeResource<CGfxIndexBuffer>(this, uiLength, dwUsage, eFormat, ePool);
    return D3D_OK;
}

HRESULT CDevice::CreateTexture(UINT uiWidth, UINT uiHeight, UINT uiLevels, DWORD dwUsage, D3DFORMAT eFormat,
                               D3DPOOL ePool, CGfxTexture** ppTexture, void* pSharedHandle)
{
    if (!ppTexture || pSharedHandle || uiWidth == 0 || uiHeight == 0 || uiWidth > 16384 || uiHeight > 16384)
        return D3DERR_INVALIDCALL;
    // Render targets are allowed only in the default pool.
    if ((dwUsage & D3DUSAGE_RENDERTARGET) && ePool != D3DPOOL_DEFAULT)
        return D3DERR_INVALIDCALL;
    UINT uiFull = 1;
    for (UINT uiSize = std::max(uiWidth, uiHeight); uiSize > 1; uiSize /= 2)
        ++uiFull;
    // Zero or D3DX_DEFAULT asks for the full chain, and larger requests are cut to it: 256 x 64
    // has 9 levels at most.
    const UINT uiCount = uiLevels == 0 || uiLevels == D3DX_DEFAULT ? uiFull : std::min(uiLevels, uiFull);
    *ppTexture = MakeResource<CGfxTexture>(this, uiWidth, uiHeight, uiCount, dwUsage, eFormat, ePool);
    return D3D_OK;
}

HRESULT CDevice::CreateQuery(D3DQUERYTYPE eType, CGfxQuery** ppQuery)
{
    if (eType != D3DQUERYTYPE_OCCLUSION)
        return D3DERR_NOTAVAILABLE;
    if (!ppQuery)
        return D3D_OK; // asks only whether the kind exists
    *ppQuery = MakeResource<CGfxQuery>(this, eType);
    return D3D_OK;
}

HRESULT CDevice::GetBackBuffer(UINT uiSwapChain, UINT uiBackBuffer, D3DBACKBUFFER_TYPE, CGfxSurface** ppSurface)
{
    if (uiSwapChain != 0 || uiBackBuffer != 0 || !ppSurface)
        return D3DERR_INVALIDCALL;
    // The surface is a description of the back buffer with no texture behind it. Each call makes a
    // new object that the caller must release, so two results cannot be compared by pointer.
    D3DSURFACE_DESC sDesc{D3DFMT_X8R8G8B8, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, m_uiWidth,
                          m_uiHeight};
    *ppSurface = MakeResource<CGfxSurface>(this, nullptr, 0, sDesc);
    return D3D_OK;
}

HRESULT CDevice::GetRenderTarget(DWORD dwIndex, CGfxSurface** ppSurface)
{
    if (dwIndex != 0 || !ppSurface)
        return D3DERR_INVALIDCALL;
    // A null m_pTarget stands for the back buffer. Either way the caller receives a reference it
    // has to release.
    if (!m_pTarget)
        return GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, ppSurface);
    m_pTarget->AddRef();
    *ppSurface = m_pTarget;
    return D3D_OK;
}

HRESULT CDevice::SetRenderTarget(DWORD dwIndex, CGfxSurface* pSurface)
{
    if (dwIndex != 0 || !pSurface)
        return D3DERR_INVALIDCALL;
    // The back buffer is stored as null, so the device keeps no reference to its surface object.
    CGfxSurface* pNew = pSurface->IsBackBuffer() ? nullptr : pSurface;
    // Only level 0 of a texture created as a render target qualifies. The test comes before any
    // reference changes, so a refused call keeps the old target.
    if (pNew && (!pNew->m_pTexture || !(pNew->m_pTexture->Usage() & D3DUSAGE_RENDERTARGET) || pNew->m_uiLevel != 0))
        return D3DERR_INVALIDCALL;
    if (pNew)
        pNew->AddRef();
    if (m_pTarget)
        m_pTarget->Release();
    m_pTarget = pNew;
    // Changing the target resets the viewport to the whole new target; a caller wanting a smaller
    // one has to set it afterwards. The framebuffer itself is bound at the next draw or clear.
    const D3DVIEWPORT9 sFull{0, 0, pNew ? pNew->m_sDesc.Width : m_uiWidth, pNew ? pNew->m_sDesc.Height : m_uiHeight,
                             0.0f, 1.0f};
    SetViewport(&sFull);
    return D3D_OK;
}

void CDevice::BindTarget(CGfxSurface* pSurface)
{
    SDeviceGl& g = *m_pGl;
    const GLuint uiFramebuffer =
        pSurface && pSurface->m_pTexture ? pSurface->m_pTexture->FramebufferName() : g.uiBackBuffer;
    if (g.uiFramebuffer != uiFramebuffer)
    {
        g.BindFramebuffer(uiFramebuffer);
        // The viewport's rows, the culling direction and the clip adjustment all depend on the
        // target's height and row order, so they have to be worked out again.
        g.bStateDirty = true;
        ++g.auiVersion[c_nGroupClip];
    }
}

// ---------------------------------------------------------------------------------------
// Streams and draws

HRESULT CDevice::SetFVF(DWORD dwFvf)
{
    // Only remembered; the draw methods hand it to ApplyVertexLayout.
    m_dwFvf = dwFvf;
    return D3D_OK;
}

HRESULT CDevice::SetStreamSource(UINT uiStream, CGfxVertexBuffer* pBuffer, UINT uiOffset, UINT uiStride)
{
    if (uiStream != 0)
        return D3DERR_INVALIDCALL;
    if (pBuffer != m_pStream)
    {
        if (pBuffer)
            pBuffer->AddRef();
        if (m_pStream)
            m_pStream->Release();
        m_pStream = pBuffer;
    }
    // Offset and stride are stored even when the buffer is the same, since one buffer can hold
    // several ranges.
    m_uiStreamOffset = uiOffset;
    m_uiStreamStride = uiStride;
    return D3D_OK;
}

HRESULT CDevice::SetIndices(CGfxIndexBuffer* pBuffer)
{
    if (pBuffer != m_pIndices)
    {
        if (pBuffer)
            pBuffer->AddRef();
        if (m_pIndices)
            m_pIndices->Release();
        m_pIndices = pBuffer;
    }
    return D3D_OK;
}

HRESULT CDevice::DrawPrimitive(D3DPRIMITIVETYPE eType, UINT uiStartVertex, UINT uiPrimitiveCount)
{
    if (!m_pStream || !m_pStream->Name())
        return D3DERR_INVALIDCALL;
    // The layout has to be set before DrawCommon: it can make the vertex input group stale, and
    // the uniforms sent there read the layout's vertex format.
    ApplyVertexLayout(m_pStream->Name(), m_uiStreamOffset, m_uiStreamStride, m_dwFvf);
    return DrawCommon(eType, uiPrimitiveCount, false, uiStartVertex, 0, nullptr, 0);
}

// The two unnamed arguments, the range of vertices used, are not needed by the GL calls made here.
HRESULT CDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE eType, int nBaseVertex, UINT, UINT, UINT uiStartIndex,
                                      UINT uiPrimitiveCount)
{
    if (!m_pStream || !m_pIndices || !m_pStream->Name() || !m_pIndices->Name())
        return D3DERR_INVALIDCALL;
    ApplyVertexLayout(m_pStream->Name(), m_uiStreamOffset, m_uiStreamStride, m_dwFvf);
    m_pGl->BindElementBuffer(m_pIndices->Name());
    // GL takes a byte offset into the bound element buffer, passed as a pointer: start index 6
    // becomes 12.
    return DrawCommon(eType, uiPrimitiveCount, true, 0, nBaseVertex,
                      reinterpret_cast<const void*>(static_cast<std::uintptr_t>(uiStartIndex) * 2), GL_UNSIGNED_SHORT);
}

namespace
{
// Size of a fresh stream buffer, 1 MiB; a single larger draw gets storage of its own size.
constexpr GLsizeiptr c_nStreamBytes = GLsizeiptr{1} << 20;

// Appends bytes to the stream buffer bound at eTarget and returns their offset, a multiple of
// nAlign. Writing after the earlier draws' data needs no wait for them; when the buffer is
// full it gets fresh storage and the earlier draws keep the old. This spares the driver a new
// buffer on every one of the many small draws from memory.
GLsizeiptr StreamInto(GLenum eTarget, GLsizeiptr& nAt, GLsizeiptr& nCapacity, const void* pData, GLsizeiptr nBytes,
                      GLsizeiptr nAlign)
{
    // Rounds up to the next multiple: position 100 with alignment 24 gives 123 / 24 * 24 = 120.
    GLsizeiptr nOffset = (nAt + nAlign - 1) / nAlign * nAlign;
    if (nOffset + nBytes > nCapacity)
    {
        nCapacity = std::max(c_nStreamBytes, nBytes);
        // Passing no data detaches the old storage, which GL keeps until pending draws are done
        // with it. The buffer name stays the same, so a cached vertex layout remains valid.
        glBufferData(eTarget, nCapacity, nullptr, GL_STREAM_DRAW);
        nOffset = 0;
    }
    // Unsynchronised mapping is sound only because this range has not been handed out since the
    // storage was allocated. Reusing earlier offsets without new storage would overwrite data GL
    // may still be reading.
    void* pTo = glMapBufferRange(eTarget, nOffset, nBytes,
                                 GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    // If mapping fails the bytes go through glBufferSubData, and the returned offset is the same.
    if (pTo)
    {
        std::memcpy(pTo, pData, static_cast<std::size_t>(nBytes));
        glUnmapBuffer(eTarget);
    }
    else
        glBufferSubData(eTarget, nOffset, nBytes, pData);
    nAt = nOffset + nBytes;
    return nOffset;
}
} // namespace

HRESULT CDevice::DrawPrimitiveUP(D3DPRIMITIVETYPE eType, UINT uiPrimitiveCount, const void* pVertices, UINT uiStride)
{
    GLenum eMode;
    GLsizei nCount;
    // PrimitiveMode is needed here for the number of vertices to copy; DrawCommon calls it again
    // for the draw itself.
    if (!pVertices || uiStride == 0 || !PrimitiveMode(eType, uiPrimitiveCount, eMode, nCount))
        return D3DERR_INVALIDCALL;
    SDeviceGl& g = *m_pGl;
    g.BindArrayBuffer(g.uiUpVertices);
    // Aligning to the stride makes the offset a whole number of vertices: offset 120 with stride
    // 24 starts at vertex 5. The layout can then stay at offset 0, and successive draws of one
    // format do not set the attributes again.
    const GLsizeiptr nOffset = StreamInto(GL_ARRAY_BUFFER, g.nUpVertexAt, g.nUpVertexCapacity, pVertices,
                                          static_cast<GLsizeiptr>(nCount) * uiStride, uiStride);
    ApplyVertexLayout(g.uiUpVertices, 0, uiStride, m_dwFvf);
    // Like the API it stands in for, a draw from memory leaves no stream set.
    SetStreamSource(0, nullptr, 0, 0);
    return DrawCommon(eType, uiPrimitiveCount, false, static_cast<UINT>(nOffset / uiStride), 0, nullptr, 0);
}

HRESULT CDevice::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE eType, UINT uiMinIndex, UINT uiNumVertices,
                                        UINT uiPrimitiveCount, const void* pIndices, D3DFORMAT eIndexFormat,
                                        const void* pVertices, UINT uiStride)
{
    GLenum eMode;
    GLsizei nCount;
    if (!pIndices || !pVertices || uiStride == 0 || eIndexFormat != D3DFMT_INDEX16 ||
        !PrimitiveMode(eType, uiPrimitiveCount, eMode, nCount))
        return D3DERR_INVALIDCALL;
    SDeviceGl& g = *m_pGl;
    g.BindArrayBuffer(g.uiUpVertices);
    // Copies from the first vertex given up to uiMinIndex + uiNumVertices, not just the used
    // range, because the indices count from the start of the caller's array.
    const GLsizeiptr nVertexOffset =
        StreamInto(GL_ARRAY_BUFFER, g.nUpVertexAt, g.nUpVertexCapacity, pVertices,
                   static_cast<GLsizeiptr>(uiMinIndex + uiNumVertices) * uiStride, uiStride);
    ApplyVertexLayout(g.uiUpVertices, 0, uiStride, m_dwFvf);
    // StreamInto writes to whatever is bound at its target, so the index stream buffer must be
    // bound first.
    g.BindElementBuffer(g.uiUpIndices);
    const GLsizeiptr nIndexOffset = StreamInto(GL_ELEMENT_ARRAY_BUFFER, g.nUpIndexAt, g.nUpIndexCapacity, pIndices,
                                               static_cast<GLsizeiptr>(nCount) * 2, 2);
    // Clears both stream and indices, so a later DrawIndexedPrimitive is refused until they are
    // set again.
    SetStreamSource(0, nullptr, 0, 0);
    SetIndices(nullptr);
    // The indices count from the first vertex given; the base vertex finds it in the stream.
    return DrawCommon(eType, uiPrimitiveCount, true, 0, static_cast<int>(nVertexOffset / uiStride),
                      reinterpret_cast<const void*>(static_cast<std::uintptr_t>(nIndexOffset)), GL_UNSIGNED_SHORT);
}

HRESULT CDevice::DrawCommon(D3DPRIMITIVETYPE eType, UINT uiPrimitiveCount, bool bIndexed, UINT uiFirst,
                            int nBaseVertex, const void* pIndexOffset, unsigned uiIndexType)
{
    GLenum eMode;
    GLsizei nCount;
    if (!PrimitiveMode(eType, uiPrimitiveCount, eMode, nCount))
        return D3DERR_INVALIDCALL;
    // Has to come before ApplyState: a change of framebuffer raises the dirty flag and the clip
    // group's version, which ApplyState then acts on.
    BindTarget(m_pTarget);
    ApplyState();
    if (bIndexed)
    {
        // The base vertex is added to each index by GL, so the index data itself never needs
        // rewriting.
        if (nBaseVertex != 0)
            glDrawElementsBaseVertex(eMode, nCount, uiIndexType, pIndexOffset, nBaseVertex);
        else
            glDrawElements(eMode, nCount, uiIndexType, pIndexOffset);
    }
    else
        glDrawArrays(eMode, static_cast<GLint>(uiFirst), nCount);
    ++m_uiDrawCalls;
    // The observer runs after the draw has been issued and sees the effect program, pixel shader
    // and stage 0 texture that were set for it.
    if (m_fnDraw)
        m_fnDraw({eType, uiPrimitiveCount, m_uiEffectProgram, m_pPixelShader, m_apTextures[0]});
    return D3D_OK;
}

void CDevice::ApplyVertexLayout(unsigned uiBuffer, UINT uiOffset, UINT uiStride, DWORD dwFvf)
{
    SDeviceGl& g = *m_pGl;
    SDeviceGl::SLayout& l = g.sLayout;
    // The common case for runs of draws from one buffer: nothing changed, so no GL call is made.
    if (l.uiBuffer == uiBuffer && l.uiOffset == uiOffset && l.uiStride == uiStride && l.dwFvf == dwFvf)
        return;
    // What GL has enabled, not the shadow: a freed buffer resets the shadow, not the inputs.
    const bool bHadDiffuse = (g.uiEnabledAttributes & (1u << c_uiDiffuseLocation)) != 0;
    l = {uiBuffer, uiOffset, uiStride, dwFvf};
    ++g.uiGlChanges;
    // glVertexAttribPointer records the buffer bound at the time of the call, so this has to
    // precede the attributes.
    g.BindArrayBuffer(uiBuffer);
    GLuint uiEnabled = 0;
    // Each attribute advances this running offset, so the order of the tests below is the order in
    // memory. Position, normal, diffuse and a texture set lie at 0, 12, 24 and 28 from uiOffset.
    UINT uiAt = uiOffset;
    auto Attribute = [&](GLuint uiLocation, GLint nSize, GLenum eType, GLboolean bNormalised, UINT uiBytes) {
        glVertexAttribPointer(uiLocation, nSize, eType, bNormalised, static_cast<GLsizei>(uiStride),
                              reinterpret_cast<const void*>(static_cast<std::uintptr_t>(uiAt)));
        uiEnabled |= 1u << uiLocation;
        uiAt += uiBytes;
    };
    if (dwFvf & D3DFVF_XYZ)
        Attribute(c_uiPositionLocation, 3, GL_FLOAT, GL_FALSE, 12);
    if (dwFvf & D3DFVF_NORMAL)
        Attribute(c_uiNormalLocation, 3, GL_FLOAT, GL_FALSE, 12);
    // GL_BGRA as the size matches the byte order of a packed D3DCOLOR in memory, and GL requires
    // normalised values with it.
    if (dwFvf & D3DFVF_DIFFUSE)
        Attribute(c_uiDiffuseLocation, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
    if (dwFvf & D3DFVF_SPECULAR)
        Attribute(c_uiSpecularLocation, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 4);
    // Sets beyond those the shaders take are left out. They still occupy the vertex, which is no
    // problem because the stride comes from the caller.
    const DWORD dwSets =
        std::min<DWORD>((dwFvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT, static_cast<DWORD>(c_uiTextureSets));
    for (DWORD n = 0; n < dwSets; ++n)
    {
        const GLint nSize = static_cast<GLint>(c_auiTexCoordFloats[(dwFvf >> (16 + 2 * n)) & 3]);
        Attribute(c_uiTexCoord0Location + n, nSize, GL_FLOAT, GL_FALSE, static_cast<UINT>(nSize) * 4);
    }
    // Only attributes whose enabled state differs from the previous layout are switched.
    for (GLuint uiLocation = 0; uiLocation < c_uiAttributeCount; ++uiLocation)
    {
        const GLuint uiBit = 1u << uiLocation;
        if ((uiEnabled & uiBit) && !(g.uiEnabledAttributes & uiBit))
            glEnableVertexAttribArray(uiLocation);
        else if (!(uiEnabled & uiBit) && (g.uiEnabledAttributes & uiBit))
        {
            glDisableVertexAttribArray(uiLocation);
            // Absent inputs read these values: white diffuse, everything else (0, 0, 0, 1).
            if (uiLocation == c_uiDiffuseLocation)
                glVertexAttrib4f(uiLocation, 1.0f, 1.0f, 1.0f, 1.0f);
            else
                glVertexAttrib4f(uiLocation, 0.0f, 0.0f, 0.0f, 1.0f);
        }
    }
    // The loop sets the default only when it disables an attribute. With none enabled before, as
    // at the first layout, diffuse would otherwise read GL's initial black instead of white.
    if (g.uiEnabledAttributes == 0 && !(uiEnabled & (1u << c_uiDiffuseLocation)))
        glVertexAttrib4f(c_uiDiffuseLocation, 1.0f, 1.0f, 1.0f, 1.0f);
    g.uiEnabledAttributes = uiEnabled;
    // The shader is told whether vertices carry a diffuse colour, so the uniform goes stale only
    // when that answer changes.
    if (bHadDiffuse != ((dwFvf & D3DFVF_DIFFUSE) != 0))
        ++g.auiVersion[c_nGroupInputs];
}

// Brings GL in line with the stored state just before a draw. Dirty flags decide whether a block
// is looked at at all; shadows decide which calls are made.
void CDevice::ApplyState()
{
    SDeviceGl& g = *m_pGl;
    const auto& rs = m_adwRenderStates;
    if (g.bStateDirty)
    {
        g.bStateDirty = false;
        ++g.uiGlChanges;
        const bool bBlend = rs[D3DRS_ALPHABLENDENABLE] != 0;
        if (bBlend != g.bBlend)
        {
            bBlend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
            g.bBlend = bBlend;
        }
        const GLenum eSrc = BlendFactor(rs[D3DRS_SRCBLEND]), eDst = BlendFactor(rs[D3DRS_DESTBLEND]);
        if (eSrc != g.eSrcBlend || eDst != g.eDstBlend)
        {
            glBlendFunc(eSrc, eDst);
            g.eSrcBlend = eSrc;
            g.eDstBlend = eDst;
        }
        const GLenum eOp = BlendOperation(rs[D3DRS_BLENDOP]);
        if (eOp != g.eBlendOp)
        {
            glBlendEquation(eOp);
            g.eBlendOp = eOp;
        }
        // Without depth buffering there is neither test nor write, as in GL.
        const bool bTest = rs[D3DRS_ZENABLE] != D3DZB_FALSE;
        const bool bWrite = rs[D3DRS_ZWRITEENABLE] != 0;
        if (bTest != g.bDepthTest)
        {
            bTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
            g.bDepthTest = bTest;
        }
        const GLenum eFunc = CompareFunction(rs[D3DRS_ZFUNC]);
        if (eFunc != g.eDepthFunc)
        {
            glDepthFunc(eFunc);
            g.eDepthFunc = eFunc;
        }
        const GLboolean bMask = bWrite ? GL_TRUE : GL_FALSE;
        if (bMask != g.bDepthMask)
        {
            glDepthMask(bMask);
            g.bDepthMask = bMask;
        }
        // Culling is by winding as seen on screen; rendering into a target is flipped in y.
        const DWORD dwCull = rs[D3DRS_CULLMODE];
        // Any other value, including D3DCULL_NONE, turns culling off.
        const bool bCull = dwCull == D3DCULL_CW || dwCull == D3DCULL_CCW;
        if (bCull != g.bCull)
        {
            bCull ? glEnable(GL_CULL_FACE) : glDisable(GL_CULL_FACE);
            g.bCull = bCull;
        }
        // The front face matters only while culling, so it is left alone otherwise. This relies on
        // GL's default of culling back faces.
        if (bCull)
        {
            // Front = the winding that is kept. CULL_CCW keeps clockwise-on-screen triangles,
            // which are clockwise in GL window space unless flipped.
            GLenum eFront = dwCull == D3DCULL_CCW ? GL_CW : GL_CCW;
            if (TargetRows(m_pTarget != nullptr).bFlipped)
                eFront = eFront == GL_CW ? GL_CCW : GL_CW;
            if (eFront != g.eFrontFace)
            {
                glFrontFace(eFront);
                g.eFrontFace = eFront;
            }
        }
        // Bits 1, 2, 4 and 8 stand for red, green, blue and alpha: a mask of 7 writes colour but
        // keeps the alpha already there.
        const DWORD dwMask = rs[D3DRS_COLORWRITEENABLE] & 0xf;
        if (dwMask != g.dwColorMask)
        {
            glColorMask((dwMask & 1) != 0, (dwMask & 2) != 0, (dwMask & 4) != 0, (dwMask & 8) != 0);
            g.dwColorMask = dwMask;
        }
        const GLenum ePolygon = rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                        : GL_FILL;
        if (ePolygon != g.ePolygonMode)
        {
            glPolygonMode(GL_FRONT_AND_BACK, ePolygon);
            g.ePolygonMode = ePolygon;
        }
        const GLint iTargetHeight = static_cast<GLint>(m_pTarget ? m_pTarget->m_sDesc.Height : m_uiHeight);
        // GL wants the viewport's first row as the target stores it, while m_sViewport counts from
        // the top; the target's height and row order decide the conversion.
        const GLint aiViewport[4] = {
            static_cast<GLint>(m_sViewport.X),
            GlFirstRow(TargetRows(m_pTarget != nullptr), static_cast<long>(m_sViewport.Y),
                       static_cast<long>(m_sViewport.Y + m_sViewport.Height), iTargetHeight),
            static_cast<GLint>(m_sViewport.Width), static_cast<GLint>(m_sViewport.Height)};
        if (std::memcmp(aiViewport, g.aiViewport, sizeof aiViewport) != 0)
        {
            glViewport(aiViewport[0], aiViewport[1], aiViewport[2], aiViewport[3]);
            std::memcpy(g.aiViewport, aiViewport, sizeof aiViewport);
        }
        if (g.afDepthRange[0] != m_sViewport.MinZ || g.afDepthRange[1] != m_sViewport.MaxZ)
        {
            glDepthRange(m_sViewport.MinZ, m_sViewport.MaxZ);
            g.afDepthRange[0] = m_sViewport.MinZ;
            g.afDepthRange[1] = m_sViewport.MaxZ;
        }
    }
    if (g.bSamplersDirty)
    {
        g.bSamplersDirty = false;
        ++g.uiGlChanges;
        for (GLuint u = 0; u < c_dwMaxSamplers; ++u)
        {
            const auto& ss = m_aadwSamplerStates[u];
            DWORD* pShadow = g.adwSampler[u];
            // Most units are unchanged when one is dirty, so a whole unit is compared before its
            // single parameters.
            if (std::memcmp(pShadow, ss.data(), sizeof(DWORD) * c_nSamplerStateCount) == 0)
                continue;
            const GLuint uiSampler = g.auiSamplers[u];
            if (pShadow[D3DSAMP_ADDRESSU] != ss[D3DSAMP_ADDRESSU])
                glSamplerParameteri(uiSampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressMode(ss[D3DSAMP_ADDRESSU])));
            if (pShadow[D3DSAMP_ADDRESSV] != ss[D3DSAMP_ADDRESSV])
                glSamplerParameteri(uiSampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressMode(ss[D3DSAMP_ADDRESSV])));
            if (pShadow[D3DSAMP_MAGFILTER] != ss[D3DSAMP_MAGFILTER])
                glSamplerParameteri(uiSampler, GL_TEXTURE_MAG_FILTER,
                                    ss[D3DSAMP_MAGFILTER] == D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
            // Min and mip filters share one GL parameter, so a change in either sets it again.
            if (pShadow[D3DSAMP_MINFILTER] != ss[D3DSAMP_MINFILTER] || pShadow[D3DSAMP_MIPFILTER] != ss[D3DSAMP_MIPFILTER])
                glSamplerParameteri(uiSampler, GL_TEXTURE_MIN_FILTER,
                                    static_cast<GLint>(MinFilter(ss[D3DSAMP_MINFILTER], ss[D3DSAMP_MIPFILTER])));
            // Copied only after all comparisons; doing it earlier would make every parameter look
            // unchanged.
            std::memcpy(pShadow, ss.data(), sizeof(DWORD) * c_nSamplerStateCount);
        }
    }
    for (GLuint u = 0; u < c_dwMaxSamplers; ++u)
    {
        // The name is asked for at each draw and not kept from SetTexture, so a texture whose GL
        // name has changed since is bound again. An empty slot binds 0.
        const GLuint uiName = m_apTextures[u] ? m_apTextures[u]->Name() : 0;
        if (g.auiUnitTextures[u] != uiName)
            g.BindTexture(u, uiName);
    }
    ApplyProgram();
}

// ---------------------------------------------------------------------------------------
// Programs and the uniform tail

void CDevice::UseProgram(unsigned uiProgram)
{
    SDeviceGl& g = *m_pGl;
    if (g.uiProgram != uiProgram)
    {
        ++g.uiGlChanges;
        glUseProgram(uiProgram);
        g.uiProgram = uiProgram;
    }
}

// Call this when a program is deleted. GL may give the same name to a new program, which must not
// inherit the old uniform locations or version numbers.
void CDevice::ForgetProgram(unsigned uiProgram)
{
    SDeviceGl& g = *m_pGl;
    g.mapTails.erase(uiProgram);
    if (g.uiLastTailProgram == uiProgram)
    {
        // Points into the entry just erased, so it must not survive it.
        g.pLastTail = nullptr;
        g.uiLastTailProgram = 0;
    }
    if (m_uiEffectProgram == uiProgram)
        m_uiEffectProgram = 0;
    if (g.uiProgram == uiProgram)
    {
        glUseProgram(0);
        g.uiProgram = 0;
    }
}

void CDevice::ApplyProgram()
{
    SDeviceGl& g = *m_pGl;
    // An effect program takes precedence; the fixed-function variants below are used only when
    // none is set.
    GLuint uiProgram = m_uiEffectProgram;
    if (!uiProgram)
    {
        // Variant key: pixel stage kind, the textured stages of the enabled cascade, lighting, fog.
        const int nKind = m_pPixelShader ? m_pPixelShader->Kind() : 0;
        // The effect function kind falls into 0 here and so uses the fixed-function pixel stage.
        const std::uint32_t uiPixel =
            nKind == c_nPixelShaderConstantColour ? 1u : nKind == c_nPixelShaderTextureAlpha ? 2u : 0u;
        std::uint32_t uiStages = 0;
        // Stops at the first disabled stage, so textures behind it do not create extra variants.
        // With an assembled pixel shader the mask stays 0 for the same reason.
        if (uiPixel == 0)
            for (DWORD s = 0; s < c_dwPixelStages && m_aadwStageStates[s][D3DTSS_COLOROP] != D3DTOP_DISABLE; ++s)
                if (m_apTextures[s])
                    uiStages |= 1u << s;
        const auto& rs = m_adwRenderStates;
        // Only linear fog is supported, in either the vertex or the table mode. ApplyTailUniforms
        // repeats this test for its uniforms, and the two must agree.
        const bool bFog = rs[D3DRS_FOGENABLE] &&
                          (rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR || rs[D3DRS_FOGTABLEMODE] == D3DFOG_LINEAR);
        // Bits 0-1 hold the pixel kind, 2-4 the stage mask, 5 lighting and 6 fog. Two textured
        // stages with lighting and no fog give 0 + 12 + 32 = 44. The stage field has room for
        // three stages; a fourth would run into the lighting bit.
        const std::uint32_t uiKey = uiPixel | uiStages << 2 | (rs[D3DRS_LIGHTING] ? 1u : 0u) << 5 | (bFog ? 1u : 0u) << 6;
        // Runs of draws with one key skip the map. The second test covers the time before any
        // variant has been chosen.
        if (uiKey == g.uiLastKey && g.uiLastProgram)
            uiProgram = g.uiLastProgram;
        else
        {
            // Looking up a new key inserts a zero, which marks the variant as not linked yet.
            GLuint& uiSlot = g.mapPrograms[uiKey];
            if (!uiSlot)
            {
                std::string strError;
                const std::string strDefines = "#define FF_LIGHTING " + std::to_string((uiKey >> 5) & 1) +
                                               "\n#define FF_FOG " + std::to_string((uiKey >> 6) & 1) +
                                               "\n#define FF_STAGE_MASK " + std::to_string(uiStages) + "\n";
                uiSlot = LinkProgram(FixedFunctionVertexGlsl(),
                                     uiPixel == 0 ? FixedFunctionPixelGlsl()
                                                  : AssembledPixelGlsl(static_cast<int>(uiPixel)),
                                     strError, strDefines);
                if (!uiSlot)
                {
                    // Removes the empty entry, so the map keeps only linked programs and the next
                    // draw with this key tries again.
                    g.mapPrograms.erase(uiKey);
                    std::fprintf(stderr, "fixed-function program failed to link:\n%s\n", strError.c_str());
                    return;
                }
                // Needed once per link, because sampler assignments stay with the program.
                BindStageSamplers(uiSlot);
            }
            uiProgram = uiSlot;
            g.uiLastKey = uiKey;
            g.uiLastProgram = uiSlot;
        }
    }
    UseProgram(uiProgram);
    ApplyTailUniforms(uiProgram);
}

void CDevice::ApplyTailUniforms(unsigned uiProgram)
{
    SDeviceGl& g = *m_pGl;
    // The pointer to the last record saves a map lookup while the program stays the same;
    // ForgetProgram clears it along with the entry.
    if (g.uiLastTailProgram != uiProgram || !g.pLastTail)
    {
        auto it = g.mapTails.find(uiProgram);
        if (it == g.mapTails.end())
        {
            it = g.mapTails.emplace(uiProgram, SProgramTail{}).first;
            LookUpTail(uiProgram, it->second);
        }
        g.pLastTail = &it->second;
        g.uiLastTailProgram = uiProgram;
    }
    SProgramTail& t = *g.pLastTail;
    // Tells whether this program has missed a change in a group and marks the change as seen.
    // Uniforms belong to a program, so each one keeps its own numbers: a program unused for a
    // while catches up at its next draw.
    auto Stale = [&](int nGroup) {
        if (t.auiSeen[nGroup] == g.auiVersion[nGroup])
            return false;
        t.auiSeen[nGroup] = g.auiVersion[nGroup];
        ++g.uiGlChanges;
        return true;
    };
    const auto& rs = m_adwRenderStates;
    // Stale comes first in these conditions on purpose, so a group is marked as seen even when the
    // program has no such uniform.
    if (Stale(c_nGroupClip) && t.iClipAdjust >= 0)
    {
        const float fYScale = TargetRows(m_pTarget != nullptr).fClipYScale;
        // An empty viewport would otherwise divide by zero.
        const float fW = m_sViewport.Width ? static_cast<float>(m_sViewport.Width) : 1.0f;
        const float fH = m_sViewport.Height ? static_cast<float>(m_sViewport.Height) : 1.0f;
        // A pixel is 2 / size wide in clip space, so this is a shift of just under half a pixel:
        // 0.96875, which on a target 800 wide gives about 0.00121. It makes up for Direct3D 9
        // placing pixel centres on whole coordinates and GL on halves.
        constexpr float c_fShift = 2.0f * (0.5f - 1.0f / 64.0f); // in clip units per pixel
        // The shift moves toward the top of the target, which GL sees flipped or not.
        glUniform4f(t.iClipAdjust, c_fShift / fW, -fYScale * (c_fShift / fH), fYScale, 0.0f);
    }
    // Not transposed: a row-major matrix for row vectors has the same memory layout as GL's
    // column-major matrix for column vectors.
    if (Stale(c_nGroupWorld) && t.iWorld >= 0)
        glUniformMatrix4fv(t.iWorld, 1, GL_FALSE, m_mWorld);
    if (Stale(c_nGroupViewProjection))
    {
        if (t.iView >= 0)
            glUniformMatrix4fv(t.iView, 1, GL_FALSE, m_mView);
        if (t.iViewProjection >= 0)
        {
            D3DXMATRIX mViewProjection;
            // View comes first because vectors are rows multiplied from the left.
            D3DXMatrixMultiply(&mViewProjection, &m_mView, &m_mProjection);
            glUniformMatrix4fv(t.iViewProjection, 1, GL_FALSE, mViewProjection);
        }
    }
    if (Stale(c_nGroupInputs) && t.iVertexInputs >= 0)
        glUniform4f(t.iVertexInputs, (g.sLayout.dwFvf & D3DFVF_DIFFUSE) ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
    if (Stale(c_nGroupLighting))
    {
        const bool bFog = rs[D3DRS_FOGENABLE] && (rs[D3DRS_FOGVERTEXMODE] == D3DFOG_LINEAR ||
                                                  rs[D3DRS_FOGTABLEMODE] == D3DFOG_LINEAR);
        if (t.iVertexParams >= 0)
            glUniform4f(t.iVertexParams, rs[D3DRS_LIGHTING] ? 1.0f : 0.0f, rs[D3DRS_COLORVERTEX] ? 1.0f : 0.0f,
                        rs[D3DRS_NORMALIZENORMALS] ? 1.0f : 0.0f, bFog ? 1.0f : 0.0f);
        if (t.iFogRange >= 0)
            glUniform4f(t.iFogRange, DwordToFloat(rs[D3DRS_FOGSTART]), DwordToFloat(rs[D3DRS_FOGEND]), 0.0f, 0.0f);
        if (t.iMaterial >= 0)
        {
            // Four vectors in a fixed order, diffuse, ambient, specular and emissive, which the
            // shader has to index the same way.
            float afMaterial[16];
            Colour(m_sMaterial.Diffuse, afMaterial);
            Colour(m_sMaterial.Ambient, afMaterial + 4);
            Colour(m_sMaterial.Specular, afMaterial + 8);
            Colour(m_sMaterial.Emissive, afMaterial + 12);
            glUniform4fv(t.iMaterial, 4, afMaterial);
        }
        if (t.iAmbient >= 0)
        {
            float afAmbient[4];
            PackedColour(rs[D3DRS_AMBIENT], afAmbient);
            glUniform4fv(t.iAmbient, 1, afAmbient);
        }
        // The other light arrays are sent only when this uniform exists, since the position's
        // fourth component says which lights count.
        if (t.iLightPosition >= 0)
        {
            constexpr GLsizei c_nLights = static_cast<GLsizei>(c_uiMaxLights);
            float afPosition[4 * c_uiMaxLights], afDiffuse[4 * c_uiMaxLights], afLightAmbient[4 * c_uiMaxLights],
                afAttenuation[4 * c_uiMaxLights];
            for (size_t i = 0; i < c_uiMaxLights; ++i)
            {
                const D3DLIGHT9& l = m_asLights[i];
                const bool bDirectional = l.Type == D3DLIGHT_DIRECTIONAL;
                // Direction and position share one slot; the fourth component tells the shader
                // which of the two it holds.
                const D3DVECTOR& v = bDirectional ? l.Direction : l.Position;
                afPosition[i * 4 + 0] = v.x;
                afPosition[i * 4 + 1] = v.y;
                afPosition[i * 4 + 2] = v.z;
                // 0 means off, 1 directional and 2 any other type, so spot lights are treated like
                // point lights.
                afPosition[i * 4 + 3] = !m_abLightEnabled[i] ? 0.0f : bDirectional ? 1.0f : 2.0f;
                Colour(l.Diffuse, afDiffuse + i * 4);
                Colour(l.Ambient, afLightAmbient + i * 4);
                afAttenuation[i * 4 + 0] = l.Attenuation0;
                afAttenuation[i * 4 + 1] = l.Attenuation1;
                afAttenuation[i * 4 + 2] = l.Attenuation2;
                // The range travels in the free fourth component of the attenuation factors.
                afAttenuation[i * 4 + 3] = l.Range;
            }
            glUniform4fv(t.iLightPosition, c_nLights, afPosition);
            if (t.iLightDiffuse >= 0)
                glUniform4fv(t.iLightDiffuse, c_nLights, afDiffuse);
            if (t.iLightAmbient >= 0)
                glUniform4fv(t.iLightAmbient, c_nLights, afLightAmbient);
            if (t.iLightAttenuation >= 0)
                glUniform4fv(t.iLightAttenuation, c_nLights, afAttenuation);
        }
    }
    if (Stale(c_nGroupPixelTail))
    {
        float afFog[4];
        PackedColour(rs[D3DRS_FOGCOLOR], afFog);
        if (t.iFogColour >= 0)
            glUniform4fv(t.iFogColour, 1, afFog);
        // The alpha reference is cut to its low byte and sent as 0..255, not scaled to 0..1; the
        // comparison is sent as its D3DCMP number.
        if (t.iPixelParams >= 0)
            glUniform4f(t.iPixelParams, rs[D3DRS_FOGENABLE] ? 1.0f : 0.0f, rs[D3DRS_ALPHATESTENABLE] ? 1.0f : 0.0f,
                    static_cast<float>(rs[D3DRS_ALPHAFUNC]), static_cast<float>(rs[D3DRS_ALPHAREF] & 0xff));
    }
    if (Stale(c_nGroupStages) && t.iStageColour >= 0)
    {
        float afColour[4 * c_uiPixelStages], afAlpha[4 * c_uiPixelStages];
        for (size_t s = 0; s < c_uiPixelStages; ++s)
        {
            const auto& ts = m_aadwStageStates[s];
            afColour[s * 4 + 0] = static_cast<float>(ts[D3DTSS_COLOROP]);
            // The mask keeps the source selector and drops the modifier bits above it.
            afColour[s * 4 + 1] = static_cast<float>(ts[D3DTSS_COLORARG1] & 0xf);
            afColour[s * 4 + 2] = static_cast<float>(ts[D3DTSS_COLORARG2] & 0xf);
            // Lets the shader tell a stage without a texture from one with a texture bound.
            afColour[s * 4 + 3] = m_apTextures[s] ? 1.0f : 0.0f;
            afAlpha[s * 4 + 0] = static_cast<float>(ts[D3DTSS_ALPHAOP]);
            afAlpha[s * 4 + 1] = static_cast<float>(ts[D3DTSS_ALPHAARG1] & 0xf);
            afAlpha[s * 4 + 2] = static_cast<float>(ts[D3DTSS_ALPHAARG2] & 0xf);
            afAlpha[s * 4 + 3] = 0.0f;
        }
        glUniform4fv(t.iStageColour, static_cast<GLsizei>(c_uiPixelStages), afColour);
        if (t.iStageAlpha >= 0)
            glUniform4fv(t.iStageAlpha, static_cast<GLsizei>(c_uiPixelStages), afAlpha);
    }
    if (Stale(c_nGroupPixelConstants) && t.iPixelConstant0 >= 0)
        glUniform4fv(t.iPixelConstant0, 1, m_afPixelConstants.data());
}

// Must run while the resource is still complete and keeps its GL name: the dynamic casts no longer
// find the derived type once destruction has reached the base class, and the shadows are matched
// by name.
void CDevice::Forget(CGfxResource* pResource)
{
    SDeviceGl& g = *m_pGl;
    // GL names are reused: drop every shadow that may name the freed object.
    if (auto* pBuffer = dynamic_cast<CGfxBuffer*>(pResource))
    {
        // An empty layout makes the next draw set its attribute pointers again, even if a new
        // buffer gets the same name, offset, stride and format.
        if (g.sLayout.uiBuffer == pBuffer->Name())
            g.sLayout = {};
        if (g.uiArrayBuffer == pBuffer->Name())
            g.uiArrayBuffer = 0;
        if (g.uiElementBuffer == pBuffer->Name())
            g.uiElementBuffer = 0;
    }
    if (auto* pTexture = dynamic_cast<CGfxTexture*>(pResource))
    {
        for (GLuint& uiName : g.auiUnitTextures)
            if (uiName == pTexture->Name())
                uiName = 0;
        // Moves off the framebuffer that is about to go. The next BindTarget sees the difference
        // and binds what the draw needs.
        if (pTexture->m_uiFramebuffer && g.uiFramebuffer == pTexture->m_uiFramebuffer)
            g.BindFramebuffer(g.uiBackBuffer);
    }
}

// ---------------------------------------------------------------------------------------
// Read back

HRESULT CDevice::ReadSurface(CGfxSurface* pSurface, std::vector<std::uint32_t>& vPixels)
{
    if (!pSurface)
        return D3DERR_INVALIDCALL;
    SDeviceGl& g = *m_pGl;
    const bool bBack = pSurface->IsBackBuffer();
    // Only the back buffer and level 0 of a texture can be read, as the framebuffer is attached to
    // the texture as a whole surface.
    if (!bBack && (!pSurface->m_pTexture || pSurface->m_uiLevel != 0))
        return D3DERR_INVALIDCALL;
    const GLuint uiFramebuffer = bBack ? g.uiBackBuffer : pSurface->m_pTexture->FramebufferName();
    const UINT uiWidth = pSurface->m_sDesc.Width, uiHeight = pSurface->m_sDesc.Height;
    vPixels.assign(static_cast<size_t>(uiWidth) * uiHeight, 0);
    g.BindFramebuffer(uiFramebuffer);
    // Pixels of four bytes fill each row without padding at this alignment, so the rows fit the
    // vector exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes read as 32-bit values are A8R8G8B8 on a little-endian machine.
    glReadPixels(0, 0, static_cast<GLsizei>(uiWidth), static_cast<GLsizei>(uiHeight), GL_BGRA, GL_UNSIGNED_BYTE,
                 vPixels.data());
    // The back buffer is X8R8G8B8: its alpha is not part of the picture.
    if (bBack)
        for (std::uint32_t& uiPixel : vPixels)
            uiPixel |= 0xff000000u;
    // GL reads bottom-up; a target drawn flipped already has its top row first.
    if (!TargetRows(!bBack).bFlipped)
        for (UINT y = 0; y < uiHeight / 2; ++y)
            std::swap_ranges(vPixels.begin() + static_cast<long>(y) * uiWidth,
                             vPixels.begin() + static_cast<long>(y + 1) * uiWidth,
                             vPixels.begin() + static_cast<long>(uiHeight - 1 - y) * uiWidth);
    // The read leaves its own framebuffer bound, so state that depends on the target is checked
    // again at the next draw.
    g.bStateDirty = true;
    ++g.auiVersion[c_nGroupClip];
    return glGetError() == GL_NO_ERROR ? D3D_OK : E_FAIL;
}

void CDevice::ReadBackBuffer(std::vector<std::uint32_t>& vPixels)
{
    CGfxSurface* pSurface = nullptr;
    if (SUCCEEDED(GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pSurface)))
    {
        ReadSurface(pSurface, vPixels);
        // GetBackBuffer made this surface for the call, so it has to be released here.
        pSurface->Release();
    }
}
