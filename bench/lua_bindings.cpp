// Cost of the Lua binding layer: field reads and writes through values and
// references, list elements, and registry:get / registry:emplace calls. Each
// benchmark calls one Lua function that loops `count` times.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <lua.hpp>
#include <unistd.h>

#include "components/Components.h"
#include "ecs/Registry.h"
#include "scripting/LuaCore.h"

namespace {

constexpr lua_Integer count = 1000;

const char* definitions = R"(
local e = registry:create()
registry:emplace(e, HealthComponent(5))
registry:get(e, WeaponsComponent).weapons = {Weapon(), Weapon()}
local value = HealthComponent(5)
local ref = registry:get(e, HealthComponent)
local list = registry:get(e, WeaponsComponent).weapons

function baseline(n) local s = 0 for i = 1, n do s = s + i end return s end
function valueRead(n) local s = 0 for i = 1, n do s = s + value.health end return s end
function valueWrite(n) for i = 1, n do value.health = i end end
function referenceRead(n) local s = 0 for i = 1, n do s = s + ref.health end return s end
function referenceWrite(n) for i = 1, n do ref.health = i end end
function listElementRead(n) local s = 0 for i = 1, n do s = s + list[2].ammo end return s end
function registryGet(n) for i = 1, n do registry:get(e, HealthComponent) end end
function registryGetById(n) for i = 1, n do registry:get(e, 2940253397) end end
function registryHas(n) for i = 1, n do registry:has(e, HealthComponent) end end
function registryEmplaceReplace(n) for i = 1, n do registry:emplace(e, value) end end
function registryEmplaceNew(n)
    local r = entt.registry.new()
    for i = 1, n do r:emplace(r:create(), value) end
end
function factoryCall(n) for i = 1, n do HealthComponent(i) end end
)";

class LuaFixture {
public:
    LuaFixture() {
        script_ = std::filesystem::temp_directory_path() / ("klav_bench_" + std::to_string(getpid()) + ".lua");
        std::ofstream(script_) << "-- nothing to set up\n";
        core_ = std::make_unique<LuaCore>(registry_, script_.string());
        core_->runScript(definitions);
    }
    ~LuaFixture() {
        core_.reset();
        std::filesystem::remove(script_);
    }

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

LuaFixture& fixture() {
    static LuaFixture f;
    return f;
}

void run(benchmark::State& state, const char* function) {
    LuaFixture& f = fixture();
    for (auto _ : state) {
        f.call(function);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_Baseline(benchmark::State& s) { run(s, "baseline"); }
void BM_ValueFieldRead(benchmark::State& s) { run(s, "valueRead"); }
void BM_ValueFieldWrite(benchmark::State& s) { run(s, "valueWrite"); }
void BM_ReferenceFieldRead(benchmark::State& s) { run(s, "referenceRead"); }
void BM_ReferenceFieldWrite(benchmark::State& s) { run(s, "referenceWrite"); }
void BM_ListElementRead(benchmark::State& s) { run(s, "listElementRead"); }
void BM_RegistryGet(benchmark::State& s) { run(s, "registryGet"); }
void BM_RegistryGetById(benchmark::State& s) { run(s, "registryGetById"); }
void BM_RegistryHas(benchmark::State& s) { run(s, "registryHas"); }
void BM_RegistryEmplaceReplace(benchmark::State& s) { run(s, "registryEmplaceReplace"); }
void BM_RegistryEmplaceNew(benchmark::State& s) { run(s, "registryEmplaceNew"); }
void BM_FactoryCall(benchmark::State& s) { run(s, "factoryCall"); }

} // namespace

BENCHMARK(BM_Baseline);
BENCHMARK(BM_ValueFieldRead);
BENCHMARK(BM_ValueFieldWrite);
BENCHMARK(BM_ReferenceFieldRead);
BENCHMARK(BM_ReferenceFieldWrite);
BENCHMARK(BM_ListElementRead);
BENCHMARK(BM_RegistryGet);
BENCHMARK(BM_RegistryGetById);
BENCHMARK(BM_RegistryHas);
BENCHMARK(BM_RegistryEmplaceReplace);
BENCHMARK(BM_RegistryEmplaceNew);
BENCHMARK(BM_FactoryCall);
