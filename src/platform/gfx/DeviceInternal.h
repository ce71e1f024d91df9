#pragma once
// Private to the device stand-in: the GL side of the device and helpers shared by its files.

#include "platform/gfx/Device.h"
#include "platform/gfx/DeviceTables.h"
#include "platform/gfx/EffectDevice.h"

#include <epoxy/gl.h>

#include <memory>
#include <string>
#include <unordered_map>

namespace GfxInternal
{
const char* FixedFunctionVertexGlsl();
const char* AssembledPixelGlsl(int nKind);

// The one compile-and-link path of every program, the device's and the effects'.
// Compiles a complete stage source; 0 with the compiler's log added to strLog on failure.
GLuint CompileShader(GLenum eStage, const std::string& strSource, std::string& strLog);
// Links two compiled stages with every vertex element at its table location (by semantic
// and by fixed-function name), then detaches them; 0 with the linker's log on failure.
GLuint LinkShaders(GLuint uiVertex, GLuint uiFragment, std::string& strLog);

// The GL side of a device.
SDeviceGl& DeviceGl(CDevice& device);

// Every resource lives in one process-wide table; Release erases it.
void AdoptResource(std::unique_ptr<CGfxResource> pResource);

template <class T, class... TArgs> T* MakeResource(TArgs&&... args)
{
    auto p = std::make_unique<T>(std::forward<TArgs>(args)...);
    T* pRaw = p.get();
    AdoptResource(std::move(p));
    return pRaw;
}

// Uniform groups whose changes are tracked by version numbers.
enum EGroup
{
    c_nGroupClip,
    c_nGroupWorld,
    c_nGroupViewProjection,
    c_nGroupLighting,
    c_nGroupPixelTail,
    c_nGroupStages,
    c_nGroupPixelConstants,
    c_nGroupInputs,
    c_nGroupCount
};

struct SProgramTail
{
    GLint iClipAdjust;
    GLint iWorld, iView, iViewProjection;
    GLint iVertexParams, iVertexInputs, iFogRange, iMaterial, iAmbient;
    GLint iLightPosition, iLightDiffuse, iLightAmbient, iLightAttenuation;
    GLint iFogColour, iPixelParams;
    GLint iStageColour, iStageAlpha;
    GLint iPixelConstant0;
    std::uint64_t auiSeen[c_nGroupCount] = {};
};

void LookUpTail(GLuint uiProgram, SProgramTail& sTail);
} // namespace GfxInternal

struct SDeviceGl
{
    GLuint uiBackBuffer = 0;
    GLuint uiVertexArray = 0;
    GLuint uiUpVertices = 0;
    GLuint uiUpIndices = 0;
    // Draws from memory append to these two buffers; a full one gets fresh storage.
    GLsizeiptr nUpVertexAt = 0, nUpVertexCapacity = 0;
    GLsizeiptr nUpIndexAt = 0, nUpIndexCapacity = 0;
    GLuint auiSamplers[16] = {};
    // Fixed-function programs by variant key, and the last one chosen.
    std::unordered_map<std::uint32_t, GLuint> mapPrograms;
    std::uint32_t uiLastKey = 0xffffffffu;
    GLuint uiLastProgram = 0;
    GfxInternal::SProgramTail* pLastTail = nullptr;
    GLuint uiLastTailProgram = 0;

    // Versions of the uniform groups.
    std::uint64_t auiVersion[GfxInternal::c_nGroupCount] = {};
    std::unordered_map<GLuint, GfxInternal::SProgramTail> mapTails;

    // What GL currently has.
    GLuint uiProgram = 0;
    GLuint uiFramebuffer = 0;
    GLuint uiArrayBuffer = 0;
    GLuint uiElementBuffer = 0;
    GLuint uiActiveUnit = 0;
    GLuint auiUnitTextures[16] = {};
    struct SLayout
    {
        GLuint uiBuffer = 0;
        UINT uiOffset = 0, uiStride = 0;
        DWORD dwFvf = 0xffffffffu;
    } sLayout;
    GLuint uiEnabledAttributes = 0; // bit per location
    bool bBlend = false, bDepthTest = false, bCull = false;
    GLenum eSrcBlend = GL_ONE, eDstBlend = GL_ZERO, eBlendOp = GL_FUNC_ADD;
    GLboolean bDepthMask = GL_TRUE;
    GLenum eDepthFunc = GL_LESS;
    GLenum eFrontFace = GL_CCW;
    GLenum ePolygonMode = GL_FILL;
    DWORD dwColorMask = 0xf;
    GLint aiViewport[4] = {-1, -1, -1, -1};
    float afDepthRange[2] = {0.0f, 1.0f};
    DWORD adwSampler[16][c_nSamplerStateCount] = {};
    bool bStateDirty = true;
    bool bSamplersDirty = true;
    // Changes pushed to GL: bindings, state blocks, uniform groups, vertex layouts.
    std::uint64_t uiGlChanges = 0;

    void BindArrayBuffer(GLuint uiName)
    {
        if (uiArrayBuffer != uiName)
        {
            ++uiGlChanges;
            glBindBuffer(GL_ARRAY_BUFFER, uiName);
            uiArrayBuffer = uiName;
        }
    }
    void BindElementBuffer(GLuint uiName)
    {
        if (uiElementBuffer != uiName)
        {
            ++uiGlChanges;
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiName);
            uiElementBuffer = uiName;
        }
    }
    void BindTexture(GLuint uiUnit, GLuint uiName)
    {
        if (auiUnitTextures[uiUnit] == uiName)
            return;
        ++uiGlChanges;
        if (uiActiveUnit != uiUnit)
        {
            glActiveTexture(GL_TEXTURE0 + uiUnit);
            uiActiveUnit = uiUnit;
        }
        glBindTexture(GL_TEXTURE_2D, uiName);
        auiUnitTextures[uiUnit] = uiName;
    }
    void BindFramebuffer(GLuint uiName)
    {
        if (uiFramebuffer != uiName)
        {
            ++uiGlChanges;
            glBindFramebuffer(GL_FRAMEBUFFER, uiName);
            uiFramebuffer = uiName;
        }
    }
};

// Frees the GL objects of every resource of the device and detaches them from it.
void ReleaseDeviceResources(CDevice* pDevice);
