// The shader formulas, one group at a time: a few pixels drawn with known inputs, read back
// and compared with the formula evaluated here at the same inputs.
#include "EffectFixture.h"
#include "render/Tree.h"

#include <algorithm>

namespace
{

struct SVec3
{
    float x, y, z;
};

float Dot(SVec3 a, SVec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float Saturate(float f)
{
    return std::clamp(f, 0.0f, 1.0f);
}

// D3DCOLOR packs alpha, red, green, blue from the top byte down: 0xffc86432 gives 200, 100 and 50
// over 255, or (0.784, 0.392, 0.196).
SVec3 Rgb(D3DCOLOR c)
{
    return {Channel((c >> 16) & 0xff), Channel((c >> 8) & 0xff), Channel(c & 0xff)};
}

float Alpha(D3DCOLOR c)
{
    return Channel(c >> 24);
}

// Taking 0.5 off an 8-bit vector leaves half of its signed value, as 2a - 1 = 2(a - 0.5). The dot
// product of two such halves is a quarter of the full one, hence the factor 4 in the bump-map
// cases.
SVec3 Minus(SVec3 a, float f)
{
    return {a.x - f, a.y - f, a.z - f};
}

SVec3 Normalised(SVec3 a)
{
    float fLength = std::sqrt(Dot(a, a));
    return {a.x / fLength, a.y / fLength, a.z / fLength};
}

// "lit x light x saturation + base x ambient" per channel, the shape most pixel shaders share.
SColour LitPlusAmbient(SVec3 vBase, SVec3 vLight, float fSaturation, SVec3 vAmbient, float fAlpha)
{
    // Saturation scales the lit part alone, not the ambient part. The sum may pass 1;
    // EXPECT_COLOUR_NEAR clamps it, as the 8-bit target does with the drawn colour.
    return {vBase.x * vLight.x * fSaturation + vBase.x * vAmbient.x,
            vBase.y * vLight.y * fSaturation + vBase.y * vAmbient.y,
            vBase.z * vLight.z * fSaturation + vBase.z * vAmbient.z, fAlpha};
}

SVec3 Splat(float f)
{
    return {f, f, f};
}

// ASSERT_TRUE leaves only this helper: the calling test goes on with the old parameter value,
// though it is marked as failed. The helpers below act alike.
void SetVector(CEffect& cEffect, const char* szName, float fX, float fY, float fZ, float fW)
{
    const D3DXVECTOR4 v(fX, fY, fZ, fW);
    ASSERT_TRUE(SUCCEEDED(cEffect.SetVector(szName, &v))) << szName;
}

void SetFloat(CEffect& cEffect, const char* szName, float f)
{
    ASSERT_TRUE(SUCCEEDED(cEffect.SetFloat(szName, f))) << szName;
}

void SetTexture(CEffect& cEffect, const char* szName, CGfxTexture* pTexture)
{
    ASSERT_TRUE(SUCCEEDED(cEffect.SetTexture(szName, pTexture))) << szName;
}

void SetMatrices(CEffect& cEffect, const char* szName, const D3DXMATRIX& m, UINT uiCount)
{
    std::vector<D3DXMATRIX> vMatrices(uiCount, m);
    ASSERT_TRUE(SUCCEEDED(cEffect.SetMatrixArray(szName, vMatrices.data(), uiCount))) << szName;
}

// Inputs shared by the lighting cases: light 0 and the material.
constexpr SVec3 c_vLight = {0.0f, 0.6f, 0.8f};
// The channels differ so that a mix-up of red, green and blue shows: light times material gives
// (0.72, 0.5, 0.35). c_vLight has length 1, as 0.36 + 0.64 = 1, and meets the normal (0, 0, 1) at
// a dot product of 0.8.
constexpr SVec3 c_vLightDiffuse = {0.9f, 0.5f, 0.7f};
constexpr SVec3 c_vLightAmbient = {0.1f, 0.2f, 0.05f};
constexpr SVec3 c_vMaterialDiffuse = {0.8f, 1.0f, 0.5f};
constexpr SVec3 c_vMaterialAmbient = {1.0f, 0.5f, 1.0f};
constexpr SVec3 c_vAmbient = {0.1f, 0.2f, 0.3f};

} // namespace

// Fills the shared effect with neutral parameters before each test: identity transforms, zeroed
// tables and a known light, so a test need set only what its formula varies. The saturation
// parameters are not reset here and keep the value of an earlier test, so a test that compares lit
// colours has to set its own.
class CEffectFormulaTest : public CEffectTest
{
protected:
    void SetUp() override
    {
        CEffectTest::SetUp();
        // A fatal failure in the base SetUp ends only that function. Without this return the code
        // below would go through s_pEffect even where it is null.
        if (IsSkipped() || HasFatalFailure())
            return;
        CEffect& cEffect = Effect();
        SetVector(cEffect, "g_vLightPosition", c_vLight.x, c_vLight.y, c_vLight.z, 1);
        SetVector(cEffect, "g_vLightDiffuse", c_vLightDiffuse.x, c_vLightDiffuse.y, c_vLightDiffuse.z, 1);
        SetVector(cEffect, "g_vLightAmbient", c_vLightAmbient.x, c_vLightAmbient.y, c_vLightAmbient.z, 1);
        SetVector(cEffect, "g_vMaterialDiffuse", c_vMaterialDiffuse.x, c_vMaterialDiffuse.y, c_vMaterialDiffuse.z, 1);
        SetVector(cEffect, "g_vMaterialAmbient", c_vMaterialAmbient.x, c_vMaterialAmbient.y, c_vMaterialAmbient.z, 1);
        SetVector(cEffect, "g_vGlobalAmbient", c_vAmbient.x, c_vAmbient.y, c_vAmbient.z, 0);
        SetVector(cEffect, "g_vTreeOffset", 0, 0, 0, 0);
        // SimpleLighting(0.75f) in the expected values repeats this shade; the two must change
        // together.
        SetFloat(cEffect, "g_fTerrainShade", 0.75f);
        SetFloat(cEffect, "g_vSelfShadowMotion", 0.0f);
        SetFloat(cEffect, "g_fMeshScale", 1.0f);
        SetMatrices(cEffect, "g_amWindMatrices", Identity(), 2);
        SetMatrices(cEffect, "g_amLeafAngleMatrices", Identity(), 4);
        SetMatrices(cEffect, "g_matProjectedShadowMatrix", Identity(), 1);
        SetMatrices(cEffect, "g_mHelicopterTrans", Identity(), 1);
        SetMatrices(cEffect, "g_mSkyboxTrans", Identity(), 1);
        const std::vector<D3DXVECTOR4> vZero(64);
        cEffect.SetVectorArray("g_avLeafClusters", vZero.data(), 48);
        cEffect.SetVectorArray("g_avBillboardCoords", vZero.data(), 32);
        cEffect.SetVectorArray("g_avUnitizedBillboard", vZero.data(), 4);
        // Fog runs from 0 to 1000. With the height parameters 0, 1, 1 a vertex at z 1 gets the
        // product (1 + 0) x 1 x (1 + 0) x 1 = 1, which leaves the distance unscaled.
        SetVector(cEffect, "g_vFogParams", 0, 1000, 0, 0);
        SetVector(cEffect, "g_vHeightFogParams", 0, 1, 1, 0);
    }

    // SimpleLighting at normal (0, 0, 1) with the shared light and material.
    static SVec3 SimpleLighting(float fShade)
    {
        // 0.8 from the light direction; with a shade of 0.75 the result is (0.432, 0.3, 0.21).
        float fDot = std::max(Dot(c_vLight, {0, 0, 1}), 0.0f);
        return {fDot * fShade * c_vLightDiffuse.x * c_vMaterialDiffuse.x,
                fDot * fShade * c_vLightDiffuse.y * c_vMaterialDiffuse.y,
                fDot * fShade * c_vLightDiffuse.z * c_vMaterialDiffuse.z};
    }

    // The four corners carry the same attributes, so these are constant over the picture and one
    // pixel stands for all. Screen reaches a pixel past each edge, which keeps pixel (8, 8) well
    // away from the quad's border.
    std::uint32_t Centre(const char* szTechnique, const SVertex& sVertex)
    {
        return At(Draw(szTechnique, Screen(sVertex)), c_uiSize / 2, c_uiSize / 2);
    }
};

// Billboards give the plainest pixel stage (texture x colour), so they carry the fog cases.
class CEffectFogTest : public CEffectFormulaTest
{
protected:
    // The base set-up has to run first, since it turns fog off and zeroes the corner table; that
    // zero gain is what keeps the sun out of these billboards.
    void SetUp() override
    {
        CEffectFormulaTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        SetTexture(Effect(), "g_texCompositeLeafMap", Solid(0xffffffff));
        const float afAlpha[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        Effect().SetFloatArray("g_afBillboardAlphaValues", afAlpha, 16);
        SetFloat(Effect(), "g_fBillboardSaturation", 1.0f);
        // A billboard under the pictures' own ambient and no sun shows its picture unchanged.
        SetVector(Effect(), "g_vGlobalAmbient", CTree::c_fBillboardPictureAmbient, CTree::c_fBillboardPictureAmbient,
                  CTree::c_fBillboardPictureAmbient, 0);
        // SetUp of CEffectTest made the fog colour black and the picture here is white, so the
        // colour read back is the fog factor itself.
        Device().SetRenderState(D3DRS_FOGENABLE, TRUE);
    }
};

TEST_F(CEffectFogTest, DistanceFogAtClipDepth)
{
    // fFog is (fEnd - fDepth) / (fEnd - fStart) held to 0..1: (600 - 300) / 400 = 0.75, while
    // depth 3000 against an end of 1000 gives 0.
    struct SCase
    {
        float fStart, fEnd, fDepth;
        float fFog;
    };
    // Height products 1: the fog falls linearly with the clip depth from start to end.
    for (const SCase& sCase : {SCase{0, 1000, 0, 1}, SCase{0, 1000, 250, 0.75f}, SCase{0, 1000, 500, 0.5f},
                               SCase{0, 1000, 1000, 0}, SCase{0, 1000, 3000, 0}, SCase{200, 600, 100, 1},
                               SCase{200, 600, 300, 0.75f}})
    {
        SCOPED_TRACE(testing::Message() << "fog " << sCase.fStart << ".." << sCase.fEnd << " depth " << sCase.fDepth);
        SetVector(Effect(), "g_vFogParams", sCase.fStart, sCase.fEnd, 0, 0);
        // w = 4000 keeps the largest depth, 3000, inside the clip volume at 0.75 after the divide.
        // With w = 1 the quads at depth 250 and beyond would be clipped away.
        const D3DXMATRIX mProjection = PixelProjection(sCase.fDepth, 4000);
        Effect().SetMatrix("g_mWorldViewProjection", &mProjection);
        SVertex sVertex;
        sVertex.afPosition[2] = 1;
        EXPECT_COLOUR_NEAR(Centre("TBillboards", sVertex), (SColour{sCase.fFog, sCase.fFog, sCase.fFog, 1}));
    }
}

TEST_F(CEffectFogTest, HeightThinsTheFog)
{
    // k = min(1, (z + P0) P1 x (camera z + P0) P1) = 0.25: the distance counts four times.
    SetVector(Effect(), "g_vHeightFogParams", 0, 0.5f, 1, 0);
    // Depth 100 over k = 0.25 counts as 400 of 1000, which leaves a factor of 0.6; without the
    // height term it would be 0.9.
    const D3DXMATRIX mProjection = PixelProjection(100, 4000);
    Effect().SetMatrix("g_mWorldViewProjection", &mProjection);
    SVertex sVertex;
    sVertex.afPosition[2] = 1;
    EXPECT_COLOUR_NEAR(Centre("TBillboards", sVertex), (SColour{0.6f, 0.6f, 0.6f, 1}));
}

TEST_F(CEffectFogTest, SkyboxFogFollowsTheCameraHeightOnly)
{
    // (camera z + P0) x P1 = 0.3, whatever the vertex height and distance.
    SetVector(Effect(), "g_vHeightFogParams", 0.1f, 0.5f, 0.5f, 0);
    // A range of 0..1 at the default clip depth 0.5 would give 0.5 if plain distance fog were
    // used, so 0.3 shows that the distance has no part.
    SetVector(Effect(), "g_vFogParams", 0, 1, 0, 0);
    // The sky technique samples device stage 0, not an effect parameter, so the texture is bound
    // on the device.
    Device().SetTexture(0, Solid(0xffffffff));
    SVertex sLow, sHigh;
    sHigh.afPosition[2] = 5000;
    std::vector<SVertex> vVertices = Quad(-1, -1, c_uiSize + 1, c_uiSize / 2, sLow);
    std::vector<SVertex> vHigh = Quad(-1, c_uiSize / 2, c_uiSize + 1, c_uiSize + 1, sHigh);
    // Two quads in one strip, joined by a degenerate triangle pair.
    vVertices.push_back(vVertices.back());
    // The strip ends up with 4 + 2 + 4 = 10 vertices and 8 triangles, of which the four around the
    // join repeat a vertex and have no area. The second quad starts at an even index, so its
    // winding stays that of the first.
    vVertices.push_back(vHigh.front());
    vVertices.insert(vVertices.end(), vHigh.begin(), vHigh.end());
    std::vector<std::uint32_t> vPixels = Draw("TSkybox", vVertices);
    EXPECT_COLOUR_NEAR(At(vPixels, 4, 2), (SColour{0.3f, 0.3f, 0.3f, 1}));
    EXPECT_COLOUR_NEAR(At(vPixels, 4, 13), (SColour{0.3f, 0.3f, 0.3f, 1}));
}

TEST_F(CEffectFormulaTest, WindBlendsThePositionByWeight)
{
    // Wind matrix 1 moves by 8 pixels; weight 0.5 moves the quad half that way.
    const D3DXMATRIX amWind[2] = {Identity(), Translation(8, 0, 0)};
    Effect().SetMatrixArray("g_amWindMatrices", amWind, 2);
    SetTexture(Effect(), "g_texBark", Solid(0xffffffff));
    // Bark times full ambient is white, so a covered pixel is non-zero whatever light falls on it.
    SetVector(Effect(), "g_vGlobalAmbient", 1, 1, 1, 0);
    struct SCase
    {
        float fIndex, fWeight;
        unsigned uiDrawn, uiEmpty;
    };
    // The quad covers pixels 1 to 4. Weight 0.5 moves it by 4 to pixels 5 to 8, weight 1 by 8 to
    // pixels 9 to 12, and weight 0 or the identity matrix 0 leaves it. Each case also checks a
    // pixel outside, so a quad left at the wrong place or drawn too wide fails.
    for (const SCase& sCase : {SCase{1, 0.5f, 7, 3}, SCase{1, 0, 3, 7}, SCase{1, 1, 11, 7}, SCase{0, 1, 3, 7}})
    {
        SCOPED_TRACE(testing::Message() << "index " << sCase.fIndex << " weight " << sCase.fWeight);
        SVertex sVertex;
        sVertex.aafTexCoords[2][0] = sCase.fIndex;
        sVertex.aafTexCoords[2][1] = sCase.fWeight;
        std::vector<std::uint32_t> vPixels = Draw("TBranch_NoProj", Quad(1, 4, 5, 12, sVertex));
        EXPECT_NE(At(vPixels, sCase.uiDrawn, 8), 0u) << "pixel " << sCase.uiDrawn;
        EXPECT_EQ(At(vPixels, sCase.uiEmpty, 8), 0u) << "pixel " << sCase.uiEmpty;
    }
}

TEST_F(CEffectFormulaTest, BranchPixels)
{
    const D3DCOLOR cBark = 0xffc86432, cNormal = 0xffff80c8, cProjected = 0xffb40000, cColour = 0xffe68028;
    SetTexture(Effect(), "g_texBark", Solid(cBark));
    SetTexture(Effect(), "g_texBranchNormalMap", Solid(cNormal));
    SetTexture(Effect(), "g_texProjectedShadowMap", Solid(cProjected));
    // Self-shadow texels differ; the motion moves the lookup from (0.25, 0.25) to texel (1, 1).
    SetTexture(Effect(), "g_texCompositeShadowMap", Texture(2, 2, {0xff320000, 0xff640000, 0xff960000, 0xfffa0000}));
    const float afMotion[2] = {0.5f, 0.0f};
    ASSERT_TRUE(SUCCEEDED(Effect().SetFloatArray("g_vSelfShadowMotion", afMotion, 2)));
    SetFloat(Effect(), "g_fBranchSaturation", 0.7f);
    SetFloat(Effect(), "g_fTerrainShade", 0.8f);
    SVertex sVertex;
    sVertex.dwDiffuse = cColour;
    sVertex.aafTexCoords[0][0] = sVertex.aafTexCoords[0][1] = 0.5f;
    // Unmoved, this coordinate would read the first texel, 0x32; the expected light uses 0xfa, the
    // last one.
    sVertex.aafTexCoords[1][0] = sVertex.aafTexCoords[1][1] = 0.25f;

    // Works out to about 0.103: red gives 0.5 x 0.402, blue takes off 0.284 x 0.343, and green
    // hardly counts.
    const float fDot = Saturate(Dot(Minus(Rgb(cNormal), 0.5f), Minus(Rgb(cColour), 0.5f)));
    for (bool bProjected : {true, false})
    {
        SCOPED_TRACE(bProjected ? "TBranch" : "TBranch_NoProj");
        const float fProjected = bProjected ? Channel(0xb4) : 1.0f;
        // With the projected shadow this is 0.8 x 0.706 x 0.980 x 4 x 0.103 = 0.229, and 0.324
        // without. 0.8 is the terrain shade set above for this test in place of 0.75.
        const float fLight = 0.8f * fProjected * Channel(0xfa) * 4.0f * fDot;
        EXPECT_COLOUR_NEAR(Centre(bProjected ? "TBranch" : "TBranch_NoProj", sVertex),
                           LitPlusAmbient(Rgb(cBark), Splat(fLight), 0.7f, c_vAmbient, Alpha(cBark)));
    }
    SetFloat(Effect(), "g_fNumLightmapPasses", 0.4f);
    EXPECT_COLOUR_NEAR(Centre("TBranch_Lightmap", sVertex), (SColour{0, 0, 0, 0.4f}));
}

TEST_F(CEffectFormulaTest, LeafPixels)
{
    const D3DCOLOR cLeaf = 0xc86432c8, cProjected = 0xff800000;
    SetTexture(Effect(), "g_texCompositeLeafMap", Solid(cLeaf));
    SetTexture(Effect(), "g_texProjectedShadowMap", Solid(cProjected));
    SetFloat(Effect(), "g_fLeafSaturation", 1.5f);
    SVertex sVertex;
    sVertex.aafTexCoords[1][1] = 1; // size scale
    // Only the red channel of the vertex light, 0.432, reaches the pixel and lights all three leaf
    // channels.
    const float fColour = SimpleLighting(0.75f).x;
    EXPECT_COLOUR_NEAR(Centre("TLeaf", sVertex),
                       LitPlusAmbient(Rgb(cLeaf), Splat(Channel(0x80) * fColour), 1.5f, c_vAmbient, Alpha(cLeaf)));
    EXPECT_COLOUR_NEAR(Centre("TLeaf_NoProj", sVertex),
                       LitPlusAmbient(Rgb(cLeaf), Splat(fColour), 1.5f, c_vAmbient, Alpha(cLeaf)));
    SetFloat(Effect(), "g_fNumLightmapPasses", 0.5f);
    // The lightmap pass writes the ambient as its colour and leaves the leaf's shape in alpha,
    // here 0.784 x 0.5 = 0.392.
    EXPECT_COLOUR_NEAR(Centre("TLeaf_Lightmap", sVertex),
                       (SColour{c_vAmbient.x, c_vAmbient.y, c_vAmbient.z, Alpha(cLeaf) * 0.5f}));
}

TEST_F(CEffectFormulaTest, LeafTablesAtTheirEnds)
{
    // Cluster 0 moves 2 pixels, cluster 47 moves 4; angle matrix 3 triples, 0 keeps.
    std::vector<D3DXVECTOR4> vClusters(48);
    vClusters[0] = D3DXVECTOR4(2, 0, 0, 0);
    vClusters[47] = D3DXVECTOR4(4, 0, 0, 0);
    Effect().SetVectorArray("g_avLeafClusters", vClusters.data(), 48);
    // The matrices in slots 1 and 2 are zero, so a wrong index there collapses the shift to 0 and
    // the check fails.
    D3DXMATRIX mZero;
    const D3DXMATRIX amAngles[4] = {Identity(), mZero, mZero, Scaling(3)};
    Effect().SetMatrixArray("g_amLeafAngleMatrices", amAngles, 4);
    SetTexture(Effect(), "g_texCompositeLeafMap", Solid(0xffffffff));
    SetVector(Effect(), "g_vGlobalAmbient", 1, 1, 1, 0);
    struct SCase
    {
        float fCluster, fAngle;
        unsigned uiShift;
    };
    // The angle matrix acts on the cluster offset, not on the quad's own size: cluster 47 with
    // matrix 3 moves 4 x 3 = 12 pixels and the quad stays 2 wide.
    for (const SCase& sCase : {SCase{0, 0, 2}, SCase{47, 0, 4}, SCase{0, 3, 6}, SCase{47, 3, 12}})
    {
        SCOPED_TRACE(testing::Message() << "cluster " << sCase.fCluster << " angle " << sCase.fAngle);
        SVertex sVertex;
        sVertex.aafTexCoords[1][0] = sCase.fCluster;
        sVertex.aafTexCoords[1][1] = 1;
        sVertex.aafTexCoords[1][2] = sCase.fAngle;
        std::vector<std::uint32_t> vPixels = Draw("TLeaf_NoProj", Quad(0.5f, 4, 2.5f, 12, sVertex));
        // Pixel centres lie at whole coordinates, as in Direct3D 9. The quad at 0.5..2.5 moved by
        // 2 spans 2.5..4.5 and so covers pixels 3 and 4; half-pixel edges keep the result away
        // from a tie on the centres.
        for (unsigned x = 0; x < c_uiSize; ++x)
            EXPECT_EQ(At(vPixels, x, 8) != 0, x == 1 + sCase.uiShift || x == 2 + sCase.uiShift) << "pixel " << x;
    }
}

TEST_F(CEffectFormulaTest, FrondPixels)
{
    const D3DCOLOR cFrond = 0x80c8643c, cShadow = 0xffc864ff, cProjected = 0xff800000;
    SetTexture(Effect(), "g_texCompositeLeafMap", Solid(cFrond));
    SetTexture(Effect(), "g_texCompositeShadowMap", Solid(cShadow));
    SetTexture(Effect(), "g_texProjectedShadowMap", Solid(cProjected));
    SetFloat(Effect(), "g_fFrondSaturation", 1.2f);
    SVertex sVertex;
    SVec3 vColour = SimpleLighting(0.75f);
    // The vertex light adds light ambient times material ambient and is clamped before the shadows
    // are applied: (0.432 + 0.1, 0.3 + 0.1, 0.21 + 0.05) = (0.532, 0.4, 0.26).
    vColour = {std::min(1.0f, vColour.x + c_vLightAmbient.x * c_vMaterialAmbient.x),
               std::min(1.0f, vColour.y + c_vLightAmbient.y * c_vMaterialAmbient.y),
               std::min(1.0f, vColour.z + c_vLightAmbient.z * c_vMaterialAmbient.z)};
    const SVec3 vShadow = Rgb(cShadow);
    const float fProjected = Channel(0x80);
    // The composite shadow tints each channel on its own, while the projected one counts by its
    // red alone: red is 0.502 x 0.784 x 0.532 = 0.209.
    const SVec3 vLight = {fProjected * vShadow.x * vColour.x, fProjected * vShadow.y * vColour.y,
                          fProjected * vShadow.z * vColour.z};
    EXPECT_COLOUR_NEAR(Centre("TFrond", sVertex), LitPlusAmbient(Rgb(cFrond), vLight, 1.2f, c_vAmbient, Alpha(cFrond)));
}

TEST_F(CEffectFormulaTest, MeshPixels)
{
    const D3DCOLOR cBase = 0x40c8643c, cNormal = 0xffe6a05a, cProjected = 0xffa00000, cColour = 0xffe68040;
    SetTexture(Effect(), "g_texLayer0", Solid(cBase));
    SetTexture(Effect(), "g_texMeshNormalMap", Solid(cNormal));
    SetTexture(Effect(), "g_texProjectedShadowMap", Solid(cProjected));
    SetFloat(Effect(), "g_fMeshSaturation", 1.3f);
    SVertex sVertex;
    sVertex.dwDiffuse = cColour;
    const float fProjected = Channel(0xa0);
    // Alpha is expected at 1 though the base texture has 0x40: the two mesh techniques do not hand
    // the texture alpha on.
    EXPECT_COLOUR_NEAR(Centre("TStandardMesh", sVertex),
                       LitPlusAmbient(Rgb(cBase), Splat(fProjected * SimpleLighting(0.75f).x), 1.3f, c_vAmbient, 1));
    // The normal map sample is normalised before 0.5 is taken off.
    const float fDot = Saturate(Dot(Minus(Normalised(Rgb(cNormal)), 0.5f), Minus(Rgb(cColour), 0.5f)));
    // The dot product is about 0.162 with the sample normalised and 0.198 without, far enough
    // apart for the tolerance to tell. Terrain shade 0.75 comes in here directly, without light or
    // material colours.
    EXPECT_COLOUR_NEAR(Centre("TBumpmappedMesh", sVertex),
                       LitPlusAmbient(Rgb(cBase), Splat(fProjected * 4 * fDot * 0.75f), 1.3f, c_vAmbient, 1));
}

TEST_F(CEffectFormulaTest, HelicopterPixels)
{
    const D3DCOLOR cBase = 0xc0c8643c, cNormal = 0xffe6a05a, cSphere = 0x80a0c0e0;
    SetTexture(Effect(), "g_texLayer0", Solid(cBase));
    SetTexture(Effect(), "g_texMeshNormalMap", Solid(cNormal));
    SetTexture(Effect(), "g_texSphereMap", Solid(cSphere));
    SetFloat(Effect(), "g_fMeshSaturation", 1.3f);
    // The sphere coordinates come from the normal through the camera: give z a row.
    D3DXMATRIX mProjection = PixelProjection();
    // The quad lies at z 0, so this element leaves its depth alone and alters only how the normal
    // is transformed.
    mProjection(2, 2) = 0.25f;
    Effect().SetMatrix("g_mWorldViewProjection", &mProjection);

    SVertex sVertex;
    // This technique takes the light as 1, with no shadow or normal. Red comes to 0.784 x 1.3 +
    // 0.078 = 1.098 and is clamped.
    EXPECT_COLOUR_NEAR(Centre("TStandardHelicopter", sVertex),
                       LitPlusAmbient(Rgb(cBase), Splat(1), 1.3f, c_vAmbient, Alpha(cBase)));

    // Normal z, binormal y, tangent x: the light direction packs to (0.5 + 0.5 l.t, ...).
    SetVector(Effect(), "g_vLightPosition", 0.6f, 0, 0.8f, 1);
    // TEXCOORD1 holds the binormal and TEXCOORD2 the tangent. With the light at (0.6, 0, 0.8) the
    // dots 0.6, 0 and 0.8 pack to (0.8, 0.5, 0.9).
    sVertex.aafTexCoords[1][1] = 1;
    sVertex.aafTexCoords[2][0] = 1;
    const SVec3 vPacked = {0.8f, 0.5f, 0.9f};
    const float fDot = Saturate(Dot(Minus(Normalised(Rgb(cNormal)), 0.5f), Minus(vPacked, 0.5f)));
    EXPECT_COLOUR_NEAR(Centre("TBumpMappedHelicopter", sVertex),
                       LitPlusAmbient(Rgb(cBase), Splat(4 * fDot), 1.3f, c_vAmbient, 1));

    // Base times sphere in all four channels; the sphere alpha counts twice.
    const SVec3 vBase = Rgb(cBase), vSphere = Rgb(cSphere);
    const SVec3 vProduct = {vBase.x * vSphere.x, vBase.y * vSphere.y, vBase.z * vSphere.z};
    // 0.8 is the z of the light direction set above against the normal (0, 0, 1). Unlike
    // SimpleLighting there is no terrain shade in the product.
    const SVec3 vColour = {0.8f * c_vLightDiffuse.x * c_vMaterialDiffuse.x, 0.8f * c_vLightDiffuse.y * c_vMaterialDiffuse.y,
                           0.8f * c_vLightDiffuse.z * c_vMaterialDiffuse.z};
    EXPECT_COLOUR_NEAR(Centre("TSphereMappedHelicopter", sVertex),
                       LitPlusAmbient(vProduct, vColour, 1.3f, c_vAmbient,
                                      Alpha(cBase) * Alpha(cSphere) * Alpha(cSphere)));
}

TEST_F(CEffectFormulaTest, TerrainPixelsByLightmapChannel)
{
    const D3DCOLOR cLayer0 = 0xc86496c8, cLayer1 = 0x50323c46, cShadow = 0xff3296fa, cColour = 0x40c80000;
    SetTexture(Effect(), "g_texTerrain0", Solid(cLayer0));
    SetTexture(Effect(), "g_texTerrain1", Solid(cLayer1));
    SetTexture(Effect(), "g_texTerrainShadow", Solid(cShadow));
    SetFloat(Effect(), "g_fTerrainSaturation", 1.5f);
    SetVector(Effect(), "g_vGlobalAmbient", 0.3f, 0.3f, 0.3f, 0);
    const float afMin[2] = {0, 0}, afMax[2] = {1, 1};
    Effect().SetFloatArray("g_vShadowMin", afMin, 2);
    Effect().SetFloatArray("g_vShadowMax", afMax, 2);
    SVertex sVertex;
    sVertex.dwDiffuse = cColour;
    for (int i = 0; i < 3; ++i)
        sVertex.aafTexCoords[i][0] = sVertex.aafTexCoords[i][1] = sVertex.aafTexCoords[i][2] =
            sVertex.aafTexCoords[i][3] = 0.5f;

    const float fBlend = Alpha(cColour);
    const SVec3 l0 = Rgb(cLayer0), l1 = Rgb(cLayer1);
    // The vertex alpha blends from layer 1 at 0 to layer 0 at 1. The blended layer alpha less 0.5
    // is a detail offset: 0.314 - 0.5 + 0.251 x 0.471 = -0.068, so it darkens here.
    const float fDetail = (Alpha(cLayer1) - 0.5f) + fBlend * (Alpha(cLayer0) - Alpha(cLayer1));
    const SVec3 vRgb = {l1.x + fBlend * (l0.x - l1.x) + fDetail, l1.y + fBlend * (l0.y - l1.y) + fDetail,
                        l1.z + fBlend * (l0.z - l1.z) + fDetail};
    const SVec3 vShadow = Rgb(cShadow);
    const char* const aszFunctions[3] = {"TerrainRedPS", "TerrainGreenPS", "TerrainBluePS"};
    const float afShadow[3] = {vShadow.x, vShadow.y, vShadow.z};
    for (int nPlane = 0; nPlane < 3; ++nPlane)
    {
        SCOPED_TRACE(aszFunctions[nPlane]);
        ASSERT_TRUE(SUCCEEDED(Effect().SetPixelShader("g_psTerrain", EffectPixelShader(aszFunctions[nPlane]))));
        // The ambient is a floor, not a sum. Red gives 0.784 x 1.5 x 0.196 = 0.231 and falls back
        // to 0.3, while green gives 0.692 and blue 1.153, so both sides of the max are met.
        const float fLight = std::max(Channel(0xc8) * 1.5f * afShadow[nPlane], 0.3f);
        EXPECT_COLOUR_NEAR(Centre("TTerrain", sVertex), (SColour{vRgb.x * fLight, vRgb.y * fLight, vRgb.z * fLight, 1}));
    }
}

TEST_F(CEffectFormulaTest, BillboardPixelsFromTheTableEnds)
{
    // Texture coordinates 63 pick texel (1, 0); corner 31 stays put, others throw the quad away.
    SetTexture(Effect(), "g_texCompositeLeafMap", Texture(2, 2, {0x10101010, 0xc0c8643c, 0x20202020, 0x30303030}));
    std::vector<D3DXVECTOR4> vCorners(32, D3DXVECTOR4(100, 100, 0, 0));
    vCorners[31] = D3DXVECTOR4(0, 0, 0, 0);
    Effect().SetVectorArray("g_avBillboardCoords", vCorners.data(), 32);
    // The table is 64 pairs laid flat, so index 63 starts at element 126: (0.75, 0.25), the centre
    // of the top right texel.
    std::vector<float> vTexCoords(128, 0.25f);
    vTexCoords[126] = 0.75f;
    Effect().SetFloatArray("g_avBillboardTexCoords", vTexCoords.data(), 128);
    std::vector<float> vAlphas(16, 0.2f);
    vAlphas[15] = 0.6f;
    Effect().SetFloatArray("g_afBillboardAlphaValues", vAlphas.data(), 16);
    SetFloat(Effect(), "g_fBillboardSaturation", 1.3f);
    const D3DCOLOR cTint = 0x80ffc080;
    SVertex sVertex;
    sVertex.dwDiffuse = cTint;
    sVertex.aafTexCoords[0][0] = 63;
    sVertex.aafTexCoords[0][1] = 31;
    sVertex.aafTexCoords[0][2] = 15;
    // Corner 31 carries no sun gain: the picture under the ambient over the pictures' own.
    const SVec3 vTexel = Rgb(0xc0c8643c);
    // The tint's green is well above the ambient's, which would let the sun in, but the gain of
    // corner 31 is its w, 0, and cancels it.
    const float k = 1.3f / CTree::c_fBillboardPictureAmbient;
    const SVec3 vTinted = {vTexel.x * c_vAmbient.x * k, vTexel.y * c_vAmbient.y * k, vTexel.z * c_vAmbient.z * k};
    EXPECT_COLOUR_NEAR(Centre("TBillboards", sVertex), (SColour{vTinted.x, vTinted.y, vTinted.z, Alpha(0xc0c8643c) * 0.6f}));
    // In transition the alpha is the texture's alone.
    EXPECT_COLOUR_NEAR(Centre("TBillboards_InTransition", sVertex),
                       (SColour{vTinted.x, vTinted.y, vTinted.z, Alpha(0xc0c8643c)}));
}

TEST_F(CEffectFormulaTest, BillboardLightSplitsTheGroundLightIntoAmbientAndSun)
{
    // The picture is the crown in shade under the pictures' ambient p; the ground's light byte
    // g gives the share of sun s = (g - a) / (1 - a) (a = the ambient's green), which adds the
    // corner's gain w times the sun's colour: picture x (ambient + s w sun) / p x saturation.
    SetTexture(Effect(), "g_texCompositeLeafMap", Solid(0xff604020));
    SetVector(Effect(), "g_vGlobalAmbient", 0.3f, 0.4f, 0.35f, 0);
    SetFloat(Effect(), "g_fBillboardSaturation", 1.2f);
    const float afAlpha[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    Effect().SetFloatArray("g_afBillboardAlphaValues", afAlpha, 16);
    struct SCase
    {
        std::uint8_t ucGround;
        float fGain;
    };
    for (const SCase& c : {SCase{0x66, 0.5f}, SCase{0x40, 0.5f}, SCase{0xb3, 0.5f}, SCase{0xff, 0.5f}, SCase{0xff, 0.0f},
                           SCase{0xff, 0.9f}, SCase{0xcc, 0.25f}})
    {
        SCOPED_TRACE(testing::Message() << "ground " << int(c.ucGround) << " gain " << c.fGain);
        // All 32 corners get the same place and gain, so the corner index left at 0 in the vertex
        // does not matter.
        std::vector<D3DXVECTOR4> vCorners(32, D3DXVECTOR4(0, 0, 0, c.fGain));
        Effect().SetVectorArray("g_avBillboardCoords", vCorners.data(), 32);
        SVertex sVertex;
        sVertex.dwDiffuse = 0xff000000u + c.ucGround * 0x010101u;
        // 0x66 is 0.4, just the ambient, and gives no sun; 0x40 lies below and is clamped to 0;
        // 0xb3 gives (0.702 - 0.4) / 0.6 = 0.503; 0xff gives 1.
        const float fSun = std::clamp((Channel(c.ucGround) - 0.4f) / 0.6f, 0.0f, 1.0f);
        const SVec3 vAmbient = {0.3f, 0.4f, 0.35f}, vTexel = Rgb(0xff604020);
        auto light = [&](float fAmb, float fDiffuse) {
            return (fAmb + fSun * c.fGain * fDiffuse) / CTree::c_fBillboardPictureAmbient * 1.2f;
        };
        const SColour sExpected{vTexel.x * light(vAmbient.x, c_vLightDiffuse.x), vTexel.y * light(vAmbient.y, c_vLightDiffuse.y),
                                vTexel.z * light(vAmbient.z, c_vLightDiffuse.z), 1};
        EXPECT_COLOUR_NEAR(Centre("TBillboards", sVertex), sExpected);
        EXPECT_COLOUR_NEAR(Centre("TBillboards_InTransition", sVertex), sExpected);
    }
}

TEST_F(CEffectFormulaTest, GrassPixelsByLightmapChannel)
{
    const D3DCOLOR cBlade = 0xc0c8643c, cShadow = 0xff3296fa, cColour = 0x80ffc080;
    SetTexture(Effect(), "g_texGrass", Solid(cBlade));
    SetTexture(Effect(), "g_texTerrainShadow", Solid(cShadow));
    SetFloat(Effect(), "g_fGrassSaturation", 1.2f);
    SetVector(Effect(), "g_vGlobalAmbient", 0.3f, 0.3f, 0.3f, 0);
    // Clip depth 0.5: fade = 1 - (0.5 - 0.25) / 1.
    SetFloat(Effect(), "g_fFarLOD", 0.25f);
    SetFloat(Effect(), "g_fShrinkTransitionLength", 1.0f);
    SetVector(Effect(), "g_vRegionMin", 0, 0, 0, 0);
    SetVector(Effect(), "g_vRegionLength", 0, 0, 0, 0);
    SVertex sVertex;
    sVertex.dwDiffuse = cColour;
    sVertex.aafTexCoords[0][0] = sVertex.aafTexCoords[0][1] = 0.5f;
    sVertex.aafTexCoords[1][1] = sVertex.aafTexCoords[1][2] = 1;
    const SVec3 vBlade = Rgb(cBlade), vTint = Rgb(cColour), vShadow = Rgb(cShadow);
    const char* const aszFunctions[3] = {"GrassRedPS", "GrassGreenPS", "GrassBluePS"};
    const float afShadow[3] = {vShadow.x, vShadow.y, vShadow.z};
    for (int nPlane = 0; nPlane < 3; ++nPlane)
    {
        SCOPED_TRACE(aszFunctions[nPlane]);
        ASSERT_TRUE(SUCCEEDED(Effect().SetPixelShader("g_psGrass", EffectPixelShader(aszFunctions[nPlane]))));
        // As for the terrain, ambient is the floor: red comes to 0.502 x 1.2 x 0.196 = 0.118 and
        // is lifted to 0.3, green reaches 0.354 and blue 0.591.
        const float fLight = std::max(Alpha(cColour) * 1.2f * afShadow[nPlane], 0.3f);
        EXPECT_COLOUR_NEAR(Centre("TGrass", sVertex),
                           (SColour{vBlade.x * vTint.x * fLight, vBlade.y * vTint.y * fLight,
                                    vBlade.z * vTint.z * fLight, Alpha(cBlade) * 0.75f}));
    }
}

TEST_F(CEffectFormulaTest, GrassBladesSwayWithTheWind)
{
    // Phase a = time; amplitude 4 along x at a = 0, along y at a = pi / 2.
    SetTexture(Effect(), "g_texGrass", Solid(0xffffffff));
    SetTexture(Effect(), "g_texTerrainShadow", Solid(0xffffffff));
    SetFloat(Effect(), "g_fGrassSaturation", 1.0f);
    SetFloat(Effect(), "g_fFarLOD", 10.0f);
    SetFloat(Effect(), "g_fShrinkTransitionLength", 1.0f);
    SetFloat(Effect(), "g_fGlobalWindEffectPeriod", 0.0f);
    SetVector(Effect(), "g_vGlobalWindDirection", 1, 0, 0, 0);
    SVertex sVertex;
    sVertex.dwDiffuse = 0xffffffff;
    sVertex.aafTexCoords[1][1] = sVertex.aafTexCoords[1][2] = 1;
    sVertex.aafTexCoords[2][0] = 4;
    ASSERT_TRUE(SUCCEEDED(Effect().SetPixelShader("g_psGrass", EffectPixelShader("GrassRedPS"))));
    struct SCase
    {
        float fTime;
        unsigned uiX, uiY;
    };
    // The quad starts over pixels 2 to 4 both ways. A sway of 4 takes it to 6 to 8 along x, then
    // along y, so pixel (3, 3) must be empty at both times.
    for (const SCase& sCase : {SCase{0, 7, 3}, SCase{1.5707964f, 3, 7}})
    {
        SetFloat(Effect(), "g_fGlobalTime", sCase.fTime);
        std::vector<std::uint32_t> vPixels = Draw("TGrass", Quad(2, 2, 5, 5, sVertex));
        EXPECT_NE(At(vPixels, sCase.uiX, sCase.uiY), 0u) << "time " << sCase.fTime;
        EXPECT_EQ(At(vPixels, 3, 3), 0u) << "time " << sCase.fTime;
    }
}

TEST_F(CEffectFormulaTest, LightmapCoordinates)
{
    // A 2 x 1 lightmap: texel 0 dark, texel 1 bright; each case reads one of them per pixel.
    CGfxTexture* pLightmap = Texture(2, 1, {0xff404040, 0xffffffff});
    const float fDark = Channel(0x40);
    SetVector(Effect(), "g_vGlobalAmbient", 0, 0, 0, 0);

    // Objects: u = row 0 of the shadow matrix . p = y / 16 (the row form p x M would give 0).
    D3DXMATRIX mShadow;
    mShadow(0, 1) = 1.0f / c_uiSize;
    Effect().SetMatrix("g_matProjectedShadowMatrix", &mShadow);
    SetTexture(Effect(), "g_texProjectedShadowMap", pLightmap);
    SetTexture(Effect(), "g_texLayer0", Solid(0xffffffff));
    SetFloat(Effect(), "g_fMeshSaturation", 1.0f);
    SVertex sVertex;
    const float fLit = SimpleLighting(0.75f).x;
    std::vector<std::uint32_t> vPixels = Draw("TStandardMesh", Screen(sVertex));
    // Rows 4 and 12 give u = 0.25 and 0.75, the centres of the two texels, so filtering cannot mix
    // them.
    EXPECT_NEAR(Unpack(At(vPixels, 4, 4)).r, fDark * fLit, 2.5f / 255);
    EXPECT_NEAR(Unpack(At(vPixels, 4, 12)).r, fLit, 2.5f / 255);

    // Terrain: u = lerp(min, max, TEXCOORD2) with min 0.25 and max 1.25 at TEXCOORD2 0 (clamped lightmap).
    SetTexture(Effect(), "g_texTerrainShadow", pLightmap);
    SetTexture(Effect(), "g_texTerrain0", Solid(0xffffffff));
    SetTexture(Effect(), "g_texTerrain1", Solid(0xffffffff));
    SetFloat(Effect(), "g_fTerrainSaturation", 1.0f);
    // TEXCOORD2 1 gives u = 1.25, which clamps to the bright texel; a wrapping lookup would land
    // on 0.25 and read the dark one.
    const float afMin[2] = {0.25f, 0}, afMax[2] = {1.25f, 1};
    Effect().SetFloatArray("g_vShadowMin", afMin, 2);
    Effect().SetFloatArray("g_vShadowMax", afMax, 2);
    ASSERT_TRUE(SUCCEEDED(Effect().SetPixelShader("g_psTerrain", EffectPixelShader("TerrainRedPS"))));
    SVertex sTerrain;
    sTerrain.dwDiffuse = 0x80ff0000; // full light, detail and layers both white
    sTerrain.aafTexCoords[2][1] = 0.5f;
    // White layers with detail alpha 1 add 0.5 to each channel before the light.
    vPixels = Draw("TTerrain", Screen(sTerrain));
    // 1.5 x 0.251 = 0.376: the sum above 1 must survive until the light is applied, as clamping
    // first would give 0.251.
    EXPECT_NEAR(Unpack(At(vPixels, 8, 8)).r, std::min(1.0f, 1.5f * fDark), 2.5f / 255);
    sTerrain.aafTexCoords[2][0] = 1;
    vPixels = Draw("TTerrain", Screen(sTerrain));
    EXPECT_NEAR(Unpack(At(vPixels, 8, 8)).g, 1.0f, 2.5f / 255);
    EXPECT_NEAR(Unpack(At(vPixels, 8, 8)).r, 1.0f, 2.5f / 255);

    // Grass: u = (x - min) x length with min -4 and length 1 / 16.
    SetTexture(Effect(), "g_texGrass", Solid(0xffffffff));
    SetFloat(Effect(), "g_fGrassSaturation", 1.0f);
    SetFloat(Effect(), "g_fFarLOD", 10.0f);
    SetFloat(Effect(), "g_fShrinkTransitionLength", 1.0f);
    // x 0 gives (0 + 4) / 16 = 0.25 and x 8 gives 0.75, one texel centre each.
    SetVector(Effect(), "g_vRegionMin", -4, 0, 0, 0);
    SetVector(Effect(), "g_vRegionLength", 1.0f / c_uiSize, 0, 0, 0);
    ASSERT_TRUE(SUCCEEDED(Effect().SetPixelShader("g_psGrass", EffectPixelShader("GrassRedPS"))));
    SVertex sBlade;
    sBlade.aafTexCoords[1][1] = sBlade.aafTexCoords[1][2] = 1;
    vPixels = Draw("TGrass", Screen(sBlade));
    EXPECT_NEAR(Unpack(At(vPixels, 0, 8)).r, fDark, 2.5f / 255);
    EXPECT_NEAR(Unpack(At(vPixels, 8, 8)).r, 1.0f, 2.5f / 255);
}

TEST_F(CEffectFogTest, BackBufferKeepsTheTopRowFirst)
{
    // The tests draw into a texture; the back buffer shows the same picture the same way up.
    Device().SetRenderState(D3DRS_FOGENABLE, FALSE);
    SVertex sVertex;
    // Covers only the top half, so a picture read upside down would differ. It goes to the back
    // buffer because Draw puts that target back after use.
    DrawOnly("TBillboards", Quad(-1, -1, c_uiSize + 1, c_uiSize / 2, sVertex));
    std::vector<std::uint32_t> vScreen;
    Device().ReadBackBuffer(vScreen);
    const std::vector<std::uint32_t> vTexture = Draw("TBillboards", Quad(-1, -1, c_uiSize + 1, c_uiSize / 2, sVertex));
    ASSERT_EQ(vScreen.size(), vTexture.size());
    EXPECT_EQ(At(vTexture, 3, 2), 0xffffffffu);
    EXPECT_EQ(At(vTexture, 3, 13), 0u);
    for (std::size_t i = 0; i < vScreen.size(); ++i)
        EXPECT_EQ(vScreen[i] & 0xffffff, vTexture[i] & 0xffffff) << "pixel " << i;
}

TEST_F(CEffectFormulaTest, MeshesScaleThenMove)
{
    // x 1..2 scaled by 2 and moved by 4 covers 6..8; y stays scaled about the origin too.
    SetTexture(Effect(), "g_texLayer0", Solid(0xffffffff));
    SetVector(Effect(), "g_vGlobalAmbient", 1, 1, 1, 0);
    SetFloat(Effect(), "g_fMeshScale", 2.0f);
    SetVector(Effect(), "g_vTreeOffset", 4, 0, 0, 0);
    SVertex sVertex;
    // Scaling first gives x 2..4, then 6..8, so pixels 6 and 7; moving first would give 10..12. y
    // 2..6 becomes 4..12, which leaves row 3 empty although the unscaled quad would cover it.
    std::vector<std::uint32_t> vPixels = Draw("TStandardMesh", Quad(1, 2, 2, 6, sVertex));
    for (unsigned x = 0; x < c_uiSize; ++x)
        EXPECT_EQ(At(vPixels, x, 8) != 0, x == 6 || x == 7) << "pixel " << x;
    EXPECT_EQ(At(vPixels, 6, 3), 0u);
}

TEST_F(CEffectFogTest, AlphaTestFollowsThePixelFunction)
{
    // Billboard alpha 0x80 from the texture against the reference, compared as the device does.
    Device().SetRenderState(D3DRS_FOGENABLE, FALSE);
    SetTexture(Effect(), "g_texCompositeLeafMap", Solid(0x80ffffff));
    Device().SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    Device().SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    struct SCase
    {
        DWORD dwReference;
        bool bDrawn;
    };
    // Equality passes with this function, so reference 0x80 still draws and 0x90 is the first case
    // to reject; a rejected pixel keeps the cleared 0.
    for (const SCase& sCase : {SCase{0x70, true}, SCase{0x80, true}, SCase{0x90, false}})
    {
        Device().SetRenderState(D3DRS_ALPHAREF, sCase.dwReference);
        SVertex sVertex;
        EXPECT_EQ(Centre("TBillboards", sVertex) != 0, sCase.bDrawn) << "reference " << sCase.dwReference;
    }
}

TEST_F(CEffectFormulaTest, PartTransformsComeBeforeTheCamera)
{
    // position x (part x camera): the part's move of 6 counts in pixels. The other order
    // would move 6 clip units, off the target.
    SetTexture(Effect(), "g_texLayer0", Solid(0xffffffff));
    SetFloat(Effect(), "g_fMeshSaturation", 0.0f);
    SetVector(Effect(), "g_vGlobalAmbient", 1, 1, 1, 0);
    SetMatrices(Effect(), "g_mHelicopterTrans", Translation(6, 0, 0), 1);
    SetMatrices(Effect(), "g_mSkyboxTrans", Translation(6, 0, 0), 1);
    Device().SetTexture(0, Solid(0xffffffff));
    SVertex sVertex;
    for (const char* szTechnique : {"TStandardHelicopter", "TSkybox"})
    {
        SCOPED_TRACE(szTechnique);
        std::vector<std::uint32_t> vPixels = Draw(szTechnique, Quad(1, 4, 3, 12, sVertex));
        // x 1..3 moved by 6 spans 7..9, which is pixels 7 and 8.
        for (unsigned x = 0; x < c_uiSize; ++x)
            EXPECT_EQ(At(vPixels, x, 8) != 0, x == 7 || x == 8) << "pixel " << x;
    }
}
