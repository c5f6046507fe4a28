#include "scripting/RegistryModule.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "scripting/ComponentBridge.h"

namespace lua {

namespace {

// A run-time view: its type ids (ascending, no duplicates) follow this header.
struct ViewData {
    RegistryBox* box;
    std::uint32_t count;
    std::uint32_t leading; // position of the leading storage's id
    bool empty;            // no types, or a storage was missing when it was made
};

std::uint32_t* viewIds(ViewData* view) { return reinterpret_cast<std::uint32_t*>(view + 1); }

ecs::Entity entityArgument(lua_State* L, int idx) { return ecs::Entity{toEntityBits(L, idx)}; }

// The entity argument of the component members. Storages find a component by index
// alone, so these members act only on an alive entity: an id kept past its entity's
// death, or a number that was never one, would otherwise reach the data of whichever
// entity holds that index, now or once it is reused. Empty when it is no integer that
// holds a 32-bit value.
std::optional<ecs::Entity> componentEntityArgument(lua_State* L, int idx) {
    int isInteger = 0;
    const lua_Integer value = lua_tointegerx(L, idx, &isInteger);
    if (!isInteger || value < 0 || static_cast<lua_Unsigned>(value) > 0xFFFFFFFFu) return std::nullopt;
    return ecs::Entity{static_cast<std::uint32_t>(value)};
}

// Asked once every argument is converted: a type_id call may have destroyed the entity.
bool namesAlive(const ecs::Registry& registry, const std::optional<ecs::Entity>& entity) {
    return entity && registry.valid(*entity);
}

RegistryBox* selfBox(lua_State* L) {
    RegistryBox* box = toRegistryBox(L, 1);
    if (!box) {
        luaL_error(L, "bad 'self' argument: registry expected, got %s", luaL_typename(L, 1));
    }
    if (!box->registry) {
        luaL_error(L, "this registry no longer exists");
    }
    return box;
}

// Checked again after every call into Lua, which may have finalised the registry.
ecs::Registry* live(lua_State* L, RegistryBox* box) {
    if (!box->registry) {
        luaL_error(L, "this registry no longer exists");
    }
    return box->registry;
}

ecs::Registry* selfRegistry(lua_State* L) { return selfBox(L)->registry; }

int raiseNoMatch(lua_State* L) { return luaL_error(L, "%s", noMatchingCall); }

template <typename F>
MetaAny callBridge(lua_State* L, F&& call) {
    MetaAny result;
    if (runGuarded([&] {
            result = call();
            return 0;
        }) < 0 ||
        result.kind == MetaAny::Kind::Error) {
        raisePendingError(L);
    }
    return result;
}

// Pushes the reference object a bridge result names, anchored on the registry's
// object (argument 1), or nil.
int pushReference(lua_State* L, const MetaAny& result, ecs::Entity entity) {
    if (result.kind != MetaAny::Kind::Reference) {
        lua_pushnil(L);
        return 1;
    }
    result.pushReference(L, 1, entity);
    return 1;
}

// ----- registry members -----

int registryNew(lua_State* L) {
    const int count = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, stateData(L)->registryTypeRef);
    const bool colonCall = count == 1 && lua_rawequal(L, 1, -1);
    lua_pop(L, 1);
    if (count > 1 || (count == 1 && !colonCall)) {
        return raiseNoMatch(L);
    }
    if (closing(L)) {
        return luaL_error(L, "cannot create a registry while the game is shutting down");
    }
    auto* box = static_cast<RegistryBox*>(lua_newuserdata(L, sizeof(RegistryBox)));
    box->registry = nullptr;
    box->owned = true;
    pushMetatable(L, registryMeta);
    lua_setmetatable(L, -2);
    if (runGuarded([&] {
            box->registry = new ecs::Registry();
            return 0;
        }) < 0) {
        return raisePendingError(L);
    }
    return 1;
}

// Runs once, when Lua collects the registry or closes the state. A finaliser of a
// script may have kept the object; everything reached through it then finds the
// registry gone.
int registryGc(lua_State* L) {
    RegistryBox* box = toRegistryBox(L, 1);
    if (!box || !box->owned || !box->registry) {
        return 0;
    }
    ecs::Registry* registry = box->registry;
    box->registry = nullptr;
    delete registry;
    return 0;
}

int registrySize(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 1) {
        lua_pushinteger(L, static_cast<lua_Integer>(selfRegistry(L)->size()));
        return 1;
    }
    if (count != 2) {
        return raiseNoMatch(L);
    }
    RegistryBox* box = selfBox(L);
    const std::uint32_t type = typeIdOf(L, 2);
    ecs::Registry* registry = live(L, box);
    const MetaAny r = callBridge(L, [&] { return invokeComponentMeta(type, metaSizeKey, *registry); });
    lua_pushinteger(L, r.kind == MetaAny::Kind::Count ? r.count : 0);
    return 1;
}

int registryAlive(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(selfRegistry(L)->alive()));
    return 1;
}

int registryEmpty(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 1) {
        lua_pushboolean(L, selfRegistry(L)->empty());
        return 1;
    }
    if (count != 2 || lua_type(L, 2) != LUA_TNUMBER) {
        return raiseNoMatch(L);
    }
    // The number is read and the form answers nothing: no component type has an
    // "empty" of its own.
    selfRegistry(L);
    return 0;
}

int registryValid(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    lua_pushboolean(L, registry->valid(entityArgument(L, 2)));
    return 1;
}

int registryEntity(lua_State* L) {
    lua_pushinteger(L, toEntityBits(L, 1) & ecs::indexMask);
    return 1;
}

int registryVersion(lua_State* L) {
    lua_pushinteger(L, (toEntityBits(L, 1) >> ecs::indexBits) & ecs::versionMask);
    return 1;
}

int registryCurrent(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    // Beyond the slots the registry answers 4095 without touching them.
    lua_pushinteger(L, registry->current(entityArgument(L, 2)));
    return 1;
}

int registryCreate(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    ecs::Entity entity{};
    if (runGuarded([&] {
            entity = registry->create();
            return 0;
        }) < 0) {
        return raisePendingError(L);
    }
    lua_pushinteger(L, ecs::toIntegral(entity));
    return 1;
}

int registryDestroy(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    const ecs::Entity entity = entityArgument(L, 2);
    // An entity that is not valid is ignored: releasing it again would corrupt the slots.
    if (runGuarded([&] {
            registry->destroy(entity);
            return 0;
        }) < 0) {
        return raisePendingError(L);
    }
    return 0;
}

int registryEmplace(lua_State* L) {
    RegistryBox* box = selfBox(L);
    const std::optional<ecs::Entity> entity = componentEntityArgument(L, 2);
    // Nil, a missing value and anything that names no type answer nil here.
    const std::uint32_t type = callTypeId(L, 3);
    if (type == noTypeId) {
        lua_pushnil(L);
        return 1;
    }
    ecs::Registry* registry = live(L, box);
    // As for no type, and before the value is looked at.
    if (!namesAlive(*registry, entity)) {
        lua_pushnil(L);
        return 1;
    }
    // The value stays where it is, on the stack: nothing to release on any path.
    const MetaAny r =
        callBridge(L, [&] { return invokeComponentMeta(type, metaEmplaceKey, *registry, *entity, 3, L); });
    return pushReference(L, r, *entity);
}

int registryRemove(lua_State* L) {
    RegistryBox* box = selfBox(L);
    const std::optional<ecs::Entity> entity = componentEntityArgument(L, 2);
    const std::uint32_t type = typeIdOf(L, 3);
    ecs::Registry* registry = live(L, box);
    if (!namesAlive(*registry, entity)) {
        lua_pushinteger(L, 0);
        return 1;
    }
    const MetaAny r = callBridge(L, [&] { return invokeComponentMeta(type, metaRemoveKey, *registry, *entity); });
    lua_pushinteger(L, r.kind == MetaAny::Kind::Count ? r.count : 0);
    return 1;
}

int registryHas(lua_State* L) {
    RegistryBox* box = selfBox(L);
    const std::optional<ecs::Entity> entity = componentEntityArgument(L, 2);
    const std::uint32_t type = typeIdOf(L, 3);
    ecs::Registry* registry = live(L, box);
    if (!namesAlive(*registry, entity)) {
        lua_pushboolean(L, false);
        return 1;
    }
    const MetaAny r = callBridge(L, [&] { return invokeComponentMeta(type, metaHasKey, *registry, *entity); });
    lua_pushboolean(L, r.kind == MetaAny::Kind::Bool && r.flag);
    return 1;
}

int registryGet(lua_State* L) {
    RegistryBox* box = selfBox(L);
    const std::optional<ecs::Entity> entity = componentEntityArgument(L, 2);
    const std::uint32_t type = typeIdOf(L, 3);
    ecs::Registry* registry = live(L, box);
    if (!namesAlive(*registry, entity)) {
        lua_pushnil(L);
        return 1;
    }
    const MetaAny r = callBridge(L, [&] { return invokeComponentMeta(type, metaGetKey, *registry, *entity, L); });
    return pushReference(L, r, *entity);
}

int registryClear(lua_State* L) {
    const int count = lua_gettop(L);
    if (count == 1) {
        ecs::Registry* registry = selfRegistry(L);
        if (runGuarded([&] {
                registry->clear();
                return 0;
            }) < 0) {
            return raisePendingError(L);
        }
        return 0;
    }
    if (count != 2) {
        return raiseNoMatch(L);
    }
    RegistryBox* box = selfBox(L);
    const std::uint32_t type = typeIdOf(L, 2);
    ecs::Registry* registry = live(L, box);
    callBridge(L, [&] { return invokeComponentMeta(type, metaClearKey, *registry); });
    return 0;
}

int registryOrphan(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    lua_pushboolean(L, registry->orphan(entityArgument(L, 2)));
    return 1;
}

int registryOrphans(lua_State* L) {
    RegistryBox* box = selfBox(L);
    if (lua_isnoneornil(L, 2)) {
        return 0;
    }
    // Walked here rather than through the registry's own walk: the callback may
    // raise, and no C++ frame with live objects may lie under it.
    for (std::size_t pos = box->registry->size(); pos > 0; --pos) {
        ecs::Registry* registry = live(L, box);
        if (pos > registry->size()) {
            continue;
        }
        const ecs::Entity entity = registry->slots()[pos - 1];
        if (ecs::indexOf(entity) != pos - 1 || !registry->orphan(entity)) {
            continue;
        }
        lua_pushvalue(L, 2);
        lua_pushinteger(L, ecs::toIntegral(entity));
        lua_call(L, 1, 0);
    }
    return 0;
}

int registryRuntimeView(lua_State* L) {
    RegistryBox* box = selfBox(L);
    const int count = lua_gettop(L) - 1;
    auto* view = static_cast<ViewData*>(
        lua_newuserdata(L, sizeof(ViewData) + static_cast<std::size_t>(count) * sizeof(std::uint32_t)));
    view->box = box;
    view->count = 0;
    view->leading = 0;
    view->empty = true;
    pushMetatable(L, viewMeta);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, 1);
    lua_setuservalue(L, -2); // the view keeps its registry alive
    std::uint32_t* ids = viewIds(view);
    for (int i = 0; i < count; ++i) {
        ids[i] = typeIdOf(L, 2 + i);
    }
    std::sort(ids, ids + count);
    view->count = static_cast<std::uint32_t>(std::unique(ids, ids + count) - ids);
    ecs::Registry* registry = live(L, box);
    bool missing = view->count == 0;
    std::size_t smallest = 0;
    for (std::uint32_t i = 0; i < view->count && !missing; ++i) {
        const ecs::StorageBase* storage = registry->storage(ids[i]);
        if (!storage) {
            missing = true;
        } else if (i == 0 || storage->size() < smallest) {
            smallest = storage->size();
            view->leading = i;
        }
    }
    view->empty = missing;
    return 1;
}

// ----- runtime view members -----

ViewData* selfView(lua_State* L) {
    auto* view = static_cast<ViewData*>(toUserdata(L, 1, viewMeta));
    if (!view) {
        luaL_error(L, "bad 'self' argument: runtime_view expected, got %s", luaL_typename(L, 1));
    }
    if (!view->box->registry) {
        luaL_error(L, "the registry of this runtime_view no longer exists");
    }
    return view;
}

bool viewContains(ecs::Registry& registry, ViewData* view, ecs::Entity entity) {
    if (view->empty) {
        return false;
    }
    const std::uint32_t* ids = viewIds(view);
    for (std::uint32_t i = 0; i < view->count; ++i) {
        const ecs::StorageBase* storage = registry.storage(ids[i]);
        if (!storage || !storage->contains(entity)) {
            return false;
        }
    }
    return true;
}

int viewNew(lua_State* L) { return luaL_error(L, "%s", notConstructible); }

int viewSizeHint(lua_State* L) {
    ViewData* view = selfView(L);
    std::size_t size = 0;
    if (!view->empty) {
        if (const ecs::StorageBase* lead = view->box->registry->storage(viewIds(view)[view->leading])) {
            size = lead->size();
        }
    }
    lua_pushinteger(L, static_cast<lua_Integer>(size));
    return 1;
}

int viewContainsMember(lua_State* L) {
    ViewData* view = selfView(L);
    lua_pushboolean(L, viewContains(*view->box->registry, view, entityArgument(L, 2)));
    return 1;
}

int viewEach(lua_State* L) {
    ViewData* view = selfView(L);
    if (lua_isnoneornil(L, 2) || view->empty) {
        return 0;
    }
    const std::uint32_t leadId = viewIds(view)[view->leading];
    const ecs::StorageBase* lead = view->box->registry->storage(leadId);
    // Last to first, re-checking the bounds after every callback, which may
    // remove or destroy what it was given.
    std::size_t pos = lead ? lead->size() : 0;
    while (pos > 0) {
        --pos;
        ecs::Registry* registry = live(L, view->box);
        lead = registry->storage(leadId);
        if (!lead) {
            break;
        }
        if (pos >= lead->size()) {
            pos = lead->size();
            continue;
        }
        const ecs::Entity entity = lead->data()[pos];
        if (!viewContains(*registry, view, entity)) {
            continue;
        }
        lua_pushvalue(L, 2);
        lua_pushinteger(L, ecs::toIntegral(entity));
        lua_call(L, 1, 0);
    }
    return 0;
}

void setFunctions(lua_State* L, const luaL_Reg* functions) {
    for (; functions->name; ++functions) {
        lua_pushcfunction(L, functions->func);
        lua_setfield(L, -2, functions->name);
    }
}

// The two type tables and the metatables of their objects, once per state.
void ensureTypes(lua_State* L) {
    StateData* data = stateData(L);
    if (data->registryTypeRef != LUA_NOREF) {
        return;
    }

    lua_newtable(L);
    static const luaL_Reg viewMembers[] = {
        {"new", &viewNew},   {"size_hint", &viewSizeHint}, {"contains", &viewContainsMember},
        {"each", &viewEach}, {nullptr, nullptr},
    };
    setFunctions(L, viewMembers);
    lua_pushvalue(L, -1);
    data->viewTypeRef = luaL_ref(L, LUA_REGISTRYINDEX);
    newMetatable(L, viewMeta, "runtime_view");
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &refuseNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pop(L, 2);

    lua_newtable(L);
    static const luaL_Reg registryMembers[] = {
        {"new", &registryNew},
        {"size", &registrySize},
        {"alive", &registryAlive},
        {"empty", &registryEmpty},
        {"valid", &registryValid},
        {"entity", &registryEntity},
        {"version", &registryVersion},
        {"current", &registryCurrent},
        {"create", &registryCreate},
        {"destroy", &registryDestroy},
        {"emplace", &registryEmplace},
        {"remove", &registryRemove},
        {"has", &registryHas},
        {"get", &registryGet},
        {"clear", &registryClear},
        {"orphan", &registryOrphan},
        {"orphans", &registryOrphans},
        {"runtime_view", &registryRuntimeView},
        {nullptr, nullptr},
    };
    setFunctions(L, registryMembers);
    lua_pushvalue(L, -1);
    data->registryTypeRef = luaL_ref(L, LUA_REGISTRYINDEX);
    newMetatable(L, registryMeta, "registry");
    lua_pushvalue(L, -2);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &refuseNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, &registryGc);
    lua_setfield(L, -2, "__gc");
    lua_pop(L, 2);
}

} // namespace

void pushRegistry(lua_State* L, ecs::Registry* registry) {
    ensureTypes(L);
    auto* box = static_cast<RegistryBox*>(lua_newuserdata(L, sizeof(RegistryBox)));
    box->registry = registry;
    box->owned = false;
    pushMetatable(L, registryMeta);
    lua_setmetatable(L, -2);
}

RegistryBox* toRegistryBox(lua_State* L, int idx) {
    return static_cast<RegistryBox*>(toUserdata(L, idx, registryMeta));
}

namespace {

// The component type of a value or reference at idx, or -1.
int componentTypeOf(lua_State* L, int idx, const StateData* data) {
    const void* meta = metatableOf(L, idx);
    if (!meta) {
        return -1;
    }
    for (int slot = firstValueMeta; slot < firstRefMeta + componentTypeCount; ++slot) {
        if (data->meta[slot] == meta) {
            return slot % componentTypeCount;
        }
    }
    return -1;
}

// callTypeId for a value of a known Lua type.
std::uint32_t typeIdOfObject(lua_State* L, int idx, int type) {
    if (type != LUA_TTABLE && type != LUA_TUSERDATA) {
        return noTypeId;
    }
    idx = lua_absindex(L, idx);
    const StateData* data = stateData(L);
    const int component = type == LUA_TUSERDATA ? componentTypeOf(L, idx, data) : -1;
    int pushed = 1;
    if (component >= 0) {
        // What indexing a component object gives for a key that names no field: the
        // entry of its type table, read raw. Done here without calling its __index.
        lua_rawgeti(L, LUA_REGISTRYINDEX, data->typeTableRefs[component]);
        lua_rawgeti(L, LUA_REGISTRYINDEX, data->typeIdKeyRef);
        lua_rawget(L, -2);
        pushed = 2;
    } else {
        lua_rawgeti(L, LUA_REGISTRYINDEX, data->typeIdKeyRef);
        lua_gettable(L, idx);
    }
    if (lua_isnil(L, -1)) {
        lua_pop(L, pushed);
        return noTypeId;
    }
    // The module's own type_id functions answer without being called.
    const void* function = lua_topointer(L, -1);
    for (int k = 0; k < componentTypeCount; ++k) {
        if (function == data->typeIdFunctions[k]) {
            lua_pop(L, pushed);
            return data->typeIds[k];
        }
    }
    lua_call(L, 0, 1);
    const std::uint32_t id = integerBits(L, -1);
    lua_pop(L, pushed);
    return id;
}

} // namespace

std::uint32_t callTypeId(lua_State* L, int idx) { return typeIdOfObject(L, idx, lua_type(L, idx)); }

std::uint32_t typeIdOf(lua_State* L, int idx) {
    const int type = lua_type(L, idx);
    switch (type) {
    case LUA_TNUMBER:
        return integerBits(L, idx);
    case LUA_TTABLE:
        return typeIdOfObject(L, idx, type);
    default:
        return noTypeId;
    }
}

int open_registry(lua_State* L) {
    if (lua_getglobal(L, "entt") == LUA_TNIL) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setglobal(L, "entt");
    }
    ensureTypes(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, stateData(L)->viewTypeRef);
    lua_setfield(L, -2, "runtime_view");
    lua_rawgeti(L, LUA_REGISTRYINDEX, stateData(L)->registryTypeRef);
    lua_setfield(L, -2, "registry");
    return 1;
}

} // namespace lua
