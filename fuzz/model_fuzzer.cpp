// libFuzzer target: see ModelTarget.h. Needs a display (run it under xvfb-run).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz/ModelTarget.h"

namespace {
std::unique_ptr<fuzzing::WorkFolder> folder;
fuzzing::ModelTarget target;
} // namespace

// absoluteArguments runs before the WorkFolder changes directory, so relative paths still mean the
// folder the fuzzer was started from.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzing::absoluteArguments(argc, argv);
    folder = std::make_unique<fuzzing::WorkFolder>();
    // No input is tried without a context: the process prints why and exits with status 1.
    if (!fuzzing::makeHiddenContext()) {
        std::fprintf(stderr, "model fuzzer: no OpenGL 4.3 core context (run it under xvfb-run)\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    target.run(data, size);
    return 0;
}
