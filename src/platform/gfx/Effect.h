#pragma once
// Effects: one text holding parameters, samplers, shader functions and techniques, compiled
// into GL programs when the effect is created. Techniques are selected by name, parameters
// set by name or handle; BeginPass applies the pass states and the program, CommitChanges
// uploads what changed since.
//
// The text is GLSL 330 split by directive lines (first non-blank character '@'):
//   @parameter TYPE NAME[COUNT]   TYPE: float float2 float3 float4 float4x4 texture PixelShader
//   @sampler NAME texture=PARAM [address=wrap|mirror|clamp|default]   (linear filtering)
//   @common | @vertex | @pixel    the code that follows goes to both stages, the vertex or
//                                 the pixel stage
//   @technique NAME
//   @pass NAME vertex=FUNCTION pixel=FUNCTION|fixed|PARAM(FUNCTION,...)
//   @state KEY=VALUE ...          pass states, e.g. AlphaBlendEnable=true SrcBlend=one
//                                 CullMode=none AddressU[3]=wrap
// A vertex function is "void NAME()": it reads the inputs POSITION, NORMAL, COLOR0, COLOR1,
// TEXCOORD0..7, TANGENT, BINORMAL (vec4 each) and writes oPos (clip position, depth 0..w),
// vT0..vT3, vD0, vD1 (colours, clamped to 0..1) and vFog (1 = no fog). A pixel function is
// "vec4 NAME()" reading vT0..vT3, vD0, vD1; the device's fog and alpha test follow it.
// "pixel=fixed" leaves the pixel stage to the device's texture stages. A PixelShader
// parameter chooses the program among the functions listed (others are linked on first use).

#include "math/Matrix.h"
#include "platform/gfx/Resources.h"
#include "platform/gfx/Types.h"

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// A parameter or technique: its name, or a handle the effect handed out.
using D3DXHANDLE = const char*;

// Begin flag: leave the states the pass sets in place at End.
constexpr DWORD D3DXFX_DONOTSAVESTATE = 0x1;

class CEffect;
using LPD3DXEFFECT = CEffect*;

// Parses and compiles the text (uiSrcDataLen bytes, a terminating NUL may be included) and
// links every program. On failure returns E_FAIL and, when ppCompilationErrors is given, a
// buffer with the parser's or GL compiler's log. Defines, include handler and pool must be
// null; flags are ignored.
HRESULT D3DXCreateEffect(CDevice* pDevice, const char* pSrcData, UINT uiSrcDataLen, const void* pDefines,
                         const void* pInclude, DWORD dwFlags, const void* pPool, CEffect** ppEffect,
                         CGfxCodeBuffer** ppCompilationErrors);

// Compiles one pixel function of an effect text on its own. The code buffer names the
// function; the device's CreatePixelShader turns it into a shader an effect's PixelShader
// parameter accepts. Fails for a function the text lacks or a profile other than ps_*.
HRESULT D3DXCompileShader(const char* pSrcData, UINT uiSrcDataLen, const void* pDefines, const void* pInclude,
                          const char* pFunctionName, const char* pProfile, DWORD dwFlags, CGfxCodeBuffer** ppShader,
                          CGfxCodeBuffer** ppErrorMsgs, void** ppConstantTable);

class CEffect : public CGfxResource
{
public:
    // Techniques and passes. Every technique has one pass.
    HRESULT SetTechnique(D3DXHANDLE hTechnique);
    HRESULT Begin(UINT* pPasses, DWORD dwFlags);
    HRESULT BeginPass(UINT uiPass);
    HRESULT CommitChanges();
    HRESULT EndPass();
    HRESULT End();
    // The technique whose pass is being drawn; null outside a pass.
    const char* GetPassTechnique() const
    {
        return m_bInPass && m_nTechnique >= 0 ? m_vTechniques[static_cast<std::size_t>(m_nTechnique)].strName.c_str()
                                              : nullptr;
    }

    // Parameters. A handle is a name or what GetParameterByName / GetParameterElement
    // return. Values beyond what a parameter holds are dropped; the wrong type, an unknown
    // name or a null handle fails with D3DERR_INVALIDCALL.
    D3DXHANDLE GetParameterByName(D3DXHANDLE hParent, const char* pName);
    // Null for an index outside the array or a parameter that is no array.
    D3DXHANDLE GetParameterElement(D3DXHANDLE hParameter, UINT uiElement);
    HRESULT SetFloat(D3DXHANDLE hParameter, float fValue);
    HRESULT SetFloatArray(D3DXHANDLE hParameter, const float* pValues, UINT uiCount);
    HRESULT SetVector(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector);
    HRESULT SetVectorArray(D3DXHANDLE hParameter, const D3DXVECTOR4* pVectors, UINT uiCount);
    HRESULT SetMatrix(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix);
    HRESULT SetMatrixArray(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrices, UINT uiCount);
    HRESULT SetTexture(D3DXHANDLE hParameter, CGfxTexture* pTexture);
    HRESULT SetPixelShader(D3DXHANDLE hParameter, CGfxPixelShader* pShader);
    // Reads back up to uiCount floats of a numeric parameter or element.
    HRESULT GetFloatArray(D3DXHANDLE hParameter, float* pValues, UINT uiCount) const;

    // Programs linked so far: all of them once the effect is created.
    std::size_t ProgramCount() const { return m_vPrograms.size(); }

    ~CEffect() override;

private:
    friend HRESULT D3DXCreateEffect(CDevice*, const char*, UINT, const void*, const void*, DWORD, const void*,
                                    CEffect**, CGfxCodeBuffer**);
    friend HRESULT D3DXCompileShader(const char*, UINT, const void*, const void*, const char*, const char*, DWORD,
                                     CGfxCodeBuffer**, CGfxCodeBuffer**, void**);
    struct SParsed;
    struct SProgram;

    enum class EType
    {
        Float,
        Float2,
        Float3,
        Float4,
        Float4x4,
        Texture,
        PixelShader
    };

    struct SParameter
    {
        std::string strName;
        EType eType = EType::Float;
        UINT uiElements = 0;   // 0: not an array
        UINT uiComponents = 0; // floats per element; 0 for textures and pixel shaders
        std::size_t uiOffset = 0;
        std::uint64_t uiVersion = 0;
        CGfxTexture* pTexture = nullptr;
        CGfxPixelShader* pPixelShader = nullptr;
    };

    // What a handle stands for: a technique, a parameter, or one element of an array.
    struct SHandle
    {
        int nTechnique = -1;
        int nParameter = -1;
        int nElement = -1;
    };

    struct SPassState
    {
        bool bSampler = false;
        DWORD dwState = 0;
        DWORD dwStage = 0;
        DWORD dwValue = 0;
    };

    struct STechnique
    {
        std::string strName;
        std::string strVertex;
        std::string strPixel;     // a function, or empty with nPixelParameter / bFixedPixel
        int nPixelParameter = -1; // the PixelShader parameter that chooses the pixel function
        bool bFixedPixel = false;
        std::vector<SPassState> vStates;
        int nProgram = -1;           // the program, or the last one a parameter chose
        std::string strLastFunction; // the function that chose it
    };

    explicit CEffect(CDevice* pDevice);
    bool Build(std::string_view strText, std::string& strLog);
    void FreeGl() override;

    const SHandle* Resolve(D3DXHANDLE hHandle) const;
    D3DXHANDLE HandleOf(std::size_t uiIndex) const;
    // The floats a handle addresses: first float, capacity and element size. Null when
    // the handle is not numeric.
    float* NumericTarget(const SHandle* pHandle, std::size_t& uiCapacity, UINT& uiComponents);
    // uiCount rows of uiRowFloats floats (4: vectors, 16: matrices), one per element;
    // rows beyond the parameter are dropped.
    HRESULT StoreRows(D3DXHANDLE hParameter, const float* pRows, UINT uiCount, UINT uiRowFloats);
    void Touch(SParameter& sParameter);

    int ProgramFor(const std::string& strVertex, const std::string& strPixel, bool bFixedPixel, std::string& strLog);
    int CurrentProgram(std::string& strLog);
    HRESULT ApplyProgram();
    void UploadUniforms(SProgram& sProgram);
    void BindSamplers(const SProgram& sProgram, bool bStates);

    std::unique_ptr<SParsed> m_pParsed;
    std::vector<SParameter> m_vParameters;
    std::vector<float> m_vfValues;
    std::vector<STechnique> m_vTechniques;
    std::vector<SHandle> m_vHandles; // never resized after Build: handles point into it
    std::vector<std::unique_ptr<SProgram>> m_vPrograms;
    std::map<std::string, int, std::less<>> m_mapProgramByStages;
    std::map<std::string, std::size_t, std::less<>> m_mapHandleByName;
    // Names seen before, by address: the name is resolved once, then only confirmed.
    mutable std::unordered_map<const char*, std::size_t> m_mapHandleByAddress;
    std::uint64_t m_uiVersion = 0;

    int m_nTechnique = -1;
    bool m_bBegun = false;
    bool m_bInPass = false;
    bool m_bSaveState = true;
    int m_nActiveProgram = -1;
    std::vector<SPassState> m_vSavedStates;
};
