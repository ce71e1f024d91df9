// The forest's culling pass (frustum, regions, trees, meshes, levels of detail) for a camera
// moving along a path over a generated terrain of 150 square miles, for 100,000 and 400,000
// objects; and Populate of 100,000 objects.
#include "forest/ForestFixture.h"

#include "math/Matrix.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Times a camera flight through a populated forest, and the populating itself. Both benchmarks
// first write an environment and a height map to a test directory, then add four tree species and
// one mesh species and populate with a fixed seed. The culling benchmark works out its cameras
// beforehand, so an iteration only sets the frustum, culls regions, trees and meshes in that
// order, and adds up the statistics. Prepare has to come first, since the cameras take their
// height from the terrain.
constexpr float c_fSide = 64345.0f; // 150 square miles
// Serves both as an argument to Populate and as the far plane of the path cameras, so the two stay
// in step.
constexpr float c_fVisibility = 26400.0f;
constexpr int c_nMapPixels = 257;

// Rolling hills with a few clearings; the object mask is clear in the clearings only.
void WriteHills(const std::filesystem::path& pDir)
{
    std::vector<SMapPixel> v;
    for (int j = 0; j < c_nMapPixels; ++j)
        for (int i = 0; i < c_nMapPixels; ++i)
        {
            // The 257 pixels span 256 steps, so x and y run from 0 to 16 whatever the world size.
            const float x = i / 16.0f, y = j / 16.0f;
            // The waves add at most 0.25 and 0.15 to either side of 0.5, so h stays within about
            // 0.1 to 0.9 and the clamp below is only a guard. At pixel (0, 0) h is 0.5, stored as
            // 127.
            const float h = 0.5f + 0.25f * std::sin(x * 1.3f) * std::cos(y * 0.9f) + 0.15f * std::sin(x * 0.4f + y * 0.7f);
            SMapPixel s;
            s.m_ucAlpha = static_cast<unsigned char>(std::clamp(h, 0.0f, 1.0f) * 255.0f);
            // The product passes 0.85 only where both sines are near 1 or both near -1, which
            // gives small separate patches.
            s.m_ucRed = std::sin(x * 2.1f) * std::sin(y * 1.7f) > 0.85f ? 0 : 255;
            v.push_back(s);
        }
    WriteHeightMap(pDir, c_nMapPixels, c_nMapPixels, v);
}

void AddSpecies(CForest& c)
{
    for (int i = 0; i < 4; ++i)
    {
        // The last of the six values grows with the species: 40, 50, 60 and 70.
        auto p = std::make_unique<CTestCaster>(CShadowCaster::KIND_TREE, i,
                                               std::array<float, 6>{-10, -10, 0, 10, 10, 40.0f + 10 * i});
        p->m_fMinElevation = 0;
        p->m_fMaxElevation = 3000;
        p->m_fSpacing = 10;
        STreeSpeciesData s;
        s.m_fFrequency = 1.0f;
        // Ownership passes to the forest here, so the fields of p have to be set before this call.
        c.AddTreeSpecies(std::move(p), s);
    }
    auto p = std::make_unique<CTestCaster>(CShadowCaster::KIND_MESH, 0, std::array<float, 6>{-3, -3, 0, 3, 3, 4});
    p->m_fMinElevation = -1e30f;
    p->m_fMaxElevation = 1e30f;
    SMeshSpeciesData s;
    s.m_fFrequency = 0.5f;
    s.m_afScale[0] = 0.5f;
    s.m_afScale[1] = 2.0f;
    s.m_vLodDistances = {300.0f, 1500.0f};
    c.AddMeshSpecies(std::move(p), s);
}

void Prepare(const char* szDir)
{
    const auto pDir = TestDataDir(szDir);
    UseEnvironment(pDir, "global_ambient 0.3\nlight_dir 1 0 1\nmesh_cutoff 2000\n");
    SetSun(0.7071f, 0.7071f, 0.7f, 0.3f);
    WriteHills(pDir);
}

void Populate(CForest& c, unsigned uiObjects)
{
    AddSpecies(c);
    // Seeds before each population, not once per process, so a population does not depend on how
    // many ran before it.
    ProcessSrand(99);
    c.Populate(3600, uiObjects, c_fSide * c_fSide, 10.0f, 2500.0f, c_fVisibility, 350.0f, 1000.0f, 70.0f);
}

// Camera n of a path: a wide circle at 20 feet above the ground, turning as it goes.
struct SPathCamera
{
    D3DXMATRIX m_mView, m_mProjection;
    SCullCamera m_sCamera;
};

std::vector<SPathCamera> MakePath(int nSteps)
{
    std::vector<SPathCamera> v(static_cast<size_t>(nSteps));
    for (int n = 0; n < nSteps; ++n)
    {
        // The division by nSteps stops one step short of a full turn, so the last camera does not
        // repeat the first and the path closes evenly. Step 250 of 1000 gives a quarter turn, with
        // the eye at about (0, 15000).
        const float a = 6.2831853f * n / nSteps;
        const D3DXVECTOR3 vEye(15000.0f * std::cos(a), 15000.0f * std::sin(a),
                               GetTerrainSample(15000.0f * std::cos(a), 15000.0f * std::sin(a)).m_fHeight + 20.0f);
        // Adding a quarter turn looks along the circle; the sine swings the view up to 0.6 radians
        // to either side, five times per lap, and meets itself where the path closes.
        const float fLook = a + 1.5707963f + 0.6f * std::sin(5.0f * a);
        const D3DXVECTOR3 vForward(std::cos(fLook), std::sin(fLook), -0.05f);
        const D3DXVECTOR3 vAt(vEye.x + vForward.x, vEye.y + vForward.y, vEye.z + vForward.z), vUp(0, 0, 1);
        SPathCamera& s = v[static_cast<size_t>(n)];
        D3DXMatrixLookAtRH(&s.m_mView, &vEye, &vAt, &vUp);
        // Dividing by 57.29578 turns 40 degrees into about 0.698 radians.
        D3DXMatrixPerspectiveFovRH(&s.m_mProjection, 40.0f / 57.29578f, 16.0f / 9.0f, 1.0f, c_fVisibility);
        s.m_sCamera.m_afPosition[0] = vEye.x;
        s.m_sCamera.m_afPosition[1] = vEye.y;
        s.m_sCamera.m_afPosition[2] = vEye.z;
        s.m_sCamera.m_afForward[0] = vForward.x;
        s.m_sCamera.m_afForward[1] = vForward.y;
        s.m_sCamera.m_afForward[2] = vForward.z;
    }
    return v;
}

void BM_CullingPass(benchmark::State& cState)
{
    Prepare("bench_cull");
    CForest c;
    Populate(c, static_cast<unsigned>(cState.range(0)));
    const std::vector<SPathCamera> vPath = MakePath(1000);
    size_t n = 0;
    long nNear = 0, nRegions = 0;
    for (auto _ : cState)
    {
        // Goes round the path again after 1000 iterations, so the averages below are over the
        // cameras visited.
        const SPathCamera& s = vPath[n++ % vPath.size()];
        c.SetFrustum(s.m_mProjection, s.m_mView);
        c.CullRegions(s.m_sCamera);
        c.CullTrees(s.m_sCamera.m_afPosition);
        c.CullMeshes(s.m_sCamera.m_afPosition);
        nNear += c.GetCullStats().m_nNearTrees;
        nRegions += c.GetCullStats().m_nVisibleRegions;
        // Makes the compiler treat memory as read here, so it cannot drop the culling results as
        // unused.
        benchmark::ClobberMemory();
    }
    cState.counters["near_trees"] = static_cast<double>(nNear) / static_cast<double>(cState.iterations());
    cState.counters["regions"] = static_cast<double>(nRegions) / static_cast<double>(cState.iterations());
    // A total for the forest, unlike the two counters above, which are averages per iteration.
    cState.counters["instances"] = static_cast<double>(c.GetNumInstances());
}
BENCHMARK(BM_CullingPass)->ArgName("objects")->Arg(100000)->Arg(400000)->Unit(benchmark::kMicrosecond);

void BM_Populate(benchmark::State& cState)
{
    Prepare("bench_populate");
    GetTerrainSample(0, 0); // the height field is built once per process, outside the timing
    for (auto _ : cState)
    {
        // The forest is created and destroyed inside the loop, so the time includes adding the
        // species and tearing the forest down.
        CForest c;
        Populate(c, static_cast<unsigned>(cState.range(0)));
        benchmark::DoNotOptimize(c.GetNumInstances());
    }
}
BENCHMARK(BM_Populate)->ArgName("objects")->Arg(100000)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
