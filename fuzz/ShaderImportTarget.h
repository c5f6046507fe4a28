#pragma once
// One fuzz input: a small folder of shader files, expanded by the real "#import"
// preprocessing. The input is cut at each line "%%" into up to four files: assets/a.glsl
// (the one expanded), assets/b.glsl, assets/c.glsl and assets/fuzz/d.glsl; a file the input
// does not give is missing. The game's own files under assets/shaders/ can be imported too.
// Shared by the libFuzzer target and by the test that replays the kept inputs; runs inside
// a WorkFolder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/WorkFolder.h"
#include "render/ShaderProgram.h"

namespace fuzzing {

struct ShaderImportTarget {
    static constexpr const char* files[] = {"assets/a.glsl", "assets/b.glsl", "assets/c.glsl", "assets/fuzz/d.glsl"};

    ShaderImportTarget() { std::filesystem::create_directories("assets/fuzz"); }

    void run(const std::uint8_t* data, std::size_t size) {
        const std::string_view input(reinterpret_cast<const char*>(data), size);
        constexpr std::string_view cut = "\n%%\n";
        std::size_t from = 0;
        for (const char* file : files) {
            if (from > input.size()) {
                std::filesystem::remove(file);
                continue;
            }
            std::size_t end = input.find(cut, from);
            if (end == std::string_view::npos) end = input.size();
            writeFile(file, std::string(input.substr(from, end - from)));
            from = end + cut.size();
        }
        try {
            const std::string source = ShaderProgram::preprocess(files[0]);
            if (source.size() > (16u << 20)) {
                std::fprintf(stderr, "shader expansion beyond its bound: %zu bytes\n", source.size());
                std::abort();
            }
        } catch (const ShaderSourceError&) {
            // A cycle, a missing file, too deep or too large: reported, no program.
        }
    }
};

} // namespace fuzzing
