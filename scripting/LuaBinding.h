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
inline constexpr const char* notConstructible =
    "sol: cannot call this constructor (tagged as non-constructible)";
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

// ----- user data identity -----

// Metatables are kept in the Lua registry under the address of a static key. They
// are closed to scripts (getmetatable answers false), so no script can take a
// finaliser away or call a metamethod on an object of another kind.
void newMetatable(lua_State* L, const void* key, const char* name);
void pushMetatable(lua_State* L, const void* key);
// The block of a full userdata whose metatable is the one under key; nullptr otherwise.
void* testUserdata(lua_State* L, int idx, const void* key);

// ----- the state's life -----

// Set while the state closes. The finalisers Lua runs then may not reach the game,
// nor make values that own memory: Lua frees what they make without finalising it.
// Kept in the state's extra space, which LuaCore sets before anything else runs.
void setClosing(lua_State* L, bool closing);
inline bool closing(lua_State* L) { return *static_cast<const bool*>(lua_getextraspace(L)); }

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
