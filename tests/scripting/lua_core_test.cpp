// LuaCore: the environment, console lines with their exact output, errors,
// chunk names, the global `entity`, the start-up script and the single instance.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <lua.hpp>
#include <unistd.h>

#include "LuaTestSupport.h"
#include "core/World.h"

namespace {

using luatest::LuaTest;
using testing::EndsWith;
using testing::HasSubstr;
using testing::StartsWith;

// Each test gets its own registry and a LuaCore loaded with the start-up script.
class LuaCoreConsole : public LuaTest {};

// One chunk with the exact stdout and stderr it must produce.
struct Line {
    std::string code;
    std::string out;
    std::string err;
};

// Numbers and strings print as text, and every other value prints as an empty line. Integers and
// floats stay distinct: 2^2 gives 4.0, 10 // 3 gives 3, and 2^63 is a float printed to 14
// significant digits. A chunk without results prints nothing at all.
TEST_F(LuaCoreConsole, ResultsArePrintedOneLineEach) {
    const std::vector<Line> lines = {
        {"return 1 + 1, 'x', nil", "2\nx\n\n", ""},
        {"return 2^2", "4.0\n", ""},
        {"return {}", "\n", ""},
        {"return true", "\n", ""},
        {"return print", "\n", ""},
        {"return 0.1, -0, 1e100, 2^63, math", "0.1\n0\n1e+100\n9.2233720368548e+18\n\n", ""},
        {"x = 1", "", ""},
        {"return", "", ""},
        {"return 'a' .. 1, 10 // 3, 7 / 2", "a1\n3\n3.5\n", ""},
    };
    for (const Line& line : lines) {
        const luatest::Output o = run(line.code);
        EXPECT_EQ(o.out, line.out) << line.code;
        EXPECT_EQ(o.err, line.err) << line.code;
    }
    // Results are written whole, embedded NULs included.
    EXPECT_EQ(run("return 'a\\0b'").out, std::string("a\0b\n", 4));
}

TEST_F(LuaCoreConsole, AnEmbeddedNulEndsTheChunk) {
    // The 17 bytes are "return 1", a NUL, and "return 2". Only the part before the NUL runs, so a
    // single 1 is printed.
    const luatest::Output o = run(std::string("return 1\0return 2", 17));
    EXPECT_EQ(o.out, "1\n");
    EXPECT_EQ(o.err, "");
}

// A failure prints one prefixed line on stderr and nothing on stdout. Globals set before the error
// (x = 1) remain afterwards. A table error object becomes the panic text, a number is shown as its
// digits, and level 0 drops the position.
TEST_F(LuaCoreConsole, ErrorsAreOneLineAndTheStateGoesOn) {
    const luatest::Output boom = run("x = 1 error('boom')");
    EXPECT_EQ(boom.out, "");
    EXPECT_EQ(boom.err, "LUA error: lua: error: [string \"x = 1 error('boom')\"]:1: boom\n");
    EXPECT_EQ(run("return x").out, "1\n");

    const luatest::Output syntax = run("1 + 1");
    EXPECT_EQ(syntax.out, "");
    EXPECT_THAT(syntax.err, StartsWith("LUA error: lua: error: [string \"1 + 1\"]:1: "));
    EXPECT_THAT(syntax.err, EndsWith("\n"));

    EXPECT_EQ(run("error({})").err, "LUA error: lua: error: An unexpected error occurred and panic has been invoked\n");
    EXPECT_EQ(run("error(42)").err, "LUA error: lua: error: 42\n");
    EXPECT_EQ(run("error('plain', 0)").err, "LUA error: lua: error: plain\n");
    EXPECT_EQ(run("undefinedFunction()").err,
              "LUA error: lua: error: [string \"undefinedFunction()\"]:1: attempt to call a nil value "
              "(global 'undefinedFunction')\n");
    // No failure leaves values on the Lua stack.
    EXPECT_EQ(lua_gettop(core->state()), 0);
    EXPECT_EQ(run("return 'still here'").out, "still here\n");
}

// Level 1 is the function that called captureSource, here the console chunk. "S" fills in its
// source name, which is kept in a global for a later chunk to print.
int captureSource(lua_State* L) {
    lua_Debug ar;
    lua_getstack(L, 1, &ar);
    lua_getinfo(L, "S", &ar);
    lua_pushstring(L, ar.source);
    lua_setglobal(L, "capturedSource");
    return 0;
}

// The recorded chunk name is the first 508 characters plus "..." when the code is longer. Worked:
// 15 + 493 = 508 characters are kept whole, while 15 + 494 = 509 become 508 + 3 = 511.
TEST_F(LuaCoreConsole, ChunksAreNamedByTheirFirst508Characters) {
    lua_register(core->state(), "captureSource", &captureSource);
    std::string code = "captureSource() error('late') --";
    // The trailing "--" turns the padding into a comment, so only the first two calls run.
    code.resize(600, 'x');
    const luatest::Output o = run(code);
    EXPECT_EQ(o.out, "");
    // Lua shortens the name further in its message.
    EXPECT_EQ(o.err, "LUA error: lua: error: [string \"" + code.substr(0, 45) + "...\"]:1: late\n");
    EXPECT_EQ(run("return capturedSource").out, code.substr(0, 508) + "...\n");

    // Spaces are used so that the padded code stays valid Lua.
    const std::string exact(508, ' ');
    run("captureSource()" + exact.substr(15));
    EXPECT_EQ(run("return capturedSource").out, "captureSource()" + exact.substr(15) + "\n");
    run("captureSource()" + std::string(494, ' '));
    EXPECT_EQ(run("return #capturedSource").out, "511\n");
}

// entity is nil until the first runFor and keeps its last value afterwards. Worked: makeEntity(5,
// 1) gives 5 + 1 · 2^20 = 1048581, and makeEntity(0xFFFFF, 0xFFF) gives 2^32 − 1, so the version
// sits above a 20-bit index.
TEST_F(LuaCoreConsole, EntityGlobal) {
    EXPECT_EQ(run("return entity").out, "\n");
    EXPECT_EQ(runFor("return entity", ecs::makeEntity(5, 0)).out, "5\n");
    EXPECT_EQ(runFor("return entity", ecs::makeEntity(5, 1)).out, "1048581\n");
    EXPECT_EQ(run("return entity").out, "1048581\n");
    EXPECT_EQ(runFor("return entity", ecs::makeEntity(0xFFFFF, 0xFFF)).out, "4294967295\n");
    // An effect that fails is reported like a console line.
    const luatest::Output o = runFor("addWeaponAmmo(2,10)", ecs::makeEntity(1, 0));
    EXPECT_EQ(o.err,
              "LUA error: lua: error: [string \"addWeaponAmmo(2,10)\"]:1: attempt to call a nil value "
              "(global 'addWeaponAmmo')\n");
    // A failing effect still leaves entity set to the entity it ran for.
    EXPECT_EQ(run("return entity").out, "1\n");
    // Globals that refuse new entries refuse `entity` as one error line; the effect still runs.
    run("entity = nil setmetatable(_G, {__newindex = function() error('no globals', 0) end})");
    // The refused global is reported as an error line, yet the chunk still runs and prints 7.
    const luatest::Output refused = runFor("return 7", ecs::makeEntity(2, 0));
    EXPECT_EQ(refused.err, "LUA error: lua: error: no globals\n");
    EXPECT_EQ(refused.out, "7\n");
}

// None of the standard libraries listed is open. Without the string library strings have no
// methods, so the pcall returns false. base and package.loaded.base are _G, while
// package.loaded._G is absent. require('registry') gives entt, and registry shares entt.registry's
// functions. getmetatable(registry) returns false rather than a table.
TEST_F(LuaCoreConsole, Environment) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"return tostring(require('registry') == entt)", "true"},
        {"return tostring(math), tostring(string), tostring(table), tostring(io), tostring(os)",
         "nil\nnil\nnil\nnil\nnil"},
        {"return tostring(debug), tostring(coroutine), tostring(utf8)", "nil\nnil\nnil"},
        {"return tostring(base == _G), tostring(package.loaded.base == _G), tostring(package.loaded._G)",
         "true\ntrue\nnil"},
        {"return type(print), type(pairs), type(pcall), type(require), type(loadLevel)",
         "function\nfunction\nfunction\nfunction\nfunction"},
        {"return tostring(pcall(function() return ('x'):upper() end))", "false"},
        {"return tostring(getmetatable(registry)), tostring(registry.create == entt.registry.create)", "false\ntrue"},
    };
    for (const auto& [code, printed] : cases) {
        EXPECT_EQ(eval(code), printed) << code;
    }
    // Exactly these fifteen types appear as tables; the two settings and input types are not
    // exposed.
    const char* types[] = {"HealthComponent",  "LocationComponent", "RenderComponent",
                           "PhysicsComponent", "WeaponTemplate",    "Weapon",
                           "WeaponsComponent", "ScoreComponent",    "CollisionComponent",
                           "PlayerComponent",  "TargetComponent",   "NameComponent",
                           "TimeComponent",    "ArtifactComponent", "HudComponent"};
    for (const char* type : types) {
        EXPECT_EQ(eval(std::string("return type(") + type + ")"), "table") << type;
    }
    EXPECT_EQ(eval("return tostring(SettingsComponent), tostring(UserInputComponent)"), "nil\nnil");
    // `registry` is the registry LuaCore was given.
    const ecs::Entity e = registry.create();
    registry.emplace<ScoreComponent>(e, ScoreComponent{12});
    EXPECT_EQ(eval("return registry:get(" + std::to_string(ecs::toIntegral(e)) + ", ScoreComponent).score"), "12");
}

// The binding's default message handler and its handler for exceptions of native code
// are globals, as the binding library has them; nothing reads them back, so a script
// that changes them changes nothing.
TEST_F(LuaCoreConsole, TheBindingsHandlerGlobals) {
    // Both names are present in _G. The message handler adds a traceback to string messages and
    // returns other values unchanged.
    EXPECT_EQ(eval("local seen = 0 for k in pairs(_G) do if k == 'klav.default.message_handler' or "
                   "k == 'klav.default.exception_handler' then seen = seen + 1 end end return seen"),
              "2");
    EXPECT_EQ(eval("return type(_G['klav.default.message_handler']), type(_G['klav.default.exception_handler'])"),
              "function\nuserdata");
    EXPECT_THAT(eval("return _G['klav.default.message_handler']('boom')"), StartsWith("boom\nstack traceback:"));
    EXPECT_EQ(eval("local e = {} return tostring(_G['klav.default.message_handler'](e) == e)"), "true");

    // Replacing both globals changes nothing. The listener's exception, thrown while get
    // constructs the component, is still reported by its what() text, and plain errors keep their
    // form.
    registry.on_construct<HealthComponent>().connect(
        [](ecs::Registry&, ecs::Entity) { throw std::runtime_error("listener failed"); });
    run("_G['klav.default.message_handler'] = function() return 'replaced' end "
        "_G['klav.default.exception_handler'] = nil");
    EXPECT_EQ(run("registry:get(registry:create(), HealthComponent)").err, "LUA error: lua: error: listener failed\n");
    EXPECT_EQ(run("error('plain', 0)").err, "LUA error: lua: error: plain\n");
}

TEST_F(LuaCoreConsole, LoadLevelTakesItsArgumentAsText) {
    // Until levels exist the loader builds nothing; the calls must simply return nothing.
    for (const char* code : {"return loadLevel('no_such_level')", "return loadLevel(7)", "return loadLevel({})",
                             "return loadLevel()", "return loadLevel(nil, 1, 2)"}) {
        // Only the absence of output and of an error line is checked.
        const luatest::Output o = run(code);
        EXPECT_EQ(o.out, "") << code;
        EXPECT_EQ(o.err.find("LUA error"), std::string::npos) << code << o.err;
    }
}

// The process id in the name keeps concurrent test runs from sharing files. The temporary ofstream
// is closed at the end of its statement, so the file is complete before the path is returned.
std::filesystem::path writeScript(const std::string& name, const std::string& text) {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("klav_lua_" + std::to_string(getpid()) + "_" + name);
    std::ofstream(path) << text;
    return path;
}

TEST(LuaCoreStartup, AFailingStartupScriptStopsConstruction) {
    ecs::Registry registry;
    const std::string missing = "/nonexistent/functions.lua";
    try {
        LuaCore core(registry, missing);
        FAIL() << "constructed without its script";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "lua: error: cannot open " + missing + ": No such file or directory");
    }
    const auto syntax = writeScript("syntax.lua", "function broken(\n");
    EXPECT_THROW(LuaCore(registry, syntax.string()), std::runtime_error);
    const auto raising = writeScript("raising.lua", "x = registry:create()\nerror('startup failed')\n");
    try {
        LuaCore core(registry, raising.string());
        FAIL() << "constructed although its script failed";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(std::string(e.what()), StartsWith("lua: error: "));
        EXPECT_THAT(std::string(e.what()), EndsWith(":2: startup failed"));
    }
    std::filesystem::remove(syntax);
    std::filesystem::remove(raising);
}

// The start-up script sees entt, registry, the types and loadLevel. Its three return values are
// not left on the stack.
TEST(LuaCoreStartup, TheStartupScriptRunsOnceWithTheEnvironmentComplete) {
    ecs::Registry registry;
    const auto script = writeScript("ok.lua",
                                    "startupSawEntt = entt ~= nil and registry ~= nil and "
                                    "HudComponent ~= nil and loadLevel ~= nil\nreturn 1, 2, 3\n");
    LuaCore core(registry, script.string());
    EXPECT_EQ(lua_gettop(core.state()), 0);
    lua_getglobal(core.state(), "startupSawEntt");
    EXPECT_TRUE(lua_toboolean(core.state(), -1));
    lua_pop(core.state(), 1);
    std::filesystem::remove(script);
}

// A chunk compiled in a separate state and dumped as bytecode is accepted as the start-up script.
// The writer appends each block and returns 0, which Lua's dump API treats as success.
TEST(LuaCoreStartup, PrecompiledStartupChunksAreAccepted) {
    ecs::Registry registry;
    lua_State* L = luaL_newstate();
    ASSERT_EQ(luaL_loadstring(L, "precompiledRan = 42"), LUA_OK);
    std::string bytes;
    lua_dump(
        L,
        [](lua_State*, const void* p, size_t size, void* out) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
            return 0;
        },
        &bytes, 0);
    lua_close(L);
    const auto script = writeScript("compiled.luac", bytes);
    LuaCore core(registry, script.string());
    testing::internal::CaptureStdout();
    core.runScript("return precompiledRan");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "42\n");
    std::filesystem::remove(script);
}

// The single instance works on the World's registry from a folder holding assets/.
TEST(LuaCoreInstanceDeathTest, WithoutItsStartupScriptTheProgramEnds) {
    // The threadsafe style re-runs the test binary for the child, so the directory change inside
    // the statement affects only the child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path empty = std::filesystem::temp_directory_path() /
                                        ("klav_lua_empty_" + std::to_string(getpid()));
    std::filesystem::create_directories(empty);
    // In an empty directory the relative start-up script is missing, so instance() must end the
    // process with status 1 and print this message on stderr.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(empty);
            LuaCore::instance();
        },
        testing::ExitedWithCode(1), "lua: error: cannot open assets/lua/functions.lua: No such file or directory");
    std::filesystem::remove(empty);
}

TEST(LuaCoreInstance, OneInstanceOnTheWorldsRegistry) {
    // instance() reads assets/lua/functions.lua relative to the working directory. The directory
    // is set to the source tree only for the first call and restored afterwards.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(KLAV_SOURCE_DIR);
    LuaCore& core = LuaCore::instance();
    std::filesystem::current_path(previous);
    // Later calls return the same object.
    EXPECT_EQ(&core, &LuaCore::instance());
    testing::internal::CaptureStdout();
    // The marker reaching 1 in the second chunk shows that both calls share one Lua state.
    core.runScript("instanceMarker = (instanceMarker or 0) + 1");
    LuaCore::instance().runScript("return instanceMarker, type(addWeaponAmmoForEntity), type(godModeForEntity)");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\nfunction\nfunction\n");

    // The instance works on World's registry: godModeForEntity, run for an entity there, sets its
    // invincible flag.
    ecs::Registry& world = World::instance().getRegistry();
    const ecs::Entity e = world.create();
    world.emplace<HealthComponent>(e, HealthComponent{30, false, false});
    core.runScriptForEntity("godModeForEntity()", e);
    EXPECT_TRUE(world.get<HealthComponent>(e).invincible);
    // The entity is destroyed so the shared World registry does not carry it into other tests.
    world.destroy(e);
}

} // namespace
