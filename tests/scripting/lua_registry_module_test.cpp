// The module "registry" (entt.registry, entt.runtime_view) and the component
// bridge behind its component members, on registries made in Lua and on the
// registry given to LuaCore.
#include <stdexcept>
#include <string>
#include <vector>

#include "LuaTestSupport.h"

namespace {

using luatest::LuaTest;
using testing::EndsWith;
using testing::HasSubstr;

using luatest::Case;

class LuaRegistryModule : public LuaTest {
protected:
    // Renders an entity as the decimal text of its integral value, so a natively made entity can
    // be spliced into Lua code.
    std::string id(ecs::Entity e) { return std::to_string(ecs::toIntegral(e)); }
};

// Non-integers and text without a number are read as entity 0, so valid('x') and valid(0.5) see
// the one alive index 0, and 2^32 does too because only its low 32 bits count. Called with a
// colon, registry:entity receives the registry itself as its value and so reads 0. An id of 2^20
// is index 0 at version 1, which is not the alive version 0.
TEST_F(LuaRegistryModule, EntityLifecycle) {
    // The index sits in the low 20 bits and the version above them, so 1048577 is 1 + 2^20: index
    // 1 at version 1. A destroyed index comes back with its version raised, the one released last
    // first: after destroy(0) and destroy(2), create gives 1048578, then 1048576, then the fresh
    // index 3. size counts slots and alive counts live entities, so after clear three slots remain
    // with none alive.
    const std::vector<Case> cases = {
        {"local r = entt.registry.new() return r:size(), r:alive(), tostring(r:empty())", "0\n0\ntrue"},
        {"local r = entt.registry:new() return r:create(), r:create(), r:create()", "0\n1\n2"},
        {"local r = entt.registry.new() for i = 1, 3 do r:create() end r:destroy(1) "
         "local e = r:create() return r:alive(), r:size(), r:current(1), e, tostring(r:valid(e)), "
         "entt.registry.version(e), r.version(e)",
         "3\n3\n1\n1048577\ntrue\n1\n1"},
        {"local r = entt.registry.new() for i = 1, 3 do r:create() end r:destroy(1) "
         "return r:alive(), r:size(), tostring(r:valid(1)), r:current(1)",
         "2\n3\nfalse\n1"},
        {"local r = entt.registry.new() for i = 1, 3 do r:create() end r:destroy(0) r:destroy(2) "
         "return r:create(), r:create(), r:create()",
         "1048578\n1048576\n3"},
        {"local r = entt.registry.new() for i = 1, 3 do r:create() end r:clear() "
         "return r:alive(), r:size(), r:create()",
         "0\n3\n1048576"},
        {"return entt.registry.entity(5 + 2^20), entt.registry.version(5 + 2^20), registry.entity(5 + 2^20)",
         "5\n1\n5"},
        {"return registry:entity(5 + 2^20), registry:version(5 + 2^20)", "0\n0"},
        // The index is the low 20 bits of the whole value, however large.
        {"return entt.registry.entity(0xFFFFF + 2^20), entt.registry.entity(70000), entt.registry.entity(2^20), "
         "entt.registry.version(0xFFFFF + 2^20), entt.registry.version(70000)",
         "1048575\n70000\n0\n1\n0"},
        {"local r = entt.registry.new() r:create() return tostring(r:valid('0')), tostring(r:valid('x')), "
         "tostring(r:valid(0.0)), tostring(r:valid(0.5)), tostring(r:valid(2^32))",
         "true\ntrue\ntrue\ntrue\ntrue"},
        {"local r = entt.registry.new() r:create() return tostring(r:valid(1)), tostring(r:valid(2^20))",
         "false\nfalse"},
        {"local r = entt.registry.new() local e = r:create() r:get(e, HealthComponent) "
         "return tostring(r:orphan(e)), tostring(r:orphan(r:create()))",
         "false\ntrue"},
        {"local r = entt.registry.new() return r:empty(3)", ""},
    };
    for (const Case& c : cases) {
        // eval prints each returned value on its own line, and the case's code is attached to any
        // mismatch.
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
}

// Four entities, index 1 destroyed and index 2 given a HealthComponent; every destroy below names
// an id that is not alive, so the slots, the released head, the component and the alive count of 3
// must all come through unchanged.
TEST_F(LuaRegistryModule, InvalidDestroyAndCurrentLeaveTheSlotsIntact) {
    for (int i = 0; i < 4; ++i) {
        registry.create();
    }
    registry.destroy(ecs::makeEntity(1, 0));
    registry.emplace<HealthComponent>(ecs::makeEntity(2, 0));
    const std::vector<ecs::Entity> slots = registry.slots();
    const std::uint32_t head = registry.releasedHead();
    // current reports 4095, which is 2^12 - 1, the largest version left in a 32-bit value above a
    // 20-bit index, for indices that have no slot.
    const std::vector<Case> cases = {
        {"registry:destroy(1)", ""},        // already destroyed
        {"registry:destroy(1 + 2^20)", ""}, // the version it would be reused with, not yet alive
        {"registry:destroy(2 + 2^20)", ""}, // another version of an alive index
        {"registry:destroy(99)", ""},       // beyond the slots
        {"registry:destroy(1048575)", ""},  // the null index
        {"return registry:current(99), registry:current(2^20 - 1)", "4095\n4095"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
    // Comparing the whole slot array also catches a destroy that raised a version without touching
    // the released list.
    EXPECT_EQ(registry.slots(), slots);
    EXPECT_EQ(registry.releasedHead(), head);
    EXPECT_TRUE(registry.all_of<HealthComponent>(ecs::makeEntity(2, 0)));
    EXPECT_EQ(registry.alive(), 3u);
}

TEST_F(LuaRegistryModule, TypeArguments) {
    // A type argument may be the numeric id, as an integer or an integral float, or a table whose
    // type_id is called; a component value, a string, nil, an empty table or no argument names no
    // type and gives false. An id naming no storage, like 7, gives size 0, has false, get nil,
    // remove 0 and clear nothing, and get adds no component. Ids are read to 32 bits, so an id
    // plus 2^32 still finds its storage.
    const std::vector<Case> cases = {
        {"local e = registry:create() registry:get(e, HealthComponent) "
         "return tostring(registry:has(e, HealthComponent)), tostring(registry:has(e, 2940253397)), "
         "tostring(registry:has(e, 2940253397.0)), tostring(registry:has(e, HealthComponent(1))), "
         "tostring(registry:has(e, '2940253397')), tostring(registry:has(e, nil)), tostring(registry:has(e))",
         "true\ntrue\ntrue\nfalse\nfalse\nfalse\nfalse"},
        {"local e = registry:create() registry:get(e, HealthComponent) "
         "return tostring(registry:has(e, {type_id = function() return 2940253397 end})), "
         "tostring(registry:has(e, {type_id = HealthComponent.type_id})), tostring(registry:has(e, {}))",
         "true\ntrue\nfalse"},
        {"local e = registry:create() return registry:size(7), tostring(registry:has(e, 7)), "
         "tostring(registry:get(e, 7)), registry:remove(e, 7), registry:clear(7), tostring(registry:orphan(e))",
         "0\nfalse\nnil\n0\n\ntrue"},
        {"local r = entt.registry.new() r:get(r:create(), HealthComponent) return r:size(2940253397 + 2^32)", "1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
    // A type table whose type_id cannot be called is the member's Lua error.
    EXPECT_THAT(failure("registry:has(0, {type_id = 5})"), HasSubstr("attempt to call a number value"));
}

// A type's type_id is read as the script left it, for type tables and for the values
// and references emplace takes alike.
TEST_F(LuaRegistryModule, TypeIdsAreReadAsScriptsLeftThem) {
    // With HealthComponent.type_id set to NameComponent's, emplace refuses a HealthComponent value
    // with the message shown, accepts a NameComponent reference, and has(e, HealthComponent) looks
    // at the names; restoring the id makes it false. A nil type_id makes emplace return nil and
    // store nothing. A wrapped type_id is called once by emplace and once by has, so calls ends at
    // 2, and a table reaching type_id through its metatable's __index acts as the type.
    const std::vector<Case> cases = {
        {"local e = registry:create() local id = HealthComponent.type_id HealthComponent.type_id = NameComponent.type_id "
         "local ok, message = pcall(registry.emplace, registry, e, HealthComponent(1)) "
         "local viaRef = pcall(registry.emplace, registry, e, registry:get(e, NameComponent)) "
         "local has = registry:has(e, HealthComponent) HealthComponent.type_id = id "
         "return tostring(ok), message, tostring(viaRef), tostring(has), tostring(registry:has(e, HealthComponent))",
         "false\ncannot emplace: a NameComponent value or reference expected\ntrue\ntrue\nfalse"},
        {"local e = registry:create() local id = ScoreComponent.type_id ScoreComponent.type_id = nil "
         "local r = registry:emplace(e, ScoreComponent(1)) local s = registry:size(ScoreComponent) "
         "ScoreComponent.type_id = id return tostring(r), s, tostring(registry:has(e, ScoreComponent))",
         "nil\n0\nfalse"},
        {"local e = registry:create() local calls = 0 local id = TargetComponent.type_id "
         "TargetComponent.type_id = function() calls = calls + 1 return id() end "
         "registry:emplace(e, TargetComponent()) registry:has(e, TargetComponent) TargetComponent.type_id = id "
         "return calls, tostring(registry:has(e, setmetatable({}, {__index = TargetComponent})))",
         "2\ntrue"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
}

TEST_F(LuaRegistryModule, BridgeGetHasRemoveSizeClear) {
    const ecs::Entity e = registry.create();
    const std::string ei = id(e);
    // get on a missing component adds a default one and returns it: HudComponent starts with
    // forPlayer 1 and visible true, which the native reads below confirm.
    EXPECT_EQ(eval("local h = registry:get(" + ei +
                   ", HudComponent) return h.forPlayer, tostring(h.visible), "
                   "tostring(registry:has(" +
                   ei + ", TimeComponent))"),
              "1\ntrue\nfalse");
    ASSERT_TRUE(registry.all_of<HudComponent>(e));
    EXPECT_EQ(registry.get<HudComponent>(e).forPlayer, 1);

    // get returns a reference into the storage, so a write through it persists. emplace of a
    // reference copies, so renaming b's copy leaves a's name. emplace on a type the entity already
    // has replaces the stored value in place: the earlier reference h sees the new flags, x and y
    // both read 3, and size stays 1. remove returns 1 when it removed something, else 0. emplace
    // of nil, nothing, a number, a string, a boolean or a table of an unknown type returns nil and
    // adds nothing.
    const std::vector<Case> cases = {
        {"local r = entt.registry.new() return r:size(HealthComponent), r:remove(r:create(), HealthComponent)", "0\n0"},
        {"local r = entt.registry.new() local e = r:create() local before = r:size(ScoreComponent) "
         "local s = r:get(e, ScoreComponent) return s.score, tostring(r:has(e, ScoreComponent)), "
         "r:size(ScoreComponent) - before",
         "0\ntrue\n1"},
        {"local r = entt.registry.new() local e = r:create() r:get(e, HealthComponent).health = 5 "
         "return r:get(e, HealthComponent).health",
         "5"},
        {"local r = entt.registry.new() local e = r:create() r:get(e, TargetComponent) "
         "return r:remove(e, TargetComponent), r:remove(e, TargetComponent)",
         "1\n0"},
        {"local r = entt.registry.new() local a, b = r:create(), r:create() "
         "r:get(a, NameComponent).name = 'a' local n = r:emplace(b, r:get(a, NameComponent)) n.name = 'b' "
         "return r:get(a, NameComponent).name, r:get(b, NameComponent).name",
         "a\nb"},
        {"local r = entt.registry.new() local e = r:create() local h = r:get(e, HealthComponent) "
         "h.destroyed = true h.invincible = true local x = r:emplace(e, HealthComponent(7)) "
         "return x.health, tostring(h.destroyed), tostring(h.invincible), r:size(HealthComponent)",
         "7\nfalse\nfalse\n1"},
        {"local r = entt.registry.new() local e = r:create() "
         "return tostring(r:emplace(e, nil)), tostring(r:emplace(e)), tostring(r:emplace(e, 5)), "
         "tostring(r:emplace(e, 'HealthComponent')), tostring(r:emplace(e, true)), tostring(r:orphan(e))",
         "nil\nnil\nnil\nnil\nnil\ntrue"},
        {"local r = entt.registry.new() local e = r:create() local x = r:emplace(e, HealthComponent(9)) "
         "local y = r:emplace(e, HealthComponent(3)) return x.health, y.health, r:size(HealthComponent)",
         "3\n3\n1"},
        {"local r = entt.registry.new() local e = r:create() "
         "return tostring(r:emplace(e, {type_id = function() return 7 end}))",
         "nil"},
        {"local r = entt.registry.new() for i = 1, 3 do r:get(r:create(), ScoreComponent) end "
         "r:clear(ScoreComponent) return r:size(ScoreComponent), r:alive(), r:clear(ScoreComponent)",
         "0\n3"},
        {"registry:get(registry:create(), WeaponTemplate) registry:clear(WeaponTemplate) "
         "return registry:size(WeaponTemplate)",
         "0"},
    };
    // In the clear case the storage empties while its three entities stay alive, and clear returns
    // nothing, so only 0 and 3 are printed.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
}

// Storages find a component by index alone, so an id that names no alive entity
// must not reach one: it would read, remove or add the data of whichever entity holds
// that index now or is given it next.
TEST_F(LuaRegistryModule, IdsOfNoAliveEntityReachNoComponent) {
    // Five entities first, so that index 2 is released only after 0 and 1 have been taken back;
    // the next create must then hand out index 2, which the end of the test checks.
    for (int i = 0; i < 5; ++i) {
        registry.create();
    }
    // Indices 0 and 1 reused with version 1, index 2 released, 3 and 4 as created.
    registry.destroy(ecs::makeEntity(0, 0));
    registry.destroy(ecs::makeEntity(1, 0));
    registry.create();
    registry.create();
    registry.destroy(ecs::makeEntity(2, 0));
    const std::vector<ecs::Entity> alive = {ecs::makeEntity(0, 1), ecs::makeEntity(1, 1), ecs::makeEntity(3, 0),
                                            ecs::makeEntity(4, 0)};
    // Every alive entity gets score 5, so a read, removal or overwrite through a dead id would
    // show as a changed score or storage size.
    for (const ecs::Entity e : alive) {
        registry.emplace<ScoreComponent>(e).score = 5;
    }
    const std::vector<ecs::Entity> slots = registry.slots();

    // The Lua text of an id and the text valid must print for it.
    struct Id {
        std::string lua;
        const char* valid;
    };
    // The last two ids pass valid, yet remove, has, get and emplace still reach no component
    // through them, as the shared expected outputs below require.
    const std::vector<Id> ids = {
        {"2", "false"},            // destroyed
        {"2 + 2^20", "false"},     // the version index 2 will be reused with
        {"1", "false"},            // an older version of a reused index
        {"1 + 2 * 2^20", "false"}, // a later version than the alive one
        {"5", "false"},            // the first index beyond the slots
        {"999999", "false"},
        {"4000000000", "false"},
        {"-1", "false"}, // the null index
        {"'999999'", "false"},
        // No integer: read as 0 by the other members, an older version of index 0.
        {"'abc'", "false"},
        {"1.5", "false"},
        {"nil", "false"},
        {"{}", "false"},
        // Beyond 32 bits; `valid` reads the low 32 bits, which are entities 3 and 4.
        {"4294967299", "true"},
        {"-4294967292", "true"},
    };
    // Removal first, so that a component added by a later member stays to be seen.
    const std::vector<Case> members = {
        {"registry:remove(ID, ScoreComponent)", "0"},
        {"tostring(registry:has(ID, ScoreComponent))", "false"},
        {"tostring(registry:get(ID, ScoreComponent))", "nil"},
        {"tostring(registry:emplace(ID, ScoreComponent(77)))", "nil"},
    };
    // Each member runs once per id with the id spliced in, followed by the storage size, which
    // must stay 4, and valid for the same text.
    for (const Id& id : ids) {
        for (const Case& member : members) {
            std::string call = member.code;
            // Only the first placeholder is replaced, since each member names it once.
            call.replace(call.find("ID"), 2, id.lua);
            EXPECT_EQ(eval("return " + call + ", registry:size(ScoreComponent), tostring(registry:valid(" + id.lua +
                           "))"),
                      std::string(member.printed) + "\n4\n" + id.valid)
                << call;
        }
    }
    // No slot changed, the storage holds exactly the four alive entities, and each score is still
    // 5.
    EXPECT_EQ(registry.slots(), slots);
    EXPECT_EQ(registry.size<ScoreComponent>(), alive.size());
    for (const ecs::Entity e : alive) {
        EXPECT_EQ(registry.get<ScoreComponent>(e).score, 5) << ecs::toIntegral(e);
    }
    // Index 2 is handed out next as 2 + 2^20 and starts as an orphan, so the emplace through that
    // id earlier added nothing for it.
    const ecs::Entity next = registry.create();
    EXPECT_EQ(ecs::indexOf(next), 2u);
    EXPECT_TRUE(registry.orphan(next));
    // An entity destroyed by the call of its own type argument is refused too.
    EXPECT_EQ(eval("local r = entt.registry.new() local e = r:create() "
                   "local t = {type_id = function() r:destroy(e) return ScoreComponent.type_id() end} "
                   "return tostring(r:get(e, t)), r:size(ScoreComponent)"),
              "nil\n0");
}

// The console line of the report: the write through the dead id fails, and the entity
// that takes over its index starts without a component.
TEST_F(LuaRegistryModule, AConsoleLineKeepingADeadIdLeavesItsSuccessorClean) {
    // The report reads the global e left by the first chunk and creates f, which takes e's index 0
    // at version 1.
    const std::string report =
        "f=registry:create() print(e,f,registry:valid(e),registry:valid(f),"
        "registry:has(f,ScoreComponent),registry:get(f,ScoreComponent).score)";
    // get through the destroyed e returns nil, so assigning 77 fails before the report runs and
    // nothing is stored.
    EXPECT_THAT(failure("e=registry:create() registry:destroy(e) registry:get(e,ScoreComponent).score=77 " + report),
                HasSubstr("attempt to index a nil value"));
    EXPECT_EQ(registry.size<ScoreComponent>(), 0u);
    // e still prints 0 and is invalid, f prints 1048576 (index 0, version 1) and is valid, and f
    // has no ScoreComponent until the final get adds a default with score 0.
    EXPECT_EQ(eval(report), "0\t1048576\tfalse\ttrue\tfalse\t0");
}

// Fields set natively, such as the errors, the look vector and the quaternion, must come through
// whole when the entity's own PlayerComponent reference is emplaced on it, and the storage must
// keep a single entry.
TEST_F(LuaRegistryModule, EmplaceOfTheOwnComponentLeavesItUnchanged) {
    const ecs::Entity e = registry.create();
    PlayerComponent& p = registry.emplace<PlayerComponent>(e);
    p.playerNumber = 3;
    p.score = 40;
    p.integralRollError = 0.5f;
    p.lookVector = glm::vec3(1.0f, 2.0f, 3.0f);
    p.derivativeLookError = glm::quat(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_EQ(eval("local p = registry:emplace(" + id(e) + ", registry:get(" + id(e) +
                   ", PlayerComponent)) return p.score"),
              "40");
    const PlayerComponent& after = registry.get<PlayerComponent>(e);
    EXPECT_EQ(after.playerNumber, 3);
    EXPECT_EQ(after.integralRollError, 0.5f);
    EXPECT_EQ(after.lookVector, glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(after.derivativeLookError, glm::quat(0.1f, 0.2f, 0.3f, 0.4f));
    EXPECT_EQ(registry.size<PlayerComponent>(), 1u);
}

// The native effect, the Lua effect text, the propulsion power and the drawn-objects text are set
// natively on a, yet emplace of references to a's components must carry them all to b.
TEST_F(LuaRegistryModule, EmplaceCopiesTheFieldsLuaCannotSee) {
    const ecs::Entity a = registry.create();
    const ecs::Entity b = registry.create();
    const NativeEffect effect = [](ecs::Entity) {};
    ArtifactComponent& artifact = registry.emplace<ArtifactComponent>(a);
    artifact.nativeEffect = effect;
    artifact.luaEffect = "x()";
    registry.emplace<PhysicsComponent>(a).maxPropulsionPower = 4.0f;
    registry.emplace<HudComponent>(a).objectsDrawn = "Objects Drawn: 12";
    EXPECT_EQ(eval("for _, t in ipairs({ArtifactComponent, PhysicsComponent, HudComponent}) do "
                   "registry:emplace(" +
                   id(b) + ", registry:get(" + id(a) + ", t)) end"),
              "");
    EXPECT_EQ(registry.get<ArtifactComponent>(b).nativeEffect, effect);
    EXPECT_EQ(registry.get<ArtifactComponent>(b).luaEffect, "x()");
    EXPECT_EQ(registry.get<PhysicsComponent>(b).maxPropulsionPower, 4.0f);
    EXPECT_EQ(registry.get<HudComponent>(b).objectsDrawn, "Objects Drawn: 12");
    // A value made in Lua carries the defaults of the hidden fields.
    EXPECT_EQ(eval("registry:emplace(" + id(b) + ", PhysicsComponent())"), "");
    EXPECT_EQ(registry.get<PhysicsComponent>(b).maxPropulsionPower, 1.0f);
}

// Traced: constructions are get(a), emplace(b, 2), emplace(c, 4) and the get(a) after the removal,
// 4 in all; the only update is the second emplace on b, since the second get(a) finds the
// component present; destructions are remove(a), destroy(b) and clear's removal of a and c, 4 in
// all.
TEST_F(LuaRegistryModule, BridgeChangesFireTheRegistrySignals) {
    int constructed = 0;
    int updated = 0;
    int destroyed = 0;
    registry.on_construct<HealthComponent>().connect([&](ecs::Registry&, ecs::Entity) { ++constructed; });
    registry.on_update<HealthComponent>().connect([&](ecs::Registry&, ecs::Entity) { ++updated; });
    registry.on_destroy<HealthComponent>().connect([&](ecs::Registry&, ecs::Entity) { ++destroyed; });
    EXPECT_EQ(eval("local a, b, c = registry:create(), registry:create(), registry:create() "
                   "registry:get(a, HealthComponent) registry:get(a, HealthComponent) "
                   "registry:emplace(b, HealthComponent(2)) registry:emplace(b, HealthComponent(3)) "
                   "registry:emplace(c, HealthComponent(4)) registry:remove(a, HealthComponent) "
                   "registry:destroy(b) registry:get(a, HealthComponent) registry:clear(HealthComponent)"),
              "");
    EXPECT_EQ(constructed, 4);
    EXPECT_EQ(updated, 1);
    EXPECT_EQ(destroyed, 4);
}

// Listeners throw a std::runtime_error, an int, a std::string and a string literal; the
// exception's text, the string and the characters become the Lua error message, while the int
// gives the generic text.
TEST_F(LuaRegistryModule, NativeExceptionsBecomeLuaErrors) {
    registry.on_construct<HealthComponent>().connect(
        [](ecs::Registry&, ecs::Entity) { throw std::runtime_error("listener failed"); });
    registry.on_construct<ScoreComponent>().connect([](ecs::Registry&, ecs::Entity) { throw 42; });
    registry.on_construct<NameComponent>().connect(
        [](ecs::Registry&, ecs::Entity) { throw std::string("thrown text"); });
    registry.on_construct<TargetComponent>().connect([](ecs::Registry&, ecs::Entity) { throw "thrown characters"; });
    EXPECT_EQ(failure("registry:get(registry:create(), HealthComponent)"), "listener failed");
    EXPECT_EQ(failure("registry:emplace(registry:create(), ScoreComponent(1))"), "caught (...) exception");
    EXPECT_EQ(failure("registry:get(registry:create(), NameComponent)"), "thrown text");
    EXPECT_EQ(failure("registry:get(registry:create(), TargetComponent)"), "thrown characters");
    // The state goes on.
    EXPECT_EQ(eval("return registry:alive()"), "4");
}

TEST_F(LuaRegistryModule, RuntimeViews) {
    // A view over several types walks the smallest storage from its end, keeping entities present
    // in all the others; size_hint is that storage's size. The names were added to 3 then 1, so
    // the walk gives 1 3, and a repeated type changes nothing. A view with an empty storage or no
    // types has size 0 and contains nothing; each and orphans with nil or no callback do nothing.
    const std::vector<Case> cases = {
        // Entities 0..4 have health, 1 and 3 also a name: names lead, walked from the end.
        {"local r = entt.registry.new() for i = 0, 4 do local e = r:create() r:get(e, HealthComponent) end "
         "r:get(3, NameComponent) r:get(1, NameComponent) "
         "local a, b = '', '' r:runtime_view(HealthComponent, NameComponent):each(function(e) a = a .. e .. ' ' end) "
         "r:runtime_view(NameComponent, HealthComponent, NameComponent):each(function(e) b = b .. e .. ' ' end) "
         "local v = r:runtime_view(NameComponent, HealthComponent) "
         "return a, b, v:size_hint(), tostring(v:contains(1)), tostring(v:contains(2))",
         "1 3 \n1 3 \n2\ntrue\nfalse"},
        {"local r = entt.registry.new() for i = 0, 3 do r:get(r:create(), ScoreComponent) end "
         "local s = '' r:runtime_view(ScoreComponent):each(function(e) s = s .. e .. ' ' end) return s",
         "3 2 1 0 "},
        // Equal sizes: the lower id (HealthComponent's) leads, in whatever order the types come.
        {"local r = entt.registry.new() for i = 0, 2 do r:get(r:create(), HealthComponent) end "
         "r:get(2, NameComponent) r:get(0, NameComponent) r:get(1, NameComponent) "
         "local function walk(v) local s = '' v:each(function(e) s = s .. e .. ' ' end) return s end "
         "return walk(r:runtime_view(HealthComponent, NameComponent)), walk(r:runtime_view(NameComponent, HealthComponent)), "
         "walk(r:runtime_view(NameComponent, HealthComponent, NameComponent))",
         "2 1 0 \n2 1 0 \n2 1 0 "},
        {"local r = entt.registry.new() r:get(r:create(), ScoreComponent) "
         "local v = r:runtime_view(ScoreComponent, HealthComponent) local n = 0 v:each(function() n = n + 1 end) "
         "return v:size_hint(), tostring(v:contains(0)), n",
         "0\nfalse\n0"},
        {"local r = entt.registry.new() r:get(r:create(), ScoreComponent) local v = r:runtime_view() "
         "return v:size_hint(), tostring(v:contains(0))",
         "0\nfalse"},
        // A type_id text with a NUL is no number: type 0, and nothing left over on the stack.
        {"local r = entt.registry.new() r:get(r:create(), ScoreComponent) "
         "local v = r:runtime_view({type_id = function() return '5\\0' end}) "
         "return type(v), v:size_hint(), select('#', r:runtime_view({type_id = function() return '5\\0x' end}))",
         "userdata\n0\n1"},
        {"local r = entt.registry.new() r:get(r:create(), ScoreComponent) "
         "return r:runtime_view({type_id = function() return ScoreComponent.type_id() .. '' end}):size_hint(), "
         "tostring(r:has(0, {type_id = function() return '737708881\\0' end}))",
         "1\nfalse"},
        {"local r = entt.registry.new() r:get(r:create(), ScoreComponent) local v = r:runtime_view(ScoreComponent) "
         "v:each(nil) v:each() r:orphans(nil) r:orphans() return v:size_hint()",
         "1"},
        // Removing or destroying the entity just visited is safe, and every entity is seen once.
        {"local r = entt.registry.new() for i = 0, 5 do r:get(r:create(), ScoreComponent) end "
         "local s = '' r:runtime_view(ScoreComponent):each(function(e) s = s .. e .. ' ' "
         "if e % 2 == 0 then r:remove(e, ScoreComponent) else r:destroy(e) end end) "
         "return s, r:size(ScoreComponent), r:alive()",
         "5 4 3 2 1 0 \n0\n3"},
        // Clearing the storage during the walk ends it.
        {"local r = entt.registry.new() for i = 0, 5 do r:get(r:create(), ScoreComponent) end "
         "local n = 0 r:runtime_view(ScoreComponent):each(function(e) n = n + 1 r:clear(ScoreComponent) end) "
         "return n",
         "1"},
        {"local r = entt.registry.new() for i = 0, 3 do local e = r:create() if i ~= 3 then "
         "r:get(e, HealthComponent) end end local s = '' r:orphans(function(e) s = s .. e .. ' ' end) return s",
         "3 "},
        {"local r = entt.registry.new() for i = 0, 3 do r:create() end r:destroy(2) "
         "local s = '' r:orphans(function(e) s = s .. e .. ' ' r:destroy(e) end) return s, r:alive()",
         "3 1 0 \n0"},
    };
    // Removing or destroying the entity just visited leaves the rest of the walk intact: all six
    // are seen, the even ones lose their score and the odd ones are destroyed, leaving 3 alive.
    // orphans visits component-less entities from the highest index and skips the destroyed index
    // 2.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
    // An error raised inside the callback ends the chunk with that error and its position.
    EXPECT_THAT(failure("local r = entt.registry.new() r:get(r:create(), ScoreComponent) "
                        "r:runtime_view(ScoreComponent):each(function(e) error('stop') end)"),
                EndsWith(":1: stop"));
    EXPECT_THAT(failure("local r = entt.registry.new() r:create() r:orphans(function(e) error('halt') end)"),
                EndsWith(":1: halt"));
}

TEST_F(LuaRegistryModule, ErrorMessages) {
    using namespace luatest;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"entt.runtime_view.new()", notConstructible},
        {"entt.runtime_view:new()", notConstructible},
        {"registry:empty({})", noMatchingCall},
        {"registry:empty('1')", noMatchingCall},
        {"registry:empty(1, 2)", noMatchingCall},
        {"registry:size(1, 2)", noMatchingCall},
        {"registry.size()", noMatchingCall},
        {"registry:clear(1, 2)", noMatchingCall},
        {"entt.registry.new(1)", noMatchingCall},
        {"registry:new()", noMatchingCall},
        {"registry.x = 1", noNewIndex},
        {"registry:runtime_view().x = 1", noNewIndex},
    };
    for (const auto& [code, message] : cases) {
        EXPECT_EQ(failure(code), "[string \"" + code + "\"]:1: " + message) << code;
    }
    // Members without their registry or view are Lua errors, never a crash.
    for (const std::string code : {"registry.create()", "registry.get(5, 1, HealthComponent)", "registry.alive(nil)",
                                   "entt.registry.destroy({}, 1)", "entt.registry.orphans(5, print)",
                                   "entt.runtime_view.size_hint()", "entt.runtime_view.each(registry, print)",
                                   "registry:runtime_view().contains(registry, 1)", "registry.emplace(1, 1, {})"}) {
        // Each call puts a number, nil, a table or the wrong kind of object where the member
        // expects its registry or view, and the member reports it as a bad self argument.
        EXPECT_THAT(failure(code), HasSubstr("bad 'self' argument")) << code;
    }
}

TEST_F(LuaRegistryModule, TheModuleTable) {
    // require('registry') and package.loaded.registry both give the entt table, and the global
    // registry shares its member functions with entt.registry.
    EXPECT_EQ(eval("return tostring(require('registry') == entt), tostring(package.loaded.registry == entt), "
                   "tostring(entt.registry ~= nil), tostring(entt.runtime_view ~= nil), "
                   "tostring(registry.get == entt.registry.get)"),
              "true\ntrue\ntrue\ntrue\ntrue");
}

} // namespace
