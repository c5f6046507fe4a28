// Hud::update as every stepped frame runs it: all six texts set again, either unchanged or
// with a new frame-rate text. Needs a display for the glyphs' programs (run under xvfb-run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "core/EntityBuilder.h"
#include "core/World.h"
#include "render/GlyphCache.h"
#include "render/Hud.h"

namespace {

// Creates a hidden 64x64 window with an OpenGL 4.3 core context, makes it current and initialises
// GLEW. If a context is already current it returns at once, so the second benchmark reuses the
// first one's window. It returns false if GLFW, the window or GLEW fails.
bool makeContext() {
    if (glfwGetCurrentContext() != nullptr) return true;
    if (glfwInit() != GLFW_TRUE) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "bench", nullptr, nullptr);
    if (window == nullptr) return false;
    glfwMakeContextCurrent(window);
    // Set before glewInit so that GLEW also loads its entry points under a core profile.
    glewExperimental = GL_TRUE;
    return glewInit() == GLEW_OK;
}

// An overlay with a player to show, and the texts of a running game.
struct Scene {
    // The level is cleared and the glyphs are loaded before the Hud is created. The player with
    // health 1000 exists before the one update made here, so every timed call finds the texts
    // already set once.
    Scene() {
        World& world = World::instance();
        world.clearLevel();
        GlyphCache::load();
        hud.reset(Hud::create());
        ecs::Registry& registry = world.getRegistry();
        EntityBuilder(&registry).player().health(1000).build();
        component.height = 720;
        component.width = 1280;
        component.health = "Health: 1000";
        component.ammo = "Ammo: Inf";
        component.score = "Score: 300";
        component.enginePower = "Propulsion: 0.5";
        component.fps = "FPS: 60";
        component.objectsDrawn = "Objects Drawn: 42";
        hud->update(component, false);
    }
    // Teardown runs in the reverse order of construction: the Hud is released before the level is
    // cleared and the glyph cache is emptied.
    ~Scene() {
        hud.reset();
        World::instance().clearLevel();
        GlyphCache::clear();
    }
    std::unique_ptr<Hud> hud;
    HudComponent component;
};

void BM_HudUpdateUnchanged(benchmark::State& state) {
    if (!makeContext()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    Scene scene;
    for (auto _ : state) {
        // The same component is passed each time, so none of the six texts ever differs from the
        // last update.
        scene.hud->update(scene.component, false);
    }
}
BENCHMARK(BM_HudUpdateUnchanged);

void BM_HudUpdateNewFps(benchmark::State& state) {
    if (!makeContext()) {
        state.SkipWithError("no OpenGL context (run under xvfb-run)");
        return;
    }
    Scene scene;
    // frame & 1 alternates the two rates: iteration 0 sets "FPS: 59" and iteration 1 sets "FPS:
    // 60". The scene starts at "FPS: 60", so every timed update gets a frame-rate text that
    // differs from the previous one.
    const std::string rates[2] = {"FPS: 59", "FPS: 60"};
    int frame = 0;
    for (auto _ : state) {
        scene.component.fps = rates[frame++ & 1];
        scene.hud->update(scene.component, false);
    }
}
BENCHMARK(BM_HudUpdateNewFps);

} // namespace
