// Registry work at 10^3 to 10^6 entities, shaped like EnTT's own benchmark so the
// two can be compared: two small components, walks that touch every component.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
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

void finish(benchmark::State& state) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Create(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        ecs::Registry registry;
        for (std::size_t i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(registry.create());
        }
    }
    finish(state);
}

void BM_CreateReusingReleased(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    ecs::Registry registry;
    for (std::size_t i = 0; i < n; ++i) {
        registry.create();
    }
    for (auto _ : state) {
        state.PauseTiming();
        registry.clear();
        state.ResumeTiming();
        for (std::size_t i = 0; i < n; ++i) {
            benchmark::DoNotOptimize(registry.create());
        }
    }
    finish(state);
}

void BM_Emplace(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<ecs::Entity> entities;
    std::unique_ptr<ecs::Registry> fresh;
    for (auto _ : state) {
        state.PauseTiming();
        fresh.reset(); // the previous registry's teardown is not the work measured
        fresh = std::make_unique<ecs::Registry>();
        ecs::Registry& registry = *fresh;
        entities.clear();
        for (std::size_t i = 0; i < n; ++i) {
            entities.push_back(registry.create());
        }
        state.ResumeTiming();
        for (const ecs::Entity e : entities) {
            registry.emplace<Position>(e);
        }
    }
    finish(state);
}

void BM_EmplaceTwo(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<ecs::Entity> entities;
    std::unique_ptr<ecs::Registry> fresh;
    for (auto _ : state) {
        state.PauseTiming();
        fresh.reset(); // the previous registry's teardown is not the work measured
        fresh = std::make_unique<ecs::Registry>();
        ecs::Registry& registry = *fresh;
        entities.clear();
        for (std::size_t i = 0; i < n; ++i) {
            entities.push_back(registry.create());
        }
        state.ResumeTiming();
        for (const ecs::Entity e : entities) {
            registry.emplace<Position>(e);
            registry.emplace<Velocity>(e);
        }
    }
    finish(state);
}

void populate(ecs::Registry& registry, std::size_t n, bool withVelocity, std::vector<ecs::Entity>* out = nullptr) {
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

void BM_Destroy(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<ecs::Entity> entities;
    std::unique_ptr<ecs::Registry> fresh;
    for (auto _ : state) {
        state.PauseTiming();
        fresh.reset(); // the previous registry's teardown is not the work measured
        fresh = std::make_unique<ecs::Registry>();
        ecs::Registry& registry = *fresh;
        entities.clear();
        populate(registry, n, true, &entities);
        state.ResumeTiming();
        for (const ecs::Entity e : entities) {
            registry.destroy(e);
        }
    }
    finish(state);
}

void BM_ViewOneEach(benchmark::State& state) {
    ecs::Registry registry;
    populate(registry, static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) {
        registry.view<Position>().each([](Position& p) { p.x = 0; });
    }
    benchmark::DoNotOptimize(registry.storage<Position>().raw());
    finish(state);
}

void BM_ViewOneRangeFor(benchmark::State& state) {
    ecs::Registry registry;
    populate(registry, static_cast<std::size_t>(state.range(0)), false);
    for (auto _ : state) {
        const auto view = registry.view<Position>();
        for (const ecs::Entity e : view) {
            view.get<Position>(e).x = 0;
        }
    }
    benchmark::DoNotOptimize(registry.storage<Position>().raw());
    finish(state);
}

void BM_ViewTwoEach(benchmark::State& state) {
    ecs::Registry registry;
    populate(registry, static_cast<std::size_t>(state.range(0)), true);
    for (auto _ : state) {
        registry.view<Position, Velocity>().each([](Position& p, Velocity& v) {
            p.x += v.x;
            p.y += v.y;
        });
    }
    benchmark::DoNotOptimize(registry.storage<Position>().raw());
    finish(state);
}

// Half the entities lack Velocity: the walk leads with the smaller storage.
void BM_ViewTwoHalfEach(benchmark::State& state) {
    ecs::Registry registry;
    const auto n = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < n; ++i) {
        const ecs::Entity e = registry.create();
        registry.emplace<Position>(e);
        if (i % 2 == 0) {
            registry.emplace<Velocity>(e);
        }
    }
    for (auto _ : state) {
        registry.view<Position, Velocity>().each([](Position& p, Velocity& v) { p.x += v.x; });
    }
    benchmark::DoNotOptimize(registry.storage<Position>().raw());
    finish(state);
}

void BM_RuntimeViewTwo(benchmark::State& state) {
    ecs::Registry registry;
    populate(registry, static_cast<std::size_t>(state.range(0)), true);
    const ecs::TypeId ids[] = {ecs::typeId<Position>(), ecs::typeId<Velocity>()};
    for (auto _ : state) {
        registry.runtime_view(std::begin(ids), std::end(ids)).each([&](ecs::Entity e) {
            registry.get<Position>(e).x = 0;
        });
    }
    benchmark::DoNotOptimize(registry.storage<Position>().raw());
    finish(state);
}

void BM_RuntimeViewTwoWalkOnly(benchmark::State& state) {
    ecs::Registry registry;
    populate(registry, static_cast<std::size_t>(state.range(0)), true);
    const ecs::TypeId ids[] = {ecs::typeId<Position>(), ecs::typeId<Velocity>()};
    for (auto _ : state) {
        std::uint32_t sum = 0;
        registry.runtime_view(std::begin(ids), std::end(ids)).each([&](ecs::Entity e) { sum += ecs::toIntegral(e); });
        benchmark::DoNotOptimize(sum);
    }
    finish(state);
}

#define ECS_SIZES RangeMultiplier(10)->Range(1000, 1000000)

BENCHMARK(BM_Create)->ECS_SIZES;
BENCHMARK(BM_CreateReusingReleased)->ECS_SIZES;
BENCHMARK(BM_Emplace)->ECS_SIZES;
BENCHMARK(BM_EmplaceTwo)->ECS_SIZES;
BENCHMARK(BM_Destroy)->ECS_SIZES;
BENCHMARK(BM_ViewOneEach)->ECS_SIZES;
BENCHMARK(BM_ViewOneRangeFor)->ECS_SIZES;
BENCHMARK(BM_ViewTwoEach)->ECS_SIZES;
BENCHMARK(BM_ViewTwoHalfEach)->ECS_SIZES;
BENCHMARK(BM_RuntimeViewTwo)->ECS_SIZES;
BENCHMARK(BM_RuntimeViewTwoWalkOnly)->ECS_SIZES;

} // namespace
