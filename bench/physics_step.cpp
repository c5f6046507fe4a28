// One fixed physics step (forces, Bullet step, contact detection) with 10 to 5000 bodies,
// and the memory that shots made and destroyed leave behind.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <malloc.h>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "render/Mesh.h"
#include "render/Model.h"
#include "tests/physics/shape_mesh.h"

namespace {

// Bytes the allocator has handed out and not had back.
std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_PhysicsStep(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    World& world = World::instance();
    PhysicsCore& core = PhysicsCore::instance();
    world.clearLevel();
    core.release();
    SettingsComponent settings;
    settings.refreshRate = 60;
    core.init(settings);
    core.addGroundPlane();

    Model ball(new ShapeMesh(std::make_unique<btSphereShape>(0.5f)), glm::mat4(1.0f), {});
    // A loose block of bodies over the floor, every fourth touching a neighbour: projectiles
    // among enemies, so that contacts are found and reported too.
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(count))));
    for (int i = 0; i < count; ++i) {
        const float x = static_cast<float>(i % side) * 1.5f + (i % 4 == 0 ? 0.6f : 0.0f);
        const float y = 0.5f + static_cast<float>((i / side) % side) * 1.5f;
        // NOLINTNEXTLINE(bugprone-integer-division): the layer's index, rounded down
        const float z = static_cast<float>(i / (side * side)) * 1.5f;
        const bool shot = i % 2 == 0;
        world.createEntity(&ball)
            ->location(x, y, z)
            .physics()
            .health(1000000)
            .collision(1, shot ? CollisionClass::Projectile : CollisionClass::Enemy,
                       shot ? std::vector<CollisionClass>{CollisionClass::Enemy}
                            : std::vector<CollisionClass>{CollisionClass::Projectile})
            .build();
    }

    const double frame = static_cast<double>(core.getStepSize()) + 1e-7;
    for (auto _ : state) {
        benchmark::DoNotOptimize(core.step(frame));
        core.fetchResults();
    }
    state.SetItemsProcessed(state.iterations() * count);

    world.clearLevel();
    core.release();
}

BENCHMARK(BM_PhysicsStep)->RangeMultiplier(4)->Range(10, 5000)->Unit(benchmark::kMicrosecond);

// Shots made and destroyed as in a long session: a torpedo-like hull body built and
// destroyed 20,000 times. Reports how much more heap is in use afterwards, and how many
// scaled hull shapes the shots left for the rest of the level.
void BM_ShotsMadeAndDestroyed(benchmark::State& state) {
    constexpr int shots = 20000;
    World& world = World::instance();
    PhysicsCore& core = PhysicsCore::instance();
    world.clearLevel();
    core.release();
    SettingsComponent settings;
    settings.refreshRate = 60;
    core.init(settings);

    // A slim body with a pointed nose: about two hundred hull points.
    std::vector<glm::vec3> points;
    for (int ring = 0; ring <= 16; ++ring) {
        const float z = -1.0f + 2.0f * static_cast<float>(ring) / 16.0f;
        const float radius = 0.2f * std::sqrt(std::max(0.0f, 1.0f - z * z * z * z));
        for (int k = 0; k < 12; ++k) {
            const float angle = 6.2831853f * static_cast<float>(k) / 12.0f;
            points.emplace_back(radius * std::cos(angle), radius * std::sin(angle), z);
        }
    }
    const glm::mat4 torpedoTransform =
        glm::rotate(glm::scale(glm::mat4(1.0f), glm::vec3(0.35f)), 1.5707964f, glm::vec3(0, 1, 0));
    Model torpedo(new ShapeMesh(cookConvexHull(points)), torpedoTransform, {});

    const std::size_t before = heapInUse();
    for (auto _ : state) {
        for (int i = 0; i < shots; ++i) {
            // Aimed a little differently each time, as shots are.
            const glm::mat4 aim = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0)),
                                              0.001f * static_cast<float>(i), glm::vec3(0, 1, 0));
            const ecs::Entity shot =
                world.createEntity(&torpedo)
                    ->location(aim)
                    .physics()
                    .health(1)
                    .collision(100, CollisionClass::Projectile, {CollisionClass::Enemy, CollisionClass::Obstacle})
                    .build();
            world.destroyEntity(shot);
        }
    }
    const std::size_t after = heapInUse();
    state.counters["shots"] = shots;
    state.counters["hull_shapes"] = static_cast<double>(core.sharedHullCount());
    state.counters["heap_growth_MB"] = (static_cast<double>(after) - static_cast<double>(before)) / 1e6;

    world.clearLevel();
    core.release();
}

BENCHMARK(BM_ShotsMadeAndDestroyed)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
