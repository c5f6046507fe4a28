// Registry work at 10^3 to 10^6 entities, shaped like EnTT's own benchmark so the
// two can be compared: small components, walks that touch every component.
//
// The work each case measures sits in a function of its own named measure...; the
// set-up around it is not measured. tools/ecs_instructions.sh runs each case once
// under callgrind, collecting inside that function only, for instructions per entity.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "ecs/Registry.h"

namespace {

struct Position {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
};

struct Velocity {
    std::uint64_t x = 1;
    std::uint64_t y = 1;
};

// Shaped like the game's own vectors.
struct Point {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct Heading {
    float x = 0.0f;
    float y = 0.0f;
    float z = 1.0f;
};

template <int I>
struct Unused {
    int value = 0;
};

using Entities = std::vector<ecs::Entity>;

void finish(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

std::size_t count(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

void populate(ecs::Registry& registry, std::size_t n, bool withVelocity, Entities* out = nullptr) {
    for (std::size_t i = 0; i < n; ++i) {
        const ecs::Entity e = registry.create();
        registry.emplace<Position>(e);
        if (withVelocity) {
            registry.emplace<Velocity>(e);
        }
        if (out) {
            out->push_back(e);
        }
    }
}

template <int... I>
void makeUnusedStorages(ecs::Registry& registry, std::integer_sequence<int, I...>) {
    (registry.storage<Unused<I>>(), ...);
}

// ----- the measured work -----

[[gnu::noinline]] void measureCreate(ecs::Registry& registry, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        benchmark::DoNotOptimize(registry.create());
    }
}

[[gnu::noinline]] void measureCreateWithTwo(ecs::Registry& registry, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const ecs::Entity e = registry.create();
        registry.emplace<Point>(e, 1.0f, 2.0f, 3.0f);
        registry.emplace<Heading>(e);
    }
}

[[gnu::noinline]] void measureEmplace(ecs::Registry& registry, const Entities& entities) {
    for (const ecs::Entity e : entities) {
        registry.emplace<Position>(e);
    }
}

[[gnu::noinline]] void measureEmplaceTwo(ecs::Registry& registry, const Entities& entities) {
    for (const ecs::Entity e : entities) {
        registry.emplace<Position>(e);
        registry.emplace<Velocity>(e);
    }
}

[[gnu::noinline]] void measureDestroy(ecs::Registry& registry, const Entities& entities) {
    for (const ecs::Entity e : entities) {
        registry.destroy(e);
    }
}

[[gnu::noinline]] void measureViewOneEach(ecs::Registry& registry) {
    registry.view<Position>().each([](Position& p) { p.x = 0; });
}

// The floor for the walk above: the same stores over a plain array of the same
// components, from last to first. Anything the one-type walk costs beyond this is
// the registry's.
[[gnu::noinline]] void measurePlainArrayEach(std::vector<Position>& components) {
    for (std::size_t pos = components.size(); pos > 0; --pos) {
        components[pos - 1].x = 0;
    }
}

[[gnu::noinline]] void measureViewOneRangeFor(ecs::Registry& registry) {
    const auto view = registry.view<Position>();
    for (const ecs::Entity e : view) {
        view.get<Position>(e).x = 0;
    }
}

// The same, each component handed to the optimiser as used: nothing can be kept
// in registers across steps, as in a loop body that calls out.
[[gnu::noinline]] void measureViewOneRangeForKept(ecs::Registry& registry) {
    const auto view = registry.view<Position>();
    for (const ecs::Entity e : view) {
        benchmark::DoNotOptimize(view.get<Position>(e));
    }
}

[[gnu::noinline]] void measureViewTwoEach(ecs::Registry& registry) {
    registry.view<Position, Velocity>().each([](Position& p, Velocity& v) {
        p.x += v.x;
        p.y += v.y;
    });
}

[[gnu::noinline]] void measureViewTwoHalfEach(ecs::Registry& registry) {
    registry.view<Position, Velocity>().each([](Position& p, Velocity& v) { p.x += v.x; });
}

[[gnu::noinline]] void measureRuntimeViewTwo(ecs::Registry& registry) {
    const ecs::TypeId ids[] = {ecs::typeId<Position>(), ecs::typeId<Velocity>()};
    registry.runtime_view(std::begin(ids), std::end(ids)).each([&](ecs::Entity e) { registry.get<Position>(e).x = 0; });
}

[[gnu::noinline]] std::uint32_t measureRuntimeViewTwoWalkOnly(const ecs::Registry& registry) {
    const ecs::TypeId ids[] = {ecs::typeId<Position>(), ecs::typeId<Velocity>()};
    std::uint32_t sum = 0;
    registry.runtime_view(std::begin(ids), std::end(ids)).each([&](ecs::Entity e) { sum += ecs::toIntegral(e); });
    return sum;
}

// ----- benchmarks -----

void BM_Create(benchmark::State& state) {
    for (auto _ : state) {
        ecs::Registry registry;
        measureCreate(registry, count(state));
    }
    finish(state);
}

void BM_CreateReusingReleased(benchmark::State& state) {
    ecs::Registry registry;
    measureCreate(registry, count(state));
    for (auto _ : state) {
        state.PauseTiming();
        registry.clear();
        state.ResumeTiming();
        measureCreate(registry, count(state));
    }
    finish(state);
}

// Each iteration starts from a fresh registry; the previous one's teardown is not measured.
template <typename Prepare, typename Measure>
void fresh(benchmark::State& state, Prepare prepare, Measure measure) {
    std::unique_ptr<ecs::Registry> registry;
    Entities entities;
    for (auto _ : state) {
        state.PauseTiming();
        registry.reset();
        registry = std::make_unique<ecs::Registry>();
        entities.clear();
        prepare(*registry, entities);
        state.ResumeTiming();
        measure(*registry, entities);
    }
    finish(state);
}

void BM_CreateWithTwo(benchmark::State& state) {
    fresh(
        state, [](ecs::Registry&, Entities&) {},
        [&](ecs::Registry& registry, const Entities&) { measureCreateWithTwo(registry, count(state)); });
}

void createBare(ecs::Registry& registry, std::size_t n, Entities& entities) {
    for (std::size_t i = 0; i < n; ++i) {
        entities.push_back(registry.create());
    }
}

void BM_Emplace(benchmark::State& state) {
    fresh(
        state, [&](ecs::Registry& registry, Entities& entities) { createBare(registry, count(state), entities); },
        measureEmplace);
}

void BM_EmplaceTwo(benchmark::State& state) {
    fresh(
        state, [&](ecs::Registry& registry, Entities& entities) { createBare(registry, count(state), entities); },
        measureEmplaceTwo);
}

void BM_Destroy(benchmark::State& state) {
    fresh(
        state, [&](ecs::Registry& registry, Entities& entities) { populate(registry, count(state), true, &entities); },
        measureDestroy);
}

// Entities without components, beside the two storages the other cases use.
void BM_DestroyBare(benchmark::State& state) {
    fresh(
        state,
        [&](ecs::Registry& registry, Entities& entities) {
            registry.storage<Position>();
            registry.storage<Velocity>();
            createBare(registry, count(state), entities);
        },
        measureDestroy);
}

// Two components each, and sixteen further storages that hold nothing.
void BM_DestroyWithEmptyStorages(benchmark::State& state) {
    fresh(
        state,
        [&](ecs::Registry& registry, Entities& entities) {
            populate(registry, count(state), true, &entities);
            makeUnusedStorages(registry, std::make_integer_sequence<int, 16>{});
        },
        measureDestroy);
}

template <typename Measure>
void walk(benchmark::State& state, bool withVelocity, Measure measure) {
    ecs::Registry registry;
    populate(registry, count(state), withVelocity);
    for (auto _ : state) {
        measure(registry);
    }
    benchmark::DoNotOptimize(registry.storage<Position>().raw());
    finish(state);
}

void BM_ViewOneEach(benchmark::State& state) { walk(state, false, measureViewOneEach); }
void BM_PlainArrayEach(benchmark::State& state) {
    std::vector<Position> components(count(state));
    for (auto _ : state) {
        measurePlainArrayEach(components);
    }
    benchmark::DoNotOptimize(components.data());
    finish(state);
}
void BM_ViewOneRangeFor(benchmark::State& state) { walk(state, false, measureViewOneRangeFor); }
void BM_ViewOneRangeForKept(benchmark::State& state) { walk(state, false, measureViewOneRangeForKept); }
void BM_ViewTwoEach(benchmark::State& state) { walk(state, true, measureViewTwoEach); }

// Half the entities lack Velocity: the walk leads with the smaller storage.
void BM_ViewTwoHalfEach(benchmark::State& state) {
    ecs::Registry registry;
    for (std::size_t i = 0; i < count(state); ++i) {
        const ecs::Entity e = registry.create();
        registry.emplace<Position>(e);
        if (i % 2 == 0) {
            registry.emplace<Velocity>(e);
        }
    }
    for (auto _ : state) {
        measureViewTwoHalfEach(registry);
    }
    benchmark::DoNotOptimize(registry.storage<Position>().raw());
    finish(state);
}

void BM_RuntimeViewTwo(benchmark::State& state) { walk(state, true, measureRuntimeViewTwo); }

void BM_RuntimeViewTwoWalkOnly(benchmark::State& state) {
    walk(state, true,
         [](ecs::Registry& registry) { benchmark::DoNotOptimize(measureRuntimeViewTwoWalkOnly(registry)); });
}

// ----- memory: bytes held by the heap, as malloc counts them, and resident pages -----
// The sparse arrays are reserved outside the heap and take pages only where written:
// the resident figure counts those too. Run a memory case on its own (a filter), so
// that heap blocks freed by earlier cases do not hide new pages.

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

std::size_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0;
    unsigned long resident = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu %lu", &size, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void BM_MemoryTwoComponents(benchmark::State& state) {
    double heapPerEntity = 0.0;
    double residentPerEntity = 0.0;
    const double n = static_cast<double>(count(state));
    for (auto _ : state) {
        const std::size_t heapBefore = heapInUse();
        const std::size_t residentBefore = residentBytes();
        auto registry = std::make_unique<ecs::Registry>();
        measureCreateWithTwo(*registry, count(state));
        heapPerEntity = static_cast<double>(heapInUse() - heapBefore) / n;
        residentPerEntity = static_cast<double>(residentBytes() - residentBefore) / n;
    }
    state.counters["heap_bytes_per_entity"] = heapPerEntity;
    state.counters["resident_bytes_per_entity"] = residentPerEntity;
}

void BM_MemoryEmptyStorage(benchmark::State& state) {
    constexpr int storages = 16;
    double heapPerStorage = 0.0;
    double residentPerStorage = 0.0;
    for (auto _ : state) {
        ecs::Registry registry;
        // The registry's own tables grow with the first storages; count only what each adds.
        registry.storage<Position>();
        registry.storage<Velocity>();
        const std::size_t heapBefore = heapInUse();
        const std::size_t residentBefore = residentBytes();
        makeUnusedStorages(registry, std::make_integer_sequence<int, storages>{});
        heapPerStorage = static_cast<double>(heapInUse() - heapBefore) / storages;
        residentPerStorage = static_cast<double>(residentBytes() - residentBefore) / storages;
    }
    state.counters["heap_bytes_per_storage"] = heapPerStorage;
    state.counters["resident_bytes_per_storage"] = residentPerStorage;
}

#define ECS_SIZES RangeMultiplier(10)->Range(1000, 1000000)

BENCHMARK(BM_Create)->ECS_SIZES;
BENCHMARK(BM_CreateReusingReleased)->ECS_SIZES;
BENCHMARK(BM_CreateWithTwo)->ECS_SIZES;
BENCHMARK(BM_Emplace)->ECS_SIZES;
BENCHMARK(BM_EmplaceTwo)->ECS_SIZES;
BENCHMARK(BM_Destroy)->ECS_SIZES;
BENCHMARK(BM_DestroyBare)->ECS_SIZES;
BENCHMARK(BM_DestroyWithEmptyStorages)->ECS_SIZES;
BENCHMARK(BM_ViewOneEach)->ECS_SIZES;
BENCHMARK(BM_PlainArrayEach)->ECS_SIZES;
BENCHMARK(BM_ViewOneRangeFor)->ECS_SIZES;
BENCHMARK(BM_ViewOneRangeForKept)->ECS_SIZES;
BENCHMARK(BM_ViewTwoEach)->ECS_SIZES;
BENCHMARK(BM_ViewTwoHalfEach)->ECS_SIZES;
BENCHMARK(BM_RuntimeViewTwo)->ECS_SIZES;
BENCHMARK(BM_RuntimeViewTwoWalkOnly)->ECS_SIZES;
BENCHMARK(BM_MemoryTwoComponents)->Arg(100000)->Iterations(1);
BENCHMARK(BM_MemoryEmptyStorage)->Arg(0)->Iterations(1);

} // namespace
