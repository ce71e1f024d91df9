// The raster rate the demo is measured against: one draw of many small textured,
// alpha-tested, blended triangles at 1280 x 720 through our device stand-in. Reports
// triangles per second of wall time (the frame benchmark divides the demo's rate by it) and
// per second of the drawing thread's CPU time (vertex work, clipping and binning run there;
// the raster threads shade the pixels). The triangle size hardly changes either: the cost is
// per triangle, not per pixel.
#include "platform/gfx/OffscreenContext.h"
#include "render/KelDx9.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace
{
constexpr unsigned c_uiW = 1280, c_uiH = 720;

double ThreadCpuSeconds()
{
    timespec sTime{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &sTime);
    return static_cast<double>(sTime.tv_sec) + 1e-9 * static_cast<double>(sTime.tv_nsec);
}

struct SVertex
{
    float x, y, z;
    D3DCOLOR c;
    float u, v;
};

struct SRaster
{
    std::unique_ptr<COffscreenContext> pContext;
    std::unique_ptr<CDevice> pDevice;
    CVertexBuffer cVertices;
    CGfxTexture* pTexture = nullptr;
    int nTriangles = 0;
};

SRaster& Raster(int nTriangles, float fSize)
{
    static SRaster s;
    if (!s.pContext)
    {
        s.pContext = std::make_unique<COffscreenContext>(c_uiW, c_uiH);
        if (!s.pContext->Valid())
            return s;
        s.pDevice = std::make_unique<CDevice>(c_uiW, c_uiH);
        CKelDx9::SetDevice(s.pDevice.get());
        // A leaf-like texture: opaque disc on a transparent square, with mip levels.
        constexpr unsigned c_uiTex = 64;
        s.pDevice->CreateTexture(c_uiTex, c_uiTex, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &s.pTexture, nullptr);
        std::vector<std::uint32_t> vPixels(c_uiTex * c_uiTex);
        for (unsigned y = 0; y < c_uiTex; ++y)
            for (unsigned x = 0; x < c_uiTex; ++x)
            {
                const int dx = int(x) - 32, dy = int(y) - 32;
                vPixels[y * c_uiTex + x] = (dx * dx + dy * dy < 900 ? 0xff000000u : 0x00000000u) | 0x3c8a2e;
            }
        s.pTexture->UploadLevel(0, vPixels.data());
        s.pTexture->GenerateMipSubLevels();
    }
    if (s.nTriangles != nTriangles && s.pDevice)
    {
        std::vector<SVertex> v;
        v.reserve(static_cast<std::size_t>(nTriangles) * 3);
        std::uint32_t uiState = 12345;
        auto Next = [&uiState] {
            uiState = uiState * 1664525u + 1013904223u;
            return static_cast<float>(uiState >> 8) / 16777216.0f;
        };
        for (int i = 0; i < nTriangles; ++i)
        {
            const float x = Next() * (c_uiW - fSize), y = Next() * (c_uiH - fSize), z = Next();
            v.push_back({x, y, z, 0xffffffff, 0, 0});
            v.push_back({x + fSize, y, z, 0xffffffff, 1, 0});
            v.push_back({x, y + fSize, z, 0xffffffff, 0, 1});
        }
        s.cVertices.SetAttribute(VERTEX_ATTRIB_POSITION, 3, VERTEX_ATTRIB_TYPE_FLOAT, sizeof(SVertex), 0);
        s.cVertices.SetAttribute(VERTEX_ATTRIB_DIFFUSE, 4, VERTEX_ATTRIB_TYPE_UBYTE, sizeof(SVertex), 12);
        s.cVertices.SetAttribute(VERTEX_ATTRIB_TEXCOORD0, 2, VERTEX_ATTRIB_TYPE_FLOAT, sizeof(SVertex), 16);
        s.cVertices.SetData(v.data(), static_cast<unsigned>(v.size() * sizeof(SVertex)), true);
        s.nTriangles = nTriangles;
    }
    return s;
}

// Arguments: triangle count, triangle leg in pixels.
void BM_SmallTriangles(benchmark::State& state)
{
    SRaster& s = Raster(static_cast<int>(state.range(0)), static_cast<float>(state.range(1)));
    if (!s.pDevice)
    {
        state.SkipWithError("no offscreen GL context");
        return;
    }
    CDevice& d = *s.pDevice;
    D3DXMATRIX m;
    D3DXMatrixOrthoOffCenterRH(&m, 0, float(c_uiW), float(c_uiH), 0, -1, 1);
    d.SetTransform(D3DTS_PROJECTION, &m);
    D3DXMatrixIdentity(&m);
    d.SetTransform(D3DTS_VIEW, &m);
    d.SetTransform(D3DTS_WORLD, &m);
    d.SetRenderState(D3DRS_LIGHTING, FALSE);
    d.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d.SetRenderState(D3DRS_ZENABLE, TRUE);
    d.SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    d.SetRenderState(D3DRS_ALPHAREF, 77);
    d.SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
    d.SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d.SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    d.SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    for (DWORD dw : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER})
        d.SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(dw), D3DTEXF_LINEAR);
    d.SetTexture(0, s.pTexture);
    std::vector<std::uint32_t> vPixels;
    const double dCpuStart = ThreadCpuSeconds();
    for (auto _ : state)
    {
        d.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff446688, 1.0f, 0);
        d.BeginScene();
        s.cVertices.Bind();
        d.DrawPrimitive(D3DPT_TRIANGLELIST, 0, static_cast<UINT>(s.nTriangles));
        d.EndScene();
        d.ReadBackBuffer(vPixels); // the frame is finished when its pixels are read
    }
    const double dCpu = ThreadCpuSeconds() - dCpuStart;
    state.counters["tris_per_s"] =
        benchmark::Counter(static_cast<double>(s.nTriangles) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["tris_per_thread_cpu_s"] = static_cast<double>(s.nTriangles) * state.iterations() / std::max(dCpu, 1e-9);
}
BENCHMARK(BM_SmallTriangles)->Args({500000, 8})->Args({500000, 16})->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.5)->MinTime(2.0);
} // namespace

BENCHMARK_MAIN();
