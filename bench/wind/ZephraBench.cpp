// One frame of wind work per object: Advance then UpdateLeafAngleMatrices, for the forest's
// setting (one matrix, four leaf angles) and the defaults (four and six); and a blend.
#include "wind/ZephraBlend.h"

#include "core/ProcessRandom.h"

#include <benchmark/benchmark.h>

namespace
{

// Parameters go in before BuildControllers, so that the controllers are built for these counts and
// not for the defaults.
void BuildWind(CZephra& cWind, int nMatrices, int nLeaves)
{
    ZephraParams sParams;
    sParams.NumMatrices = nMatrices;
    sParams.NumLeafAngles = nLeaves;
    cWind.SetParameters(sParams);
    cWind.BuildControllers();
}

void BM_AdvanceAndLeaves(benchmark::State& cState)
{
    CZephra cWind;
    BuildWind(cWind, static_cast<int>(cState.range(0)), static_cast<int>(cState.range(1)));
    // Seeded after the build, so the timed frames start from the same random numbers for both
    // argument pairs.
    ProcessSrand(1);
    const float afToward[3] = {0.0f, 0.6f, 0.8f};
    float fTime = 0.0f;
    for (auto _ : cState)
    {
        // Advance takes the running time and not the step, so the sum moves on by a sixtieth of a
        // second per frame.
        fTime += 1.0f / 60.0f;
        benchmark::DoNotOptimize(cWind.Advance(fTime, 0.5f, 1.0f, 0.0f, 0.0f));
        cWind.UpdateLeafAngleMatrices(afToward);
        benchmark::DoNotOptimize(cWind.GetLeafAngleMatrix(0)[0]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AdvanceAndLeaves)->ArgNames({"matrices", "leaves"})->Args({1, 4})->Args({4, 6});

void BM_BlendTwo(benchmark::State& cState)
{
    CZephra cA, cB;
    BuildWind(cA, 1, 4);
    BuildWind(cB, 1, 4);
    cA.SetBlendWeight(0.3f);
    cB.SetBlendWeight(0.7f);
    // Two seconds of frames, with time up to 119/60, give the sources different strengths and
    // directions to blend.
    for (int i = 0; i < 120; ++i)
    {
        cA.Advance(i / 60.0f, 0.6f, 1, 0, 0);
        cB.Advance(i / 60.0f, 0.3f, 0, 1, 0);
    }
    CZephraBlend cBlend;
    cBlend.AddSource(cA);
    cBlend.AddSource(cB);
    cBlend.Setup();
    const float afToward[3] = {0.0f, 0.6f, 0.8f};
    // The sources are not advanced here, so each iteration blends the same input and the wind's
    // own cost stays out.
    for (auto _ : cState)
    {
        cBlend.Blend();
        cBlend.UpdateLeafAngleMatrices(afToward);
        benchmark::DoNotOptimize(cBlend.GetWindMatrix(0)[0]);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BlendTwo);

} // namespace

BENCHMARK_MAIN();
