// Loading a level: parsing its text, checking it against the level schema, and the whole
// load that also empties the World and builds it again with the real models. Measured for
// level1 and for generated levels of 1,000 and 10,000 objects. Then a whole frame of level1
// against the empty scene. Run from a folder holding assets/ (the build folder) with a
// display, e.g. under xvfb-run: the models and the headlight need the game's window.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"

namespace {

// The game's window at the shipped size, its fixed state, a camera and the physics, made once.
bool ready() {
    static const bool ok = [] {
        SettingsComponent settings;
        settings.width = 1280;
        settings.height = 720;
        Window& window = Window::instance();
        window.create(settings, "level benchmark");
        if (!window.isOk()) return false;
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glViewport(0, 0, settings.width, settings.height);
        World& world = World::instance();
        world.setCamera(std::make_unique<Camera>(50.0f, 0.1f, 100.0f, 1280.0f / 720.0f));
        ecs::Registry& registry = world.getRegistry();
        registry.emplace<SettingsComponent>(registry.create(), settings);
        PhysicsCore::instance().init(settings);
        return true;
    }();
    return ok;
}

// Red blood cells, viruses, armed enemies and pick-ups in turn, on a grid above the floor.
std::string generatedLevel(int objects) {
    static const char* const kinds[][2] = {{"obstacles", "red_blood_cell"},
                                           {"enemies", "virus_small"},
                                           {"enemies", "virus_large"},
                                           {"enemies", "tinfoil_goon"},
                                           {"artifacts", "health_boost"}};
    std::string lists[3];
    for (int i = 0; i < objects; ++i) {
        const auto& kind = kinds[i % 5];
        std::string& list = lists[kind[0][0] == 'o' ? 0 : kind[0][0] == 'e' ? 1 : 2];
        if (!list.empty()) list += ",\n";
        list += R"({"id": "o)" + std::to_string(i) + R"(", "type": ")" + kind[1] + R"(", "transform": {"location": [)" +
                std::to_string(i % 100 * 3) + ", " + std::to_string(3 + i % 7) + ", " + std::to_string(i / 100 * 3) +
                R"(], "rotation": [0, )" + std::to_string(i % 360) + ", 0]}}";
    }
    return R"({"player_start": {"location": [0, 5, -10]}, "obstacles": [)" + lists[0] + R"(], "enemies": [)" +
           lists[1] + R"(], "artifacts": [)" + lists[2] +
           R"(], "lights": [{"id": "sun", "type": "directional", "color": [1, 1, 1], "transform": {"rotation": [0, -57, 0]}},
           {"id": "lamp", "type": "point", "color": [1, 1, 1], "attenuation": [1, 0.05, 0.01]}]})";
}

// The level's name for loadLevel; 0 objects stands for level1.
std::string levelName(int objects) {
    if (objects == 0) return "level1";
    std::string name = "bench_generated_" + std::to_string(objects);
    const std::filesystem::path path = "assets/levels/" + name + ".json";
    if (!std::filesystem::exists(path)) std::ofstream(path) << generatedLevel(objects);
    return name;
}

std::string levelText(int objects) {
    std::ifstream in("assets/levels/" + levelName(objects) + ".json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void BM_ParseLevel(benchmark::State& state) {
    const std::string text = levelText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document document;
        benchmark::DoNotOptimize(parseLevelJson(text, document));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ValidateLevel(benchmark::State& state) {
    rapidjson::Document document;
    parseLevelJson(levelText(static_cast<int>(state.range(0))), document);
    const rapidjson::SchemaDocument& schema = levelSchema();
    for (auto _ : state) {
        rapidjson::SchemaValidator validator(schema);
        document.Accept(validator);
        if (!validator.IsValid()) state.SkipWithError("the level does not validate");
    }
}

void BM_LoadLevel(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no OpenGL 4.3 window (run under xvfb-run)");
        return;
    }
    const std::string name = levelName(static_cast<int>(state.range(0)));
    for (auto _ : state) loadLevel(name);
    state.counters["entities"] = static_cast<double>(World::instance().getRegistry().alive());
    World::instance().clearLevel();
}

// One frame as the loop runs it while playing: a physics step with its fetch, the World's
// update, rendering, the swap, and the driver done with it all. Every load adds lights that
// stay, so the frames are measured before the loads' own benchmark piles them up.
void BM_Frame(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no OpenGL 4.3 window (run under xvfb-run)");
        return;
    }
    World& world = World::instance();
    if (state.range(0) == 0) {
        world.clearLevel();
    } else {
        loadLevel("level1");
    }
    ecs::Registry& registry = world.getRegistry();
    const auto frame = [&] {
        registry.get<TimeComponent>(registry.view<TimeComponent>().front()).elapsedTimeSinceLastFrame = 1.0f / 60.0f;
        const bool stepped = PhysicsCore::instance().step(1.0 / 60.0);
        world.update(stepped, false);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        world.render();
        glfwSwapBuffers(Window::instance().getHandle());
        glFinish();
    };
    for (int i = 0; i < 3; ++i) frame(); // every program and texture in use once
    for (auto _ : state) frame();
    state.counters["entities"] = static_cast<double>(registry.alive());
    world.clearLevel();
}

// 0: the empty scene (nothing but the time and settings entities); 1: level1 at its start.
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLevel)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateLevel)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLevel)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
