// The effect's interface: techniques, passes and their states, parameters by name and
// handle, and how broken texts fail.
#include "EffectFixture.h"

#include "platform/gfx/Utility.h"

#include <cstring>

namespace
{

// Drives the fixture's effect through its public calls and checks return codes, stored values and
// device state. Two tables list the techniques and parameters the effect text must offer, and a
// test walks each of them. Further tests probe single rules: unknown names, array elements,
// surplus values, the order SetTechnique, Begin, BeginPass, EndPass, End, and the states a pass
// borrows from the device. The tests at the end build small effects from texts of their own, and
// the last one puts them in place of the shared effect while it draws.
const char* const c_aszTechniques[] = {
    "TBranch",        "TBranch_Instanced",       "TBranch_NoProj",        "TBranch_Lightmap",
    "TLeaf",          "TLeaf_Instanced",         "TLeaf_NoProj",          "TLeaf_Lightmap",
    "TFrond",         "TFrond_Instanced",        "TFrond_Lightmap",       "TStandardMesh",
    "TStandardMesh_Instanced", "TBumpmappedMesh", "TBumpmappedMesh_Instanced", "TBumpMappedHelicopter",
    "TSphereMappedHelicopter", "TStandardHelicopter", "TTerrain",         "TBillboards",
    "TBillboards_InTransition", "TSkybox",       "TGrass",
};

// Decides which setters must accept a parameter. Vectors of two, three and four floats share
// eVector; their width is in uiFloats.
enum EKind
{
    eFloat,
    eVector,
    eMatrix,
    eTexture,
    eShader
};

// One parameter of the effect text with its expected shape. Kind, array length and width are
// checked separately, so a wrong row fails on the property that differs.
struct SParameterCase
{
    const char* szName;
    EKind eKind;
    // Also the first index that must not exist. For a plain parameter that is 0, so even element 0
    // has to be refused.
    UINT uiElements; // 0: not an array
    UINT uiFloats;   // floats per element; 0 for textures and shaders
};

// The kind follows the declared type, not the prefix of the name: g_vSelfShadowMotion holds a
// single float. For arrays the last number is per element, so g_avBillboardTexCoords is 64
// elements of 2 floats each. A changed array length in the effect text needs the same change here.
const SParameterCase c_asParameters[] = {
    {"g_mWorldViewProjection", eMatrix, 0, 16},
    {"g_vGlobalAmbient", eVector, 0, 3},
    {"g_texCompositeShadowMap", eTexture, 0, 0},
    {"g_texCompositeLeafMap", eTexture, 0, 0},
    {"g_texProjectedShadowMap", eTexture, 0, 0},
    {"g_amWindMatrices", eMatrix, 2, 16},
    {"g_vSelfShadowMotion", eFloat, 0, 1},
    {"g_vFogParams", eVector, 0, 2},
    {"g_vHeightFogParams", eVector, 0, 3},
    {"g_vLightPosition", eVector, 0, 4},
    {"g_vLightDiffuse", eVector, 0, 4},
    {"g_vLightAmbient", eVector, 0, 4},
    {"g_vTreeOffset", eVector, 0, 4},
    {"g_fTerrainShade", eFloat, 0, 1},
    {"g_vMaterialDiffuse", eVector, 0, 4},
    {"g_vMaterialAmbient", eVector, 0, 4},
    {"g_fNumLightmapPasses", eFloat, 0, 1},
    {"g_matProjectedShadowMatrix", eMatrix, 0, 16},
    {"g_amWindMatrices_Instancing", eMatrix, 8, 16},
    {"g_amRockMatrices_Instancing", eMatrix, 32, 16},
    {"g_fBranchSaturation", eFloat, 0, 1},
    {"g_texBark", eTexture, 0, 0},
    {"g_texBranchNormalMap", eTexture, 0, 0},
    {"g_avLeafClusters", eVector, 48, 4},
    {"g_fLeafLightingAdjustment", eFloat, 0, 1},
    {"g_fLeafSaturation", eFloat, 0, 1},
    {"g_amLeafAngleMatrices", eMatrix, 4, 16},
    {"g_fFrondSaturation", eFloat, 0, 1},
    {"g_fMeshSaturation", eFloat, 0, 1},
    {"g_fMeshScale", eFloat, 0, 1},
    {"g_texMeshNormalMap", eTexture, 0, 0},
    {"g_texLayer0", eTexture, 0, 0},
    {"g_texSphereMap", eTexture, 0, 0},
    {"g_mHelicopterTrans", eMatrix, 0, 16},
    {"g_texTerrain0", eTexture, 0, 0},
    {"g_texTerrain1", eTexture, 0, 0},
    {"g_texTerrain2", eTexture, 0, 0},
    {"g_texTerrainShadow", eTexture, 0, 0},
    {"g_fTerrainSaturation", eFloat, 0, 1},
    {"g_fTerrainShadowLayer", eFloat, 0, 1},
    {"g_vShadowMin", eVector, 0, 2},
    {"g_vShadowMax", eVector, 0, 2},
    {"g_psTerrain", eShader, 0, 0},
    {"g_avBillboardCoords", eVector, 32, 4},
    {"g_avBillboardTexCoords", eVector, 64, 2},
    {"g_afBillboardAlphaValues", eFloat, 16, 1},
    {"g_fBillboardSaturation", eFloat, 0, 1},
    {"g_mSkyboxTrans", eMatrix, 0, 16},
    {"g_texGrass", eTexture, 0, 0},
    {"g_fGlobalTime", eFloat, 0, 1},
    {"g_fGlobalWindEffectPeriod", eFloat, 0, 1},
    {"g_vGlobalWindDirection", eVector, 0, 3},
    {"g_fFarLOD", eFloat, 0, 1},
    {"g_fShrinkTransitionLength", eFloat, 0, 1},
    {"g_avUnitizedBillboard", eVector, 4, 4},
    {"g_vRegionLength", eVector, 0, 4},
    {"g_vRegionMin", eVector, 0, 4},
    {"g_fGrassSaturation", eFloat, 0, 1},
    {"g_psGrass", eShader, 0, 0},
};

} // namespace

// Runs the full call sequence once for each technique and watches the device's current program
// along the way.
TEST_F(CEffectTest, EveryTechniqueRunsOnePass)
{
    // Every program was linked when the effect was made; selecting adds none.
    const std::size_t uiPrograms = Effect().ProgramCount();
    for (const char* szTechnique : c_aszTechniques)
    {
        // Starts at 0 so that a Begin which leaves the count unwritten fails the check for 1.
        UINT uiPasses = 0;
        ASSERT_TRUE(SUCCEEDED(Effect().SetTechnique(szTechnique))) << szTechnique;
        ASSERT_TRUE(SUCCEEDED(Effect().Begin(&uiPasses, 0))) << szTechnique;
        EXPECT_EQ(uiPasses, 1u);
        EXPECT_TRUE(SUCCEEDED(Effect().BeginPass(0))) << szTechnique;
        // A non-zero program means the pass has taken over the pipeline. After End it must be 0
        // again, or later draws without an effect would still run this program.
        EXPECT_NE(Device().EffectProgram(), 0u) << szTechnique;
        EXPECT_TRUE(SUCCEEDED(Effect().CommitChanges()));
        EXPECT_TRUE(SUCCEEDED(Effect().EndPass()));
        EXPECT_TRUE(SUCCEEDED(Effect().End()));
        EXPECT_EQ(Device().EffectProgram(), 0u) << "End gives the pipeline back";
    }
    // The same count as before the loop shows that no technique was linked late, on first use.
    EXPECT_EQ(Effect().ProgramCount(), uiPrograms);
}

// Tries every kind of setter on every parameter and expects success exactly where the kind allows
// it. The calls overwrite the stored values, so another test cannot rely on what a parameter held
// before.
TEST_F(CEffectTest, ParametersHaveTheirTypesAndSizes)
{
    const D3DXMATRIX mIdentity = Identity();
    const D3DXVECTOR4 vOne(1, 1, 1, 1);
    for (const SParameterCase& sCase : c_asParameters)
    {
        SCOPED_TRACE(sCase.szName);
        CEffect& cEffect = Effect();
        D3DXHANDLE hParameter = cEffect.GetParameterByName(NULL, sCase.szName);
        ASSERT_NE(hParameter, nullptr);
        // The comparison works in both directions: a matrix must be accepted for eMatrix and
        // refused for all other kinds.
        EXPECT_EQ(SUCCEEDED(cEffect.SetMatrix(sCase.szName, &mIdentity)), sCase.eKind == eMatrix);
        // A vector may also go into a float parameter, which has room for its first component.
        EXPECT_EQ(SUCCEEDED(cEffect.SetVector(sCase.szName, &vOne)), sCase.eKind == eVector || sCase.eKind == eFloat);
        // A single float is accepted by vectors and matrices too; textures and shaders refuse it.
        EXPECT_EQ(SUCCEEDED(cEffect.SetFloat(sCase.szName, 0.0f)), sCase.eKind != eTexture && sCase.eKind != eShader);
        // Null is a valid value for a texture and, in the next check, for a shader, so success
        // depends on the kind alone.
        EXPECT_EQ(SUCCEEDED(cEffect.SetTexture(sCase.szName, nullptr)), sCase.eKind == eTexture);
        EXPECT_EQ(SUCCEEDED(cEffect.SetPixelShader(sCase.szName, nullptr)), sCase.eKind == eShader);
        if (sCase.uiElements)
        {
            // The first element is asked for by handle and the last by name, so both ways of
            // naming the parent are covered.
            EXPECT_NE(cEffect.GetParameterElement(hParameter, 0), nullptr);
            EXPECT_NE(cEffect.GetParameterElement(sCase.szName, sCase.uiElements - 1), nullptr);
        }
        // One past the end: g_amWindMatrices has elements 0 and 1, and asking for 2 gives null.
        EXPECT_EQ(cEffect.GetParameterElement(sCase.szName, sCase.uiElements), nullptr);
        if (!sCase.uiFloats)
            continue;
        // An element (or the parameter) keeps as many floats as its type has.
        D3DXHANDLE hElement = sCase.uiElements ? cEffect.GetParameterElement(hParameter, 0) : hParameter;
        // Seventeen is one more than the 16 floats of a matrix, the widest type, so each parameter
        // is offered at least one float too many.
        std::array<float, 17> afValues{}, afStored{};
        for (std::size_t i = 0; i < afValues.size(); ++i)
            afValues[i] = static_cast<float>(i + 1);
        // The values sent are 1 to 17, so a slot that still holds -1 was not written by
        // GetFloatArray.
        afStored.fill(-1.0f);
        ASSERT_TRUE(SUCCEEDED(cEffect.SetFloatArray(hElement, afValues.data(), 17)));
        ASSERT_TRUE(SUCCEEDED(cEffect.GetFloatArray(hElement, afStored.data(), 17)));
        // For g_vFogParams with 2 floats, 1 and 2 come back and 17 - 2 = 15 slots stay at -1.
        EXPECT_EQ(std::count(afStored.begin(), afStored.end(), -1.0f), 17 - static_cast<int>(sCase.uiFloats));
        // The last float kept holds its own position counted from one, so the values were neither
        // shifted nor reordered.
        EXPECT_EQ(afStored[sCase.uiFloats - 1], static_cast<float>(sCase.uiFloats));
    }
}

// Failure is reported through the return code of a setter and through a null handle of a lookup.
TEST_F(CEffectTest, UnknownNamesAndWrongElementsFail)
{
    CEffect& cEffect = Effect();
    const D3DXMATRIX mIdentity = Identity();
    const D3DXVECTOR4 vOne(1, 1, 1, 1);
    const float afValues[4] = {1, 2, 3, 4};
    EXPECT_EQ(cEffect.SetTechnique("TTree"), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.SetTechnique("g_fMeshScale"), D3DERR_INVALIDCALL) << "a parameter is no technique";
    EXPECT_EQ(cEffect.SetTechnique(NULL), D3DERR_INVALIDCALL);
    // Near misses on purpose: this name is one letter short, the next one letter too long. Names
    // have to match in full, not by prefix; g_mWorldView below is likewise the beginning of an
    // existing name.
    EXPECT_EQ(cEffect.SetFloat("g_fMeshScal", 1.0f), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.SetFloatArray("g_vTreeOffsets", afValues, 4), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.SetVector("TBranch", &vOne), D3DERR_INVALIDCALL) << "a technique is no parameter";
    EXPECT_EQ(cEffect.SetVectorArray("g_avLeafCluster", &vOne, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.SetMatrix("g_mWorldView", &mIdentity), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.SetMatrixArray("g_amWindMatrix", &mIdentity, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.SetTexture("g_texBarks", nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.SetPixelShader("g_psTerrains", nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.GetParameterByName(NULL, "g_texNone"), nullptr);
    EXPECT_EQ(cEffect.GetParameterElement("g_amWindMatrices", 2), nullptr);
    EXPECT_EQ(cEffect.GetParameterElement("g_amLeafAngleMatrices", 4), nullptr);
    EXPECT_EQ(cEffect.GetParameterElement("g_mWorldViewProjection", 0), nullptr);
    // The lookup yields null, and the setter has to refuse that handle. A caller may therefore
    // chain the two calls and test just the last result.
    EXPECT_EQ(cEffect.SetMatrix(cEffect.GetParameterElement("g_amWindMatrices", 2), &mIdentity), D3DERR_INVALIDCALL);
    // An element of an element does not exist.
    D3DXHANDLE hElement = cEffect.GetParameterElement("g_avLeafClusters", 3);
    EXPECT_EQ(cEffect.GetParameterElement(hElement, 0), nullptr);
}

// An element's handle addresses that element alone, whether the new value is a matrix or an array
// of floats.
TEST_F(CEffectTest, ElementHandlesSetOneElement)
{
    CEffect& cEffect = Effect();
    const D3DXMATRIX mIdentity = Identity();
    const D3DXMATRIX mMove = Translation(3, 4, 5);
    // The temporary array lives until the end of the full expression, long enough for the call to
    // read it.
    ASSERT_TRUE(SUCCEEDED(cEffect.SetMatrixArray("g_amWindMatrices", std::array{mIdentity, mIdentity}.data(), 2)));
    ASSERT_TRUE(SUCCEEDED(cEffect.SetMatrix(cEffect.GetParameterElement("g_amWindMatrices", 1), &mMove)));
    float afMatrices[32] = {};
    ASSERT_TRUE(SUCCEEDED(cEffect.GetFloatArray("g_amWindMatrices", afMatrices, 32)));
    // The 32 floats are two matrices in a row. Translation sits in floats 12 to 14 of each, so the
    // x of element 1 is at 16 + 12 = 28 and its z at 30.
    EXPECT_EQ(afMatrices[0], 1.0f);
    EXPECT_EQ(afMatrices[12], 0.0f) << "element 0 keeps its translation";
    EXPECT_EQ(afMatrices[16 + 12], 3.0f);
    EXPECT_EQ(afMatrices[16 + 14], 5.0f);

    const float afClusters[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Element 47 is the last of 48, so floats 5 to 8 have no later element to go to.
    ASSERT_TRUE(SUCCEEDED(cEffect.SetFloatArray(cEffect.GetParameterElement("g_avLeafClusters", 47), afClusters, 8)));
    float afLast[4] = {};
    ASSERT_TRUE(SUCCEEDED(cEffect.GetFloatArray(cEffect.GetParameterElement("g_avLeafClusters", 47), afLast, 4)));
    EXPECT_EQ(afLast[3], 4.0f) << "an element takes four floats and drops the rest";
}

// Surplus values are cut off without an error: the calls succeed and nothing outside the parameter
// changes.
TEST_F(CEffectTest, ValuesBeyondAParameterAreDropped)
{
    CEffect& cEffect = Effect();
    // The forest sets the self-shadow motion as two floats; only the first is kept.
    const float afMotion[2] = {0.5f, 0.25f};
    ASSERT_TRUE(SUCCEEDED(cEffect.SetFloatArray("g_vSelfShadowMotion", afMotion, 2)));
    // The marker -1 shows whether reading back writes more floats than the parameter has.
    float afStored[2] = {-1, -1};
    ASSERT_TRUE(SUCCEEDED(cEffect.GetFloatArray("g_vSelfShadowMotion", afStored, 2)));
    EXPECT_EQ(afStored[0], 0.5f);
    EXPECT_EQ(afStored[1], -1.0f) << "nothing beyond the one float";

    // Too many vectors leave the next parameter alone.
    const D3DXVECTOR4 vRegion(7, 7, 7, 7);
    // The sevens go in first. If the corners ran over into this parameter, its first float would
    // read 1 instead.
    ASSERT_TRUE(SUCCEEDED(cEffect.SetVector("g_vRegionLength", &vRegion)));
    // Six vectors for an array of four: the last two, eight floats, have to vanish.
    std::vector<D3DXVECTOR4> vCorners(6, D3DXVECTOR4(1, 2, 3, 4));
    ASSERT_TRUE(SUCCEEDED(cEffect.SetVectorArray("g_avUnitizedBillboard", vCorners.data(), 6)));
    float afLength[4] = {};
    ASSERT_TRUE(SUCCEEDED(cEffect.GetFloatArray("g_vRegionLength", afLength, 4)));
    EXPECT_EQ(afLength[0], 7.0f);

    // A vector into a float3 keeps x, y and z.
    const D3DXVECTOR4 vAmbient(0.1f, 0.2f, 0.3f, 0.4f);
    ASSERT_TRUE(SUCCEEDED(cEffect.SetVector("g_vGlobalAmbient", &vAmbient)));
    // The fourth slot starts at -1 and must keep it; a stored 0.4 would mean the parameter took
    // all four components.
    float afAmbient[4] = {0, 0, 0, -1};
    ASSERT_TRUE(SUCCEEDED(cEffect.GetFloatArray("g_vGlobalAmbient", afAmbient, 4)));
    EXPECT_FLOAT_EQ(afAmbient[2], 0.3f);
    EXPECT_EQ(afAmbient[3], -1.0f);
}

// Guards against remembering a parameter by the address of its name. The text in the buffer has to
// be compared on each call.
TEST_F(CEffectTest, NamesAreConfirmedEachCall)
{
    // The same buffer holding another name must not reach the parameter seen before.
    char szName[] = "g_fMeshScale";
    EXPECT_TRUE(SUCCEEDED(Effect().SetFloat(szName, 2.0f)));
    // Same address and same length, with just the last letter changed. The copy is 13 bytes, the
    // 12 letters and the terminator.
    std::memcpy(szName, "g_fMeshScalf", sizeof szName);
    EXPECT_EQ(Effect().SetFloat(szName, 3.0f), D3DERR_INVALIDCALL);
    // This is the beginning of g_fFrondSaturation, so a cut name must not find the longer one.
    std::memcpy(szName, "g_fFrondSatu", sizeof szName);
    EXPECT_EQ(Effect().SetFloat(szName, 3.0f), D3DERR_INVALIDCALL);
    std::memcpy(szName, "g_fMeshScale", sizeof szName);
    // With the old text back in the buffer the parameter is found again; the two refusals leave
    // nothing behind that would block this address.
    EXPECT_TRUE(SUCCEEDED(Effect().SetFloat(szName, 4.0f)));
    float fScale = 0;
    Effect().GetFloatArray("g_fMeshScale", &fScale, 1);
    EXPECT_EQ(fScale, 4.0f);
}

// Walks through the call order and tries a wrong call at each stage. A refused call must leave the
// stage as it was, because the right call that follows has to succeed.
TEST_F(CEffectTest, PassesKeepTheirOrder)
{
    CEffect& cEffect = Effect();
    UINT uiPasses = 0;
    EXPECT_TRUE(SUCCEEDED(cEffect.CommitChanges())) << "outside a pass the values wait";
    ASSERT_TRUE(SUCCEEDED(cEffect.SetTechnique("TLeaf")));
    // A technique is chosen but Begin has not run, so all three calls that belong inside it are
    // refused.
    EXPECT_EQ(cEffect.BeginPass(0), D3DERR_INVALIDCALL) << "BeginPass before Begin";
    EXPECT_EQ(cEffect.EndPass(), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.End(), D3DERR_INVALIDCALL);
    ASSERT_TRUE(SUCCEEDED(cEffect.Begin(&uiPasses, 0)));
    EXPECT_EQ(cEffect.Begin(&uiPasses, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(cEffect.SetTechnique("TFrond"), D3DERR_INVALIDCALL) << "no switching inside Begin and End";
    // The index counts from 0, so 1 is already past the single pass.
    EXPECT_EQ(cEffect.BeginPass(1), D3DERR_INVALIDCALL) << "one pass only";
    ASSERT_TRUE(SUCCEEDED(cEffect.BeginPass(0)));
    // The refused End leaves the pass open: EndPass right after it still succeeds, and then End
    // does too.
    EXPECT_EQ(cEffect.End(), D3DERR_INVALIDCALL) << "End inside a pass";
    EXPECT_TRUE(SUCCEEDED(cEffect.EndPass()));
    EXPECT_TRUE(SUCCEEDED(cEffect.End()));
}

// Follows the states of a pass from the device's own values to the pass's values and back.
TEST_F(CEffectTest, PassStatesApplyAtBeginPassAndReturnAtEnd)
{
    CDevice& cDevice = Device();
    // Starting values that differ from those TBranch_Lightmap sets, so that both the change and
    // the return are visible. With equal values the checks would pass even if nothing happened.
    cDevice.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    cDevice.SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    cDevice.SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    cDevice.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    cDevice.SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    // Reads the device afresh on each call, so the same expression can be used before, during and
    // after the pass.
    auto State = [&](D3DRENDERSTATETYPE eState) {
        DWORD dwValue = 0;
        cDevice.GetRenderState(eState, &dwValue);
        return dwValue;
    };
    auto SamplerU = [&](DWORD dwStage) {
        DWORD dwValue = 0;
        cDevice.GetSamplerState(dwStage, D3DSAMP_ADDRESSU, &dwValue);
        return dwValue;
    };

    UINT uiPasses = 0;
    ASSERT_TRUE(SUCCEEDED(Effect().SetTechnique("TBranch_Lightmap")));
    ASSERT_TRUE(SUCCEEDED(Effect().Begin(&uiPasses, 0)));
    // Begin alone must not touch the device.
    EXPECT_EQ(State(D3DRS_ALPHATESTENABLE), DWORD(TRUE)) << "states wait for BeginPass";
    ASSERT_TRUE(SUCCEEDED(Effect().BeginPass(0)));
    EXPECT_EQ(State(D3DRS_ALPHATESTENABLE), DWORD(FALSE));
    EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), DWORD(TRUE));
    EXPECT_EQ(State(D3DRS_BLENDOP), D3DBLENDOP_ADD);
    EXPECT_EQ(State(D3DRS_SRCBLEND), D3DBLEND_ONE);
    EXPECT_EQ(State(D3DRS_DESTBLEND), D3DBLEND_ONE);
    EXPECT_EQ(State(D3DRS_CULLMODE), D3DCULL_NONE);
    EXPECT_EQ(State(D3DRS_ZENABLE), DWORD(FALSE));
    EXPECT_EQ(State(D3DRS_ZWRITEENABLE), DWORD(FALSE));
    // Sampler states of the pass follow the same rule as render states: stage 3 goes from clamp to
    // wrap here and back to clamp afterwards.
    EXPECT_EQ(SamplerU(3), D3DTADDRESS_WRAP);
    Effect().EndPass();
    Effect().End();
    // What returns are the values set at the top of this test, not fixed defaults. The checks run
    // after both EndPass and End, so they do not tell which of the two restores them.
    EXPECT_EQ(State(D3DRS_ALPHATESTENABLE), DWORD(TRUE));
    // Blending is not set at the top, so this check relies on the device having it off when the
    // test starts.
    EXPECT_EQ(State(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
    EXPECT_EQ(State(D3DRS_CULLMODE), D3DCULL_CCW);
    EXPECT_EQ(State(D3DRS_ZENABLE), D3DZB_TRUE);
    EXPECT_EQ(State(D3DRS_SRCBLEND), D3DBLEND_SRCALPHA);
    EXPECT_EQ(SamplerU(3), D3DTADDRESS_CLAMP);

    // The leaf lightmap pass sets its alpha function; a technique without states leaves all alone.
    ASSERT_TRUE(SUCCEEDED(Effect().SetTechnique("TLeaf_Lightmap")));
    Effect().Begin(&uiPasses, 0);
    Effect().BeginPass(0);
    EXPECT_EQ(State(D3DRS_ALPHAFUNC), D3DCMP_GREATEREQUAL);
    Effect().EndPass();
    Effect().End();
    ASSERT_TRUE(SUCCEEDED(Effect().SetTechnique("TFrond")));
    Effect().Begin(&uiPasses, 0);
    Effect().BeginPass(0);
    // Inside the pass the device's own values still apply. They also show that the lightmap pass
    // before it gave back what it changed.
    EXPECT_EQ(State(D3DRS_CULLMODE), D3DCULL_CCW);
    EXPECT_EQ(State(D3DRS_ALPHATESTENABLE), DWORD(TRUE));
    Effect().EndPass();
    Effect().End();
}

// Pixel functions can be had without a technique. The first loop takes the names that must work,
// the second the requests that must fail with a message.
TEST_F(CEffectTest, StandalonePixelFunctions)
{
    for (const char* szFunction :
         {"TerrainRedPS", "TerrainGreenPS", "TerrainBluePS", "GrassRedPS", "GrassGreenPS", "GrassBluePS"})
    {
        CGfxPixelShader* pShader = EffectPixelShader(szFunction);
        ASSERT_NE(pShader, nullptr);
        // The kind marks a shader made from a function of the effect text, which is what a shader
        // parameter accepts.
        EXPECT_EQ(pShader->Kind(), c_nPixelShaderEffectFunction);
        EXPECT_EQ(pShader->FunctionName(), szFunction);
    }
    struct SCase
    {
        const char* szFunction;
        const char* szProfile;
        const char* szMessage;
    };
    // Three different reasons to fail: a name that is not in the text, a vertex function asked for
    // as a pixel function, and a valid pixel function with a vertex profile. The third string has
    // to occur in the message.
    for (const SCase& sCase : {SCase{"TerrainPurplePS", "ps_2_0", "TerrainPurplePS"},
                               SCase{"BranchVS", "ps_2_0", "BranchVS"},
                               SCase{"TerrainRedPS", "vs_2_0", "profile"}})
    {
        // Both start at null, so the checks below see what the call itself stored.
        CGfxCodeBuffer* pCode = nullptr;
        CGfxCodeBuffer* pErrors = nullptr;
        EXPECT_TRUE(FAILED(D3DXCompileShader(pszArbolixShaders, sizeof(pszArbolixShaders), NULL, NULL,
                                             sCase.szFunction, sCase.szProfile, 0, &pCode, &pErrors, NULL)));
        // A failed compile hands out no code but does hand out a message buffer, which the caller
        // has to release.
        EXPECT_EQ(pCode, nullptr);
        ASSERT_NE(pErrors, nullptr);
        EXPECT_NE(std::string(static_cast<const char*>(pErrors->GetBufferPointer())).find(sCase.szMessage),
                  std::string::npos);
        pErrors->Release();
    }
}

// Both shaders here have the same C++ type, so the parameter has to tell them apart by how they
// were made.
TEST_F(CEffectTest, PixelShaderParameterTakesOnlyEffectFunctions)
{
    CGfxCodeBuffer* pCode = nullptr;
    CGfxCodeBuffer* pErrors = nullptr;
    // The length 18 counts the characters of the source without its terminator.
    ASSERT_TRUE(SUCCEEDED(D3DXAssembleShader("ps.1.1\nmov\tr0,\tc0\n", 18, NULL, NULL, 0, &pCode, &pErrors)));
    CGfxPixelShader* pAssembled = nullptr;
    ASSERT_TRUE(SUCCEEDED(Device().CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pAssembled)));
    // The shader exists by now and no longer needs the code buffer.
    pCode->Release();
    EXPECT_EQ(Effect().SetPixelShader("g_psTerrain", pAssembled), D3DERR_INVALIDCALL);
    pAssembled->Release();
    // The counter-check: the same parameter takes an effect function, so the refusal above was due
    // to the shader and not to the parameter.
    EXPECT_TRUE(SUCCEEDED(Effect().SetPixelShader("g_psTerrain", EffectPixelShader("TerrainGreenPS"))));
}

namespace
{
// One effect text with the outcome expected of it. An empty szMessage marks a text that must
// compile.
struct SBrokenText
{
    const char* szCase;
    std::string strText;
    const char* szMessage; // part of the log
};
} // namespace

TEST_F(CEffectTest, BrokenTextsFailWithTheirLog)
{
    // The smallest complete text: a parameter, a vertex and a pixel function, and a technique with
    // one pass. Most cases add a line before or after it, so the added line is what makes them
    // fail.
    const std::string strGood = "@parameter float g_fValue\n"
                                "@vertex\nvoid MainVS()\n{\n    oPos = vec4(POSITION.xyz, 1.0) * g_fValue;\n}\n"
                                "@pixel\nvec4 MainPS()\n{\n    return vec4(g_fValue);\n}\n"
                                "@technique TMain\n@pass P0 vertex=MainVS pixel=MainPS\n";
    const SBrokenText asCases[] = {
        {"good", strGood, ""},
        {"GLSL error with the text's line", "@parameter float g_fValue\n@vertex\nvoid MainVS()\n{\n    oPos = vec4(1.0);\n}\n"
                                            "@pixel\nvec4 MainPS()\n{\n    return vec3(g_fValue);\n}\n"
                                            "@technique TMain\n@pass P0 vertex=MainVS pixel=MainPS\n",
         ":10("},
        {"unknown directive", "@paramter float g_fValue\n" + strGood, "unknown directive"},
        {"unknown type", "@parameter double g_fOther\n" + strGood, "unknown parameter type"},
        {"declared twice", "@parameter float g_fValue\n" + strGood, "declared twice"},
        {"missing vertex function", strGood + "@technique TOther\n@pass P0 vertex=OtherVS pixel=MainPS\n", "OtherVS"},
        {"missing pixel function", strGood + "@technique TOther\n@pass P0 vertex=MainVS pixel=OtherPS\n", "OtherPS"},
        {"technique without pass", strGood + "@technique TOther\n", "no pass"},
        {"two passes", strGood + "@pass P1 vertex=MainVS pixel=MainPS\n", "more than one pass"},
        {"unknown state", strGood + "@state Dither=true\n", "unknown pass state"},
        {"bad state value", strGood + "@state CullMode=sideways\n", "bad value"},
        {"sampler state without index", strGood + "@state AddressU=wrap\n", "needs a sampler index"},
        {"sampler of no texture", "@sampler S texture=g_fValue\n" + strGood, "no texture parameter"},
        {"code outside sections", "float x;\n" + strGood, "outside"},
        {"no technique", "@vertex\nvoid MainVS() { }\n", "no technique"},
    };
    for (const SBrokenText& sCase : asCases)
    {
        SCOPED_TRACE(sCase.szCase);
        CEffect* pEffect = nullptr;
        CGfxCodeBuffer* pErrors = nullptr;
        // The size passed includes the terminating zero.
        HRESULT hr = D3DXCreateEffect(&Device(), sCase.strText.c_str(), static_cast<UINT>(sCase.strText.size() + 1),
                                      NULL, NULL, 0, NULL, &pEffect, &pErrors);
        // The good text proves that the base itself compiles; otherwise the other cases could fail
        // for a reason they all share.
        if (!*sCase.szMessage)
        {
            EXPECT_TRUE(SUCCEEDED(hr)) << (pErrors ? static_cast<const char*>(pErrors->GetBufferPointer()) : "");
            ASSERT_NE(pEffect, nullptr);
            EXPECT_TRUE(SUCCEEDED(pEffect->SetTechnique("TMain")));
            pEffect->Release();
            continue;
        }
        // A broken text leaves all three results in a fixed form: E_FAIL, no effect, and a log
        // buffer to release.
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_EQ(pEffect, nullptr);
        ASSERT_NE(pErrors, nullptr);
        const std::string strLog = static_cast<const char*>(pErrors->GetBufferPointer());
        EXPECT_NE(strLog.find(sCase.szMessage), std::string::npos) << strLog;
        pErrors->Release();
    }
}

TEST_F(CEffectTest, AnEffectMadeAfterAnotherIsGoneDrawsLikeTheFirst)
{
    // GL may hand the names of deleted programs out again: what the device remembers of
    // one effect's programs (uniform locations, values sent) must not be taken for a later
    // effect's. The third text moves the device's uniforms to other locations.
    const std::string strPixel = "@pixel\nvec4 MainPS()\n{\n    return vD0;\n}\n"
                                 "@technique TMain\n@pass P0 vertex=MainVS pixel=MainPS\n";
    const std::string strPlain =
        "@vertex\nvoid MainVS()\n{\n    oPos = vec4(POSITION.xyz, 1.0);\n    vD0 = COLOR0;\n}\n" + strPixel;
    const std::string strMoved = "@parameter float4 g_avExtra[8]\n@vertex\nvoid MainVS()\n{\n"
                                 "    oPos = vec4(POSITION.xyz, 1.0) + g_avExtra[int(COLOR0.a * 7.0)];\n"
                                 "    vD0 = COLOR0;\n}\n" +
                                 strPixel;
    SVertex sVertex;
    // Alpha is 0xff, so COLOR0.a is 1 and the moved text picks element int(7.0) = 7, the last of
    // its eight. That array is never set here, and the expected colour is the same as for the
    // plain text.
    sVertex.dwDiffuse = 0xff40c080;
    const std::vector<SVertex> vQuad = Quad(-1, -1, 2, 2, sVertex); // clip space covering the target
    // Kept because the loop replaces s_pEffect, and the fixture's own effect has to return to it.
    CEffect* const pShared = s_pEffect;
    // The plain text runs twice in a row for the case of an identical program under a reused name.
    // The moved text then shifts the uniform locations, and the last plain run shifts them back.
    for (const std::string* pText : {&strPlain, &strPlain, &strMoved, &strPlain})
    {
        SCOPED_TRACE(pText == &strPlain ? "plain text" : "text with more uniforms");
        CEffect* pEffect = nullptr;
        ASSERT_TRUE(SUCCEEDED(D3DXCreateEffect(&Device(), pText->c_str(), static_cast<UINT>(pText->size() + 1), NULL,
                                               NULL, 0, NULL, &pEffect, NULL)));
        // Draw takes its effect from s_pEffect, so the new effect has to be in place before the
        // call.
        s_pEffect = pEffect;
        const std::vector<std::uint32_t> vDrawn = Draw("TMain", vQuad);
        // An alpha test that passes nothing reaches the program through the device's uniforms.
        Device().SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        // With this function no pixel passes, so an empty target shows that the state reached the
        // new program. If it went to old uniform locations, the quad would still appear.
        Device().SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_NEVER);
        const std::vector<std::uint32_t> vRejected = Draw("TMain", vQuad);
        // Switched off again, or the next round's first draw would be rejected as well.
        Device().SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        // Restored before the release and before the checks, so s_pEffect does not point to a
        // released effect when a later test uses it.
        s_pEffect = pShared;
        pEffect->Release();
        // A second pixel, at 0, 15, is read as well, to show that the quad covers more than one
        // spot with the vertex colour.
        EXPECT_EQ(At(vDrawn, 8, 8), 0xff40c080u) << std::hex << At(vDrawn, 8, 8);
        EXPECT_EQ(At(vDrawn, 0, 15), 0xff40c080u) << std::hex << At(vDrawn, 0, 15);
        // Zero means that nothing was written at this pixel.
        EXPECT_EQ(At(vRejected, 8, 8), 0u) << std::hex << At(vRejected, 8, 8);
    }
}
