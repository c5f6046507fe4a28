// Every input the Lua chunk fuzzer keeps, seeds and found faults alike, replayed
// through the fuzz target's own run on each test pass (and so under the sanitizers).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz/LuaChunkTarget.h"

namespace {

std::vector<std::filesystem::path> inputs() {
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"/fuzz/corpus/lua_chunk", "/fuzz/regressions/lua_chunk"}) {
        for (const auto& entry : std::filesystem::directory_iterator(std::string(KLAV_SOURCE_DIR) + folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(LuaFuzzInputs, EveryKeptInputRunsToItsEnd) {
    const std::vector<std::filesystem::path> files = inputs();
    ASSERT_GE(files.size(), 10u);
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(file.filename().string());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        fuzzing::runChunk(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                          KLAV_SOURCE_DIR "/assets/lua/functions.lua");
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
    }
}

} // namespace
