// Draws through the effect as the branch pass makes them: per draw the tree offset and the
// terrain shade change, CommitChanges, one indexed draw of 100 triangles. Against plain GL
// 3.3 running the same program, uploading the same two uniforms and drawing the same
// buffers, in the same run; BM_EffectDrawRatio reports effect time / GL time.
#include "../common/RatioBench.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/EffectText.h"
#include "render/KelDx9.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

namespace
{
// Measures what the effect layer costs per draw by running one list of offsets through two loops.
// A single static scene owns the offscreen context, the device, the effect and both sets of
// buffers; it is built on first use and sets bValid only when its setup gets to the end without a
// GL error. EffectDraws and PlainDraws walk vOffsets in the same order with the same shade
// sequence, and each waits for GL at its end. The plain side borrows the program the effect uses,
// so the effect must have been through a pass before the plain setup can start.
constexpr int c_nDraws = 10000;
constexpr unsigned c_uiSide = 128;

// The branch layout: position, packed light direction, bark, self-shadow and wind coordinates.
struct SBranchVertex
{
    // The layout is 40 bytes with no padding: position at 0, colour at 12, then the three
    // coordinate pairs at 16, 24 and 32. Both the SetAttribute calls and the glVertexAttribPointer
    // calls spell out these offsets, so a change here must be made in both.
    float afPosition[3];
    D3DCOLOR dwColour;
    float afBark[2], afShadow[2], afWind[2];
};

struct SScene
{
    // Declared first so that it is constructed before the other members and destroyed after them;
    // the device and buffers go away while the context still exists.
    COffscreenContext cContext{c_uiSide, c_uiSide};
    std::unique_ptr<CDevice> pDevice;
    CEffect* pEffect = nullptr;
    CGfxTexture* pWhite = nullptr;
    CVertexBuffer cVertices;
    CIndexBuffer cIndices;
    std::vector<D3DXVECTOR4> vOffsets;
    GLuint uiProgram = 0, uiVao = 0, uiVbo = 0, uiIbo = 0;
    GLint iOffset = -1, iShade = -1;
    bool bValid = false;

    SScene()
    {
        // Returning early leaves bValid false and pDevice null, which the benchmark turns into a
        // skip.
        if (!cContext.Valid())
            return;
        pDevice = std::make_unique<CDevice>(c_uiSide, c_uiSide);
        CKelDx9::SetDevice(pDevice.get());
        CGfxCodeBuffer* pErrors = nullptr;
        if (FAILED(D3DXCreateEffect(pDevice.get(), pszArbolixShaders, sizeof(pszArbolixShaders), NULL, NULL, 0, NULL,
                                    &pEffect, &pErrors)))
            return;
        std::vector<SBranchVertex> vVertices;
        // Makes 51 columns of two vertices, so column i, row j has index 2 * i + j and the strip
        // measures 5 by 2 units.
        for (int i = 0; i < 51; ++i)
            for (int j = 0; j < 2; ++j)
                vVertices.push_back({{i * 0.1f, j * 2.0f, 0.0f}, 0xffc0c0ff, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.0f, 0.5f}});
        std::vector<unsigned short> vIndices;
        for (unsigned short i = 0; i < 50; ++i)
        {
            // Quad i joins columns i and i + 1. Quad 0 gives triangles 0,1,2 and 1,3,2; quad 49
            // starts at 98 and ends at vertex 101, the last one. Fifty quads of six indices make
            // the 300 that PlainDraws asks for.
            const unsigned short b = static_cast<unsigned short>(2 * i);
            vIndices.insert(vIndices.end(), {b, static_cast<unsigned short>(b + 1), static_cast<unsigned short>(b + 2),
                                             static_cast<unsigned short>(b + 1), static_cast<unsigned short>(b + 3),
                                             static_cast<unsigned short>(b + 2)});
        }
        cVertices.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, 40, 0);
        cVertices.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, 40, 12);
        cVertices.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, 40, 16);
        cVertices.SetAttribute(VERTEX_ATTRIB_TEXCOORD1, 2, VERTEX_ATTRIB_TYPE_FLOAT, 40, 24);
        cVertices.SetAttribute(VERTEX_ATTRIB_TEXCOORD2, 2, VERTEX_ATTRIB_TYPE_FLOAT, 40, 32);
        cVertices.SetData(vVertices.data(), static_cast<unsigned>(vVertices.size() * sizeof(SBranchVertex)), true);
        cIndices.SetData(vIndices.data(), static_cast<unsigned>(vIndices.size()));
        // Lays the offsets out on a grid 120 wide: draw 0 is at (0, 0), draw 121 at (1, 1) and the
        // last, 9999, at (39, 83). Neighbouring draws differ in x, so no offset repeats the one
        // before it.
        for (int n = 0; n < c_nDraws; ++n)
            vOffsets.emplace_back(static_cast<float>(n % 120), static_cast<float>((n / 120) % 120), 0.0f, 0.0f);

        D3DXMATRIX m, mIdentity;
        // Bottom is 128 and top is 0, so one unit is one pixel with y pointing down. With near -1
        // and far 1, a vertex at z = 0 gets depth 0.5.
        D3DXMatrixOrthoOffCenterRH(&m, 0, c_uiSide, c_uiSide, 0, -1, 1);
        D3DXMatrixIdentity(&mIdentity);
        const D3DXMATRIX amWind[2] = {mIdentity, mIdentity};
        // One white texel serves all four textures, so a sample reads 1 in each channel whatever
        // the coordinates.
        pDevice->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pWhite, nullptr);
        const std::uint32_t uiWhite = 0xffffffff;
        pWhite->UploadLevel(0, &uiWhite);
        pEffect->SetMatrix("g_mWorldViewProjection", &m);
        pEffect->SetMatrixArray("g_amWindMatrices", amWind, 2);
        pEffect->SetMatrix("g_matProjectedShadowMatrix", &mIdentity);
        for (const char* szTexture : {"g_texBark", "g_texBranchNormalMap", "g_texCompositeShadowMap",
                                      "g_texProjectedShadowMap"})
            pEffect->SetTexture(szTexture, pWhite);
        pEffect->SetFloat("g_fBranchSaturation", 1.0f);
        pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

        // Plain GL runs the effect's own program for the technique, uploading the two
        // uniforms straight into it, so both sides do the same shader work.
        UINT uiPasses = 0;
        pEffect->SetTechnique("TBranch");
        pEffect->Begin(&uiPasses, 0);
        pEffect->BeginPass(0);
        // Asked for between BeginPass and EndPass, while the pass that uses the program is active.
        uiProgram = pDevice->EffectProgram();
        pEffect->EndPass();
        pEffect->End();
        // GL answers -1 for a name that is not an active uniform and ignores uploads to -1 without
        // an error, so both names must match the effect's own.
        iOffset = glGetUniformLocation(uiProgram, "g_vTreeOffset");
        iShade = glGetUniformLocation(uiProgram, "g_fTerrainShade");
        GLint iBoundVao = 0;
        // The device's vertex array is remembered and bound again below; otherwise its later
        // attribute setup would be written into uiVao.
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &iBoundVao);
        glGenVertexArrays(1, &uiVao);
        glBindVertexArray(uiVao);
        glGenBuffers(1, &uiVbo);
        glBindBuffer(GL_ARRAY_BUFFER, uiVbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vVertices.size() * sizeof(SBranchVertex)),
                     vVertices.data(), GL_STATIC_DRAW);
        glGenBuffers(1, &uiIbo);
        // The index buffer binding is stored in the bound vertex array, so this has to happen
        // while uiVao is bound; binding uiVao later brings the indices along.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, uiIbo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(vIndices.size() * 2), vIndices.data(),
                     GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(SBranchVertex), nullptr);
        // A D3DCOLOR is 0xAARRGGBB, which lies in little-endian memory as B, G, R, A. GL_BGRA puts
        // the channels back in order and requires the normalized flag.
        glVertexAttribPointer(2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(SBranchVertex),
                              reinterpret_cast<const void*>(12));
        for (GLuint uiSet = 0; uiSet < 3; ++uiSet)
            glVertexAttribPointer(4 + uiSet, 2, GL_FLOAT, GL_FALSE, sizeof(SBranchVertex),
                                  reinterpret_cast<const void*>(16 + 8 * uiSet));
        for (GLuint uiLocation : {0u, 2u, 4u, 5u, 6u})
            glEnableVertexAttribArray(uiLocation);
        glBindVertexArray(static_cast<GLuint>(iBoundVao));
        bValid = glGetError() == GL_NO_ERROR;
    }

    void EffectDraws()
    {
        pDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
        UINT uiPasses = 0;
        pEffect->SetTechnique("TBranch");
        pEffect->Begin(&uiPasses, 0);
        pEffect->BeginPass(0);
        // Bound once before the loop, so the loop holds only the per-draw work: two parameters, a
        // commit and a draw.
        cVertices.Bind();
        cIndices.Bind();
        float fShade = 0.5f;
        for (const D3DXVECTOR4& vOffset : vOffsets)
        {
            pEffect->SetVector("g_vTreeOffset", &vOffset);
            pEffect->SetFloat("g_fTerrainShade", fShade);
            // Parameters set inside an active pass reach the shader only through CommitChanges, so
            // it must come before the draw.
            pEffect->CommitChanges();
            cIndices.Draw(0);
            // Alternates 0.5 and 1.0, so each draw brings a new shade and the upload is never a
            // repeat.
            fShade = 1.5f - fShade;
        }
        pEffect->EndPass();
        pEffect->End();
        glFinish();
    }

    // Leaves GL as the device expects it afterwards: its vertex array and program bound again.
    void PlainDraws()
    {
        GLint iVao = 0, iProgram = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &iVao);
        glGetIntegerv(GL_CURRENT_PROGRAM, &iProgram);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glUseProgram(uiProgram);
        glBindVertexArray(uiVao);
        float fShade = 0.5f;
        // Uploads only the two changing uniforms; the rest keep the values stored in the shared
        // program. Both loops end on the same offset and shade, so the program is left holding
        // what the effect committed last.
        for (const D3DXVECTOR4& vOffset : vOffsets)
        {
            glUniform4fv(iOffset, 1, &vOffset.x);
            glUniform1f(iShade, fShade);
            glDrawElements(GL_TRIANGLES, 300, GL_UNSIGNED_SHORT, nullptr);
            fShade = 1.5f - fShade;
        }
        glFinish();
        glBindVertexArray(static_cast<GLuint>(iVao));
        glUseProgram(static_cast<GLuint>(iProgram));
    }
};

SScene& Scene()
{
    // Built on the first call, inside a running benchmark but before its timed loop, and reused
    // when the library calls the function again with another iteration count.
    static SScene s_sScene;
    return s_sScene;
}

void BM_EffectDrawRatio(benchmark::State& state)
{
    SScene& s = Scene();
    if (!s.bValid)
        return state.SkipWithError("no offscreen GL or the effect does not compile");
    MeasureAgainstPlainGl(state, "effect_ms", [&] { s.EffectDraws(); }, [&] { s.PlainDraws(); });
}
} // namespace

// The reported time spans both sides of an iteration; the separate figures are in the counters.
BENCHMARK(BM_EffectDrawRatio)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
