// Loading a level: parsing its text, checking it against the level schema, and the whole
// load that also empties the World and builds it again. Measured for level1 and for
// generated levels of 1,000 and 10,000 objects. Run from a folder holding assets/ (the
// build folder) with a display, e.g. under xvfb-run: the vessel's headlight needs a
// graphics context.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/World.h"

namespace {

bool makeContext() {
    if (glfwGetCurrentContext()) return true;
    if (glfwInit() != GLFW_TRUE) return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "level load", nullptr, nullptr);
    if (!window) return false;
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    return glewInit() == GLEW_OK;
}

// Red blood cells, viruses, armed enemies and pick-ups in turn, on a grid above the floor.
std::string generatedLevel(int objects) {
    static const char* const kinds[][2] = {{"obstacles", "red_blood_cell"}, {"enemies", "virus_small"},
                                           {"enemies", "virus_large"},      {"enemies", "tinfoil_goon"},
                                           {"artifacts", "health_boost"}};
    std::string lists[3];
    for (int i = 0; i < objects; ++i) {
        const auto& kind = kinds[i % 5];
        std::string& list = lists[kind[0][0] == 'o' ? 0 : kind[0][0] == 'e' ? 1 : 2];
        if (!list.empty()) list += ",\n";
        list += R"({"id": "o)" + std::to_string(i) + R"(", "type": ")" + kind[1] +
                R"(", "transform": {"location": [)" + std::to_string(i % 100 * 3) + ", " + std::to_string(3 + i % 7) +
                ", " + std::to_string(i / 100 * 3) + R"(], "rotation": [0, )" + std::to_string(i % 360) + ", 0]}}";
    }
    return R"({"player_start": {"location": [0, 5, -10]}, "obstacles": [)" + lists[0] + R"(], "enemies": [)" +
           lists[1] + R"(], "artifacts": [)" + lists[2] +
           R"(], "lights": [{"id": "sun", "type": "directional", "color": [1, 1, 1], "transform": {"rotation": [0, -57, 0]}},
           {"id": "lamp", "type": "point", "color": [1, 1, 1], "attenuation": [1, 0.05, 0.01]}]})";
}

// The level's name for loadLevel; 0 objects stands for level1.
std::string levelName(int objects) {
    if (objects == 0) return "level1";
    const std::string name = "bench_generated_" + std::to_string(objects);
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
    if (!makeContext()) {
        state.SkipWithError("no OpenGL 4.3 context (run under xvfb-run)");
        return;
    }
    PhysicsCore::instance().init(SettingsComponent{});
    // Every load adds a headlight with a shadow map of the stored window size; keep it small.
    SettingsComponent small;
    small.width = 64;
    small.height = 64;
    ecs::Registry& registry = World::instance().getRegistry();
    registry.emplace<SettingsComponent>(registry.create(), small);
    const std::string name = levelName(static_cast<int>(state.range(0)));
    for (auto _ : state) loadLevel(name);
    state.counters["entities"] = static_cast<double>(World::instance().getRegistry().alive());
    World::instance().clearLevel();
    PhysicsCore::instance().release();
}

BENCHMARK(BM_ParseLevel)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateLevel)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLevel)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
