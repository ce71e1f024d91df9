// Stand-alone pixel shaders from single functions of the effect text, for the pixel shader
// tables of the terrain and the grass (held in g_psTerrain and g_psGrass).
#include "render/EffectText.h"
#include "render/KelDx9.h"

CGfxPixelShader* CompileEffectPixelShader(const char* pShader)
{
    CGfxCodeBuffer* pCode = NULL;
    if (FAILED(D3DXCompileShader(pszArbolixShaders, sizeof(pszArbolixShaders), NULL, NULL, pShader, "ps_2_0", 0,
                                 &pCode, NULL, NULL)))
        FatalError("%s", "D3DXCompileShader(pszArbolixShaders, sizeof(pszArbolixShaders), NULL, NULL, pShader, "
                         "\"ps_2_0\", 0, &pCode, NULL, NULL)");
    CGfxPixelShader* pPixelShader = NULL;
    KEL_CHECK(CKelDx9::Device( )->CreatePixelShader((DWORD*) pCode->GetBufferPointer( ), &pPixelShader));
    pCode->Release( );
    return pPixelShader;
}
