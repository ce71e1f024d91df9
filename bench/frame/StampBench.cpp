// The draw path of many tiny draws from memory, as the lightmaps are painted at load: quads
// of two textures alternating, one DrawPrimitiveUP each, into a small render target.
#include "platform/gfx/OffscreenContext.h"
#include "render/KelDx9.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace
{
// Measures the overhead of submitting quads straight from memory when the texture changes on each
// draw. The static SStamps sets up the device, two textures and the render states once; Draw then
// clears, submits 10,000 quads and reads the target back. Because Draw sets nothing but the
// texture, it depends on the states left by the constructor.
constexpr unsigned c_uiSide = 64;
constexpr int c_nDraws = 10000;

struct SVertex
{
    float x, y, z, u, v;
};

struct SStamps
{
    // First member, hence destroyed last, after the device that draws in it.
    COffscreenContext cContext{c_uiSide, c_uiSide};
    std::unique_ptr<CDevice> pDevice;
    CGfxTexture* apImages[2] = {nullptr, nullptr};
    bool bValid = false;
    SStamps()
    {
        if (!cContext.Valid())
            return;
        pDevice = std::make_unique<CDevice>(c_uiSide, c_uiSide);
        CKelDx9::SetDevice(pDevice.get());
        for (int i = 0; i < 2; ++i)
        {
            pDevice->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &apImages[i], nullptr);
            // Both images are black and differ in alpha: 0x40 is about a quarter, 0x80 about a
            // half.
            std::vector<std::uint32_t> v(256, i ? 0x80000000u : 0x40000000u);
            apImages[i]->UploadLevel(0, v.data());
        }
        D3DXMATRIX m;
        D3DXMatrixOrthoOffCenterRH(&m, 0, c_uiSide, c_uiSide, 0, -1, 1);
        pDevice->SetTransform(D3DTS_PROJECTION, &m);
        D3DXMatrixIdentity(&m);
        pDevice->SetTransform(D3DTS_VIEW, &m);
        pDevice->SetTransform(D3DTS_WORLD, &m);
        pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
        pDevice->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        // The source colour is multiplied by zero and the target by one minus alpha, so a quad
        // only darkens: white goes to about 191 under the first image and 127 under the second.
        pDevice->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
        pDevice->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        pDevice->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        bValid = true;
    }
    ~SStamps()
    {
        // The entries are null if setup stopped early, hence the test. The releases run before
        // pDevice is destroyed.
        for (CGfxTexture* p : apImages)
            if (p)
                p->Release();
    }
    void Draw()
    {
        pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xffffffff, 1.0f, 0);
        for (int n = 0; n < c_nDraws; ++n)
        {
            // 56 is the side of 64 less the quad's 8, so the quads stay inside the target. Draw
            // 9999 lands at (31, 10).
            const float x = static_cast<float>(n % 56), y = static_cast<float>((n / 56) % 56);
            const SVertex asQuad[4] = {{x, y, 0, 0, 0}, {x + 8, y, 0, 1, 0}, {x + 8, y + 8, 0, 1, 1}, {x, y + 8, 0, 0, 1}};
            pDevice->SetTexture(0, apImages[n & 1]);
            pDevice->DrawPrimitiveUP(D3DPT_TRIANGLEFAN, 2, asQuad, sizeof(SVertex));
        }
        std::vector<std::uint32_t> vPixels;
        // Reading the pixels forces the queued draws to finish inside the timed iteration.
        pDevice->ReadBackBuffer(vPixels);
    }
};

void BM_StampDrawsFromMemory(benchmark::State& state)
{
    static SStamps s;
    if (!s.bValid)
    {
        state.SkipWithError("no offscreen GL context");
        return;
    }
    for (auto _ : state)
        s.Draw();
    state.counters["draws_per_s"] =
        benchmark::Counter(static_cast<double>(c_nDraws) * state.iterations(), benchmark::Counter::kIsRate);
}
// Wall time is used for draws_per_s too, so work done on other threads counts.
BENCHMARK(BM_StampDrawsFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
