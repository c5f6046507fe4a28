// Quitting with a Lua finaliser pending: the process-wide Lua state is closed at exit,
// after the objects made during the run are gone, and the finalisers it runs then must
// find every part of the binding they reach still alive. Meant for the sanitizer pass,
// where a write into a destroyed object ends the process with an error.
//
// The game has no console line yet, so a child of this test program does what the
// game does: it starts scripting through the game's own start-up call, runs the lines
// through the process-wide LuaCore, and leaves through exit, as main's return does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "core/App.h"
#include "scripting/LuaCore.h"

namespace {

TEST(LuaShutdownDeathTest, AFinaliserPendingAtExitReachesALiveBinding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // What Lua prints goes where the death test reads.
            dup2(STDERR_FILENO, STDOUT_FILENO);
            std::filesystem::current_path(KLAV_BINARY_DIR);
            startScripting();
            LuaCore& lua = LuaCore::instance();
            // A failing member first, so the binding has an error text to keep.
            lua.runScript("pcall(registry.emplace, registry, registry:create(), {type_id = HealthComponent.type_id})");
            lua.runScript(
                "keeper = setmetatable({}, {__gc = function() "
                "local ok, message = pcall(registry.emplace, registry, 0, {type_id = NameComponent.type_id}) "
                "print('finaliser at exit: ' .. message) "
                "print('level at exit: ' .. select(2, pcall(loadLevel, 'level1'))) end})");
            lua.runScript("owned = entt.registry.new() owned:get(owned:create(), NameComponent).name = 'at exit'");
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "finaliser at exit: cannot emplace: a NameComponent value or reference expected\n"
        "level at exit: cannot load a level while the game is shutting down");
}

} // namespace
