/*
 * Dispatches the six per-type component functions by type id and key. registerComponentMeta<T>
 * appends one entry of six functions to a process-wide table and records it in a small
 * open-addressed index; invokeComponentMeta finds the entry, picks the function by key, and calls
 * it only when the overload's argument count equals that function's arity. A type must be
 * registered before it can be invoked. Emplace parks an error text instead of raising.
 */
#include "scripting/ComponentBridge.h"

#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "scripting/ComponentTypes.h"

namespace lua {

// Compile-time checks on the six keys: a change to the hash or to the names fails to build instead
// of quietly moving every key.
static_assert(metaSizeKey == 0x23A0D95Cu);
static_assert(metaEmplaceKey == 0x283BF986u);
static_assert(metaGetKey == 0x540CA757u);
static_assert(metaHasKey == 0xEDBF0FE3u);
static_assert(metaClearKey == 0x5C6E1222u);
static_assert(metaRemoveKey == 0xDB9215FDu);

namespace {

// count is how many arguments the invokeComponentMeta overload received, from 1 to 4; members that
// overload lacks stay zero or null.
struct MetaArgs {
    int count;
    ecs::Registry* registry;
    ecs::Entity entity;
    int value;
    lua_State* L;
};

struct MetaFunction {
    std::uint32_t key;
    int arity;
    MetaAny (*call)(const MetaArgs&);
};

struct MetaEntry {
    ecs::TypeId id;
    MetaFunction functions[6];
};

// Process-wide, like a reflection context: written while the first LuaCore is
// built, only read afterwards. Plain arrays, never destroyed, so that finalisers run
// when the last state closes at exit still find them.
MetaEntry entryTable[componentTypeCount];
std::size_t entryCount = 0;
// Open addressing by type id: 1 + the entry's position, 0 for a free slot.
constexpr std::uint32_t indexBits = 5;
constexpr std::uint32_t indexSize = 1u << indexBits;
// At most half the slots are ever used, so every probe run reaches a free slot and both the lookup
// and the insert loop end.
static_assert(indexSize >= 2 * componentTypeCount);
// A byte per slot is enough: values go up to componentTypeCount, which the assert above keeps at
// 16 or less.
std::uint8_t entryIndex[indexSize];

// Multiplicative hash; the shift keeps the product's high bits as the first slot to probe.
std::uint32_t indexSlot(ecs::TypeId type) { return (type * 2654435769u) >> (32 - indexBits); }

const MetaEntry* findEntry(ecs::TypeId type) {
    // Linear probing with wrap-around; entries are never removed, so a free slot ends the run and
    // means the type is unregistered.
    for (std::uint32_t slot = indexSlot(type); entryIndex[slot] != 0; slot = (slot + 1) % indexSize) {
        const MetaEntry& entry = entryTable[entryIndex[slot] - 1];
        if (entry.id == type) {
            return &entry;
        }
    }
    return nullptr;
}

// A function's place in an entry, as registered; -1 for no key of the six.
int functionPosition(std::uint32_t key) {
    switch (key) {
    case metaSizeKey:
        return 0;
    case metaEmplaceKey:
        return 1;
    case metaGetKey:
        return 2;
    case metaHasKey:
        return 3;
    case metaClearKey:
        return 4;
    case metaRemoveKey:
        return 5;
    default:
        return -1;
    }
}

template <typename T>
MetaAny sizeCall(const MetaArgs& a) {
    MetaAny r;
    r.kind = MetaAny::Kind::Count;
    r.count = metaSize<T>(*a.registry);
    return r;
}
template <typename T>
MetaAny emplaceCall(const MetaArgs& a) {
    return metaEmplace<T>(*a.registry, a.entity, a.value, a.L);
}
template <typename T>
MetaAny getCall(const MetaArgs& a) {
    return metaGet<T>(*a.registry, a.entity, a.L);
}
template <typename T>
MetaAny hasCall(const MetaArgs& a) {
    MetaAny r;
    r.kind = MetaAny::Kind::Bool;
    r.flag = metaHas<T>(*a.registry, a.entity);
    return r;
}
template <typename T>
MetaAny clearCall(const MetaArgs& a) {
    metaClear<T>(*a.registry);
    MetaAny r;
    r.kind = MetaAny::Kind::Void;
    return r;
}
template <typename T>
MetaAny removeCall(const MetaArgs& a) {
    MetaAny r;
    r.kind = MetaAny::Kind::Count;
    r.count = metaRemove<T>(*a.registry, a.entity);
    return r;
}

// Empty for an unregistered type, an unknown key or a wrong count: "get" through the two-argument
// overload has count 2 against arity 3, so it is not called.
MetaAny invoke(ecs::TypeId type, std::uint32_t key, const MetaArgs& args) {
    const MetaEntry* entry = findEntry(type);
    const int position = functionPosition(key);
    if (!entry || position < 0) {
        return MetaAny{};
    }
    const MetaFunction& function = entry->functions[position];
    return function.key == key && function.arity == args.count ? function.call(args) : MetaAny{};
}

// Parks "<prefix>T<suffix>" as the pending error without allocating.
template <typename T>
void parkTypeError(const char* prefix, const char* suffix) {
    char text[160];
    const int len = std::snprintf(text, sizeof text, "%s%s%s", prefix, componentTypeName<T>(), suffix);
    setPendingError(text, len > 0 ? static_cast<std::size_t>(len) : 0u);
}

// Leaves the stored T updated or constructed from the value at stack index `value`
// (0: none); false with the reason parked when the source is no T. The source is
// found and copied here, with no Lua call in between.
template <typename T>
bool storeCopy(ecs::Registry& registry, ecs::Entity entity, int value, lua_State* L) {
    // Default-constructed, so a value index of 0 or a nil source stores a plain T.
    T copy{};
    if (value != 0 && !lua_isnil(L, value)) {
        ObjectStatus status;
        const T* source = toComponent<T>(L, value, &status);
        if (!source) {
            // Gone means the source was a reference whose target no longer resolves; anything else
            // is a wrong type.
            if (status == ObjectStatus::Gone) {
                parkTypeError<T>("reference to a ", " that no longer exists");
            } else {
                parkTypeError<T>("cannot emplace: a ", " value or reference expected");
            }
            return false;
        }
        // The whole copy exists before the storage changes, so the source may live in it.
        copy = *source;
    }
    // An existing T is replaced, a missing one emplaced, each through the registry's own
    // operation.
    if (registry.all_of<T>(entity)) {
        registry.replace<T>(entity, std::move(copy));
    } else {
        registry.emplace<T>(entity, std::move(copy));
    }
    return true;
}

// A plain function with the PushReference signature for T, stored in the result so the caller
// pushes it after the bridge returns.
template <typename T>
void pushReferenceTo(lua_State* L, int owner, ecs::Entity entity) {
    pushComponentRef<T>(L, owner, entity);
}

} // namespace

template <typename T>
std::uint32_t metaSize(ecs::Registry& registry) {
    return static_cast<std::uint32_t>(registry.size<T>());
}

// Kind::Error with the reason parked when storeCopy refuses; otherwise a reference for the caller
// to push.
template <typename T>
MetaAny metaEmplace(ecs::Registry& registry, ecs::Entity entity, int value, lua_State* L) {
    MetaAny r;
    if (!storeCopy<T>(registry, entity, value, L)) {
        r.kind = MetaAny::Kind::Error;
        return r;
    }
    r.kind = MetaAny::Kind::Reference;
    r.pushReference = &pushReferenceTo<T>;
    return r;
}

template <typename T>
MetaAny metaGet(ecs::Registry& registry, ecs::Entity entity, lua_State*) {
    // "get" gives a reference even for an entity without T: it emplaces a default one first.
    if (!registry.all_of<T>(entity)) {
        registry.emplace<T>(entity);
    }
    MetaAny r;
    r.kind = MetaAny::Kind::Reference;
    r.pushReference = &pushReferenceTo<T>;
    return r;
}

template <typename T>
bool metaHas(ecs::Registry& registry, ecs::Entity entity) {
    return registry.all_of<T>(entity);
}

template <typename T>
void metaClear(ecs::Registry& registry) {
    registry.clear<T>();
}

template <typename T>
std::uint32_t metaRemove(ecs::Registry& registry, ecs::Entity entity) {
    return static_cast<std::uint32_t>(registry.remove<T>(entity));
}

// Runs once per type per process; the six functions are written in functionPosition order, with
// arity 1 for size and clear, 2 for has and remove, 3 for get and 4 for emplace.
template <typename T>
void registerComponentMeta() {
    constexpr ecs::TypeId id = ecs::typeId<T>();
    if (findEntry(id)) {
        return; // a second LuaCore in the same process finds it in place
    }
    // Entries are never reused, so a full table stops registration with an exception rather than
    // writing past its end.
    if (entryCount == componentTypeCount) {
        throw std::logic_error("more component types registered than the bridge holds");
    }
    entryTable[entryCount] = MetaEntry{id,
                                       {
                                           {metaSizeKey, 1, &sizeCall<T>},
                                           {metaEmplaceKey, 4, &emplaceCall<T>},
                                           {metaGetKey, 3, &getCall<T>},
                                           {metaHasKey, 2, &hasCall<T>},
                                           {metaClearKey, 1, &clearCall<T>},
                                           {metaRemoveKey, 2, &removeCall<T>},
                                       }};
    std::uint32_t slot = indexSlot(id);
    while (entryIndex[slot] != 0) {
        slot = (slot + 1) % indexSize;
    }
    // Stores the 1-based position, keeping 0 for free: the first type registered writes 1.
    entryIndex[slot] = static_cast<std::uint8_t>(++entryCount);
}

// The four overloads fix count at 1 to 4 in argument order, leaving entity, value index and state
// zero or null where not passed.
MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry) {
    return invoke(type, key, MetaArgs{1, &registry, ecs::Entity{0}, 0, nullptr});
}

MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry, ecs::Entity entity) {
    return invoke(type, key, MetaArgs{2, &registry, entity, 0, nullptr});
}

MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry, ecs::Entity entity,
                            lua_State* L) {
    return invoke(type, key, MetaArgs{3, &registry, entity, 0, L});
}

MetaAny invokeComponentMeta(ecs::TypeId type, std::uint32_t key, ecs::Registry& registry, ecs::Entity entity, int value,
                            lua_State* L) {
    return invoke(type, key, MetaArgs{4, &registry, entity, value, L});
}

// Explicit instantiations, so the templates defined here can be used from other files for each of
// the fifteen types.
#define KLAV_BRIDGE_TYPE(T)                                                                                            \
    template void registerComponentMeta<T>();                                                                          \
    template std::uint32_t metaSize<T>(ecs::Registry&);                                                                \
    template MetaAny metaEmplace<T>(ecs::Registry&, ecs::Entity, int, lua_State*);                                     \
    template MetaAny metaGet<T>(ecs::Registry&, ecs::Entity, lua_State*);                                              \
    template bool metaHas<T>(ecs::Registry&, ecs::Entity);                                                             \
    template void metaClear<T>(ecs::Registry&);                                                                        \
    template std::uint32_t metaRemove<T>(ecs::Registry&, ecs::Entity);

KLAV_BRIDGE_TYPE(HealthComponent)
KLAV_BRIDGE_TYPE(LocationComponent)
KLAV_BRIDGE_TYPE(RenderComponent)
KLAV_BRIDGE_TYPE(PhysicsComponent)
KLAV_BRIDGE_TYPE(WeaponTemplate)
KLAV_BRIDGE_TYPE(Weapon)
KLAV_BRIDGE_TYPE(WeaponsComponent)
KLAV_BRIDGE_TYPE(ScoreComponent)
KLAV_BRIDGE_TYPE(CollisionComponent)
KLAV_BRIDGE_TYPE(PlayerComponent)
KLAV_BRIDGE_TYPE(TargetComponent)
KLAV_BRIDGE_TYPE(NameComponent)
KLAV_BRIDGE_TYPE(TimeComponent)
KLAV_BRIDGE_TYPE(ArtifactComponent)
KLAV_BRIDGE_TYPE(HudComponent)

#undef KLAV_BRIDGE_TYPE

} // namespace lua
