// libFuzzer target: see DdsTarget.h.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/DdsTarget.h"

namespace {
std::unique_ptr<fuzzing::WorkFolder> folder;
fuzzing::DdsTarget target;
} // namespace

// Arguments are made absolute before the WorkFolder makes its temporary folder the working
// directory; after that, relative corpus paths would resolve inside it.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzzing::absoluteArguments(argc, argv);
    folder = std::make_unique<fuzzing::WorkFolder>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    target.run(data, size);
    return 0;
}
