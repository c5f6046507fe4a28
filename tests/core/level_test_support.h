#pragma once
// Level files written for one test into the working folder's assets/levels/ (CTest runs
// every case in its own process, side by side, so each name carries the process id), and
// loads with standard error captured.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include "core/LevelLoader.h"

namespace leveltest {

class LevelFiles {
public:
    LevelFiles() = default;
    LevelFiles(const LevelFiles&) = delete;
    LevelFiles& operator=(const LevelFiles&) = delete;
    ~LevelFiles() {
        for (const std::filesystem::path& path : written) std::filesystem::remove(path);
    }

    // Writes the level and returns the name loadLevel takes.
    std::string write(const std::string& text) {
        std::string name = "test_" + std::to_string(getpid()) + "_" + std::to_string(written.size());
        const std::filesystem::path path = std::filesystem::path("assets/levels") / (name + ".json");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        written.push_back(path);
        return name;
    }
    std::string missing() const { return "test_" + std::to_string(getpid()) + "_missing"; }

private:
    std::vector<std::filesystem::path> written;
};

// What a load wrote to standard error.
inline std::string loadCapturingErrors(const std::string& name) {
    testing::internal::CaptureStderr();
    loadLevel(name);
    return testing::internal::GetCapturedStderr();
}
inline std::string loadCapturingErrors(const std::string& name, const LevelSchema& schema) {
    testing::internal::CaptureStderr();
    loadLevel(name, schema);
    return testing::internal::GetCapturedStderr();
}

// A schema that lets every document through, as a missing schema file gives.
inline std::unique_ptr<LevelSchema> acceptingSchema() { return compileLevelSchema(rapidjson::Value(), ""); }

inline std::string report(const std::string& element, const std::string& keyword, const std::string& schema) {
    return "Invalid element: " + element + "\nType of error:   " + keyword + "\nSchema element:  " + schema + "\n";
}

} // namespace leveltest
