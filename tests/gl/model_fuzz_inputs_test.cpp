// Every input the model fuzz target keeps, seeds and found faults alike, replayed through
// the target's own run in the GL tests' context.
#include "gl_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/ModelTarget.h"
#include "fuzz/WorkFolder.h"

namespace {

// Exists only to give these replays the GL tests' context.
class ModelFuzzInputs : public gltest::GlTest {};

// Missing folders are skipped, and the sorted list gives a repeatable order. The minimum of eight
// files stops the test from passing with nothing to replay.
TEST_F(ModelFuzzInputs, EveryKeptInputImportsOrFailsCleanly) {
    const fuzzing::WorkFolder folder;
    std::vector<std::filesystem::path> files;
    for (const char* kept : {"corpus", "regressions"}) {
        const std::filesystem::path path = fuzzing::sourceDir() / "fuzz" / kept / "model";
        if (!std::filesystem::is_directory(path)) continue;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 8u);
    fuzzing::ModelTarget target;
    for (const std::filesystem::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Names the file in any failure raised while it is replayed.
        SCOPED_TRACE(file.string());
        // The target's stdout is captured and thrown away, so only a crash or a failed check ends
        // the test.
        testing::internal::CaptureStdout();
        target.run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        testing::internal::GetCapturedStdout();
    }
}

} // namespace
