// Scripts stay inside the game: the package library loads Lua modules from
// assets/lua/ only and no native code, and no chunk is taken in binary form. Every
// attempt is a Lua error, and the game goes on. Files are read as stock Lua reads them.
#include <filesystem>
#include <fstream>
#include <stdexcept>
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

// The start of a file as stock Lua's luaL_loadfilex reads it, for every way a file becomes a
// chunk: the start-up script, loadfile, dofile and require. A UTF-8 byte order mark is
// dropped; a first line that starts with '#' is dropped but for its line end, so that line
// numbers still count it; a precompiled chunk may follow that line, and is taken only where
// binary chunks are (the start-up script). A file that is empty, or nothing but that line,
// is an empty chunk.
struct FileStart {
    const char* what;
    std::string bytes;
    // "ok: " and the chunk's result, or "error: " and the message: where only source text
    // is taken, and where precompiled chunks are taken as well.
    std::string asText;
    std::string anyForm;
    // What require gives, when not asText: true for a module that returns nothing.
    std::string required{};
};

// Runs the file through stock Lua's own reader.
std::string stockOutcome(const std::string& path, const char* mode) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    std::string outcome;
    if (luaL_loadfilex(L, path.c_str(), mode) != LUA_OK) {
        outcome = std::string("error: ") + lua_tostring(L, -1);
    } else {
        const bool ok = lua_pcall(L, 0, 1, 0) == LUA_OK;
        outcome = (ok ? "ok: " : "error: ") + std::string(luaL_tolstring(L, -1, nullptr));
    }
    lua_close(L);
    return outcome;
}

// The file as the game's start-up script, then the result it left behind.
std::string startupOutcome(const std::string& path) {
    ecs::Registry registry;
    try {
        LuaCore core(registry, path);
        testing::internal::CaptureStdout();
        core.runScript("return tostring(result)");
        std::string printed = testing::internal::GetCapturedStdout();
        if (!printed.empty() && printed.back() == '\n') printed.pop_back();
        return "ok: " + printed;
    } catch (const std::runtime_error& e) {
        const std::string message = e.what();
        const std::string prefix = "lua: error: ";
        return "error: " + (message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message);
    }
}

TEST_F(LuaSandbox, TheStartOfAFileIsReadAsStockLuaReadsIt) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string refused = "error: attempt to load a binary chunk (mode is 't')";
    const std::vector<FileStart> rows = {
        {"a byte order mark", bom + "result = 'bom' return result\n", "ok: bom", "ok: bom"},
        {"a '#' line", "#!/usr/bin/env lua\nresult = 'hash' return result\n", "ok: hash", "ok: hash"},
        {"a byte order mark, then a '#' line", bom + "# run me\nresult = 'both' return result\n", "ok: both",
         "ok: both"},
        {"a binary chunk after a '#' line", "#!/usr/bin/env lua\n" + compiled("result = 'binary' return result"),
         refused, "ok: binary"},
        {"a byte order mark, a '#' line, a binary chunk", bom + "#!lua\n" + compiled("result = 'all' return result"),
         refused, "ok: all"},
        {"an error on line 3 after a '#' line", "#!/usr/bin/env lua\nresult = 'ran'\nerror('on line three')\n",
         "error: assets/lua/start5.lua:3: on line three", "error: assets/lua/start5.lua:3: on line three"},
        {"a syntax error on line 3 after a '#' line", "# comment\n\nresult = = 3\n",
         "error: assets/lua/start6.lua:3: unexpected symbol near '='",
         "error: assets/lua/start6.lua:3: unexpected symbol near '='"},
        {"an error on line 2 after a byte order mark and a '#' line", bom + "#!lua\nerror('on line two')\n",
         "error: assets/lua/start7.lua:2: on line two", "error: assets/lua/start7.lua:2: on line two"},
        {"the start of a byte order mark only", "\xEF\xBBresult = 'cut' return result\n",
         "error: assets/lua/start8.lua:1: unexpected symbol near '<\\239>'",
         "error: assets/lua/start8.lua:1: unexpected symbol near '<\\239>'"},
        {"an empty file", "", "ok: nil", "ok: nil", "ok: true"},
        {"a '#' line without a line end", "#!/usr/bin/env lua", "ok: nil", "ok: nil", "ok: true"},
        {"a '#' line ended by CR LF, then an error on line 2", "#!/usr/bin/env lua\r\nerror('on line two')\r\n",
         "error: assets/lua/start11.lua:2: on line two", "error: assets/lua/start11.lua:2: on line two"},
    };
    const std::string outcome =
        "local function outcome(ok, value) return (ok and 'ok: ' or 'error: ') .. tostring(value) end ";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FileStart& row = rows[i];
        const std::string module = "start" + std::to_string(i);
        const std::string path = "assets/lua/" + module + ".lua";
        write(path, row.bytes);
        const std::string file = "'" + path + "'";
        EXPECT_EQ(stockOutcome(path, "t"), row.asText) << row.what << ": stock Lua, text only";
        EXPECT_EQ(stockOutcome(path, nullptr), row.anyForm) << row.what << ": stock Lua";
        EXPECT_EQ(startupOutcome(path), row.anyForm) << row.what << ": start-up script";
        for (const std::string& call : {"loadfile(" + file + ")", "loadfile(" + file + ", 't')"}) {
            EXPECT_EQ(eval(outcome + "local f, m = " + call + " if not f then return 'error: ' .. m end " +
                           "return (outcome(pcall(f)))"),
                      row.asText)
                << row.what << ": " << call;
        }
        EXPECT_EQ(eval(outcome + "return (outcome(pcall(dofile, " + file + ")))"), row.asText)
            << row.what << ": dofile";
        // require tells a load failure by a line of its own before the message.
        std::string required = eval(outcome + "return (outcome(pcall(require, '" + module + "')))");
        const std::string loading = "error loading module '" + module + "' from file '" + path + "':\n\t";
        const std::string failed = "error: ";
        if (required.rfind(failed + loading, 0) == 0) required.erase(failed.size(), loading.size());
        EXPECT_EQ(required, row.required.empty() ? row.asText : row.required) << row.what << ": require";
    }
}

} // namespace
