// Every file the game reads by path, with a folder, a FIFO that no one writes or a dangling
// link where the file should be: each reads exactly as a missing file (the same result and
// the same messages, but for the reason that some messages give), nothing crashes and
// nothing waits on the FIFO.
#include "gl_fixture.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <rapidjson/document.h>
#include <rapidjson/schema.h>

#include "core/LevelLoader.h"
#include "core/Settings.h"
#include "core/World.h"
#include "ecs/Registry.h"
#include "render/Dds.h"
#include "render/GlyphCache.h"
#include "render/Model.h"
#include "render/ShaderProgram.h"
#include "scripting/LuaCore.h"

namespace {

namespace fs = std::filesystem;

enum class Kind { Folder, Fifo, DanglingLink };

const char* describe(Kind kind) {
    switch (kind) {
    case Kind::Folder:
        return "a folder";
    case Kind::Fifo:
        return "a FIFO";
    case Kind::DanglingLink:
        return "a dangling link";
    }
    return "";
}

// Waits for a reader to return. Should it still be reading after a long while, it waits on
// the FIFO at path: the FIFO's other end is then opened again and again, which lets a reader
// that waits in open() go on, so that the row fails instead of hanging the test.
class Watchdog {
public:
    // The thread owns a moved copy of the path and starts watching at once.
    explicit Watchdog(std::string path) : thread([this, path = std::move(path)] { watch(path); }) {}
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    // Joining here keeps the thread from outliving the object; a second call after finish() finds
    // nothing to join.
    ~Watchdog() { finish(); }

    // Whether the reader had to be let go.
    bool finish() {
        {
            // done is set under the lock, so the watcher cannot test it and then miss the
            // notification.
            const std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        wake.notify_one();
        if (thread.joinable()) thread.join();
        // Only the watcher sets blocked, and reading it after the join sees its final value.
        return blocked;
    }

private:
    void watch(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex);
        // If the reader returns within the patience, the wait ends here and nothing else is done.
        if (wake.wait_for(lock, patience, [this] { return done; })) return;
        blocked = true;
        // Every 10 ms the FIFO's write end is opened without blocking: with no reader waiting, the
        // open fails, and when a reader waits in open() it succeeds and releases that reader, and
        // the close then gives it end of file. The lock is released during each wait, so finish()
        // can always set done.
        while (!wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return done; })) {
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
    }

    static constexpr std::chrono::seconds patience{10};
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    bool blocked = false;
    std::thread thread; // last: it starts once the members it uses exist
};

// What fn returned (or threw), then what it printed.
std::string outcome(const std::function<std::string()>& fn) {
    // Both streams are captured around the call, and only exceptions derived from std::exception
    // are turned into text; two outcomes compare equal only if the result and both streams match.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::string result;
    try {
        result = fn();
    } catch (const std::exception& e) {
        result = std::string("threw: ") + e.what();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    return result + "\nstandard output: " + out + "\nstandard error: " + err;
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A Lua state with the game's start-up script and one console line run in it.
std::string console(const std::string& line) {
    ecs::Registry registry;
    // The start-up script from the source tree loads, then the line runs; the empty result leaves
    // only what was printed to tell rows apart.
    LuaCore core(registry, KLAV_SOURCE_DIR "/assets/lua/functions.lua");
    core.runScript(line);
    return "";
}

struct Row {
    const char* reader;
    const char* path; // where the file should be
    std::function<std::string(const std::string& path)> read;
    const char* missingGives; // part of what a missing file gives
};

class UnusablePaths : public gltest::GlTest {
protected:
    void SetUp() override {
        gltest::GlTest::SetUp();
        // mkdtemp fills in the XXXXXX in place, so the buffer must be writable; if the assertion
        // fails, folder stays empty, which TearDown checks.
        std::string pattern = (fs::temp_directory_path() / "klav_unusable_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        for (const char* sub : {"levels", "lua", "models", "textures", "fonts"})
            fs::create_directories(folder / "assets" / sub);
        // A model's materials build their programs from the game's shaders.
        const fs::path assets = fs::path(KLAV_BINARY_DIR) / "assets";
        // Both the shader folder and the loose .glsl files are copied from the build tree, because
        // the readers find them by paths relative to the folder.
        fs::copy(assets / "shaders", folder / "assets" / "shaders", fs::copy_options::recursive);
        for (const fs::directory_entry& entry : fs::directory_iterator(assets))
            if (entry.path().extension() == ".glsl")
                fs::copy_file(entry.path(), folder / "assets" / entry.path().filename());
        previous = fs::current_path();
        // Every row's path is relative, so from here on each one resolves inside the temporary
        // folder.
        fs::current_path(folder);
    }
    void TearDown() override {
        if (!folder.empty()) {
            // The working directory is restored before the folder is removed, so the process never
            // sits in a deleted directory.
            fs::current_path(previous);
            fs::remove_all(folder);
        }
        gltest::GlTest::TearDown();
    }

    fs::path folder;
    fs::path previous;
};

TEST_F(UnusablePaths, ReadAsAMissingFileAndNeverWait) {
    const Row rows[] = {
        {"level", "assets/levels/unusable.json",
         [](const std::string&) {
             loadLevel("unusable");
             // The count of live entities shows whether any part of the level was made.
             return "entities " + std::to_string(World::instance().getRegistry().alive());
         },
         "JSON parse error: The document is empty. at 0Invalid element: #\n"},
        {"level schema", "assets/levels/unusable.schema.json",
         [](const std::string& path) {
             const std::unique_ptr<LevelSchema> schema = loadLevelSchema(path);
             rapidjson::Document document;
             // An array is no object, so a schema that accepts it constrains nothing, which is
             // what a missing schema gives.
             document.Parse("[]");
             rapidjson::SchemaValidator validator(*schema);
             return std::string(document.Accept(validator) ? "accepts" : "refuses") + " a level that is no object";
         },
         "accepts a level that is no object\nstandard output: \nstandard error: JSON parse error: The document is empty. at 0\n"},
        {"settings", "assets/unusable.ini",
         [](const std::string& path) {
             const StartupSettings s = readSettings(path);
             return std::to_string(s.settings.width) + " x " + std::to_string(s.settings.height) + ", " +
                    std::to_string(s.fieldOfView) + " degrees, " + s.title;
         },
         "800 x 800, 60.000000 degrees, KLAV 2021\nstandard output: ERROR: Failed to load 'assets/unusable.ini'. Using default values instead.\n"},
        {"start-up script", "assets/lua/unusable.lua",
         [](const std::string& path) {
             ecs::Registry registry;
             LuaCore core(registry, path);
             return std::string("ran");
         },
         "threw: lua: error: cannot open assets/lua/unusable.lua: No such file or directory"},
        {"require", "assets/lua/unusable.lua", [](const std::string&) { return console("return require('unusable')"); },
         "module 'unusable' not found:\n\tno field package.preload['unusable']\n\tno file 'assets/lua/unusable.lua'"},
        {"loadfile", "assets/lua/unusable.lua",
         [](const std::string&) { return console("return loadfile('assets/lua/unusable.lua')"); },
         "standard output: \ncannot open assets/lua/unusable.lua: No such file or directory\n"},
        {"dofile", "assets/lua/unusable.lua",
         [](const std::string&) { return console("dofile('assets/lua/unusable.lua')"); },
         "LUA error: lua: error: cannot open assets/lua/unusable.lua: No such file or directory\n"},
        {"shader file", "assets/unusable.glsl", [](const std::string& path) { return ShaderProgram::preprocess(path); },
         "threw: Could not read assets/unusable.glsl"},
        {"shader import", "assets/unusable.glsl",
         [](const std::string&) {
             // The importing shader is written anew each time, so only the imported file is
             // unusable.
             write("assets/imports.glsl", "#version 430 core\n#import unusable.glsl\nvoid main() {}\n");
             return ShaderProgram::preprocess("assets/imports.glsl");
         },
         "threw: Could not read assets/unusable.glsl"},
        {"texture", "assets/textures/unusable.dds",
         [](const std::string& path) {
             const DDSImage image = loadDds(path.c_str());
             return std::to_string(image.width) + " x " + std::to_string(image.height) +
                    (image.data != nullptr ? ", data" : ", no data");
         },
         "0 x 0, no data"},
        {"model", "assets/models/unusable.obj",
         [](const std::string& path) {
             const std::unique_ptr<Model> model(Model::load(path, glm::mat4(1.0f)));
             return std::string(model ? "a model" : "no model");
         },
         "no model\nstandard output: ERROR::ASSIMP::Unable to open file \"assets/models/unusable.obj\".\n"},
        {"model's material file", "assets/models/unusable.mtl",
         [](const std::string&) {
             // The model itself is valid and names the unusable material file; the row reports how
             // many materials the model still ends up with.
             write("assets/models/named.obj", "mtllib unusable.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
             const std::unique_ptr<Model> model(Model::load("assets/models/named.obj", glm::mat4(1.0f)));
             return model ? std::to_string(model->getMaterials().size()) + " materials" : "no model";
         },
         "2 materials"},
        {"font", "assets/fonts/unusable.ttf",
         [](const std::string& path) {
             GlyphCache::load(path);
             return std::to_string(GlyphCache::size()) + " glyphs";
         },
         "0 glyphs\nstandard output: ERROR::FREETYPE: Failed to load font\n"},
    };

    for (const Row& row : rows) {
        // The outcome with nothing at the path is the reference every obstacle must reproduce;
        // missingGives only checks that this reference is the expected failure.
        const std::string missing = outcome([&] { return row.read(row.path); });
        EXPECT_NE(missing.find(row.missingGives), std::string::npos) << row.reader << ": " << missing;
        for (const Kind kind : {Kind::Folder, Kind::Fifo, Kind::DanglingLink}) {
            SCOPED_TRACE(std::string(row.reader) + " at " + row.path + ", " + describe(kind));
            // A dangling link keeps ENOENT, the reason a missing file gives, so nothing is swapped
            // for it.
            int reason = ENOENT;
            switch (kind) {
            case Kind::Folder:
                ASSERT_TRUE(fs::create_directory(row.path));
                reason = EISDIR;
                break;
            case Kind::Fifo:
                ASSERT_EQ(mkfifo(row.path, 0600), 0) << std::strerror(errno);
                // A reader that refuses the FIFO may report ENXIO, so that reason is swapped
                // below.
                reason = ENXIO;
                break;
            case Kind::DanglingLink:
                // The target "nowhere" does not exist in the folder, so the link dangles.
                fs::create_symlink("nowhere", row.path);
                break;
            }

            // The watchdog is armed before the read, so a reader stuck opening the FIFO is
            // released, and finish() reports whether that happened.
            Watchdog watchdog(row.path);
            std::string got = outcome([&] { return row.read(row.path); });
            EXPECT_FALSE(watchdog.finish()) << "the reader waited on it";
            // fs::remove deletes the folder, FIFO or link itself, so the next kind can be made at
            // the same path.
            fs::remove(row.path);

            // Messages that give the reason give this one instead of the missing file's.
            const std::string why = std::strerror(reason);
            const std::string missingWhy = std::strerror(ENOENT);
            // Each occurrence of the obstacle's reason becomes ENOENT's text, and the search
            // resumes past the inserted text so it is never searched again; with glibc's messages,
            // "Is a directory" becomes "No such file or directory".
            for (std::size_t at = got.find(why); reason != ENOENT && at != std::string::npos;
                 at = got.find(why, at + missingWhy.size()))
                got.replace(at, why.size(), missingWhy);
            // After the swap, the whole outcome, result and both streams, must equal the missing
            // file's exactly.
            EXPECT_EQ(got, missing);
        }
    }
}

} // namespace
