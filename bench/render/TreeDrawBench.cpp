// 2,000 instances of one species at full detail drawn through the species renderer (branches,
// fronds and leaves, as the forest's passes call it) against plain GL 3.3 issuing the same
// draws with the same programs and buffers, in the same run. BM_TreeDrawRatio reports the
// renderer's time over plain GL's.
#include "../common/RatioBench.h"
#include "render/TreeScene.h"
#include "treert/ReferenceTrees.h"

#include "platform/gfx/Effect.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

namespace
{
constexpr int c_nInstances = 2000;
constexpr unsigned c_uiSide = 256;

// What one plain GL pass needs, gathered once in the SBench constructor so that the timed loop
// does no lookups.
struct SPlainPass
{
    GLuint uiProgram = 0, uiVao = 0;
    // GL ignores uniform calls for location -1, so a program without one of these uniforms raises
    // no error.
    GLint iOffset = -1, iShade = -1;
    // Branches and fronds keep the strip default; the leaf pass is switched to separate triangles
    // in the constructor.
    GLenum eMode = GL_TRIANGLE_STRIP;
    GLsizei nCount = 0;
};

// Holds the scene, the species and its instances, and draws them in two ways: through CTree and
// through raw GL. The constructor prepares both, so the timed functions only submit draws.
struct SBench
{
    // Declared before pTree so that the tree is destroyed first, while the scene and its device
    // still exist.
    std::unique_ptr<CTreeScene> pScene;
    std::unique_ptr<CTree> pTree;
    std::vector<STreeDrawInstance> vInstances;
    SPlainPass asPasses[3];
    // Stays false on each early return of the constructor, and BM_TreeDrawRatio then skips.
    bool bValid = false;

    // A vertex array over one of the renderer's buffers with the layout's attributes
    // (location, components, GL type, normalised, offset).
    struct SAttribute
    {
        GLuint uiLocation;
        GLint nSize;
        GLenum eType;
        GLboolean bNormalised;
        int nOffset;
    };
    // Builds the vertex array over the renderer's own buffers without copying them, so both ways
    // read the same data. The binding found on entry is put back at the end.
    static GLuint MakeVao(const CVertexBuffer& rVertices, const CIndexBuffer& rIndices, int nStride,
                          std::initializer_list<SAttribute> lAttributes)
    {
        GLint iBound = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &iBound);
        GLuint uiVao = 0;
        glGenVertexArrays(1, &uiVao);
        glBindVertexArray(uiVao);
        glBindBuffer(GL_ARRAY_BUFFER, rVertices.GetBuffer()->Name());
        // The index buffer binding is stored in the vertex array object, so it has to be made
        // while uiVao is bound; glDrawElements later finds it there.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, rIndices.GetBuffer()->Name());
        for (const SAttribute& a : lAttributes)
        {
            // This call records the buffer currently bound to GL_ARRAY_BUFFER along with the
            // layout, which is why the vertex buffer is bound before the loop. With a buffer
            // bound, the pointer argument is a byte offset.
            glVertexAttribPointer(a.uiLocation, a.nSize, a.eType, a.bNormalised, nStride,
                                  reinterpret_cast<const void*>(static_cast<std::size_t>(a.nOffset)));
            glEnableVertexAttribArray(a.uiLocation);
        }
        glBindVertexArray(static_cast<GLuint>(iBound));
        return uiVao;
    }

    SBench()
    {
        pScene = std::make_unique<CTreeScene>(c_uiSide, c_uiSide);
        if (!pScene->Valid())
            return;
        STreeModel sModel = MakeBroadleaf();
        // Fronds are switched on in the broadleaf so that a single species exercises all three
        // passes.
        sModel.m_sFronds.m_bEnabled = true;
        sModel.m_sFronds.m_nLevel = 2;
        sModel.m_sFronds.m_nType = 0;
        sModel.m_sFronds.m_vTextures = {{"fern.png", 0.4f, 1.5f, -10.0f, 10.0f}};
        pTree = pScene->LoadSpecies(sModel, "bench");
        if (!pTree->m_bHasBranches || !pTree->m_bHasFronds || !pTree->m_bHasLeaves)
            return;
        // A 45 x 45 grid seen from high above, every tree at full detail.
        for (int i = 0; i < c_nInstances; ++i)
        {
            STreeDrawInstance s;
            // Column i % 45 and row i / 45, 30 apart: instance 0 stands at (-660, -660), instance
            // 44 at (660, -660). The grid has 2025 places, so the last row holds 20 trees.
            s.m_afPosition[0] = static_cast<float>(i % 45) * 30.0f - 660.0f;
            s.m_afPosition[1] = static_cast<float>(i / 45) * 30.0f - 660.0f;
            // Alternates 0.5 and 1.0, so the shade differs from one draw to the next and neither
            // way can gain by repeating a value.
            s.m_fTerrainShading = 0.5f + 0.5f * static_cast<float>(i % 2);
            vInstances.push_back(s);
        }
        const float afEye[3] = {0.0f, -900.0f, 1500.0f}, afAt[3] = {0.0f, 0.0f, 0.0f};
        pScene->SetCamera(afEye, afAt, 60.0f);

        // The programs the three techniques link, read while each pass is begun.
        CEffect& e = pScene->Effect();
        auto program = [&](auto fnBegin) {
            fnBegin();
            // Must be read between the begin call and EndPass, while the pass's program is the one
            // in use.
            const GLuint ui = pScene->Device().EffectProgram();
            CTree::EndPass();
            return ui;
        };
        asPasses[0].uiProgram = program([&] { pTree->BeginBranches(false, false); });
        asPasses[1].uiProgram = program([&] { pTree->BeginFronds(false, false); });
        asPasses[2].uiProgram = program([&] { pTree->BeginLeaves(false, false); });
        (void)e;
        // 40 bytes per vertex: position to 12, a four-byte colour to 16, then three pairs of
        // floats. GL_BGRA as the size takes the bytes in Direct3D colour order, and GL accepts it
        // only for normalised attributes.
        asPasses[0].uiVao = MakeVao(pTree->GetBranchVertexBuffer(), pTree->GetBranchIndexBuffer(0), 40,
                                    {{0, 3, GL_FLOAT, GL_FALSE, 0}, {2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, 12},
                                     {4, 2, GL_FLOAT, GL_FALSE, 16}, {5, 2, GL_FLOAT, GL_FALSE, 24},
                                     {6, 2, GL_FLOAT, GL_FALSE, 32}});
        asPasses[0].nCount = static_cast<GLsizei>(pTree->GetBranchIndexBuffer(0).GetCount());
        // 48 bytes: three floats at location 1 replace the packed colour, so each later pair sits
        // 8 bytes further on than in the branch layout.
        asPasses[1].uiVao = MakeVao(pTree->GetFrondVertexBuffer(), pTree->GetFrondIndexBuffer(0), 48,
                                    {{0, 3, GL_FLOAT, GL_FALSE, 0}, {1, 3, GL_FLOAT, GL_FALSE, 12},
                                     {4, 2, GL_FLOAT, GL_FALSE, 24}, {5, 2, GL_FLOAT, GL_FALSE, 32},
                                     {6, 2, GL_FLOAT, GL_FALSE, 40}});
        asPasses[1].nCount = static_cast<GLsizei>(pTree->GetFrondIndexBuffer(0).GetCount());
        // 52 bytes: location 5 has three floats here, from 32 to 44, which pushes the last pair to
        // 44. A change in the renderer's leaf layout has to be repeated here by hand.
        asPasses[2].uiVao = MakeVao(pTree->GetLeafVertexBuffer(0), pTree->GetLeafIndexBuffer(0), 52,
                                    {{0, 3, GL_FLOAT, GL_FALSE, 0}, {1, 3, GL_FLOAT, GL_FALSE, 12},
                                     {4, 2, GL_FLOAT, GL_FALSE, 24}, {5, 3, GL_FLOAT, GL_FALSE, 32},
                                     {6, 2, GL_FLOAT, GL_FALSE, 44}});
        asPasses[2].nCount = static_cast<GLsizei>(pTree->GetLeafIndexBuffer(0).GetCount());
        asPasses[2].eMode = GL_TRIANGLES;
        for (SPlainPass& p : asPasses)
        {
            // Locations belong to a linked program, so they are looked up for each pass
            // separately.
            p.iOffset = glGetUniformLocation(p.uiProgram, "g_vTreeOffset");
            p.iShade = glGetUniformLocation(p.uiProgram, "g_fTerrainShade");
        }
        // Reading the error after all the GL setup catches a failure in any of it. An empty index
        // buffer also counts as invalid, since the ratio would then compare fewer passes than
        // intended.
        bValid = glGetError() == GL_NO_ERROR && asPasses[0].nCount > 0 && asPasses[1].nCount > 0 &&
                 asPasses[2].nCount > 0;
    }

    // The forest's three passes for one species.
    void RendererDraws()
    {
        SFrameStats sStats;
        pScene->Clear();
        CDevice& d = pScene->Device();
        pTree->BeginBranches(false, false);
        // Culling is set after the pass has begun and matches PlainDraws: on for branches and
        // fronds, off for leaves.
        d.SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        pTree->SetBranchTextures(false);
        for (const STreeDrawInstance& s : vInstances)
            pTree->DrawBranches(s, 100, sStats);
        CTree::EndPass();
        pTree->BeginFronds(false, false);
        d.SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
        pTree->SetFrondMaterial(false);
        for (const STreeDrawInstance& s : vInstances)
            pTree->DrawFronds(s, 100, sStats);
        CTree::EndPass();
        pTree->BeginLeaves(false, false);
        d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        pTree->SetLeafTables();
        for (const STreeDrawInstance& s : vInstances)
            pTree->DrawLeaves(s, sStats);
        CTree::EndPass();
        // Waits until GL has completed the draws, so the time covers the drawing and not just its
        // submission. PlainDraws ends the same way, or the ratio would mean nothing.
        glFinish();
    }

    // The same draws in plain GL; leaves GL as the device expects it afterwards.
    void PlainDraws()
    {
        // The bindings are saved because raw GL calls go past the device; they are put back after
        // the last draw.
        GLint iVao = 0, iProgram = 0;
        glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &iVao);
        glGetIntegerv(GL_CURRENT_PROGRAM, &iProgram);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (int nPass = 0; nPass < 3; ++nPass)
        {
            const SPlainPass& p = asPasses[nPass];
            // Leaves are seen from both sides. As the last pass, they also leave culling off, as
            // RendererDraws does.
            if (nPass == 2)
                glDisable(GL_CULL_FACE);
            else
                glEnable(GL_CULL_FACE);
            glUseProgram(p.uiProgram);
            glBindVertexArray(p.uiVao);
            for (const STreeDrawInstance& s : vInstances)
            {
                // Just the offset and the shade are set per tree, the offset padded to four
                // components. Other uniforms keep the values that the program already holds.
                const float af[4] = {s.m_afPosition[0], s.m_afPosition[1], s.m_afPosition[2], 0.0f};
                glUniform4fv(p.iOffset, 1, af);
                glUniform1f(p.iShade, s.m_fTerrainShading);
                // The null pointer means offset 0 in the index buffer recorded in the vertex
                // array; the indices are 16 bits wide.
                glDrawElements(p.eMode, p.nCount, GL_UNSIGNED_SHORT, nullptr);
            }
        }
        glFinish();
        glBindVertexArray(static_cast<GLuint>(iVao));
        glUseProgram(static_cast<GLuint>(iProgram));
    }
};

SBench& Bench()
{
    // Built on the first call and then reused, so loading the species stays out of the measured
    // time.
    static SBench s_sBench;
    return s_sBench;
}

void BM_TreeDrawRatio(benchmark::State& state)
{
    SBench& s = Bench();
    if (!s.bValid)
        return state.SkipWithError("no offscreen GL, or the species lacks branches, fronds or leaves");
    // The renderer's draws come first and plain GL's second; swapping the two would turn the ratio
    // round.
    MeasureAgainstPlainGl(state, "tree_ms", [&] { s.RendererDraws(); }, [&] { s.PlainDraws(); });
}
} // namespace

BENCHMARK(BM_TreeDrawRatio)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_MAIN();
