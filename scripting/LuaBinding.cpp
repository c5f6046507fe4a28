#include "scripting/LuaBinding.h"

#include <cmath>
#include <cstring>

namespace lua {

std::uint32_t roundedBits(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double rounded = std::round(value); // halves away from zero
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded));
}

std::uint32_t integerBits(lua_State* L, int idx) {
    switch (lua_type(L, idx)) {
    case LUA_TNUMBER:
        if (lua_isinteger(L, idx)) {
            return static_cast<std::uint32_t>(lua_tointeger(L, idx));
        }
        return roundedBits(lua_tonumber(L, idx));
    case LUA_TSTRING: {
        std::size_t len = 0;
        const char* text = lua_tolstring(L, idx, &len);
        // Pushes the number of the text up to its first NUL, if that reads as one.
        const std::size_t read = lua_stringtonumber(L, text);
        if (read == 0) {
            return 0;
        }
        std::uint32_t bits = 0;
        if (lua_isinteger(L, -1)) {
            bits = static_cast<std::uint32_t>(lua_tointeger(L, -1));
        } else {
            bits = roundedBits(lua_tonumber(L, -1));
        }
        lua_pop(L, 1);
        // Lua reads the whole string or nothing; an embedded NUL makes it no number.
        return read == len + 1 ? bits : 0;
    }
    default:
        return 0;
    }
}

float toFloat(lua_State* L, int idx) {
    int isNumber = 0;
    const lua_Number value = lua_tonumberx(L, idx, &isNumber);
    return isNumber ? static_cast<float>(value) : 0.0f;
}

std::uint32_t toEntityBits(lua_State* L, int idx) {
    int isNumber = 0;
    const lua_Integer value = lua_tointegerx(L, idx, &isNumber);
    return isNumber ? static_cast<std::uint32_t>(value) : 0u;
}

const char* toText(lua_State* L, int idx, std::size_t* len) {
    const int type = lua_type(L, idx);
    if (type == LUA_TSTRING || type == LUA_TNUMBER) {
        return lua_tolstring(L, idx, len);
    }
    *len = 0;
    return "";
}

void newMetatable(lua_State* L, const void* key, const char* name) {
    lua_newtable(L);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

void pushMetatable(lua_State* L, const void* key) { lua_rawgetp(L, LUA_REGISTRYINDEX, key); }

void* testUserdata(lua_State* L, int idx, const void* key) {
    if (lua_type(L, idx) != LUA_TUSERDATA || !lua_getmetatable(L, idx)) {
        return nullptr;
    }
    lua_rawgetp(L, LUA_REGISTRYINDEX, key);
    const bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same ? lua_touserdata(L, idx) : nullptr;
}

namespace {
// Trivially destructible on purpose: see setPendingError.
char pendingText[pendingErrorCapacity];
std::size_t pendingLength = 0;
} // namespace

void setPendingError(const char* text, std::size_t len) noexcept {
    pendingLength = len < pendingErrorCapacity ? len : pendingErrorCapacity;
    if (pendingLength > 0) {
        std::memcpy(pendingText, text, pendingLength);
    }
}
void setPendingError(const char* text) noexcept { setPendingError(text, std::strlen(text)); }

void parkException(const std::exception& e) noexcept { setPendingError(e.what()); }

int raisePendingError(lua_State* L) {
    lua_pushlstring(L, pendingText, pendingLength);
    return lua_error(L);
}

void setClosing(lua_State* L, bool closing) { *static_cast<bool*>(lua_getextraspace(L)) = closing; }

int refuseNewIndex(lua_State* L) { return luaL_error(L, "%s", noNewIndex); }

int indexNothing(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

} // namespace lua
