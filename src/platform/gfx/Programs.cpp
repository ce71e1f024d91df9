// The one path that compiles and links GL programs, for the device's fixed-function
// programs and for effects, and the device operations effects reach through.
#include "platform/gfx/DeviceInternal.h"

#include <algorithm>
#include <cstring>

namespace
{
// An info log without the terminating NUL GL counts in its length.
template <class FLength, class FLog>
std::string InfoLog(GLuint uiObject, FLength fnLength, FLog fnLog)
{
    GLint iLength = 0;
    fnLength(uiObject, GL_INFO_LOG_LENGTH, &iLength);
    // One byte is allocated even for an empty log, and the cut at the first NUL below then yields
    // an empty string.
    std::string strLog(static_cast<std::size_t>(std::max(iLength, 1)), '\0');
    fnLog(uiObject, iLength, nullptr, strLog.data());
    strLog.resize(std::strlen(strLog.c_str()));
    return strLog;
}
} // namespace

namespace GfxInternal
{
// GLSL wants #version ahead of everything else, so this text must come first in a source. The
// limits come from the C++ constants, which keeps array sizes and loops in the shaders in step
// with the device.
std::string GlslHeader()
{
    return "#version 330 core\n#define FF_LIGHTS " + std::to_string(c_uiMaxLights) + "\n#define FF_PIXEL_STAGES " +
           std::to_string(c_uiPixelStages) + "\n";
}

// Returns 0 on failure and appends to strLog instead of replacing it, so the logs of several
// stages can collect in one string.
GLuint CompileShader(GLenum eStage, const std::string& strSource, std::string& strLog)
{
    const GLuint uiShader = glCreateShader(eStage);
    const char* szSource = strSource.c_str();
    glShaderSource(uiShader, 1, &szSource, nullptr);
    glCompileShader(uiShader);
    GLint iCompiled = GL_FALSE;
    glGetShaderiv(uiShader, GL_COMPILE_STATUS, &iCompiled);
    if (iCompiled != GL_TRUE)
    {
        strLog += InfoLog(uiShader, glGetShaderiv, glGetShaderInfoLog);
        glDeleteShader(uiShader);
        return 0;
    }
    return uiShader;
}

// Attribute locations take effect only at link time, so they are bound before glLinkProgram. The
// shaders are detached whatever the result and stay the caller's to delete; a shader still
// attached would outlive its glDeleteShader.
GLuint LinkShaders(GLuint uiVertex, GLuint uiFragment, std::string& strLog)
{
    const GLuint uiProgram = glCreateProgram();
    glAttachShader(uiProgram, uiVertex);
    glAttachShader(uiProgram, uiFragment);
    // A program has the inputs of one naming only; binding a name it lacks does nothing.
    for (const SVertexAttribute& sAttribute : c_asVertexAttributes)
    {
        glBindAttribLocation(uiProgram, sAttribute.uiLocation, sAttribute.szSemantic);
        if (sAttribute.szFixedFunction)
            glBindAttribLocation(uiProgram, sAttribute.uiLocation, sAttribute.szFixedFunction);
    }
    glLinkProgram(uiProgram);
    GLint iLinked = GL_FALSE;
    glGetProgramiv(uiProgram, GL_LINK_STATUS, &iLinked);
    glDetachShader(uiProgram, uiVertex);
    glDetachShader(uiProgram, uiFragment);
    if (iLinked != GL_TRUE)
    {
        strLog += InfoLog(uiProgram, glGetProgramiv, glGetProgramInfoLog);
        glDeleteProgram(uiProgram);
        return 0;
    }
    return uiProgram;
}

unsigned LinkProgram(const std::string& strVertex, const std::string& strFragment, std::string& strError,
                     const std::string& strDefines)
{
    const std::string strHeader = GlslHeader() + strDefines;
    const GLuint uiVertex = CompileShader(GL_VERTEX_SHADER, strHeader + VertexTailGlsl() + strVertex, strError);
    // The pixel stage is compiled even when the vertex stage failed, so one attempt reports the
    // errors of both.
    const GLuint uiFragment = CompileShader(GL_FRAGMENT_SHADER, strHeader + PixelTailGlsl() + strFragment, strError);
    GLuint uiProgram = 0;
    if (uiVertex && uiFragment)
        uiProgram = LinkShaders(uiVertex, uiFragment, strError);
    if (uiVertex)
        glDeleteShader(uiVertex);
    if (uiFragment)
        glDeleteShader(uiFragment);
    return uiProgram;
}

// glUniform1i writes to the current program, so this one is made current for the loop and the
// previous one put back. That happens behind the device's shadow of the bound program, which stays
// right only because of the restore. A sampler the linker dropped has location -1 and is skipped;
// ffStage1, for instance, gets unit 1.
void BindStageSamplers(unsigned uiProgram)
{
    GLint iPrevious = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &iPrevious);
    glUseProgram(uiProgram);
    for (std::size_t i = 0; i < c_uiPixelStages; ++i)
    {
        const std::string strName = "ffStage" + std::to_string(i);
        const GLint iLocation = glGetUniformLocation(uiProgram, strName.c_str());
        if (iLocation >= 0)
            glUniform1i(iLocation, static_cast<GLint>(i));
    }
    glUseProgram(static_cast<GLuint>(iPrevious));
}

void CDeviceAccess::UseProgram(CDevice& device, unsigned uiProgram)
{
    device.UseProgram(uiProgram);
}

// Only records the program; nothing is bound here.
void CDeviceAccess::SetEffectProgram(CDevice& device, unsigned uiProgram)
{
    device.m_uiEffectProgram = uiProgram;
}

void CDeviceAccess::ForgetProgram(CDevice& device, unsigned uiProgram)
{
    device.ForgetProgram(uiProgram);
}

SDeviceGl& CDeviceAccess::Gl(CDevice& device)
{
    return *device.m_pGl;
}

// Free-function shorthand for the resource classes, going through CDeviceAccess to reach the
// device's m_pGl.
SDeviceGl& DeviceGl(CDevice& device)
{
    return CDeviceAccess::Gl(device);
}
} // namespace GfxInternal
