// "#import" expansion of sources with many import lines, as a hostile shader file may hold:
// each line names its own small file, or all name one file under several spellings.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "render/ShaderProgram.h"

namespace {

namespace fs = std::filesystem;

// A folder holding assets/main.glsl with `lines` import lines; the working directory is
// moved there while the benchmark runs, as imports resolve against "assets/".
class Sources {
public:
    Sources(int lines, bool distinct) {
        previous = fs::current_path();
        root = fs::temp_directory_path() / ("klav_bench_preprocess_" + std::to_string(lines) + (distinct ? "d" : "s"));
        fs::remove_all(root);
        fs::create_directories(root / "assets");
        std::ofstream main(root / "assets" / "main.glsl", std::ios::binary);
        main << "#version 430 core\n";
        const char* spellings[] = {"shared_include_file.glsl", "./shared_include_file.glsl",
                                   ".//shared_include_file.glsl"};
        if (!distinct) std::ofstream(root / "assets" / spellings[0]) << "float shared() { return 1.0; }\n";
        for (int i = 0; i < lines; ++i) {
            if (distinct) {
                const std::string name = "include_file_number_" + std::to_string(100000 + i) + ".glsl";
                std::ofstream(root / "assets" / name) << "// " << i << "\n";
                main << "#import " << name << "\n";
            } else {
                main << "#import " << spellings[i % 3] << "\n";
            }
        }
        main.close();
        fs::current_path(root);
    }
    ~Sources() {
        fs::current_path(previous);
        fs::remove_all(root);
    }

private:
    fs::path previous;
    fs::path root;
};

void BM_PreprocessDistinctImports(benchmark::State& state) {
    const Sources sources(static_cast<int>(state.range(0)), true);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = ShaderProgram::preprocess("assets/main.glsl");
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PreprocessDistinctImports)->RangeMultiplier(4)->Range(1024, 16384)->Unit(benchmark::kMillisecond);

void BM_PreprocessOneFileManySpellings(benchmark::State& state) {
    const Sources sources(static_cast<int>(state.range(0)), false);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = ShaderProgram::preprocess("assets/main.glsl");
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["output_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PreprocessOneFileManySpellings)->RangeMultiplier(4)->Range(1024, 32768)->Unit(benchmark::kMillisecond);

} // namespace
