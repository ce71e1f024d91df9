// Growth speed of the three reference trees (Compute alone) in branch, frond and leaf
// vertices per second, and the cost of a camera change: rebuilding the leaf corner tables
// and fetching leaf and billboard geometry, which runs every frame the camera moves.

#include "treert/ReferenceTrees.h"
#include "treert/ArbolixRT.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
void Compute(benchmark::State& state, STreeModel (*fnMake)())
{
    // The model is serialised once. Each iteration loads a fresh tree from these bytes, so no
    // growth is carried over from the one before.
    const std::vector<unsigned char> v = ModelBytes(fnMake());
    long lVertices = 0;
    for (auto _ : state)
    {
        // Construction and loading are not timed, nor is the destruction at the end of the loop.
        state.PauseTiming();
        auto pTree = std::make_unique<CArbolixRT>();
        CArbolixRT& cTree = *pTree;
        cTree.LoadTree(v.data(), static_cast<unsigned>(v.size()));
        cTree.SetBranchWindMethod(0);
        state.ResumeTiming();
        if (!cTree.Compute(nullptr, 1, true))
            state.SkipWithError(CArbolixRT::GetLastErrorText());
        // Fetched while the clock runs, so the figure includes this call as well as the growth.
        // The branch vertex count comes from it.
        TreeGeometry g;
        cTree.GetGeometry(g, CArbolixRT::BranchGeometry);
        lVertices += g.m_sBranches.m_usVertexCount;
        // Keeps the compiler from dropping the result as unused.
        benchmark::DoNotOptimize(g.m_sBranches.m_pCoords);
        state.PauseTiming();
        pTree.reset();
        state.ResumeTiming();
    }
    state.counters["branch_vertices_per_s"] = benchmark::Counter(static_cast<double>(lVertices), benchmark::Counter::kIsRate);
}


// The two frond saplings differ in nType alone, so a gap between their timings comes from the
// frond type.
STreeModel FrondSapling(int nType)
{
    STreeModel m = MakeSapling();
    m.m_sFronds.m_bEnabled = true;
    m.m_sFronds.m_nLevel = 1;
    m.m_sFronds.m_nType = nType;
    m.m_sFronds.m_vTextures = { { "fern.png", 0.5f, 1.0f, 5.0f, 15.0f } };
    return m;
}
STreeModel BladeSapling() { return FrondSapling(0); }
STreeModel ProfileSapling() { return FrondSapling(1); }

// Frond and leaf card vertices (four per leaf over every leaf level) made per second.
void ComputeFrondsAndLeaves(benchmark::State& state, STreeModel (*fnMake)())
{
    const std::vector<unsigned char> v = ModelBytes(fnMake());
    long lVertices = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto pTree = std::make_unique<CArbolixRT>();
        pTree->LoadTree(v.data(), static_cast<unsigned>(v.size()));
        state.ResumeTiming();
        pTree->Compute(nullptr, 1, true);
        TreeGeometry g;
        pTree->GetGeometry(g, CArbolixRT::FrondGeometry);
        lVertices += g.m_sFronds.m_usVertexCount;
        // Asks for the middle of each level's band. With four levels, k = 0 gives 1 - 0.5/4 =
        // 0.875 and k = 3 gives 0.125, so rounding at a band's edge cannot pick the neighbouring
        // level. Two triangles make one card of four vertices: 10 triangles count as 20.
        for (int k = 0; k < pTree->GetLeafLodCount(); ++k)
            lVertices += 4 * pTree->GetLeafTriangleCount(1.0f - (k + 0.5f) / pTree->GetLeafLodCount()) / 2;
        state.PauseTiming();
        pTree.reset();
        state.ResumeTiming();
    }
    state.counters["frond_leaf_vertices_per_s"] = benchmark::Counter(static_cast<double>(lVertices), benchmark::Counter::kIsRate);
}

// One camera change: every leaf level's corner table rebuilt and fetched with the billboards.
void CameraChange(benchmark::State& state, STreeModel (*fnMake)())
{
    STreeModel m = fnMake();
    // 360-degree billboards are asked for only when the model has a composite.
    m.m_b360Billboards = m.m_oComposite.has_value();
    const std::vector<unsigned char> v = ModelBytes(m);
    // A static setting, shared by all trees; it is switched off again at the end so that later
    // benchmarks do not inherit it.
    CArbolixRT::SetBillboardLod(true);
    CArbolixRT cTree;
    cTree.LoadTree(v.data(), static_cast<unsigned>(v.size()));
    cTree.SetLeafWindMethod(0);
    cTree.Compute(nullptr, 1, true);
    const float afPos[3] = { 0.0f, 0.0f, 5.0f };
    float fAngle = 0.0f;
    for (auto _ : state)
    {
        // A new direction each time, 0.01 radians on, so no iteration repeats the camera of the
        // one before.
        fAngle += 0.01f;
        const float afDir[3] = { std::cos(fAngle), std::sin(fAngle), -0.1f };
        CArbolixRT::SetCamera(afPos, afDir);
        for (int k = 0; k < cTree.GetLeafLodCount(); ++k)
        {
            TreeGeometry g;
            // k picks the leaf level, so the loop fetches each level for the current camera, as
            // well as the billboards.
            cTree.GetGeometry(g, CArbolixRT::LeafGeometryFlag | CArbolixRT::BillboardGeometryFlag, -1, -1, k);
            benchmark::DoNotOptimize(g.m_sLeaves0.m_pLeafMapCoords);
        }
        unsigned uiCount = 0;
        benchmark::DoNotOptimize(cTree.GetLeafBillboardTable(&uiCount));
    }
    CArbolixRT::SetBillboardLod(false);
}
}

BENCHMARK_CAPTURE(Compute, broadleaf, &MakeBroadleaf)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Compute, conifer, &MakeConifer)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Compute, sapling, &MakeSapling)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ComputeFrondsAndLeaves, broadleaf, &MakeBroadleaf)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ComputeFrondsAndLeaves, sapling_blades, &BladeSapling)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ComputeFrondsAndLeaves, sapling_profile, &ProfileSapling)->Unit(benchmark::kMicrosecond);
// No unit is given, so these report in the library's default, nanoseconds.
BENCHMARK_CAPTURE(CameraChange, broadleaf, &MakeBroadleaf);
BENCHMARK_CAPTURE(CameraChange, conifer, &MakeConifer);
BENCHMARK_CAPTURE(CameraChange, sapling, &MakeSapling);

BENCHMARK_MAIN();
