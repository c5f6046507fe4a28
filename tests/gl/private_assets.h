#pragma once
// A private copy of the build's assets folder, made the working folder for the life of
// the object, so that a test can remove or spoil files without touching other tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets_copy.h"

namespace gltest {

class PrivateAssets {
public:
    PrivateAssets() {
        std::string pattern = (std::filesystem::temp_directory_path() / "klav_assets_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "no temporary folder";
            return;
        }
        folder = pattern;
        testsupport::copyAssets(folder);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    ~PrivateAssets() {
        if (folder.empty()) return;
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    PrivateAssets(const PrivateAssets&) = delete;
    PrivateAssets& operator=(const PrivateAssets&) = delete;

    // Replaces the file (a path under the private folder, e.g. "assets/x") with text.
    static void write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Keeps only the first half of the file.
    static void truncate(const std::string& path) {
        std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
    }

private:
    std::filesystem::path folder;
    std::filesystem::path previous;
};

} // namespace gltest
