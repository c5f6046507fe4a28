/*
 * Implements the binding's argument conversions, its per-state data and the parked error text. The
 * conversions read a stack value into a 32-bit integer, float, entity bits or text, and answer 0
 * or empty instead of raising. initStateData must run before newMetatable or stateData's users: it
 * anchors StateData and records its address in the extra space. setPendingError copies text into a
 * static buffer that raisePendingError later pushes and raises, once the C++ frames have returned.
 */
#include "scripting/LuaBinding.h"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace lua {

// Worked case: 2.5 rounds to 3 and -2.5 to -3; 4294967297.0 becomes int64 4294967297, whose low 32
// bits are 1.
std::uint32_t roundedBits(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    const double rounded = std::round(value); // halves away from zero
    // The bounds are -2^63 and 2^63; the upper one is excluded because 2^63 does not fit an int64.
    if (rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0) {
        return 0;
    }
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(rounded));
}

std::uint32_t integerBits(lua_State* L, int idx) {
    // Integers, floats with an integral value and strings that read as either: what
    // the rule gives for them, at the price of one call.
    int isInteger = 0;
    // This single call takes integers, floats with integral values and strings that convert to
    // such a number; only non-integral or non-numeric values fall through.
    const lua_Integer integer = lua_tointegerx(L, idx, &isInteger);
    if (isInteger) {
        return static_cast<std::uint32_t>(integer);
    }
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
        // On 0 nothing was pushed, so there is nothing to pop.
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

// Until initStateData runs, stateData answers nullptr, and setClosing and closing treat that as no
// data.
void clearStateData(lua_State* L) { *static_cast<StateData**>(lua_getextraspace(L)) = nullptr; }

namespace {
char stateDataKey = 0;
} // namespace

void initStateData(lua_State* L) {
    static_assert(std::is_trivially_destructible_v<StateData>, "Lua frees it without finaliser");
    auto* data = static_cast<StateData*>(lua_newuserdata(L, sizeof(StateData)));
    *data = StateData{};
    for (int& ref : data->metaRef) {
        ref = LUA_NOREF;
    }
    for (int& ref : data->typeTableRefs) {
        ref = LUA_NOREF;
    }
    data->registryTypeRef = LUA_NOREF;
    data->viewTypeRef = LUA_NOREF;
    // Pops the userdata and stores it under the address of stateDataKey, which keeps it from being
    // collected.
    lua_rawsetp(L, LUA_REGISTRYINDEX, &stateDataKey);
    *static_cast<StateData**>(lua_getextraspace(L)) = data;
    lua_pushliteral(L, "type_id");
    data->typeIdKeyRef = luaL_ref(L, LUA_REGISTRYINDEX);
}

void setClosing(lua_State* L, bool closing) {
    if (StateData* data = stateData(L)) {
        data->closing = closing;
    }
}

void newMetatable(lua_State* L, int slot, const char* name) {
    lua_newtable(L);
    lua_pushstring(L, name);
    lua_setfield(L, -2, "__name");
    // With __metatable set, getmetatable returns false and setmetatable refuses the object.
    lua_pushboolean(L, 0);
    lua_setfield(L, -2, "__metatable");
    StateData* data = stateData(L);
    // toUserdata compares against this pointer; the copy is referenced, and the table itself stays
    // on the stack.
    data->meta[slot] = lua_topointer(L, -1);
    lua_pushvalue(L, -1);
    data->metaRef[slot] = luaL_ref(L, LUA_REGISTRYINDEX);
}

namespace {
// Trivially destructible on purpose: see setPendingError.
char pendingText[pendingErrorCapacity];
std::size_t pendingLength = 0;
} // namespace

void setPendingError(const char* text, std::size_t len) noexcept {
    // No terminator is stored; raisePendingError pushes by length.
    pendingLength = len < pendingErrorCapacity ? len : pendingErrorCapacity;
    if (pendingLength > 0) {
        std::memcpy(pendingText, text, pendingLength);
    }
}
void setPendingError(const char* text) noexcept { setPendingError(text, std::strlen(text)); }

void parkException(const std::exception& e) noexcept { setPendingError(e.what()); }

int raisePendingError(lua_State* L) {
    lua_pushlstring(L, pendingText, pendingLength);
    // lua_error does not return; the return only satisfies the lua_CFunction signature.
    return lua_error(L);
}

int refuseNewIndex(lua_State* L) { return luaL_error(L, "%s", noNewIndex); }

int indexNothing(lua_State* L) {
    lua_pushnil(L);
    return 1;
}

} // namespace lua
