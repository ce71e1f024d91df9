/*
 * Keeps one offscreen context, device, effect and 16 x 16 render-target texture in statics that a
 * whole test suite shares, and puts them into a plain state before each test. Set-up builds them
 * in the order context, device, effect, target and records a failure in s_strError; the per-test
 * SetUp turns that into a failed test before touching the pointers. Draw switches the device to
 * the texture, lets DrawOnly clear and draw, reads the pixels and switches back. Textures and
 * shaders made for a test are held in m_vpResources and released after it.
 */
#include "EffectFixture.h"

#include "gfx/GlRequired.h"

#include <algorithm>
#include <cstdlib>

std::unique_ptr<COffscreenContext> CEffectTest::s_pContext;
std::unique_ptr<CDevice> CEffectTest::s_pDevice;
CEffect* CEffectTest::s_pEffect = nullptr;
CGfxTexture* CEffectTest::s_pTarget = nullptr;
CGfxSurface* CEffectTest::s_pTargetSurface = nullptr;
std::string CEffectTest::s_strError;

void CEffectTest::SetUpTestSuite()
{
    // Mesa hands out ever new GL names unless told to reuse freed ones, as other drivers do;
    // reuse shows state kept for a deleted program that a new one inherits by mistake.
    setenv("force_gl_names_reuse", "true", 0);
    s_pContext = std::make_unique<COffscreenContext>(c_uiSize, c_uiSize);
    if (!s_pContext->Valid())
    {
        s_strError = "no offscreen GL context: " + s_pContext->Error();
        return;
    }
    s_pDevice = std::make_unique<CDevice>(c_uiSize, c_uiSize);
    CGfxCodeBuffer* pErrors = nullptr;
    // sizeof yields the length of the text only while pszArbolixShaders is an array; a pointer
    // would give the size of the pointer. The same holds in EffectPixelShader.
    HRESULT hr = D3DXCreateEffect(s_pDevice.get(), pszArbolixShaders, sizeof(pszArbolixShaders), NULL, NULL, 0, NULL,
                                  &s_pEffect, &pErrors);
    if (FAILED(hr))
    {
        s_strError = "the effect does not compile:\n";
        if (pErrors)
            s_strError += static_cast<const char*>(pErrors->GetBufferPointer());
    }
    if (pErrors)
        pErrors->Release();
    // The || stops at the first failure, so s_pTarget is not dereferenced when CreateTexture
    // fails. s_pTargetSurface then stays null, which SetUp checks.
    if (FAILED(s_pDevice->CreateTexture(c_uiSize, c_uiSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                        &s_pTarget, nullptr)) ||
        FAILED(s_pTarget->GetSurfaceLevel(0, &s_pTargetSurface)))
        s_strError += "no render-target texture\n";
}

void CEffectTest::TearDownTestSuite()
{
    // The resources go before the device and the device before the context, as deleting GL objects
    // needs a live context. Entries are null where set-up stopped early.
    for (CGfxResource* pResource : std::initializer_list<CGfxResource*>{s_pEffect, s_pTargetSurface, s_pTarget})
        if (pResource)
            pResource->Release();
    // The statics outlive the suite, and another suite built on this fixture runs set-up again; a
    // stale pointer would pass the null checks in SetUp.
    s_pEffect = nullptr;
    s_pTargetSurface = nullptr;
    s_pTarget = nullptr;
    s_pDevice.reset();
    s_pContext.reset();
}

void CEffectTest::SetUp()
{
    // FAIL and ASSERT_NE return from this function, so the Device() and Effect() calls below never
    // dereference a null pointer.
    if (!s_pContext || !s_pContext->Valid())
        FAIL() << NoGlDriverMessage(s_strError);
    ASSERT_NE(s_pEffect, nullptr) << s_strError;
    ASSERT_NE(s_pTargetSurface, nullptr) << s_strError;
    // Plain states: every draw reaches the target unchanged unless a test asks otherwise.
    CDevice& cDevice = Device();
    cDevice.SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    cDevice.SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    cDevice.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    cDevice.SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    cDevice.SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    cDevice.SetRenderState(D3DRS_FOGENABLE, FALSE);
    cDevice.SetRenderState(D3DRS_FOGCOLOR, 0);
    D3DXMATRIX mProjection = PixelProjection();
    Effect().SetMatrix("g_mWorldViewProjection", &mProjection);
    // The textures and shaders of earlier tests are gone.
    for (const char* szTexture :
         {"g_texCompositeShadowMap", "g_texCompositeLeafMap", "g_texProjectedShadowMap", "g_texBark",
          "g_texBranchNormalMap", "g_texMeshNormalMap", "g_texLayer0", "g_texSphereMap", "g_texTerrain0",
          "g_texTerrain1", "g_texTerrain2", "g_texTerrainShadow", "g_texGrass"})
        ASSERT_TRUE(SUCCEEDED(Effect().SetTexture(szTexture, nullptr))) << szTexture;
    for (const char* szShader : {"g_psTerrain", "g_psGrass"})
        ASSERT_TRUE(SUCCEEDED(Effect().SetPixelShader(szShader, nullptr))) << szShader;
    for (DWORD dwStage = 0; dwStage < 16; ++dwStage)
        cDevice.SetTexture(dwStage, nullptr);
}

void CEffectTest::TearDown()
{
    for (CGfxResource* pResource : m_vpResources)
        pResource->Release();
    m_vpResources.clear();
}

// With fW 1, x 0 goes to -1 and x 16 to 2 * 16 / 16 - 1 = 1, while y 0 goes to 1, the top. All
// terms but the depth grow with fW, so the divide by w gives the same place for a different fW.
// The elements left out must be zero from the default constructor: with m(2, 2) zero, vertex z has
// no effect on the clip depth.
D3DXMATRIX CEffectTest::PixelProjection(float fDepth, float fW)
{
    D3DXMATRIX m;
    m(0, 0) = 2.0f * fW / c_uiSize;
    m(1, 1) = -2.0f * fW / c_uiSize;
    m(3, 0) = -fW;
    m(3, 1) = fW;
    m(3, 2) = fDepth;
    m(3, 3) = fW;
    return m;
}

D3DXMATRIX CEffectTest::Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

D3DXMATRIX CEffectTest::Translation(float fX, float fY, float fZ)
{
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, fX, fY, fZ);
    return m;
}

D3DXMATRIX CEffectTest::Scaling(float fScale)
{
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, fScale, fScale, fScale);
    return m;
}

CGfxTexture* CEffectTest::Texture(UINT uiWidth, UINT uiHeight, std::initializer_list<D3DCOLOR> lTexels)
{
    CGfxTexture* pTexture = nullptr;
    EXPECT_TRUE(SUCCEEDED(
        Device().CreateTexture(uiWidth, uiHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr)));
    std::vector<std::uint32_t> vTexels(lTexels);
    // Missing texels become 0, transparent black, and surplus ones are dropped, so the upload gets
    // exactly width x height values.
    vTexels.resize(static_cast<std::size_t>(uiWidth) * uiHeight);
    pTexture->UploadLevel(0, vTexels.data());
    m_vpResources.push_back(pTexture);
    return pTexture;
}

std::vector<SVertex> CEffectTest::Quad(float fX0, float fY0, float fX1, float fY1, const SVertex& sTemplate)
{
    std::vector<SVertex> vVertices(4, sTemplate);
    const float afCorners[4][2] = {{fX0, fY0}, {fX1, fY0}, {fX0, fY1}, {fX1, fY1}};
    for (int i = 0; i < 4; ++i)
    {
        vVertices[i].afPosition[0] = afCorners[i][0];
        vVertices[i].afPosition[1] = afCorners[i][1];
    }
    return vVertices;
}

std::vector<std::uint32_t> CEffectTest::Draw(const char* szTechnique, const std::vector<SVertex>& vVertices)
{
    // Into a texture, whose pixels keep their alpha (the back buffer has none).
    CGfxSurface* pBackBuffer = nullptr;
    EXPECT_TRUE(SUCCEEDED(Device().GetRenderTarget(0, &pBackBuffer)));
    EXPECT_TRUE(SUCCEEDED(Device().SetRenderTarget(0, s_pTargetSurface)));
    DrawOnly(szTechnique, vVertices);
    std::vector<std::uint32_t> vPixels;
    EXPECT_TRUE(SUCCEEDED(Device().ReadSurface(s_pTargetSurface, vPixels)));
    Device().SetRenderTarget(0, pBackBuffer);
    if (pBackBuffer)
        pBackBuffer->Release();
    EXPECT_EQ(vPixels.size(), static_cast<std::size_t>(c_uiSize) * c_uiSize);
    // After a failed read the vector may be short; padding it keeps At inside its bounds.
    vPixels.resize(static_cast<std::size_t>(c_uiSize) * c_uiSize);
    return vPixels;
}

void CEffectTest::DrawOnly(const char* szTechnique, const std::vector<SVertex>& vVertices)
{
    CDevice& cDevice = Device();
    CEffect& cEffect = Effect();
    cDevice.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x00000000, 1.0f, 0);
    EXPECT_TRUE(SUCCEEDED(cDevice.BeginScene()));
    UINT uiPasses = 0;
    EXPECT_TRUE(SUCCEEDED(cEffect.SetTechnique(szTechnique))) << szTechnique;
    EXPECT_TRUE(SUCCEEDED(cEffect.Begin(&uiPasses, 0)));
    EXPECT_EQ(uiPasses, 1u);
    EXPECT_TRUE(SUCCEEDED(cEffect.BeginPass(0)));
    EXPECT_TRUE(SUCCEEDED(cDevice.SetFVF(c_dwVertexFvf)));
    // A strip of n vertices holds n - 2 triangles: 4 give 2. The unsigned subtraction wraps below
    // two vertices. The stride, sizeof(SVertex), is 12 + 12 + 4 + 64 = 92 bytes and must match
    // c_dwVertexFvf.
    EXPECT_TRUE(SUCCEEDED(cDevice.DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, static_cast<UINT>(vVertices.size() - 2),
                                                  vVertices.data(), sizeof(SVertex))));
    EXPECT_TRUE(SUCCEEDED(cEffect.EndPass()));
    EXPECT_TRUE(SUCCEEDED(cEffect.End()));
    EXPECT_TRUE(SUCCEEDED(cDevice.EndScene()));
}

// Returns null after a non-fatal failure when the compile fails. The shader belongs to
// m_vpResources, so the caller must not release it.
CGfxPixelShader* CEffectTest::EffectPixelShader(const char* szFunction)
{
    CGfxCodeBuffer* pCode = nullptr;
    EXPECT_TRUE(SUCCEEDED(D3DXCompileShader(pszArbolixShaders, sizeof(pszArbolixShaders), NULL, NULL, szFunction,
                                            "ps_2_0", 0, &pCode, NULL, NULL)))
        << szFunction;
    if (!pCode)
        return nullptr;
    CGfxPixelShader* pShader = nullptr;
    EXPECT_TRUE(SUCCEEDED(Device().CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &pShader)));
    pCode->Release();
    if (pShader)
        m_vpResources.push_back(pShader);
    return pShader;
}
