// The grass field on a real device: refilling every slot after a camera jump, and the grass
// pass's triangles per second from walking height.
//
// LUMERIA_GRASS_ENV=forests/Misty_Lowlands/medium_detail.env runs it on that environment's
// terrain and grass values; without it, a flat meadow with the default values.

#include "core/ForestConfig.h"
#include "core/FrameStats.h"
#include "core/ProcessRandom.h"
#include "grass/Grass.h"
#include "platform/gfx/Effect.h"
#include "platform/gfx/OffscreenContext.h"
#include "render/EffectText.h"
#include "terrain/Terrain.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>

namespace
{
// One size serves the context, the device and both projections, so the aspect ratio that CPratumRT
// works with matches the picture drawn.
constexpr unsigned c_uiW = 1280, c_uiH = 720;

class CNoShadows : public IGrassTerrain
{
public:
    int LocateTerrainRegion(float, float) const override { return 0; }
    bool TerrainRegionShadow(int, CGfxTexture*&, int&, float[2], float[2]) const override { return false; }
};

// State shared by both benchmarks. Members are destroyed in reverse order, so the grass goes
// first, then the device, and the GL context last; keep that order when adding members.
struct SSetup
{
    std::unique_ptr<COffscreenContext> pContext;
    std::unique_ptr<CDevice> pDevice;
    CEffect* pEffect = nullptr;
    std::unique_ptr<CPratumWrapper> pGrass;
    float fSide = 0.0f;
    // Non-empty means that setup failed; both benchmarks test it and skip with this text.
    std::string strError;
};

void WriteFlatMeadow(const std::filesystem::path& pDir)
{
    std::filesystem::create_directories(pDir);
    std::vector<unsigned char> v = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0};
    // The pixels are four copies of the same bytes, so the height map has no variation and the
    // meadow comes out flat.
    for (int i = 0; i < 4; ++i)
        v.insert(v.end(), {255, 0, 255, 128});
    std::FILE* pFile = std::fopen((pDir / "HeightMap.tga").c_str(), "wb");
    std::fwrite(v.data(), 1, v.size(), pFile);
    std::fclose(pFile);
    const unsigned char acTga[] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 40, 160, 60};
    pFile = std::fopen((pDir / "ground.tga").c_str(), "wb");
    std::fwrite(acTga, 1, sizeof acTga, pFile);
    std::fclose(pFile);
}

SSetup& Setup()
{
    // Built on the first call and kept for the whole run. The test is on pContext, which is set
    // even when the context turns out invalid, so a failed setup is not tried again and its text
    // stays in strError.
    static SSetup s;
    if (s.pContext)
        return s;
    s.pContext = std::make_unique<COffscreenContext>(c_uiW, c_uiH);
    if (!s.pContext->Valid())
    {
        s.strError = "no offscreen GL: " + s.pContext->Error();
        return s;
    }
    s.pDevice = std::make_unique<CDevice>(c_uiW, c_uiH);
    CKelDx9::SetDevice(s.pDevice.get());
    s.pEffect = CreateArbolixEffect(s.pDevice.get());
    if (const char* szEnv = std::getenv("LUMERIA_GRASS_ENV"))
    {
        // A failed read just records the text. The rest of the setup still runs, and the
        // benchmarks skip afterwards.
        if (!CForestConfig::Load(szEnv))
            s.strError = std::string("cannot read ") + szEnv;
    }
    else
    {
        const auto pDir = std::filesystem::temp_directory_path() / "lumeria_grass_bench";
        WriteFlatMeadow(pDir);
        // The paths are put together at run time because the temporary directory differs between
        // machines. An area of 1 and a height of 2 give the bounds worked out below.
        std::istringstream cText("data_dir " + pDir.string() +
                                 "\ntex1_filename ground.dds\ntotal_area 1\nterrain_height 2\n"
                                 "begin_blade\ntexcoords 0 1 0 1\nsize 0.6 0.8 1.2 1.6\nfreq 1\nsway 0.2\nend_blade\n");
        CForestConfig::Parse(cText);
    }
    // The terrain is a square centred on the origin. For the meadow, an area of 1 gives a side of
    // sqrt(27878400) = 5280, so x and y run from -2640 to 2640 and z from -1 to 1.
    s.fSide = std::sqrt(CForestConfig::TotalArea() * 27878400.0f);
    const float fHalf = s.fSide / 2, fZ = CForestConfig::TerrainHeight() / 2;
    SetTerrainBounds(-fHalf, -fHalf, -fZ, fHalf, fHalf, fZ);
    const float afMin[3] = {-fHalf, -fHalf, -fZ}, afMax[3] = {fHalf, fHalf, fZ};
    CPratumRT::SetRegionGrid(afMin, afMax, 300);
    CPratumRT::SetLodParams(CForestConfig::GrassFarLod(), CForestConfig::GrassFadeLod());
    // The 40 degrees here and the 0.6981317 radians in LookFrom are the same angle; change them
    // together, or the regions are chosen for another view than the one drawn.
    CPratumRT::SetPerspective(float(c_uiW) / c_uiH, 40.0f);
    s.pGrass = std::make_unique<CPratumWrapper>();
    s.pGrass->CreateRegions();
    return s;
}

// Puts the eye 6 above the ground at (x, y) and hands it to CPratumRT, which UpdateRegions depends
// on, so call this first. The combined matrix is optional; the refill benchmark draws nothing and
// passes null.
void LookFrom(float x, float y, D3DXMATRIX* pViewProjection)
{
    const STerrainSample sGround = GetTerrainSample(x, y);
    // Eye and target have the same height, so the view is level, mostly along +y with a slight
    // lean towards +x.
    D3DXVECTOR3 vEye(x, y, sGround.m_fHeight + 6), vAt(x + 0.3f, y + 1, sGround.m_fHeight + 6), vUp(0, 0, 1);
    D3DXMATRIX mView, mProjection;
    D3DXMatrixLookAtRH(&mView, &vEye, &vAt, &vUp);
    D3DXMatrixPerspectiveFovRH(&mProjection, 0.6981317f, float(c_uiW) / c_uiH, 1.0f, 50000.0f);
    const float afEye[3] = {vEye.x, vEye.y, vEye.z};
    CPratumRT::SetCamera(afEye, reinterpret_cast<const float*>(&mView));
    if (pViewProjection)
        D3DXMatrixMultiply(pViewProjection, &mView, &mProjection);
}

void BM_RefillAfterJump(benchmark::State& state)
{
    SSetup& s = Setup();
    if (!s.strError.empty())
    {
        state.SkipWithError(s.strError.c_str());
        return;
    }
    // The same seed at each entry makes repeated runs draw the same random numbers.
    ProcessSrand(1);
    int nJump = 0;
    std::int64_t nBlades = 0;
    for (auto _ : state)
    {
        // Jumps between two spots far apart: every slot is refilled.
        const float fOffset = (nJump++ % 2 ? 0.2f : -0.2f) * s.fSide;
        // With a side of 5280 the eye alternates between (-1056, -1056) and (1056, 1056), nearly
        // 3000 apart.
        LookFrom(fOffset, fOffset, nullptr);
        s.pGrass->UpdateRegions();
        for (const SGrassRegion& r : s.pGrass->GetRegions())
            nBlades += static_cast<std::int64_t>(r.m_vBlades.size());
    }
    state.counters["slots"] = static_cast<double>(s.pGrass->GetRegions().size());
    // kIsRate divides the total by the measured time, which UseRealTime makes wall time.
    state.counters["blades_per_s"] = benchmark::Counter(static_cast<double>(nBlades), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefillAfterJump)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GrassPass(benchmark::State& state)
{
    SSetup& s = Setup();
    if (!s.strError.empty())
    {
        state.SkipWithError(s.strError.c_str());
        return;
    }
    D3DXMATRIX mViewProjection;
    // A twentieth of the side off centre on both axes: 264 for the flat meadow.
    LookFrom(0.05f * s.fSide, 0.05f * s.fSide, &mViewProjection);
    // Fills the slots before timing starts, so the first measured frame does not pay for the
    // initial fill. The camera then stays put, and UpdateRegions inside the loop costs what it
    // costs for a still view.
    s.pGrass->UpdateRegions();
    const std::array<float, 16> afCorners = UnitizedBillboard();
    CEffect* pEffect = s.pEffect;
    pEffect->SetMatrix("g_mWorldViewProjection", &mViewProjection);
    // The sixteen floats are passed as four vectors of four, one per billboard corner.
    pEffect->SetVectorArray("g_avUnitizedBillboard", reinterpret_cast<const D3DXVECTOR4*>(afCorners.data()), 4);
    float fFar = 0, fFade = 0;
    // Reads back the distances given to CPratumRT in Setup, so the shader fades blades at the same
    // distances the region code uses.
    CPratumRT::GetLodParams(fFar, fFade);
    pEffect->SetFloat("g_fFarLOD", fFar);
    pEffect->SetFloat("g_fShrinkTransitionLength", fFade);
    pEffect->SetFloatArray("g_vGlobalWindDirection", CPratumWrapper::GetWindDirection(), 3);
    pEffect->SetFloat("g_fGlobalWindEffectPeriod", 0.1f);
    CDevice& cDevice = *s.pDevice;
    cDevice.SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    std::vector<std::uint32_t> vPixels;
    std::int64_t nTriangles = 0;
    for (auto _ : state)
    {
        cDevice.Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xff446688, 1.0f, 0);
        cDevice.BeginScene();
        s.pGrass->UpdateRegions();
        SFrameStats sStats;
        s.pGrass->Render(sStats, pEffect, CNoShadows(), false, false);
        cDevice.EndScene();
        cDevice.ReadBackBuffer(vPixels); // waits for the frame to finish
        nTriangles += sStats.m_nGrassTriangles;
    }
    state.counters["tris_per_s"] = benchmark::Counter(static_cast<double>(nTriangles), benchmark::Counter::kIsRate);
}
// Wall time matters here: waiting for the frame in ReadBackBuffer may use little CPU time, which
// would make the pass look too cheap.
BENCHMARK(BM_GrassPass)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
