#pragma once
// The graphics device layer every renderer uses: the one device, vertex buffers described by
// an attribute table, 16-bit index buffers with their draw, textures from image files, pixel
// shaders, occlusion queries, the fixed-function material and light table, a few state
// switches and the resource tally of the memory report.

#include "core/ErrorReport.h"
#include "platform/gfx/Device.h"
#include "platform/gfx/Utility.h"

#include <map>
#include <string>
#include <utility>

// Ends the program through FatalError with the text of the call as written when it fails.
#define KEL_CHECK(call)                                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        if (FAILED(call))                                                                                              \
            FatalError("%s", #call);                                                                                   \
    } while (0)

class CKelDx9
{
public:
    // The one device of the program; stored by the device-reset callback.
    static CDevice* Device();
    static void SetDevice(CDevice* pDevice);
};

enum VertexAttributeKind
{
    VERTEX_ATTRIB_POSITION,
    VERTEX_ATTRIB_NORMAL,
    VERTEX_ATTRIB_DIFFUSE,
    VERTEX_ATTRIB_SPECULAR,
    VERTEX_ATTRIB_TEXCOORD0,
    VERTEX_ATTRIB_TEXCOORD1,
    VERTEX_ATTRIB_TEXCOORD2,
    VERTEX_ATTRIB_TEXCOORD3,
    VERTEX_ATTRIB_EXTRA0,
    VERTEX_ATTRIB_EXTRA1,
    VERTEX_ATTRIB_EXTRA2,
    VERTEX_ATTRIB_EXTRA3,
    VERTEX_ATTRIB_COUNT
};

enum VertexAttributeType
{
    VERTEX_ATTRIB_TYPE_FLOAT = 0,
    VERTEX_ATTRIB_TYPE_UBYTE = 1
};

class CVertexBuffer
{
public:
    CVertexBuffer();
    ~CVertexBuffer();
    CVertexBuffer(const CVertexBuffer&) = delete;
    CVertexBuffer& operator=(const CVertexBuffer&) = delete;

    void SetAttribute(VertexAttributeKind eKind, int nCount, VertexAttributeType eType, int nStride, int nOffset);
    // Static: a managed write-only buffer; otherwise a dynamic write-only one. Grows, never shrinks.
    void SetData(const void* pData, unsigned int uiSize, bool bStatic);
    void Bind() const;

    DWORD GetFvf() const { return m_dwFvfVector; }
    unsigned int GetStride() const { return m_uiStride; }
    unsigned int GetSize() const { return m_uiSize; }
    unsigned int GetCapacity() const { return m_uiCapacity; }
    CGfxVertexBuffer* GetBuffer() const { return m_pVertexBuffer; }

private:
    struct SAttribute
    {
        int m_nType = 0;
        int m_nCount = -1;
        int m_nOffset = -1;
        int m_nStride = -1;
    };
    void DeriveFormat();

    SAttribute m_asAttributes[VERTEX_ATTRIB_COUNT];
    DWORD m_dwFvfVector = 0;
    unsigned int m_uiStride = 0;
    unsigned int m_uiSize = 0;
    unsigned int m_uiCapacity = 0;
    CGfxVertexBuffer* m_pVertexBuffer = nullptr;
};

class CIndexBuffer
{
public:
    CIndexBuffer() = default;
    ~CIndexBuffer();
    CIndexBuffer(const CIndexBuffer&) = delete;
    CIndexBuffer& operator=(const CIndexBuffer&) = delete;

    void SetData(const unsigned short* pIndices, unsigned int uiCount);
    void Bind() const;
    // Kind 0 triangle list, 1 triangle strip; -1 draws every index. Returns the primitives drawn.
    int Draw(int nPrimitiveKind, int nCount = -1) const;

    unsigned int GetCount() const { return m_uiCount; }
    unsigned short GetMinIndex() const { return m_usMin; }
    unsigned short GetMaxIndex() const { return m_usMax; }
    CGfxIndexBuffer* GetBuffer() const { return m_pIndexBuffer; }

private:
    unsigned int m_uiCount = 0;
    CGfxIndexBuffer* m_pIndexBuffer = nullptr;
    unsigned short m_usMin = 0;
    unsigned short m_usMax = 0;
};

class CTexture
{
public:
    // Loads once; the texture lives until the program ends. False only for a path that is too
    // long; any load failure ends the program.
    bool Load(const char* pFilename, D3DFORMAT eFormat = D3DFMT_UNKNOWN);
    CGfxTexture* GetTexture() const { return m_pTexture; }
    // Stages above 0 also switch their colour operation to MODULATE (Bind) or DISABLE (Unbind).
    void Bind(DWORD dwStage) const;
    static void Unbind(DWORD dwStage);
    UINT GetWidth() const { return m_uiWidth; }
    UINT GetHeight() const { return m_uiHeight; }

private:
    UINT m_uiWidth = 0;
    UINT m_uiHeight = 0;
    CGfxTexture* m_pTexture = nullptr;
};

class COcclusionQuery
{
public:
    // No measurement (to be treated as visible).
    static constexpr unsigned int c_nNoResult = 2147483647u;
    void Begin();
    void End();
    unsigned int GetResult();

private:
    unsigned int m_uiResult = c_nNoResult;
    CGfxQuery* m_pQuery = nullptr;
};

class CPixelShader
{
public:
    void Assemble(const char* pText);
    CGfxPixelShader* GetShader() const { return m_pPixelShader; }

private:
    CGfxPixelShader* m_pPixelShader = nullptr;
};

// Compiles one function of the effect text into a stand-alone pixel shader.
CGfxPixelShader* CompileEffectPixelShader(const char* pShader);

class CMaterial
{
public:
    CMaterial();
    const float* GetDiffuse() const { return m_afDiffuse; }
    const float* GetAmbient() const { return m_afAmbient; }
    const float* GetSpecular() const { return m_afSpecular; }
    const float* GetEmissive() const { return m_afEmissive; }
    float GetPower() const { return m_fPower; }
    void SetMaterial() const;
    // Diffuse, ambient, specular, emissive (rgb each), power; alphas are kept.
    void SetFromArray(const float* pValues);
    // The mesh reader's one alpha for all four colours.
    void SetAlpha(float fAlpha);

    float m_afDiffuse[4];
    float m_afAmbient[4];
    float m_afSpecular[4];
    float m_afEmissive[4];
    float m_fPower;
};

// 0-2 position (positional) or direction towards the light; 3-5 diffuse; 6-8 ambient;
// 9-11 specular; 12 positional flag; 13-15 constant, linear, quadratic attenuation.
struct LightRecord
{
    float m_afValues[16];
};

struct LightTable
{
    LightRecord m_asRecords[8];
    unsigned char m_abEnabled[8];
};

LightTable& GetLightTable();
void SetLightRecord(int nIndex, const float* pRecord);
void ApplyLights();
void LightingOff();
// The CPU version of the lighting; the result is one static array the next call overwrites.
const float* EvaluateLights(const CMaterial& cMaterial, const float* pNormal, const float* pPosition, float fFloor);
// On: no depth or colour writes, no culling. Off: depth and colour writes, counter-clockwise culling.
void SetOcclusionTestMode(bool bOn);

// Adds one entity of nBytes to the entry named by the printf-style label.
void TrackResource(int nBytes, const char* pFormat, ...) __attribute__((format(printf, 2, 3)));
using ResourceTally = std::map<std::string, std::pair<int, int>>; // label -> entities, bytes
const ResourceTally& GetResourceTally();
