#pragma once
// The component bridge: for each of the fifteen Lua component types, six functions
// ("size", "emplace", "get", "has", "clear", "remove") reachable by the type's id
// and the hashed function name, so Lua can work on a component type it only knows
// by number. Every function goes through the registry's own operations, so its
// signals fire as for the game's changes.
//
// The functions are plain C++: they read a Lua value only through calls that cannot
// run Lua code or raise, and push nothing. A result that is a reference object is
// pushed by the caller afterwards (MetaAny::pushReference), once no C++ frame of the
// bridge is left that a Lua error could unwind.
#include <cstdint>

#include "ecs/Registry.h"
#include "ecs/TypeId.h"
#include "scripting/LuaBinding.h"

namespace lua {

inline constexpr std::uint32_t metaSizeKey = ecs::hashString("size");
inline constexpr std::uint32_t metaEmplaceKey = ecs::hashString("emplace");
inline constexpr std::uint32_t metaGetKey = ecs::hashString("get");
inline constexpr std::uint32_t metaHasKey = ecs::hashString("has");
inline constexpr std::uint32_t metaClearKey = ecs::hashString("clear");
inline constexpr std::uint32_t metaRemoveKey = ecs::hashString("remove");

// Pushes a reference object to the entity's component; `owner` is the stack index
// of the registry's own Lua object, which the reference keeps alive.
using PushReference = void (*)(lua_State* L, int owner, ecs::Entity entity);

// Result of a bridge call. Empty when the call found no function for the id and key,
// or the arguments did not fit it.
struct MetaAny {
    enum class Kind : std::uint8_t { Empty, Void, Count, Bool, Reference, Error };
    Kind kind = Kind::Empty;
    std::uint32_t count = 0;
    bool flag = false;
    PushReference pushReference = nullptr; // Kind::Reference: how to push the result
    explicit operator bool() const { return kind != Kind::Empty; }
};
// Kind::Error: the function refused its arguments; the reason is the parked
// error text (raisePendingError), raised by the caller in the calling script.

template <typename T>
void registerComponentMeta();

MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry);
MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry, ecs::Entity entity);
MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry, ecs::Entity entity,
                            lua_State* L);
// "emplace": value is the stack index of the source in L, or 0 for none.
MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry, ecs::Entity entity, int value,
                            lua_State* L);

template <typename T>
std::uint32_t metaSize(ecs::Registry& registry);
template <typename T>
MetaAny metaEmplace(ecs::Registry& registry, ecs::Entity entity, int value, lua_State* L);
template <typename T>
MetaAny metaGet(ecs::Registry& registry, ecs::Entity entity, lua_State* L);
template <typename T>
bool metaHas(ecs::Registry& registry, ecs::Entity entity);
template <typename T>
void metaClear(ecs::Registry& registry);
template <typename T>
std::uint32_t metaRemove(ecs::Registry& registry, ecs::Entity entity);

} // namespace lua
