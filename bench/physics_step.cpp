// One fixed physics step (forces, Bullet step, contact detection) with 10 to 5000 bodies.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "core/EntityBuilder.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "render/Mesh.h"
#include "render/Model.h"
#include "tests/physics/shape_mesh.h"

namespace {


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

} // namespace
