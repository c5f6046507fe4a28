// Loading a level: parsing its text, checking it against the level schema, and the whole
// load that also empties the World and builds it again with the real models. Measured for
// level1 and for generated levels of 1,000 and 10,000 objects. Then a whole frame of level1
// against the empty scene. Run from a folder holding assets/ (the build folder) with a
// display, e.g. under xvfb-run: the models and the headlight need the game's window.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include "core/LevelLoader.h"
#include "core/LevelSchema.h"
#include "core/PhysicsCore.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"
#include "tests/core/schema_cases.h"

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

// The level's name for loadLevel; 0 objects stands for level1.
std::string levelName(int objects) {
    if (objects == 0) return "level1";
    std::string name = "bench_generated_" + std::to_string(objects);
    const std::filesystem::path path = "assets/levels/" + name + ".json";
    if (!std::filesystem::exists(path)) std::ofstream(path) << schemacases::generatedLevel(objects);
    return name;
}

// -1 stands for the game's schema.
std::string levelText(int objects) {
    if (objects < 0) return schemacases::fileText("assets/levels/level.schema.json");
    return schemacases::fileText("assets/levels/" + levelName(objects) + ".json");
}

void reportCheck(benchmark::State& state, const LevelCheck& check, std::size_t levelBytes) {
    state.counters["units"] = static_cast<double>(check.units);
    state.counters["allowance"] = static_cast<double>(check.allowance);
    state.counters["peak MB"] = static_cast<double>(check.peakBytes) / (1 << 20);
    state.counters["level KB"] = static_cast<double>(levelBytes) / 1024;
    // CPU time per unit charged: what a unit of the check's work is.
    state.counters["ns/unit"] =
        benchmark::Counter(static_cast<double>(check.units) * 1e-9,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseLevel(benchmark::State& state) {
    const std::string text = levelText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document document;
        benchmark::DoNotOptimize(parseLevelJson(text, document));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The game's check of a level against the game's schema: level1, generated levels, and
// level1 with its obstacles repeated to 15,360 (1.9 MB).
void BM_ValidateLevel(benchmark::State& state) {
    const int objects = static_cast<int>(state.range(0));
    const std::string text = objects == 15360 ? schemacases::level1WithObstacles(levelText(0), 15360)
                                              : levelText(objects);
    rapidjson::Document document;
    parseLevelJson(text, document);
    const LevelSchema& schema = levelSchema();
    LevelCheck check;
    for (auto _ : state) {
        check = checkLevel(document, schema);
        if (check.result != LevelCheck::Result::Valid) state.SkipWithError("the level does not validate");
    }
    reportCheck(state, check, text.size());
}

// The heavy cases, each stopped by one part of the check's budget, then those measured before
// the check was charged for all its work; counted are the work charged, the allowance and the
// most memory held at once.
void BM_CheckHeavy(benchmark::State& state) {
    const schemacases::Check c = schemacases::everyHeavyCheck().at(static_cast<std::size_t>(state.range(0)));
    rapidjson::Document schemaDocument;
    rapidjson::Document document;
    parseLevelJson(c.schema, schemaDocument);
    parseLevelJson(c.level, document);
    const std::unique_ptr<LevelSchema> schema = compileLevelSchema(schemaDocument, c.what);
    LevelCheck check;
    for (auto _ : state) check = checkLevel(document, *schema);
    state.SetLabel(std::string(c.what) + " (" + c.stoppedBy + ")" +
                   (check.result == LevelCheck::Result::Stopped ? ": stopped" : ": NOT stopped"));
    reportCheck(state, check, c.level.size());
}

// Empty alternatives against a level of about 1 MB nested this deep: every validator walks a
// context for every open value at every event. Arguments: the keyword (0 anyOf, 1 oneOf,
// 2 allOf, 3 anyOf of anyOf lists of 10, 4 anyOf again at every level), the alternatives, the depth, and what the
// innermost value holds (0 numbers, 1 members of an object, 2 strings of 1 KB).
void BM_CheckDeepAlternatives(benchmark::State& state) {
    const auto keyword = static_cast<std::size_t>(state.range(0));
    const auto alternatives = static_cast<std::size_t>(state.range(1));
    const int depth = static_cast<int>(state.range(2));
    const auto inner = static_cast<std::size_t>(state.range(3));
    const std::string schemaText = schemacases::deepAlternativesSchema(keyword, alternatives);
    const std::string level = schemacases::deepLevel(depth, inner, std::size_t{1} << 20);
    rapidjson::Document schemaDocument;
    rapidjson::Document document;
    if (!parseLevelJson(schemaText, schemaDocument) || !parseLevelJson(level, document)) {
        state.SkipWithError("the schema or the level does not parse");
        return;
    }
    const std::unique_ptr<LevelSchema> schema = compileLevelSchema(schemaDocument, "alternatives");
    LevelCheck check;
    for (auto _ : state) check = checkLevel(document, *schema);
    state.SetLabel(check.result == LevelCheck::Result::Stopped ? "stopped" : "checked");
    reportCheck(state, check, level.size());
}

// A schema whose alternatives apply it again to every element, against arrays nested this deep.
void BM_CheckDoubling(benchmark::State& state) {
    rapidjson::Document schemaDocument;
    rapidjson::Document document;
    parseLevelJson(schemacases::doublingSchema(), schemaDocument);
    const std::string level = schemacases::nested(static_cast<int>(state.range(0)));
    parseLevelJson(level, document);
    const std::unique_ptr<LevelSchema> schema = compileLevelSchema(schemaDocument, "doubling");
    LevelCheck check;
    for (auto _ : state) check = checkLevel(document, *schema);
    state.SetLabel(check.result == LevelCheck::Result::Stopped ? "stopped" : "checked");
    reportCheck(state, check, level.size());
}

// The largest schema of each family that the schema check lets through, read and compiled
// as the game does; found by halving the step between one that passes and one that does not.
void BM_CompileAtTheBound(benchmark::State& state) {
    const schemacases::CompileFamily family =
        schemacases::compileFamilies().at(static_cast<std::size_t>(state.range(0)));
    const auto passes = [&](std::size_t n) {
        rapidjson::Document document;
        const std::string text = family.schema(n);
        return text.size() <= (std::size_t{1} << 20) && parseLevelJson(text, document) &&
               checkSchema(document).problem.empty();
    };
    std::size_t good = 1;
    std::size_t bad = 2;
    while (passes(bad)) good = std::exchange(bad, bad * 2);
    while (bad - good > std::max<std::size_t>(1, good / 100)) {
        const std::size_t middle = good + (bad - good) / 2;
        (passes(middle) ? good : bad) = middle;
    }
    const std::string text = family.schema(good);
    rapidjson::Document document;
    parseLevelJson(text, document);
    const SchemaCheck check = checkSchema(document);
    for (auto _ : state) benchmark::DoNotOptimize(compileLevelSchema(document, family.what));
    state.SetLabel(std::string(family.what) + ": " + std::to_string(good));
    state.counters["compile units"] = static_cast<double>(check.compileUnits);
    state.counters["compile MB"] = static_cast<double>(check.compileBytes) / (1 << 20);
    state.counters["schema KB"] = static_cast<double>(text.size()) / 1024;
}

// The schema check of schemas whose compile would take too long or too much memory, each
// refused; and the check and compile of the game's schema.
void BM_CheckSchema(benchmark::State& state) {
    const auto compiles = schemacases::heavyCompiles();
    const std::size_t i = static_cast<std::size_t>(state.range(0));
    const std::string text = i < compiles.size() ? compiles[i].schema : levelText(-1);
    rapidjson::Document document;
    parseLevelJson(text, document);
    SchemaCheck check;
    for (auto _ : state) check = checkSchema(document);
    state.SetLabel(i < compiles.size() ? std::string(compiles[i].what) + ": " + check.problem : "the game's schema");
    state.counters["compile units"] = static_cast<double>(check.compileUnits);
    state.counters["compile MB"] = static_cast<double>(check.compileBytes) / (1 << 20);
    state.counters["schema KB"] = static_cast<double>(text.size()) / 1024;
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
BENCHMARK(BM_ValidateLevel)->Arg(0)->Arg(1000)->Arg(10000)->Arg(15360)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckHeavy)->DenseRange(0, 15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckDeepAlternatives)
    ->ArgsProduct({{0}, {10, 100, 300, 600, 780, 1000}, {2, 16, 64, 128, 254}, {0}})
    ->ArgsProduct({{1, 2, 3}, {600, 780}, {254}, {0}})
    ->ArgsProduct({{4}, {1, 2, 8, 30}, {16, 64, 254}, {0}})
    ->ArgsProduct({{0}, {100, 600, 780}, {64, 254}, {1, 2}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckDoubling)->Arg(4)->Arg(14)->Arg(16)->Arg(40)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckSchema)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileAtTheBound)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadLevel)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
