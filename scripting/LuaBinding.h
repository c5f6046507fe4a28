#pragma once
// A small binding layer over the Lua 5.3 C API, standing in for what the game's
// scripts expect of sol2: user types, their messages, argument conversions.
//
// Lua is C: lua_error unwinds with longjmp and skips C++ destructors. Every bound
// function therefore keeps C++ objects with destructors inside helpers that have
// returned before any Lua call that may raise; C++ exceptions are caught at the
// edge (runGuarded), their text parked outside the frame, and only then raised.
//
// Any Lua call that allocates may run a collection step and with it a script's
// finaliser, which can change any registry. Bound functions therefore convert all
// their arguments first, then find the component and use it without calling Lua.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include <lua.hpp>

namespace lua {

// Scripts and players see these, so they are sol2's words exactly.
inline constexpr const char* noMatchingCall =
    "sol: no matching function call takes this number of arguments and the specified types";
inline constexpr const char* notConstructible = "sol: cannot call this constructor (tagged as non-constructible)";
inline constexpr const char* noNewIndex =
    "sol: cannot set (new_index) into this object: no defined new_index operation on usertype";
inline constexpr const char* readOnlyVariable = "sol: cannot write to a readonly (const) variable";
inline constexpr const char* unknownException = "caught (...) exception";

// ----- conversions -----

// Integer rule: an integer's low 32 bits; a float, or a string Lua reads as a
// number, rounded to nearest with halves away from zero, then its low 32 bits
// (0 beyond the 64-bit range or when not finite); anything else 0.
std::uint32_t integerBits(lua_State* L, int idx);
inline std::int32_t toInt(lua_State* L, int idx) { return static_cast<std::int32_t>(integerBits(L, idx)); }
std::uint32_t roundedBits(double value);

// A number or a numeric string as float; anything else 0.
float toFloat(lua_State* L, int idx);

// Entity arguments are read as lua_tointegerx reads them; 0 when it cannot.
std::uint32_t toEntityBits(lua_State* L, int idx);

// Text rule: a string unchanged, a number as its text, anything else empty. The
// pointer stays valid while the value stays on the stack.
const char* toText(lua_State* L, int idx, std::size_t* len);

// ----- the binding's data in each state -----

inline constexpr int componentTypeCount = 15;
inline constexpr int maxFieldCount = 10;

// The metatables of the binding's objects, by slot.
enum MetaSlot : int {
    firstValueMeta = 0,                // + component type index: values
    firstRefMeta = componentTypeCount, // + component type index: references
    mat4Meta = 2 * componentTypeCount, // embedded values
    vec3Meta,
    quatMeta,
    modelHandleMeta, // handles
    bodyHandleMeta,
    listMeta, // the weapons list
    registryMeta,
    viewMeta,
    metaSlotCount
};

// What bound functions look up on every call, kept where no Lua call is needed to
// reach it: in a userdata without finaliser, anchored in the Lua registry (so it
// outlasts every finaliser the closing state runs), whose address is in the state's
// extra space.
struct StateData {
    bool closing;
    const void* meta[metaSlotCount]; // each metatable's identity
    int metaRef[metaSlotCount];      // its place in the Lua registry, for pushing it
    // Field names as Lua keeps them. Lua 5.3 keeps a single copy of each short string,
    // so a key equal to a field name is that very string.
    const char* fieldNames[componentTypeCount][maxFieldCount];
    const void* typeIdFunctions[componentTypeCount]; // each type's own `type_id`
    std::uint32_t typeIds[componentTypeCount];
    int typeTableRefs[componentTypeCount];
    int registryTypeRef; // the type tables of the registry module
    int viewTypeRef;
    int typeIdKeyRef; // the string "type_id"
};

inline StateData* stateData(lua_State* L) { return *static_cast<StateData**>(lua_getextraspace(L)); }
// Before anything else runs in a new state: no data yet.
void clearStateData(lua_State* L);
// Makes the data; the first thing the environment's construction does.
void initStateData(lua_State* L);

// Set while the state closes. The finalisers Lua runs then may not reach the game,
// nor make values that own memory: Lua frees what they make without finalising it.
void setClosing(lua_State* L, bool closing);
inline bool closing(lua_State* L) {
    const StateData* data = stateData(L);
    return data && data->closing;
}

// ----- user data identity -----

// Makes the metatable of a slot and leaves it on the stack. Metatables are closed to
// scripts (getmetatable answers false), so no script can take a finaliser away or
// reach a metamethod.
void newMetatable(lua_State* L, int slot, const char* name);
inline void pushMetatable(lua_State* L, int slot) { lua_rawgeti(L, LUA_REGISTRYINDEX, stateData(L)->metaRef[slot]); }
// The identity of the metatable of the value at idx, nullptr when it has none.
inline const void* metatableOf(lua_State* L, int idx) {
    if (!lua_getmetatable(L, idx)) {
        return nullptr;
    }
    const void* meta = lua_topointer(L, -1);
    lua_pop(L, 1);
    return meta;
}
// The block of a full userdata whose metatable is the slot's; nullptr otherwise. Only
// the binding sets its metatables, and only on its own full userdata.
inline void* toUserdata(lua_State* L, int idx, int slot) {
    const void* meta = metatableOf(L, idx);
    return meta && meta == stateData(L)->meta[slot] ? lua_touserdata(L, idx) : nullptr;
}

// ----- the C++ edge -----

// Text of an exception that stopped a bound function, kept outside any frame Lua
// may unwind. The store is a plain buffer that is never destroyed, since finalisers
// run by the closing of a process-wide state may still fail after every other
// static object is gone; longer texts are cut at its size. Never throws.
inline constexpr std::size_t pendingErrorCapacity = 4096;
void setPendingError(const char* text, std::size_t len) noexcept;
void setPendingError(const char* text) noexcept;
// Pushes the parked text and raises it.
int raisePendingError(lua_State* L);

// Parks the text of an exception of native code.
void parkException(const std::exception& e) noexcept;

// Runs fn and returns its result; when it throws, parks the exception's text and
// returns -1. The caller raises with raisePendingError once this has returned.
template <typename Fn>
int runGuarded(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (const std::exception& e) {
        parkException(e);
    } catch (const char* text) {
        setPendingError(text ? text : "");
    } catch (const std::string& text) {
        setPendingError(text.data(), text.size());
    } catch (...) {
        setPendingError(unknownException);
    }
    return -1;
}

// __newindex for types that take no assignment.
int refuseNewIndex(lua_State* L);
// __index answering nil for every key.
int indexNothing(lua_State* L);

} // namespace lua
