// Rendering through the device stand-in, offscreen on llvmpipe, checked by reading pixels back.
#include "DdsWriter.h"
#include "GlFixture.h"

#include "platform/gfx/EffectDevice.h"
#include "platform/gfx/Utility.h"

#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{
// The member order must match c_dwColourFvf: position, then the 32-bit diffuse colour. The size,
// 16 bytes, is passed as the stride.
struct SColourVertex
{
    float x, y, z;
    D3DCOLOR c;
};
constexpr DWORD c_dwColourFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;

// Position followed by one two-component texture coordinate, the order that c_dwTexFvf declares;
// 20 bytes without padding.
struct STexVertex
{
    float x, y, z, u, v;
};
constexpr DWORD c_dwTexFvf = D3DFVF_XYZ | D3DFVF_TEX1;

// A pixel-space rectangle as a fan of two triangles, clockwise on screen.
void Rect(CDevice& d, float x0, float y0, float x1, float y1, D3DCOLOR c, float z = 0.0f)
{
    // With one unit per pixel, a pixel is filled when its centre lies inside, so the right and
    // bottom edges are exclusive: 10 to 30 fills columns 10 to 29. The corner order is what makes
    // the fan clockwise with y pointing down.
    const SColourVertex av[4] = {{x0, y0, z, c}, {x1, y0, z, c}, {x1, y1, z, c}, {x0, y1, z, c}};
    d.SetFVF(c_dwColourFvf);
    d.DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(SColourVertex));
}

// A 2 x 2 texture: red, green on top, blue, white below; opaque.
CGfxTexture* QuadrantTexture(CDevice& d)
{
    // The caller gets the reference and must release it.
    CGfxTexture* p = nullptr;
    EXPECT_EQ(d.CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &p, nullptr), D3D_OK);
    const std::uint32_t auPixels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
    p->UploadLevel(0, auPixels);
    return p;
}

void TexturedRect(CDevice& d, float x0, float y0, float x1, float y1)
{
    // Coordinate (0, 0) goes to the top-left corner, so the texture's first row appears on top.
    // The vertices carry no colour, and the tests expect the texels to come through unchanged.
    const STexVertex av[4] = {{x0, y0, 0, 0, 0}, {x1, y0, 0, 1, 0}, {x1, y1, 0, 1, 1}, {x0, y1, 0, 0, 1}};
    d.SetFVF(c_dwTexFvf);
    d.DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(STexVertex));
}

std::string TempPath(const std::string& strName)
{
    // Each test uses its own file names, so tests running side by side do not overwrite each
    // other's files.
    return (std::filesystem::temp_directory_path() / ("lumeria_gfx_" + strName)).string();
}
} // namespace

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class CDeviceTest : public CGlTest
{
};

TEST_F(CDeviceTest, OrthographicPixelProjectionHitsExactPixels)
{
    Clear();
    PixelProjection();
    // The checks look at two opposite corners inside and at the nearest pixel beyond each edge. A
    // projection off by one pixel in either direction would fail at least one of them.
    Rect(*m_pDevice, 10, 20, 30, 25, 0xffff8000);
    EXPECT_EQ(Pixel(10, 20), 0xffff8000u);
    EXPECT_EQ(Pixel(29, 24), 0xffff8000u);
    EXPECT_EQ(Pixel(9, 20), 0xff000000u);
    EXPECT_EQ(Pixel(30, 20), 0xff000000u);
    EXPECT_EQ(Pixel(10, 19), 0xff000000u);
    EXPECT_EQ(Pixel(10, 25), 0xff000000u);
}

TEST_F(CDeviceTest, DepthTestKeepsTheNearerSurfaceWhateverTheOrder)
{
    Clear();
    PixelProjection();
    // Pixel projection maps z -1..1 to depth... near plane -1, far 1 (RH: view z = -depth).
    Rect(*m_pDevice, 0, 0, 32, 32, 0xffff0000, -0.5f); // farther
    Rect(*m_pDevice, 0, 0, 16, 16, 0xff00ff00, 0.5f);  // nearer, drawn last
    Rect(*m_pDevice, 8, 8, 24, 24, 0xff0000ff, -0.9f); // farthest, drawn last
    // Pixel (12, 12) lies in all three squares and keeps the nearest, green, although blue was
    // drawn after it. Pixel (20, 20) lies in red and blue only and keeps red, the nearer of the
    // two.
    EXPECT_EQ(Pixel(4, 4), 0xff00ff00u);
    EXPECT_EQ(Pixel(12, 12), 0xff00ff00u);
    EXPECT_EQ(Pixel(20, 20), 0xffff0000u);
    // With the depth test off the last draw wins, so the farthest square now covers the green.
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    Rect(*m_pDevice, 8, 8, 24, 24, 0xff0000ff, -0.9f);
    EXPECT_EQ(Pixel(12, 12), 0xff0000ffu);
    // Without depth buffering nothing is written to depth either, whatever the write switch says.
    Clear();
    m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    // Green is nearer than the red drawn next. Had it left its depth behind, red would fail the
    // test that is switched on again, so a red pixel shows that no depth was written.
    Rect(*m_pDevice, 0, 0, 16, 16, 0xff00ff00, 0.9f);
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    Rect(*m_pDevice, 0, 0, 16, 16, 0xffff0000, -0.9f);
    EXPECT_EQ(Pixel(4, 4), 0xffff0000u);
}

TEST_F(CDeviceTest, CullModesFollowTheWindingOnScreenInBackBufferAndRenderTarget)
{
    struct SCase
    {
        DWORD dwCull;
        bool bClockwise;
        bool bDrawn;
    };
    // All six pairs of cull mode and winding. D3DCULL_CCW drops triangles that run
    // counter-clockwise on screen, D3DCULL_CW the clockwise ones.
    const SCase c_asCases[] = {{D3DCULL_NONE, true, true},  {D3DCULL_NONE, false, true}, {D3DCULL_CCW, true, true},
                               {D3DCULL_CCW, false, false}, {D3DCULL_CW, true, false},   {D3DCULL_CW, false, true}};
    CGfxTexture* pTarget = nullptr;
    ASSERT_EQ(m_pDevice->CreateTexture(c_uiWidth, c_uiHeight, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                       D3DPOOL_DEFAULT, &pTarget, nullptr),
              D3D_OK);
    CGfxSurface* pSurface = nullptr;
    pTarget->GetSurfaceLevel(0, &pSurface);
    CGfxSurface* pBack = nullptr;
    // The call hands out a reference, which is released at the end of the test.
    m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
    // Both kinds of target are tried because a target stored with its rows the other way up would
    // reverse the winding, and culling would then drop the wrong side in one of them.
    for (CGfxSurface* pInto : {pBack, pSurface})
        for (const SCase& c : c_asCases)
        {
            m_pDevice->SetRenderTarget(0, pInto);
            Clear();
            PixelProjection();
            m_pDevice->SetRenderState(D3DRS_CULLMODE, c.dwCull);
            const SColourVertex avCw[3] = {{10, 10, 0, 0xffffffff}, {50, 10, 0, 0xffffffff}, {10, 50, 0, 0xffffffff}};
            // Swapping the last two corners reverses the winding but covers the same area, so
            // culling alone decides whether the pixel is drawn.
            const SColourVertex avCcw[3] = {avCw[0], avCw[2], avCw[1]};
            m_pDevice->SetFVF(c_dwColourFvf);
            m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, c.bClockwise ? avCw : avCcw, sizeof(SColourVertex));
            m_pDevice->ReadSurface(pInto, m_vPixels);
            // Pixel (15, 15) is well inside the triangle. The read goes to the surface under test,
            // not to the back buffer by default.
            EXPECT_EQ(m_vPixels[15 * c_uiWidth + 15] == 0xffffffffu, c.bDrawn)
                << "cull " << c.dwCull << (c.bClockwise ? " clockwise" : " counter-clockwise")
                << (pInto == pBack ? " back buffer" : " render target");
        }
    // The back buffer is made current again before the references go, so the texture is not
    // released while it is still the target.
    m_pDevice->SetRenderTarget(0, pBack);
    pBack->Release();
    pSurface->Release();
    pTarget->Release();
}

TEST_F(CDeviceTest, AlphaTestPassesAtTheReference)
{
    Clear();
    PixelProjection();
    m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    // The three alphas 69, 70 and 71 stand on either side of the reference and on it. Equality is
    // the delicate one: turning the numbers into fractions must not make 70 fail against 70.
    m_pDevice->SetRenderState(D3DRS_ALPHAREF, 70);
    m_pDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    Rect(*m_pDevice, 0, 0, 10, 10, D3DCOLOR_ARGB(69, 255, 255, 255));
    Rect(*m_pDevice, 10, 0, 20, 10, D3DCOLOR_ARGB(70, 255, 255, 255));
    Rect(*m_pDevice, 20, 0, 30, 10, D3DCOLOR_ARGB(71, 255, 255, 255));
    EXPECT_EQ(Red(Pixel(5, 5)), 0);
    EXPECT_EQ(Red(Pixel(15, 5)), 255);
    EXPECT_EQ(Red(Pixel(25, 5)), 255);
    // With the test off even alpha 0 is written, since blending has not been switched on here.
    m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    Rect(*m_pDevice, 0, 0, 10, 10, D3DCOLOR_ARGB(0, 255, 255, 255));
    EXPECT_EQ(Red(Pixel(5, 5)), 255);
}

TEST_F(CDeviceTest, BlendModesCombineSourceAndDestination)
{
    struct SCase
    {
        DWORD dwSrc, dwDst, dwOp;
        int nExpectedRed;
    };
    // Destination red 100, source red 200 with alpha 64 (0.25).
    const SCase c_asCases[] = {
        {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 125},
        {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 150},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 255},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0},
        {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT, 100},
    };
    PixelProjection();
    for (const SCase& c : c_asCases)
    {
        // Each case needs a fresh destination, as the draw before has changed the red value that
        // the sums start from.
        Clear(D3DCOLOR_ARGB(255, 100, 0, 0));
        m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        m_pDevice->SetRenderState(D3DRS_SRCBLEND, c.dwSrc);
        m_pDevice->SetRenderState(D3DRS_DESTBLEND, c.dwDst);
        m_pDevice->SetRenderState(D3DRS_BLENDOP, c.dwOp);
        Rect(*m_pDevice, 0, 0, 8, 8, D3DCOLOR_ARGB(64, 200, 0, 0));
        EXPECT_NEAR(Red(Pixel(4, 4)), c.nExpectedRed, 2) << c.dwSrc << " " << c.dwDst << " " << c.dwOp;
    }
    // Without blending the source replaces the destination whatever its alpha, so red is 200 and
    // not a mixture.
    m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    Clear(D3DCOLOR_ARGB(255, 100, 0, 0));
    Rect(*m_pDevice, 0, 0, 8, 8, D3DCOLOR_ARGB(64, 200, 0, 0));
    EXPECT_EQ(Red(Pixel(4, 4)), 200);
}

TEST_F(CDeviceTest, LinearVertexFogAtStartMiddleAndEnd)
{
    Clear();
    // Perspective camera looking down -z; quads at view depths 100, 150 and 200.
    D3DXMATRIX m;
    D3DXMatrixPerspectiveFovRH(&m, 1.0f, 1.0f, 1.0f, 1000.0f);
    m_pDevice->SetTransform(D3DTS_PROJECTION, &m);
    D3DXMatrixIdentity(&m);
    m_pDevice->SetTransform(D3DTS_VIEW, &m);
    m_pDevice->SetTransform(D3DTS_WORLD, &m);
    m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    m_pDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
    m_pDevice->SetRenderState(D3DRS_FOGCOLOR, 0xff0000ff);
    m_pDevice->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    m_pDevice->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    // Range fog off means that the depth along the view axis counts, not the distance from the
    // eye.
    m_pDevice->SetRenderState(D3DRS_RANGEFOGENABLE, FALSE);
    // Render states are DWORDs, so a float setting is handed over as its bit pattern. A plain
    // conversion to 100 would be read back as a tiny float.
    m_pDevice->SetRenderState(D3DRS_FOGSTART, FloatToDword(100.0f));
    m_pDevice->SetRenderState(D3DRS_FOGEND, FloatToDword(200.0f));
    struct SCase
    {
        float fDepth;
        int nRed, nBlue;
    };
    // The share of the surface colour is (200 - depth) / (200 - 100), held between 0 and 1: 1 at
    // depth 100, 0.5 at 150, 0 at 200. The case at 300 checks that it does not go below 0.
    const SCase c_asCases[] = {{100.0f, 255, 0}, {150.0f, 128, 127}, {200.0f, 0, 255}, {300.0f, 0, 255}};
    for (const SCase& c : c_asCases)
    {
        Clear();
        // The view angle is 1 radian, so at depth d the view reaches d x tan(0.5), about 0.55 d,
        // from its centre. A half side of d therefore covers the whole view at each depth.
        const float s = c.fDepth; // a square filling the view at that depth
        const SColourVertex av[4] = {
            {-s, -s, -c.fDepth, 0xffff0000}, {s, -s, -c.fDepth, 0xffff0000}, {s, s, -c.fDepth, 0xffff0000},
            {-s, s, -c.fDepth, 0xffff0000}};
        m_pDevice->SetFVF(c_dwColourFvf);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(SColourVertex));
        const std::uint32_t p = Pixel(32, 32);
        EXPECT_NEAR(Red(p), c.nRed, 2) << "depth " << c.fDepth;
        EXPECT_NEAR(Blue(p), c.nBlue, 2) << "depth " << c.fDepth;
    }
    m_pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    Clear();
    // This depth was pure fog above, so unmixed red shows that the switch, and not the distance
    // settings, turns fog off.
    Rect(*m_pDevice, -1000, -1000, 1000, 1000, 0xffff0000, -200.0f);
    EXPECT_EQ(Pixel(32, 32), 0xffff0000u);
}

TEST_F(CDeviceTest, DirectionalLightOnAMaterial)
{
    Clear();
    PixelProjection();
    struct SNormalVertex
    {
        float x, y, z, nx, ny, nz;
    };
    D3DMATERIAL9 sMaterial{};
    sMaterial.Diffuse = {1.0f, 0.5f, 0.0f, 1.0f};
    sMaterial.Ambient = {0.0f, 0.0f, 1.0f, 1.0f};
    m_pDevice->SetMaterial(&sMaterial);
    D3DLIGHT9 sLight{};
    sLight.Type = D3DLIGHT_DIRECTIONAL;
    sLight.Diffuse = {0.8f, 0.8f, 0.8f, 0.0f};
    sLight.Ambient = {0.2f, 0.2f, 0.2f, 0.0f};
    sLight.Direction = {0.0f, 0.0f, -1.0f}; // travels down -z: lights normals that face +z
    sLight.Range = 1000.0f;
    m_pDevice->SetLight(0, &sLight);
    m_pDevice->LightEnable(0, TRUE);
    m_pDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    // The vertices have no colours, so diffuse and ambient are to come from the material.
    m_pDevice->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    // Draws a 10 x 10 quad whose normal points straight along z by nz. The sign of nz decides
    // whether it faces the light.
    auto Quad = [&](float x0, float nz) {
        const SNormalVertex av[4] = {{x0, 0, 0, 0, 0, nz}, {x0 + 10, 0, 0, 0, 0, nz}, {x0 + 10, 10, 0, 0, 0, nz},
                                     {x0, 10, 0, 0, 0, nz}};
        m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(SNormalVertex));
    };
    Quad(0, 1.0f);  // facing the light: diffuse 0.8 x material + ambient 0.2 x material ambient
    Quad(20, -1.0f); // facing away: ambient only
    std::uint32_t p = Pixel(5, 5);
    // Red is 0.8 x 1.0 x 255 = 204 and green 0.8 x 0.5 x 255 = 102. Blue comes from the ambient
    // part alone: 0.2 x 1.0 x 255 = 51.
    EXPECT_NEAR(Red(p), 204, 2);
    EXPECT_NEAR(Green(p), 102, 2);
    EXPECT_NEAR(Blue(p), 51, 2);
    p = Pixel(25, 5);
    // The normal points away from the light, so the diffuse part must stop at 0 and not go
    // negative; a negative value would also eat into the ambient.
    EXPECT_NEAR(Red(p), 0, 1);
    EXPECT_NEAR(Blue(p), 51, 2);
    // The light's diffuse contribution goes with the light, although lighting itself stays on.
    m_pDevice->LightEnable(0, FALSE);
    Quad(0, 1.0f);
    EXPECT_NEAR(Red(Pixel(5, 5)), 0, 1);
}

TEST_F(CDeviceTest, LitVertexColourFollowsTheStreamAfterItsBufferIsFreed)
{
    // Lighting with vertex colours on: a stream with diffuse colours lights them, one without
    // lights the material's diffuse, also when the buffer drawn before has just been freed.
    Clear();
    PixelProjection();
    // The material is red and the vertices are green, so the pixel tells which of the two was lit.
    // The light is white and hits the normals head on, so the colour comes through at full
    // strength.
    D3DMATERIAL9 sMaterial{};
    sMaterial.Diffuse = {1.0f, 0.0f, 0.0f, 1.0f};
    m_pDevice->SetMaterial(&sMaterial);
    D3DLIGHT9 sLight{};
    sLight.Type = D3DLIGHT_DIRECTIONAL;
    sLight.Diffuse = {1.0f, 1.0f, 1.0f, 0.0f};
    sLight.Direction = {0.0f, 0.0f, -1.0f};
    sLight.Range = 1000.0f;
    m_pDevice->SetLight(0, &sLight);
    m_pDevice->LightEnable(0, TRUE);
    m_pDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    m_pDevice->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    struct SLitVertex
    {
        float x, y, z, nx, ny, nz;
        D3DCOLOR c;
    };
    const SLitVertex av[4] = {{0, 0, 0, 0, 0, 1, 0xff00ff00}, {8, 0, 0, 0, 0, 1, 0xff00ff00},
                              {8, 8, 0, 0, 0, 1, 0xff00ff00}, {0, 8, 0, 0, 0, 1, 0xff00ff00}};
    CGfxVertexBuffer* pVb = nullptr;
    // The buffer is made without a vertex format; the layout comes from SetFVF before the draw.
    ASSERT_EQ(m_pDevice->CreateVertexBuffer(sizeof av, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &pVb, NULL), D3D_OK);
    void* pData = nullptr;
    ASSERT_EQ(pVb->Lock(0, 0, &pData, 0), D3D_OK);
    std::memcpy(pData, av, sizeof av);
    pVb->Unlock();
    m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
    m_pDevice->SetStreamSource(0, pVb, 0, sizeof(SLitVertex));
    m_pDevice->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    EXPECT_EQ(Pixel(4, 4), 0xff00ff00u) << "the vertex colour is lit";
    // The stream is unset before the release so that the device does not go on using the buffer.
    // The freed buffer's identity may then be given to another one, and anything remembered about
    // its colours must not carry over.
    m_pDevice->SetStreamSource(0, nullptr, 0, 0);
    pVb->Release();
    struct SNormalVertex
    {
        float x, y, z, nx, ny, nz;
    };
    const SNormalVertex avPlain[4] = {{0, 0, 0, 0, 0, 1}, {8, 0, 0, 0, 0, 1}, {8, 8, 0, 0, 0, 1}, {0, 8, 0, 0, 0, 1}};
    m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    // Covers the same square at the same depth with no clear between, so the red pixel is really
    // this draw and not a leftover.
    m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, avPlain, sizeof(SNormalVertex));
    EXPECT_EQ(Pixel(4, 4), 0xffff0000u) << "no colours in the stream: the material is lit";
}

TEST_F(CDeviceTest, ColourWriteMaskChangesOnlyTheEnabledChannels)
{
    PixelProjection();
    struct SCase
    {
        DWORD dwMask;
        std::uint32_t uiExpected;
    };
    // The ground is grey 0x40 and the quad white, so an enabled channel reads ff and a masked one
    // keeps 40. Alpha is ff in both and shows nothing.
    const SCase c_asCases[] = {{D3DCOLORWRITEENABLE_GREEN, 0xff40ff40},
                               {D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE, 0xffff40ff},
                               {0, 0xff404040},
                               {0xf, 0xffffffff}};
    for (const SCase& c : c_asCases)
    {
        Clear(0xff404040);
        m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, c.dwMask);
        Rect(*m_pDevice, 0, 0, 8, 8, 0xffffffff);
        EXPECT_EQ(Pixel(4, 4), c.uiExpected) << "mask " << c.dwMask;
        // All channels are opened again here so that the next case clears with nothing masked.
        m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0xf);
    }
}

TEST_F(CDeviceTest, TexturesAndRenderTargetsShowTheirTopLeftAtCoordinateZero)
{
    PixelProjection();
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    CGfxTexture* pImage = QuadrantTexture(*m_pDevice);
    // Draw the image into a render target, then sample the target like any texture.
    const SRenderTarget cTarget(*m_pDevice, 16, 1);
    ASSERT_TRUE(cTarget.Valid());
    // The names refer to members of cTarget and hold only as long as it lives. The test releases
    // just pImage, which it got from QuadrantTexture itself.
    const auto& [pTarget, pSurface, pRts] = cTarget;
    ASSERT_EQ(pRts->BeginScene(pSurface, nullptr), D3D_OK);
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    D3DXMATRIX m;
    // The target is 16 pixels wide, so it needs its own projection for one unit to be one of its
    // pixels.
    D3DXMatrixOrthoOffCenterRH(&m, 0, 16, 16, 0, -1, 1);
    m_pDevice->SetTransform(D3DTS_PROJECTION, &m);
    m_pDevice->SetTexture(0, pImage);
    TexturedRect(*m_pDevice, 0, 0, 16, 16);
    // Ending the scene must come before the checks further down: those draw to the back buffer and
    // sample this target.
    ASSERT_EQ(pRts->EndScene(D3DX_FILTER_BOX), D3D_OK);
    // The target as pixels: row 0 is the top.
    m_pDevice->ReadSurface(pSurface, m_vPixels);
    // Index 15 is the last pixel of the top row and 15 x 16 the first of the bottom row. A target
    // stored upside down would swap red and blue here.
    EXPECT_EQ(m_vPixels[0], 0xffff0000u);
    EXPECT_EQ(m_vPixels[15], 0xff00ff00u);
    EXPECT_EQ(m_vPixels[15 * 16], 0xff0000ffu);

    // The same four checks run for the uploaded image and for the rendered target, so neither may
    // need special treatment of its vertical direction.
    for (CGfxTexture* pTexture : {pImage, pTarget})
    {
        Clear();
        PixelProjection();
        m_pDevice->SetTexture(0, pTexture);
        TexturedRect(*m_pDevice, 0, 0, 32, 32);
        EXPECT_EQ(Pixel(1, 1), 0xffff0000u);
        EXPECT_EQ(Pixel(30, 1), 0xff00ff00u);
        EXPECT_EQ(Pixel(1, 30), 0xff0000ffu);
        EXPECT_EQ(Pixel(30, 30), 0xffffffffu);
    }
    // An unset texture reads as white: the vertex colour shows.
    m_pDevice->SetTexture(0, nullptr);
    Rect(*m_pDevice, 0, 0, 8, 8, 0xff123456);
    EXPECT_EQ(Pixel(4, 4), 0xff123456u);
    pImage->Release();
}

TEST_F(CDeviceTest, SecondStageModulatesAndSamplerAddressingApplies)
{
    Clear();
    PixelProjection();
    CGfxTexture* pImage = QuadrantTexture(*m_pDevice);
    CGfxTexture* pGrey = nullptr;
    m_pDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pGrey, nullptr);
    const std::uint32_t uiGrey = 0xff808080;
    pGrey->UploadLevel(0, &uiGrey);
    struct STwoSetVertex
    {
        float x, y, z, u0, v0, u1, v1;
    };
    // The first coordinate set runs from 0 to 2 over 16 pixels, so the image spans 8 pixels and
    // the rest depends on the address mode. The second set runs from 0 to 1 over the grey texel.
    const STwoSetVertex av[4] = {{0, 0, 0, 0, 0, 0, 0}, {16, 0, 0, 2, 0, 1, 0}, {16, 16, 0, 2, 2, 1, 1},
                                 {0, 16, 0, 0, 2, 0, 1}};
    m_pDevice->SetTexture(0, pImage);
    m_pDevice->SetTexture(1, pGrey);
    // The second stage multiplies what the first one gave by grey: 255 x 128 / 255 = 128.
    m_pDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_TEX2);
    m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(STwoSetVertex));
    EXPECT_NEAR(Red(Pixel(1, 1)), 128, 1);      // red x grey
    // The centre of pixel 14 lies at 14.5 / 8 = 1.81, which clamping holds at the last texel.
    EXPECT_NEAR(Red(Pixel(14, 14)), 128, 1);    // clamped into the white corner, x grey
    EXPECT_NEAR(Green(Pixel(14, 14)), 128, 1);
    // With the second stage off the full 255 returns, which shows that the darkening came from
    // that stage.
    m_pDevice->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(STwoSetVertex));
    EXPECT_EQ(Pixel(1, 1), 0xffff0000u);
    // The centre of pixel 9 lies at 9.5 / 8 = 1.19; wrapping makes that 0.19, the first texel
    // again.
    EXPECT_EQ(Pixel(9, 9), 0xffff0000u); // wrapped: the second tile starts at x = 8
    m_pDevice->SetTexture(0, nullptr);
    m_pDevice->SetTexture(1, nullptr);
    pGrey->Release();
    pImage->Release();
}

TEST_F(CDeviceTest, OcclusionQueryCountsThePixelsThatPass)
{
    Clear();
    PixelProjection();
    CGfxQuery* pQuery = nullptr;
    ASSERT_EQ(m_pDevice->CreateQuery(D3DQUERYTYPE_OCCLUSION, &pQuery), D3D_OK);
    DWORD dwPixels = 0;
    // A query without a result must report failure rather than "not ready", or the waiting loop
    // below would have no end for it.
    EXPECT_TRUE(FAILED(pQuery->GetData(&dwPixels, 4, D3DGETDATA_FLUSH))); // never issued
    Rect(*m_pDevice, 0, 0, 10, 10, 0xffffffff, 0.5f); // an occluder in front of half the test quad
    // Colour and depth writes are off so that the counted quad leaves the picture alone; pixels
    // that pass the depth test are counted all the same.
    m_pDevice->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    m_pDevice->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    pQuery->Issue(D3DISSUE_BEGIN);
    Rect(*m_pDevice, 5, 0, 25, 10, 0xffffffff, 0.0f);
    pQuery->Issue(D3DISSUE_END);
    HRESULT hr;
    // S_FALSE means that the result is still on its way. The flush flag sends waiting commands
    // off, without which the loop could wait for work that was not yet submitted.
    while ((hr = pQuery->GetData(&dwPixels, 4, D3DGETDATA_FLUSH)) == S_FALSE)
    {
    }
    EXPECT_EQ(hr, S_OK);
    // The quad covers 20 x 10 = 200 pixels and the occluder hides columns 5 to 9, 5 x 10 = 50 of
    // them.
    EXPECT_EQ(dwPixels, 150u);
    pQuery->Release();
}

TEST_F(CDeviceTest, SavedBmpOpensAsAnOrdinaryImage)
{
    Clear(0xff0000ff);
    PixelProjection();
    // The red patch sits in one corner only, so an image saved upside down or mirrored fails the
    // corner checks.
    Rect(*m_pDevice, 0, 0, 4, 2, 0xffff0000);
    CGfxSurface* pBack = nullptr;
    ASSERT_EQ(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack), D3D_OK);
    const std::string strPath = TempPath("save.bmp");
    ASSERT_EQ(D3DXSaveSurfaceToFile(strPath.c_str(), D3DXIFF_BMP, pBack, NULL, NULL), D3D_OK);
    EXPECT_TRUE(FAILED(D3DXSaveSurfaceToFile("/nonexistent-dir/x.bmp", D3DXIFF_BMP, pBack, NULL, NULL)));
    pBack->Release();
    int w = 0, h = 0, n = 0;
    // Three channels are asked for whatever the file holds, so each pixel takes 3 bytes in the
    // offsets below. Rows come back top first.
    unsigned char* p = stbi_load(strPath.c_str(), &w, &h, &n, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    EXPECT_EQ(p[0], 255); // top-left red
    EXPECT_EQ(p[2], 0);
    const unsigned char* pLast = p + (63 * 64 + 63) * 3;
    EXPECT_EQ(pLast[0], 0); // bottom-right blue
    EXPECT_EQ(pLast[2], 255);
    stbi_image_free(p);
    std::remove(strPath.c_str());
}

TEST_F(CDeviceTest, PrimitiveKindsFromBuffersAndFromMemory)
{
    PixelProjection();
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // One vertex buffer, one index buffer: a strip of two triangles covering 0..8 x 0..8.
    const SColourVertex av[4] = {{0, 0, 0, 0xff00ff00}, {8, 0, 0, 0xff00ff00}, {0, 8, 0, 0xff00ff00}, {8, 8, 0, 0xff00ff00}};
    CGfxVertexBuffer* pVb = nullptr;
    ASSERT_EQ(m_pDevice->CreateVertexBuffer(sizeof av, D3DUSAGE_WRITEONLY, c_dwColourFvf, D3DPOOL_MANAGED, &pVb, NULL),
              D3D_OK);
    void* pData = nullptr;
    ASSERT_EQ(pVb->Lock(0, 0, &pData, 0), D3D_OK);
    std::memcpy(pData, av, sizeof av);
    pVb->Unlock();
    const WORD awStrip[4] = {0, 1, 2, 3};
    CGfxIndexBuffer* pIb = nullptr;
    ASSERT_EQ(m_pDevice->CreateIndexBuffer(sizeof awStrip, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &pIb, NULL),
              D3D_OK);
    ASSERT_EQ(pIb->Lock(0, 0, &pData, 0), D3D_OK);
    std::memcpy(pData, awStrip, sizeof awStrip);
    pIb->Unlock();
    struct SCase
    {
        const char* szName;
        // The lambdas capture by reference and run in the loop below, so both buffers are released
        // only after it.
        std::function<void()> fnDraw;
        unsigned x, y;
    };
    const SCase c_asCases[] = {
        {"indexed strip", [&] {
             m_pDevice->SetFVF(c_dwColourFvf);
             m_pDevice->SetStreamSource(0, pVb, 0, sizeof(SColourVertex));
             m_pDevice->SetIndices(pIb);
             m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 0, 0, 4, 0, 2);
         }, 6, 6},
        {"non-indexed strip", [&] {
             m_pDevice->SetFVF(c_dwColourFvf);
             m_pDevice->SetStreamSource(0, pVb, 0, sizeof(SColourVertex));
             m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
         }, 6, 6},
        {"indexed list from memory", [&] {
             // Lists two separate triangles over the square that the strip covers; index 2 is the
             // lower left corner, hence the order 0, 3, 2.
             const WORD awList[6] = {0, 1, 3, 0, 3, 2};
             m_pDevice->SetFVF(c_dwColourFvf);
             m_pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, awList, D3DFMT_INDEX16, av,
                                               sizeof(SColourVertex));
         }, 6, 6},
        {"line strip from memory", [&] {
             // Two lines need three points. Pixel (30, 30) lies on the second line, so the strip
             // must go on past its first corner.
             const SColourVertex avLine[3] = {{0.0f, 20.0f, 0, 0xff00ff00}, {30.0f, 20.0f, 0, 0xff00ff00},
                                               {30.0f, 40.0f, 0, 0xff00ff00}};
             m_pDevice->SetFVF(c_dwColourFvf);
             m_pDevice->DrawPrimitiveUP(D3DPT_LINESTRIP, 2, avLine, sizeof(SColourVertex));
         }, 30, 30},
    };
    for (const SCase& c : c_asCases)
    {
        Clear();
        c.fnDraw();
        EXPECT_EQ(Pixel(c.x, c.y), 0xff00ff00u) << c.szName;
        // This point is outside all four shapes and catches wrong strides or indices that scatter
        // triangles over the screen.
        EXPECT_EQ(Pixel(50, 50), 0xff000000u) << c.szName;
    }
    // This depends on the order of the table: its last case draws from memory. A case with a bound
    // stream added after it would make this draw succeed.
    EXPECT_EQ(m_pDevice->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL); // the memory draw unset the stream
    pIb->Release();
    pVb->Release();
}

TEST_F(CDeviceTest, AssembledPixelShadersColourFromTheConstant)
{
    Clear();
    PixelProjection();
    struct SCase
    {
        const char* szText;
        bool bValid;
    };
    // Both spellings of the version and tabs as separators are accepted. Reading constant c1 and
    // an empty text are refused. The shaders made below come from the first two entries, so those
    // must stay valid and in this order.
    const SCase c_asCases[] = {{"ps.1.1\nmov\tr0,\tc0\n", true},
                               {"ps_1_4\ntexld r0, t0\nmov r0.rgb, c0\n", true},
                               {"ps.1.1\nmov r0, c1\n", false},
                               {"", false}};
    for (const SCase& c : c_asCases)
    {
        CGfxCodeBuffer* pCode = nullptr;
        CGfxCodeBuffer* pErrors = nullptr;
        const HRESULT hr = D3DXAssembleShader(c.szText, static_cast<UINT>(std::strlen(c.szText)), NULL, NULL, 0,
                                              &pCode, &pErrors);
        EXPECT_EQ(SUCCEEDED(hr), c.bValid) << c.szText;
        // The error buffer is there exactly when assembly failed, so a caller may take its
        // presence as the sign of failure.
        EXPECT_EQ(pErrors != nullptr, !c.bValid);
        if (pErrors)
        {
            EXPECT_NE(std::string(static_cast<const char*>(pErrors->GetBufferPointer())).find("error"),
                      std::string::npos);
            pErrors->Release();
        }
        if (pCode)
            pCode->Release();
    }
    // Constant colour: red; texture alpha: constant rgb with the texture's alpha (tested by blending).
    CGfxPixelShader* apShaders[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        CGfxCodeBuffer* pCode = nullptr;
        D3DXAssembleShader(c_asCases[i].szText, static_cast<UINT>(std::strlen(c_asCases[i].szText)), NULL, NULL, 0,
                           &pCode, nullptr);
        ASSERT_EQ(m_pDevice->CreatePixelShader(static_cast<const DWORD*>(pCode->GetBufferPointer()), &apShaders[i]),
                  D3D_OK);
        // The assembled code is released as soon as the shader is made; the draws below must work
        // without it.
        pCode->Release();
    }
    const float afRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    m_pDevice->SetPixelShaderConstantF(0, afRed, 1);
    m_pDevice->SetPixelShader(apShaders[0]);
    // The quad is green, so red shows that the shader replaces the vertex colour by the constant.
    Rect(*m_pDevice, 0, 0, 8, 8, 0xff00ff00);
    EXPECT_EQ(Pixel(4, 4), 0xffff0000u);

    CGfxTexture* pHalf = nullptr;
    m_pDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pHalf, nullptr);
    // White with alpha 128. Its colour must not reach the screen; only its alpha may.
    const std::uint32_t uiHalf = 0x80ffffff;
    pHalf->UploadLevel(0, &uiHalf);
    m_pDevice->SetTexture(0, pHalf);
    m_pDevice->SetPixelShader(apShaders[1]);
    m_pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    m_pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    m_pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    TexturedRect(*m_pDevice, 10, 0, 18, 8);
    // Constant red at alpha 128 over black gives about 128. Green stays 0, although the texture is
    // white, because the shader takes its colour from the constant.
    EXPECT_NEAR(Red(Pixel(14, 4)), 128, 2);
    EXPECT_EQ(Green(Pixel(14, 4)), 0);
    // Shader and texture are taken off the device before their references go.
    m_pDevice->SetPixelShader(nullptr);
    m_pDevice->SetTexture(0, nullptr);
    pHalf->Release();
    for (CGfxPixelShader* p : apShaders)
        p->Release();
}

TEST_F(CDeviceTest, TexturesLoadFromImageFilesTopRowFirst)
{
    // A 2 x 2 image written by an ordinary image writer: red, green / blue, white.
    const unsigned char aucRgb[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    struct SCase
    {
        const char* szName;
        std::function<int(const char*)> fnWrite;
    };
    const SCase c_asCases[] = {
        {"img.png", [&](const char* p) { return stbi_write_png(p, 2, 2, 3, aucRgb, 6); }},
        {"img.bmp", [&](const char* p) { return stbi_write_bmp(p, 2, 2, 3, aucRgb); }},
        {"img.tga", [&](const char* p) { return stbi_write_tga(p, 2, 2, 3, aucRgb); }},
    };
    PixelProjection();
    for (const SCase& c : c_asCases)
    {
        const std::string strPath = TempPath(c.szName);
        ASSERT_NE(c.fnWrite(strPath.c_str()), 0);
        CGfxTexture* pTexture = nullptr;
        ASSERT_EQ(D3DXCreateTextureFromFileEx(m_pDevice.get(), strPath.c_str(), D3DX_DEFAULT, D3DX_DEFAULT,
                                              D3DX_DEFAULT, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, 0x70004, 0x70004, 0,
                                              NULL, NULL, &pTexture),
                  D3D_OK)
            << c.szName;
        D3DSURFACE_DESC sDesc;
        pTexture->GetLevelDesc(0, &sDesc);
        EXPECT_EQ(sDesc.Width, 2u);
        EXPECT_EQ(pTexture->GetLevelCount(), 2u); // a full chain is made
        Clear();
        m_pDevice->SetTexture(0, pTexture);
        TexturedRect(*m_pDevice, 0, 0, 32, 32);
        // Top left must be red and bottom left blue for all three formats, whichever row the file
        // format itself puts first.
        EXPECT_EQ(Pixel(1, 1), 0xffff0000u) << c.szName;
        EXPECT_EQ(Pixel(1, 30), 0xff0000ffu) << c.szName;
        m_pDevice->SetTexture(0, nullptr);
        pTexture->Release();
        std::remove(strPath.c_str());
    }
    CGfxTexture* pMissing = nullptr;
    EXPECT_TRUE(FAILED(D3DXCreateTextureFromFile(m_pDevice.get(), "/nonexistent/file.dds", &pMissing)));
    // After a failed load the pointer must still be null, so that a caller does not release
    // something it never got.
    EXPECT_EQ(pMissing, nullptr);
}

TEST_F(CDeviceTest, MadeMipLevelsHalveTheLevelAboveThem)
{
    // 16 x 4: the left half red, the right half blue. Level 2 (4 x 1) keeps the halves.
    std::vector<unsigned char> vRgb;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            vRgb.insert(vRgb.end(), {static_cast<unsigned char>(x < 8 ? 255 : 0), 0,
                                     static_cast<unsigned char>(x < 8 ? 0 : 255)});
    const std::string strPath = TempPath("halves.png");
    // A row of 16 pixels with 3 bytes each is 48 bytes.
    ASSERT_NE(stbi_write_png(strPath.c_str(), 16, 4, 3, vRgb.data(), 48), 0);
    CGfxTexture* pTexture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFile(m_pDevice.get(), strPath.c_str(), &pTexture), D3D_OK);
    // The file can go as soon as the texture is loaded; the draw below does not need it.
    std::remove(strPath.c_str());
    // Both sides are halved down to 1: 16, 8, 4, 2, 1 wide, with the height staying at 1 from the
    // third level on.
    EXPECT_EQ(pTexture->GetLevelCount(), 5u);
    PixelProjection();
    Clear();
    m_pDevice->SetTexture(0, pTexture);
    // Point filtering everywhere, so each pixel shows a single texel of a single level and a blend
    // cannot hide a wrong one.
    for (D3DSAMPLERSTATETYPE e : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
        m_pDevice->SetSamplerState(0, e, D3DTEXF_POINT);
    TexturedRect(*m_pDevice, 0, 0, 4, 1); // four texels to a pixel: level 2
    // Level 2 is 4 texels wide, two from each half. A level built with a wrong row length or from
    // a wrong part of the image would mix red and blue or move the border.
    const std::uint32_t auiExpected[4] = {0xffff0000u, 0xffff0000u, 0xff0000ffu, 0xff0000ffu};
    for (unsigned x = 0; x < 4; ++x)
        EXPECT_EQ(Pixel(x, 0), auiExpected[x]) << "pixel " << x;
    m_pDevice->SetTexture(0, nullptr);
    pTexture->Release();
}

TEST_F(CDeviceTest, SphereMeshCoversItsDisc)
{
    Clear();
    PixelProjection();
    CGfxMesh* pSphere = nullptr;
    ASSERT_EQ(D3DXCreateSphere(m_pDevice.get(), 10.0f, 10, 10, &pSphere, NULL), D3D_OK);
    EXPECT_EQ(pSphere->GetFVF(), D3DFVF_XYZ | D3DFVF_NORMAL);
    D3DXMATRIX m;
    // The sphere has radius 10, so a depth range of -1 to 1 would cut away most of it.
    D3DXMatrixOrthoOffCenterRH(&m, 0, 64, 64, 0, -100, 100); // deep enough for the whole sphere
    m_pDevice->SetTransform(D3DTS_PROJECTION, &m);
    D3DXMatrixTranslation(&m, 32, 32, 0);
    m_pDevice->SetTransform(D3DTS_WORLD, &m);
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    EXPECT_EQ(pSphere->DrawSubset(0), D3D_OK);
    // The colour is left open; only coverage is checked. The centre and a point 8 above it are
    // inside the radius of 10, while the points 20 above and 13 to the right are outside.
    EXPECT_NE(Pixel(32, 32), 0xff000000u);
    EXPECT_NE(Pixel(32, 24), 0xff000000u);
    EXPECT_EQ(Pixel(32, 12), 0xff000000u);
    EXPECT_EQ(Pixel(45, 32), 0xff000000u);
    pSphere->Release();
}

TEST_F(CDeviceTest, StateIsShadowedAndGammaGoesToTheHook)
{
    DWORD dw = 0;
    // The test sets none of the three states before it reads them, so these are the values that
    // the device holds for a program that has set nothing.
    m_pDevice->GetRenderState(D3DRS_CULLMODE, &dw);
    EXPECT_EQ(dw, D3DCULL_CCW);
    m_pDevice->GetSamplerState(0, D3DSAMP_ADDRESSU, &dw);
    EXPECT_EQ(dw, D3DTADDRESS_WRAP);
    m_pDevice->GetTextureStageState(1, D3DTSS_COLOROP, &dw);
    EXPECT_EQ(dw, D3DTOP_DISABLE);
    D3DGAMMARAMP sSeen{};
    int nCalls = 0;
    // The hook refers to locals of this test, so it must not be called once the test has returned.
    m_pDevice->SetGammaHook([&](const D3DGAMMARAMP& s) {
        sSeen = s;
        ++nCalls;
    });
    D3DGAMMARAMP sRamp{};
    for (int i = 0; i < 256; ++i)
        sRamp.red[i] = sRamp.green[i] = sRamp.blue[i] = static_cast<WORD>(i * 100);
    m_pDevice->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &sRamp);
    EXPECT_EQ(nCalls, 1);
    EXPECT_EQ(sSeen.green[255], 25500);
    int nPresents = 0;
    m_pDevice->SetPresentHook([&] { ++nPresents; });
    m_pDevice->Present(NULL, NULL, NULL, NULL);
    EXPECT_EQ(nPresents, 1);
    EXPECT_EQ(m_pDevice->BeginScene(), D3D_OK);
    // Scenes do not nest. The refused call must leave the open one intact, since the EndScene
    // after it has to succeed.
    EXPECT_EQ(m_pDevice->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_pDevice->EndScene(), D3D_OK);
}

TEST_F(CDeviceTest, RenderTargetMipLevelsAreRebuiltAtTheEndOfTheScene)
{
    CGfxTexture* pImage = QuadrantTexture(*m_pDevice);
    // A level count of 0 asks for the full chain: 16, 8, 4, 2 and 1, the five levels checked
    // below.
    const SRenderTarget cTarget(*m_pDevice, 16, 0);
    ASSERT_TRUE(cTarget.Valid());
    const auto& [pTarget, pSurface, pRts] = cTarget;
    EXPECT_EQ(pTarget->GetLevelCount(), 5u);
    ASSERT_EQ(pRts->BeginScene(pSurface, nullptr), D3D_OK);
    EXPECT_EQ(pRts->BeginScene(pSurface, nullptr), D3DERR_INVALIDCALL) << "one scene at a time";
    PixelProjection();
    D3DXMATRIX m;
    D3DXMatrixOrthoOffCenterRH(&m, 0, 16, 16, 0, -1, 1);
    m_pDevice->SetTransform(D3DTS_PROJECTION, &m);
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    m_pDevice->SetTexture(0, pImage);
    TexturedRect(*m_pDevice, 0, 0, 16, 16);
    // The draws reached the top level only; the smaller ones get their contents here. Sampling
    // them without this step would not show the image.
    pRts->EndScene(D3DX_FILTER_BOX);
    D3DVIEWPORT9 sViewport;
    m_pDevice->GetViewport(&sViewport);
    EXPECT_EQ(sViewport.Width, c_uiWidth) << "the back buffer's viewport is back";
    // One pixel showing the whole target samples its smallest level: the average colour.
    Clear();
    PixelProjection();
    m_pDevice->SetTexture(0, pTarget);
    m_pDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    // Sixteen texels across one pixel select level 4, the 1 x 1 one.
    TexturedRect(*m_pDevice, 0, 0, 1, 1);
    const std::uint32_t p = Pixel(0, 0);
    // Red, green, blue and white average to (255 + 0 + 0 + 255) / 4 = 127.5 in each channel.
    EXPECT_NEAR(Red(p), 128, 2);
    EXPECT_NEAR(Green(p), 128, 2);
    EXPECT_NEAR(Blue(p), 128, 2);
    m_pDevice->SetTexture(0, nullptr);
    pImage->Release();
}

TEST_F(CDeviceTest, ViewportLimitsDrawsAndClears)
{
    const SRenderTarget cTarget(*m_pDevice, 32, 1);
    ASSERT_TRUE(cTarget.Valid());
    const auto& [pTarget, pSurface, pRts] = cTarget;
    pRts->BeginScene(pSurface, nullptr);
    // Clears the whole target, so it has to come before the viewport is narrowed.
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff000000, 1.0f, 0);
    // The right half, top quarter: a cell of a shared lightmap.
    const D3DVIEWPORT9 sCell{16, 0, 16, 8, 0.0f, 1.0f};
    m_pDevice->SetViewport(&sCell);
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xff0000ff, 1.0f, 0);
    PixelProjection();
    D3DXMATRIX m;
    // The range 0 to 1 now spans the cell and not the whole target, so the half-width quad below
    // fills columns 16 to 23.
    D3DXMatrixOrthoOffCenterRH(&m, 0, 1, 1, 0, -1, 1);
    m_pDevice->SetTransform(D3DTS_PROJECTION, &m);
    m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    Rect(*m_pDevice, 0, 0, 0.5f, 1, 0xffff0000); // the left half of the cell
    pRts->EndScene(D3DX_FILTER_NONE);
    m_pDevice->ReadSurface(pSurface, m_vPixels);
    // Column 20 is in the drawn half and column 28 in the part that was only cleared. Row 8 is
    // just below the cell and column 15 just left of it; both must keep the first clear's black.
    EXPECT_EQ(m_vPixels[0 * 32 + 20], 0xffff0000u);
    EXPECT_EQ(m_vPixels[7 * 32 + 28], 0xff0000ffu);
    EXPECT_EQ(m_vPixels[8 * 32 + 20], 0xff000000u);
    EXPECT_EQ(m_vPixels[0 * 32 + 15], 0xff000000u);
}

TEST_F(CDeviceTest, WireframeFillAndNormalisedNormals)
{
    Clear();
    PixelProjection();
    m_pDevice->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    Rect(*m_pDevice, 10, 10, 40, 40, 0xffffffff);
    // The fan's shared edge runs from (10, 10) to (40, 40), so this pixel is clear of all lines,
    // while (25, 10) lies on the top edge.
    EXPECT_EQ(Pixel(30, 20), 0xff000000u); // inside, off the diagonal
    EXPECT_EQ(Pixel(25, 10), 0xffffffffu);
    m_pDevice->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // A world scaled by 0.5 shortens the normals: half the light unless they are normalised.
    struct SNormalVertex
    {
        float x, y, z, nx, ny, nz;
    };
    D3DMATERIAL9 sMaterial{};
    sMaterial.Diffuse = {1, 1, 1, 1};
    m_pDevice->SetMaterial(&sMaterial);
    D3DLIGHT9 sLight{};
    sLight.Type = D3DLIGHT_DIRECTIONAL;
    sLight.Diffuse = {1, 1, 1, 0};
    sLight.Direction = {0, 0, -1};
    m_pDevice->SetLight(0, &sLight);
    m_pDevice->LightEnable(0, TRUE);
    m_pDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
    D3DXMATRIX m;
    D3DXMatrixScaling(&m, 0.5f, 0.5f, 0.5f);
    m_pDevice->SetTransform(D3DTS_WORLD, &m);
    // The world scale halves the quad to 10 x 10 pixels, which still contains the pixel checked.
    const SNormalVertex av[4] = {{0, 0, 0, 0, 0, 1}, {20, 0, 0, 0, 0, 1}, {20, 20, 0, 0, 0, 1}, {0, 20, 0, 0, 0, 1}};
    for (BOOL bNormalise : {FALSE, TRUE})
    {
        Clear();
        m_pDevice->SetRenderState(D3DRS_NORMALIZENORMALS, bNormalise);
        m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(SNormalVertex));
        // A normal of length 0.5 gives half the light, 127.5; brought back to length 1 it gives
        // 255.
        EXPECT_NEAR(Red(Pixel(5, 5)), bNormalise ? 255 : 128, 2);
    }
}

TEST_F(CDeviceTest, EffectProgramsGetTheFixedFunctionTailAndPixelStages)
{
    // A vertex stage of its own (as an effect's VS-only technique has) with the device's pixel
    // stage; the device feeds every ff uniform the program declares. The fog factor comes from
    // a one-float texture coordinate. The inputs get their locations from the link.
    const std::string strVertex = R"(
in vec3 aPosition;
in vec4 aColor0;
in vec4 aTexCoord0;
uniform mat4 ffWorld;
uniform mat4 ffViewProjection;
out vec4 ffColor0; out vec4 ffColor1; out vec4 ffTexCoord0; out vec4 ffTexCoord1; out vec4 ffTexCoord2;
out vec4 ffTexCoord3; out float ffFog;
void main()
{
    gl_Position = ffClipPosition(ffViewProjection * (ffWorld * vec4(aPosition, 1.0)));
    ffColor0 = aColor0; ffColor1 = vec4(0.0); ffTexCoord0 = vec4(0.0); ffTexCoord1 = vec4(0.0);
    ffTexCoord2 = vec4(0.0); ffTexCoord3 = vec4(0.0); ffFog = aTexCoord0.x;
})";
    std::string strError;
    // The vertex text calls ffClipPosition without defining it, so the link has to supply it. A
    // result of 0 means failure, with the reason in strError.
    const unsigned uiProgram = GfxInternal::LinkProgram(strVertex, GfxInternal::FixedFunctionPixelGlsl(), strError);
    ASSERT_NE(uiProgram, 0u) << strError;
    GfxInternal::BindStageSamplers(uiProgram);
    // The single float after the colour must match the one-component texture coordinate in
    // FogRect's vertex format; with the usual two components the stride would no longer fit.
    struct SFogVertex
    {
        float x, y, z;
        D3DCOLOR c;
        float fFog;
    };
    auto FogRect = [&](float x0, D3DCOLOR c, float fFog) {
        const SFogVertex av[4] = {{x0, 0, 0, c, fFog}, {x0 + 10, 0, 0, c, fFog}, {x0 + 10, 10, 0, c, fFog},
                                  {x0, 10, 0, c, fFog}};
        m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0));
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(SFogVertex));
    };
    Clear();
    PixelProjection();
    // From here on draws use this program instead of the fixed-function one, until it is set back
    // to 0 near the end.
    GfxInternal::CDeviceAccess::SetEffectProgram(*m_pDevice, uiProgram);
    m_pDevice->SetRenderState(D3DRS_FOGENABLE, TRUE);
    m_pDevice->SetRenderState(D3DRS_FOGCOLOR, 0xff0000ff);
    FogRect(0, 0xffff0000, 0.25f);
    std::uint32_t p = Pixel(5, 5);
    // 255 x 0.25 is about 64 of red, and the remaining 0.75 gives 191 of the blue fog colour.
    EXPECT_NEAR(Red(p), 64, 2) << "a quarter of the colour, the rest fog";
    EXPECT_NEAR(Blue(p), 191, 2);
    m_pDevice->SetRenderState(D3DRS_FOGENABLE, FALSE);
    m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    m_pDevice->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    m_pDevice->SetRenderState(D3DRS_ALPHAREF, 128);
    // Alpha 0x7f is 127, one below the reference, and is dropped; 0x80 is 128 and passes on
    // equality. Both checks are made by the device's pixel stage, under this vertex stage.
    FogRect(10, 0x7fffffff, 1.0f);
    FogRect(20, 0x80ffffff, 1.0f);
    EXPECT_EQ(Pixel(15, 5), 0xff000000u);
    EXPECT_EQ(Pixel(25, 5), 0xffffffffu);
    // Textured through stage 0 with the device's stage state.
    CGfxTexture* pImage = QuadrantTexture(*m_pDevice);
    m_pDevice->SetTexture(0, pImage);
    // The program writes zero to its texture coordinate outputs, so the value passed as fog does
    // not move the texel that is read.
    FogRect(30, 0xffffffff, 1.0f); // texture coordinate (0, 0): red
    EXPECT_EQ(Pixel(35, 5), 0xffff0000u);
    m_pDevice->SetTexture(0, nullptr);
    GfxInternal::CDeviceAccess::SetEffectProgram(*m_pDevice, 0);
    m_pDevice->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    Rect(*m_pDevice, 0, 20, 10, 30, 0xff00ff00);
    EXPECT_EQ(Pixel(5, 25), 0xff00ff00u) << "back to fixed function";
    pImage->Release();
}

TEST_F(CDeviceTest, DdsTexturesKeepTheFileMipChain)
{
    // 4 x 4 with 3 levels: level 0 red with a green top-right texel, level 1 blue, level 2 white.
    std::vector<unsigned char> vPayload;
    // Appends nCount pixels of one colour, low byte first, which is the blue, green, red, alpha
    // order that the masks describe.
    auto Pixels = [&](int nCount, std::uint32_t c) {
        for (int i = 0; i < nCount; ++i)
            for (int b = 0; b < 4; ++b)
                vPayload.push_back(static_cast<unsigned char>(c >> (8 * b)));
    };
    // Three red pixels and a green one fill the top row; twelve red ones finish level 0. Blue and
    // white cannot result from shrinking those, so seeing them proves that the file's own levels
    // are used.
    Pixels(3, 0xffff0000);
    Pixels(1, 0xff00ff00);
    Pixels(12, 0xffff0000);
    Pixels(4, 0xff0000ff);
    Pixels(1, 0xffffffff);
    const std::vector<unsigned char> vFile = Dds(4, 4, 3, c_dwRgb | c_dwAlpha, 0, 32, c_adwArgb, vPayload);
    const std::string strPath = TempPath("mips.dds");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(strPath, std::ios::binary).write(reinterpret_cast<const char*>(vFile.data()),
                                                    static_cast<std::streamsize>(vFile.size()));
    CGfxTexture* pTexture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFile(m_pDevice.get(), strPath.c_str(), &pTexture), D3D_OK);
    EXPECT_EQ(pTexture->GetLevelCount(), 3u);
    D3DSURFACE_DESC sDesc;
    pTexture->GetLevelDesc(0, &sDesc);
    EXPECT_EQ(sDesc.Format, D3DFMT_A8R8G8B8);
    PixelProjection();
    m_pDevice->SetTexture(0, pTexture);
    m_pDevice->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
    Clear();
    // Four texels are spread over 16 pixels here, over 2 in the second quad and over 1 in the
    // third: ratios of a quarter, 2 and 4 texels to a pixel, which select levels 0, 1 and 2.
    TexturedRect(*m_pDevice, 0, 0, 16, 16); // magnified: level 0
    EXPECT_EQ(Pixel(1, 1), 0xffff0000u);
    EXPECT_EQ(Pixel(14, 1), 0xff00ff00u);
    TexturedRect(*m_pDevice, 20, 0, 22, 2); // a texel pair per pixel: level 1
    EXPECT_EQ(Pixel(20, 0), 0xff0000ffu);
    TexturedRect(*m_pDevice, 30, 0, 31, 1); // all four texels in one pixel: level 2
    EXPECT_EQ(Pixel(30, 0), 0xffffffffu);
    m_pDevice->SetTexture(0, nullptr);
    pTexture->Release();
    // The same file cut short does not load.
    std::ofstream(strPath, std::ios::binary).write(reinterpret_cast<const char*>(vFile.data()),
                                                    static_cast<std::streamsize>(vFile.size() - 4));
    // Reset first, so that a null pointer afterwards really describes the failed load and not the
    // texture just released.
    pTexture = nullptr;
    EXPECT_TRUE(FAILED(D3DXCreateTextureFromFile(m_pDevice.get(), strPath.c_str(), &pTexture)));
    EXPECT_EQ(pTexture, nullptr);
    std::remove(strPath.c_str());
}

TEST_F(CDeviceTest, RepeatedDrawsPushOnlyWhatChanged)
{
    Clear();
    PixelProjection();
    const SColourVertex av[4] = {{0, 0, 0, 0xffffffff}, {4, 0, 0, 0xffffffff}, {4, 4, 0, 0xffffffff}, {0, 4, 0, 0xffffffff}};
    CGfxVertexBuffer* pVb = nullptr;
    m_pDevice->CreateVertexBuffer(sizeof av, D3DUSAGE_WRITEONLY, c_dwColourFvf, D3DPOOL_MANAGED, &pVb, NULL);
    void* pData = nullptr;
    pVb->Lock(0, 0, &pData, 0);
    std::memcpy(pData, av, sizeof av);
    pVb->Unlock();
    m_pDevice->SetFVF(c_dwColourFvf);
    m_pDevice->SetStreamSource(0, pVb, 0, sizeof(SColourVertex));
    m_pDevice->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    // The first draw has brought the GL state up to date, so the count from here on measures only
    // what later draws add.
    const std::uint64_t uiAfterFirst = m_pDevice->GlChangeCount();
    for (int i = 0; i < 10; ++i)
    {
        // Setting what is already set changes nothing.
        m_pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        m_pDevice->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        m_pDevice->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    }
    EXPECT_EQ(m_pDevice->GlChangeCount(), uiAfterFirst);
    // A new world transform per draw: one uniform group each.
    for (int i = 0; i < 10; ++i)
    {
        D3DXMATRIX m;
        // The first offset is 5 and not 0, so the first of the ten matrices already differs from
        // the one in force and each draw adds exactly one change.
        D3DXMatrixTranslation(&m, static_cast<float>(i * 5 + 5), 0, 0);
        m_pDevice->SetTransform(D3DTS_WORLD, &m);
        m_pDevice->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 2);
    }
    EXPECT_EQ(m_pDevice->GlChangeCount(), uiAfterFirst + 10);
    // The last quad starts at 9 x 5 + 5 = 50 and is 4 wide, so pixel 52 also shows that the new
    // matrix reached the draw.
    EXPECT_EQ(Pixel(52, 2), 0xffffffffu);
    m_pDevice->SetStreamSource(0, nullptr, 0, 0);
    pVb->Release();
}

TEST_F(CDeviceTest, JpegTexturesLoadWithTheirColour)
{
    std::vector<unsigned char> vRgb;
    // One flat colour, as JPEG loses detail: without edges only small rounding errors remain,
    // which the tolerance of 4 allows for.
    for (int i = 0; i < 16 * 16; ++i)
        vRgb.insert(vRgb.end(), {230, 120, 20});
    const std::string strPath = TempPath("img.jpg");
    ASSERT_NE(stbi_write_jpg(strPath.c_str(), 16, 16, 3, vRgb.data(), 95), 0);
    CGfxTexture* pTexture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFile(m_pDevice.get(), strPath.c_str(), &pTexture), D3D_OK);
    Clear();
    PixelProjection();
    m_pDevice->SetTexture(0, pTexture);
    TexturedRect(*m_pDevice, 0, 0, 16, 16);
    // Samples the middle of the quad. Red and blue differ widely, so swapped channels would fail
    // far outside the tolerance.
    const std::uint32_t p = Pixel(8, 8);
    EXPECT_NEAR(Red(p), 230, 4);
    EXPECT_NEAR(Green(p), 120, 4);
    EXPECT_NEAR(Blue(p), 20, 4);
    m_pDevice->SetTexture(0, nullptr);
    pTexture->Release();
    std::remove(strPath.c_str());
}

namespace
{
// Locks a buffer's range without discarding, copies what the lock shows and unlocks.
std::vector<unsigned char> ReadBack(CGfxBuffer& cBuffer, UINT uiOffset, UINT uiSize)
{
    void* pData = nullptr;
    EXPECT_EQ(cBuffer.Lock(uiOffset, uiSize, &pData, 0), D3D_OK);
    const auto* p = static_cast<const unsigned char*>(pData);
    // A size of 0 locks the whole buffer, so the length is taken from the buffer then. The bytes
    // are copied before Unlock, since the pointer is valid only while the lock is held.
    std::vector<unsigned char> v(p, p + (uiSize ? uiSize : cBuffer.Size()));
    cBuffer.Unlock();
    return v;
}
} // namespace

TEST_F(CDeviceTest, BufferLocksKeepWhatTheyDoNotWriteAndCheckTheirRange)
{
    CGfxVertexBuffer* pVb = nullptr;
    ASSERT_EQ(m_pDevice->CreateVertexBuffer(16, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &pVb, NULL), D3D_OK);
    void* pData = nullptr;
    ASSERT_EQ(pVb->Lock(0, 0, &pData, D3DLOCK_DISCARD), D3D_OK);
    // The refused call gets the same pData that the loop below writes through, so a failing Lock
    // must leave the pointer as it was.
    EXPECT_EQ(pVb->Lock(0, 0, &pData, 0), D3DERR_INVALIDCALL) << "a locked buffer cannot be locked again";
    for (unsigned char i = 0; i < 16; ++i)
        static_cast<unsigned char*>(pData)[i] = i;
    ASSERT_EQ(pVb->Unlock(), D3D_OK);
    // A second unlock has no lock to end and must be reported, not ignored.
    EXPECT_EQ(pVb->Unlock(), D3DERR_INVALIDCALL);
    EXPECT_EQ(pVb->Size(), 16u);

    // A lock without discard shows the range's contents; writing part of the buffer leaves the
    // rest as it was.
    const std::vector<unsigned char> vMiddle = ReadBack(*pVb, 4, 4);
    EXPECT_EQ(vMiddle, (std::vector<unsigned char>{4, 5, 6, 7}));
    ASSERT_EQ(pVb->Lock(4, 4, &pData, 0), D3D_OK);
    std::memset(pData, 0xee, 4);
    pVb->Unlock();
    std::vector<unsigned char> vExpected(16);
    for (unsigned char i = 0; i < 16; ++i)
        vExpected[i] = i >= 4 && i < 8 ? 0xee : i;
    // Read through a new lock of the whole buffer. Only bytes 4 to 7 may have become 0xee; a lock
    // that replaced the full contents would lose the others.
    EXPECT_EQ(ReadBack(*pVb, 0, 0), vExpected);

    struct SRange
    {
        UINT uiOffset, uiSize;
    };
    // All three ranges end at byte 17 of a 16-byte buffer: by the offset alone, by the sum, and by
    // a single byte from the very end. The buffer is unlocked at this point, so only the range can
    // be the cause of refusal.
    for (const SRange& s : {SRange{17, 0}, SRange{8, 9}, SRange{16, 1}})
        EXPECT_EQ(pVb->Lock(s.uiOffset, s.uiSize, &pData, 0), D3DERR_INVALIDCALL) << s.uiOffset << " + " << s.uiSize;
    pVb->Release();
}
