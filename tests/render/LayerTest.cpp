// The device layer on a real device: vertex formats, buffer reuse, index draws, textures,
// queries, lights and the fatal reports.
#include "gfx/GlFixture.h"

#include "render/KelDx9.h"

#include <stb_image_write.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Thrown by the handler that SetUp installs. Throwing carries control out of the layer call that
// reported the error, so a test can catch it and compare the whole text.
struct SFatal
{
    std::string m_strText;
};

// Lends the base fixture's device to the layer for one test. The device pointer and the fatal
// handler are global to the layer, so SetUp installs them and TearDown clears both again.
class CLayerTest : public CGlTest
{
protected:
    void SetUp() override
    {
        CGlTest::SetUp();
        // Without a device the rest of the setup is skipped. m_pQuadrants then stays null, which
        // is why TearDown tests the device before it releases the texture.
        if (!m_pDevice)
            return;
        CKelDx9::SetDevice(m_pDevice.get());
        SetFatalErrorHandler([](const std::string& strText) { throw SFatal{strText}; });
        PixelProjection();
        // All the geometry here lies at z = 0. With the depth test off, a later draw covers an
        // earlier one by order alone.
        m_pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        Clear();
        m_pDevice->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &m_pQuadrants, nullptr);
        // Pixels are 0xAARRGGBB, row by row: red and green on top, blue and white below. Four
        // different colours show which texel a coordinate picked.
        const std::uint32_t auPixels[4] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xffffffff};
        m_pQuadrants->UploadLevel(0, auPixels);
    }
    void TearDown() override
    {
        if (m_pDevice)
        {
            // A test may leave the texture bound, so stage 0 lets go of it before the fixture
            // gives up its reference.
            m_pDevice->SetTexture(0, nullptr);
            m_pQuadrants->Release();
        }
        // Both globals are cleared before the base class tears down, so the layer does not keep a
        // pointer to a device that the fixture owns.
        SetFatalErrorHandler(nullptr);
        CKelDx9::SetDevice(nullptr);
        CGlTest::TearDown();
    }

    CGfxTexture* m_pQuadrants = nullptr;
};

struct SAttribute
{
    VertexAttributeKind eKind;
    int nCount;
    VertexAttributeType eType;
    // Offset in bytes from the start of the vertex, as SetAttribute takes it.
    int nOffset;
};

// Fills one vertex of a layout: position at the corner, the colour, normal (0, 0, 1), the
// first texture coordinates on the top-right texel, every other attribute zero.
void WriteVertex(unsigned char* p, const std::vector<SAttribute>& vAttributes, float x, float y, D3DCOLOR c)
{
    // Kinds without a branch are skipped, so their zeros come from the caller's zero-filled
    // buffer. The bytes are copied with memcpy because p is a plain byte pointer with no promise
    // of float alignment.
    for (const SAttribute& a : vAttributes)
    {
        if (a.eKind == VERTEX_ATTRIB_POSITION)
        {
            const float af[3] = {x, y, 0.0f};
            std::memcpy(p + a.nOffset, af, sizeof af);
        }
        else if (a.eKind == VERTEX_ATTRIB_DIFFUSE)
            std::memcpy(p + a.nOffset, &c, 4);
        else if (a.eKind == VERTEX_ATTRIB_NORMAL)
        {
            const float af[3] = {0.0f, 0.0f, 1.0f};
            std::memcpy(p + a.nOffset, af, sizeof af);
        }
        else if (a.eKind == VERTEX_ATTRIB_TEXCOORD0)
        {
            // The top-right texel of a 2 x 2 texture (one component: u only, v reads 0).
            const float af[4] = {0.75f, 0.25f, 0.0f, 0.0f};
            // Copies just nCount floats, so a short set does not run into the next attribute. The
            // source array holds four, the largest count it can serve.
            std::memcpy(p + a.nOffset, af, sizeof(float) * static_cast<size_t>(a.nCount));
        }
    }
}
} // namespace

// Each row of the table goes through the whole path: attributes are declared, SetData derives the
// format, and a small square is drawn and read back to prove that the device reads the layout as
// meant.
TEST_F(CLayerTest, FlexibleFormatAndStrideFollowTheAttributeTable)
{
    constexpr auto F = VERTEX_ATTRIB_TYPE_FLOAT;
    constexpr auto B = VERTEX_ATTRIB_TYPE_UBYTE;
    struct SCase
    {
        const char* szName;
        std::vector<SAttribute> vAttributes;
        // The low bits name position (0x002), normal (0x010), diffuse (0x040) and specular
        // (0x080), and bits 8 to 11 count the texture sets. From bit 16 on, each set has two bits
        // for its size: 0 is two floats, 1 is three, 2 is four and 3 is one.
        DWORD dwFvf;
        unsigned uiStride;
    };
    // Worked row, terrain: 12 + 4 + 16 + 16 + 8 + 8 gives stride 64. Four sets with position and
    // diffuse give 0x442, and the four-float sets 0 and 1 add 2 << 16 and 2 << 18. In the last row
    // the extras raise the stride to 32 but leave the format at 0x002.
    const SCase c_asCases[] = {
        {"position", {{VERTEX_ATTRIB_POSITION, 3, F, 0}}, 0x002, 12},
        {"lines", {{VERTEX_ATTRIB_POSITION, 3, F, 0}, {VERTEX_ATTRIB_DIFFUSE, 4, B, 12}}, 0x042, 16},
        {"mesh", {{VERTEX_ATTRIB_POSITION, 3, F, 0}, {VERTEX_ATTRIB_NORMAL, 3, F, 12}, {VERTEX_ATTRIB_TEXCOORD0, 2, F, 24}},
         0x112, 32},
        {"sky", {{VERTEX_ATTRIB_POSITION, 3, F, 0}, {VERTEX_ATTRIB_DIFFUSE, 4, B, 12}, {VERTEX_ATTRIB_TEXCOORD0, 2, F, 16}},
         0x142, 24},
        {"billboard",
         {{VERTEX_ATTRIB_POSITION, 3, F, 0}, {VERTEX_ATTRIB_DIFFUSE, 4, B, 12}, {VERTEX_ATTRIB_TEXCOORD0, 3, F, 16}},
         0x142 | (1u << 16), 28},
        {"terrain",
         {{VERTEX_ATTRIB_POSITION, 3, F, 0},
          {VERTEX_ATTRIB_DIFFUSE, 4, B, 12},
          {VERTEX_ATTRIB_TEXCOORD0, 4, F, 16},
          {VERTEX_ATTRIB_TEXCOORD1, 4, F, 32},
          {VERTEX_ATTRIB_TEXCOORD2, 2, F, 48},
          {VERTEX_ATTRIB_TEXCOORD3, 2, F, 56}},
         0x442 | (2u << 16) | (2u << 18), 64},
        {"grass",
         {{VERTEX_ATTRIB_POSITION, 3, F, 0},
          {VERTEX_ATTRIB_DIFFUSE, 4, B, 12},
          {VERTEX_ATTRIB_TEXCOORD0, 2, F, 16},
          {VERTEX_ATTRIB_TEXCOORD1, 3, F, 24},
          {VERTEX_ATTRIB_TEXCOORD2, 2, F, 36}},
         0x342 | (1u << 18), 44},
        {"bump mesh",
         {{VERTEX_ATTRIB_POSITION, 3, F, 0},
          {VERTEX_ATTRIB_NORMAL, 3, F, 12},
          {VERTEX_ATTRIB_TEXCOORD0, 2, F, 24},
          {VERTEX_ATTRIB_TEXCOORD1, 3, F, 32},
          {VERTEX_ATTRIB_TEXCOORD2, 3, F, 44}},
         0x312 | (1u << 18) | (1u << 20), 56},
        {"one-float set", {{VERTEX_ATTRIB_POSITION, 3, F, 0}, {VERTEX_ATTRIB_TEXCOORD0, 1, F, 12}}, 0x102 | (3u << 16), 16},
        {"specular", {{VERTEX_ATTRIB_POSITION, 3, F, 0}, {VERTEX_ATTRIB_SPECULAR, 4, B, 12}}, 0x082, 16},
        {"extras take room only",
         {{VERTEX_ATTRIB_POSITION, 3, F, 0}, {VERTEX_ATTRIB_EXTRA0, 4, F, 12}, {VERTEX_ATTRIB_EXTRA3, 4, B, 28}}, 0x002, 32},
    };
    for (const SCase& c : c_asCases)
    {
        CVertexBuffer cBuffer;
        // The stride of the whole vertex is repeated with every attribute, while the offset places
        // the single attribute inside it.
        for (const SAttribute& a : c.vAttributes)
            cBuffer.SetAttribute(a.eKind, a.nCount, a.eType, static_cast<int>(c.uiStride), a.nOffset);
        EXPECT_EQ(cBuffer.GetFvf(), 0u) << "derived only when the buffer is made";
        // Four vertices: a 10 x 10 square at (20, 20), drawn as a strip in the colour of the case.
        std::vector<unsigned char> vData(c.uiStride * 4, 0);
        // Corners run top left, top right, bottom left, bottom right, the order in which a
        // four-index strip forms a square.
        const float afCorner[4][2] = {{20, 20}, {30, 20}, {20, 30}, {30, 30}};
        for (int i = 0; i < 4; ++i)
            WriteVertex(vData.data() + i * c.uiStride, c.vAttributes, afCorner[i][0], afCorner[i][1], 0xff20a040);
        cBuffer.SetData(vData.data(), static_cast<unsigned>(vData.size()), true);
        EXPECT_EQ(cBuffer.GetFvf(), c.dwFvf) << c.szName << std::hex << " got " << cBuffer.GetFvf();
        EXPECT_EQ(cBuffer.GetStride(), c.uiStride) << c.szName;

        // Every layout draws in place, in its colour (white without one), times the texel its
        // first texture coordinates pick (green) when it has them.
        const bool bColour = (c.dwFvf & D3DFVF_DIFFUSE) != 0;
        const bool bTextured = (c.dwFvf & D3DFVF_TEXCOUNT_MASK) != 0;
        // The texel multiplies the vertex colour channel by channel: 0x20a040 times pure green
        // leaves 0x00a000. Without a diffuse colour the vertex counts as white, so green stays
        // 0x00ff00.
        const std::uint32_t uiExpected = bTextured ? (bColour ? 0xff00a000u : 0xff00ff00u)
                                                   : (bColour ? 0xff20a040u : 0xffffffffu);
        m_pDevice->SetTexture(0, bTextured ? m_pQuadrants : nullptr);
        const unsigned short ausStrip[4] = {0, 1, 2, 3};
        CIndexBuffer cIndices;
        cIndices.SetData(ausStrip, 4);
        // Clearing for every row keeps the square of the row before from passing for this one.
        Clear();
        // With lighting on, a vertex would take its colour from lights and material instead of its
        // own diffuse value.
        m_pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        cBuffer.Bind();
        cIndices.Bind();
        // Kind 1 draws a strip, and four indices make 4 - 2 = 2 triangles.
        EXPECT_EQ(cIndices.Draw(1), 2);
        EXPECT_EQ(Pixel(25, 25), uiExpected) << c.szName;
        // The square covers pixels 20 to 29 both ways: its first corner pixel is filled, while x =
        // 30 and y = 19 still show the clear colour. A wrong stride or offset would move or
        // distort it.
        EXPECT_EQ(Pixel(20, 20), Pixel(25, 25)) << c.szName;
        EXPECT_EQ(Pixel(30, 25), 0xff000000u) << c.szName;
        EXPECT_EQ(Pixel(25, 19), 0xff000000u) << c.szName;
    }
}

// Follows one buffer through a null upload, a first upload, a smaller one and a larger one. Size
// is what the last upload used and capacity is what the buffer can hold, and the two part when
// less data arrives.
TEST_F(CLayerTest, VertexBuffersGrowButNeverShrink)
{
    CVertexBuffer cBuffer;
    cBuffer.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, 12, 0);
    std::vector<unsigned char> vData(240, 0);
    cBuffer.SetData(nullptr, 120, true);
    EXPECT_EQ(cBuffer.GetBuffer(), nullptr) << "null data does nothing";
    cBuffer.SetData(vData.data(), 120, true);
    CGfxVertexBuffer* pFirst = cBuffer.GetBuffer();
    ASSERT_NE(pFirst, nullptr);
    EXPECT_EQ(pFirst->Pool(), D3DPOOL_MANAGED);
    EXPECT_EQ(cBuffer.GetCapacity(), 120u);
    // Less data keeps the buffer and its format, even after the table changed.
    cBuffer.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, 16, 12);
    // 60 bytes fit into the 120 already there, so neither the new attribute nor the changed last
    // argument has an effect yet.
    cBuffer.SetData(vData.data(), 60, false);
    EXPECT_EQ(cBuffer.GetBuffer(), pFirst);
    EXPECT_EQ(cBuffer.GetSize(), 60u);
    EXPECT_EQ(cBuffer.GetCapacity(), 120u);
    EXPECT_EQ(cBuffer.GetFvf(), D3DFVF_XYZ);
    // More data makes a new buffer of exactly that size and derives the format again.
    cBuffer.SetData(vData.data(), 240, false);
    EXPECT_EQ(cBuffer.GetCapacity(), 240u);
    EXPECT_EQ(cBuffer.GetFvf(), D3DFVF_XYZ | D3DFVF_DIFFUSE);
    // 12 bytes of position and 4 of colour, as the later SetAttribute call declared.
    EXPECT_EQ(cBuffer.GetStride(), 16u);
    ASSERT_NE(cBuffer.GetBuffer(), nullptr);
    EXPECT_EQ(cBuffer.GetBuffer()->Size(), 240u);
    // The last argument of SetData decides the kind of buffer when one is made: true gave the
    // managed pool above, false gives a dynamic buffer in the default pool.
    EXPECT_EQ(cBuffer.GetBuffer()->Pool(), D3DPOOL_DEFAULT);
    EXPECT_NE(cBuffer.GetBuffer()->Usage() & D3DUSAGE_DYNAMIC, 0u);
}

// First checks how uploads set the index range and reuse the buffer, then how the kind and the
// draw count turn into a number of triangles.
TEST_F(CLayerTest, IndexBuffersKeepTheirRangeAndCountDrawsByTheRules)
{
    CIndexBuffer cIndices;
    EXPECT_EQ(cIndices.Draw(0), 0) << "nothing uploaded";
    // Unsorted and with repeats, so the range 5 to 9 has to come from a scan of all the values and
    // not from the first and last.
    const unsigned short ausSix[6] = {7, 5, 9, 5, 9, 8};
    cIndices.SetData(ausSix, 6);
    EXPECT_EQ(cIndices.GetMinIndex(), 5);
    EXPECT_EQ(cIndices.GetMaxIndex(), 9);
    CGfxIndexBuffer* pFirst = cIndices.GetBuffer();
    const unsigned short ausOther[6] = {0, 1, 2, 3, 4, 5};
    cIndices.SetData(ausOther, 6);
    EXPECT_EQ(cIndices.GetBuffer(), pFirst) << "same count reuses the buffer";
    // The range is worked out afresh for each upload. Merged with the earlier one it would reach
    // up to 9.
    EXPECT_EQ(cIndices.GetMinIndex(), 0);
    EXPECT_EQ(cIndices.GetMaxIndex(), 5);
    // An upload of no indices drops the buffer as well as the count.
    cIndices.SetData(ausOther, 0);
    EXPECT_EQ(cIndices.GetCount(), 0u);
    EXPECT_EQ(cIndices.GetBuffer(), nullptr);

    // Vertices 0..5 of a buffer; the draws use the slice 2..5 as a strip or a list.
    struct SVertex
    {
        float x, y, z;
        D3DCOLOR c;
    };
    // Vertices 0 and 1 are never indexed, so the draws start at a lowest index above zero. The
    // other four form a green 16 x 16 square.
    const SVertex av[6] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0xff00ff00}, {16, 0, 0, 0xff00ff00},
                           {0, 16, 0, 0xff00ff00}, {16, 16, 0, 0xff00ff00}};
    CVertexBuffer cVertices;
    cVertices.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, 16, 0);
    cVertices.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, 16, 12);
    cVertices.SetData(av, sizeof av, true);
    const unsigned short ausStrip[4] = {2, 3, 4, 5};
    // The same two triangles as the strip, wound the same way, so culling treats both forms alike.
    const unsigned short ausList[6] = {2, 3, 4, 4, 3, 5};
    struct SCase
    {
        const unsigned short* pIndices;
        unsigned uiCount;
        int nKind, nDrawCount, nExpected;
    };
    // Kind 0 is a list, kind 1 a strip, and kind 2 draws nothing. A count of -1 means all indices,
    // and a larger count than uploaded is cut down: 100 becomes 6, which is 2 triangles. A list
    // count of 4 gives 4 / 3 = 1, and a strip count of 2 gives 2 - 2 = 0.
    const SCase c_asCases[] = {{ausStrip, 4, 1, -1, 2}, {ausList, 6, 0, -1, 2}, {ausList, 6, 0, 4, 1},
                               {ausList, 6, 0, 100, 2}, {ausStrip, 4, 1, 2, 0},  {ausStrip, 4, 1, 0, 0},
                               {ausStrip, 4, 2, -1, 0}, {ausStrip, 4, 0, -1, 1}};
    for (const SCase& c : c_asCases)
    {
        Clear();
        cIndices.SetData(c.pIndices, c.uiCount);
        cVertices.Bind();
        cIndices.Bind();
        EXPECT_EQ(cIndices.Draw(c.nKind, c.nDrawCount), c.nExpected) << c.nKind << " " << c.nDrawCount;
        // Pixel (8, 8) lies on the diagonal shared by the two triangles, so after a single
        // triangle its colour would hang on the fill rule. It is read only when both or none were
        // drawn.
        if (c.nExpected != 1)
        {
            EXPECT_EQ(Pixel(8, 8), c.nExpected == 2 ? 0xff00ff00u : 0xff000000u);
        }
    }
}

TEST_F(CLayerTest, TexturesLoadWithTheirReportsAndBindOnStages)
{
    const std::string strPath = (std::filesystem::temp_directory_path() / "lumeria_render_tex.png").string();
    // Bytes in R, G, B, A order for a 2 x 2 image; the 8 passed to the writer is the length of a
    // row, 2 pixels of 4 bytes.
    const unsigned char aucRgba[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    ASSERT_NE(stbi_write_png(strPath.c_str(), 2, 2, 4, aucRgba, 8), 0);
    // The tally is global and other tests may have added to it, so only the difference is checked.
    // The count call comes first because at() throws for a label that is not there yet.
    const int nTallyBefore = GetResourceTally().count("texture load") ? GetResourceTally().at("texture load").second : 0;
    CTexture cTexture;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(cTexture.Load(strPath.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Texture: [" + strPath + "] (2 X 2) - loaded\n");
    EXPECT_EQ(GetResourceTally().at("texture load").second, nTallyBefore + 4);
    EXPECT_EQ(cTexture.GetWidth(), 2u);
    std::remove(strPath.c_str());

    // Binding on stage 1 has to switch on the stage's colour operation as well, and Unbind
    // disables it again, so that the stage stops taking part in the blend.
    cTexture.Bind(1);
    DWORD dw = 0;
    m_pDevice->GetTextureStageState(1, D3DTSS_COLOROP, &dw);
    EXPECT_EQ(dw, D3DTOP_MODULATE);
    EXPECT_EQ(m_pDevice->GetTexture(1), cTexture.GetTexture());
    CTexture::Unbind(1);
    m_pDevice->GetTextureStageState(1, D3DTSS_COLOROP, &dw);
    EXPECT_EQ(dw, D3DTOP_DISABLE);
    EXPECT_EQ(m_pDevice->GetTexture(1), nullptr);
    cTexture.Bind(0);
    m_pDevice->GetTextureStageState(0, D3DTSS_COLOROP, &dw);
    EXPECT_EQ(dw, D3DTOP_MODULATE) << "stage 0 keeps its operation";
    CTexture::Unbind(0);

    CTexture cMissing;
    // Keeps whatever the failing load prints out of the test log. The capture is ended after the
    // catch, on either way out of the try block.
    testing::internal::CaptureStdout();
    try
    {
        cMissing.Load("/nonexistent/lumeria.dds");
        // Reached only if Load comes back, because the handler throws out of it.
        ADD_FAILURE() << "a missing texture is fatal";
    }
    catch (const SFatal& e)
    {
        EXPECT_EQ(e.m_strText, "FATAL ERROR:\nFailed to load texture '/nonexistent/lumeria.dds'\n");
    }
    testing::internal::GetCapturedStdout();
    // This failure is an ordinary false return. A fatal report here would throw SFatal outside any
    // try block and fail the test.
    EXPECT_FALSE(cMissing.Load(std::string(2048, 'a').c_str())) << "too long for the path conversion";
}

TEST_F(CLayerTest, OcclusionQueryReportsNoMeasurementUntilItRan)
{
    COcclusionQuery cQuery;
    // 2147483647 is the largest signed 32-bit value, far above any real pixel count, and stands
    // for no result.
    EXPECT_EQ(cQuery.GetResult(), 2147483647u);
    cQuery.End(); // without a query: nothing
    SetOcclusionTestMode(true);
    cQuery.Begin();
    struct SVertex
    {
        float x, y, z;
        D3DCOLOR c;
    };
    // A rectangle of 8 x 4 pixels, hence the expected 32. Pixels along the diagonal of the fan
    // count once, as the two triangles share that edge without overlap.
    const SVertex av[4] = {{0, 0, 0, 0xffffffff}, {8, 0, 0, 0xffffffff}, {8, 4, 0, 0xffffffff}, {0, 4, 0, 0xffffffff}};
    m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(SVertex));
    cQuery.End();
    EXPECT_EQ(cQuery.GetResult(), 32u);
    EXPECT_EQ(Pixel(2, 2), 0xff000000u) << "occlusion test mode writes no colour";
    // Leaving the mode must bring back colour writes on all four channels (0xf), culling and depth
    // writes, or later draws would stay invisible.
    SetOcclusionTestMode(false);
    DWORD dw = 0;
    m_pDevice->GetRenderState(D3DRS_COLORWRITEENABLE, &dw);
    EXPECT_EQ(dw, 0xfu);
    m_pDevice->GetRenderState(D3DRS_CULLMODE, &dw);
    EXPECT_EQ(dw, D3DCULL_CCW);
    m_pDevice->GetRenderState(D3DRS_ZWRITEENABLE, &dw);
    EXPECT_EQ(dw, static_cast<DWORD>(TRUE));
}

TEST_F(CLayerTest, AppliedLightsShadeTheMaterialAndLightingOffShowsVertexColour)
{
    LightTable& sTable = GetLightTable();
    // Direction toward the light, then diffuse 0.5 and ambient 0.25. The 0.0f at index 12 makes it
    // directional.
    const float afSun[16] = {0, 0, 1, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f, 0, 0, 0, 0.0f, 0, 0, 0};
    SetLightRecord(0, afSun);
    sTable.m_abEnabled[0] = 1;
    CMaterial cMaterial;
    // Red diffuse and green ambient put each part of the light in a channel of its own: 0.5 x 255
    // is about 128 and 0.25 x 255 about 64.
    const float afMaterial[13] = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5};
    cMaterial.SetFromArray(afMaterial);
    cMaterial.SetMaterial();
    ApplyLights();
    struct SVertex
    {
        float x, y, z, nx, ny, nz;
        D3DCOLOR c;
    };
    auto Quad = [&](float nz) {
        const SVertex av[4] = {{0, 0, 0, 0, 0, nz, 0xff0000ff}, {8, 0, 0, 0, 0, nz, 0xff0000ff},
                               {8, 8, 0, 0, 0, nz, 0xff0000ff}, {0, 8, 0, 0, 0, nz, 0xff0000ff}};
        m_pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE);
        m_pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, av, sizeof(SVertex));
    };
    Quad(1.0f); // facing the light: red diffuse 0.5, green ambient 0.25; vertex colour ignored
    std::uint32_t p = Pixel(4, 4);
    EXPECT_NEAR(Red(p), 128, 2);
    EXPECT_NEAR(Green(p), 64, 2);
    EXPECT_EQ(Blue(p), 0);
    LightingOff();
    // The same vertices again, so the change to blue comes from the lighting switch alone.
    Quad(1.0f);
    EXPECT_EQ(Pixel(4, 4), 0xff0000ffu);
    // ApplyLights has to run again to carry the cleared flag to the device. Clearing it also keeps
    // this light out of later tests, as the table is global.
    sTable.m_abEnabled[0] = 0;
    ApplyLights();
    // Starts as TRUE so that the check passes only if the device wrote FALSE.
    BOOL bEnabled = TRUE;
    m_pDevice->GetLightEnable(0, &bEnabled);
    EXPECT_FALSE(bEnabled);
}

TEST_F(CLayerTest, PixelShaderAssemblyFailureIsFatalWithTheAssemblersText)
{
    CPixelShader cGood;
    // The text mixes tabs and spaces and uses the dotted version form, and still has to assemble.
    cGood.Assemble("ps.1.1\nmov\tr0,\tc0\n");
    ASSERT_NE(cGood.GetShader(), nullptr);
    EXPECT_EQ(cGood.GetShader()->Kind(), c_nPixelShaderConstantColour);
    CPixelShader cBad;
    try
    {
        cBad.Assemble("ps_2_0\nmov r0, c9\n");
        ADD_FAILURE() << "a bad text is fatal";
    }
    catch (const SFatal& e)
    {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The assembler's own wording follows and is checked only for the word error.
        EXPECT_EQ(e.m_strText.rfind("FATAL ERROR:\nFailed to assemble pixel shader.\nThe error reported is [ ", 0), 0u)
            << e.m_strText;
        EXPECT_NE(e.m_strText.find("error"), std::string::npos);
    }
}
