// Lightmap pools, region lightmaps, object planes and caster images on an offscreen device.
#include "gfx/GlFixture.h"

#include "core/ErrorReport.h"
#include "core/ProcessRandom.h"
#include "render/KelDx9.h"
#include "render/ShadowCaster.h"
#include "render/Shadows.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
class CShadowsTest : public CGlTest
{
protected:
    void SetUp() override
    {
        CGlTest::SetUp();
        if (!m_pDevice)
            return;
        CKelDx9::SetDevice(m_pDevice.get());
        SetFatalErrorHandler([](const std::string& strText) { throw SFatalErrorException{strText}; });
        SetSun(0.70710677f, 0.70710677f);
        // A solid shadow image: full density everywhere.
        m_pDevice->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pSolid, nullptr);
        std::vector<std::uint32_t> vTexels(16, 0xff000000u);
        m_pSolid->UploadLevel(0, vTexels.data());
    }
    void TearDown() override
    {
        if (m_pSolid)
            m_pSolid->Release();
        SetFatalErrorHandler(nullptr);
        CKelDx9::SetDevice(nullptr);
        CGlTest::TearDown();
    }
    static void SetSun(float fX, float fZ)
    {
        float afRecord[16] = {fX, 0.0f, fZ, 1, 1, 1, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0.0f, 1, 0, 0};
        SetLightRecord(0, afRecord);
        GetLightTable().m_abEnabled[0] = 1;
    }
    std::vector<std::uint32_t> Read(const CLightmap& cLightmap)
    {
        std::vector<std::uint32_t> v;
        m_pDevice->ReadSurface(cLightmap.m_pSurface, v);
        return v;
    }
    static std::uint32_t At(const std::vector<std::uint32_t>& v, unsigned uiSize, float fU, float fV)
    {
        const unsigned x = std::min(uiSize - 1, static_cast<unsigned>(fU * uiSize));
        const unsigned y = std::min(uiSize - 1, static_cast<unsigned>(fV * uiSize));
        return v[y * uiSize + x];
    }

    // Draws a white vertical sheet at x = 0 over y 0..2 and z from fZ0 to fZ1: half of a caster.
    std::function<void()> Sheet(float fZ0, float fZ1)
    {
        CDevice* pDevice = m_pDevice.get();
        return [pDevice, fZ0, fZ1]() {
            struct SV
            {
                float x, y, z;
                D3DCOLOR c;
            };
            const SV asQuad[4] = {{0, 0, fZ0, 0xffffffff}, {0, 2, fZ0, 0xffffffff}, {0, 2, fZ1, 0xffffffff},
                                  {0, 0, fZ1, 0xffffffff}};
            D3DXMATRIX m;
            D3DXMatrixIdentity(&m);
            pDevice->SetTransform(D3DTS_WORLD, &m);
            pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
            pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asQuad, sizeof(SV));
        };
    }

    CGfxTexture* m_pSolid = nullptr;
};

TEST_F(CShadowsTest, PoolsCutTexturesIntoPlanesAndRecycleThem)
{
    // Split: 128 pixels in cells of 32 = 16 cells x 3 channels.
    CLightmapPool cSplit(32, 32, 128, true);
    CLightmapPlane* pFirst = cSplit.AllocatePlane();
    EXPECT_EQ(cSplit.LightmapCount(), 1u);
    EXPECT_EQ(cSplit.FreeCount(), 47u);
    // The last pushed: channel 2 of the last cell.
    EXPECT_EQ(pFirst->m_ePlane, 2);
    EXPECT_FLOAT_EQ(pFirst->m_fUlo, 0.75f);
    EXPECT_FLOAT_EQ(pFirst->m_fUhi, 1.0f);
    EXPECT_FLOAT_EQ(pFirst->m_fVlo, 0.75f);
    EXPECT_FLOAT_EQ(pFirst->m_fVhi, 1.0f);
    EXPECT_EQ(pFirst->m_pLightmap->m_uiSize, 128u);
    CLightmapPlane* pSecond = cSplit.AllocatePlane();
    EXPECT_EQ(pSecond->m_ePlane, 1);
    EXPECT_EQ(pSecond->m_pLightmap, pFirst->m_pLightmap);
    cSplit.ReleasePlane(pFirst);
    EXPECT_EQ(cSplit.AllocatePlane(), pFirst);
    for (int n = 0; n < 46; ++n)
        cSplit.AllocatePlane();
    EXPECT_EQ(cSplit.LightmapCount(), 1u);
    cSplit.AllocatePlane();
    EXPECT_EQ(cSplit.LightmapCount(), 2u);

    // Unsplit: one texture of the cell size per rectangle, with the channels asked for.
    struct SCase
    {
        int nChannels;
        std::size_t uiFreeAfterOne;
    };
    for (const SCase& c : {SCase{3, 2u}, SCase{1, 0u}})
    {
        CLightmapPool cWhole(16, 16, 256, false, c.nChannels);
        CLightmapPlane* p = cWhole.AllocatePlane();
        EXPECT_EQ(cWhole.FreeCount(), c.uiFreeAfterOne);
        EXPECT_EQ(p->m_ePlane, c.nChannels - 1);
        EXPECT_EQ(p->m_pLightmap->m_uiSize, 16u);
        EXPECT_FLOAT_EQ(p->m_fUlo, 0.0f);
        EXPECT_FLOAT_EQ(p->m_fUhi, 1.0f);
    }
}

TEST_F(CShadowsTest, PoolsRefuseSizesThatCannotWork)
{
    struct SCase
    {
        unsigned uiCell, uiTexture;
        bool bSplit;
    };
    for (const SCase& c : {SCase{0, 512, true}, SCase{0, 512, false}, SCase{1024, 512, true}})
        EXPECT_THROW(CLightmapPool(c.uiCell, c.uiCell, c.uiTexture, c.bSplit), SFatalErrorException)
            << c.uiCell << " in " << c.uiTexture;
}

TEST_F(CShadowsTest, RegionLightmapStampsInOneChannelOnlyAndStaysInItsCell)
{
    CLightmapPool cPool(32, 32, 64, true); // 2 x 2 cells
    CLightmapPlane* pBlue = cPool.AllocatePlane();  // cell (1, 1), channel 2
    CLightmapPlane* pGreen = cPool.AllocatePlane(); // same cell, channel 1
    ASSERT_EQ(pBlue->m_ePlane, 2);
    ASSERT_EQ(pGreen->m_ePlane, 1);
    // Region 0..100 x 0..100. A caster at (25, 50) shadows x 5..45, y 40..60 in blue; one at
    // (75, 50) shadows x 55..95 in green.
    const float afFoot[8] = {-20, -10, -20, 10, 20, 10, 20, -10};
    SShadowStamp sLeft{m_pSolid, afFoot, {25, 50, 0}};
    SShadowStamp sRight{m_pSolid, afFoot, {75, 50, 0}};
    // Start from black everywhere so untouched channels and cells show.
    {
        m_pDevice->SetRenderTarget(0, pBlue->m_pLightmap->m_pSurface);
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.0f, 0);
        CGfxSurface* pBack = nullptr;
        m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
        m_pDevice->SetRenderTarget(0, pBack);
        pBack->Release();
    }
    CShadows::RenderRegionLightmap(0, 0, 100, 100, {sLeft}, *pBlue);
    CShadows::RenderRegionLightmap(0, 0, 100, 100, {sRight}, *pGreen);
    const std::vector<std::uint32_t> v = Read(*pBlue->m_pLightmap);
    // The cell covers u, v 0.5..1; region point (x, y) sits at u = 0.5 + x / 200, v = 0.5 + y / 200.
    auto at = [&](float x, float y) { return At(v, 64, 0.5f + x / 200.0f, 0.5f + y / 200.0f); };
    EXPECT_EQ(Red(at(25, 50)), 0) << "red is no plane's: untouched";
    EXPECT_LT(Blue(at(25, 50)), 20) << "left shadow in blue";
    EXPECT_GT(Green(at(25, 50)), 235) << "left shadow not in green";
    EXPECT_LT(Green(at(75, 50)), 20) << "right shadow in green";
    EXPECT_GT(Blue(at(75, 50)), 235) << "right shadow not in blue";
    EXPECT_GT(Blue(at(50, 90)), 235);
    EXPECT_GT(Green(at(50, 90)), 235);
    // Other cells keep their black.
    EXPECT_EQ(At(v, 64, 0.25f, 0.25f) & 0xffffffu, 0u);
    EXPECT_EQ(At(v, 64, 0.75f, 0.25f) & 0xffffffu, 0u);
}

TEST_F(CShadowsTest, CastersWithoutImagesAreSkippedAndStatesComeBack)
{
    CLightmapPool cPool(32, 32, 32, true);
    CLightmapPlane* p = cPool.AllocatePlane();
    const float afFoot[8] = {-50, -50, -50, 50, 50, 50, 50, -50};
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
    CShadows::RenderRegionLightmap(0, 0, 100, 100, {SShadowStamp{nullptr, afFoot, {50, 50, 0}}}, *p);
    const std::vector<std::uint32_t> v = Read(*p->m_pLightmap);
    EXPECT_GT(Blue(At(v, 32, 0.5f, 0.5f)), 235) << "no image, no stamp";
    DWORD dwValue = 0;
    struct SState
    {
        D3DRENDERSTATETYPE eState;
        DWORD dwExpected;
    };
    for (const SState& s : {SState{D3DRS_ZENABLE, D3DZB_TRUE}, SState{D3DRS_ZWRITEENABLE, TRUE},
                            SState{D3DRS_CULLMODE, D3DCULL_CCW}, SState{D3DRS_COLORWRITEENABLE, 0xf}})
    {
        m_pDevice->GetRenderState(s.eState, &dwValue);
        EXPECT_EQ(dwValue, s.dwExpected) << "state " << s.eState;
    }
}

TEST_F(CShadowsTest, ObjectPlaneTakesNeighbourShadowsAtTheirBase)
{
    // An object 2 x 2 x 10 feet standing on a hill at z = 100, a neighbour beside it whose
    // footprint covers the object's base. The object's base must read as shadowed, the top of
    // a region far from the footprint as lit.
    CLightmapPool cPool(32, 32, 512, false, 1);
    CLightmapPlane* p = cPool.AllocatePlane();
    const float afMin[3] = {-1, -1, 0}, afMax[3] = {1, 1, 10};
    const float afPos[3] = {0, 0, 100};
    const float afFoot[8] = {-3, -0.5f, -3, 0.5f, 3, 0.5f, 3, -0.5f}; // a strip along x through y = 0
    SShadowStamp sNeighbour{m_pSolid, afFoot, {0, 0, 100}};
    ASSERT_TRUE(CShadows::RenderShadowsOntoObject(afMin, afMax, afPos, {sNeighbour}, *p));
    const std::vector<std::uint32_t> v = Read(*p->m_pLightmap);
    auto project = [&](float x, float y, float z) {
        const D3DXMATRIX& m = p->m_matProjection; // used as M . p
        const float u = m(0, 0) * x + m(0, 1) * y + m(0, 2) * z + m(0, 3);
        const float w = m(1, 0) * x + m(1, 1) * y + m(1, 2) * z + m(1, 3);
        return std::pair{u, w};
    };
    // The box middle projects to the rectangle's middle.
    auto [uMid, vMid] = project(0, 0, 105);
    EXPECT_NEAR(uMid, 0.5f, 1e-4f);
    EXPECT_NEAR(vMid, 0.5f, 1e-4f);
    // The base centre lies in the strip's shadow; a point at the side (y = 0.9) does not.
    auto [uBase, vBase] = project(0, 0, 100.5f);
    EXPECT_LT(Red(At(v, 32, uBase, vBase)), 60) << "u " << uBase << " v " << vBase;
    auto [uSide, vSide] = project(0, 0.9f, 100.5f);
    EXPECT_GT(Red(At(v, 32, uSide, vSide)), 200) << "u " << uSide << " v " << vSide;
}

TEST_F(CShadowsTest, ObjectPlaneLooksAlongTheSun)
{
    // A ground shadow strip beside the object, away from the sun, 4 to 9 feet out. A point of
    // the object at height h reads the ground h x (sun x / sun z) feet further from the sun: high
    // up it lies in the strip's shadow, low down it does not. For a sun on either side, not at 45
    // degrees.
    for (float fSide : {1.0f, -1.0f})
    {
        const float fSunX = 0.9f * fSide, fSunZ = 0.45f; // the ground offset is twice the height
        float afRecord[16] = {fSunX, 0.0f, fSunZ, 1, 1, 1, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0.0f, 1, 0, 0};
        SetLightRecord(0, afRecord);
        CLightmapPool cPool(64, 64, 1024, false, 1);
        CLightmapPlane* p = cPool.AllocatePlane();
        const float afMin[3] = {-1, -1, 0}, afMax[3] = {1, 1, 6};
        const float afPos[3] = {0, 0, 0};
        const float afFoot[8] = {-9 * fSide, -2, -9 * fSide, 2, -4 * fSide, 2, -4 * fSide, -2};
        SShadowStamp sStrip{m_pSolid, afFoot, {0, 0, 0}};
        ASSERT_TRUE(CShadows::RenderShadowsOntoObject(afMin, afMax, afPos, {sStrip}, *p));
        const std::vector<std::uint32_t> v = Read(*p->m_pLightmap);
        auto shade = [&](float z) {
            const D3DXMATRIX& m = p->m_matProjection;
            const float u = m(0, 0) * 0 + m(0, 1) * 0 + m(0, 2) * z + m(0, 3);
            const float w = m(1, 0) * 0 + m(1, 1) * 0 + m(1, 2) * z + m(1, 3);
            return Red(At(v, 64, u, w));
        };
        EXPECT_LT(shade(3.25f), 60) << "sun x " << fSunX << ": 6.5 feet out, in the strip";
        EXPECT_GT(shade(0.5f), 200) << "sun x " << fSunX << ": 1 foot out, before the strip";
    }
    SetSun(0.70710677f, 0.70710677f);
}

TEST_F(CShadowsTest, CasterImageFacesTheFootprint)
{
    // A mesh caster box x -1..1, y -2..2, z 0..8 that draws only its +y half, high up: the
    // image must be dense at large u (y side) and small v (far from the sun, top) only.
    const float afMin[3] = {-1, -2, 0}, afMax[3] = {1, 2, 8};
    const auto fnDraw = Sheet(6.0f, 8.0f);
    ProcessSrand(7);
    const int nBefore = ProcessRand();
    ProcessSrand(7);
    CLightmap cImage;
    ASSERT_TRUE(RenderCasterLightmap(afMin, afMax, true, 64, nullptr, fnDraw, cImage));
    EXPECT_NE(ProcessRand(), nBefore) << "the 40 jitter draws advance the shared generator";
    const std::vector<std::uint32_t> v = Read(cImage);
    // The sheet at height 6..8 seen from a sun at 45 degrees: view height -0.707 x + 0.707 z
    // over the box's range; the top of the image is the high end.
    // It spans v 0.1 to 0.3 and u 0.5 to 1.
    EXPECT_GT(Alpha(At(v, 64, 0.75f, 0.2f)), 230);
    EXPECT_EQ(Alpha(At(v, 64, 0.25f, 0.2f)), 0) << "the -y half is empty";
    EXPECT_EQ(Alpha(At(v, 64, 0.75f, 0.6f)), 0) << "nothing low down";
    EXPECT_EQ(Red(At(v, 64, 0.75f, 0.2f)), 0) << "meshes are painted black";

    // A lower sun (26.6 degrees): the view height -0.447 x + 0.894 z spans -4.02..4.02 over the
    // box, the sheet 1.79..3.58, so it fills v 0.06 to 0.28.
    SetSun(0.89442719f, 0.44721360f);
    CLightmap cLow;
    ASSERT_TRUE(RenderCasterLightmap(afMin, afMax, true, 64, nullptr, fnDraw, cLow));
    const std::vector<std::uint32_t> vLow = Read(cLow);
    EXPECT_GT(Alpha(At(vLow, 64, 0.75f, 0.1f)), 230) << "the top of the sheet";
    EXPECT_GT(Alpha(At(vLow, 64, 0.75f, 0.22f)), 230);
    EXPECT_EQ(Alpha(At(vLow, 64, 0.75f, 0.4f)), 0) << "below the sheet";
    SetSun(0.70710677f, 0.70710677f);
}

TEST_F(CShadowsTest, StampedShadowKeepsTheCastersSideForASunOnEitherSide)
{
    // A caster that is solid only on its +y half (box y -2..2), painted from the sun and stamped
    // through its own footprint: the ground shadow must lie on the +y side of the instance, and
    // reach away from the sun, whichever side of x the sun stands on.
    struct SCase
    {
        float fSunX;
        float fShadowX; // a point halfway along the footprint, away from the sun
    };
    const float afBox[6] = {-1, -2, 0, 1, 2, 8};
    const auto fnDraw = Sheet(0.0f, 8.0f);
    struct CBox : CShadowCaster
    {
        CBox() : CShadowCaster(KIND_MESH, 0) {}
        void RenderIntoLightmap() override {}
    };
    for (const SCase& c : {SCase{0.70710677f, 46.0f}, SCase{-0.70710677f, 54.0f}})
    {
        SetSun(c.fSunX, 0.70710677f);
        CBox cCaster;
        cCaster.SetBoundingBox(afBox, {c.fSunX, 0.0f, 0.70710677f});
        CLightmap cImage;
        ASSERT_TRUE(RenderCasterLightmap(cCaster.GetBoxMin(), cCaster.GetBoxMax(), true, 64, nullptr, fnDraw, cImage));
        CLightmapPool cPool(64, 64, 64, false);
        CLightmapPlane* p = cPool.AllocatePlane();
        const SShadowStamp s{cImage.m_pTexture, cCaster.GetShadowFootprint(), {50, 50, 0}};
        CShadows::RenderRegionLightmap(0, 0, 100, 100, {s}, *p);
        const std::vector<std::uint32_t> v = Read(*p->m_pLightmap);
        auto channel = [&](float x, float y) {
            const std::uint32_t u = At(v, 64, x / 100.0f, y / 100.0f);
            return p->m_ePlane == 0 ? Red(u) : (p->m_ePlane == 1 ? Green(u) : Blue(u));
        };
        EXPECT_LT(channel(c.fShadowX, 51.0f), 60) << "sun x " << c.fSunX << ": the solid side shades its ground";
        EXPECT_GT(channel(c.fShadowX, 49.0f), 200) << "sun x " << c.fSunX << ": the empty side casts nothing";
        EXPECT_GT(channel(100.0f - c.fShadowX, 51.0f), 200) << "sun x " << c.fSunX << ": nothing towards the sun";
    }
}
} // namespace
