// Mesh models drawn offscreen in each vertex layout: where they land, in which colour, and
// that joined strips survive clockwise culling.
#include "render/MeshModel.h"
#include "render/TreeScene.h"

#include "core/ErrorReport.h"
#include "core/ForestConfig.h"
#include "platform/gfx/Effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
constexpr unsigned c_uiSize = 128;

// The texture colours (A8R8G8B8) of the four layouts.
struct SLayoutCase
{
    const char* szName;
    std::vector<SMeshFileTexture> vTextures;
    bool bBump;
    int nKind;
    const char* szTechnique;
    std::uint32_t uiColour; // the texture's top half; its bottom half is uiColour's channels turned
    float afRect[4];        // world x0, y0, x1, y1
};

class CMeshRenderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pScene = std::make_unique<CTreeScene>(c_uiSize, c_uiSize);
        ASSERT_TRUE(s_pScene->Valid()) << s_pScene->Error();
        std::filesystem::create_directories(s_pScene->Directory() / "meshes");
        CForestConfig::Reset();
        std::istringstream cEnv("data_dir " + s_pScene->Directory().string() + "\n");
        CForestConfig::Parse(cEnv);
    }
    static void TearDownTestSuite()
    {
        CForestConfig::Reset();
        s_pScene.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_pScene && s_pScene->Valid());
        CEffect& e = s_pScene->Effect();
        // Top-down: world x -10..10 to the screen's width, y -10..10 bottom to top.
        D3DXMATRIX m, mIdentity;
        D3DXMatrixOrthoOffCenterRH(&m, -10, 10, -10, 10, -100, 100);
        e.SetMatrix("g_mWorldViewProjection", &m);
        D3DXMatrixIdentity(&mIdentity);
        e.SetMatrix("g_mHelicopterTrans", &mIdentity);
        e.SetMatrix("g_matProjectedShadowMatrix", &mIdentity);
        const float afZero[4] = {0, 0, 0, 0};
        e.SetFloatArray("g_vTreeOffset", afZero, 4);
        e.SetFloat("g_fMeshScale", 1.0f);
        e.SetFloat("g_fTerrainShade", 1.0f);
        e.SetFloat("g_fMeshSaturation", 1.0f);
        e.SetTexture("g_texProjectedShadowMap", s_pScene->WhiteTexture());
        s_pScene->Device().SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    }

    // A flat quad at height 0 facing up, as two strips of one triangle each (odd lengths).
    static SMeshFileData Quad(const float* pRect, const std::vector<SMeshFileTexture>& vTextures)
    {
        SMeshFileData s;
        const float afX[2] = {pRect[0], pRect[2]}, afY[2] = {pRect[1], pRect[3]};
        for (int i = 0; i < 4; ++i)
        {
            SMeshFileVertex v;
            v.m_afPosition[0] = afX[i & 1];
            v.m_afPosition[1] = afY[i >> 1];
            v.m_vTexCoords.push_back({0.0f, static_cast<float>(i & 1), -static_cast<float>(i >> 1)});
            s.m_vVertices.push_back(v);
        }
        s.m_afBoxMin[0] = pRect[0], s.m_afBoxMin[1] = pRect[1];
        s.m_afBoxMax[0] = pRect[2], s.m_afBoxMax[1] = pRect[3];
        SMeshFileGroup g;
        g.m_vTextures = vTextures;
        g.m_vIndices = {0, 1, 2, -1, 2, 1, 3, -1};
        s.m_vGroups.push_back(g);
        return s;
    }

    static std::unique_ptr<CMeshModel> LoadQuad(const std::string& strName, const float* pRect,
                                                const std::vector<SMeshFileTexture>& vTextures, bool bBump)
    {
        const std::string strPath = (s_pScene->Directory() / (strName + ".mdl")).string();
        EXPECT_TRUE(WriteMeshModelFile(strPath, Quad(pRect, vTextures)));
        auto p = std::make_unique<CMeshModel>();
        EXPECT_TRUE(p->Load(strPath.c_str(), bBump));
        return p;
    }

    // Pixel column or row of a world coordinate.
    static unsigned Pixel(float f, bool bRow)
    {
        const float t = (f + 10.0f) / 20.0f * c_uiSize;
        return static_cast<unsigned>(bRow ? c_uiSize - t : t);
    }

    static std::unique_ptr<CTreeScene> s_pScene;
};
std::unique_ptr<CTreeScene> CMeshRenderTest::s_pScene;

void Channels(std::uint32_t u, float* p)
{
    p[0] = ((u >> 16) & 0xff) / 255.0f, p[1] = ((u >> 8) & 0xff) / 255.0f, p[2] = (u & 0xff) / 255.0f;
}

// Red to green, green to blue, blue to red.
std::uint32_t Turned(std::uint32_t u)
{
    return (u & 0xff000000) | ((u & 0xff) << 16) | ((u >> 16 & 0xff) << 8) | (u >> 8 & 0xff);
}

// Whether a pixel is a positive multiple of a colour (a lit texel).
bool SameHue(std::uint32_t uiPixel, std::uint32_t uiColour)
{
    float af[3], afWant[3];
    Channels(uiPixel, af);
    Channels(uiColour, afWant);
    const float fScale = std::max({af[0], af[1], af[2]}) / std::max({afWant[0], afWant[1], afWant[2]});
    bool bOk = fScale > 0.15f;
    for (int k = 0; k < 3; ++k)
        bOk = bOk && std::fabs(af[k] - std::min(1.0f, afWant[k] * fScale)) < 0.05f;
    return bOk;
}
} // namespace

TEST_F(CMeshRenderTest, EachLayoutLandsWhereAndInTheColourExpected)
{
    WriteSolidDds(s_pScene->Directory() / "meshes" / "normal.dds", 4, 0xff8080ff);
    WriteSolidDds(s_pScene->Directory() / "meshes" / "env.dds", 4, 0xffffffff);
    const std::vector<SLayoutCase> vCases = {
        {"standard", {{0, 0, "standard.dds"}}, false, 1, "TStandardMesh", 0xffc06030, {-9, -9, -1, -1}},
        {"bump colours", {{0, 0, "bump2.dds"}, {0, 1, "normal.dds"}}, false, 2, "TBumpmappedMesh", 0xff30c060, {1, -9, 9, -1}},
        {"bump frame", {{0, 0, "bump3.dds"}, {0, 1, "normal.dds"}}, true, 3, "TBumpMappedHelicopter", 0xff3060c0, {-9, 1, -1, 9}},
        {"sphere", {{0, 0, "sphere.dds"}, {-1, 0, "env.dds"}}, false, 4, "TSphereMappedHelicopter", 0xffc0c030, {1, 1, 9, 9}},
    };
    std::vector<std::unique_ptr<CMeshModel>> vpModels;
    for (const SLayoutCase& c : vCases)
    {
        WriteSplitDds(s_pScene->Directory() / "meshes" / c.vTextures[0].m_strName, c.uiColour, Turned(c.uiColour));
        vpModels.push_back(LoadQuad(c.vTextures[0].m_strName, c.afRect, c.vTextures, c.bBump));
        EXPECT_EQ(vpModels.back()->GetKind(), c.nKind) << c.szName;
    }
    s_pScene->Clear();
    CEffect& e = s_pScene->Effect();
    int nTriangles = 0;
    for (std::size_t i = 0; i < vCases.size(); ++i)
    {
        UINT uiPasses = 0;
        e.SetTechnique(vCases[i].szTechnique);
        e.Begin(&uiPasses, 0);
        e.BeginPass(0);
        nTriangles += vpModels[i]->Draw(&e, false);
        e.EndPass();
        e.End();
    }
    EXPECT_GT(nTriangles, 4 * 2);
    const std::vector<std::uint32_t> v = s_pScene->Read();
    if (const char* sz = std::getenv("LUMERIA_SAVE_FRAMES"))
        SavePng(std::string(sz) + "/mesh_layouts.png", c_uiSize, c_uiSize, v);

    for (const SLayoutCase& c : vCases)
    {
        // Inside (a pixel in from the edges) nothing is clear; the image's top half lies at the
        // low y edge (texture v runs with y), its bottom half at the high one.
        const unsigned x0 = Pixel(c.afRect[0], false) + 1, x1 = Pixel(c.afRect[2], false) - 1;
        const unsigned y0 = Pixel(c.afRect[3], true) + 1, y1 = Pixel(c.afRect[1], true) - 1;
        unsigned nClear = 0;
        for (unsigned y = y0; y <= y1; ++y)
            for (unsigned x = x0; x <= x1; ++x)
                nClear += (v[y * c_uiSize + x] & 0xffffff) == 0 ? 1 : 0;
        EXPECT_EQ(nClear, 0u) << c.szName;
        const unsigned xm = (x0 + x1) / 2;
        const std::uint32_t uiLow = v[(y0 + 3 * (y1 - y0) / 4) * c_uiSize + xm];
        const std::uint32_t uiHigh = v[(y0 + (y1 - y0) / 4) * c_uiSize + xm];
        EXPECT_TRUE(SameHue(uiLow, c.uiColour)) << c.szName << std::hex << " low y " << uiLow;
        EXPECT_TRUE(SameHue(uiHigh, Turned(c.uiColour))) << c.szName << std::hex << " high y " << uiHigh;
        // One pixel beyond the rectangle's edges stays clear.
        for (unsigned x : {x0 - 3, x1 + 3})
            EXPECT_EQ(v[(y0 + y1) / 2 * c_uiSize + x] & 0xffffff, 0u) << c.szName;
    }
    // The standard layout's brightness follows its lighting: base x (N.L + ambient).
    float af[3], afWant[3];
    Channels(v[Pixel(-7, true) * c_uiSize + Pixel(-5, false)], af);
    Channels(vCases[0].uiColour, afWant);
    EXPECT_NEAR(af[0], std::min(1.0f, afWant[0] * (0.70710678f + 0.2f)), 3.0f / 255);
}

TEST_F(CMeshRenderTest, JoinedStripsSurviveClockwiseCulling)
{
    const float afRect[4] = {-6, -6, 6, 6};
    WriteSolidDds(s_pScene->Directory() / "meshes" / "cull.dds", 4, 0xffffffff);
    auto p = LoadQuad("cull", afRect, {{0, 0, "cull.dds"}}, false);
    unsigned anCovered[2] = {0, 0};
    for (int nPass = 0; nPass < 2; ++nPass)
    {
        s_pScene->Clear();
        s_pScene->Device().SetRenderState(D3DRS_CULLMODE, nPass == 0 ? D3DCULL_NONE : D3DCULL_CW);
        CMeshModel::SetMeshTechnique(&s_pScene->Effect(), 1);
        p->Draw(&s_pScene->Effect(), false);
        CMeshModel::SetMeshTechnique(&s_pScene->Effect(), 0);
        for (std::uint32_t u : s_pScene->Read())
            anCovered[nPass] += (u & 0xffffff) != 0 ? 1 : 0;
    }
    EXPECT_GT(anCovered[0], 60u * 60u);
    EXPECT_EQ(anCovered[1], anCovered[0]) << "a triangle of the second strip was culled";
}

TEST_F(CMeshRenderTest, LoadFailures)
{
    const std::string strDir = s_pScene->Directory().string();
    auto fnFatal = [](const std::string& strPath) -> std::string {
        CMeshModel cModel;
        try
        {
            cModel.Load(strPath.c_str(), false);
        }
        catch (const SFatalErrorException& e)
        {
            return e.m_strText;
        }
        return "no fatal error";
    };
    // A missing file and a malformed one end the program naming the path.
    EXPECT_NE(fnFatal(strDir + "/absent.mdl").find("Failed to load model [" + strDir + "/absent.mdl]\n\n"),
              std::string::npos);
    SMeshFileData sBad = Quad(std::array<float, 4>{0, 0, 1, 1}.data(), {{0, 0, "cull.dds"}});
    sBad.m_vGroups[0].m_vIndices = {0, 1, 9, -1};
    ASSERT_TRUE(WriteMeshModelFile(strDir + "/bad.mdl", sBad));
    EXPECT_NE(fnFatal(strDir + "/bad.mdl").find("strip index 9 is outside 0..3"), std::string::npos);
    // A missing texture is fatal through the texture loader.
    SMeshFileData sNoTexture = Quad(std::array<float, 4>{0, 0, 1, 1}.data(), {{0, 0, "missing.dds"}});
    ASSERT_TRUE(WriteMeshModelFile(strDir + "/notexture.mdl", sNoTexture));
    EXPECT_NE(fnFatal(strDir + "/notexture.mdl").find("missing.dds"), std::string::npos);
    // Another magic: false, and the model draws nothing.
    std::ofstream(strDir + "/other.mdl") << "KELB 0 0 0 0 1 1 1\n";
    CMeshModel cOther;
    EXPECT_FALSE(cOther.Load((strDir + "/other.mdl").c_str(), false));
    EXPECT_EQ(cOther.Draw(&s_pScene->Effect(), false), 0);
}

TEST_F(CMeshRenderTest, EffectExistsWithoutAnyTreeSpecies)
{
    // No species was loaded in this program: the loader's creation call made the effect.
    ASSERT_NE(CTree::GetEffect(), nullptr);
    EXPECT_EQ(CTree::CreateEffect(), CTree::GetEffect()); // created once
    UINT uiPasses = 0;
    EXPECT_TRUE(SUCCEEDED(CTree::GetEffect()->SetTechnique("TStandardMesh")));
    EXPECT_TRUE(SUCCEEDED(CTree::GetEffect()->Begin(&uiPasses, 0)));
    CTree::GetEffect()->End();
}
