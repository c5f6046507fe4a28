// libFuzzer target: level files through the real loader (see LevelTarget.h).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/LevelTarget.h"

namespace {
std::unique_ptr<fuzzing::WorkFolder> folder;
fuzzing::LevelTarget* target = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzing::absoluteArguments(argc, argv);
    folder = std::make_unique<fuzzing::WorkFolder>();
    // Made after the World, so that it goes first at exit.
    World::instance();
    static fuzzing::LevelTarget made;
    target = &made;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    target->run(data, size);
    return 0;
}
