#pragma once
// Private to the device stand-in: its fixed numbers, each named once. Limits, the
// attribute location of every vertex element, floats per texture coordinate set, and how
// the rows of the bound target are laid out in GL.

#include <cstddef>

namespace GfxInternal
{
// Limits.
inline constexpr std::size_t c_uiMaxLights = 8;     // fixed-function lights
inline constexpr std::size_t c_uiPixelStages = 3;   // texture stages the pixel programs combine
inline constexpr std::size_t c_uiStageStates = 8;   // texture stages whose states are kept
inline constexpr std::size_t c_uiSamplerUnits = 16; // sampler states and texture units
inline constexpr std::size_t c_uiTextureSets = 8;   // texture coordinate sets of a vertex
// Effect samplers use units 4..15; the renderers bind units 0..2 themselves.
inline constexpr std::size_t c_uiFirstEffectUnit = 4;

// Where each vertex element reaches a program. Effects name the inputs by semantic, the
// fixed-function programs by their own names (those they read); both are bound at link.
struct SVertexAttribute
{
    const char* szSemantic;
    const char* szFixedFunction; // null: the fixed-function programs do not read it
    unsigned uiLocation;
};
inline constexpr unsigned c_uiPositionLocation = 0;
inline constexpr unsigned c_uiNormalLocation = 1;
inline constexpr unsigned c_uiDiffuseLocation = 2;
inline constexpr unsigned c_uiSpecularLocation = 3;
inline constexpr unsigned c_uiTexCoord0Location = 4; // sets 0..7 at 4..11
inline constexpr unsigned c_uiTangentLocation = 12;
inline constexpr unsigned c_uiBinormalLocation = 13;
inline constexpr SVertexAttribute c_asVertexAttributes[] = {
    {"POSITION", "aPosition", c_uiPositionLocation},
    {"NORMAL", "aNormal", c_uiNormalLocation},
    {"COLOR0", "aColor0", c_uiDiffuseLocation},
    {"COLOR1", "aColor1", c_uiSpecularLocation},
    {"TEXCOORD0", "aTexCoord0", c_uiTexCoord0Location},
    {"TEXCOORD1", "aTexCoord1", c_uiTexCoord0Location + 1},
    {"TEXCOORD2", "aTexCoord2", c_uiTexCoord0Location + 2},
    {"TEXCOORD3", "aTexCoord3", c_uiTexCoord0Location + 3},
    {"TEXCOORD4", nullptr, c_uiTexCoord0Location + 4},
    {"TEXCOORD5", nullptr, c_uiTexCoord0Location + 5},
    {"TEXCOORD6", nullptr, c_uiTexCoord0Location + 6},
    {"TEXCOORD7", nullptr, c_uiTexCoord0Location + 7},
    {"TANGENT", nullptr, c_uiTangentLocation},
    {"BINORMAL", nullptr, c_uiBinormalLocation},
};
inline constexpr unsigned c_uiAttributeCount = sizeof c_asVertexAttributes / sizeof c_asVertexAttributes[0];
static_assert(c_uiTexCoord0Location + c_uiTextureSets == c_uiTangentLocation);

// Floats of a texture coordinate set by its two-bit size code in a flexible vertex format.
inline constexpr unsigned c_auiTexCoordFloats[4] = {2, 3, 4, 1};

// How the rows of the bound target lie in GL. The back buffer is shown as GL draws it
// (row 0 at the bottom of GL's window space); a render target is drawn upside down so that
// its row 0 is the top of the image, where texture coordinate 0 reads.
struct STargetRows
{
    bool bFlipped;     // GL's row 0 is the target's top row
    float fClipYScale; // clip y is multiplied by this
};
inline constexpr STargetRows c_asTargetRows[2] = {
    {false, 1.0f}, // the back buffer
    {true, -1.0f}, // a render target
};
inline constexpr const STargetRows& TargetRows(bool bRenderTarget)
{
    return c_asTargetRows[bRenderTarget ? 1 : 0];
}
// GL's first row of the rows y1..y2 (top-down, y2 exclusive) of a target iHeight rows tall.
inline constexpr int GlFirstRow(const STargetRows& sRows, long y1, long y2, int iHeight)
{
    return sRows.bFlipped ? static_cast<int>(y1) : iHeight - static_cast<int>(y2);
}
} // namespace GfxInternal
