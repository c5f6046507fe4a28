#pragma once
// A test's own copy of the build's assets/. Tests running side by side write into that folder
// while another one copies it: the level tests put their level files into assets/levels/ and
// remove them again. A plain recursive copy then fails on a file listed a moment before and
// gone when its turn comes. Such a file was never one of the game's assets, so the copy leaves
// out whatever is gone by the time it gets there; any other failure throws.
#include <filesystem>
#include <system_error>

namespace testsupport {

inline bool gone(const std::filesystem::path& path) {
    std::error_code error;
    return !std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Copies the folder from into to, file by file, leaving out what is gone when its turn comes.
inline void copyFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directories(to);
    std::error_code error;
    for (fs::directory_iterator entry(from, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path source = entry->path();
        const fs::path target = to / source.filename();
        std::error_code failed;
        if (fs::is_directory(fs::status(source, failed))) {
            if (!gone(source)) copyFolder(source, target);
            continue;
        }
        if (!failed) fs::copy_file(source, target, fs::copy_options::overwrite_existing, failed);
        if (failed && !gone(source)) throw fs::filesystem_error("cannot copy", source, target, failed);
    }
    if (error && !gone(from)) throw fs::filesystem_error("cannot list", from, error);
}

// The build's assets/ copied to folder/assets.
inline void copyAssets(const std::filesystem::path& folder) {
    const std::filesystem::path assets = std::filesystem::path(KLAV_BINARY_DIR) / "assets";
    if (!std::filesystem::is_directory(assets))
        throw std::filesystem::filesystem_error("no assets folder", assets,
                                                std::make_error_code(std::errc::no_such_file_or_directory));
    copyFolder(assets, folder / "assets");
}

} // namespace testsupport
