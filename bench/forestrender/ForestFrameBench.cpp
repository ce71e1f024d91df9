// One fixed view of a wooded environment at 1280 x 720, offscreen: the terrain and tree
// passes as the frame loop draws them, timed as visible triangles per second; and in the
// same iteration one draw of as many small textured, alpha-tested, blended triangles through
// the device. "ratio" is the forest's rate over the single draw's rate.
#include "forestrender/ForestScene.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Compares a whole forest frame with a single draw of equally many triangles. Constructing the
// static SBench renders one frame to learn how many triangles the fixed view shows, then builds a
// vertex buffer with exactly that number. Each iteration times the forest frame and then the
// single draw, and both spans include reading the pixels back, so the rendering itself is measured
// and not just its submission. The view stays put, so the count taken at the start is used for all
// iterations.
constexpr unsigned c_uiWidth = 1280;
constexpr unsigned c_uiHeight = 720;

struct SBench
{
    // The forest keeps using the scene through a raw pointer, so the scene is declared first and
    // destroyed last.
    std::unique_ptr<CTreeScene> pScene;
    std::unique_ptr<CForestScene> pForest;
    CGfxVertexBuffer* pTriangles = nullptr;
    CGfxTexture* pTexture = nullptr;
    // Stays 0 when setup fails or the view is empty; the benchmark skips in that case, which also
    // keeps BuildMicro's empty buffer from being drawn.
    int nTriangles = 0;

    SBench()
    {
        pScene = std::make_unique<CTreeScene>(c_uiWidth, c_uiHeight);
        if (!pScene->Valid())
            return;
        pForest = std::make_unique<CForestScene>(pScene.get(), c_uiWidth, c_uiHeight);
        pForest->UseScene(pScene.get());
        pForest->BuildWoods(12);
        const float p[3] = {150.0f, -40.0f, GetTerrainSample(150, -40).m_fHeight + 6.0f};
        pForest->Look(p, 75.0f, 2.0f);
        // The statistics describe a rendered frame, so one has to be drawn before they are read.
        // It also falls outside the timing.
        Frame();
        const SFrameStats& s = pForest->m_sStats;
        nTriangles = s.m_nTerrainTriangles + s.m_nBranchTriangles + s.m_nFrondTriangles + s.m_nLeafTriangles +
                     s.m_nBillboardTriangles;
        BuildMicro();
    }
    ~SBench()
    {
        // Runs before the members are destroyed, so the buffer and texture are released while the
        // scene and its device still exist.
        if (pTriangles)
            pTriangles->Release();
        if (pTexture)
            pTexture->Release();
    }

    void Frame()
    {
        pForest->RenderFrame();
    }

    // Small triangles (two pixels each, about the forest's average) spread over the screen,
    // textured with a 4 x 4 texture whose alpha passes the test on half its texels.
    void BuildMicro()
    {
        CDevice& d = pScene->Device();
        struct SV
        {
            float x, y, z;
            float u, v;
        };
        std::vector<SV> v;
        v.reserve(static_cast<std::size_t>(nTriangles) * 3);
        for (int n = 0; n < nTriangles; ++n)
        {
            // Steps 37 pixels per triangle and wraps at the width; y moves on by 53 only after
            // seven triangles. Triangle 40 lands at x = 1480 % 1280 = 200 and y = 5 * 53 = 265,
            // each plus 0.25.
            const float x = static_cast<float>((n * 37) % c_uiWidth) + 0.25f;
            const float y = static_cast<float>((n / 7 * 53) % c_uiHeight) + 0.25f;
            const float z = 0.5f;
            v.push_back({x, y, z, 0.0f, 0.0f});
            v.push_back({x + 2.0f, y, z, 1.0f, 0.0f});
            v.push_back({x, y + 2.0f, z, 0.0f, 1.0f});
        }
        const UINT uiBytes = static_cast<UINT>(v.size() * sizeof(SV));
        d.CreateVertexBuffer(uiBytes, D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_TEX1, D3DPOOL_MANAGED, &pTriangles, nullptr);
        void* pData = nullptr;
        pTriangles->Lock(0, 0, &pData, 0);
        std::memcpy(pData, v.data(), uiBytes);
        pTriangles->Unlock();
        d.CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &pTexture, nullptr);
        std::vector<std::uint32_t> vTexels(16);
        // Odd texels have alpha 255 and even ones 32. Against the reference of 84 set in Micro,
        // the odd ones pass and the even ones fail, giving vertical stripes in the four-texel
        // rows.
        for (int t = 0; t < 16; ++t)
            vTexels[t] = (t % 2 ? 0xff40a040u : 0x2040a040u);
        pTexture->UploadLevel(0, vTexels.data());
    }

    void Micro()
    {
        CDevice& d = pScene->Device();
        D3DXMATRIX m, mIdentity;
        D3DXMatrixOrthoOffCenterRH(&m, 0.0f, static_cast<float>(c_uiWidth), static_cast<float>(c_uiHeight), 0.0f, -1.0f, 1.0f);
        D3DXMatrixIdentity(&mIdentity);
        // The forest frame has just used the scene, so the transforms and states this draw depends
        // on are set again on each call instead of once.
        d.SetTransform(D3DTS_PROJECTION, &m);
        d.SetTransform(D3DTS_VIEW, &mIdentity);
        d.SetTransform(D3DTS_WORLD, &mIdentity);
        d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff000000, 1.0f, 0);
        // Null shaders select the fixed-function pipeline, which the transforms, the FVF and the
        // texture stage below rely on.
        d.SetVertexShader(nullptr);
        d.SetPixelShader(nullptr);
        d.SetRenderState(D3DRS_LIGHTING, FALSE);
        d.SetRenderState(D3DRS_FOGENABLE, FALSE);
        d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d.SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        d.SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
        d.SetRenderState(D3DRS_ALPHAREF, 84);
        d.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        d.SetTexture(0, pTexture);
        d.SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        d.SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        // The stride of five floats is the size of SV, three for position and two for texture
        // coordinates, and has to match the FVF set above.
        d.SetStreamSource(0, pTriangles, 0, 5 * sizeof(float));
        d.DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(nTriangles));
        // Blending is switched off and the texture unbound so that they do not carry over into the
        // next forest frame; the other states set above remain.
        d.SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d.SetTexture(0, nullptr);
    }

    // Waits for the pixels: a read of the frame.
    void Finish()
    {
        std::vector<std::uint32_t> v;
        pScene->Device().ReadBackBuffer(v);
        benchmark::DoNotOptimize(v.data());
    }
};

void BM_ForestFrameAgainstOneDraw(benchmark::State& state)
{
    static SBench s_sBench;
    // pForest is null when the scene had no valid context, so it is tested before anything
    // renders.
    if (!s_sBench.pForest || s_sBench.nTriangles == 0)
    {
        state.SkipWithError("no offscreen GL or nothing visible");
        return;
    }
    using clock = std::chrono::steady_clock;
    // Summed over the iterations and turned into averages only at the end.
    double fForest = 0.0, fMicro = 0.0;
    for (auto _ : state)
    {
        const auto t0 = clock::now();
        s_sBench.Frame(); // reads the frame back
        const auto t1 = clock::now();
        s_sBench.Micro();
        s_sBench.Finish();
        const auto t2 = clock::now();
        fForest += std::chrono::duration<double>(t1 - t0).count();
        fMicro += std::chrono::duration<double>(t2 - t1).count();
    }
    const double fIterations = static_cast<double>(state.iterations());
    const double fTriangles = s_sBench.nTriangles;
    state.counters["triangles"] = fTriangles;
    state.counters["forest_ms"] = fForest * 1000.0 / fIterations;
    state.counters["one_draw_ms"] = fMicro * 1000.0 / fIterations;
    state.counters["forest_Mtris_s"] = fTriangles * fIterations / fForest / 1e6;
    state.counters["one_draw_Mtris_s"] = fTriangles * fIterations / fMicro / 1e6;
    // Both sides handle the same number of triangles, so the quotient of their rates reduces to
    // the inverse quotient of their times: 50 ms for the forest and 20 ms for the single draw give
    // 0.4.
    state.counters["ratio"] = fMicro / fForest;
}
// The count is fixed at three iterations, so the library does not search for one.
BENCHMARK(BM_ForestFrameAgainstOneDraw)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
