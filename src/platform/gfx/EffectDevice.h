#pragma once
// Private to the device stand-in: what effects need of the device beyond its public
// interface. The program binding they share with the fixed-function pipeline, the GLSL
// every program carries, and the one path that compiles and links programs. No GL types,
// so that the stand-in's own tests may use it too.

#include <string>

class CDevice;
struct SDeviceGl;

namespace GfxInternal
{
class CDeviceAccess
{
public:
    // Binds a program through the device's shadow of the bound one.
    static void UseProgram(CDevice& device, unsigned uiProgram);
    // An effect program (nonzero) replaces the fixed-function programs for draws until it
    // is set back to 0.
    static void SetEffectProgram(CDevice& device, unsigned uiProgram);
    // Drops what the device remembers of a program; call it before deleting the program.
    static void ForgetProgram(CDevice& device, unsigned uiProgram);
    static SDeviceGl& Gl(CDevice& device);
};

// "#version 330 core" and the device limits the GLSL texts use (FF_LIGHTS, FF_PIXEL_STAGES).
std::string GlslHeader();
// GLSL texts without the header; see the notes at their definitions.
const char* VertexTailGlsl();
const char* PixelTailGlsl();
const char* FixedFunctionPixelGlsl();
// Points the samplers ffStage0..2 of a linked program at units 0..2.
void BindStageSamplers(unsigned uiProgram);
// Compiles and links two stage bodies with the header, strDefines and the two tails put in
// front; 0 with the compiler's log in strError on failure.
unsigned LinkProgram(const std::string& strVertex, const std::string& strFragment, std::string& strError,
                     const std::string& strDefines = std::string());
} // namespace GfxInternal
