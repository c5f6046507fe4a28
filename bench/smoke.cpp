#include <benchmark/benchmark.h>

#include "components/Components.h"

// Baseline: the cost of making the largest component by value.
static void BM_DefaultHudComponent(benchmark::State& state) {
    for (auto _ : state) {
        HudComponent hud;
        benchmark::DoNotOptimize(hud);
    }
}
BENCHMARK(BM_DefaultHudComponent);
