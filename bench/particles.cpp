// The cost of particle effects on the real renderer (run under Xvfb, like the GL tests):
// making an explosion and drawing it once, and a whole frame in which ten enemies explode
// against the frame before it. Without a window: an explosion's random velocities, drawn
// as the game draws them and, for comparison, one at a time through the standard library.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/ModelCache.h"
#include "render/ParticleSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

// The game's window (800 x 800 with its framebuffers) and fixed state, made once.
bool ready() {
    static const bool ok = [] {
        Window& window = Window::instance();
        window.create(SettingsComponent{}, "particles benchmark");
        if (!window.isOk()) return false;
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glViewport(0, 0, 800, 800);
        World& world = World::instance();
        world.setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, 1.0f));
        world.addDirectionalLight(DirectionalLight{glm::vec3(-0.3f, -0.8f, 0.5f), glm::vec3(0.8f)});
        world.addPointLight(PointLight{glm::vec3(1.0f), glm::vec3(0.0f, 5.0f, 0.0f), glm::vec3(1.0f, 0.05f, 0.01f)});
        return true;
    }();
    return ok;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One frame as the loop runs it without a physics step: update, render, swap; finished
// with the driver so the time covers the drawing.
void frame() {
    World& world = World::instance();
    world.update(false, false);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    world.render();
    glfwSwapBuffers(Window::instance().getHandle());
    glFinish();
}

// A level-like scene: the vessel, red cells, a hat and ten small viruses worth 100 each
// ahead of the camera. Returns the viruses.
std::vector<ecs::Entity> buildScene() {
    World& world = World::instance();
    world.clearLevel();
    ecs::Registry& registry = world.getRegistry();
    registry.get<TimeComponent>(registry.view<TimeComponent>().front()).elapsedTimeSinceLastFrame = 1.0f / 60.0f;
    ModelCache& cache = world.getModelCache();
    EntityBuilder(&registry).render(cache.getVessel()).location(0.0f, 0.0f, 0.0f).build();
    for (int i = 0; i < 6; ++i)
        EntityBuilder(&registry).render(cache.getRedBloodCell()).location(-6.0f + 2.5f * i, -2.0f, 20.0f).build();
    EntityBuilder(&registry).render(cache.getTinfoilHat()).location(4.0f, 2.0f, 25.0f).build();
    std::vector<ecs::Entity> viruses;
    for (int i = 0; i < 10; ++i)
        viruses.push_back(EntityBuilder(&registry)
                              .render(cache.getSmallVirus())
                              .location(-7.0f + 1.5f * i, 1.0f, 15.0f + i)
                              .health(100)
                              .score(100)
                              .build());
    world.updateLights(true, true, true);
    return viruses;
}

void BM_CreateExplosionAndFirstDraw(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no OpenGL window; run under xvfb-run");
        return;
    }
    World& world = World::instance();
    buildScene();
    Camera* camera = world.getCamera();
    const glm::mat4 viewProjection = camera->getViewProjection();
    const int particles = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Model* model = world.getModelCache().createExplosion(particles, particles / 200);
        model->draw(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, 15.0f)), viewProjection, RenderPass::Color);
        glFinish();
    }
    world.clearLevel();
}
BENCHMARK(BM_CreateExplosionAndFirstDraw)->Arg(1024)->Arg(10000)->Unit(benchmark::kMillisecond);

// Ten enemies worth 100 die in one frame (10 explosions of 10000 particles); the frame
// before it is the normal one. Reports both and their ratio.
void BM_FrameWithTenExplosions(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no OpenGL window; run under xvfb-run");
        return;
    }
    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    double normal = 0.0, exploding = 0.0, making = 0.0, following = 0.0;
    for (auto _ : state) {
        const std::vector<ecs::Entity> viruses = buildScene();
        for (int i = 0; i < 3; ++i) frame(); // every program and texture in use once
        const Clock::time_point start = Clock::now();
        frame();
        const Clock::time_point middle = Clock::now();
        for (ecs::Entity virus : viruses) registry.get<HealthComponent>(virus).destroyed = true;
        world.removeDeadEntities();
        const Clock::time_point made = Clock::now();
        frame();
        const Clock::time_point end = Clock::now();
        frame();
        const Clock::time_point after = Clock::now();
        normal += seconds(middle - start);
        exploding += seconds(end - middle);
        making += seconds(made - middle);
        following += seconds(after - end);
        state.SetIterationTime(seconds(end - middle));
    }
    world.clearLevel();
    const double n = static_cast<double>(state.iterations());
    state.counters["normal_ms"] = 1000.0 * normal / n;
    state.counters["explosion_frame_ms"] = 1000.0 * exploding / n;
    state.counters["ratio"] = exploding / normal;
    state.counters["making_ms"] = 1000.0 * making / n;
    state.counters["next_frame_ms"] = 1000.0 * following / n;
}
BENCHMARK(BM_FrameWithTenExplosions)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// An explosion's velocities, as Explosion::createParticles draws them: state.range(0)
// particles of three components, each from two generator outputs.
void BM_ExplosionVelocities(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<glm::vec4> velocities;
    Mt19937 generator;
    for (auto _ : state) {
        velocities.clear();
        appendExplosionVelocities(generator, 150, velocities, count);
        benchmark::DoNotOptimize(velocities.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExplosionVelocities)->Arg(1024)->Arg(16000);

// The same values one call at a time: std::mt19937 and std::uniform_real_distribution<double>.
void BM_ExplosionVelocitiesOneAtATime(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    std::vector<glm::vec4> velocities(count);
    std::mt19937 generator;
    std::uniform_real_distribution<double> component(-150.0, 150.0);
    for (auto _ : state) {
        for (glm::vec4& v : velocities) {
            const auto x = static_cast<float>(component(generator));
            const auto y = static_cast<float>(component(generator));
            const auto z = static_cast<float>(component(generator));
            v = glm::vec4(x, y, z, 0.0f);
        }
        benchmark::DoNotOptimize(velocities.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExplosionVelocitiesOneAtATime)->Arg(1024)->Arg(16000);

} // namespace
