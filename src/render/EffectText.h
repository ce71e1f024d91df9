/*
 * Supplies the shader source as one compile-time character array, with two functions that turn
 * such a text into an effect. Within the text, a technique's pass joins a vertex function to a
 * pixel function, and values travel between them in slots such as vD0 and vT1. A slot's meaning
 * belongs to the pair: vT1 carries self-shadow coordinates for branches but projected shadow
 * coordinates for leaves, so both ends must change together. Plain and instanced vertex functions
 * share a Core function; the instanced ones take offset and shade from TANGENT and BINORMAL
 * instead of from parameters.
 */
#pragma once
// The one effect of the demo: every parameter, sampler, technique and shader function that
// the renderers drive by name. GLSL 330 with our own technique directives (lines that begin
// with '@'; see platform/gfx/Effect.h for the syntax). Kept as one constant text so that the
// effect and the stand-alone pixel shaders compile from the same source.

#include "platform/gfx/Effect.h"

// Creates the one effect from the text (the whole text, its terminating NUL included). A
// text that does not compile ends the program with "Failed to compile Arbolix fx file."
// and the compiler's log.
CEffect* CreateArbolixEffect(CDevice* pDevice, const char* pText, UINT uiLength);
// Passes pszArbolixShaders and its sizeof to the overload above, so a failed compile ends in the
// same way and a change to the text reaches the effect with no length to update by hand.
CEffect* CreateArbolixEffect(CDevice* pDevice);

// Must stay an array, since its length is taken with sizeof. Table sizes and the limits given to
// TableIndex have to agree. Instanced leaves have four angle matrices per instance in a table of
// 32, so TANGENT.w 3 and TEXCOORD1.z 2 select entry 14. In BranchColour, taking 0.5 from two
// packed unit vectors leaves both at half length, so their dot product peaks at 0.25 and the
// factor 4 restores 1. BillboardLight sends an ambient of 0.38 out as 0.25, and the billboard
// pixel functions multiply by 4 to bring it to 1 before saturation.
inline constexpr char pszArbolixShaders[] = R"FX(
// ---------------------------------------------------------------------------------------
// Parameters, in the order every technique shares them.
// ---------------------------------------------------------------------------------------
@parameter float4x4 g_mWorldViewProjection
@parameter float3 g_vGlobalAmbient
@parameter texture g_texCompositeShadowMap
@parameter texture g_texCompositeLeafMap
@parameter texture g_texProjectedShadowMap
@parameter float4x4 g_amWindMatrices[2]
@parameter float g_vSelfShadowMotion
@parameter float2 g_vFogParams
@parameter float3 g_vHeightFogParams
@parameter float4 g_vLightPosition
@parameter float4 g_vLightDiffuse
@parameter float4 g_vLightAmbient
@parameter float4 g_vTreeOffset
@parameter float g_fTerrainShade
@parameter float4 g_vMaterialDiffuse
@parameter float4 g_vMaterialAmbient
@parameter float g_fNumLightmapPasses
@parameter float4x4 g_matProjectedShadowMatrix
@parameter float4x4 g_amWindMatrices_Instancing[8]
@parameter float4x4 g_amRockMatrices_Instancing[32]
@parameter float g_fBranchSaturation
@parameter texture g_texBark
@parameter texture g_texBranchNormalMap
@parameter float4 g_avLeafClusters[48]
@parameter float g_fLeafLightingAdjustment
@parameter float g_fLeafSaturation
@parameter float4x4 g_amLeafAngleMatrices[4]
@parameter float g_fFrondSaturation
@parameter float g_fMeshSaturation
@parameter float g_fMeshScale
@parameter texture g_texMeshNormalMap
@parameter texture g_texLayer0
@parameter texture g_texSphereMap
@parameter float4x4 g_mHelicopterTrans
@parameter texture g_texTerrain0
@parameter texture g_texTerrain1
@parameter texture g_texTerrain2
@parameter texture g_texTerrainShadow
@parameter float g_fTerrainSaturation
@parameter float g_fTerrainShadowLayer
@parameter float2 g_vShadowMin
@parameter float2 g_vShadowMax
@parameter PixelShader g_psTerrain
@parameter float4 g_avBillboardCoords[32]
@parameter float2 g_avBillboardTexCoords[64]
@parameter float g_afBillboardAlphaValues[16]
@parameter float g_fBillboardSaturation
@parameter float4x4 g_mSkyboxTrans
@parameter texture g_texGrass
@parameter float g_fGlobalTime
@parameter float g_fGlobalWindEffectPeriod
@parameter float3 g_vGlobalWindDirection
@parameter float g_fFarLOD
@parameter float g_fShrinkTransitionLength
@parameter float4 g_avUnitizedBillboard[4]
@parameter float4 g_vRegionLength
@parameter float4 g_vRegionMin
@parameter float g_fGrassSaturation
@parameter PixelShader g_psGrass

// ---------------------------------------------------------------------------------------
// Samplers: linear minification, magnification and mip filter throughout.
// ---------------------------------------------------------------------------------------
@sampler CompositeShadowSampler texture=g_texCompositeShadowMap address=default
@sampler ProjectedShadowSampler texture=g_texProjectedShadowMap address=wrap
@sampler CompositeLeafSampler texture=g_texCompositeLeafMap address=wrap
@sampler BarkSampler texture=g_texBark address=default
@sampler NormalMapSampler texture=g_texBranchNormalMap address=default
@sampler Layer0Sampler texture=g_texLayer0 address=wrap
@sampler MeshNormalMapSampler texture=g_texMeshNormalMap address=wrap
@sampler SphereSampler texture=g_texSphereMap address=wrap
@sampler Terrain0Sampler texture=g_texTerrain0 address=wrap
@sampler Terrain1Sampler texture=g_texTerrain1 address=wrap
@sampler TerrainShadowSampler texture=g_texTerrainShadow address=clamp
@sampler GrassSampler texture=g_texGrass address=clamp

@common
// p x M: a row vector times a row-major matrix (matrices are uploaded as stored, so the
// GLSL matrix holds the rows of M as its columns).
vec4 MulRow(vec4 p, mat4 m)
{
    return m * p;
}

// M . p: component i is row i of M (as the application stores it) dotted with p.
vec4 MulCol(mat4 m, vec4 p)
{
    return p * m;
}

// M1 x M2 for row-major matrices.
mat4 MulMatrix(mat4 m1, mat4 m2)
{
    return m2 * m1;
}

// Table indices arrive as floats; round as the address register does and stay in range.
int TableIndex(float fIndex, int nSize)
{
    return clamp(int(floor(fIndex + 0.5)), 0, nSize - 1);
}

@vertex
// ---------------------------------------------------------------------------------------
// Shared vertex helpers
// ---------------------------------------------------------------------------------------

// Diffuse light of light 0 on the current material; no ambient term.
vec3 SimpleLighting(vec3 vNormal, float fShade, float fClamp)
{
    vec3 vDiffuse = fShade * g_vLightDiffuse.rgb * g_vMaterialDiffuse.rgb;
    return max(dot(g_vLightPosition.xyz, vNormal), fClamp) * vDiffuse;
}

vec3 SimpleLightingWithAmbient(vec3 vNormal, float fShade, float fClamp)
{
    return SimpleLighting(vNormal, fShade, fClamp) + g_vLightAmbient.rgb * g_vMaterialAmbient.rgb;
}

// Light direction in the surface frame, packed into a colour.
vec3 BumpMapLighting(vec3 vNormal, vec3 vBinormal, vec3 vTangent, vec3 vLight)
{
    return vec3(0.5 + 0.5 * dot(vLight, vTangent),
                0.5 + 0.5 * dot(vLight, vBinormal),
                0.5 + 0.5 * dot(vLight, vNormal));
}

// Distance fog thinned with height: 1 means no fog.
float FogValue(float fDistance, float fZ)
{
    float fHeightVertex = (fZ + g_vHeightFogParams[0]) * g_vHeightFogParams[1];
    float fHeightCamera = (g_vHeightFogParams[2] + g_vHeightFogParams[0]) * g_vHeightFogParams[1];
    // Below the terrain floor or with a height multiplier of 0 the product is 0 or negative:
    // keep it a small positive amount, so the fog stays defined (dense there).
    float fScale = clamp(fHeightVertex * fHeightCamera, 0.001, 1.0);
    return clamp((g_vFogParams[1] - fDistance / fScale) / (g_vFogParams[1] - g_vFogParams[0]), 0.0, 1.0);
}

float FogValue(float fDistance)
{
    return FogValue(fDistance, 100000.0);
}

vec4 ComputeWind(vec4 vPosition, float fWeight, mat4 mWind)
{
    return mix(vPosition, MulRow(vPosition, mWind), fWeight);
}

vec4 InputPosition()
{
    return vec4(POSITION.xyz, 1.0);
}

// The four rows of an instance's projected shadow matrix, for MulCol.
mat4 InstanceShadowMatrix()
{
    return mat4(TEXCOORD3, TEXCOORD4, TEXCOORD5, TEXCOORD6);
}

// ---------------------------------------------------------------------------------------
// Branches
// ---------------------------------------------------------------------------------------
void BranchCore(mat4 mWind, float fWeight, vec3 vOffset, float fShade, float fAlphaFade, mat4 mShadow)
{
    vec4 vPos = ComputeWind(InputPosition(), fWeight, mWind) + vec4(vOffset, 0.0);
    oPos = MulRow(vPos, g_mWorldViewProjection);
    vD0 = vec4(COLOR0.rgb, fAlphaFade);
    vT3 = MulCol(mShadow, vPos);
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vT1 = vec4(TEXCOORD1.xy + vec2(g_vSelfShadowMotion), 0.0, 0.0);
    vD1 = vec4(fShade);
    vFog = FogValue(oPos.z, vPos.z);
}

void BranchVS()
{
    BranchCore(g_amWindMatrices[TableIndex(TEXCOORD2.x, 2)], TEXCOORD2.y, g_vTreeOffset.xyz,
               g_fTerrainShade, 1.0, g_matProjectedShadowMatrix);
}

void BranchInstancedVS()
{
    BranchCore(g_amWindMatrices_Instancing[TableIndex(TANGENT.w + TEXCOORD2.x, 8)], TEXCOORD2.y, TANGENT.xyz,
               BINORMAL.x, BINORMAL.y, InstanceShadowMatrix());
}

// ---------------------------------------------------------------------------------------
// Leaves
// ---------------------------------------------------------------------------------------
void LeafCore(mat4 mWind, float fWeight, mat4 mLeafAngle, vec3 vOffset, float fShade, float fAlphaFade,
              mat4 mShadow)
{
    vec4 vPos = ComputeWind(InputPosition(), fWeight, mWind);
    vec4 vCorner = MulRow(g_avLeafClusters[TableIndex(TEXCOORD1.x, 48)] * TEXCOORD1.y, mLeafAngle);
    vPos.xyz += vCorner.xyz;
    vPos += vec4(vOffset, 0.0);
    oPos = MulRow(vPos, g_mWorldViewProjection);
    vT1 = MulCol(mShadow, vPos);
    vD0 = vec4(SimpleLighting(NORMAL.xyz, fShade, 0.0), fAlphaFade);
    vT2 = vec4(fShade);
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vFog = FogValue(oPos.z, vPos.z);
}

void LeafVS()
{
    LeafCore(g_amWindMatrices[TableIndex(TEXCOORD2.x, 2)], TEXCOORD2.y,
             g_amLeafAngleMatrices[TableIndex(TEXCOORD1.z, 4)], g_vTreeOffset.xyz, g_fTerrainShade, 1.0,
             g_matProjectedShadowMatrix);
}

void LeafInstancedVS()
{
    LeafCore(g_amWindMatrices_Instancing[TableIndex(TANGENT.w + TEXCOORD2.x, 8)], TEXCOORD2.y,
             g_amRockMatrices_Instancing[TableIndex(TANGENT.w * 4.0 + TEXCOORD1.z, 32)], TANGENT.xyz,
             BINORMAL.x, BINORMAL.y, InstanceShadowMatrix());
}

// ---------------------------------------------------------------------------------------
// Fronds
// ---------------------------------------------------------------------------------------
void FrondCore(mat4 mWind, float fWeight, vec3 vOffset, float fShade, mat4 mShadow)
{
    vec4 vPos = ComputeWind(InputPosition(), fWeight, mWind) + vec4(vOffset, 0.0);
    oPos = MulRow(vPos, g_mWorldViewProjection);
    vD0 = vec4(SimpleLightingWithAmbient(NORMAL.xyz, fShade, 0.0), 1.0);
    vT2 = MulCol(mShadow, vPos);
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vT1 = vec4(TEXCOORD1.xy + vec2(g_vSelfShadowMotion), 0.0, 0.0);
    vFog = FogValue(oPos.z, vPos.z);
}

void FrondVS()
{
    FrondCore(g_amWindMatrices[TableIndex(TEXCOORD2.x, 2)], TEXCOORD2.y, g_vTreeOffset.xyz, g_fTerrainShade,
              g_matProjectedShadowMatrix);
}

void FrondInstancedVS()
{
    FrondCore(g_amWindMatrices_Instancing[TableIndex(TANGENT.w, 8)], TEXCOORD2.y, TANGENT.xyz, BINORMAL.x,
              InstanceShadowMatrix());
}

// ---------------------------------------------------------------------------------------
// Meshes
// ---------------------------------------------------------------------------------------
vec4 MeshPosition(vec3 vOffset, float fScale)
{
    return vec4(fScale, fScale, fScale, 1.0) * InputPosition() + vec4(vOffset, 0.0);
}

void StandardMeshCore(vec3 vOffset, float fScale, float fShade, mat4 mShadow)
{
    vec4 vPos = MeshPosition(vOffset, fScale);
    oPos = MulRow(vPos, g_mWorldViewProjection);
    vD0 = vec4(SimpleLighting(NORMAL.xyz, fShade, 0.0), 1.0);
    vT1 = MulCol(mShadow, vPos);
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vFog = FogValue(oPos.z, vPos.z);
}

void BumpmappedMeshCore(vec3 vOffset, float fScale, float fShade, mat4 mShadow)
{
    vec4 vPos = MeshPosition(vOffset, fScale);
    oPos = MulRow(vPos, g_mWorldViewProjection);
    vD0 = COLOR0;
    vD1 = vec4(fShade);
    vT1 = MulCol(mShadow, vPos);
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vFog = FogValue(oPos.z, vPos.z);
}

void StandardMeshVS()
{
    StandardMeshCore(g_vTreeOffset.xyz, g_fMeshScale, g_fTerrainShade, g_matProjectedShadowMatrix);
}

void StandardMesh_InstancedVS()
{
    StandardMeshCore(TANGENT.xyz, TANGENT.w, BINORMAL.x, InstanceShadowMatrix());
}

void BumpmappedMeshVS()
{
    BumpmappedMeshCore(g_vTreeOffset.xyz, g_fMeshScale, g_fTerrainShade, g_matProjectedShadowMatrix);
}

void BumpmappedMesh_InstancedVS()
{
    BumpmappedMeshCore(TANGENT.xyz, TANGENT.w, BINORMAL.x, InstanceShadowMatrix());
}

// ---------------------------------------------------------------------------------------
// Helicopters: part transform, then the camera.
// ---------------------------------------------------------------------------------------
vec4 HelicopterClipPosition()
{
    return MulRow(InputPosition(), MulMatrix(g_mHelicopterTrans, g_mWorldViewProjection));
}

float HelicopterFog()
{
    return FogValue(oPos.z, MulRow(InputPosition(), g_mHelicopterTrans).z);
}

// A direction times the upper 3 x 4 of a matrix.
vec4 MulDirection(vec3 vDirection, mat4 m)
{
    return MulRow(vec4(vDirection, 0.0), m);
}

void BumpMappedHelicopterVS()
{
    vec3 vNormal = MulDirection(NORMAL.xyz, g_mHelicopterTrans).xyz;
    vec3 vBinormal = MulDirection(TEXCOORD1.xyz, g_mHelicopterTrans).xyz;
    vec3 vTangent = MulDirection(TEXCOORD2.xyz, g_mHelicopterTrans).xyz;
    oPos = HelicopterClipPosition();
    vD0 = vec4(BumpMapLighting(vNormal, vBinormal, vTangent, g_vLightPosition.xyz), 1.0);
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vFog = HelicopterFog();
}

void SphereMappedHelicopterVS()
{
    oPos = HelicopterClipPosition();
    vec4 vWorldNormal = normalize(MulDirection(NORMAL.xyz, g_mHelicopterTrans));
    vD0 = vec4(SimpleLighting(vWorldNormal.xyz, 1.0, 0.0), 1.0);
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vec4 vClipNormal = normalize(MulDirection(NORMAL.xyz, MulMatrix(g_mHelicopterTrans, g_mWorldViewProjection)));
    vT1 = vec4(0.5 + 0.5 * vClipNormal.x, 0.5 + 0.5 * vClipNormal.y, 0.0, 0.0);
    vFog = HelicopterFog();
}

void StandardHelicopterVS()
{
    oPos = HelicopterClipPosition();
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vD0 = vec4(1.0);
    vFog = HelicopterFog();
}

// ---------------------------------------------------------------------------------------
// Terrain
// ---------------------------------------------------------------------------------------
void TerrainVS()
{
    oPos = MulRow(InputPosition(), g_mWorldViewProjection);
    vD0 = COLOR0;
    vT0 = TEXCOORD0;
    vT1 = TEXCOORD1;
    vT2 = vec4(mix(g_vShadowMin, g_vShadowMax, TEXCOORD2.xy), 0.0, 0.0);
    vT3 = vec4(TEXCOORD3.xy, 0.0, 0.0);
    vFog = FogValue(oPos.z, POSITION.z);
}

// ---------------------------------------------------------------------------------------
// Billboards
// ---------------------------------------------------------------------------------------
vec4 BillboardCore()
{
    vec4 vPos = InputPosition() + vec4(g_avBillboardCoords[TableIndex(TEXCOORD0.y, 32)].xyz, 0.0);
    oPos = MulRow(vPos, g_mWorldViewProjection);
    vT0 = vec4(g_avBillboardTexCoords[TableIndex(TEXCOORD0.x, 64)], 0.0, 0.0);
    vFog = FogValue(oPos.z, vPos.z);
    return vPos;
}

// The picture holds the crown at its mean in shade under an ambient of 0.38 (with the sun's
// pattern across it). The ground's light byte gives the share of sun as the near trees get
// it; the corner table's w says how much the species' crown brightens in full sun. So a
// billboard is lit as its tree is, and not by the ground's light over the ambient the
// picture already holds. Colours leave the vertex shader clamped to 1: the light goes out at
// a quarter, the pixel shaders scale it back.
vec3 BillboardLight()
{
    float fAmbient = g_vGlobalAmbient.g;
    float fSun = fAmbient < 1.0 ? clamp((COLOR0.g - fAmbient) / (1.0 - fAmbient), 0.0, 1.0) : 0.0;
    float fGain = g_avBillboardCoords[TableIndex(TEXCOORD0.y, 32)].w;
    return (g_vGlobalAmbient + fSun * fGain * g_vLightDiffuse.rgb) * (0.25 / 0.38);
}

void BillboardVS()
{
    BillboardCore();
    vD0 = vec4(BillboardLight(), g_afBillboardAlphaValues[TableIndex(TEXCOORD0.z, 16)]);
}

void BillboardInTransitionVS()
{
    BillboardCore();
    vD0 = vec4(BillboardLight(), COLOR0.a);
}

// ---------------------------------------------------------------------------------------
// Sky box: fogged by the camera height alone.
// ---------------------------------------------------------------------------------------
void SkyboxVS()
{
    oPos = MulRow(InputPosition(), MulMatrix(g_mSkyboxTrans, g_mWorldViewProjection));
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vD0 = COLOR0;
    vFog = clamp((g_vHeightFogParams[2] + g_vHeightFogParams[0]) * g_vHeightFogParams[1], 0.0, 1.0);
}

// ---------------------------------------------------------------------------------------
// Grass: blades swaying in a travelling wave, fading out with distance.
// ---------------------------------------------------------------------------------------
void GrassVS()
{
    vec3 vPhase = (POSITION.xyz * g_fGlobalWindEffectPeriod + TEXCOORD2.y) * g_vGlobalWindDirection;
    float fAngle = vPhase.x + vPhase.y + vPhase.z + g_fGlobalTime;
    vec4 vCorner = g_avUnitizedBillboard[TableIndex(TEXCOORD1.x, 4)];
    vCorner.xy *= TEXCOORD1.y;
    vCorner.x += cos(fAngle) * TEXCOORD2.x;
    vCorner.y += sin(fAngle) * TEXCOORD2.x;
    vCorner.z *= TEXCOORD1.z;
    vCorner += InputPosition();
    oPos = MulRow(vCorner, g_mWorldViewProjection);
    vD0 = vec4(COLOR0.rgb, clamp(1.0 - (oPos.z - g_fFarLOD) / g_fShrinkTransitionLength, 0.0, 1.0));
    vD1 = vec4(COLOR0.a, 1.0, 1.0, 1.0);
    vT0 = vec4(TEXCOORD0.xy, 0.0, 0.0);
    vFog = FogValue(oPos.z, vCorner.z);
    vT1 = (vCorner - g_vRegionMin) * g_vRegionLength;
}

@pixel
// ---------------------------------------------------------------------------------------
// Branches: bark lit by its normal map, the self-shadow and the projected lightmap.
// ---------------------------------------------------------------------------------------
vec4 BranchColour(float fProjected)
{
    vec4 cBark = texture(BarkSampler, vT0.xy);
    vec3 vNormal = texture(NormalMapSampler, vT0.xy).rgb;
    float fSelfShadow = texture(CompositeShadowSampler, vT1.xy).r;
    float fDot = clamp(dot(vNormal - 0.5, vD0.rgb - 0.5), 0.0, 1.0);
    float fLight = vD1.x * fProjected * fSelfShadow * 4.0 * fDot;
    return vec4(cBark.rgb * fLight * g_fBranchSaturation + cBark.rgb * g_vGlobalAmbient, cBark.a * vD0.a);
}

vec4 BranchPS()
{
    return BranchColour(texture(ProjectedShadowSampler, vT3.xy).r);
}

vec4 BranchPS_NoProj()
{
    return BranchColour(1.0);
}

vec4 BranchLightmapPS()
{
    return vec4(0.0, 0.0, 0.0, g_fNumLightmapPasses);
}

// ---------------------------------------------------------------------------------------
// Leaves
// ---------------------------------------------------------------------------------------
vec4 LeafColour(float fLight)
{
    vec4 cLeaf = texture(CompositeLeafSampler, vT0.xy);
    return vec4(cLeaf.rgb * fLight * g_fLeafSaturation + cLeaf.rgb * g_vGlobalAmbient, cLeaf.a * vD0.a);
}

vec4 LeafPS()
{
    return LeafColour(texture(ProjectedShadowSampler, vT1.xy).r * vD0.r);
}

vec4 LeafPS_NoProj()
{
    return LeafColour(vD0.r);
}

vec4 LeafLightmapPS()
{
    vec4 cLeaf = texture(CompositeLeafSampler, vT0.xy);
    return vec4(g_vGlobalAmbient, cLeaf.a * g_fNumLightmapPasses);
}

// ---------------------------------------------------------------------------------------
// Fronds
// ---------------------------------------------------------------------------------------
vec4 FrondPS()
{
    vec4 cFrond = texture(CompositeLeafSampler, vT0.xy);
    vec3 vSelfShadow = texture(CompositeShadowSampler, vT1.xy).rgb;
    float fProjected = texture(ProjectedShadowSampler, vT2.xy).r;
    vec3 vLight = fProjected * vSelfShadow * vD0.rgb;
    return vec4(cFrond.rgb * vLight * g_fFrondSaturation + cFrond.rgb * g_vGlobalAmbient, cFrond.a);
}

// ---------------------------------------------------------------------------------------
// Meshes
// ---------------------------------------------------------------------------------------
vec4 StandardMeshPS()
{
    float fProjected = texture(ProjectedShadowSampler, vT1.xy).r;
    vec4 cBase = texture(Layer0Sampler, vT0.xy);
    float fLight = fProjected * vD0.r;
    return vec4(cBase.rgb * fLight * g_fMeshSaturation + cBase.rgb * g_vGlobalAmbient, 1.0);
}

vec4 BumpmappedMeshPS()
{
    vec4 cBase = texture(Layer0Sampler, vT0.xy);
    vec3 vNormal = normalize(texture(MeshNormalMapSampler, vT0.xy).rgb);
    float fProjected = texture(ProjectedShadowSampler, vT1.xy).r;
    float fDot = clamp(dot(vNormal - 0.5, vD0.rgb - 0.5), 0.0, 1.0);
    float fLight = fProjected * 4.0 * fDot * vD1.x;
    return vec4(cBase.rgb * fLight * g_fMeshSaturation + cBase.rgb * g_vGlobalAmbient, 1.0);
}

// ---------------------------------------------------------------------------------------
// Helicopters
// ---------------------------------------------------------------------------------------
vec4 BumpMappedHelicopterPS()
{
    vec4 cBase = texture(Layer0Sampler, vT0.xy);
    vec3 vNormal = normalize(texture(MeshNormalMapSampler, vT0.xy).rgb);
    float fDot = clamp(dot(vNormal - 0.5, vD0.rgb - 0.5), 0.0, 1.0);
    float fLight = 4.0 * fDot;
    return vec4(cBase.rgb * fLight * g_fMeshSaturation + cBase.rgb * g_vGlobalAmbient, 1.0);
}

vec4 SphereMappedHelicopterPS()
{
    vec4 cEnvironment = texture(SphereSampler, vT1.xy);
    vec4 cBase = texture(Layer0Sampler, vT0.xy) * cEnvironment;
    return vec4(cBase.rgb * vD0.rgb * g_fMeshSaturation + cBase.rgb * g_vGlobalAmbient,
                vD0.a * cBase.a * cEnvironment.a);
}

vec4 StandardHelicopterPS()
{
    vec4 cBase = texture(Layer0Sampler, vT0.xy);
    return vec4(cBase.rgb * vD0.rgb * g_fMeshSaturation + cBase.rgb * g_vGlobalAmbient, vD0.a * cBase.a);
}

// ---------------------------------------------------------------------------------------
// Terrain: two layers with detail, lit by one channel of the lightmap.
// ---------------------------------------------------------------------------------------
vec3 TerrainLayers()
{
    vec3 cLayer0 = texture(Terrain0Sampler, vT0.xy).rgb;
    float fDetail0 = texture(Terrain0Sampler, vT0.zw).a - 0.5;
    vec3 cLayer1 = texture(Terrain1Sampler, vT1.xy).rgb;
    float fDetail1 = texture(Terrain1Sampler, vT1.zw).a - 0.5;
    return mix(cLayer1, cLayer0, vD0.a) + vec3(mix(fDetail1, fDetail0, vD0.a));
}

vec4 TerrainColour(float fShadow, float fAmbient)
{
    float fLight = max(vD0.r * g_fTerrainSaturation * fShadow, fAmbient);
    return vec4(TerrainLayers() * fLight, 1.0);
}

vec4 TerrainRedPS()
{
    return TerrainColour(texture(TerrainShadowSampler, vT2.xy).r, g_vGlobalAmbient.r);
}

vec4 TerrainGreenPS()
{
    return TerrainColour(texture(TerrainShadowSampler, vT2.xy).g, g_vGlobalAmbient.g);
}

vec4 TerrainBluePS()
{
    return TerrainColour(texture(TerrainShadowSampler, vT2.xy).b, g_vGlobalAmbient.b);
}

// ---------------------------------------------------------------------------------------
// Billboards
// ---------------------------------------------------------------------------------------
vec4 BillboardPS()
{
    vec4 cColour = texture(CompositeLeafSampler, vT0.xy) * vD0;
    cColour.rgb *= 4.0 * g_fBillboardSaturation;
    return cColour;
}

vec4 BillboardInTransitionPS()
{
    vec4 cColour = texture(CompositeLeafSampler, vT0.xy);
    cColour.rgb *= vD0.rgb * 4.0 * g_fBillboardSaturation;
    return cColour;
}

// ---------------------------------------------------------------------------------------
// Grass: blade texture, tint, fade and one channel of the lightmap.
// ---------------------------------------------------------------------------------------
vec4 GrassColour(float fShadow, float fAmbient)
{
    vec4 cBlade = texture(GrassSampler, vT0.xy);
    float fLight = max(vD1.r * g_fGrassSaturation * fShadow, fAmbient);
    return vec4(cBlade.rgb * vD0.rgb * fLight, cBlade.a * vD0.a);
}

vec4 GrassRedPS()
{
    return GrassColour(texture(TerrainShadowSampler, vT1.xy).r, g_vGlobalAmbient.r);
}

vec4 GrassGreenPS()
{
    return GrassColour(texture(TerrainShadowSampler, vT1.xy).g, g_vGlobalAmbient.g);
}

vec4 GrassBluePS()
{
    return GrassColour(texture(TerrainShadowSampler, vT1.xy).b, g_vGlobalAmbient.b);
}

// ---------------------------------------------------------------------------------------
// Techniques: one pass each. "pixel=fixed" leaves the pixel stage to texture stage 0
// modulating the vertex colour; a PixelShader parameter lists the functions it may hold.
// ---------------------------------------------------------------------------------------
@technique TBranch
@pass P0 vertex=BranchVS pixel=BranchPS

@technique TBranch_Instanced
@pass P0 vertex=BranchInstancedVS pixel=BranchPS

@technique TBranch_NoProj
@pass P0 vertex=BranchVS pixel=BranchPS_NoProj

@technique TBranch_Lightmap
@pass P0 vertex=BranchVS pixel=BranchLightmapPS
@state AlphaTestEnable=false BlendOp=add AlphaBlendEnable=true SrcBlend=one DestBlend=one CullMode=none
@state ZEnable=false ZWriteEnable=false AddressU[3]=wrap AddressV[3]=wrap

@technique TLeaf
@pass P0 vertex=LeafVS pixel=LeafPS
@state AddressU[1]=wrap AddressV[1]=wrap

@technique TLeaf_Instanced
@pass P0 vertex=LeafInstancedVS pixel=LeafPS
@state AddressU[1]=wrap AddressV[1]=wrap

@technique TLeaf_NoProj
@pass P0 vertex=LeafVS pixel=LeafPS_NoProj
@state AddressU[1]=wrap AddressV[1]=wrap

@technique TLeaf_Lightmap
@pass P0 vertex=LeafVS pixel=LeafLightmapPS
@state BlendOp=add AlphaBlendEnable=true SrcBlend=one DestBlend=one AlphaTestEnable=false
@state AlphaFunc=greaterequal ZEnable=false ZWriteEnable=false

@technique TFrond
@pass P0 vertex=FrondVS pixel=FrondPS

@technique TFrond_Instanced
@pass P0 vertex=FrondInstancedVS pixel=FrondPS

@technique TFrond_Lightmap
@pass P0 vertex=FrondVS pixel=LeafLightmapPS
@state BlendOp=add AlphaBlendEnable=true SrcBlend=one DestBlend=one AlphaTestEnable=false
@state AlphaFunc=greaterequal ZEnable=false ZWriteEnable=false

@technique TStandardMesh
@pass P0 vertex=StandardMeshVS pixel=StandardMeshPS

@technique TStandardMesh_Instanced
@pass P0 vertex=StandardMesh_InstancedVS pixel=StandardMeshPS

@technique TBumpmappedMesh
@pass P0 vertex=BumpmappedMeshVS pixel=BumpmappedMeshPS

@technique TBumpmappedMesh_Instanced
@pass P0 vertex=BumpmappedMesh_InstancedVS pixel=BumpmappedMeshPS

@technique TBumpMappedHelicopter
@pass P0 vertex=BumpMappedHelicopterVS pixel=BumpMappedHelicopterPS

@technique TSphereMappedHelicopter
@pass P0 vertex=SphereMappedHelicopterVS pixel=SphereMappedHelicopterPS

@technique TStandardHelicopter
@pass P0 vertex=StandardHelicopterVS pixel=StandardHelicopterPS

@technique TTerrain
@pass P0 vertex=TerrainVS pixel=g_psTerrain(TerrainRedPS,TerrainGreenPS,TerrainBluePS)

@technique TBillboards
@pass P0 vertex=BillboardVS pixel=BillboardPS

@technique TBillboards_InTransition
@pass P0 vertex=BillboardInTransitionVS pixel=BillboardInTransitionPS

@technique TSkybox
@pass P0 vertex=SkyboxVS pixel=fixed

@technique TGrass
@pass P0 vertex=GrassVS pixel=g_psGrass(GrassRedPS,GrassGreenPS,GrassBluePS)
)FX";
