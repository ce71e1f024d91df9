// Forestgen's generation time: the tree half of one environment, and the whole run as the
// build makes it (four environments, both halves when the world half is built in). The
// goal is at most 60 seconds for the whole run on 2 cores (run under taskset -c 0,1).
#include "ForestgenApi.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace
{
fs::path TempDir()
{
    std::string strTemplate = (fs::temp_directory_path() / "forestgen_bench_XXXXXX").string();
    if (!::mkdtemp(strTemplate.data()))
        std::abort();
    return strTemplate;
}

void BM_TreeHalfOneEnvironment(benchmark::State& state)
{
    const auto vPlans = forestgen::EnvironmentPlans(false);
    std::uint32_t uiSeed = 1;
    for (auto _ : state)
    {
        const fs::path dir = TempDir();
        forestgen::COutput out(dir);
        out.SetProgress(forestgen::COutput::EProgress::Quiet);
        // A new seed each time: nothing is reused from the previous iteration.
        benchmark::DoNotOptimize(forestgen::GenerateTrees(out, vPlans[0].strName, vPlans[0].vSpecies, uiSeed++));
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TreeHalfOneEnvironment)->Unit(benchmark::kSecond)->Iterations(2);

void BM_WholeGeneration(benchmark::State& state)
{
    std::uint32_t uiSeed = 100;
    for (auto _ : state)
    {
        const fs::path dir = TempDir();
        forestgen::COutput out(dir);
        out.SetProgress(forestgen::COutput::EProgress::Quiet);
        for (const auto& sPlan : forestgen::EnvironmentPlans(false))
        {
            const auto vSpecies = forestgen::GenerateTrees(out, sPlan.strName, sPlan.vSpecies, uiSeed);
#if FORESTGEN_HAS_WORLD
            forestgen::GenerateWorld(out, sPlan, vSpecies, uiSeed);
#else
            benchmark::DoNotOptimize(vSpecies);
#endif
        }
        ++uiSeed;
        state.PauseTiming();
        fs::remove_all(dir);
        state.ResumeTiming();
    }
    state.SetLabel(FORESTGEN_HAS_WORLD ? "both halves" : "tree half only (no world half in this build)");
}
BENCHMARK(BM_WholeGeneration)->Unit(benchmark::kSecond)->Iterations(2);
} // namespace

BENCHMARK_MAIN();
