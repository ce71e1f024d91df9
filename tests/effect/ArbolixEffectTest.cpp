// The renderers' side: the one effect created from the text, and pixel functions compiled on
// their own, each ending the program with its message on failure.
#include "EffectFixture.h"

#include "core/ErrorReport.h"
#include "render/KelDx9.h"

namespace
{
class CFatalErrors
{
public:
    CFatalErrors()
    {
        SetFatalErrorHandler([](const std::string& strShown) { throw SFatalErrorException{strShown}; });
    }
    ~CFatalErrors() { SetFatalErrorHandler(nullptr); }
};

// The text a fatal error shows, or empty when fnCall returns.
template <class TCall> std::string FatalText(TCall fnCall)
{
    CFatalErrors cErrors;
    try
    {
        fnCall();
    }
    catch (const SFatalErrorException& sError)
    {
        return sError.m_strText;
    }
    return "";
}
} // namespace

TEST_F(CEffectTest, ArbolixEffectCompiles)
{
    CEffect* pEffect = nullptr;
    EXPECT_EQ(FatalText([&] { pEffect = CreateArbolixEffect(&Device()); }), "");
    ASSERT_NE(pEffect, nullptr);
    EXPECT_TRUE(SUCCEEDED(pEffect->SetTechnique("TTerrain")));
    pEffect->Release();
}

TEST_F(CEffectTest, BrokenEffectTextEndsWithTheCompilerLog)
{
    // The lightmap pixel function returns the wrong type.
    std::string strText = pszArbolixShaders;
    const std::string strGood = "return vec4(0.0, 0.0, 0.0, g_fNumLightmapPasses);";
    const std::size_t uiAt = strText.find(strGood);
    ASSERT_NE(uiAt, std::string::npos);
    strText.replace(uiAt, strGood.size(), "return vec3(0.0);");
    const std::string strShown = FatalText([&] {
        CreateArbolixEffect(&Device(), strText.c_str(), static_cast<UINT>(strText.size() + 1));
    });
    EXPECT_EQ(strShown.find("FATAL ERROR:\nFailed to compile Arbolix fx file.\n\n"), 0u) << strShown;
    // The log names the line of the text where the error is.
    const auto nLine = std::count(strText.begin(), strText.begin() + static_cast<std::ptrdiff_t>(uiAt), '\n') + 1;
    EXPECT_NE(strShown.find(":" + std::to_string(nLine) + "("), std::string::npos) << nLine << "\n" << strShown;
}

TEST_F(CEffectTest, CompileEffectPixelShaderByFunction)
{
    CKelDx9::SetDevice(&Device());
    CGfxPixelShader* pShader = nullptr;
    EXPECT_EQ(FatalText([&] { pShader = CompileEffectPixelShader("GrassBluePS"); }), "");
    ASSERT_NE(pShader, nullptr);
    EXPECT_EQ(pShader->FunctionName(), "GrassBluePS");
    EXPECT_TRUE(SUCCEEDED(Effect().SetPixelShader("g_psGrass", pShader)));
    EXPECT_TRUE(SUCCEEDED(Effect().SetPixelShader("g_psGrass", nullptr)));
    pShader->Release();

    const std::string strShown = FatalText([] { CompileEffectPixelShader("TerrainAlphaPS"); });
    EXPECT_NE(strShown.find("D3DXCompileShader(pszArbolixShaders, sizeof(pszArbolixShaders), NULL, NULL, pShader, "
                            "\"ps_2_0\", 0, &pCode, NULL, NULL)"),
              std::string::npos)
        << strShown;
    CKelDx9::SetDevice(nullptr);
}
