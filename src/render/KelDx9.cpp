/*
 * Wraps a Direct3D 9 device in small resource classes and free functions that fetch it through
 * CKelDx9::Device() at each use, so SetDevice has to run before the first upload, bind or draw.
 * Buffers are created on their first SetData, then bound, then drawn; the draw itself binds
 * nothing. Lights live in one shared table that ApplyLights copies to the device and
 * EvaluateLights reads to light a point on the CPU. Most failed creations end in FatalError, while
 * a failed index buffer stays empty and draws nothing.
 */
#include "render/KelDx9.h"

#include "core/ErrorReport.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace
{
// Borrowed pointer: nothing here takes or drops a reference to the device, and its users do not
// test it for null.
CDevice* s_pDevice = nullptr;

// Approximate square root: halves the exponent through the float's bit pattern.
float FastSqrt(float f)
{
    // The shift halves exponent and mantissa together, and the constant puts back the half of the
    // exponent bias that the shift took away. Powers of four come out exact (4.0 gives 2.0), while
    // 2.0 gives 1.5 instead of 1.414. Zero gives a tiny positive number, not zero. The bits travel
    // through memcpy because a pointer cast would break the aliasing rules.
    std::uint32_t ui;
    std::memcpy(&ui, &f, sizeof ui);
    ui = (ui >> 1) + 0x1FC00000u;
    float fResult;
    std::memcpy(&fResult, &ui, sizeof fResult);
    return fResult;
}

ResourceTally& Tally()
{
    // Built on first use, so resources tracked during static initialisation of other files still
    // find a constructed map.
    static ResourceTally s_mapTally;
    return s_mapTally;
}
} // namespace

CDevice* CKelDx9::Device() { return s_pDevice; }
void CKelDx9::SetDevice(CDevice* pDevice) { s_pDevice = pDevice; }

// ---------------------------------------------------------------------------------------

CVertexBuffer::CVertexBuffer() = default;

CVertexBuffer::~CVertexBuffer()
{
    if (m_pVertexBuffer)
        m_pVertexBuffer->Release();
}

void CVertexBuffer::SetAttribute(VertexAttributeKind eKind, int nCount, VertexAttributeType eType, int nStride,
                                 int nOffset)
{
    // Kinds outside the table are ignored. A change to the table reaches the format and stride
    // only when SetData next creates a buffer, so the attributes have to be described before the
    // first upload.
    if (eKind < 0 || eKind >= VERTEX_ATTRIB_COUNT)
        return;
    m_asAttributes[eKind] = {static_cast<int>(eType), nCount, nOffset, nStride};
}

// Turns the attribute table into an FVF code and a byte stride. Vertices have to be packed tightly
// in the order of the kinds, because the stride is summed here and the offsets and strides given
// to SetAttribute are not read. Position and normal with 3 floats each and one texture set with 2
// floats give 12 + 12 + 8 = 32 bytes.
void CVertexBuffer::DeriveFormat()
{
    m_dwFvfVector = 0;
    m_uiStride = 0;
    int nTextureSets = 0;
    for (int nKind = 0; nKind < VERTEX_ATTRIB_COUNT; ++nKind)
    {
        const SAttribute& a = m_asAttributes[nKind];
        // A count of -1 marks an attribute that was never set.
        if (a.m_nCount <= -1)
            continue;
        m_uiStride += static_cast<unsigned int>(a.m_nCount) * (a.m_nType == VERTEX_ATTRIB_TYPE_UBYTE ? 1u : 4u);
        switch (nKind)
        {
        case VERTEX_ATTRIB_POSITION: m_dwFvfVector |= D3DFVF_XYZ; break;
        case VERTEX_ATTRIB_NORMAL: m_dwFvfVector |= D3DFVF_NORMAL; break;
        case VERTEX_ATTRIB_DIFFUSE: m_dwFvfVector |= D3DFVF_DIFFUSE; break;
        case VERTEX_ATTRIB_SPECULAR: m_dwFvfVector |= D3DFVF_SPECULAR; break;
        case VERTEX_ATTRIB_TEXCOORD0:
        case VERTEX_ATTRIB_TEXCOORD1:
        case VERTEX_ATTRIB_TEXCOORD2:
        case VERTEX_ATTRIB_TEXCOORD3:
        {
            // Each texture set has two size bits from bit 16 up, and FVF codes them out of order:
            // 1 float is 3, 2 floats are 0, 3 are 1, 4 are 2. A set of 2 floats therefore needs no
            // branch.
            const int n = nKind - VERTEX_ATTRIB_TEXCOORD0;
            if (a.m_nCount == 1)
                m_dwFvfVector |= 3u << (16 + 2 * n);
            else if (a.m_nCount == 3)
                m_dwFvfVector |= 1u << (16 + 2 * n);
            else if (a.m_nCount == 4)
                m_dwFvfVector |= 2u << (16 + 2 * n);
            ++nTextureSets;
            break;
        }
        default: break; // extra attributes take room but have no format bit
        }
    }
    // FVF stores how many sets there are, not which ones, so they have to be filled from TEXCOORD0
    // upwards without a gap. The number sits from bit 8 up, where one set equals D3DFVF_TEX1.
    if (nTextureSets >= 1 && nTextureSets <= 4)
        m_dwFvfVector |= static_cast<DWORD>(nTextureSets) << 8;
}

void CVertexBuffer::SetData(const void* pData, unsigned int uiSize, bool bStatic)
{
    // A null source leaves buffer, size and capacity as they were.
    if (!pData)
        return;
    // An empty upload has nothing to hold; creating a buffer of no bytes would be fatal.
    if (uiSize == 0)
    {
        m_uiSize = 0;
        return;
    }
    // Reuses the buffer while the data fits: with a capacity of 1000 bytes, an upload of 600 keeps
    // the buffer and sets the size to 600. bStatic and the attribute table therefore count only
    // when a buffer is created.
    if (!m_pVertexBuffer || m_uiCapacity < uiSize)
    {
        DeriveFormat();
        if (m_pVertexBuffer)
        {
            m_pVertexBuffer->Release();
            m_pVertexBuffer = nullptr;
        }
        if (bStatic)
            KEL_CHECK(CKelDx9::Device( )->CreateVertexBuffer(uiSize, D3DUSAGE_WRITEONLY, m_dwFvfVector, D3DPOOL_MANAGED, &m_pVertexBuffer, NULL));
        else
            KEL_CHECK(CKelDx9::Device( )->CreateVertexBuffer(uiSize, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, m_dwFvfVector, D3DPOOL_DEFAULT, &m_pVertexBuffer, NULL));
        m_uiCapacity = uiSize;
    }
    m_uiSize = uiSize;
    void* pLocked = nullptr;
    if (FAILED(m_pVertexBuffer->Lock(0, 0, &pLocked, D3DLOCK_DISCARD)))
    {
        std::fprintf(stderr, "Lock() FAILED!\n");
        return;
    }
    std::memcpy(pLocked, pData, uiSize);
    m_pVertexBuffer->Unlock();
}

void CVertexBuffer::Bind() const
{
    // The format comes from the last DeriveFormat, so it matches the buffer created with it. Index
    // buffers are bound separately.
    CDevice* pDevice = CKelDx9::Device();
    pDevice->SetFVF(m_dwFvfVector);
    pDevice->SetStreamSource(0, m_pVertexBuffer, 0, m_uiStride);
}

// ---------------------------------------------------------------------------------------

CIndexBuffer::~CIndexBuffer()
{
    if (m_pIndexBuffer)
        m_pIndexBuffer->Release();
}

void CIndexBuffer::SetData(const unsigned short* pIndices, unsigned int uiCount)
{
    // Unlike the vertex buffer, this one is replaced whenever the count changes, even to a smaller
    // one, so its size equals the index count.
    if (m_pIndexBuffer && uiCount != m_uiCount)
    {
        m_pIndexBuffer->Release();
        m_pIndexBuffer = nullptr;
    }
    // Without indices the count becomes 0, which is what makes Draw return early, even if a buffer
    // of the same size is still held.
    if (uiCount == 0 || !pIndices)
    {
        m_uiCount = 0;
        m_usMin = m_usMax = 0;
        return;
    }
    if (!m_pIndexBuffer &&
        FAILED(CKelDx9::Device()->CreateIndexBuffer(uiCount * 2, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                                    &m_pIndexBuffer, NULL)))
    {
        // Not reported: the buffer stays empty and draws nothing.
        m_pIndexBuffer = nullptr;
        m_uiCount = 0;
        return;
    }
    void* pLocked = nullptr;
    if (SUCCEEDED(m_pIndexBuffer->Lock(0, 0, &pLocked, D3DLOCK_DISCARD)))
    {
        std::memcpy(pLocked, pIndices, uiCount * 2);
        m_pIndexBuffer->Unlock();
    }
    // Draw hands this range to the device as the vertices it may touch. Indices 4 5 6 6 5 7 give 4
    // and 7, a range of 7 - 4 + 1 = 4 vertices. It covers the whole buffer, so it also holds for a
    // draw of fewer indices.
    const auto [pMin, pMax] = std::minmax_element(pIndices, pIndices + uiCount);
    m_usMin = *pMin;
    m_usMax = *pMax;
    m_uiCount = uiCount;
}

void CIndexBuffer::Bind() const
{
    if (FAILED(CKelDx9::Device()->SetIndices(m_pIndexBuffer)))
    {
        std::printf("DX9::SetIndices failed!\n");
        FatalError("DX9::SetIndices failed!\n");
    }
}

// Draws from the start of the index buffer that is current on the device, so Bind on this object
// and on the vertex buffer has to come first.
int CIndexBuffer::Draw(int nPrimitiveKind, int nCount) const
{
    if (nCount == -1)
        nCount = static_cast<int>(m_uiCount);
    // Never more indices than the buffer holds.
    nCount = std::min(nCount, static_cast<int>(m_uiCount));
    if (nCount <= 0 || !m_pIndexBuffer)
        return 0;
    // A list uses three indices per triangle and drops the rest, so 7 indices give 2 triangles. A
    // strip adds one triangle per index after the first two, so 5 give 3, and 2 or fewer give
    // none.
    int nPrimitives = 0;
    D3DPRIMITIVETYPE eType;
    if (nPrimitiveKind == 0)
    {
        eType = D3DPT_TRIANGLELIST;
        nPrimitives = nCount / 3;
    }
    else if (nPrimitiveKind == 1)
    {
        eType = D3DPT_TRIANGLESTRIP;
        nPrimitives = nCount - 2;
    }
    else
        return 0;
    if (nPrimitives <= 0)
        return 0;
    CKelDx9::Device()->DrawIndexedPrimitive(eType, 0, m_usMin, m_usMax - m_usMin + 1, 0,
                                            static_cast<UINT>(nPrimitives));
    return nPrimitives;
}

// ---------------------------------------------------------------------------------------

bool CTexture::Load(const char* pFilename, D3DFORMAT eFormat)
{
    // Paths are UTF-8 here; the limit of the wide-character conversion stays.
    if (!pFilename || std::strlen(pFilename) > 2047)
        return false;
    std::printf("Texture: [%s] ", pFilename);
    D3DSURFACE_DESC sDesc;
    // The size query sits behind the || so that it runs only once the texture exists.
    if (FAILED(D3DXCreateTextureFromFileEx(CKelDx9::Device(), pFilename, D3DX_DEFAULT, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                           eFormat, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE | D3DX_FILTER_MIRROR,
                                           D3DX_FILTER_TRIANGLE | D3DX_FILTER_MIRROR, 0, NULL, NULL, &m_pTexture)) ||
        FAILED(m_pTexture->GetLevelDesc(0, &sDesc)))
        FatalError("Failed to load texture '%s'", pFilename);
    m_uiWidth = sDesc.Width;
    m_uiHeight = sDesc.Height;
    std::printf("(%d X %d) - loaded\n", static_cast<int>(m_uiWidth), static_cast<int>(m_uiHeight));
    TrackResource(static_cast<int>(m_uiWidth * m_uiHeight), "texture load");
    return true;
}

void CTexture::Bind(DWORD dwStage) const
{
    CDevice* pDevice = CKelDx9::Device();
    pDevice->SetTexture(dwStage, m_pTexture);
    // Stage 0 keeps whatever colour operation it has. Higher stages need MODULATE to multiply
    // their texture into the result of the stage before.
    if (dwStage > 0)
        pDevice->SetTextureStageState(dwStage, D3DTSS_COLOROP, D3DTOP_MODULATE);
}

void CTexture::Unbind(DWORD dwStage)
{
    CDevice* pDevice = CKelDx9::Device();
    // Disabling a stage also ends the fixed-function chain for the stages after it.
    if (dwStage > 0)
        pDevice->SetTextureStageState(dwStage, D3DTSS_COLOROP, D3DTOP_DISABLE);
    pDevice->SetTexture(dwStage, nullptr);
}

// ---------------------------------------------------------------------------------------

void COcclusionQuery::Begin()
{
    // The query object is created on first use and then kept for later measurements. The order is
    // Begin, the test geometry, End, then GetResult.
    if (!m_pQuery && FAILED(CKelDx9::Device()->CreateQuery(D3DQUERYTYPE_OCCLUSION, &m_pQuery)))
    {
        m_pQuery = nullptr;
        FatalError("occlusion query creation failed!\n");
    }
    m_pQuery->Issue(D3DISSUE_BEGIN);
}

void COcclusionQuery::End()
{
    if (m_pQuery)
        m_pQuery->Issue(D3DISSUE_END);
}

unsigned int COcclusionQuery::GetResult()
{
    if (!m_pQuery)
        return c_nNoResult;
    DWORD dwPixels = 0;
    HRESULT hr;
    // Waits until the GPU has finished the query, so an early call stalls the CPU. The flush flag
    // sends the queued commands off; without it the wait might not end.
    while ((hr = m_pQuery->GetData(&dwPixels, sizeof dwPixels, D3DGETDATA_FLUSH)) == S_FALSE)
    {
    }
    // A failed query, for example on a lost device, gives the value that callers treat as visible,
    // so nothing is hidden by mistake.
    m_uiResult = FAILED(hr) ? c_nNoResult : dwPixels;
    return m_uiResult;
}

// ---------------------------------------------------------------------------------------

void CPixelShader::Assemble(const char* pText)
{
    CGfxCodeBuffer* pCode = nullptr;
    CGfxCodeBuffer* pErrors = nullptr;
    if (FAILED(D3DXAssembleShader(pText, pText ? static_cast<UINT>(std::strlen(pText)) : 0, NULL, NULL, 0, &pCode,
                                  &pErrors)))
        FatalError("Failed to assemble pixel shader.\nThe error reported is [ %s ].\n",
                   pErrors ? static_cast<const char*>(pErrors->GetBufferPointer()) : "");
    // The assembler can return messages on success too, so the buffer is released here as well.
    if (pErrors)
        pErrors->Release();
    if (FAILED(CKelDx9::Device()->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()),
                                                    &m_pPixelShader)))
        FatalError("Faild to create pixel shader");
    // The device has made its shader from the byte code by now, so the buffer can go.
    pCode->Release();
}

// ---------------------------------------------------------------------------------------

CMaterial::CMaterial()
    : m_afDiffuse{1.0f, 1.0f, 1.0f, 1.0f}, m_afAmbient{0.25f, 0.25f, 0.25f, 1.0f}, m_afSpecular{1.0f, 1.0f, 1.0f, 1.0f},
      m_afEmissive{0.0f, 0.0f, 0.0f, 1.0f}, m_fPower(5.0f)
{
}

void CMaterial::SetMaterial() const
{
    D3DMATERIAL9 sMaterial;
    sMaterial.Diffuse = {m_afDiffuse[0], m_afDiffuse[1], m_afDiffuse[2], m_afDiffuse[3]};
    sMaterial.Ambient = {m_afAmbient[0], m_afAmbient[1], m_afAmbient[2], m_afAmbient[3]};
    sMaterial.Specular = {m_afSpecular[0], m_afSpecular[1], m_afSpecular[2], m_afSpecular[3]};
    sMaterial.Emissive = {m_afEmissive[0], m_afEmissive[1], m_afEmissive[2], m_afEmissive[3]};
    sMaterial.Power = m_fPower;
    CKelDx9::Device()->SetMaterial(&sMaterial);
}

void CMaterial::SetFromArray(const float* pValues)
{
    // Reads 13 floats: four colours of three, then the power. Index 7 is colour 2, component 1,
    // the green of the specular colour.
    float* apColours[4] = {m_afDiffuse, m_afAmbient, m_afSpecular, m_afEmissive};
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < 3; ++i)
            apColours[c][i] = pValues[c * 3 + i];
    m_fPower = pValues[12];
}

void CMaterial::SetAlpha(float fAlpha)
{
    m_afDiffuse[3] = m_afAmbient[3] = m_afSpecular[3] = m_afEmissive[3] = fAlpha;
}

// ---------------------------------------------------------------------------------------

LightTable& GetLightTable()
{
    // Zero-initialised, so all eight lights start disabled.
    static LightTable s_sTable{};
    return s_sTable;
}

void SetLightRecord(int nIndex, const float* pRecord)
{
    // Stores the 16 values without enabling the light; m_abEnabled is a separate switch. The
    // device sees the change at the next ApplyLights.
    if (nIndex < 0 || nIndex >= 8 || !pRecord)
        return;
    std::memcpy(GetLightTable().m_asRecords[nIndex].m_afValues, pRecord, sizeof(LightRecord));
}

void ApplyLights()
{
    CDevice* pDevice = CKelDx9::Device();
    const LightTable& sTable = GetLightTable();
    for (DWORD i = 0; i < 8; ++i)
    {
        if (!sTable.m_abEnabled[i])
        {
            // Switched off explicitly, because the device would otherwise keep a light enabled by
            // an earlier call.
            pDevice->LightEnable(i, FALSE);
            continue;
        }
        const float* p = sTable.m_asRecords[i].m_afValues;
        D3DLIGHT9 sLight{};
        sLight.Range = 1000.0f;
        if (p[12] == 0.0f)
        {
            sLight.Type = D3DLIGHT_DIRECTIONAL;
            const float fLength = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // Records point towards the light, while Direct3D wants the direction the light
            // travels, hence the minus sign. The record (0, 0, 2) gives a scale of -0.5 and the
            // direction (0, 0, -1). A zero vector gives a scale of 0 instead of a division by
            // zero.
            const float fScale = fLength > 0.0f ? -1.0f / fLength : 0.0f;
            sLight.Direction = {p[0] * fScale, p[1] * fScale, p[2] * fScale};
        }
        else
        {
            sLight.Type = D3DLIGHT_POINT;
            sLight.Position = {p[0], p[1], p[2]};
        }
        sLight.Diffuse = {p[3], p[4], p[5], 0.0f};
        sLight.Ambient = {p[6], p[7], p[8], 0.0f};
        sLight.Specular = {p[9], p[10], p[11], 0.0f};
        pDevice->SetLight(i, &sLight);
        pDevice->LightEnable(i, TRUE);
    }
    // With vertex colours off, the lighting takes its colours from the material, so SetMaterial
    // matters. LightingOff reverses both switches for geometry that carries its own colours.
    pDevice->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    pDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
}

void LightingOff()
{
    CDevice* pDevice = CKelDx9::Device();
    pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    pDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
}

// Sums ambient and diffuse light for one point, without specular. The normal has to have unit
// length, and pPosition is read only for positional lights. With no light enabled the result is
// black with alpha 1.
const float* EvaluateLights(const CMaterial& cMaterial, const float* pNormal, const float* pPosition, float fFloor)
{
    static float s_afResult[4];
    float afSum[3] = {0.0f, 0.0f, 0.0f};
    const LightTable& sTable = GetLightTable();
    for (int i = 0; i < 8; ++i)
    {
        if (!sTable.m_abEnabled[i])
            continue;
        const float* p = sTable.m_asRecords[i].m_afValues;
        const bool bPositional = p[12] != 0.0f;
        float afL[3] = {p[0], p[1], p[2]};
        float fAttenuation = 1.0f;
        if (bPositional)
        {
            for (int c = 0; c < 3; ++c)
                afL[c] = p[c] - pPosition[c];
            // The rough root is good enough for the falloff; the direction below uses the exact
            // one, since its length has to come out as 1. With constant 1, linear 0, quadratic
            // 0.25 and distance 2, the attenuation is 1 / (1 + 2 * 0.5) = 0.5.
            const float fDistance = FastSqrt(afL[0] * afL[0] + afL[1] * afL[1] + afL[2] * afL[2]);
            fAttenuation = 1.0f / (p[13] + fDistance * (p[14] + fDistance * p[15]));
        }
        const float fLength = std::sqrt(afL[0] * afL[0] + afL[1] * afL[1] + afL[2] * afL[2]);
        if (fLength > 0.0f)
            for (float& f : afL)
                f /= fLength;
        const float fDot = afL[0] * pNormal[0] + afL[1] * pNormal[1] + afL[2] * pNormal[2];
        // Squeezes the diffuse term into the range from fFloor to 1, so faces turned away keep
        // some light. With a floor of 0.3, a dot product of 0.5 gives 0.3 + 0.5 * 0.7 = 0.65, and
        // a negative one gives 0.3.
        const float t = fFloor + std::max(fDot, 0.0f) * (1.0f - fFloor);
        for (int c = 0; c < 3; ++c)
            afSum[c] += cMaterial.m_afEmissive[c] + fAttenuation * (p[6 + c] * cMaterial.m_afAmbient[c] +
                                                                    p[3 + c] * cMaterial.m_afDiffuse[c] * t);
    }
    for (int c = 0; c < 3; ++c)
        s_afResult[c] = std::clamp(afSum[c], 0.0f, 1.0f);
    s_afResult[3] = 1.0f;
    return s_afResult;
}

void SetOcclusionTestMode(bool bOn)
{
    // Test geometry is counted against the depth buffer without changing the picture, and with
    // culling off its back faces count too. Switching off sets fixed values, not those from
    // before, so a caller that used other states has to set them again.
    CDevice* pDevice = CKelDx9::Device();
    pDevice->SetRenderState(D3DRS_ZWRITEENABLE, bOn ? FALSE : TRUE);
    pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, bOn ? 0 : 0xF);
    pDevice->SetRenderState(D3DRS_CULLMODE, bOn ? D3DCULL_NONE : D3DCULL_CCW);
}

// ---------------------------------------------------------------------------------------

void TrackResource(int nBytes, const char* pFormat, ...)
{
    char szLabel[1024];
    va_list args;
    va_start(args, pFormat);
    // Labels longer than 1023 characters are cut, so two that differ only after that share an
    // entry.
    std::vsnprintf(szLabel, sizeof szLabel, pFormat, args);
    va_end(args);
    // A new label starts at zero entities and zero bytes. Two calls with 65536 bytes under one
    // label leave 2 and 131072.
    auto& sEntry = Tally()[szLabel];
    sEntry.first += 1;
    sEntry.second += nBytes;
}

const ResourceTally& GetResourceTally() { return Tally(); }
