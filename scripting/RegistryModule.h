#pragma once
// The Lua module "registry": the table `entt` with the types `registry` and
// `runtime_view`, EnTT's registry operations and the component bridge's.
#include <cstdint>

#include "ecs/Registry.h"
#include "scripting/LuaBinding.h"

namespace lua {

// The Lua object of a registry. References to components of a registry keep
// this object alive through their user value; `registry` is null once a registry
// owned by Lua was finalised, and every access checks it.
struct RegistryBox {
    ecs::Registry* registry;
    bool owned;
};

// Pushes a new non-owning Lua object for a registry that outlives the state.
void pushRegistry(lua_State* L, ecs::Registry* registry);
// The block when the value at idx is a registry object, else nullptr.
RegistryBox* toRegistryBox(lua_State* L, int idx);

// Opener of the module; also makes the global `entt` when it is absent.
int open_registry(lua_State* L);

// The id the module gives a type argument: a number by the integer rule, a table
// through its `type_id`, anything else 0xFFFFFFFF.
std::uint32_t typeIdOf(lua_State* L, int idx);
// A table's or userdata's `type_id()` by the integer rule; 0xFFFFFFFF when there is none.
std::uint32_t callTypeId(lua_State* L, int idx);

inline constexpr std::uint32_t noTypeId = 0xFFFFFFFFu;

} // namespace lua
