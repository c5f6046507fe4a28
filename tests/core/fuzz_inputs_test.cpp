// Every input the fuzz targets keep, seeds and found faults alike, replayed through each
// target's own run on every test pass (and so under the sanitizers). The model target needs
// a context and is replayed with the GL tests.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/DdsTarget.h"
#include "fuzz/LevelTarget.h"
#include "fuzz/LuaChunkTarget.h"
#include "fuzz/SchemaTarget.h"
#include "fuzz/SettingsTarget.h"
#include "fuzz/ShaderImportTarget.h"
#include "fuzz/WorkFolder.h"

namespace {

using Run = std::function<void(const std::uint8_t*, std::size_t)>;

// The seeds and the kept regressions of one target, in name order.
std::vector<std::filesystem::path> keptInputs(const std::string& target) {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"corpus", "regressions"}) {
        const std::filesystem::path path = fuzzing::sourceDir() / "fuzz" / folder / target;
        if (!std::filesystem::is_directory(path)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Runs every kept input; the target aborts, or a sanitizer ends the test, on a fault.
void replay(const std::string& target, const Run& run) {
    const std::vector<std::filesystem::path> files = keptInputs(target);
    ASSERT_GE(files.size(), 8u) << target << " keeps too few seeds";
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.string());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
}

struct TargetCase {
    const char* name;
    std::function<Run()> make; // called inside the work folder
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class FuzzInputs : public ::testing::TestWithParam<TargetCase> {};

TEST_P(FuzzInputs, EveryKeptInputRunsToItsEnd) {
    const fuzzing::WorkFolder folder;
    replay(GetParam().name, GetParam().make());
}

template <typename Target>
Run shared() {
    auto target = std::make_shared<Target>();
    return [target](const std::uint8_t* data, std::size_t size) { target->run(data, size); };
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs,
                         ::testing::Values(TargetCase{"level", shared<fuzzing::LevelTarget>},
                                           TargetCase{"schema", shared<fuzzing::SchemaTarget>},
                                           TargetCase{"dds", shared<fuzzing::DdsTarget>},
                                           TargetCase{"settings", shared<fuzzing::SettingsTarget>},
                                           TargetCase{"shader_import", shared<fuzzing::ShaderImportTarget>},
                                           TargetCase{"lua_chunk",
                                                      [] {
                                                          return Run([](const std::uint8_t* data, std::size_t size) {
                                                              fuzzing::runChunk(data, size,
                                                                                KLAV_SOURCE_DIR
                                                                                "/assets/lua/functions.lua");
                                                          });
                                                      }}),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

} // namespace
