// libFuzzer target: level schema files through the real schema loader (see SchemaTarget.h).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/SchemaTarget.h"

namespace {
std::unique_ptr<fuzzing::WorkFolder> folder;
std::unique_ptr<fuzzing::SchemaTarget> target;
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzing::absoluteArguments(argc, argv);
    folder = std::make_unique<fuzzing::WorkFolder>();
    target = std::make_unique<fuzzing::SchemaTarget>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    target->run(data, size);
    return 0;
}
