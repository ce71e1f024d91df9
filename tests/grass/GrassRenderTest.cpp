// Grass drawn from walking height over flat ground: it covers the ground near the camera,
// thins out over the fade band and never shows beyond the far distance.
#include "terrain/TerrainFixture.h"

#include "core/FrameStats.h"
#include "core/ProcessRandom.h"
#include "grass/Grass.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/EffectText.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr unsigned c_uiW = 320, c_uiH = 240;
constexpr D3DCOLOR c_cClear = 0xff440044;

class CNoShadows : public IGrassTerrain
{
public:
    int LocateTerrainRegion(float, float) const override { return 0; }
    bool TerrainRegionShadow(int, CGfxTexture*&, int&, float[2], float[2]) const override { return false; }
};

TEST(GrassRender, CoversTheNearGroundAndEndsAtTheFarDistance)
{
    COffscreenContext cContext(c_uiW, c_uiH);
    ASSERT_TRUE(cContext.Valid()) << "no offscreen GL: " << cContext.Error();
    CDevice cDevice(c_uiW, c_uiH);
    CKelDx9::SetDevice(&cDevice);
    CEffect* pEffect = CreateArbolixEffect(&cDevice);
    ASSERT_NE(pEffect, nullptr);

    ProcessSrand(3);
    const auto pDir = TestDataDir("grass_render");
    UseEnvironment(pDir, "grass_far_lod 60\ngrass_fade_lod 20\ngrass_density 1500\ntex1_filename ground.dds\n"
                         "begin_blade\ntexcoords 0 1 0 1\nsize 0.6 0.8 1.2 1.6\nfreq 1\nsway 0.2\nend_blade\n");
    // A flat field of grass at height 0, 600 feet across.
    WriteHeightMap(pDir, 2, 2, {{255, 0, 255, 128}, {255, 0, 255, 128}, {255, 0, 255, 128}, {255, 0, 255, 128}});
    SetTerrainBounds(-300, -300, -1, 300, 300, 1);
    {
        const unsigned char acTga[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 40, 160, 60};
        std::FILE* pFile = std::fopen((pDir / "ground.tga").c_str(), "wb");
        std::fwrite(acTga, 1, sizeof acTga, pFile);
        std::fclose(pFile);
    }
    const float afMin[3] = {-300, -300, -1}, afMax[3] = {300, 300, 1};
    CPratumRT::ResetClassState();
    CPratumRT::SetRegionGrid(afMin, afMax, 300);
    CPratumRT::SetLodParams(60, 20);
    CPratumRT::SetPerspective(float(c_uiW) / c_uiH, 40.0f);

    // Camera 6 feet up looking level along +y.
    const float afEye[3] = {0, 0, 6};
    D3DXVECTOR3 vEye(0, 0, 6), vAt(0, 1, 6), vUp(0, 0, 1);
    D3DXMATRIX mView, mProjection, mViewProjection;
    D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
    D3DXMatrixPerspectiveFovRH(&mProjection, 0.6981317f, float(c_uiW) / c_uiH, 1.0f, 5000.0f);
    D3DXMatrixMultiply(&mViewProjection, &mView, &mProjection);
    CPratumRT::SetCamera(afEye, reinterpret_cast<const float*>(&mView));

    CPratumWrapper cGrass;
    cGrass.CreateRegions();

    CGfxTexture* pBlade = nullptr;
    CGfxTexture* pWhite = nullptr;
    ASSERT_EQ(cDevice.CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pBlade, nullptr), D3D_OK);
    ASSERT_EQ(cDevice.CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pWhite, nullptr), D3D_OK);
    const std::uint32_t uiWhite = 0xffffffff;
    pBlade->UploadLevel(0, &uiWhite);
    pWhite->UploadLevel(0, &uiWhite);

    const std::array<float, 16> afCorners = UnitizedBillboard();
    const float afAmbient[3] = {0.3f, 0.3f, 0.3f};
    pEffect->SetMatrix("g_mWorldViewProjection", &mViewProjection);
    pEffect->SetTexture("g_texGrass", pBlade);
    pEffect->SetTexture("g_texTerrainShadow", pWhite);
    pEffect->SetVectorArray("g_avUnitizedBillboard", reinterpret_cast<const D3DXVECTOR4*>(afCorners.data()), 4);
    pEffect->SetFloat("g_fFarLOD", 60.0f);
    pEffect->SetFloat("g_fShrinkTransitionLength", 20.0f);
    pEffect->SetFloatArray("g_vGlobalWindDirection", CPratumWrapper::GetWindDirection(), 3);
    pEffect->SetFloat("g_fGlobalWindEffectPeriod", 0.1f);
    pEffect->SetFloat("g_fGrassSaturation", 1.0f);
    pEffect->SetFloatArray("g_vGlobalAmbient", afAmbient, 3);

    cDevice.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    std::vector<std::uint32_t> vPixels;
    SFrameStats sStats;
    auto Draw = [&] {
        cDevice.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, c_cClear, 1.0f, 0);
        cDevice.BeginScene();
        cGrass.UpdateRegions();
        sStats = SFrameStats();
        cGrass.Render(sStats, pEffect, CNoShadows(), false, false);
        cDevice.EndScene();
        cDevice.ReadBackBuffer(vPixels);
    };
    auto Covered = [&](unsigned y) {
        int n = 0;
        for (unsigned x = 0; x < c_uiW; ++x)
            n += vPixels[y * c_uiW + x] != c_cClear;
        return n / float(c_uiW);
    };
    auto TopRow = [&] {
        unsigned y = 0;
        while (y < c_uiH && Covered(y) == 0.0f)
            ++y;
        return y;
    };
    // Without the shader's fade (its far distance pushed away) the grass ends where the
    // field's far plane culls it; with it, blades shrink away before that.
    pEffect->SetFloat("g_fFarLOD", 1000.0f);
    Draw();
    const unsigned yTopUnfaded = TopRow();
    pEffect->SetFloat("g_fFarLOD", 60.0f);
    Draw();
    const unsigned yTopFaded = TopRow();
    if (const char* szDir = std::getenv("LUMERIA_SAVE_FRAMES"))
    {
        std::vector<unsigned char> vRgb;
        for (std::uint32_t c : vPixels)
            vRgb.insert(vRgb.end(), {static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 8),
                                     static_cast<unsigned char>(c)});
        stbi_write_png((std::string(szDir) + "/grass.png").c_str(), c_uiW, c_uiH, 3, vRgb.data(), c_uiW * 3);
    }
    EXPECT_GT(sStats.m_nGrassTriangles, 10000);
    EXPECT_GT(sStats.m_nDrawCalls, 10);
    // Rows of the ground a few feet ahead are covered.
    const float f = (c_uiH / 2) / std::tan(0.3490658f);
    // Ground 12 feet ahead lies below the view (26.6 degrees down, the view reaches 20):
    // the bottom row, about 16.5 feet ahead, is the nearest ground in the frame.
    const unsigned yNear = std::min(c_uiH - 1, c_uiH / 2 + unsigned(f * 6 / 12));
    EXPECT_GT(Covered(yNear), 0.9f);
    // Nothing beyond the far distance: even the tallest blade at 80 feet reaches no higher
    // than this row, and every row above it (the horizon included) keeps the clear colour.
    const unsigned yFar = c_uiH / 2 + unsigned(f * (6 - 1.6f) / 80) - 1;
    EXPECT_GT(yTopUnfaded, yFar);
    // The fade band: the grass thins out before the far plane, ending nearer than 75 feet.
    EXPECT_GT(yTopFaded, yTopUnfaded + 1);
    EXPECT_GE(yTopFaded, c_uiH / 2 + unsigned(f * (6 - 1.6f) / 75));
    // Blades take the image map's colour: green dominates.
    const std::uint32_t c = vPixels[(c_uiH - 5) * c_uiW + c_uiW / 2];
    EXPECT_GT((c >> 8) & 0xff, (c >> 16) & 0xff);

    pBlade->Release();
    pWhite->Release();
    pEffect->Release();
    CKelDx9::SetDevice(nullptr);
    SetFatalErrorHandler(nullptr);
}
} // namespace
