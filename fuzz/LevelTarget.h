#pragma once
// One fuzz input: a level file, loaded twice by the real loader into the process-wide
// World: once against the committed schema (parse, validate, build when valid), and once
// against a schema that accepts everything, so that whatever parses reaches the building
// code, as it would with a schema that forgets a rule. No OpenGL context: the loader then
// makes no GL objects and the model cache gives no models. Shared by the libFuzzer target
// and by the test that replays the kept inputs; runs inside a WorkFolder.
#include <cstddef>
#include <cstdint>
#include <memory>

#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "fuzz/WorkFolder.h"

namespace fuzzing {

struct LevelTarget {
    std::unique_ptr<LevelSchema> schema = loadLevelSchema((sourceDir() / "assets/levels/level.schema.json").string());
    std::unique_ptr<LevelSchema> acceptAll = compileLevelSchema(rapidjson::Value(), "");

    LevelTarget() { PhysicsCore::instance().init(SettingsComponent{}); }
    ~LevelTarget() {
        World::instance().clearLevel();
        PhysicsCore::instance().release();
    }
    LevelTarget(const LevelTarget&) = delete;
    LevelTarget& operator=(const LevelTarget&) = delete;

    void run(const std::uint8_t* data, std::size_t size) {
        writeFile("assets/levels/fuzz_input.json", data, size);
        loadLevel("fuzz_input", *schema);
        loadLevel("fuzz_input", *acceptAll);
        // A built level's bodies take a step, as the game's first frame would.
        PhysicsCore::instance().step(1.0);
        World::instance().update(true, false);
    }
};

} // namespace fuzzing
