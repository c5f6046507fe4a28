#include "scripting/LuaCore.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "core/LevelLoader.h"
#include "core/World.h"
#include "scripting/ComponentBridge.h"
#include "scripting/ComponentTypes.h"
#include "scripting/LuaBinding.h"
#include "scripting/RegistryModule.h"

namespace {

constexpr const char* startupScriptPath = "assets/lua/functions.lua";
constexpr std::size_t chunkNameLength = 508;

// The error value on top as one text, the way the panic handler reports it.
std::string errorText(lua_State* L) {
    std::string text = "lua: error: ";
    const int type = lua_type(L, -1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        std::size_t len = 0;
        const char* message = lua_tolstring(L, -1, &len);
        text.append(message, len);
    } else {
        text += "An unexpected error occurred and panic has been invoked";
    }
    return text;
}

// Takes the error value off the stack (back to `top`) and makes it an exception.
std::runtime_error takeError(lua_State* L, int top) {
    std::runtime_error error(errorText(L));
    lua_settop(L, top);
    return error;
}

// Only reached by an error outside any protected call, which this file never makes;
// it leaves Lua as an exception, as the binding library's handler does.
int panic(lua_State* L) {
    std::runtime_error error = takeError(L, 0);
    throw error;
}

int luaLoadLevel(lua_State* L) {
    std::size_t len = 0;
    const char* name = lua::toText(L, 1, &len);
    if (lua::runGuarded([&] {
            loadLevel(std::string(name, len));
            return 0;
        }) < 0) {
        return lua::raisePendingError(L);
    }
    return 0;
}

// Builds the environment inside a protected call. Argument 1: the registry.
int buildEnvironment(lua_State* L) {
    auto* registry = static_cast<ecs::Registry*>(lua_touserdata(L, 1));
    luaL_requiref(L, "base", &luaopen_base, 1);
    lua_pop(L, 1);
    luaL_requiref(L, "package", &luaopen_package, 1);
    lua_pop(L, 1);
    luaL_requiref(L, "registry", &lua::open_registry, 0);
    lua_pop(L, 1);
    lua::forEachComponentType([L]<typename T>() {
        lua::registerComponentType<T>(L);
        if (lua::runGuarded([] {
                lua::registerComponentMeta<T>();
                return 0;
            }) < 0) {
            lua::raisePendingError(L);
        }
    });
    lua::pushRegistry(L, registry);
    lua_setglobal(L, "registry");
    lua_pushcfunction(L, &luaLoadLevel);
    lua_setglobal(L, "loadLevel");
    return 0;
}

int setEntity(lua_State* L) {
    lua_pushvalue(L, 1);
    lua_setglobal(L, "entity");
    return 0;
}

void reportError(const char* text) {
    std::fprintf(stderr, "LUA error: %s\n", text);
    std::fflush(stderr);
}

} // namespace

void LuaCore::StateCloser::operator()(lua_State* L) const { lua_close(L); }

LuaCore& LuaCore::instance() {
    static LuaCore core;
    return core;
}

// Without its start-up script the game cannot run its artifacts: stop here.
LuaCore::LuaCore() try : LuaCore(World::instance().getRegistry(), startupScriptPath) {
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

LuaCore::LuaCore(ecs::Registry& registry, const std::string& startupScript) : state_(luaL_newstate()) {
    lua_State* L = state_.get();
    if (!L) {
        throw std::runtime_error("lua: error: not enough memory for a Lua state");
    }
    lua_atpanic(L, &panic);
    lua_pushcfunction(L, &buildEnvironment);
    lua_pushlightuserdata(L, &registry);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        throw takeError(L, 0);
    }
    const int top = lua_gettop(L);
    if (luaL_loadfilex(L, startupScript.c_str(), nullptr) != LUA_OK ||
        lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
        throw takeError(L, top);
    }
    lua_settop(L, top);
}

LuaCore::~LuaCore() = default;

lua_State* LuaCore::state() { return state_.get(); }

void LuaCore::runScript(const std::string& code) {
    lua_State* L = state_.get();
    const int top = lua_gettop(L);
    try {
        const std::string chunk(code.c_str());
        // Messages name the chunk by the beginning of its own text.
        const std::string name =
            chunk.size() > chunkNameLength ? chunk.substr(0, chunkNameLength) + "..." : chunk;
        if (luaL_loadbufferx(L, chunk.data(), chunk.size(), name.c_str(), nullptr) != LUA_OK ||
            lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            throw takeError(L, top);
        }
        for (int i = top + 1; i <= lua_gettop(L); ++i) {
            const int type = lua_type(L, i);
            if (type == LUA_TSTRING || type == LUA_TNUMBER) {
                std::size_t len = 0;
                const char* text = lua_tolstring(L, i, &len);
                std::fwrite(text, 1, len, stdout);
            }
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
        lua_settop(L, top);
    } catch (const std::exception& e) {
        lua_settop(L, top);
        reportError(e.what());
    }
}

void LuaCore::runScriptForEntity(const std::string& code, ecs::Entity entity) {
    lua_State* L = state_.get();
    const int top = lua_gettop(L);
    lua_pushcfunction(L, &setEntity);
    lua_pushinteger(L, static_cast<lua_Integer>(ecs::toIntegral(entity)));
    // Protected: a script may have given the globals a metatable that refuses it.
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        const std::string text = errorText(L);
        lua_settop(L, top);
        reportError(text.c_str());
    }
    runScript(std::string(code));
}
