// The device's quick paths give the pictures of the plain ones: draws from memory appended to
// one stream buffer (across its refills and larger than it), and mip levels a render-to-
// surface scene asks for, built when first sampled but always from the content they belong to.
#include "GlFixture.h"

#include "platform/gfx/Utility.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct SColourVertex
{
    float x, y, z;
    D3DCOLOR c;
};
struct STexVertex
{
    float x, y, z, u, v;
};
constexpr DWORD c_dwColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

class CStreamTest : public CGlTest
{
protected:
    // One pixel showing the whole texture: its smallest level, sampled with the mip filter.
    std::uint32_t SmallestLevel(CGfxTexture* pTexture)
    {
        Clear();
        PixelProjection();
        m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        m_pDevice->SetTexture(0, pTexture);
        m_pDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
        const STexVertex av[4] = {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}};
        m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(STexVertex));
        m_pDevice->SetTexture(0, nullptr);
        return Pixel(0, 0);
    }
    // Fills the 16 x 16 target in a render-to-surface scene that ends with a mip filter.
    void Scene(CGfxRenderToSurface* pRts, CGfxSurface* pSurface, D3DCOLOR c)
    {
        ASSERT_EQ(pRts->BeginScene(pSurface, nullptr), D3D_OK);
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, c, 1.0f, 0);
        ASSERT_EQ(pRts->EndScene(D3DX_FILTER_BOX), D3D_OK);
    }
};
} // namespace

TEST_F(CStreamTest, DrawsFromMemoryKeepTheirVerticesAcrossStreamRefills)
{
    PixelProjection();
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    m_pDevice->SetFVF(c_dwColourFvf);
    Clear();
    // 20,000 one-pixel quads (16 bytes a vertex) pass the stream buffer's size a few times,
    // with lists and fans of other strides in between; the last quad at each pixel shows.
    const D3DCOLOR c_acColours[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffff00};
    int nDraws = 0;
    for (int n = 0; n < 20000; ++n)
    {
        const float x = static_cast<float>(n % 64), y = static_cast<float>((n / 64) % 64);
        const D3DCOLOR c = c_acColours[(n / 4096) % 4];
        const SColourVertex av[4] = {{x, y, 0, c}, {x + 1, y, 0, c}, {x + 1, y + 1, 0, c}, {x, y + 1, 0, c}};
        if (n % 3 == 0)
        {
            const WORD aw[6] = {0, 1, 2, 0, 2, 3};
            m_pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, aw, D3DFMT_INDEX16, av,
                                              sizeof(SColourVertex));
        }
        else
            m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(SColourVertex));
        ++nDraws;
    }
    // Quad n covers pixel (n % 64, (n / 64) % 64); the last of 20,000 to touch a pixel wins.
    m_pDevice->ReadBackBuffer(m_vPixels);
    int nWrong = 0;
    for (unsigned y = 0; y < c_uiHeight; ++y)
        for (unsigned x = 0; x < c_uiWidth; ++x)
        {
            int nLast = static_cast<int>(y * 64 + x);
            while (nLast + 4096 < nDraws)
                nLast += 4096;
            nWrong += m_vPixels[y * c_uiWidth + x] != c_acColours[(nLast / 4096) % 4];
        }
    EXPECT_EQ(nWrong, 0);

    // One draw larger than the stream buffer: 90,000 vertices of 16 bytes, 30,000 triangles.
    std::vector<SColourVertex> v;
    for (int n = 0; n < 30000; ++n)
    {
        const float x = static_cast<float>(n % 64);
        const D3DCOLOR c = n == 29999 ? 0xff00ffff : 0xff808080;
        v.push_back({x, 0, 0, c});
        v.push_back({x + 1, 0, 0, c});
        v.push_back({x, 64, 0, c});
    }
    Clear();
    ASSERT_EQ(m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 30000, v.data(), sizeof(SColourVertex)), D3D_OK);
    EXPECT_EQ(Pixel(29999 % 64, 2), 0xff00ffffu) << "the last triangle of the large draw";
    EXPECT_EQ(Pixel(0, 2), 0xff808080u);
}

TEST_F(CStreamTest, SceneMipLevelsFollowTheContentTheyBelongTo)
{
    const SRenderTarget cTarget(*m_pDevice, 16, 0);
    ASSERT_TRUE(cTarget.Valid());
    const auto& [pTarget, pSurface, pRts] = cTarget;

    // Two scenes, then a look: the levels show the second.
    Scene(pRts, pSurface, 0xffff0000);
    Scene(pRts, pSurface, 0xff0000ff);
    EXPECT_EQ(SmallestLevel(pTarget), 0xff0000ffu);

    // A scene, then a level written directly: the written level stays.
    Scene(pRts, pSurface, 0xff00ff00);
    const std::vector<std::uint32_t> vLast(1, 0xffffff00u);
    pTarget->UploadLevel(pTarget->GetLevelCount() - 1, vLast.data());
    EXPECT_EQ(SmallestLevel(pTarget), 0xffffff00u);

    // A scene, then drawing into the target outside a scene: the levels keep the scene's content.
    Scene(pRts, pSurface, 0xffff00ff);
    CGfxSurface* pBack = nullptr;
    ASSERT_EQ(m_pDevice->GetRenderTarget(0, &pBack), D3D_OK);
    ASSERT_EQ(m_pDevice->SetRenderTarget(0, pSurface), D3D_OK);
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff00ffff, 1.0f, 0);
    ASSERT_EQ(m_pDevice->SetRenderTarget(0, pBack), D3D_OK);
    pBack->Release();
    EXPECT_EQ(SmallestLevel(pTarget), 0xffff00ffu);

}
