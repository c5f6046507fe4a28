#pragma once
// One fuzz input: a Lua chunk run as a console line or an artifact effect runs, by a
// fresh LuaCore over a registry that already holds a few entities, then the state
// closed, which runs every finaliser still pending. Shared by the libFuzzer target
// and by the test that replays the kept inputs.
//
// A chunk may loop or grow without end, which is Lua's behaviour and not a fault of
// the game's; so the run has an instruction budget (a count hook) and a memory budget
// (Lua's allocator, and under a sanitizer the process heap), each ending the chunk
// with a Lua error.
#include <cstddef>
#include <cstdint>
#include <string>

#include <lua.hpp>

#include "components/Components.h"
#include "ecs/Registry.h"
#include "scripting/LuaCore.h"

extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace fuzzing {

inline constexpr std::size_t luaMemoryBudget = 16u << 20;
inline constexpr std::size_t heapBudget = 256u << 20;
inline constexpr long instructionBudget = 1'000'000;
inline constexpr int hookInterval = 32;

struct Budget {
    lua_Alloc base = nullptr;
    void* baseData = nullptr;
    std::size_t luaBytes = 0; // what Lua asked for since the budget was installed
    std::size_t heapAtStart = 0;
    long instructions = 0;
    bool exhausted = false;
};

inline Budget& budget() {
    static Budget b;
    return b;
}

// Lua frees blocks it allocated before the budget was installed too; those only lower
// the count, which saturates at zero.
inline void* budgetAlloc(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
    Budget& b = *static_cast<Budget*>(data);
    const std::size_t old = block ? oldSize : 0;
    if (newSize > old && b.luaBytes + (newSize - old) > luaMemoryBudget) {
        return nullptr; // Lua raises "not enough memory"
    }
    void* result = b.base(b.baseData, block, oldSize, newSize);
    if (newSize == 0 || result) {
        if (newSize >= old) {
            b.luaBytes += newSize - old;
        } else {
            b.luaBytes -= old - newSize < b.luaBytes ? old - newSize : b.luaBytes;
        }
    }
    return result;
}

inline std::size_t heapBytes() {
    return __sanitizer_get_current_allocated_bytes ? __sanitizer_get_current_allocated_bytes() : 0;
}

// Once a budget is spent, every instruction raises, so not even a loop of pcalls
// goes on.
inline void budgetHook(lua_State* L, lua_Debug*) {
    Budget& b = budget();
    b.instructions += b.exhausted ? 1 : hookInterval;
    if (!b.exhausted && (b.instructions > instructionBudget || heapBytes() > b.heapAtStart + heapBudget)) {
        b.exhausted = true;
        lua_sethook(L, &budgetHook, LUA_MASKCOUNT, 1);
    }
    if (b.exhausted) {
        luaL_error(L, "fuzz budget spent");
    }
}

// A small world: entities with the components the game gives its objects, one
// released slot, and an artifact whose effect names a start-up function.
inline ecs::Entity populate(ecs::Registry& registry) {
    const ecs::Entity player = registry.create();
    registry.emplace<HealthComponent>(player, HealthComponent{100, false, false});
    registry.emplace<NameComponent>(player, NameComponent{"Player"});
    registry.emplace<LocationComponent>(player);
    registry.emplace<PhysicsComponent>(player);
    registry.emplace<PlayerComponent>(player);
    registry.emplace<WeaponsComponent>(player, WeaponsComponent{{Weapon{&weaponTemplates[0], -1, true},
                                                                 Weapon{&weaponTemplates[1], 5, false}}});
    HudComponent& hud = registry.emplace<HudComponent>(player);
    hud.health = "Health: 100";
    const ecs::Entity released = registry.create();
    for (int i = 0; i < 4; ++i) {
        const ecs::Entity enemy = registry.create();
        registry.emplace<HealthComponent>(enemy, HealthComponent{10 + i, false, false});
        registry.emplace<ScoreComponent>(enemy, ScoreComponent{50 * i});
        registry.emplace<TargetComponent>(enemy);
        registry.emplace<CollisionComponent>(enemy, CollisionComponent{5, CollisionClass::Enemy, 17});
    }
    const ecs::Entity artifact = registry.create();
    ArtifactComponent& effect = registry.emplace<ArtifactComponent>(artifact);
    effect.luaEffect = "addWeaponAmmoForEntity(2,10)";
    registry.emplace<TimeComponent>(registry.create(), TimeComponent{1.5f, 0.016f});
    registry.destroy(released);
    return player;
}

// Runs one input; the chunk is the input's text, as the console would take it.
inline void runChunk(const std::uint8_t* data, std::size_t size, const std::string& startupScript) {
    ecs::Registry registry; // outlives the state, as the World's does
    const ecs::Entity player = populate(registry);
    LuaCore core(registry, startupScript);
    lua_State* L = core.state();
    Budget& b = budget();
    b = Budget{};
    b.base = lua_getallocf(L, &b.baseData);
    b.heapAtStart = heapBytes();
    lua_setallocf(L, &budgetAlloc, &b);
    lua_sethook(L, &budgetHook, LUA_MASKCOUNT, hookInterval);
    core.runScriptForEntity(std::string(reinterpret_cast<const char*>(data), size), player);
    // The finalisers that run when the state closes get a fresh budget.
    b.instructions = 0;
    b.exhausted = false;
    lua_sethook(L, &budgetHook, LUA_MASKCOUNT, hookInterval);
}

} // namespace fuzzing
