// Scripts stay inside the game: the package library loads Lua modules from
// assets/lua/ only and no native code, and no chunk is taken in binary form. Every
// attempt is a Lua error, and the game goes on.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <lua.hpp>
#include <unistd.h>

#include "LuaTestSupport.h"

namespace {

using luatest::LuaTest;
using testing::HasSubstr;

// A working folder of the test's own, like the game's: assets/lua/ beside a module
// and a "native library" that must never be reached.
class LuaSandbox : public LuaTest {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        folder_ = std::filesystem::temp_directory_path() / ("klav_lua_sandbox_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "assets/lua/sub");
        write("assets/lua/good.lua", "goodLoads = (goodLoads or 0) + 1 return 42\n");
        write("assets/lua/sub/inner.lua", "return 'inner'\n");
        write("evil.lua", "evilRan = true return 'evil'\n");
        write("evil.so", "not a library, and never opened as one\n");
        write("binary.luac", compiled("evilRan = true"));
        write("assets/lua/compiled.lua", compiled("evilRan = true"));
        std::filesystem::current_path(folder_);
        LuaTest::SetUp();
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    void write(const std::string& relative, const std::string& text) {
        std::ofstream(folder_ / relative, std::ios::binary) << text;
    }

    static std::string compiled(const char* code) {
        lua_State* L = luaL_newstate();
        luaL_loadstring(L, code);
        std::string bytes;
        lua_dump(
            L,
            [](lua_State*, const void* p, size_t size, void* out) {
                static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
                return 0;
            },
            &bytes, 0);
        lua_close(L);
        return bytes;
    }

    std::filesystem::path previous_;
    std::filesystem::path folder_;
};

TEST_F(LuaSandbox, ThePackageLibraryOffersNoNativeCode) {
    EXPECT_EQ(eval("return tostring(package.loadlib), package.cpath, #package.searchers, package.path"),
              "nil\n\n2\nassets/lua/?.lua");
    EXPECT_THAT(failure("return package.loadlib('liblua5.3.so.0', 'luaopen_os')"),
                HasSubstr("attempt to call a nil value (field 'loadlib')"));
    EXPECT_EQ(eval("return tostring(os), tostring(io)"), "nil\nnil");
}

TEST_F(LuaSandbox, ModulesComeFromAssetsLuaOnly) {
    EXPECT_EQ(eval("return require('good'), require('good'), goodLoads, require('sub.inner')"), "42\n42\n1\ninner");
    // Neither ./evil.so nor ./evil.lua is reached, not even when a script points the path there.
    const std::vector<std::string> refused = {
        "require('evil')",     "package.path = './?.lua' package.cpath = './?.so' require('evil')",
        "require('..evil')",   "require('/evil')",
        "require('compiled')",
    };
    // Lua's own message for a module not found spans several lines.
    for (const std::string& code : refused) {
        const luatest::Output o = run(code);
        EXPECT_EQ(o.out, "") << code;
        EXPECT_THAT(o.err, testing::StartsWith(luatest::errorPrefix)) << code;
        EXPECT_THAT(o.err, HasSubstr("module '")) << code;
    }
    EXPECT_THAT(run("require('evil')").err, HasSubstr("no file 'assets/lua/evil.lua'"));
    EXPECT_THAT(run("require('compiled')").err, HasSubstr("attempt to load a binary chunk (mode is 't')"));
    EXPECT_EQ(eval("return tostring(evilRan), tostring(package.loaded.evil)"), "nil\nnil");
    // The registry module is still there, by its preloaded name.
    EXPECT_EQ(eval("return tostring(require('registry') == entt)"), "true");
}

TEST_F(LuaSandbox, NoChunkIsTakenInBinaryForm) {
    lua_State* L = core->state();
    const std::string bytes = compiled("evilRan = true");
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_setglobal(L, "bytes");
    const std::vector<luatest::Case> cases = {
        {"local f, m = load(bytes) return tostring(f), m", "nil\nattempt to load a binary chunk (mode is 't')"},
        {"local f, m = load(bytes, 'x', 'b') return tostring(f), m",
         "nil\nattempt to load a binary chunk (mode is 't')"},
        {"local f, m = loadfile('binary.luac', 'bt') return tostring(f), m",
         "nil\nattempt to load a binary chunk (mode is 't')"},
        {"return tostring(pcall(dofile, 'binary.luac'))", "false"},
        // Source text loads as before, with its chunk name and environment.
        {"local env = {} local f = load('x = 5 return 7', '=named', 'b', env) return f(), env.x, tostring(x)",
         "7\n5\nnil"},
        {"return load('return ...')(3, 4)", "3\n4"},
        {"local parts = {'return ', '9'} local i = 0 return load(function() i = i + 1 return parts[i] end)()", "9"},
        {"return dofile('assets/lua/good.lua')", "42"},
    };
    for (const luatest::Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
    // A console line or an artifact effect that is itself a binary chunk.
    EXPECT_THAT(failure(bytes), HasSubstr("attempt to load a binary chunk (mode is 't')"));
    EXPECT_EQ(eval("return tostring(evilRan)"), "nil");
}

} // namespace
