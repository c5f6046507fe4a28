#pragma once
// The program's single Lua state and the only way into it: the start-up script,
// console lines and artifact effects all run here against the game's registry.
#include <memory>
#include <string>

#include "ecs/Entity.h"

struct lua_State;

namespace ecs {
class Registry;
}

class LuaCore {
public:
    // Built on first use over the World's registry, running "assets/lua/functions.lua".
    // A start-up script that fails ends the program (message on standard error, exit status 1).
    static LuaCore& instance();

    // Same environment over any registry and start-up script; used by tests and tools.
    // Throws std::runtime_error ("lua: error: " + Lua's message) when the script fails.
    LuaCore(ecs::Registry& registry, const std::string& startupScript);
    ~LuaCore();

    LuaCore(const LuaCore&) = delete;
    LuaCore& operator=(const LuaCore&) = delete;

    // Runs one chunk; prints its results on standard output, one line each, and
    // reports a failure as one "LUA error: " line on standard error.
    void runScript(const std::string& code);
    // Sets the global `entity`, then runs the chunk.
    void runScriptForEntity(const std::string& code, ecs::Entity entity);

    lua_State* state();

private:
    LuaCore();

    struct StateCloser {
        void operator()(lua_State* L) const;
    };
    std::unique_ptr<lua_State, StateCloser> state_;
};
