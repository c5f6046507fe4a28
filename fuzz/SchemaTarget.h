#pragma once
// One fuzz input: a level schema file, read and compiled by the real schema loader, then
// used to validate the committed levels and a few hand-made documents, each failure
// reported as the loader reports it. Shared by the libFuzzer target and by the test that
// replays the kept inputs; runs inside a WorkFolder.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include "core/LevelLoader.h"
#include "fuzz/WorkFolder.h"

namespace fuzzing {

struct SchemaTarget {
    // Parsed once: the levels every schema is tried on.
    std::vector<std::unique_ptr<rapidjson::Document>> documents;

    SchemaTarget() {
        std::vector<std::string> texts;
        for (const char* name : {"assets/levels/level1.json", "assets/levels/level.schema.json"}) {
            std::ifstream in(sourceDir() / name, std::ios::binary);
            texts.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        for (
            const char* text : {
                "null",
                "{}",
                "[]",
                "\"level\"",
                "-1e308",
                R"({"player_start": {"location": [0, 1, 0]}})",
                R"({"player_start": {"location": [0, 1]}, "lights": [{"id": "l", "type": "spot", "color": [1, 1, 1]}]})",
                R"({"player_start": {"location": [0, 1, 0]}, "enemies": [{"id": "v", "type": "virus_small",
                     "transform": {"scale": 2}, "health": 2.5}], "obstacles": [7], "artifacts": {}})",
                R"({"player_start": {"location": ["a", null, true, [], {}]}, "a~b/c": {"%": [[[[1]]]]}})",
            })
            texts.emplace_back(text);
        for (const std::string& text : texts) {
            auto document = std::make_unique<rapidjson::Document>();
            document->Parse(text.c_str(), text.size());
            if (!document->HasParseError()) documents.push_back(std::move(document));
        }
    }

    void run(const std::uint8_t* data, std::size_t size) {
        writeFile("fuzz_schema.json", data, size);
        const std::unique_ptr<LevelSchema> schema = loadLevelSchema("fuzz_schema.json");
        for (const auto& document : documents) validateLevel(*document, *schema);
    }
};

} // namespace fuzzing
