// Cost of the Lua binding layer: field reads and writes through values and
// references, list elements, method calls, and registry:get / has / emplace. Each
// benchmark calls one Lua function that loops `count` times.
//
// Beside each case of the project's binding runs the same Lua loop over a raw
// binding written straight on the Lua C API for HealthComponent alone (BM_Raw...),
// doing the same checks: an __index / __newindex closure per form that compares
// the object's metatable with one in an upvalue, references that find their
// component again by entity on every access and fail once it is gone, a registry
// object whose members check their self. The ratio of a pair is the binding's
// overhead.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <unistd.h>

#include "components/Components.h"
#include "ecs/Registry.h"
#include "scripting/LuaCore.h"

namespace {

// The number of iterations each Lua loop runs per call. run multiplies the benchmark's iterations
// by it, so items processed counts single Lua operations rather than calls.
constexpr lua_Integer count = 1000;

// ----- the raw binding -----

namespace raw {

// Upvalue indices shared by the closures below.
constexpr int valueMeta = 1;
// These values must match the order of the four pushes in pushClosure: the value metatable first,
// then the reference metatable, then the registry metatable, then the type table.
constexpr int refMeta = 2;
constexpr int registryMeta = 3;
constexpr int typeTable = 4;

// References point at this box, not at the registry itself. A null pointer in it makes self fail
// for every reference and selfRegistry fail for every method.
struct RegistryBox {
    ecs::Registry* registry;
};

// Holds no component pointer, only the box and the entity, so each access looks the component up
// again and fails once it has been removed.
struct Reference {
    RegistryBox* box;
    ecs::Entity entity;
};

// Pushes the metatable of the value at idx, compares it raw with the upvalue, then pops it. When
// the value has no metatable, lua_getmetatable pushes nothing and the function returns false with
// the stack unchanged.
bool hasMetatable(lua_State* L, int idx, int upvalue) {
    if (!lua_getmetatable(L, idx)) {
        return false;
    }
    const bool same = lua_rawequal(L, -1, lua_upvalueindex(upvalue));
    lua_pop(L, 1);
    return same;
}

// Argument 1 must carry the metatable for its form. A value is the userdata itself; a reference
// goes through try_get on each call. luaL_error does not return, so a pointer is returned only
// when the check succeeds.
HealthComponent* self(lua_State* L, bool reference) {
    if (!reference) {
        if (!hasMetatable(L, 1, valueMeta)) {
            luaL_error(L, "HealthComponent expected");
        }
        return static_cast<HealthComponent*>(lua_touserdata(L, 1));
    }
    if (!hasMetatable(L, 1, refMeta)) {
        luaL_error(L, "HealthComponent expected");
    }
    const auto* ref = static_cast<const Reference*>(lua_touserdata(L, 1));
    HealthComponent* found = ref->box->registry ? ref->box->registry->try_get<HealthComponent>(ref->entity) : nullptr;
    if (!found) {
        luaL_error(L, "reference to a HealthComponent that no longer exists");
    }
    return found;
}

// Serves __index for both forms. The three fields are read from the component. Any other key still
// checks self, then does a raw read from the type table, so members defined there resolve and an
// unknown key gives nil.
template <bool Reference>
int index(lua_State* L) {
    const char* key = lua_tostring(L, 2);
    if (key && std::strcmp(key, "health") == 0) {
        lua_pushinteger(L, self(L, Reference)->health);
    } else if (key && std::strcmp(key, "invincible") == 0) {
        lua_pushboolean(L, self(L, Reference)->invincible);
    } else if (key && std::strcmp(key, "destroyed") == 0) {
        lua_pushboolean(L, self(L, Reference)->destroyed);
    } else {
        // Called only for its check; the result is discarded.
        self(L, Reference);
        lua_pushvalue(L, 2);
        lua_rawget(L, lua_upvalueindex(typeTable));
    }
    return 1;
}

// Serves __newindex for both forms. A non-number health becomes 0 through lua_tointeger, and the
// flags take the truthiness of any value. Every other key raises an error, so Lua cannot add
// fields to the object.
template <bool Reference>
int newIndex(lua_State* L) {
    const char* key = lua_tostring(L, 2);
    if (key && std::strcmp(key, "health") == 0) {
        // Narrows lua_Integer to int.
        const auto value = static_cast<int>(lua_tointeger(L, 3));
        self(L, Reference)->health = value;
    } else if (key && std::strcmp(key, "invincible") == 0) {
        const bool value = lua_toboolean(L, 3);
        self(L, Reference)->invincible = value;
    } else if (key && std::strcmp(key, "destroyed") == 0) {
        const bool value = lua_toboolean(L, 3);
        self(L, Reference)->destroyed = value;
    } else {
        return luaL_error(L, "cannot set this member");
    }
    return 0;
}

// Upvalue 1: the value metatable; the type table is argument 1.
int factory(lua_State* L) {
    // Reached through __call, so RawHealth(5) arrives with top 2: the type table and 5. Any other
    // number of arguments is an error. The component is built in place inside the userdata with
    // both flags false.
    if (lua_gettop(L) != 2) {
        return luaL_error(L, "wrong number of arguments");
    }
    const auto health = static_cast<int>(lua_tointeger(L, 2));
    auto* value = static_cast<HealthComponent*>(lua_newuserdata(L, sizeof(HealthComponent)));
    new (value) HealthComponent{health, false, false};
    lua_pushvalue(L, lua_upvalueindex(valueMeta));
    lua_setmetatable(L, -2);
    return 1;
}

// Checks argument 1 for the registry metatable, then checks that the box still holds a registry.
ecs::Registry* selfRegistry(lua_State* L) {
    if (!hasMetatable(L, 1, registryMeta)) {
        luaL_error(L, "registry expected");
    }
    ecs::Registry* registry = static_cast<RegistryBox*>(lua_touserdata(L, 1))->registry;
    if (!registry) {
        luaL_error(L, "this registry no longer exists");
    }
    return registry;
}

// Expects the registry box at stack index 1, which is the caller's self. Setting the box as the
// reference's user value keeps the box reachable for as long as the reference lives, so the
// collector cannot free the box under it.
void pushReference(lua_State* L, ecs::Entity entity) {
    auto* ref = static_cast<Reference*>(lua_newuserdata(L, sizeof(Reference)));
    ref->box = static_cast<RegistryBox*>(lua_touserdata(L, 1));
    ref->entity = entity;
    lua_pushvalue(L, lua_upvalueindex(refMeta));
    lua_setmetatable(L, -2);
    lua_pushvalue(L, 1);
    lua_setuservalue(L, -2);
}

// Truncates the Lua integer to 32 bits.
ecs::Entity entityArgument(lua_State* L, int idx) {
    return ecs::Entity{static_cast<std::uint32_t>(lua_tointeger(L, idx))};
}

// A type argument other than the type table gives nil. A missing component is default-emplaced
// first, so for RawHealth get always returns a reference.
int registryGet(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    const ecs::Entity entity = entityArgument(L, 2);
    if (!lua_rawequal(L, 3, lua_upvalueindex(typeTable))) {
        lua_pushnil(L);
        return 1;
    }
    if (!registry->all_of<HealthComponent>(entity)) {
        registry->emplace<HealthComponent>(entity);
    }
    pushReference(L, entity);
    return 1;
}

// Returns false for any other type without touching the registry.
int registryHas(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    const ecs::Entity entity = entityArgument(L, 2);
    lua_pushboolean(L, lua_rawequal(L, 3, lua_upvalueindex(typeTable)) && registry->all_of<HealthComponent>(entity));
    return 1;
}

// Copies the component out of a value userdata, then replaces an existing component or emplaces a
// new one. A third argument that is not a value gives nil. It returns a reference, like get.
int registryEmplace(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    const ecs::Entity entity = entityArgument(L, 2);
    if (!hasMetatable(L, 3, valueMeta)) {
        lua_pushnil(L);
        return 1;
    }
    const HealthComponent copy = *static_cast<const HealthComponent*>(lua_touserdata(L, 3));
    if (registry->all_of<HealthComponent>(entity)) {
        registry->replace<HealthComponent>(entity, copy);
    } else {
        registry->emplace<HealthComponent>(entity, copy);
    }
    pushReference(L, entity);
    return 1;
}

// Does no work beyond the self check and one lookup, which makes it the measure of method-call
// overhead.
int registryValid(lua_State* L) {
    ecs::Registry* registry = selfRegistry(L);
    lua_pushboolean(L, registry->valid(entityArgument(L, 2)));
    return 1;
}

// Pushes fn as a closure over the four shared upvalues.
void pushClosure(lua_State* L, lua_CFunction fn) {
    // Pushes the four shared tables in upvalue order, 1 to 4. The registry entries must already
    // exist, which open ensures.
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.valueMeta");
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.refMeta");
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.registryMeta");
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.type");
    lua_pushcclosure(L, fn, 4);
}

// Globals RawHealth (the type table, callable) and rawRegistry (over `registry`).
void open(lua_State* L, ecs::Registry& registry) {
    // All four tables are created before any closure is made, because pushClosure captures the
    // tables themselves. The value metatable's own closures therefore hold that same table as
    // upvalue 1, which hasMetatable compares against.
    for (const char* name : {"raw.valueMeta", "raw.refMeta", "raw.registryMeta", "raw.type"}) {
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, name);
    }
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.valueMeta");
    pushClosure(L, &index<false>);
    lua_setfield(L, -2, "__index");
    pushClosure(L, &newIndex<false>);
    lua_setfield(L, -2, "__newindex");
    lua_pop(L, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.refMeta");
    pushClosure(L, &index<true>);
    lua_setfield(L, -2, "__index");
    pushClosure(L, &newIndex<true>);
    lua_setfield(L, -2, "__newindex");
    lua_pop(L, 1);

    // __index here is a plain table of methods, so rawRegistry:get finds its closure with one
    // table lookup. Each method then checks its self itself.
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.registryMeta");
    lua_newtable(L);
    pushClosure(L, &registryGet);
    lua_setfield(L, -2, "get");
    pushClosure(L, &registryHas);
    lua_setfield(L, -2, "has");
    pushClosure(L, &registryEmplace);
    lua_setfield(L, -2, "emplace");
    pushClosure(L, &registryValid);
    lua_setfield(L, -2, "valid");
    lua_setfield(L, -2, "__index");
    lua_pop(L, 1);

    // Gives the type table a metatable whose __call is factory, which makes RawHealth(5) build a
    // value. The same table is the fallback for index and the type tag that get and has compare
    // against.
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.type");
    lua_newtable(L);
    pushClosure(L, &factory);
    lua_setfield(L, -2, "__call");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "RawHealth");

    // The box stores the address of registry. The fixture destroys the Lua state before that
    // registry.
    auto* box = static_cast<RegistryBox*>(lua_newuserdata(L, sizeof(RegistryBox)));
    box->registry = &registry;
    lua_getfield(L, LUA_REGISTRYINDEX, "raw.registryMeta");
    lua_setmetatable(L, -2);
    lua_setglobal(L, "rawRegistry");
}

} // namespace raw

// ----- the Lua loops -----

const char* definitions = R"(
local e = registry:create()
registry:emplace(e, HealthComponent(5))
registry:get(e, WeaponsComponent).weapons = {Weapon(), Weapon()}
local value = HealthComponent(5)
local ref = registry:get(e, HealthComponent)
local list = registry:get(e, WeaponsComponent).weapons
local rawValue = RawHealth(5)
local rawRef = rawRegistry:get(e, RawHealth)

function baseline(n) local s = 0 for i = 1, n do s = s + i end return s end
function valueRead(n) local s = 0 for i = 1, n do s = s + value.health end return s end
function valueWrite(n) for i = 1, n do value.health = i end end
function referenceRead(n) local s = 0 for i = 1, n do s = s + ref.health end return s end
function referenceWrite(n) for i = 1, n do ref.health = i end end
function listElementRead(n) local s = 0 for i = 1, n do s = s + list[2].ammo end return s end
function methodCall(n) for i = 1, n do registry:valid(e) end end
function registryGet(n) for i = 1, n do registry:get(e, HealthComponent) end end
function registryGetById(n) for i = 1, n do registry:get(e, 2940253397) end end
function registryHas(n) for i = 1, n do registry:has(e, HealthComponent) end end
function registryEmplaceReplace(n) for i = 1, n do registry:emplace(e, value) end end
function registryEmplaceNew(n)
    local r = entt.registry.new()
    for i = 1, n do r:emplace(r:create(), value) end
end
function factoryCall(n) for i = 1, n do HealthComponent(i) end end

function rawValueRead(n) local s = 0 for i = 1, n do s = s + rawValue.health end return s end
function rawValueWrite(n) for i = 1, n do rawValue.health = i end end
function rawReferenceRead(n) local s = 0 for i = 1, n do s = s + rawRef.health end return s end
function rawReferenceWrite(n) for i = 1, n do rawRef.health = i end end
function rawMethodCall(n) for i = 1, n do rawRegistry:valid(e) end end
function rawRegistryGet(n) for i = 1, n do rawRegistry:get(e, RawHealth) end end
function rawRegistryHas(n) for i = 1, n do rawRegistry:has(e, RawHealth) end end
function rawRegistryEmplaceReplace(n) for i = 1, n do rawRegistry:emplace(e, rawValue) end end
function rawFactoryCall(n) for i = 1, n do RawHealth(i) end end
)";

// LuaCore needs a script file, so a harmless one is written to a temporary path named by the
// process id. raw::open must run before definitions, because those call RawHealth and rawRegistry.
class LuaFixture {
public:
    LuaFixture() {
        script_ = std::filesystem::temp_directory_path() / ("klav_bench_" + std::to_string(getpid()) + ".lua");
        std::ofstream(script_) << "-- nothing to set up\n";
        core_ = std::make_unique<LuaCore>(registry_, script_.string());
        raw::open(core_->state(), registry_);
        core_->runScript(definitions);
    }
    // Resetting core_ explicitly closes the Lua state before the script file is removed and before
    // registry_ goes out of scope.
    ~LuaFixture() {
        core_.reset();
        std::filesystem::remove(script_);
    }

    // Calls the named global with count. An error is printed and popped, which keeps the stack
    // balanced across iterations; the failed call is still timed.
    void call(const char* function) {
        lua_State* L = core_->state();
        lua_getglobal(L, function);
        lua_pushinteger(L, count);
        if (lua_pcall(L, 1, 0, 0) != LUA_OK) {
            std::fprintf(stderr, "%s\n", lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    }

private:
    ecs::Registry registry_;
    std::filesystem::path script_;
    std::unique_ptr<LuaCore> core_;
};

// A function-local static, built on first use and shared by every benchmark. State left by one
// loop, such as value.health or the components of e, carries over to later ones.
LuaFixture& fixture() {
    static LuaFixture f;
    return f;
}

// Each timed iteration is one call running count Lua operations, so items per second gives
// operations per second.
void run(benchmark::State& state, const char* function) {
    LuaFixture& f = fixture();
    for (auto _ : state) {
        f.call(function);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// Each project case is paired with its raw counterpart; comparing a pair's times gives the
// binding's overhead.
void BM_Baseline(benchmark::State& s) { run(s, "baseline"); }
void BM_ValueFieldRead(benchmark::State& s) { run(s, "valueRead"); }
void BM_RawValueFieldRead(benchmark::State& s) { run(s, "rawValueRead"); }
void BM_ValueFieldWrite(benchmark::State& s) { run(s, "valueWrite"); }
void BM_RawValueFieldWrite(benchmark::State& s) { run(s, "rawValueWrite"); }
void BM_ReferenceFieldRead(benchmark::State& s) { run(s, "referenceRead"); }
void BM_RawReferenceFieldRead(benchmark::State& s) { run(s, "rawReferenceRead"); }
void BM_ReferenceFieldWrite(benchmark::State& s) { run(s, "referenceWrite"); }
void BM_RawReferenceFieldWrite(benchmark::State& s) { run(s, "rawReferenceWrite"); }
void BM_ListElementRead(benchmark::State& s) { run(s, "listElementRead"); }
void BM_MethodCall(benchmark::State& s) { run(s, "methodCall"); }
void BM_RawMethodCall(benchmark::State& s) { run(s, "rawMethodCall"); }
void BM_RegistryGet(benchmark::State& s) { run(s, "registryGet"); }
void BM_RawRegistryGet(benchmark::State& s) { run(s, "rawRegistryGet"); }
void BM_RegistryGetById(benchmark::State& s) { run(s, "registryGetById"); }
void BM_RegistryHas(benchmark::State& s) { run(s, "registryHas"); }
void BM_RawRegistryHas(benchmark::State& s) { run(s, "rawRegistryHas"); }
void BM_RegistryEmplaceReplace(benchmark::State& s) { run(s, "registryEmplaceReplace"); }
void BM_RawRegistryEmplaceReplace(benchmark::State& s) { run(s, "rawRegistryEmplaceReplace"); }
void BM_RegistryEmplaceNew(benchmark::State& s) { run(s, "registryEmplaceNew"); }
void BM_FactoryCall(benchmark::State& s) { run(s, "factoryCall"); }
void BM_RawFactoryCall(benchmark::State& s) { run(s, "rawFactoryCall"); }

} // namespace

// Each raw case is registered right after its project counterpart, so the pairs appear side by
// side in the output.
BENCHMARK(BM_Baseline);
BENCHMARK(BM_ValueFieldRead);
BENCHMARK(BM_RawValueFieldRead);
BENCHMARK(BM_ValueFieldWrite);
BENCHMARK(BM_RawValueFieldWrite);
BENCHMARK(BM_ReferenceFieldRead);
BENCHMARK(BM_RawReferenceFieldRead);
BENCHMARK(BM_ReferenceFieldWrite);
BENCHMARK(BM_RawReferenceFieldWrite);
BENCHMARK(BM_ListElementRead);
BENCHMARK(BM_MethodCall);
BENCHMARK(BM_RawMethodCall);
BENCHMARK(BM_RegistryGet);
BENCHMARK(BM_RawRegistryGet);
BENCHMARK(BM_RegistryGetById);
BENCHMARK(BM_RegistryHas);
BENCHMARK(BM_RawRegistryHas);
BENCHMARK(BM_RegistryEmplaceReplace);
BENCHMARK(BM_RawRegistryEmplaceReplace);
BENCHMARK(BM_RegistryEmplaceNew);
BENCHMARK(BM_FactoryCall);
BENCHMARK(BM_RawFactoryCall);
