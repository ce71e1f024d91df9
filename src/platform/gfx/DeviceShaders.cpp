// GLSL texts of the fixed-function emulation and of the tail every effect program shares.
#include "platform/gfx/Device.h"
#include "platform/gfx/DeviceInternal.h"

// ffClipPosition: turns a clip position with depth 0..w into GL's -w..w, flips y while a
// render target is bound (so its row 0 is the top of the image) and moves the geometry by a
// little less than half a pixel, so that pixel centres sit on integer coordinates and an edge
// through a centre includes it on the top and left sides only, whatever GL's tie rule is.
const char* GfxInternal::VertexTailGlsl()
{
    return R"(
uniform vec4 ffClipAdjust;
vec4 ffClipPosition(vec4 vD3DClip)
{
    vec4 p = vD3DClip;
    p.y *= ffClipAdjust.z;
    p.xy += ffClipAdjust.xy * p.w;
    p.z = 2.0 * p.z - p.w;
    return p;
}
)";
}

// ffPixelTail: the alpha test against the reference (0..255) with the comparison function,
// then the fog blend; fFog is 1 for no fog and 0 for full fog colour.
const char* GfxInternal::PixelTailGlsl()
{
    return R"(
uniform vec4 ffFogColour;
uniform vec4 ffPixelParams;
vec4 ffPixelTail(vec4 cColor, float fFog)
{
    if (ffPixelParams.y > 0.5)
    {
        float a = floor(clamp(cColor.a, 0.0, 1.0) * 255.0 + 0.5);
        float r = ffPixelParams.w;
        int f = int(ffPixelParams.z + 0.5);
        bool bPass = f == 1 ? false : f == 2 ? a < r : f == 3 ? a == r : f == 4 ? a <= r :
                     f == 5 ? a > r : f == 6 ? a != r : f == 7 ? a >= r : true;
        if (!bPass)
            discard;
    }
    if (ffPixelParams.x > 0.5)
        cColor.rgb = mix(ffFogColour.rgb, cColor.rgb, clamp(fFog, 0.0, 1.0));
    return cColor;
}
)";
}

// The texture stages 0..2: each stage combines its texture with the diffuse colour or the
// result of the stage before; a stage without a texture passes the current colour on, and a
// disabled colour operation ends the cascade.
const char* GfxInternal::FixedFunctionPixelGlsl()
{
    return R"(
in vec4 ffColor0;
in vec4 ffColor1;
in vec4 ffTexCoord0;
in vec4 ffTexCoord1;
in vec4 ffTexCoord2;
in vec4 ffTexCoord3;
in float ffFog;
uniform sampler2D ffStage0;
uniform sampler2D ffStage1;
uniform sampler2D ffStage2;
uniform vec4 ffStageColour[FF_PIXEL_STAGES];
uniform vec4 ffStageAlpha[FF_PIXEL_STAGES];
layout(location = 0) out vec4 ffFragColor;

vec4 ffArgument(float fArg, vec4 cTexture, vec4 cCurrent)
{
    return fArg > 1.5 ? cTexture : (fArg < 0.5 ? ffColor0 : cCurrent);
}

vec4 ffOperate(float fOp, vec4 c1, vec4 c2, vec4 cCurrent)
{
    return fOp < 2.5 ? c1 : (fOp < 3.5 ? c2 : (fOp < 4.5 ? c1 * c2 : cCurrent));
}

vec4 ffStageOp(int n, vec4 cTexture, vec4 cCurrent)
{
    vec4 sC = ffStageColour[n];
    vec4 sA = ffStageAlpha[n];
    vec3 rgb = ffOperate(sC.x, ffArgument(sC.y, cTexture, cCurrent), ffArgument(sC.z, cTexture, cCurrent), cCurrent).rgb;
    float a = sA.x < 1.5 ? cCurrent.a :
              ffOperate(sA.x, ffArgument(sA.y, cTexture, cCurrent), ffArgument(sA.z, cTexture, cCurrent), cCurrent).a;
    return vec4(rgb, a);
}

void main()
{
    vec4 cCurrent = ffColor0;
#ifdef FF_STAGE_MASK
    // The device's own variants: the textured stages of the enabled cascade are known.
#if (FF_STAGE_MASK & 1) != 0
    cCurrent = ffStageOp(0, texture(ffStage0, ffTexCoord0.xy), cCurrent);
#endif
#if (FF_STAGE_MASK & 2) != 0
    cCurrent = ffStageOp(1, texture(ffStage1, ffTexCoord1.xy), cCurrent);
#endif
#if (FF_STAGE_MASK & 4) != 0
    cCurrent = ffStageOp(2, texture(ffStage2, ffTexCoord2.xy), cCurrent);
#endif
#else
    // Decided at run time from the stage uniforms (w = a texture is set).
    for (int n = 0; n < FF_PIXEL_STAGES; ++n)
    {
        if (ffStageColour[n].x < 1.5)
            break;
        if (ffStageColour[n].w < 0.5)
            continue;
        vec4 cTexture = n == 0 ? texture(ffStage0, ffTexCoord0.xy)
                               : (n == 1 ? texture(ffStage1, ffTexCoord1.xy) : texture(ffStage2, ffTexCoord2.xy));
        cCurrent = ffStageOp(n, cTexture, cCurrent);
    }
#endif
    ffFragColor = ffPixelTail(cCurrent, ffFog);
}
)";
}

namespace GfxInternal
{
const char* FixedFunctionVertexGlsl()
{
    return R"(
// Locations are bound at link from the attribute table.
in vec3 aPosition;
in vec3 aNormal;
in vec4 aColor0;
in vec4 aColor1;
in vec4 aTexCoord0;
in vec4 aTexCoord1;
in vec4 aTexCoord2;
in vec4 aTexCoord3;
uniform mat4 ffWorld;
uniform mat4 ffView;
uniform mat4 ffViewProjection;
uniform vec4 ffVertexParams;   // lighting, colour vertex, normalise normals, linear vertex fog
uniform vec4 ffVertexInputs;   // the stream has diffuse colours
uniform vec4 ffFogRange;       // start, end
uniform vec4 ffMaterial[4];    // diffuse, ambient, specular, emissive
uniform vec4 ffAmbient;
uniform vec4 ffLightPosition[FF_LIGHTS];     // xyz; w 0 off, 1 directional (xyz = travel direction), 2 point
uniform vec4 ffLightDiffuse[FF_LIGHTS];
uniform vec4 ffLightAmbient[FF_LIGHTS];
uniform vec4 ffLightAttenuation[FF_LIGHTS];  // constant, linear, quadratic, range
out vec4 ffColor0;
out vec4 ffColor1;
out vec4 ffTexCoord0;
out vec4 ffTexCoord1;
out vec4 ffTexCoord2;
out vec4 ffTexCoord3;
out float ffFog;

void main()
{
    vec4 vWorld = ffWorld * vec4(aPosition, 1.0);
    gl_Position = ffClipPosition(ffViewProjection * vWorld);
#if FF_LIGHTING
    bool bColour = ffVertexParams.y > 0.5 && ffVertexInputs.x > 0.5;
    vec4 cDiffuse = bColour ? aColor0 : ffMaterial[0];
    vec3 n = mat3(ffWorld) * aNormal;
    if (ffVertexParams.z > 0.5)
        n = normalize(n);
    vec3 c = ffMaterial[3].rgb + ffAmbient.rgb * ffMaterial[1].rgb;
    for (int i = 0; i < FF_LIGHTS; ++i)
    {
        vec4 p = ffLightPosition[i];
        if (p.w < 0.5)
            continue;
        vec3 L;
        float fAtt = 1.0;
        if (p.w < 1.5)
            L = normalize(-p.xyz);
        else
        {
            vec3 d = p.xyz - vWorld.xyz;
            float fDist = length(d);
            vec4 a = ffLightAttenuation[i];
            if (fDist > a.w)
                continue;
            L = fDist > 0.0 ? d / fDist : vec3(0.0, 0.0, 1.0);
            float fDen = a.x + fDist * (a.y + fDist * a.z);
            fAtt = fDen > 0.0 ? 1.0 / fDen : 1.0;
        }
        c += fAtt * (ffLightAmbient[i].rgb * ffMaterial[1].rgb +
                     ffLightDiffuse[i].rgb * cDiffuse.rgb * max(dot(n, L), 0.0));
    }
    ffColor0 = vec4(clamp(c, 0.0, 1.0), cDiffuse.a);
#else
    ffColor0 = ffVertexInputs.x > 0.5 ? aColor0 : vec4(1.0);
#endif
    ffColor1 = aColor1;
    ffTexCoord0 = aTexCoord0;
    ffTexCoord1 = aTexCoord1;
    ffTexCoord2 = aTexCoord2;
    ffTexCoord3 = aTexCoord3;
#if FF_FOG
    vec4 vView = ffView * vWorld;
    float fRange = ffFogRange.y - ffFogRange.x;
    ffFog = fRange != 0.0 ? clamp((ffFogRange.y - abs(vView.z)) / fRange, 0.0, 1.0) : 1.0;
#else
    ffFog = 1.0;
#endif
}
)";
}

// The two assembled pixel shaders: colour from constant 0, and constant 0's colour with the
// alpha of the stage 0 texture.
const char* AssembledPixelGlsl(int nKind)
{
    if (nKind == c_nPixelShaderConstantColour)
        return R"(
in vec4 ffColor0;
in vec4 ffTexCoord0;
in float ffFog;
uniform vec4 ffPixelConstant0;
layout(location = 0) out vec4 ffFragColor;
void main() { ffFragColor = ffPixelTail(ffPixelConstant0, ffFog); }
)";
    return R"(
in vec4 ffColor0;
in vec4 ffTexCoord0;
in float ffFog;
uniform vec4 ffPixelConstant0;
uniform sampler2D ffStage0;
layout(location = 0) out vec4 ffFragColor;
void main()
{
    vec4 t = texture(ffStage0, ffTexCoord0.xy);
    ffFragColor = ffPixelTail(vec4(ffPixelConstant0.rgb, t.a), ffFog);
}
)";
}
} // namespace GfxInternal
