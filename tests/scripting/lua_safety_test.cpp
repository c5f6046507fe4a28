// References never touch freed or moved memory: they find the component again on
// every access, keep Lua-owned parents alive, and fail with a Lua error once the
// target is gone. Meant to run under AddressSanitizer as well.
#include <string>
#include <vector>

#include "LuaTestSupport.h"

namespace {

using luatest::LuaTest;
using testing::EndsWith;
using testing::HasSubstr;

using luatest::Case;

class LuaSafety : public LuaTest {};

TEST_F(LuaSafety, ReferencesFollowTheirComponentOrFail) {
    const std::vector<Case> cases = {
        // Removed: the reference fails, the message names the type.
        {"local r = entt.registry.new() local e = r:create() local h = r:get(e, HealthComponent) "
         "r:remove(e, HealthComponent) local ok = pcall(function() return h.health end) "
         "local ok2 = pcall(function() h.health = 3 end) return tostring(ok), tostring(ok2)",
         "false\nfalse"},
        // Moved by the removal of another (the last one fills the hole).
        {"local r = entt.registry.new() local a, b = r:create(), r:create() r:emplace(a, HealthComponent(1)) "
         "local hb = r:emplace(b, HealthComponent(2)) r:remove(a, HealthComponent) hb.health = 7 "
         "return hb.health, r:get(b, HealthComponent).health",
         "7\n7"},
        // Moved by growth of the storage.
        {"local r = entt.registry.new() local first = r:create() local n = r:emplace(first, NameComponent('first')) "
         "for i = 1, 2000 do r:emplace(r:create(), NameComponent('x' .. i)) end return n.name",
         "first"},
        // Removed and added again: found again by entity and type.
        {"local r = entt.registry.new() local e = r:create() local s = r:get(e, ScoreComponent) "
         "r:remove(e, ScoreComponent) r:emplace(e, ScoreComponent(5)) return s.score",
         "5"},
        // Cleared, destroyed, or the whole registry cleared.
        {"local r = entt.registry.new() local e = r:create() local s = r:get(e, ScoreComponent) "
         "r:clear(ScoreComponent) local a = pcall(function() return s.score end) "
         "local t = r:get(e, TargetComponent) r:destroy(e) local b = pcall(function() return t.enabled end) "
         "local e2 = r:create() local u = r:get(e2, HudComponent) r:clear() local c = pcall(function() return u.fps end) "
         "return tostring(a), tostring(b), tostring(c)",
         "false\nfalse\nfalse"},
        // Methods stay reachable through a reference whose component is gone.
        {"local r = entt.registry.new() local e = r:create() local h = r:get(e, HealthComponent) "
         "r:remove(e, HealthComponent) return h:type_id()",
         "2940253397"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
    EXPECT_THAT(failure("local e = registry:create() local h = registry:get(e, HealthComponent) "
                        "registry:remove(e, HealthComponent) return h.health"),
                EndsWith(":1: reference to a HealthComponent that no longer exists"));
}

TEST_F(LuaSafety, ReferencesKeepALuaOwnedRegistryAlive) {
    const std::vector<Case> cases = {
        {"local r = entt.registry.new() local e = r:create() local h = r:get(e, NameComponent) h.name = 'kept' "
         "r = nil collectgarbage() collectgarbage() return h.name",
         "kept"},
        {"local v do local r = entt.registry.new() r:get(r:create(), ScoreComponent) v = r:runtime_view(ScoreComponent) end "
         "collectgarbage() collectgarbage() local n = 0 v:each(function() n = n + 1 end) return v:size_hint(), n",
         "1\n1"},
        {"local l do local r = entt.registry.new() local e = r:create() "
         "r:emplace(e, WeaponsComponent()).weapons = {Weapon()} l = r:get(e, WeaponsComponent).weapons end "
         "collectgarbage() collectgarbage() l[1].ammo = 3 return #l, l[1].ammo",
         "1\n3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
}

TEST_F(LuaSafety, AFinalisedRegistryIsNeverReachedAgain) {
    // A script can reach the finaliser through getmetatable; everything built on the
    // registry must then refuse to run.
    const std::vector<Case> cases = {
        {"local r = entt.registry.new() local e = r:create() local h = r:get(e, HudComponent) "
         "local l = r:get(e, WeaponsComponent).weapons local m = r:get(e, LocationComponent).globalTransform "
         "local v = r:runtime_view(HudComponent) local gc = getmetatable(r).__gc gc(r) gc(r) "
         "local results = {} for _, f in ipairs({function() return h.fps end, function() return #l end, "
         "function() LocationComponent().globalTransform = m end, function() return v:size_hint() end, "
         "function() v:each(print) end, function() return r:create() end, function() return r:size() end, "
         "function() return r:get(0, HudComponent) end}) do results[#results + 1] = tostring(pcall(f)) end "
         "return (results[1] .. results[2] .. results[3] .. results[4] .. results[5] .. results[6] "
         ".. results[7] .. results[8])",
         "falsefalsefalsefalsefalsefalsefalsefalse"},
        // Finalising the registry inside a walk stops the walk with an error.
        {"local r = entt.registry.new() for i = 1, 3 do r:get(r:create(), ScoreComponent) end "
         "local n = 0 local ok = pcall(function() r:runtime_view(ScoreComponent):each(function() "
         "n = n + 1 getmetatable(r).__gc(r) end) end) return n, tostring(ok)",
         "1\nfalse"},
        {"local r = entt.registry.new() for i = 1, 3 do r:create() end "
         "local n = 0 local ok = pcall(function() r:orphans(function() n = n + 1 getmetatable(r).__gc(r) end) end) "
         "return n, tostring(ok)",
         "1\nfalse"},
        // The game's registry is not Lua's to finalise.
        {"getmetatable(registry).__gc(registry) return registry:size() >= 0", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
    EXPECT_EQ(eval("return tostring(registry:size() >= 0)"), "true");
    EXPECT_THAT(failure("local r = entt.registry.new() getmetatable(r).__gc(r) r:create()"),
                EndsWith(":1: this registry no longer exists"));
    EXPECT_THAT(failure("local r = entt.registry.new() local v = r:runtime_view() getmetatable(r).__gc(r) "
                        "v:size_hint()"),
                EndsWith(":1: the registry of this runtime_view no longer exists"));
}

TEST_F(LuaSafety, AFinalisedValueIsNeverReachedAgain) {
    const std::vector<Case> cases = {
        {"local h = HealthComponent(3) local gc = getmetatable(h).__gc gc(h) gc(h) "
         "return tostring(pcall(function() return h.health end)), tostring(pcall(function() h.health = 1 end))",
         "false\nfalse"},
        {"local w = WeaponsComponent() w.weapons = {Weapon()} local l = w.weapons local e = l[1] "
         "getmetatable(w).__gc(w) return tostring(pcall(function() return #l end)), "
         "tostring(pcall(function() return e.ammo end))",
         "false\nfalse"},
        {"local n = NameComponent('x') getmetatable(n).__gc(n) "
         "return tostring(pcall(function() registry:emplace(registry:create(), n) end))",
         "false"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
}

TEST_F(LuaSafety, ChildrenOfValuesKeepTheirValueAlive) {
    const ecs::Entity e = registry.create();
    registry.emplace<LocationComponent>(e);
    const std::string ei = std::to_string(ecs::toIntegral(e));
    EXPECT_EQ(eval("local m = LocationComponent().globalTransform local l = WeaponsComponent().weapons "
                   "collectgarbage() collectgarbage() l:add(Weapon()) l:add(Weapon()) "
                   "registry:get(" + ei + ", LocationComponent).globalTransform = m return #l"),
              "2");
    EXPECT_EQ(registry.get<LocationComponent>(e).globalTransform, glm::mat4(1.0f));
}

TEST_F(LuaSafety, ListElementsAreFoundByPosition) {
    const std::vector<Case> cases = {
        {"local w = WeaponsComponent() local l = w.weapons for i = 1, 3 do l:add(Weapon()) l[i].ammo = i end "
         "local last = l[3] l:erase(3) local ok = pcall(function() return last.ammo end) "
         "local second = l[2] l:erase(1) local now = l[1].ammo "
         "return tostring(ok), now, tostring(pcall(function() second.ammo = 1 end)), #l",
         "false\n2\nfalse\n1"},
        // Growing the list moves its elements; references follow.
        {"local l = WeaponsComponent().weapons l:add(Weapon()) local first = l[1] "
         "for i = 1, 100 do l:add(Weapon()) end first.ammo = 42 return l[1].ammo",
         "42"},
        // Replacing the list through its own elements copies before writing.
        {"local w = WeaponsComponent() w.weapons = {Weapon(), Weapon()} w.weapons[2].ammo = 8 "
         "w.weapons = {w.weapons[2], w.weapons[1], w.weapons[2]} return #w.weapons, w.weapons[1].ammo, "
         "w.weapons[3].ammo",
         "3\n8\n8"},
        {"local l = WeaponsComponent().weapons l:add(Weapon()) l[1].ammo = 6 for i = 1, 50 do l:add(l[1]) end "
         "l:insert(1, l[51]) return #l, l[1].ammo, l[52].ammo",
         "52\n6\n6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
    // A stored list removed under its element references.
    const ecs::Entity e = registry.create();
    registry.emplace<WeaponsComponent>(e, WeaponsComponent{{Weapon{}, Weapon{}}});
    const std::string ei = std::to_string(ecs::toIntegral(e));
    EXPECT_EQ(eval("local l = registry:get(" + ei + ", WeaponsComponent).weapons local w = l[2] "
                   "registry:remove(" + ei + ", WeaponsComponent) "
                   "return tostring(pcall(function() return #l end)), tostring(pcall(function() return w.ammo end)), "
                   "tostring(pcall(function() registry:emplace(" + ei + ", w) end))"),
              "false\nfalse\nfalse");
    EXPECT_FALSE(registry.all_of<Weapon>(e));
}

TEST_F(LuaSafety, EmbeddedReferencesOfAGoneComponentWriteNothing) {
    const ecs::Entity a = registry.create();
    const ecs::Entity b = registry.create();
    registry.emplace<LocationComponent>(a);
    const glm::mat4 kept(2.0f);
    registry.emplace<LocationComponent>(b, LocationComponent{kept});
    const std::string ea = std::to_string(ecs::toIntegral(a));
    const std::string eb = std::to_string(ecs::toIntegral(b));
    EXPECT_THAT(failure("local m = registry:get(" + ea + ", LocationComponent).globalTransform "
                        "registry:remove(" + ea + ", LocationComponent) "
                        "registry:get(" + eb + ", LocationComponent).globalTransform = m"),
                HasSubstr("no longer exists"));
    EXPECT_EQ(registry.get<LocationComponent>(b).globalTransform, kept);
}

TEST_F(LuaSafety, EmplaceRefusesWhatOnlyNamesAType) {
    const ecs::Entity e = registry.create();
    const std::string ei = std::to_string(ecs::toIntegral(e));
    for (const std::string value : {"HealthComponent", "{type_id = function() return 2940253397 end}",
                                    "{type_id = HealthComponent.type_id}", "WeaponsComponent().weapons[1] or Weapon",
                                    "setmetatable({}, {__index = HealthComponent})"}) {
        EXPECT_THAT(failure("registry:emplace(" + ei + ", " + value + ")"),
                    HasSubstr("cannot emplace: a ")) << value;
    }
    EXPECT_TRUE(registry.orphan(e));
    EXPECT_EQ(registry.size<HealthComponent>(), 0u);
    // A reference to the same entity's component in the same storage is a valid source,
    // also while the storage grows.
    EXPECT_EQ(eval("local r = entt.registry.new() local a = r:create() local n = r:emplace(a, NameComponent('src')) "
                   "local last for i = 1, 300 do last = r:emplace(r:create(), n) end return last.name, n.name"),
              "src\nsrc");
}

TEST_F(LuaSafety, ComponentsAndRegistriesOwnedByLuaGoWithTheState) {
    // Values holding heap memory, registries full of components and references to both
    // are all freed when the state closes (LeakSanitizer checks this build).
    EXPECT_EQ(eval("keepHud = HudComponent(1, 2, 3) keepHud.fps = 'FPS: ' .. 60 "
                   "keepRegistry = entt.registry.new() for i = 1, 10 do local e = keepRegistry:create() "
                   "keepRegistry:emplace(e, NameComponent('n')) "
                   "keepRegistry:get(e, WeaponsComponent).weapons = {Weapon(), Weapon()} end "
                   "keepRef = keepRegistry:get(3, NameComponent) return keepRef.name"),
              "n");
    core.reset();
    core = std::make_unique<LuaCore>(registry, luatest::startupScript);
    EXPECT_EQ(eval("return tostring(keepHud)"), "nil");
}

} // namespace
