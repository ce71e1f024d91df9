#pragma once
// Times our draw path and plain GL doing the same draws in the same iteration, and
// reports both and their ratio, so machine load affects the two alike.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

template <typename Ours, typename Plain>
void MeasureAgainstPlainGl(benchmark::State& state, const std::string& strOursCounter, Ours fnOurs, Plain fnPlain)
{
    using clock = std::chrono::steady_clock;
    double fOurs = 0.0, fPlain = 0.0;
    for (auto _ : state)
    {
        const auto t0 = clock::now();
        fnOurs();
        const auto t1 = clock::now();
        fnPlain();
        const auto t2 = clock::now();
        fOurs += std::chrono::duration<double>(t1 - t0).count();
        fPlain += std::chrono::duration<double>(t2 - t1).count();
    }
    const double fIterations = static_cast<double>(state.iterations());
    state.counters[strOursCounter] = fOurs * 1000.0 / fIterations;
    state.counters["gl_ms"] = fPlain * 1000.0 / fIterations;
    state.counters["ratio"] = fPlain > 0.0 ? fOurs / fPlain : 0.0;
}
