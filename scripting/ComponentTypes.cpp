/*
 * Exposes the component types to Lua in two forms: Lua-owned values, built in place in a ValueBox
 * and finalised by __gc when they have a destructor, and references, which hold a root (a value
 * box, or a registry and entity) and re-resolve their target on every access, optionally down to a
 * field or a weapons-list element. Each TypeDesc gives a type's name, factory arity and field
 * table; registerComponentType turns it into a global type table, two metatables and interned
 * field names kept in StateData. Field writes convert the Lua value first, then find and change
 * the target with no Lua code between.
 */
#include "scripting/ComponentTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "scripting/RegistryModule.h"

namespace lua {

// ----- factories -----

HealthComponent makeHealthComponent(int health) {
    // Both flags are set explicitly, so a new component starts neither destroyed nor invincible.
    HealthComponent c;
    c.health = health;
    c.destroyed = false;
    c.invincible = false;
    return c;
}
LocationComponent makeLocationComponent() { return LocationComponent{}; }
RenderComponent makeRenderComponent(Model* model) {
    RenderComponent c;
    c.model = model;
    return c;
}
PhysicsComponent makePhysicsComponent() { return PhysicsComponent{}; }
WeaponTemplate makeWeaponTemplate() { return WeaponTemplate{}; }
Weapon makeWeapon() { return Weapon{}; }
WeaponsComponent makeWeaponsComponent() { return WeaponsComponent{}; }
ScoreComponent makeScoreComponent(int score) {
    ScoreComponent c;
    c.score = score;
    return c;
}
CollisionComponent makeCollisionComponent(int damageOnCollision, int ownClass, int relevantClasses) {
    CollisionComponent c;
    c.damageOnCollision = damageOnCollision;
    // Only the low byte of each class argument is kept: 0x1234 becomes 0x34.
    c.ownClass = static_cast<CollisionClass>(ownClass & 0xFF);
    c.relevantClasses = static_cast<std::uint8_t>(relevantClasses & 0xFF);
    return c;
}
PlayerComponent makePlayerComponent(int playerNumber, int score) {
    PlayerComponent c;
    c.playerNumber = playerNumber;
    c.score = score;
    return c;
}
TargetComponent makeTargetComponent() { return TargetComponent{}; }
NameComponent makeNameComponent(std::string name) {
    NameComponent c;
    c.name = std::move(name);
    return c;
}
TimeComponent makeTimeComponent(float total, float frameTime) {
    TimeComponent c;
    c.elapsedTimeTotal = total;
    c.elapsedTimeSinceLastFrame = frameTime;
    return c;
}
ArtifactComponent makeArtifactComponent(int uses) {
    ArtifactComponent c;
    c.uses = uses;
    return c;
}
HudComponent makeHudComponent(int forPlayer, int height, int width) {
    HudComponent c;
    c.forPlayer = forPlayer;
    c.height = height;
    c.width = width;
    return c;
}
// A Weapon without a template yields a default WeaponTemplate.
WeaponTemplate weaponTemplateCopy(Weapon weapon) {
    return weapon.weaponTemplate ? *weapon.weaponTemplate : WeaponTemplate{};
}

namespace {

// ----- blocks behind the Lua objects -----

template <typename T>
struct ValueBox {
    bool alive; // false before construction and after finalisation
    // Raw bytes the T is placement-constructed in; the userdata holds no T until alive turns true.
    alignas(T) unsigned char storage[sizeof(T)];
    // Laundered because the T was created by placement new in byte storage.
    T* get() { return std::launder(reinterpret_cast<T*>(storage)); }
};

// Value roots are ValueBoxes; Stored roots are a registry box plus an entity id.
enum class RootKind : std::uint8_t { Value, Stored };

// Where a reference leads: a Lua-owned value or a stored component, then maybe a
// field or a list element inside it. Plain data; the user value of the Lua object
// keeps the root's Lua object (value or registry) alive.
struct RefData {
    // Maps this data to the target's address, or nullptr once the target is gone.
    void* (*resolve)(const RefData&);
    void* root; // ValueBox<Owner>* or RegistryBox*
    // The full entity id of a Stored root, in integral form; unused for values.
    std::uint32_t entity;
    // The element's 0-based position, read only by resolveWeaponElement.
    std::uint32_t index;
    RootKind kind;
};

// A non-owning pointer; which kind it points to is known only from the metatable.
struct HandleBox {
    void* pointer;
};

// The metatable slot of each kind of object (StateData).
template <typename T>
constexpr int valueSlot = firstValueMeta + componentTypeIndex<T>();
// Value and reference forms of one type use distinct slots, which is how toComponent tells them
// apart.
template <typename T>
constexpr int refSlot = firstRefMeta + componentTypeIndex<T>();
// Any type other than mat4 and vec3 maps to the quat slot, so this is used only where isEmbedded
// holds.
template <typename F>
constexpr int embeddedSlot = std::is_same_v<F, glm::mat4>   ? mat4Meta
                             : std::is_same_v<F, glm::vec3> ? vec3Meta
                                                            : quatMeta;
// Model handles get their own slot; every other handle type shares the body slot.
template <typename P>
constexpr int handleSlot = std::is_same_v<P, Model> ? modelHandleMeta : bodyHandleMeta;

using WeaponList = std::vector<Weapon>;

template <typename O>
O* resolveRoot(const RefData& ref) {
    // A value root counts as gone once its finaliser has run or when its constructor never
    // finished.
    if (ref.kind == RootKind::Value) {
        auto* box = static_cast<ValueBox<O>*>(ref.root);
        return box->alive ? box->get() : nullptr;
    }
    auto* box = static_cast<RegistryBox*>(ref.root);
    // The whole id, not its index: once the entity is gone, the index may be another's.
    const ecs::Entity entity{ref.entity};
    // A registry box whose registry is null, a dead entity and an entity without O all resolve to
    // nullptr.
    return box->registry && box->registry->valid(entity) ? box->registry->try_get<O>(entity) : nullptr;
}

template <typename O>
void* resolveSelf(const RefData& ref) {
    return resolveRoot<O>(ref);
}

// Splits a pointer-to-member type: for &HealthComponent::health, Owner is HealthComponent and
// Field is the type of health.
template <typename>
struct MemberOf;
template <typename O, typename F>
struct MemberOf<F O::*> {
    using Owner = O;
    using Field = F;
};
template <auto M>
using OwnerOf = typename MemberOf<decltype(M)>::Owner;
template <auto M>
using FieldOf = typename MemberOf<decltype(M)>::Field;

template <auto M>
void* resolveMember(const RefData& ref) {
    // The owner is resolved on every access, so a field reference follows its component even if
    // its storage moves, and fails once it is removed.
    OwnerOf<M>* owner = resolveRoot<OwnerOf<M>>(ref);
    return owner ? &(owner->*M) : nullptr;
}

// Elements are found by position in the list on every access.
void* resolveWeaponElement(const RefData& ref) {
    WeaponsComponent* owner = resolveRoot<WeaponsComponent>(ref);
    // A reference to element 3 of a list since cut to two weapons resolves to nothing rather than
    // past the end.
    if (!owner || ref.index >= owner->weapons.size()) {
        return nullptr;
    }
    return &owner->weapons[ref.index];
}

template <typename T>
struct TypeDesc;

// The block lua_newuserdata returns may be less aligned than some types need; luaL_error then
// raises instead of handing back a misaligned block.
void* newUserdata(lua_State* L, std::size_t size, std::size_t alignment, const char* name) {
    void* block = lua_newuserdata(L, size);
    if (reinterpret_cast<std::uintptr_t>(block) % alignment != 0) {
        luaL_error(L, "cannot properly align memory for '%s'", name);
    }
    return block;
}

// Leaves the new reference on top of the stack, its metatable set from the slot.
RefData* newRef(lua_State* L, const RefData& data, int slot, const char* name) {
    auto* ref = static_cast<RefData*>(newUserdata(L, sizeof(RefData), alignof(RefData), name));
    *ref = data;
    pushMetatable(L, slot);
    lua_setmetatable(L, -2);
    return ref;
}

// A child (field or list) of the value or root reference of O at idx; its user
// value is the parent's anchor, so a Lua-owned parent stays alive with it.
template <typename O>
void pushChildOf(lua_State* L, int idx, int slot, void* (*resolve)(const RefData&), const char* name) {
    // Made absolute because the pushes below would shift a relative index.
    idx = lua_absindex(L, idx);
    RefData data{resolve, nullptr, 0, 0, RootKind::Value};
    // A value parent is its own anchor; a reference parent passes on its root and its anchor, so a
    // child anchors to the root's object, not to the parent reference.
    if (void* box = toUserdata(L, idx, valueSlot<O>)) {
        data.root = box;
        lua_pushvalue(L, idx);
    } else {
        // A root reference is expected here: its root, kind and entity are copied, while resolve
        // and index are the child's own.
        const auto* parent = static_cast<const RefData*>(lua_touserdata(L, idx));
        data.root = parent->root;
        data.kind = parent->kind;
        data.entity = parent->entity;
        lua_getuservalue(L, idx);
    }
    newRef(L, data, slot, name);
    // Stack: anchor, new ref; insert puts the ref below the anchor, and setuservalue pops the
    // anchor into it, leaving the ref on top.
    lua_insert(L, -2);
    lua_setuservalue(L, -2);
}

// An element reference of the list reference at idx.
void pushElement(lua_State* L, int idx, std::uint32_t index) {
    idx = lua_absindex(L, idx);
    // Copies root, kind and entity from the list reference and shares its anchor, so an element
    // keeps the same owner alive.
    RefData data = *static_cast<const RefData*>(lua_touserdata(L, idx));
    data.resolve = &resolveWeaponElement;
    data.index = index;
    lua_getuservalue(L, idx);
    newRef(L, data, refSlot<Weapon>, "Weapon");
    lua_insert(L, -2);
    lua_setuservalue(L, -2);
}

// What making a value with something to free, or a registry, says while the state closes.
void parkCreationRefusal(const char* name) {
    char text[128];
    const int len = std::snprintf(text, sizeof text, "cannot create a %s while the game is shutting down", name);
    setPendingError(text, len > 0 ? static_cast<std::size_t>(len) : 0u);
}

template <typename T>
ValueBox<T>* newValueBox(lua_State* L) {
    auto* box = static_cast<ValueBox<T>*>(newUserdata(L, sizeof(ValueBox<T>), alignof(ValueBox<T>), TypeDesc<T>::name));
    // Starts not alive, so a constructor that throws leaves a box the finaliser and resolveRoot
    // both treat as gone.
    box->alive = false;
    pushMetatable(L, valueSlot<T>);
    lua_setmetatable(L, -2);
    return box;
}

// Pushes a new Lua-owned T built by make(); -1 with the error parked when it threw.
template <typename T, typename Make>
int pushNewValue(lua_State* L, Make&& make) {
    // Only types with a destructor are refused while closing; trivially destructible values are
    // still made.
    if constexpr (!std::is_trivially_destructible_v<T>) {
        if (closing(L)) {
            parkCreationRefusal(TypeDesc<T>::name);
            return -1;
        }
    }
    ValueBox<T>* box = newValueBox<T>(L);
    // runGuarded yields -1 when make or the constructor threw, with the error parked for
    // raisePendingError.
    return runGuarded([&] {
        ::new (static_cast<void*>(box->storage)) T(make());
        box->alive = true;
        return 1;
    });
}

template <typename P>
void pushHandle(lua_State* L, P* pointer) {
    auto* box = static_cast<HandleBox*>(newUserdata(L, sizeof(HandleBox), alignof(HandleBox), "handle"));
    box->pointer = pointer;
    pushMetatable(L, handleSlot<P>);
    lua_setmetatable(L, -2);
}

// Names the Lua type of argument 1 in the message; luaL_error does not return.
int raiseBadSelf(lua_State* L, const char* name) {
    return luaL_error(L, "bad 'self' argument: %s expected, got %s", name, luaL_typename(L, 1));
}

int raiseGone(lua_State* L, const char* name) { return luaL_error(L, "reference to a %s that no longer exists", name); }

// 0 stands for no template.
std::uint32_t templateId(const Weapon& w) {
    return w.weaponTemplate ? static_cast<std::uint32_t>(w.weaponTemplate->id) : 0u;
}

// Templates compare by id, so Weapons with distinct template objects of the same id, equal ammo
// and equal active count as the same.
bool sameWeapon(const Weapon& a, const Weapon& b) {
    return templateId(a) == templateId(b) && a.ammo == b.ammo && a.active == b.active;
}

// ----- fields -----

constexpr const char* wrongHandle = "expected a handle of the same kind, or nil";
constexpr const char* wrongEmbedded = "expected a value read from a field of the same kind";
constexpr const char* goneEmbedded = "the field that value was read from no longer exists";
constexpr const char* wrongList = "expected a weapons list or a table of Weapon values";
constexpr const char* goneList = "the weapons list that value was read from no longer exists";
constexpr const char* goneWeapon = "the table holds a reference to a Weapon that no longer exists";

// WrongType when idx holds no list reference, Gone when it holds one whose owner no longer
// resolves.
WeaponList* toList(lua_State* L, int idx, ObjectStatus* status) {
    auto* ref = static_cast<RefData*>(toUserdata(L, idx, listMeta));
    if (!ref) {
        *status = ObjectStatus::WrongType;
        return nullptr;
    }
    // The resolve is the list field's resolveMember, going back through the owning component.
    auto* list = static_cast<WeaponList*>(ref->resolve(*ref));
    *status = list ? ObjectStatus::Ok : ObjectStatus::Gone;
    return list;
}

// Copies of the weapons of a list reference or of a table's elements 1.. up to the
// first nil; nothing is written on failure.
const char* readWeaponList(lua_State* L, int idx, WeaponList& out) {
    ObjectStatus status;
    if (WeaponList* source = toList(L, idx, &status)) {
        out = *source;
        return nullptr;
    }
    if (status == ObjectStatus::Gone) {
        return goneList;
    }
    // A reference of another kind is neither a list nor a table and is refused here.
    if (lua_type(L, idx) != LUA_TTABLE) {
        return wrongList;
    }
    // Raw reads run no __index; the copy stops at the first nil, so {w1, w2, nil, w4} yields two
    // weapons.
    for (lua_Integer i = 1;; ++i) {
        lua_rawgeti(L, idx, i);
        if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            return nullptr;
        }
        // Each element may be a Weapon value or a reference; a gone reference stops the copy with
        // its own reason.
        const Weapon* weapon = toComponent<Weapon>(L, -1, &status);
        lua_pop(L, 1);
        if (!weapon) {
            return status == ObjectStatus::Gone ? goneWeapon : wrongList;
        }
        out.push_back(*weapon);
    }
}

// Outcomes of a field write besides success (nullptr) and a refusal reason.
constexpr const char* selfGone = "self gone";
// Sentinels compared by address, not by text, so they cannot collide with a refusal reason.
constexpr const char* threw = "threw";

// The T of a value or a reference at idx, whose form the caller has checked; nullptr
// when it is gone.
template <typename T>
T* objectAt(lua_State* L, int idx, bool reference) {
    // A reference goes through its own resolve, so a Weapon element reference yields the Weapon
    // inside its list.
    if (reference) {
        const auto* ref = static_cast<const RefData*>(lua_touserdata(L, idx));
        return static_cast<T*>(ref->resolve(*ref));
    }
    // The caller has checked the metatable, so this userdata is a ValueBox<T>.
    auto* box = static_cast<ValueBox<T>*>(lua_touserdata(L, idx));
    return box->alive ? box->get() : nullptr;
}

template <typename T>
struct FieldDesc {
    const char* name;
    // Pushes the field and returns 1; selfIdx is where the owner sits, for children that need its
    // anchor.
    int (*read)(lua_State* L, T& object, int selfIdx);
    // Writes the field of the object at selfIdx (a value, or a reference) from the
    // value at valueIdx. nullptr when written; a reason, selfGone or threw (error
    // parked) otherwise, with nothing written. Raises nothing: the caller reports.
    const char* (*write)(lua_State* L, int selfIdx, int valueIdx, bool reference);
};

template <typename F>
constexpr bool isEmbedded = std::is_same_v<F, glm::mat4> || std::is_same_v<F, glm::vec3> ||
                            std::is_same_v<F, glm::quat>;

// The name newUserdata reports when it cannot align the reference block.
template <typename F>
constexpr const char* embeddedName() {
    if constexpr (std::is_same_v<F, glm::mat4>) {
        return "mat4";
    } else if constexpr (std::is_same_v<F, glm::vec3>) {
        return "vec3";
    } else {
        return "quat";
    }
}

template <auto M>
int readField(lua_State* L, OwnerOf<M>& object, int selfIdx) {
    using F = FieldOf<M>;
    F& field = object.*M;
    // Whole-number fields, 8-bit ones included, come out as Lua integers.
    if constexpr (std::is_same_v<F, int> || std::is_same_v<F, std::uint8_t>) {
        lua_pushinteger(L, field);
    } else if constexpr (std::is_same_v<F, CollisionClass>) {
        // The enumeration goes out as its 32-bit integer value.
        lua_pushinteger(L, static_cast<std::int32_t>(field));
    } else if constexpr (std::is_same_v<F, float>) {
        lua_pushnumber(L, field);
    } else if constexpr (std::is_same_v<F, bool>) {
        lua_pushboolean(L, field);
    } else if constexpr (std::is_same_v<F, std::string>) {
        // Copied before the push can run a collection step.
        lua_pushlstring(L, field.data(), field.size());
    } else if constexpr (std::is_same_v<F, const char*>) {
        // A null text reads as nil.
        if (field) {
            lua_pushstring(L, field);
        } else {
            lua_pushnil(L);
        }
    } else if constexpr (std::is_pointer_v<F>) {
        // Other pointers become non-owning handles; each read makes a new handle object, and null
        // reads as nil.
        F pointer = field;
        if (pointer) {
            pushHandle(L, pointer);
        } else {
            lua_pushnil(L);
        }
    } else if constexpr (isEmbedded<F>) {
        // Not a copy: the result is a reference to the field that reads the live value, and
        // assigning it to another field of the same kind copies the value at that moment.
        pushChildOf<OwnerOf<M>>(L, selfIdx, embeddedSlot<F>, &resolveMember<M>, embeddedName<F>());
    } else {
        static_assert(std::is_same_v<F, WeaponList>);
        // The list is likewise a reference, whose methods change the component's own weapons.
        pushChildOf<OwnerOf<M>>(L, selfIdx, listMeta, &resolveMember<M>, "weapons");
    }
    return 1;
}

// Finds the object at selfIdx and hands its field to assign. Runs no Lua code: the
// value has been converted before, so nothing can move or free the component
// between finding it and writing it.
template <auto M, typename Assign>
const char* assignField(lua_State* L, int selfIdx, bool reference, Assign&& assign) {
    const char* outcome = nullptr;
    // runGuarded catches what assign throws, as from a string or vector allocation, and the write
    // reports threw.
    if (runGuarded([&] {
            OwnerOf<M>* object = objectAt<OwnerOf<M>>(L, selfIdx, reference);
            // A target that no longer resolves writes nothing and reports selfGone.
            outcome = object ? assign(object->*M) : selfGone;
            return 0;
        }) < 0) {
        return threw;
    }
    return outcome;
}

template <auto M>
const char* writeField(lua_State* L, int selfIdx, int valueIdx, bool reference) {
    using F = FieldOf<M>;
    // First the conversion, which may run Lua code (a number made text allocates).
    if constexpr (std::is_same_v<F, int> || std::is_same_v<F, CollisionClass>) {
        // Each conversion happens here, before assignField finds the component.
        const std::int32_t value = toInt(L, valueIdx);
        return assignField<M>(L, selfIdx, reference, [value](F& field) -> const char* {
            field = static_cast<F>(value);
            return nullptr;
        });
    } else if constexpr (std::is_same_v<F, std::uint8_t>) {
        // Only the low 8 bits survive: 300 becomes 44.
        const auto value = static_cast<std::uint8_t>(integerBits(L, valueIdx) & 0xFFu);
        return assignField<M>(L, selfIdx, reference, [value](F& field) -> const char* {
            field = value;
            return nullptr;
        });
    } else if constexpr (std::is_same_v<F, float>) {
        const float value = toFloat(L, valueIdx);
        return assignField<M>(L, selfIdx, reference, [value](F& field) -> const char* {
            field = value;
            return nullptr;
        });
    } else if constexpr (std::is_same_v<F, bool>) {
        const bool value = lua_toboolean(L, valueIdx) != 0;
        return assignField<M>(L, selfIdx, reference, [value](F& field) -> const char* {
            field = value;
            return nullptr;
        });
    } else if constexpr (std::is_same_v<F, std::string>) {
        // The text stays valid while the value stays in its stack slot.
        std::size_t len = 0;
        const char* text = toText(L, valueIdx, &len);
        return assignField<M>(L, selfIdx, reference, [text, len](F& field) -> const char* {
            field.assign(text, len);
            return nullptr;
        });
    } else if constexpr (std::is_same_v<F, const char*>) {
        // The row's text must outlive every copy; no Lua string does.
        return readOnlyVariable;
    } else if constexpr (std::is_pointer_v<F>) {
        using P = std::remove_pointer_t<F>;
        P* value = nullptr;
        // nil clears the pointer; a handle of the other kind is refused by its metatable slot.
        if (!lua_isnil(L, valueIdx)) {
            auto* handle = static_cast<HandleBox*>(toUserdata(L, valueIdx, handleSlot<P>));
            if (!handle) {
                return wrongHandle;
            }
            value = static_cast<P*>(handle->pointer);
        }
        return assignField<M>(L, selfIdx, reference, [value](F& field) -> const char* {
            field = value;
            return nullptr;
        });
    } else if constexpr (isEmbedded<F>) {
        // The source must be a reference read from a field of the same embedded type; it is
        // resolved only inside the guard.
        auto* source = static_cast<RefData*>(toUserdata(L, valueIdx, embeddedSlot<F>));
        if (!source) {
            return wrongEmbedded;
        }
        return assignField<M>(L, selfIdx, reference, [source](F& field) -> const char* {
            // Resolved after self, with no Lua code between, so both addresses are current when
            // the copy is made.
            const F* from = static_cast<const F*>(source->resolve(*source));
            if (!from) {
                return goneEmbedded;
            }
            field = *from;
            return nullptr;
        });
    } else {
        static_assert(std::is_same_v<F, WeaponList>);
        // The form check comes first, so a wrong type gets its own reason before any stack growth.
        if (!toUserdata(L, valueIdx, listMeta) && lua_type(L, valueIdx) != LUA_TTABLE) {
            return wrongList;
        }
        // readWeaponList needs a few slots and must not have to grow the stack.
        if (!lua_checkstack(L, 4)) {
            // A stack that cannot grow is reported with the same wrong-list reason.
            return wrongList;
        }
        // The whole copy is built before assigning, so a refused table leaves the field as it was,
        // and assigning a list to itself copies it first.
        return assignField<M>(L, selfIdx, reference, [L, valueIdx](F& field) -> const char* {
            // Only raw reads and metatable looks: no Lua code runs while the copy is made.
            WeaponList copy;
            if (const char* reason = readWeaponList(L, valueIdx, copy)) {
                return reason;
            }
            field = std::move(copy);
            return nullptr;
        });
    }
}

// Binds one member pointer's read and write; the order of entries in each TypeDesc's fields is the
// index fieldIndex returns.
template <auto M>
constexpr FieldDesc<OwnerOf<M>> field(const char* name) {
    return {name, &readField<M>, &writeField<M>};
}

// ----- the fifteen types -----

bool always(lua_State*, int) { return true; }

// Each TypeDesc: arity is the exact count of factory arguments after the type table, accepts
// checks the first of them, make reads them from index a on, and fields lists what instances
// expose.
template <>
struct TypeDesc<HealthComponent> {
    static constexpr const char* name = "HealthComponent";
    static constexpr int arity = 1;
    static constexpr auto accepts = &always;
    static HealthComponent make(lua_State* L, int a) { return makeHealthComponent(toInt(L, a)); }
    static constexpr FieldDesc<HealthComponent> fields[] = {
        field<&HealthComponent::health>("health"),
        field<&HealthComponent::invincible>("invincible"),
        field<&HealthComponent::destroyed>("destroyed"),
    };
};

template <>
struct TypeDesc<LocationComponent> {
    static constexpr const char* name = "LocationComponent";
    static constexpr int arity = 0;
    static constexpr auto accepts = &always;
    static LocationComponent make(lua_State*, int) { return makeLocationComponent(); }
    static constexpr FieldDesc<LocationComponent> fields[] = {
        field<&LocationComponent::globalTransform>("globalTransform"),
    };
};

template <>
struct TypeDesc<RenderComponent> {
    static constexpr const char* name = "RenderComponent";
    static constexpr int arity = 1;
    // Only a model handle or nil is taken; make turns nil into a null model.
    static bool accepts(lua_State* L, int a) { return lua_isnil(L, a) || toUserdata(L, a, modelHandleMeta) != nullptr; }
    static RenderComponent make(lua_State* L, int a) {
        auto* handle = static_cast<HandleBox*>(toUserdata(L, a, modelHandleMeta));
        return makeRenderComponent(handle ? static_cast<Model*>(handle->pointer) : nullptr);
    }
    static constexpr FieldDesc<RenderComponent> fields[] = {
        field<&RenderComponent::model>("model"),
    };
};

template <>
struct TypeDesc<PhysicsComponent> {
    static constexpr const char* name = "PhysicsComponent";
    static constexpr int arity = 0;
    static constexpr auto accepts = &always;
    static PhysicsComponent make(lua_State*, int) { return makePhysicsComponent(); }
    static constexpr FieldDesc<PhysicsComponent> fields[] = {
        field<&PhysicsComponent::actor>("actor"),
        field<&PhysicsComponent::accumulatedForce>("accumulatedForce"),
        field<&PhysicsComponent::accumulatedTorque>("accumulatedTorque"),
        field<&PhysicsComponent::propulsionPower>("propulsionPower"),
    };
};

template <>
struct TypeDesc<WeaponTemplate> {
    static constexpr const char* name = "WeaponTemplate";
    static constexpr int arity = 0;
    static constexpr auto accepts = &always;
    static WeaponTemplate make(lua_State*, int) { return makeWeaponTemplate(); }
    static constexpr FieldDesc<WeaponTemplate> fields[] = {
        field<&WeaponTemplate::id>("id"),
        field<&WeaponTemplate::name>("name"),
        field<&WeaponTemplate::limitedAmmo>("limitedAmmo"),
        field<&WeaponTemplate::damage>("damage"),
        field<&WeaponTemplate::projectileSpeed>("projectileSpeed"),
    };
};

template <>
struct TypeDesc<Weapon> {
    static constexpr const char* name = "Weapon";
    static constexpr int arity = 0;
    static constexpr auto accepts = &always;
    static Weapon make(lua_State*, int) { return makeWeapon(); }
    static constexpr FieldDesc<Weapon> fields[] = {
        field<&Weapon::active>("active"),
        field<&Weapon::ammo>("ammo"),
    };
};

template <>
struct TypeDesc<WeaponsComponent> {
    static constexpr const char* name = "WeaponsComponent";
    static constexpr int arity = 0;
    static constexpr auto accepts = &always;
    static WeaponsComponent make(lua_State*, int) { return makeWeaponsComponent(); }
    static constexpr FieldDesc<WeaponsComponent> fields[] = {
        field<&WeaponsComponent::weapons>("weapons"),
    };
};

template <>
struct TypeDesc<ScoreComponent> {
    static constexpr const char* name = "ScoreComponent";
    static constexpr int arity = 1;
    static constexpr auto accepts = &always;
    static ScoreComponent make(lua_State* L, int a) { return makeScoreComponent(toInt(L, a)); }
    static constexpr FieldDesc<ScoreComponent> fields[] = {
        field<&ScoreComponent::score>("score"),
    };
};

template <>
struct TypeDesc<CollisionComponent> {
    static constexpr const char* name = "CollisionComponent";
    static constexpr int arity = 3;
    static constexpr auto accepts = &always;
    // Called with a = 2, so the three arguments are at indexes 2, 3 and 4.
    static CollisionComponent make(lua_State* L, int a) {
        return makeCollisionComponent(toInt(L, a), toInt(L, a + 1), toInt(L, a + 2));
    }
    static constexpr FieldDesc<CollisionComponent> fields[] = {
        field<&CollisionComponent::damageOnCollision>("damageOnCollision"),
        field<&CollisionComponent::ownClass>("ownClass"),
        field<&CollisionComponent::relevantClasses>("relevantClasses"),
    };
};

template <>
struct TypeDesc<PlayerComponent> {
    static constexpr const char* name = "PlayerComponent";
    static constexpr int arity = 2;
    static constexpr auto accepts = &always;
    static PlayerComponent make(lua_State* L, int a) { return makePlayerComponent(toInt(L, a), toInt(L, a + 1)); }
    static constexpr FieldDesc<PlayerComponent> fields[] = {
        field<&PlayerComponent::playerNumber>("playerNumber"),
        field<&PlayerComponent::score>("score"),
        field<&PlayerComponent::integralRollError>("integralRollError"),
        field<&PlayerComponent::derivativeRollError>("derivativeRollError"),
        field<&PlayerComponent::lookVector>("lookVector"),
        field<&PlayerComponent::integralLookError>("integralLookError"),
        field<&PlayerComponent::derivativeLookError>("derivativeLookError"),
    };
};

template <>
struct TypeDesc<TargetComponent> {
    static constexpr const char* name = "TargetComponent";
    static constexpr int arity = 0;
    static constexpr auto accepts = &always;
    static TargetComponent make(lua_State*, int) { return makeTargetComponent(); }
    static constexpr FieldDesc<TargetComponent> fields[] = {
        field<&TargetComponent::enabled>("enabled"),
    };
};

template <>
struct TypeDesc<NameComponent> {
    static constexpr const char* name = "NameComponent";
    static constexpr int arity = 1;
    static constexpr auto accepts = &always;
    static NameComponent make(lua_State* L, int a) {
        std::size_t len = 0;
        // The text is copied with its length, so embedded zero bytes are kept.
        const char* text = toText(L, a, &len);
        return makeNameComponent(std::string(text, len));
    }
    static constexpr FieldDesc<NameComponent> fields[] = {
        field<&NameComponent::name>("name"),
    };
};

template <>
struct TypeDesc<TimeComponent> {
    static constexpr const char* name = "TimeComponent";
    static constexpr int arity = 2;
    static constexpr auto accepts = &always;
    static TimeComponent make(lua_State* L, int a) { return makeTimeComponent(toFloat(L, a), toFloat(L, a + 1)); }
    static constexpr FieldDesc<TimeComponent> fields[] = {
        field<&TimeComponent::elapsedTimeTotal>("elapsedTimeTotal"),
        field<&TimeComponent::elapsedTimeSinceLastFrame>("elapsedTimeSinceLastFrame"),
    };
};

template <>
struct TypeDesc<ArtifactComponent> {
    static constexpr const char* name = "ArtifactComponent";
    static constexpr int arity = 1;
    static constexpr auto accepts = &always;
    static ArtifactComponent make(lua_State* L, int a) { return makeArtifactComponent(toInt(L, a)); }
    static constexpr FieldDesc<ArtifactComponent> fields[] = {
        field<&ArtifactComponent::luaEffect>("luaEffect"),
        field<&ArtifactComponent::uses>("uses"),
    };
};

template <>
struct TypeDesc<HudComponent> {
    static constexpr const char* name = "HudComponent";
    static constexpr int arity = 3;
    static constexpr auto accepts = &always;
    static HudComponent make(lua_State* L, int a) {
        return makeHudComponent(toInt(L, a), toInt(L, a + 1), toInt(L, a + 2));
    }
    static constexpr FieldDesc<HudComponent> fields[] = {
        field<&HudComponent::forPlayer>("forPlayer"),
        field<&HudComponent::health>("health"),
        field<&HudComponent::ammo>("ammo"),
        field<&HudComponent::score>("score"),
        field<&HudComponent::fps>("fps"),
        field<&HudComponent::enginePower>("enginePower"),
        field<&HudComponent::height>("height"),
        field<&HudComponent::width>("width"),
        field<&HudComponent::visible>("visible"),
        field<&HudComponent::consoleVisible>("consoleVisible"),
    };
};

// ----- metamethods of values and references -----

// The field of T a key names, or -1: keys are compared as Lua keeps them (StateData).
template <typename T>
int fieldIndex(lua_State* L, const StateData* data) {
    // Only string keys can name fields; a number key falls through to the type table.
    if (lua_type(L, 2) != LUA_TSTRING) {
        return -1;
    }
    const char* key = lua_tostring(L, 2);
    const char* const* names = data->fieldNames[componentTypeIndex<T>()];
    for (int i = 0; i < static_cast<int>(std::size(TypeDesc<T>::fields)); ++i) {
        // Pointer comparison: short Lua strings are interned, and fieldNames holds the pointers of
        // the same names, so "health" on a HealthComponent gives 0.
        if (names[i] == key) {
            return i;
        }
    }
    return -1;
}

// Only Lua calls these, for an object of this very metatable, which scripts cannot
// reach; the metatable is compared all the same. It stays on the stack, below what
// the function returns.
template <typename T, bool Reference>
bool selfIsMine(lua_State* L, const StateData* data) {
    // lua_getmetatable pushes nothing and returns 0 for an object without one, failing the check.
    return lua_getmetatable(L, 1) && lua_topointer(L, -1) == data->meta[Reference ? refSlot<T> : valueSlot<T>];
}

// One per form. Upvalue 1: the type table.
template <typename T, bool Reference>
int objectIndex(lua_State* L) {
    using D = TypeDesc<T>;
    const StateData* data = stateData(L);
    const int field = fieldIndex<T>(L, data);
    // Checked on every call, as an object of another type would otherwise be read with this type's
    // layout.
    if (!selfIsMine<T, Reference>(L, data)) {
        return raiseBadSelf(L, D::name);
    }
    if (field < 0) {
        // Methods, `type_id`, `new` and whatever scripts added to the type table.
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(1));
        return 1;
    }
    // A field of a value that was finalised, or of a component since removed, raises instead of
    // reading.
    T* object = objectAt<T>(L, 1, Reference);
    if (!object) {
        return raiseGone(L, D::name);
    }
    // selfIdx 1 lets child references anchor to this object.
    return D::fields[field].read(L, *object, 1);
}

template <typename T, bool Reference>
int objectNewIndex(lua_State* L) {
    using D = TypeDesc<T>;
    const StateData* data = stateData(L);
    const int field = fieldIndex<T>(L, data);
    if (!selfIsMine<T, Reference>(L, data)) {
        return raiseBadSelf(L, D::name);
    }
    if (field < 0) {
        // Unknown keys are refused: no object takes new fields.
        return luaL_error(L, "%s", noNewIndex);
    }
    // Arguments of __newindex: object at 1, key at 2, value at 3.
    const char* outcome = D::fields[field].write(L, 1, 3, Reference);
    if (!outcome) {
        return 0;
    }
    // threw raises the parked exception text; selfGone, the read-only text and refusal reasons
    // each get their own message below.
    if (outcome == threw) {
        return raisePendingError(L);
    }
    if (outcome == selfGone) {
        return raiseGone(L, D::name);
    }
    if (outcome == readOnlyVariable) {
        return luaL_error(L, "%s", outcome);
    }
    return luaL_error(L, "cannot assign to '%s': %s", D::fields[field].name, outcome);
}

// Only for types with something to destroy; Lua calls it once per value.
template <typename T>
int valueGc(lua_State* L) {
    // alive goes false before the destructor, so a second call does nothing and later reads see
    // the value as gone.
    auto* box = static_cast<ValueBox<T>*>(lua_touserdata(L, 1));
    if (box && box->alive) {
        box->alive = false;
        box->get()->~T();
    }
    return 0;
}

// Returns upvalue 1, the type's id captured when the type was registered.
int typeIdFunction(lua_State* L) {
    lua_pushvalue(L, lua_upvalueindex(1));
    return 1;
}

template <typename T>
int callFactory(lua_State* L) {
    using D = TypeDesc<T>;
    // The __call metamethod gets the type table at index 1; CollisionComponent(1, 2, 3) has top 4
    // and three arguments, matching arity 3.
    if (lua_gettop(L) - 1 != D::arity || !D::accepts(L, 2)) {
        return luaL_error(L, "%s", noMatchingCall);
    }
    if (pushNewValue<T>(L, [&] { return D::make(L, 2); }) < 0) {
        return raisePendingError(L);
    }
    return 1;
}

// Upvalue 1: the type table, which a colon call passes first.
template <typename T>
int newDefault(lua_State* L) {
    const int count = lua_gettop(L);
    // Accepts T.new() and T:new() only; it default-constructs T rather than going through make.
    if (count > 1 || (count == 1 && !lua_rawequal(L, 1, lua_upvalueindex(1)))) {
        return luaL_error(L, "%s", noMatchingCall);
    }
    if (pushNewValue<T>(L, [] { return T{}; }) < 0) {
        return raisePendingError(L);
    }
    return 1;
}

// Weapon:template() returns a new Lua-owned copy of the weapon's template, a default one when it
// has none.
int weaponTemplateMethod(lua_State* L) {
    ObjectStatus status;
    const Weapon* weapon = toComponent<Weapon>(L, 1, &status);
    if (!weapon) {
        return status == ObjectStatus::Gone ? raiseGone(L, "Weapon") : raiseBadSelf(L, "Weapon");
    }
    // Copied before the new userdata is allocated, as that allocation can run a collection step.
    const Weapon copy = *weapon;
    if (pushNewValue<WeaponTemplate>(L, [&] { return weaponTemplateCopy(copy); }) < 0) {
        return raisePendingError(L);
    }
    return 1;
}

// ----- the weapons list -----

constexpr const char* listName = "weapons list";

// The list functions find the list, then use it without any call that allocates:
// what they convert reads no text and runs no metamethod, and a refusal raises
// without touching the list again.
WeaponList* selfList(lua_State* L) {
    ObjectStatus status;
    WeaponList* list = toList(L, 1, &status);
    if (!list) {
        if (status == ObjectStatus::Gone) {
            raiseGone(L, listName);
        }
        // luaL_error does not return, so the list below is not null.
        raiseBadSelf(L, listName);
    }
    return list;
}

// A 1-based position argument; false when it is no integer.
bool toPosition(lua_State* L, int idx, lua_Integer* position) {
    // lua_tointegerx also accepts a float with an integral value: 2.0 gives 2, 2.5 fails.
    int isNumber = 0;
    *position = lua_tointegerx(L, idx, &isNumber);
    return isNumber != 0;
}

// A copy of the weapon at idx; raises when it is none.
Weapon weaponArgument(lua_State* L, int idx) {
    ObjectStatus status;
    const Weapon* weapon = toComponent<Weapon>(L, idx, &status);
    if (!weapon) {
        if (status == ObjectStatus::Gone) {
            raiseGone(L, "Weapon");
        }
        luaL_error(L, "Weapon expected, got %s", luaL_typename(L, idx));
    }
    // A copy, so it stays valid whatever later calls do to the source.
    return *weapon;
}

int raiseOutOfRange(lua_State* L) { return luaL_error(L, "index out of range for 'weapons'"); }

// Position, then element or nil; shared by indexing, get and at.
int listGetAt(lua_State* L, int keyIdx) {
    WeaponList* list = selfList(L);
    lua_Integer position = 0;
    // Out of range reads nil rather than raising: on a two-weapon list, positions 0 and 3 both
    // give nil.
    if (!toPosition(L, keyIdx, &position) || position < 1 || static_cast<std::size_t>(position) > list->size()) {
        lua_pushnil(L);
        return 1;
    }
    pushElement(L, 1, static_cast<std::uint32_t>(position - 1));
    return 1;
}

// Assigning at 1..n replaces, at n + 1 appends; nil erases.
int listSetAt(lua_State* L, int keyIdx, int valueIdx) {
    WeaponList* list = selfList(L);
    lua_Integer position = 0;
    if (!toPosition(L, keyIdx, &position)) {
        return luaL_error(L, "%s", noNewIndex);
    }
    const auto size = static_cast<lua_Integer>(list->size());
    // Assigning nil erases; a position outside 1..n does nothing.
    if (lua_isnil(L, valueIdx)) {
        if (position >= 1 && position <= size) {
            list->erase(list->begin() + (position - 1));
        }
        return 0;
    }
    // The value is checked before the position, so a bad value raises its type error first.
    const Weapon weapon = weaponArgument(L, valueIdx);
    // For a list of two, positions 1 and 2 replace, 3 appends and 4 raises.
    if (position < 1 || position > size + 1) {
        return raiseOutOfRange(L);
    }
    // Guarded because growing or copying into the vector can throw.
    if (runGuarded([&] {
            if (position == size + 1) {
                list->push_back(weapon);
            } else {
                (*list)[static_cast<std::size_t>(position - 1)] = weapon;
            }
            return 0;
        }) < 0) {
        return raisePendingError(L);
    }
    return 0;
}

// Upvalue 1: the methods.
int listIndex(lua_State* L) {
    // Number keys go straight to listGetAt, which checks self itself.
    if (lua_type(L, 2) == LUA_TNUMBER) {
        return listGetAt(L, 2);
    }
    // Self is checked before answering other keys; anything but a string reads nil.
    selfList(L);
    if (lua_type(L, 2) == LUA_TSTRING) {
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(1));
        return 1;
    }
    lua_pushnil(L);
    return 1;
}

int listNewIndex(lua_State* L) {
    // Non-number keys are refused after checking self; numbers go to listSetAt.
    if (lua_type(L, 2) != LUA_TNUMBER) {
        selfList(L);
        return luaL_error(L, "%s", noNewIndex);
    }
    return listSetAt(L, 2, 3);
}

int listLength(lua_State* L) {
    lua_pushinteger(L, static_cast<lua_Integer>(selfList(L)->size()));
    return 1;
}

// The control value is the previous 1-based position, which is also the next 0-based one: from 0
// it yields 1 and the first element, and on a list of two it stops at 2.
int listNext(lua_State* L) {
    WeaponList* list = selfList(L);
    lua_Integer position = 0;
    // A non-integer control reads as 0.
    toPosition(L, 2, &position);
    if (position < 0 || static_cast<std::size_t>(position) >= list->size()) {
        lua_pushnil(L);
        return 1;
    }
    lua_pushinteger(L, position + 1);
    pushElement(L, 1, static_cast<std::uint32_t>(position));
    return 2;
}

int listPairs(lua_State* L) {
    selfList(L);
    lua_pushcfunction(L, &listNext);
    lua_pushvalue(L, 1);
    // The initial control value 0 starts the walk at the first element.
    lua_pushinteger(L, 0);
    return 3;
}

int listAdd(lua_State* L) {
    WeaponList* list = selfList(L);
    const Weapon weapon = weaponArgument(L, 2);
    if (runGuarded([&] {
            list->push_back(weapon);
            return 0;
        }) < 0) {
        return raisePendingError(L);
    }
    return 0;
}

int listInsert(lua_State* L) {
    WeaponList* list = selfList(L);
    lua_Integer position = 0;
    const bool isPosition = toPosition(L, 2, &position);
    const Weapon weapon = weaponArgument(L, 3);
    // Valid positions are 1 to n + 1; n + 1 appends.
    if (!isPosition || position < 1 || position > static_cast<lua_Integer>(list->size()) + 1) {
        return raiseOutOfRange(L);
    }
    if (runGuarded([&] {
            list->insert(list->begin() + (position - 1), weapon);
            return 0;
        }) < 0) {
        return raisePendingError(L);
    }
    return 0;
}

// Erasing out of range raises, unlike assigning nil, which ignores it.
int listErase(lua_State* L) {
    WeaponList* list = selfList(L);
    lua_Integer position = 0;
    if (!toPosition(L, 2, &position) || position < 1 || position > static_cast<lua_Integer>(list->size())) {
        return raiseOutOfRange(L);
    }
    // Later elements shift down, so element references past this position now resolve to the
    // weapon that followed them, and the last to nothing.
    list->erase(list->begin() + (position - 1));
    return 0;
}

// Element references into the emptied list then resolve to nothing.
int listClear(lua_State* L) {
    selfList(L)->clear();
    return 0;
}

// 0-based position of the first weapon equal to the argument, or -1.
lua_Integer findWeapon(lua_State* L) {
    const WeaponList* list = selfList(L);
    const Weapon weapon = weaponArgument(L, 2);
    // Linear scan from the front; the first match wins when equal weapons repeat.
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (sameWeapon((*list)[i], weapon)) {
            return static_cast<lua_Integer>(i);
        }
    }
    return -1;
}

int listFind(lua_State* L) {
    const lua_Integer found = findWeapon(L);
    if (found < 0) {
        lua_pushnil(L);
    } else {
        // find returns an element reference at the match; index_of returns its 1-based position.
        pushElement(L, 1, static_cast<std::uint32_t>(found));
    }
    return 1;
}

int listIndexOf(lua_State* L) {
    const lua_Integer found = findWeapon(L);
    if (found < 0) {
        lua_pushnil(L);
    } else {
        lua_pushinteger(L, found + 1);
    }
    return 1;
}

int listGet(lua_State* L) { return listGetAt(L, 2); }
int listSet(lua_State* L) { return listSetAt(L, 2, 3); }

int listSize(lua_State* L) { return listLength(L); }

int listEmpty(lua_State* L) {
    lua_pushboolean(L, selfList(L)->empty());
    return 1;
}

// Handles and embedded values expose no keys of their own: both index metamethods go to
// indexNothing and refuseNewIndex.
void opaqueMetatable(lua_State* L, int slot, const char* name) {
    newMetatable(L, slot, name);
    lua_pushcfunction(L, &indexNothing);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &refuseNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pop(L, 1);
}

// Metatables shared by several types: handles, embedded values, the list.
void ensureSharedMetatables(lua_State* L) {
    // The list metatable is made after the five others, so its slot being set stands for all six
    // and the call returns.
    if (stateData(L)->metaRef[listMeta] != LUA_NOREF) {
        return;
    }
    opaqueMetatable(L, modelHandleMeta, "Model");
    opaqueMetatable(L, bodyHandleMeta, "btRigidBody");
    opaqueMetatable(L, mat4Meta, "mat4");
    opaqueMetatable(L, vec3Meta, "vec3");
    opaqueMetatable(L, quatMeta, "quat");

    newMetatable(L, listMeta, "weapons");
    // "get" and "at" are the same function; "size" and __len share listLength.
    static const luaL_Reg methods[] = {
        {"add", &listAdd},   {"insert", &listInsert}, {"erase", &listErase},      {"clear", &listClear},
        {"find", &listFind}, {"get", &listGet},       {"set", &listSet},          {"at", &listGet},
        {"size", &listSize}, {"empty", &listEmpty},   {"index_of", &listIndexOf}, {nullptr, nullptr},
    };
    luaL_newlib(L, methods);
    // The method table becomes listIndex's upvalue 1, where string keys are looked up.
    lua_pushcclosure(L, &listIndex, 1);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, &listNewIndex);
    lua_setfield(L, -2, "__newindex");
    lua_pushcfunction(L, &listLength);
    lua_setfield(L, -2, "__len");
    lua_pushcfunction(L, &listPairs);
    lua_setfield(L, -2, "__pairs");
    lua_pop(L, 1);
}

// Only Weapon adds a method, template.
template <typename T>
void addMethods(lua_State*, int) {}

template <>
void addMethods<Weapon>(lua_State* L, int typeTable) {
    lua_pushcfunction(L, &weaponTemplateMethod);
    lua_setfield(L, typeTable, "template");
}

// The metatable of one form of T: its __index and __newindex, and for values with
// something to destroy, the finaliser.
template <typename T, bool Reference>
void objectMetatable(lua_State* L, int typeTable) {
    // Both forms share the type table as __index upvalue, so methods on it reach values and
    // references alike.
    newMetatable(L, Reference ? refSlot<T> : valueSlot<T>, TypeDesc<T>::name);
    lua_pushvalue(L, typeTable);
    lua_pushcclosure(L, (&objectIndex<T, Reference>), 1);
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, (&objectNewIndex<T, Reference>));
    lua_setfield(L, -2, "__newindex");
    // References own nothing and trivial values need no cleanup, so only values with a destructor
    // get __gc.
    if constexpr (!Reference && !std::is_trivially_destructible_v<T>) {
        lua_pushcfunction(L, &valueGc<T>);
        lua_setfield(L, -2, "__gc");
    }
    lua_pop(L, 1);
}

} // namespace

// Field names must be short strings for Lua (at most 40 bytes), which it keeps once.
template <typename T>
constexpr bool shortFieldNames() {
    // Called in a static_assert, so a longer name stops the build.
    for (const auto& f : TypeDesc<T>::fields) {
        if (std::char_traits<char>::length(f.name) > 40) {
            return false;
        }
    }
    return true;
}

// Per state, in order: shared metatables, the type table with type_id, a __call factory and new,
// the interned field names, both object metatables, then a registry reference and the global named
// after the type.
template <typename T>
void registerComponentType(lua_State* L) {
    using D = TypeDesc<T>;
    constexpr int k = componentTypeIndex<T>();
    constexpr std::size_t fieldCount = std::size(D::fields);
    // maxFieldCount bounds the per-type row of fieldNames that the loop below fills.
    static_assert(fieldCount <= maxFieldCount);
    static_assert(shortFieldNames<T>());
    StateData* data = stateData(L);
    ensureSharedMetatables(L);

    lua_newtable(L);
    const int typeTable = lua_gettop(L);
    // The id is an upvalue of a fresh closure, so each type has its own type_id function.
    lua_pushinteger(L, static_cast<lua_Integer>(ecs::typeId<T>()));
    lua_pushcclosure(L, &typeIdFunction, 1);
    // The closure's address is recorded with the type's id in StateData.
    data->typeIdFunctions[k] = lua_topointer(L, -1);
    data->typeIds[k] = ecs::typeId<T>();
    lua_setfield(L, typeTable, "type_id");

    // Calling the type table itself runs callFactory.
    lua_newtable(L);
    lua_pushcfunction(L, &callFactory<T>);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, typeTable);

    lua_pushvalue(L, typeTable);
    lua_pushcclosure(L, &newDefault<T>, 1);
    lua_setfield(L, typeTable, "new");
    addMethods<T>(L, typeTable);

    // The names, as Lua keeps them, anchored in a table of their own for the state's life.
    lua_createtable(L, static_cast<int>(fieldCount), 0);
    for (std::size_t i = 0; i < fieldCount; ++i) {
        lua_pushstring(L, D::fields[i].name);
        // The pointer stays valid while the string lives, which the table anchored just below
        // ensures.
        data->fieldNames[k][i] = lua_tostring(L, -1);
        lua_rawseti(L, -2, static_cast<lua_Integer>(i) + 1);
    }
    // The reference is dropped, so the names table stays in the registry until the state closes.
    luaL_ref(L, LUA_REGISTRYINDEX);

    objectMetatable<T, false>(L, typeTable);
    objectMetatable<T, true>(L, typeTable);
    lua_pushvalue(L, typeTable);
    // setglobal pops the type table after the registry reference keeps it.
    data->typeTableRefs[k] = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_setglobal(L, D::name);
}

template <typename T>
void pushComponentRef(lua_State* L, int owner, ecs::Entity entity) {
    // Absolute first, because newRef pushes and would shift a relative owner index.
    owner = lua_absindex(L, owner);
    auto* box = static_cast<RegistryBox*>(lua_touserdata(L, owner));
    // The entity is stored whole, so resolveRoot can tell a reused index from the original entity.
    newRef(L, RefData{&resolveSelf<T>, box, ecs::toIntegral(entity), 0, RootKind::Stored}, refSlot<T>,
           TypeDesc<T>::name);
    // The registry's own object, never one found by its address: a registry that a
    // finaliser brought back keeps its one object, whose finaliser then clears it.
    lua_pushvalue(L, owner);
    lua_setuservalue(L, -2);
}

template <typename T>
T* toComponent(lua_State* L, int idx, ObjectStatus* status) {
    *status = ObjectStatus::WrongType;
    const StateData* data = stateData(L);
    const void* meta = metatableOf(L, idx);
    bool reference = false;
    // The reference metatable is tried first; an object with neither form's metatable, or none,
    // stays WrongType.
    if (meta == data->meta[refSlot<T>]) {
        reference = true;
    } else if (meta != data->meta[valueSlot<T>] || !meta) {
        return nullptr;
    }
    // Gone when the reference no longer resolves or the value was finalised.
    T* object = objectAt<T>(L, idx, reference);
    *status = object ? ObjectStatus::Ok : ObjectStatus::Gone;
    return object;
}

// Used by the bridge to name the type in its error texts.
template <typename T>
const char* componentTypeName() {
    return TypeDesc<T>::name;
}

// T names a type in explicit instantiations, where it takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KLAV_COMPONENT_TYPE(T)                                                                                         \
    template void registerComponentType<T>(lua_State*);                                                                \
    template void pushComponentRef<T>(lua_State*, int, ecs::Entity);                                                   \
    template T* toComponent<T>(lua_State*, int, ObjectStatus*);                                                        \
    template const char* componentTypeName<T>();
// NOLINTEND(bugprone-macro-parentheses)

KLAV_COMPONENT_TYPE(HealthComponent)
KLAV_COMPONENT_TYPE(LocationComponent)
KLAV_COMPONENT_TYPE(RenderComponent)
KLAV_COMPONENT_TYPE(PhysicsComponent)
KLAV_COMPONENT_TYPE(WeaponTemplate)
KLAV_COMPONENT_TYPE(Weapon)
KLAV_COMPONENT_TYPE(WeaponsComponent)
KLAV_COMPONENT_TYPE(ScoreComponent)
KLAV_COMPONENT_TYPE(CollisionComponent)
KLAV_COMPONENT_TYPE(PlayerComponent)
KLAV_COMPONENT_TYPE(TargetComponent)
KLAV_COMPONENT_TYPE(NameComponent)
KLAV_COMPONENT_TYPE(TimeComponent)
KLAV_COMPONENT_TYPE(ArtifactComponent)
KLAV_COMPONENT_TYPE(HudComponent)

#undef KLAV_COMPONENT_TYPE

} // namespace lua
