#pragma once
// The component bridge: for each of the fifteen Lua component types, six functions
// ("size", "emplace", "get", "has", "clear", "remove") reachable by the type's id
// and the hashed function name, so Lua can work on a component type it only knows
// by number. Every function goes through the registry's own operations, so its
// signals fire as for the game's changes.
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

// Result of a bridge call. Empty when the call found no function for the id and key,
// or the arguments did not fit it.
struct MetaAny {
    enum class Kind : std::uint8_t { Empty, Void, Count, Bool, Reference, Error };
    Kind kind = Kind::Empty;
    std::uint32_t count = 0;
    bool flag = false;
    int reference = LUA_NOREF; // a Lua registry reference owned by the caller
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
// "emplace": value is a Lua registry reference to the source, or LUA_NOREF.
MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry, ecs::Entity entity,
                            int value, lua_State* L);

template <typename T>
std::uint32_t metaSize(ecs::Registry& registry);
template <typename T>
MetaAny metaEmplace(ecs::Registry& registry, ecs::Entity entity, int value, lua_State* L);
template <typename T>
int metaGet(ecs::Registry& registry, ecs::Entity entity, lua_State* L);
template <typename T>
bool metaHas(ecs::Registry& registry, ecs::Entity entity);
template <typename T>
void metaClear(ecs::Registry& registry);
template <typename T>
std::uint32_t metaRemove(ecs::Registry& registry, ecs::Entity entity);

} // namespace lua
