// References never touch freed or moved memory: they find the component again on
// every access, keep Lua-owned parents alive, and fail with a Lua error once the
// target is gone. The finaliser probes run scripts' __gc functions at the moments a
// binding is most exposed to them. Meant to run under AddressSanitizer as well.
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
        // Destroyed and its index reused: the new entity's component is not reached.
        {"local r = entt.registry.new() local e = r:create() local s = r:get(e, ScoreComponent) r:destroy(e) "
         "local f = r:create() r:get(f, ScoreComponent).score = 3 local a = pcall(function() s.score = 77 end) "
         "local b = pcall(function() return s.score end) "
         "return entt.registry.entity(f) - e, tostring(a), tostring(b), r:get(f, ScoreComponent).score",
         "0\nfalse\nfalse\n3"},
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
    // A finaliser that runs before the registry's own keeps the registry and everything
    // built on it; once the registry's finaliser has run, all of it must refuse to run.
    EXPECT_EQ(eval("do local r = entt.registry.new() local e = r:create() "
                   "local kept = {r = r, h = r:get(e, HudComponent), l = r:get(e, WeaponsComponent).weapons, "
                   "m = r:get(e, LocationComponent).globalTransform, v = r:runtime_view(HudComponent)} "
                   "setmetatable({}, {__gc = function() keptRegistry = kept end}) end "
                   "collectgarbage() collectgarbage() local k = keptRegistry "
                   "local results = '' for _, f in ipairs({function() return k.h.fps end, function() return #k.l end, "
                   "function() LocationComponent().globalTransform = k.m end, function() return k.v:size_hint() end, "
                   "function() k.v:each(print) end, function() return k.v:contains(0) end, "
                   "function() return k.r:create() end, function() return k.r:size() end, "
                   "function() return k.r:get(0, HudComponent) end, function() return k.r:alive() end, "
                   "function() k.r:orphans(print) end, function() return k.r:runtime_view(HudComponent) end}) do "
                   "results = results .. tostring(pcall(f)) .. ' ' end return results"),
              "false false false false false false false false false false false false ");
    EXPECT_THAT(failure("return keptRegistry.r:create()"), EndsWith(":1: this registry no longer exists"));
    EXPECT_THAT(failure("return keptRegistry.v:size_hint()"),
                EndsWith(":1: the registry of this runtime_view no longer exists"));
    EXPECT_THAT(failure("return keptRegistry.h.fps"),
                EndsWith(":1: reference to a HudComponent that no longer exists"));
    // The game's registry has no owner in Lua and is never finalised.
    EXPECT_EQ(eval("do local g = registry setmetatable({}, {__gc = function() keptGame = g end}) end "
                   "collectgarbage() collectgarbage() return tostring(keptGame:size() >= 0)"),
              "true");
}

TEST_F(LuaSafety, AFinalisedValueIsNeverReachedAgain) {
    // Values with something to destroy: their finaliser runs after the one that keeps them.
    EXPECT_EQ(eval("do local n = NameComponent('x') local w = WeaponsComponent() w.weapons = {Weapon()} "
                   "local kept = {n = n, l = w.weapons, e = w.weapons[1], a = ArtifactComponent(1)} "
                   "setmetatable({}, {__gc = function() keptValues = kept end}) end "
                   "collectgarbage() collectgarbage() local k = keptValues "
                   "local results = '' for _, f in ipairs({function() return k.n.name end, "
                   "function() k.n.name = 'y' end, function() return #k.l end, function() return k.e.ammo end, "
                   "function() k.a.luaEffect = 1 end, function() registry:emplace(registry:create(), k.n) end, "
                   "function() WeaponsComponent().weapons = k.l end, function() return k.e:template() end}) do "
                   "results = results .. tostring(pcall(f)) .. ' ' end return results"),
              "false false false false false false false false ");
    EXPECT_THAT(failure("return keptValues.n.name"),
                EndsWith(":1: reference to a NameComponent that no longer exists"));
}

TEST_F(LuaSafety, ChildrenOfValuesKeepTheirValueAlive) {
    const ecs::Entity e = registry.create();
    registry.emplace<LocationComponent>(e);
    const std::string ei = std::to_string(ecs::toIntegral(e));
    EXPECT_EQ(eval("local m = LocationComponent().globalTransform local l = WeaponsComponent().weapons "
                   "collectgarbage() collectgarbage() l:add(Weapon()) l:add(Weapon()) "
                   "registry:get(" +
                   ei + ", LocationComponent).globalTransform = m return #l"),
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
    EXPECT_EQ(eval("local l = registry:get(" + ei +
                   ", WeaponsComponent).weapons local w = l[2] "
                   "registry:remove(" +
                   ei +
                   ", WeaponsComponent) "
                   "return tostring(pcall(function() return #l end)), tostring(pcall(function() return w.ammo end)), "
                   "tostring(pcall(function() registry:emplace(" +
                   ei + ", w) end))"),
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
    EXPECT_THAT(failure("local m = registry:get(" + ea +
                        ", LocationComponent).globalTransform "
                        "registry:remove(" +
                        ea +
                        ", LocationComponent) "
                        "registry:get(" +
                        eb + ", LocationComponent).globalTransform = m"),
                HasSubstr("no longer exists"));
    EXPECT_EQ(registry.get<LocationComponent>(b).globalTransform, kept);
}

TEST_F(LuaSafety, EmplaceRefusesWhatOnlyNamesAType) {
    const ecs::Entity e = registry.create();
    const std::string ei = std::to_string(ecs::toIntegral(e));
    for (const std::string value :
         {"HealthComponent", "{type_id = function() return 2940253397 end}", "{type_id = HealthComponent.type_id}",
          "WeaponsComponent().weapons[1] or Weapon", "setmetatable({}, {__index = HealthComponent})"}) {
        EXPECT_THAT(failure("registry:emplace(" + ei + ", " + value + ")"), HasSubstr("cannot emplace: a ")) << value;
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

// ----- finaliser probes -----

class LuaFinaliserProbes : public LuaTest {};

// A number written into a text field is made text, which allocates and may run
// finalisers; one that grows the storage must not move the component under the write.
TEST_F(LuaFinaliserProbes, ATextWriteConvertsBeforeItFindsTheComponent) {
    struct Field {
        std::string type;
        std::string arguments;
        std::string name;
    };
    const std::vector<Field> fields = {
        {"NameComponent", "'victim'", "name"},      {"ArtifactComponent", "1", "luaEffect"},
        {"HudComponent", "1, 2, 3", "health"},      {"HudComponent", "1, 2, 3", "ammo"},
        {"HudComponent", "1, 2, 3", "score"},       {"HudComponent", "1, 2, 3", "fps"},
        {"HudComponent", "1, 2, 3", "enginePower"},
    };
    for (const Field& f : fields) {
        const std::string value = f.type + "(" + f.arguments + ")";
        const std::string code = "local r = entt.registry.new() local e = r:create() local n = r:emplace(e, " + value +
                                 ") for i = 1, 5000 do setmetatable({}, {__gc = function() "
                                 "r:emplace(r:create(), " +
                                 value + ") end}) n." + f.name +
                                 " = i end "
                                 "return n." +
                                 f.name + ", r:get(e, " + f.type + ")." + f.name;
        EXPECT_EQ(eval(code), "5000\n5000") << f.type << "." << f.name;
    }
    // The probe as it was found, with the default collector settings.
    EXPECT_EQ(
        eval("local r = entt.registry.new() local e = r:create() local n = r:emplace(e, NameComponent('victim')) "
             "for i = 1, 20000 do setmetatable({}, {__gc = function() r:emplace(r:create(), NameComponent('grow')) "
             "end}) n.name = i end return n.name"),
        "20000");
}

// Lua code a member runs for its arguments (a type's type_id) comes before the
// component is found.
TEST_F(LuaFinaliserProbes, ArgumentsRunTheirLuaCodeBeforeTheComponentIsFound) {
    EXPECT_EQ(eval("local r = entt.registry.new() local e = r:create() local src = r:emplace(e, NameComponent('src')) "
                   "local id = NameComponent.type_id "
                   "NameComponent.type_id = function() NameComponent.type_id = id "
                   "for i = 1, 300 do r:emplace(r:create(), NameComponent('g')) end return id() end "
                   "local ok, copy = pcall(r.emplace, r, r:create(), src) NameComponent.type_id = id "
                   "return tostring(ok), copy.name, r:get(e, {type_id = function() r:remove(e, NameComponent) "
                   "return id() end}).name"),
              "true\nsrc\n");
}

// A finaliser that keeps a registry made by `new` gets that registry's own object;
// once its finaliser has run, what the keeper took refuses to run.
TEST_F(LuaFinaliserProbes, ARegistryBroughtBackByAFinaliserIsGoneAfterItsFinaliser) {
    EXPECT_EQ(eval(
                  "do local A = entt.registry.new() local e = A:create() A:get(e, HealthComponent) "
                  "setmetatable({}, {__gc = function() leaked = A:get(e, HealthComponent) leakedRegistry = A end}) end "
                  "collectgarbage() collectgarbage()"),
              "");
    EXPECT_THAT(failure("return leaked.health"), EndsWith(":1: reference to a HealthComponent that no longer exists"));
    EXPECT_THAT(failure("leaked.health = 3"), EndsWith(":1: reference to a HealthComponent that no longer exists"));
    EXPECT_THAT(failure("return leakedRegistry:alive()"), EndsWith(":1: this registry no longer exists"));
    EXPECT_EQ(eval("collectgarbage() return tostring(getmetatable(leakedRegistry))"), "false");
}

// No error during a member, not even one a finaliser raises while the result is
// pushed, may leave the member's arguments pinned.
TEST_F(LuaFinaliserProbes, AnEmplaceThatAFinaliserStopsKeepsNothing) {
    EXPECT_EQ(eval("local weak = setmetatable({}, {__mode = 'k'}) local failures = 0 "
                   "do local source = HealthComponent(1) weak[source] = true local e = registry:create() "
                   "local function garbage() setmetatable({}, {__gc = function() error('finaliser failed') end}) end "
                   "local function step() garbage() registry:emplace(e, source) end "
                   "for i = 1, 3000 do if not pcall(step) then failures = failures + 1 end end end "
                   "repeat until pcall(collectgarbage) collectgarbage() "
                   "return tostring(failures > 0), tostring(next(weak) == nil)"),
              "true\ntrue");
}

// Closed metatables: a script can neither take a finaliser away nor reach a metamethod.
TEST_F(LuaFinaliserProbes, MetatablesAreClosedToScripts) {
    const ecs::Entity e = registry.create();
    alignas(8) static char fakeModel[8];
    registry.emplace<RenderComponent>(e, RenderComponent{reinterpret_cast<Model*>(fakeModel)});
    registry.emplace<WeaponsComponent>(e, WeaponsComponent{{Weapon{}}});
    const std::string ei = std::to_string(ecs::toIntegral(e));
    const std::vector<std::string> objects = {
        "NameComponent('')",
        "HealthComponent(1)",
        "registry:get(" + ei + ", NameComponent)",
        "registry",
        "entt.registry.new()",
        "registry:runtime_view(NameComponent)",
        "registry:get(" + ei + ", WeaponsComponent).weapons",
        "registry:get(" + ei + ", WeaponsComponent).weapons[1]",
        "registry:get(" + ei + ", RenderComponent).model",
        "LocationComponent().globalTransform",
    };
    for (const std::string& object : objects) {
        EXPECT_EQ(eval("return tostring(getmetatable(" + object + "))"), "false") << object;
        EXPECT_THAT(failure("getmetatable(" + object + ").__gc = nil"), HasSubstr("attempt to index a boolean value"))
            << object;
    }
    // Values made after the attempt are still destroyed (the sanitizer build checks for leaks).
    const std::string longText(200, 'x');
    EXPECT_EQ(eval("pcall(function() getmetatable(NameComponent('')).__gc = nil end) "
                   "pcall(function() getmetatable(entt.registry.new()).__gc = nil end) "
                   "keptName = NameComponent('" +
                   longText +
                   "') keptRegistry = entt.registry.new() "
                   "keptRegistry:emplace(keptRegistry:create(), keptName) "
                   "for i = 1, 100 do NameComponent('" +
                   longText + "') end collectgarbage() return #keptName.name"),
              "200");
}

// Finalisers still pending when the state closes run against a binding that is whole:
// a member that fails parks its text, the game's level loader is not reached, and
// nothing that owns memory is made, since Lua would free it without its finaliser.
TEST_F(LuaFinaliserProbes, FinalisersRunAtCloseAgainstAWholeBinding) {
    const ecs::Entity e = registry.create();
    const std::string ei = std::to_string(ecs::toIntegral(e));
    const std::string longText(100, 'x');
    EXPECT_EQ(eval("pcall(registry.emplace, registry, registry:create(), {type_id = HealthComponent.type_id})"), "");
    EXPECT_EQ(eval("keeper = setmetatable({}, {__gc = function() "
                   "local ok, message = pcall(registry.emplace, registry, 0, {type_id = NameComponent.type_id}) "
                   "registry:get(" +
                   ei +
                   ", NameComponent).name = message "
                   "local hud = registry:get(" +
                   ei +
                   ", HudComponent) "
                   "hud.health = select(2, pcall(loadLevel, 'level1')) "
                   "hud.ammo = select(2, pcall(NameComponent, '" +
                   longText +
                   "')) "
                   "hud.score = select(2, pcall(entt.registry.new)) "
                   "hud.fps = select(2, pcall(WeaponsComponent.new)) "
                   "hud.enginePower = HealthComponent(7).health + #Weapon():template().name end}) "
                   "owned = entt.registry.new() owned:get(owned:create(), HudComponent).fps = 'kept' "
                   "ownedName = NameComponent('" +
                   longText + "')"),
              "");
    core.reset();
    ASSERT_TRUE(registry.all_of<NameComponent>(e));
    EXPECT_EQ(registry.get<NameComponent>(e).name, "cannot emplace: a NameComponent value or reference expected");
    const HudComponent& hud = registry.get<HudComponent>(e);
    EXPECT_EQ(hud.health, "cannot load a level while the game is shutting down");
    EXPECT_EQ(hud.ammo, "cannot create a NameComponent while the game is shutting down");
    EXPECT_EQ(hud.score, "cannot create a registry while the game is shutting down");
    EXPECT_EQ(hud.fps, "cannot create a WeaponsComponent while the game is shutting down");
    // Values that own nothing are still made.
    EXPECT_EQ(hud.enginePower, "14");
    core = std::make_unique<LuaCore>(registry, luatest::startupScript);
}

} // namespace
