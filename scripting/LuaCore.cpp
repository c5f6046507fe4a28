#include "scripting/LuaCore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "core/FileRead.h"
#include "core/LevelLoader.h"
#include "core/World.h"
#include "scripting/ComponentBridge.h"
#include "scripting/ComponentTypes.h"
#include "scripting/LuaBinding.h"
#include "scripting/RegistryModule.h"

namespace {

constexpr const char* startupScriptPath = "assets/lua/functions.lua";
constexpr std::size_t chunkNameLength = 508;

// The binding's two handler globals. Nothing in the game reads them back, so a
// script that replaces or removes them changes nothing but its own globals.
constexpr const char* messageHandlerGlobal = "klav.default.message_handler";
constexpr const char* exceptionHandlerGlobal = "klav.default.exception_handler";

// Modules come from the game's own folder and nowhere else.
constexpr const char* modulePath = "assets/lua/?.lua";

// Argument 1 as its text, or nil when it has none. Run protected: making a number
// text allocates, which may run a finaliser that fails.
int textOf(lua_State* L) {
    const int type = lua_type(L, 1);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        lua_tolstring(L, 1, nullptr);
    } else {
        lua_pushnil(L);
    }
    return 1;
}

// The error value on top as one text, the way the panic handler reports it.
std::string errorText(lua_State* L) {
    std::string text = "lua: error: ";
    lua_pushcfunction(L, &textOf);
    lua_pushvalue(L, -2);
    // A failure here leaves its own error value, which is reported instead.
    lua_pcall(L, 1, 1, 0);
    if (lua_type(L, -1) == LUA_TSTRING) {
        std::size_t len = 0;
        const char* message = lua_tolstring(L, -1, &len);
        text.append(message, len);
    } else {
        text += "An unexpected error occurred and panic has been invoked";
    }
    lua_pop(L, 1);
    return text;
}

// Writes each argument's text (none for values without one) and a line end.
int printResults(lua_State* L) {
    const int count = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        const int type = lua_type(L, i);
        if (type == LUA_TSTRING || type == LUA_TNUMBER) {
            std::size_t len = 0;
            const char* text = lua_tolstring(L, i, &len);
            std::fwrite(text, 1, len, stdout);
        }
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return 0;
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
    std::string text = "lua: error: ";
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
    text += message ? message : "An unexpected error occurred and panic has been invoked";
    lua_settop(L, 0);
    throw std::runtime_error(text);
}

int luaLoadLevel(lua_State* L) {
    std::size_t len = 0;
    const char* name = lua::toText(L, 1, &len);
    // Finalisers run by the closing state may not reach the game, whose parts are
    // already released.
    if (lua::closing(L)) {
        return luaL_error(L, "cannot load a level while the game is shutting down");
    }
    if (lua::runGuarded([&] {
            loadLevel(std::string(name, len));
            return 0;
        }) < 0) {
        return lua::raisePendingError(L);
    }
    return 0;
}

// The default message handler for protected calls: the message with a traceback.
int defaultMessageHandler(lua_State* L) {
    const char* message = lua_tostring(L, 1);
    if (!message) {
        return 1; // an error object without text goes on as it is
    }
    luaL_traceback(L, L, message, 1);
    return 1;
}

// ----- loading code: text only -----
// Lua 5.3 does not check precompiled chunks, and a crafted one reads and writes any
// memory. Level files carry Lua, so no chunk from a script or a level is taken in
// binary form.

// load(chunk [, chunkname [, mode [, env]]]) with the mode always "t".
int loadText(lua_State* L) {
    if (lua_gettop(L) < 3) {
        lua_settop(L, 3);
    }
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// What luaL_loadfilex hands the parser for a file's bytes: a UTF-8 byte order mark dropped,
// a first line that starts with '#' left as its line end alone, so that line numbers hold
// (a precompiled chunk after it needs none).
std::string chunkOfFile(const std::string& bytes) {
    std::size_t at = 0;
    std::string read; // what has been looked at and goes to the parser
    auto next = [&]() -> int { return at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : EOF; };
    auto skipByteOrderMark = [&]() -> int {
        read.clear();
        for (const unsigned char mark : {0xEFu, 0xBBu, 0xBFu}) {
            const int c = next();
            if (c == EOF || c != mark) return c;
            read.push_back(static_cast<char>(c));
        }
        read.clear();
        return next();
    };
    auto skipComment = [&](int& c) {
        c = skipByteOrderMark();
        if (c != '#') return false;
        do {
            c = next();
        } while (c != EOF && c != '\n');
        c = next();
        return true;
    };
    int c = EOF;
    if (skipComment(c)) read.push_back('\n');
    if (c == LUA_SIGNATURE[0]) {
        at = 0;
        skipComment(c);
    }
    if (c != EOF) read.push_back(static_cast<char>(c));
    return read.append(bytes, at, std::string::npos);
}

// luaL_loadfilex(L, path, mode) for a file read through openRegularFile, so that a folder or a
// FIFO fails like a missing file: "cannot open <path>: <why>", and *opened false. Without a
// path it reads standard input, as luaL_loadfilex does.
int loadLuaFile(lua_State* L, const char* path, const char* mode, bool* opened = nullptr) {
    if (opened != nullptr) *opened = true;
    if (path == nullptr) {
        return luaL_loadfilex(L, nullptr, mode);
    }
    // Nothing here may raise a Lua error while the C++ objects live.
    const char* failed = nullptr;
    int error = 0;
    bool outOfMemory = false;
    int status = LUA_OK;
    try {
        std::unique_ptr<std::FILE, FileCloser> file(openRegularFile(path));
        std::string bytes;
        if (!file) {
            failed = "open";
            error = errno;
        } else if (!readWholeStream(file.get(), bytes)) {
            failed = "read";
            error = errno;
        } else {
            file.reset();
            const std::string chunk = chunkOfFile(bytes);
            const std::string name = std::string("@") + path;
            status = luaL_loadbufferx(L, chunk.data(), chunk.size(), name.c_str(), mode);
        }
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    if (outOfMemory) {
        lua_pushliteral(L, "not enough memory");
        return LUA_ERRMEM;
    }
    if (failed != nullptr) {
        if (opened != nullptr) *opened = std::strcmp(failed, "open") != 0;
        lua_pushfstring(L, "cannot %s %s: %s", failed, path, std::strerror(error));
        return LUA_ERRFILE;
    }
    return status;
}

// loadfile([filename [, mode [, env]]]) with the mode always "t".
int loadfileText(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    const bool hasEnv = !lua_isnone(L, 3);
    if (loadLuaFile(L, name, "t") != LUA_OK) {
        lua_pushnil(L);
        lua_insert(L, -2);
        return 2;
    }
    if (hasEnv) {
        lua_pushvalue(L, 3);
        if (lua_setupvalue(L, -2, 1) == nullptr) lua_pop(L, 1);
    }
    return 1;
}

// dofile([filename]) for source text only.
int dofileText(lua_State* L) {
    const char* name = luaL_optstring(L, 1, nullptr);
    lua_settop(L, 1);
    if (loadLuaFile(L, name, "t") != LUA_OK) {
        return lua_error(L);
    }
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

void wrapLoader(lua_State* L, const char* name, lua_CFunction wrapper) {
    lua_getglobal(L, name);
    lua_pushcclosure(L, wrapper, 1);
    lua_setglobal(L, name);
}

// The package searcher for Lua modules: "assets/lua/" + the name, dots made
// slashes, + ".lua", as source text. package.path is not consulted, so a script
// cannot point require elsewhere.
int searchGameModules(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    const char* relative = luaL_gsub(L, name, ".", "/");
    const char* file = luaL_gsub(L, modulePath, "?", relative);
    bool opened = true;
    if (loadLuaFile(L, file, "t", &opened) != LUA_OK) {
        if (!opened) {
            lua_pushfstring(L, "\n\tno file '%s'", file);
            return 1;
        }
        return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file, lua_tostring(L, -1));
    }
    lua_pushstring(L, file);
    return 2;
}

// The package library without native code: no loadlib, no C path, no C searchers.
void restrictPackage(lua_State* L) {
    lua_getglobal(L, "package");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pushstring(L, modulePath);
    lua_setfield(L, -2, "path");
    lua_createtable(L, 2, 0);
    lua_getfield(L, -2, "searchers");
    lua_rawgeti(L, -1, 1); // the preload searcher
    lua_rawseti(L, -3, 1);
    lua_pop(L, 1);
    lua_pushcfunction(L, &searchGameModules);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, -2, "searchers");
    lua_pop(L, 1);
}

// Builds the environment inside a protected call. Argument 1: the registry.
int buildEnvironment(lua_State* L) {
    auto* registry = static_cast<ecs::Registry*>(lua_touserdata(L, 1));
    lua::initStateData(L);
    lua_pushcfunction(L, &defaultMessageHandler);
    lua_setglobal(L, messageHandlerGlobal);
    // The handler the binding's edge uses for exceptions of native code, as a plain
    // address, which Lua code cannot call.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(&lua::parkException));
    lua_setglobal(L, exceptionHandlerGlobal);
    luaL_requiref(L, "base", &luaopen_base, 1);
    lua_pop(L, 1);
    wrapLoader(L, "load", &loadText);
    lua_pushcfunction(L, &loadfileText);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, &dofileText);
    lua_setglobal(L, "dofile");
    luaL_requiref(L, "package", &luaopen_package, 1);
    lua_pop(L, 1);
    restrictPackage(L);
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
    lua::clearStateData(L);
    lua_atpanic(L, &panic);
    lua_pushcfunction(L, &buildEnvironment);
    lua_pushlightuserdata(L, &registry);
    if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
        throw takeError(L, 0);
    }
    const int top = lua_gettop(L);
    if (loadLuaFile(L, startupScript.c_str(), nullptr) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
        throw takeError(L, top);
    }
    lua_settop(L, top);
}

LuaCore::~LuaCore() { lua::setClosing(state_.get(), true); }

lua_State* LuaCore::state() { return state_.get(); }

void LuaCore::runScript(const std::string& code) {
    lua_State* L = state_.get();
    const int top = lua_gettop(L);
    try {
        const std::string chunk(code.c_str());
        // Messages name the chunk by the beginning of its own text.
        const std::string name = chunk.size() > chunkNameLength ? chunk.substr(0, chunkNameLength) + "..." : chunk;
        // Source text only: see loadText.
        if (luaL_loadbufferx(L, chunk.data(), chunk.size(), name.c_str(), "t") != LUA_OK ||
            lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
            throw takeError(L, top);
        }
        // Protected as well: printing a number makes text of it, which may run a finaliser.
        lua_pushcfunction(L, &printResults);
        lua_insert(L, top + 1);
        if (lua_pcall(L, lua_gettop(L) - top - 1, 0, 0) != LUA_OK) {
            throw takeError(L, top);
        }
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
