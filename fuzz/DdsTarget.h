#pragma once
// One fuzz input: a DDS file read by the real reader. What it gives must be the empty image
// or one whose top level fits the bytes that were read. Shared by the libFuzzer target and
// by the test that replays the kept inputs; runs inside a WorkFolder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/WorkFolder.h"
#include "render/Dds.h"

namespace fuzzing {

struct DdsTarget {
    void run(const std::uint8_t* data, std::size_t size) {
        writeFile("fuzz_input.dds", data, size);
        const DDSImage image = loadDds("fuzz_input.dds");
        if (image.data == nullptr) {
            if (image.width != 0 || image.height != 0 || image.size != 0 || image.format != 0)
                fail("empty image with fields");
            return;
        }
        const int blockBytes = image.format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 8 : 16;
        if (image.width < 1 || image.height < 1 ||
            image.size != blockBytes * ((image.width + 3) / 4) * ((image.height + 3) / 4) ||
            static_cast<std::size_t>(image.size) > size - 128 || size < 128)
            fail("image does not match its header");
        // Every byte of the top level is one the file held (ASan checks the reads).
        unsigned sum = 0;
        for (int i = 0; i < image.size; ++i) sum += image.data[i];
        if (sum == 0xFFFFFFFFu) std::puts("");
    }

    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "DDS reader: %s\n", what);
        std::abort();
    }
};

} // namespace fuzzing
