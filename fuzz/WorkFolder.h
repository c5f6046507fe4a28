#pragma once
// A private working folder for a fuzz target or a replay test: a fresh temporary folder
// whose assets/ shows the game's assets (each entry a symbolic link to the source tree's),
// except assets/levels/, which is a real folder with links to the committed files, so that
// level files written by a target never land in the source tree. The folder becomes the
// working directory while the object lives; the old one is restored and the folder removed
// when it goes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace fuzzing {

inline std::filesystem::path sourceDir() { return std::filesystem::path(KLAV_SOURCE_DIR); }

class WorkFolder {
public:
    WorkFolder() {
        namespace fs = std::filesystem;
        previous = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "klav-fuzz-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root = pattern;
        const fs::path assets = root / "assets";
        fs::create_directories(assets / "levels");
        for (const fs::directory_entry& entry : fs::directory_iterator(sourceDir() / "assets")) {
            if (entry.path().filename() == "levels") continue;
            fs::create_symlink(entry.path(), assets / entry.path().filename());
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(sourceDir() / "assets" / "levels"))
            fs::create_symlink(entry.path(), assets / "levels" / entry.path().filename());
        fs::current_path(root);
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
        std::filesystem::remove_all(root, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const std::filesystem::path& path() const { return root; }

private:
    std::filesystem::path previous;
    std::filesystem::path root;
};

// Writes the bytes as they are; the file is replaced.
inline void writeFile(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    writeFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The folder a target runs in is not the one it was started from, so every path that
// libFuzzer is given (corpus folders, the dictionary, the artifact prefix) is made absolute
// first; libFuzzer reads its arguments only after the target's initialisation. Its own name
// must stay as given, and minimising runs it again by that name from the work folder: start
// a target by its absolute path.
inline void absoluteArguments(int* argc, char*** argv) {
    static std::vector<std::string> kept;
    static std::vector<char*> pointers;
    kept.clear();
    for (int i = 0; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (i > 0) {
            if (arg.empty() || arg[0] != '-') {
                arg = std::filesystem::absolute(arg).string();
            } else {
                for (const char* flag : {"-dict=", "-artifact_prefix=", "-exact_artifact_path="}) {
                    const std::string prefix = flag;
                    // A prefix ending in "/" stays one.
                    if (arg.rfind(prefix, 0) == 0 && arg.size() > prefix.size() && arg[prefix.size()] != '/') {
                        const std::string value = arg.substr(prefix.size());
                        std::string absolute = std::filesystem::absolute(value).string();
                        if (value.back() == '/' && absolute.back() != '/') absolute += '/';
                        arg = prefix + absolute;
                    }
                }
            }
        }
        kept.push_back(arg);
    }
    pointers.clear();
    for (std::string& arg : kept) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    *argv = pointers.data();
}

} // namespace fuzzing
