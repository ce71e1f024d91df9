// The overlay drawn on a real device: text crisp and inside the frame, the logo, marker,
// map and help page where their geometry puts them.
#include "app/Overlay.h"
#include "platform/framework/Font.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/KelDx9.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
class COverlayRender : public ::testing::TestWithParam<std::pair<unsigned, unsigned>>
{
protected:
    void SetUp() override
    {
        m_uiW = GetParam().first;
        m_uiH = GetParam().second;
        m_pContext = std::make_unique<COffscreenContext>(m_uiW, m_uiH);
        ASSERT_TRUE(m_pContext->Valid()) << "no offscreen GL: " << m_pContext->Error();
        m_pDevice = std::make_unique<CDevice>(m_uiW, m_uiH);
        CKelDx9::SetDevice(m_pDevice.get());
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_cBackground, 1.0f, 0);
    }
    void TearDown() override
    {
        m_pOverlay.reset();
        CKelDx9::SetDevice(nullptr);
        m_pDevice.reset();
        m_pContext.reset();
    }
    std::uint32_t Pixel(unsigned x, unsigned y) const { return m_vPixels.at(std::size_t(y) * m_uiW + x); }
    void Read()
    {
        m_pDevice->ReadBackBuffer(m_vPixels);
        if (const char* szDir = std::getenv("LUMERIA_SAVE_FRAMES"))
        {
            std::vector<unsigned char> vRgb;
            for (std::uint32_t c : m_vPixels)
                vRgb.insert(vRgb.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                         static_cast<unsigned char>(c)});
            const std::string strPath = std::string(szDir) + "/overlay_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name()[0] +
                                        std::to_string(m_uiW) + ".png";
            stbi_write_png(strPath.c_str(), int(m_uiW), int(m_uiH), 3, vRgb.data(), int(m_uiW * 3));
        }
    }
    // Pixels in a rectangle that differ from the background.
    int Changed(unsigned x0, unsigned y0, unsigned x1, unsigned y1) const
    {
        int n = 0;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = x0; x < x1; ++x)
                n += (Pixel(x, y) & 0xffffff) != (c_cBackground & 0xffffff);
        return n;
    }

    static constexpr D3DCOLOR c_cBackground = 0xff204060;
    unsigned m_uiW = 0, m_uiH = 0;
    std::unique_ptr<COffscreenContext> m_pContext;
    std::unique_ptr<CDevice> m_pDevice;
    std::unique_ptr<COverlay> m_pOverlay = std::make_unique<COverlay>();
    std::vector<std::uint32_t> m_vPixels;
};

TEST_P(COverlayRender, EverythingLandsInsideItsRectangle)
{
    m_pOverlay->CreateTextures(m_pDevice.get());
    ASSERT_TRUE(m_pOverlay->CreateFont(m_pDevice.get()));
    CGfxTexture* pMap = nullptr;
    ASSERT_EQ(m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pMap, nullptr), D3D_OK);
    const std::vector<std::uint32_t> vRed(16, 0xffff0000);
    pMap->UploadLevel(0, vRed.data());
    m_pOverlay->SetMap(pMap);

    SFrameStats sStats;
    sStats.m_nSceneTriangles = 1234567;
    SOverlayView sView;
    sView.m_nHudMode = 2;
    sView.m_bMap = true;
    m_pDevice->BeginScene();
    m_pOverlay->DrawOverlay(sView);
    m_pOverlay->DrawStatistics(sStats, sView);
    m_pDevice->EndScene();
    Read();

    const float W = float(m_uiW), H = float(m_uiH);
    // Text: fourteen lines from y = 5 to about 210, starting at x = 5, all inside the frame.
    const int nTextRows = Changed(0, 0, m_uiW / 2, 220);
    EXPECT_GT(nTextRows, 1500);
    EXPECT_EQ(Changed(0, 0, 4, 220), 0) << "text starts left of x = 5";
    // Crisp: glyph texels land one to one on pixels, so the hinted stems come out nearly
    // white; text drawn half a pixel off or filtered spreads each stem over two grey pixels.
    int nWhite = 0;
    for (unsigned y = 5; y < 215; ++y)
        for (unsigned x = 5; x < m_uiW / 3; ++x)
        {
            const std::uint32_t c = Pixel(x, y);
            nWhite += ((c >> 16) & 0xff) >= 0xe0 && ((c >> 8) & 0xff) >= 0xe0 && (c & 0xff) >= 0xe0;
        }
    EXPECT_GT(nWhite, 40);
    // Map: the red square at the top right, W / 6 on a side, 5 pixels from the edges.
    const unsigned m = unsigned(W / 6);
    EXPECT_EQ(Pixel(m_uiW - 5 - m / 4, 5 + m / 4) & 0xffffff, 0xff0000u);
    EXPECT_EQ(Pixel(m_uiW - 2, 5 + m / 2), c_cBackground);
    // Logo in the lower right corner, nothing of it outside its rectangle.
    const unsigned lx0 = unsigned(W - 0.341796875f * W - 0.0244140625f * W), ly0 = unsigned(H - 0.11393229f * H -
                                                                                           0.0244140625f * W);
    EXPECT_GT(Changed(lx0, ly0, m_uiW - 1, m_uiH - 1), 500);
    EXPECT_EQ(Changed(lx0, ly0 - 30, m_uiW, ly0 - 2), 0);
}

TEST_P(COverlayRender, HelpPageFillsItsBand)
{
    m_pOverlay->CreateTextures(m_pDevice.get());
    SOverlayView sView;
    sView.m_nHelpPage = 1;
    m_pDevice->BeginScene();
    m_pOverlay->DrawHelpPage(sView);
    m_pDevice->EndScene();
    Read();
    const unsigned uiTop = m_uiH / 2 - m_uiW / 4, uiBottom = m_uiH / 2 + m_uiW / 4;
    EXPECT_GT(Changed(0, uiTop, m_uiW, uiBottom), int(m_uiW * (uiBottom - uiTop)) / 2);
    if (uiTop > 2)
    {
        EXPECT_EQ(Changed(0, 0, m_uiW, uiTop - 1), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, COverlayRender,
                         ::testing::Values(std::make_pair(1280u, 1024u), std::make_pair(640u, 480u)));
} // namespace
