// Growth speed of the three reference trees (Compute alone), in branch vertices per second.

#include "treert/ReferenceTrees.h"
#include "treert/ArbolixRT.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
void Compute(benchmark::State& state, STreeModel (*fnMake)())
{
    const std::vector<unsigned char> v = ModelBytes(fnMake());
    long lVertices = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto pTree = std::make_unique<CArbolixRT>();
        CArbolixRT& cTree = *pTree;
        cTree.LoadTree(v.data(), static_cast<unsigned>(v.size()));
        cTree.SetBranchWindMethod(0);
        state.ResumeTiming();
        if (!cTree.Compute(nullptr, 1, true))
            state.SkipWithError(CArbolixRT::GetLastErrorText());
        TreeGeometry g;
        cTree.GetGeometry(g, CArbolixRT::BranchGeometry);
        lVertices += g.m_sBranches.m_usVertexCount;
        benchmark::DoNotOptimize(g.m_sBranches.m_pCoords);
        state.PauseTiming();
        pTree.reset();
        state.ResumeTiming();
    }
    state.counters["branch_vertices_per_s"] = benchmark::Counter(static_cast<double>(lVertices), benchmark::Counter::kIsRate);
}
}

BENCHMARK_CAPTURE(Compute, broadleaf, &MakeBroadleaf)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Compute, conifer, &MakeConifer)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Compute, sapling, &MakeSapling)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
