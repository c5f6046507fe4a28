// The fifteen component types as scripts see them: factories, new, type ids,
// field kinds and their conversions, the weapons list, and the refusals.
#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "LuaTestSupport.h"

namespace {

using luatest::LuaTest;
using testing::EndsWith;
using testing::HasSubstr;

using luatest::Case;

// Each test gets a fresh registry and a LuaCore built over it in SetUp, so globals and type-table
// additions made by one test never reach another.
class LuaComponentTypes : public LuaTest {};

// Recomputes a type id outside the bindings: 32-bit FNV-1a, which XORs each byte into the hash and
// then multiplies by the FNV prime, with unsigned wraparound modulo 2^32. The starting value and
// multiplier are the standard 32-bit FNV-1a offset basis and prime.
std::uint32_t fnv1a(const std::string& text) {
    std::uint32_t h = 2166136261u;
    // Reading bytes as unsigned char keeps values above 127 in 0..255 instead of sign-extending
    // them before the XOR.
    for (const unsigned char c : text) {
        h = (h ^ c) * 16777619u;
    }
    return h;
}

// eval prints each returned value on its own line, and nil, booleans and tables print as empty
// lines. That is why booleans go through tostring, and why the last case expects just "\n".
// Worked: CollisionComponent(10, 257, 511) keeps the low 8 bits of the class fields (257 → 1, 511
// → 255). The HUD text fields concatenate to an empty line because each one defaults to an empty
// string.
TEST_F(LuaComponentTypes, FactoriesAndDefaults) {
    const std::vector<Case> cases = {
        {"return HealthComponent(100).health", "100"},
        {"return tostring(HealthComponent(100).destroyed), tostring(HealthComponent(100).invincible)", "false\nfalse"},
        {"return HealthComponent.new().health", "1"},
        {"return HealthComponent:new().health", "1"},
        {"return tostring(LocationComponent().globalTransform ~= nil)", "true"},
        {"return tostring(RenderComponent(nil).model)", "nil"},
        {"return tostring(PhysicsComponent().actor), PhysicsComponent().propulsionPower", "nil\n0.0"},
        {"local t = WeaponTemplate() return t.id, tostring(t.name), tostring(t.limitedAmmo), t.damage, t.projectileSpeed",
         "0\nnil\nfalse\n0\n0.0"},
        {"local w = Weapon() return w.ammo, tostring(w.active)", "-1\ntrue"},
        {"return #WeaponsComponent().weapons", "0"},
        {"return ScoreComponent(-7).score, ScoreComponent.new().score", "-7\n0"},
        {"local c = CollisionComponent(10, 257, 511) return c.damageOnCollision, c.ownClass, c.relevantClasses",
         "10\n1\n255"},
        {"local p = PlayerComponent(1, 7) return p.playerNumber, p.score, p.integralRollError, p.derivativeRollError",
         "1\n7\n0.0\n0.0"},
        {"return tostring(TargetComponent().enabled)", "true"},
        {"return NameComponent('Player').name, NameComponent(42).name, NameComponent({}).name", "Player\n42\n"},
        {"local t = TimeComponent(3, 0.5) return t.elapsedTimeTotal, t.elapsedTimeSinceLastFrame", "3.0\n0.5"},
        {"local t = TimeComponent('1.5', {}) return t.elapsedTimeTotal, t.elapsedTimeSinceLastFrame", "1.5\n0.0"},
        {"local a = ArtifactComponent(3) return a.uses, a.luaEffect, ArtifactComponent.new().uses", "3\n\n1"},
        {"local h = HudComponent(1, 800, 600) return h.forPlayer, h.height, h.width, tostring(h.visible), "
         "tostring(h.consoleVisible), h.health .. h.ammo .. h.score .. h.fps .. h.enginePower",
         "1\n800\n600\ntrue\nfalse\n"},
        {"return HealthComponent(1).nothing", ""},
        // The factories that take nothing give what new gives.
        {"return Weapon().ammo == Weapon.new().ammo, TargetComponent.new().enabled", "\n"},
    };
    // Every case runs in the same LuaCore, so a case must not depend on globals that an earlier
    // case set.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
}

// Each value is tried both as a constructor argument and as a field assignment, so both paths
// share one conversion. Worked: 4294967301 = 2^32 + 5 keeps 5. 2147483648 = 2^31 reads back as the
// signed -2147483648. 2^63, NaN and infinity give 0. The string '9007199254740993' (2^53 + 1)
// gives 1, so numeric strings that fit an integer are not rounded through a double, which would
// have given 0.
TEST_F(LuaComponentTypes, IntegerRuleRoundsHalvesAwayFromZeroAndKeepsLow32Bits) {
    const std::vector<Case> cases = {
        {"2.5", "3"},
        {"-2.5", "-3"},
        {"0.49", "0"},
        {"-0.5", "-1"},
        {"'7'", "7"},
        {"'2.5'", "3"},
        {"'0x10'", "16"},
        {"'abc'", "0"},
        {"{}", "0"},
        {"true", "0"},
        {"nil", "0"},
        {"4294967301", "5"},
        {"2147483648", "-2147483648"},
        {"2^63", "0"},
        {"-2^63", "0"},
        {"0/0", "0"},
        {"1/0", "0"},
        {"2^40 + 3.0", "3"},
        {"'9007199254740993'", "1"},
    };
    for (const Case& c : cases) {
        // The constructor path.
        EXPECT_EQ(eval(std::string("return HealthComponent(") + c.code + ").health"), c.printed) << c.code;
        // The assignment path, starting from a component that already exists.
        EXPECT_EQ(eval(std::string("local h = HealthComponent(0) h.health = ") + c.code + " return h.health"),
                  c.printed)
            << c.code;
    }
}

// Lua reads a string with a NUL as no number at all: 0, never the number before the NUL,
// and the call still returns its new value.
TEST_F(LuaComponentTypes, StringsWithANulAreNoNumbers) {
    // Each constructor with a NUL argument still returns exactly one userdata (select('#') is 1).
    // Only the NUL argument becomes 0; its neighbours convert normally, e.g. CollisionComponent(1,
    // '2\0', 3) gives 1, 0, 3. The last case shows that spaces around the digits are accepted.
    const std::vector<Case> cases = {
        {"local h = HealthComponent('5\\0x') return type(h), h.health", "userdata\n0"},
        {"return select('#', HealthComponent('5\\0x')), select('#', ScoreComponent('5\\0'))", "1\n1"},
        {"local c = CollisionComponent(1, '2\\0', 3) return type(c), c.damageOnCollision, c.ownClass, c.relevantClasses",
         "userdata\n1\n0\n3"},
        {"local h = HudComponent('1\\0', '800\\0', 600) return type(h), h.forPlayer, h.height, h.width",
         "userdata\n0\n0\n600"},
        {"local p = PlayerComponent('7\\0', 2) return type(p), p.playerNumber, p.score", "userdata\n0\n2"},
        {"local t = TimeComponent('1.5\\0', 2) return type(t), t.elapsedTimeTotal", "userdata\n0.0"},
        {"local h = HealthComponent(3) h.health = '5\\0x' return h.health", "0"},
        {"local c = CollisionComponent(0, 0, 0) c.relevantClasses = '9\\0' return c.relevantClasses", "0"},
        {"return HealthComponent('12').health, HealthComponent(' 12 ').health", "12\n12"},
    };
    // Same loop shape as the other tables; the messages carry the chunk so a failure names its
    // case.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
}

// The boolean fields follow Lua truthiness: 0 and '' count as true, and only nil and false give
// false. The text fields take numbers as their text (42, 1.5), turn a table into an empty string,
// and keep embedded NULs ('a\0b' has length 3). 8-bit fields wrap (259 → 3). Float fields parse
// numeric strings, give 0.0 for others, and print integers as floats (3 → 3.0).
TEST_F(LuaComponentTypes, FieldKindConversions) {
    const std::vector<Case> cases = {
        {"local t = TargetComponent() t.enabled = 0 return tostring(t.enabled)", "true"},
        {"local t = TargetComponent() t.enabled = nil return tostring(t.enabled)", "false"},
        {"local t = TargetComponent() t.enabled = false return tostring(t.enabled)", "false"},
        {"local t = TargetComponent() t.enabled = '' return tostring(t.enabled)", "true"},
        {"local n = NameComponent('a') n.name = 42 return n.name", "42"},
        {"local n = NameComponent('a') n.name = 1.5 return n.name", "1.5"},
        {"local n = NameComponent('a') n.name = {} return n.name", ""},
        {"local n = NameComponent('a') n.name = 'a\\0b' return #n.name", "3"},
        {"local c = CollisionComponent(0, 0, 0) c.relevantClasses = 259 return c.relevantClasses", "3"},
        {"local c = CollisionComponent(0, 0, 0) c.ownClass = 16 return c.ownClass", "16"},
        {"local p = PhysicsComponent() p.propulsionPower = '0.25' return p.propulsionPower", "0.25"},
        {"local p = PhysicsComponent() p.propulsionPower = 'x' return p.propulsionPower", "0.0"},
        {"local p = PhysicsComponent() p.propulsionPower = 3 return p.propulsionPower", "3.0"},
        {"local h = HudComponent(1, 2, 3) h.fps = 'FPS: 60' h.visible = false return h.fps, tostring(h.visible)",
         "FPS: 60\nfalse"},
        {"local a = ArtifactComponent(1) a.luaEffect = 'godModeForEntity()' return a.luaEffect", "godModeForEntity()"},
        {"local r = RenderComponent(nil) r.model = nil return tostring(r.model)", "nil"},
    };
    // Each case runs in the shared core, as in the other tables.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
}

// Each type's id must equal fnv1a("struct " + name). The expected numbers are checked against
// fnv1a first, and only then against the bindings.
TEST_F(LuaComponentTypes, TypeIdsAreTheHashOfStructAndTheName) {
    const std::vector<std::pair<std::string, std::uint32_t>> ids = {
        {"ArtifactComponent", 2608407825u},
        {"CollisionComponent", 1771844551u},
        {"HealthComponent", 2940253397u},
        {"HudComponent", 1732818276u},
        {"LocationComponent", 885981442u},
        {"NameComponent", 3697051614u},
        {"PhysicsComponent", 680817788u},
        {"PlayerComponent", 2265895984u},
        {"RenderComponent", 384048991u},
        {"ScoreComponent", 737708881u},
        {"TargetComponent", 1884961860u},
        {"TimeComponent", 213615060u},
        {"Weapon", 3959025844u},
        {"WeaponTemplate", 3885739198u},
        {"WeaponsComponent", 2354287104u},
    };
    // For each type, type_id must answer the same value whether called with dot or colon, with
    // extra arguments, on a value from new, or on a component fetched from the registry. So the
    // answer depends only on the type.
    for (const auto& [name, id] : ids) {
        EXPECT_EQ(fnv1a("struct " + name), id) << name;
        const std::string expected = std::to_string(id);
        EXPECT_EQ(eval("return " + name + ".type_id()"), expected) << name;
        EXPECT_EQ(eval("return " + name + ":type_id()"), expected) << name;
        EXPECT_EQ(eval("return " + name + ".type_id(1, 'x', {})"), expected) << name;
        EXPECT_EQ(eval("return " + name + ".new():type_id()"), expected) << name;
        // get on a freshly created entity still yields a component whose type_id matches.
        EXPECT_EQ(eval("return registry:get(registry:create(), " + name + "):type_id()"), expected) << name;
    }
    // Calling type_id with a dot on an instance passes no self and still gives HealthComponent's
    // id.
    EXPECT_EQ(eval("return HealthComponent(5).type_id()"), "2940253397");
}

// template() returns a copy of the row its weapon points at. Changing that copy's damage to 5
// leaves both a fresh w:template() (100) and weaponTemplates[0] itself unchanged.
TEST_F(LuaComponentTypes, WeaponTemplateIsACopyOfTheRow) {
    // A default Weapon points at the first row: id 1, Torpedo, damage 100, speed 1.0.
    EXPECT_EQ(eval("local t = Weapon():template() return t.id, t.name, tostring(t.limitedAmmo), t.damage, "
                   "t.projectileSpeed"),
              "1\nTorpedo\nfalse\n100\n1.0");
    // Two separate template() calls give separate copies, so the second still reads 100.
    EXPECT_EQ(eval("local w = Weapon() local t = w:template() t.damage = 5 return t.damage, w:template().damage"),
              "5\n100");
    EXPECT_EQ(eval("return Weapon.template(Weapon()).name"), "Torpedo");
    // The C++ table is checked directly, so no script could have written through to the row.
    EXPECT_EQ(weaponTemplates[0].damage, 100);

    const ecs::Entity e = registry.create();
    // Stores a weapon pointing at the second row. Lua's l[1] is C++ weapons[0], so the script
    // should report row id 2.
    registry.emplace<WeaponsComponent>(e, WeaponsComponent{{Weapon{&weaponTemplates[1], 0, false}}});
    EXPECT_EQ(eval("local l = registry:get(" + std::to_string(ecs::toIntegral(e)) +
                   ", WeaponsComponent).weapons return l[1]:template().name, l[1]:template().id"),
              "Particle Cannon\n2");
}

// A function added to HealthComponent's table at run time is found both on values made in Lua (4 *
// 2 = 8) and on references into the registry (21 * 2 = 42). A plain field added the same way is
// also readable from new values.
TEST_F(LuaComponentTypes, RunTimeAdditionsReachValuesAndReferences) {
    EXPECT_EQ(eval("function HealthComponent.doubled(self) return self.health * 2 end "
                   "local e = registry:create() registry:emplace(e, HealthComponent(21)) "
                   "return HealthComponent(4):doubled(), registry:get(e, HealthComponent):doubled()"),
              "8\n42");
    EXPECT_EQ(eval("HealthComponent.kind = 'health' return HealthComponent(1).kind"), "health");
}

// The zero-argument factory is refused for HealthComponent even though new() works, and new
// refuses arguments. Writes to unknown fields are refused with noNewIndex on both values and
// registry references. WeaponTemplate fields are read-only in both forms.
TEST_F(LuaComponentTypes, ErrorMessages) {
    using namespace luatest;
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HealthComponent()", noMatchingCall},
        {"HealthComponent(1, 2)", noMatchingCall},
        {"HealthComponent.new(5)", noMatchingCall},
        {"HealthComponent:new(5)", noMatchingCall},
        {"TimeComponent(3)", noMatchingCall},
        {"LocationComponent(1)", noMatchingCall},
        {"CollisionComponent(1, 2)", noMatchingCall},
        {"RenderComponent()", noMatchingCall},
        {"RenderComponent(5)", noMatchingCall},
        {"RenderComponent(HealthComponent(1))", noMatchingCall},
        {"HealthComponent(1).healthy = 2", noNewIndex},
        {"registry:get(registry:create(), HealthComponent).x = 1", noNewIndex},
        {"Weapon().weaponTemplate = 1", noNewIndex},
        {"HudComponent(1, 2, 3).objectsDrawn = 'x'", noNewIndex},
        {"WeaponTemplate().name = 'x'", "sol: cannot write to a readonly (const) variable"},
        {"registry:get(registry:create(), WeaponTemplate).name = 'x'",
         "sol: cannot write to a readonly (const) variable"},
    };
    // Lua cuts a long chunk name in its message: chunks under 45 characters appear whole inside
    // [string "..."], and longer ones end with "...".
    for (const auto& [code, message] : cases) {
        // Lua shortens a long chunk name in its message.
        if (code.size() < 45) {
            EXPECT_EQ(failure(code), "[string \"" + code + "\"]:1: " + message) << code;
        } else {
            EXPECT_THAT(failure(code), EndsWith("...\"]:1: " + message)) << code;
        }
    }
}

// Each refused assignment must end its chunk with an error that names the chunk. Handle fields
// accept only their own handle kind or nil. Embedded fields accept only the same embedded kind: a
// quaternion into the vec3 lookVector is refused. The weapons list accepts only a table whose
// every element is a Weapon.
TEST_F(LuaComponentTypes, WrongKindsForHandlesEmbeddedValuesAndListsWriteNothing) {
    const std::vector<std::string> refused = {
        "local r = RenderComponent(nil) r.model = HealthComponent(1)",
        "local r = RenderComponent(nil) r.model = 5",
        "local r = RenderComponent(nil) r.model = PhysicsComponent().actor or PhysicsComponent()",
        "local l = LocationComponent() l.globalTransform = 5",
        "local l = LocationComponent() l.globalTransform = PhysicsComponent().accumulatedForce",
        "local p = PlayerComponent(1, 1) p.lookVector = p.integralLookError",
        "local w = WeaponsComponent() w.weapons = 5",
        "local w = WeaponsComponent() w.weapons = {Weapon(), HealthComponent(1)}",
        "local w = WeaponsComponent() w.weapons = HealthComponent(1)",
        "Weapon.template(5)",
        "Weapon.template(HealthComponent(1))",
    };
    // Only the presence of an error is checked here, not its wording, which differs from case to
    // case.
    for (const std::string& code : refused) {
        EXPECT_THAT(failure(code), HasSubstr("[string \"")) << code;
    }
    // A refused list leaves the list as it was.
    EXPECT_EQ(eval("local w = WeaponsComponent() w.weapons = {Weapon()} "
                   "local ok = pcall(function() w.weapons = {Weapon(), Weapon(), 5} end) "
                   "return tostring(ok), #w.weapons"),
              "false\n1");

    // Handles of a model and of a body come from stored components and go back in.
    alignas(8) static char fakeModel[8];
    // Only the addresses matter: the test compares the pointers that come back and never reads
    // through them. Static storage keeps those addresses fixed for the whole test.
    alignas(8) static char fakeBody[8];
    const ecs::Entity a = registry.create();
    const ecs::Entity b = registry.create();
    registry.emplace<RenderComponent>(a, RenderComponent{reinterpret_cast<Model*>(fakeModel)});
    registry.emplace<PhysicsComponent>(a).actor = reinterpret_cast<btRigidBody*>(fakeBody);
    const std::string ea = std::to_string(ecs::toIntegral(a));
    const std::string eb = std::to_string(ecs::toIntegral(b));
    // The assignment writes through the reference into b's stored component, not into a copy.
    EXPECT_EQ(eval("registry:get(" + eb + ", RenderComponent).model = registry:get(" + ea + ", RenderComponent).model"),
              "");
    EXPECT_EQ(registry.get<RenderComponent>(b).model, reinterpret_cast<Model*>(fakeModel));
    EXPECT_THAT(failure("registry:get(" + eb + ", RenderComponent).model = registry:get(" + ea +
                        ", PhysicsComponent).actor"),
                HasSubstr("cannot assign to 'model'"));
    EXPECT_EQ(registry.get<RenderComponent>(b).model, reinterpret_cast<Model*>(fakeModel));
    // After emplacing the Lua value r on b, setting r.model to nil does not reach b's stored
    // component (checked on the next line), so the stored component does not follow r.
    EXPECT_EQ(eval("local r = RenderComponent(registry:get(" + ea +
                   ", RenderComponent).model) "
                   "registry:emplace(" +
                   eb + ", r) r.model = nil return tostring(r.model)"),
              "nil");
    EXPECT_EQ(registry.get<RenderComponent>(b).model, reinterpret_cast<Model*>(fakeModel));
    // Body handles copy between stored PhysicsComponents like model handles do.
    EXPECT_EQ(eval("local p = registry:get(" + eb + ", PhysicsComponent) p.actor = registry:get(" + ea +
                   ", PhysicsComponent).actor"),
              "");
    EXPECT_EQ(registry.get<PhysicsComponent>(b).actor, reinterpret_cast<btRigidBody*>(fakeBody));
}

// Matrices, vectors and quaternions copy between fields of the same kind on different entities.
// The copied vector then moves again into lookVector, a second vec3 field.
TEST_F(LuaComponentTypes, EmbeddedValuesCopyBetweenFieldsOfTheSameKind) {
    const ecs::Entity a = registry.create();
    const ecs::Entity b = registry.create();
    // A translation matrix is used so that the copied transform differs from the identity that a
    // default LocationComponent holds.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
    registry.emplace<LocationComponent>(a, LocationComponent{moved});
    PhysicsComponent& physics = registry.emplace<PhysicsComponent>(a);
    physics.accumulatedForce = glm::vec3(4.0f, 5.0f, 6.0f);
    PlayerComponent& player = registry.emplace<PlayerComponent>(a);
    player.integralLookError = glm::quat(1.0f, 2.0f, 3.0f, 4.0f);
    const std::string ea = std::to_string(ecs::toIntegral(a));
    const std::string eb = std::to_string(ecs::toIntegral(b));

    // One chunk chains all the copies. The last copy reads p.accumulatedTorque, which was written
    // earlier in the same chunk, so it also checks that the earlier write landed.
    EXPECT_EQ(eval("registry:get(" + eb + ", LocationComponent).globalTransform = registry:get(" + ea +
                   ", LocationComponent).globalTransform "
                   "local p = registry:get(" +
                   eb +
                   ", PhysicsComponent) "
                   "p.accumulatedTorque = registry:get(" +
                   ea +
                   ", PhysicsComponent).accumulatedForce "
                   "local q = registry:get(" +
                   eb +
                   ", PlayerComponent) "
                   "q.derivativeLookError = registry:get(" +
                   ea +
                   ", PlayerComponent).integralLookError "
                   "q.lookVector = p.accumulatedTorque"),
              "");
    // Each copied value is checked against its source in C++, component by component.
    EXPECT_EQ(registry.get<LocationComponent>(b).globalTransform, moved);
    EXPECT_EQ(registry.get<PhysicsComponent>(b).accumulatedTorque, glm::vec3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(registry.get<PlayerComponent>(b).derivativeLookError, glm::quat(1.0f, 2.0f, 3.0f, 4.0f));
    EXPECT_EQ(registry.get<PlayerComponent>(b).lookVector, glm::vec3(4.0f, 5.0f, 6.0f));
    // Embedded values have no members.
    EXPECT_EQ(eval("return tostring(LocationComponent().globalTransform.x)"), "nil");
    // Writing a member of an embedded value is refused the same way as an unknown component field.
    EXPECT_THAT(failure("LocationComponent().globalTransform.x = 1"), EndsWith(luatest::noNewIndex));
    // A value's embedded field reaches into that value.
    EXPECT_EQ(eval("local l = LocationComponent() l.globalTransform = registry:get(" + ea +
                   ", LocationComponent).globalTransform registry:emplace(" + eb + ", l)"),
              "");
    EXPECT_EQ(registry.get<LocationComponent>(b).globalTransform, moved);
}

// Lua indices run from 1, and reading outside 1..size gives nil. find and index_of compare by
// value: a new Weapon() matches the default element, while one with ammo 9 matches nothing and
// gives nil. Worked: insert(1, l[2]) on ammo [1, 2] gives [2, 1, 2]. erase(2) on [1, 2, 3] gives
// [1, 3]. Assigning one past the end appends, and assigning nil removes and shifts ([-1, 3] →
// [3]). Assigning one component's list to another copies it: v's change to 4 leaves w at -1.
TEST_F(LuaComponentTypes, WeaponsListContainerOperations) {
    const std::vector<Case> cases = {
        {"local l = WeaponsComponent().weapons l:add(Weapon()) l:add(Weapon()) l[2].ammo = 5 "
         "return #l, l:size(), tostring(l:empty()), l[1].ammo, l[2].ammo, tostring(l[3]), tostring(l[0])",
         "2\n2\nfalse\n-1\n5\nnil\nnil"},
        {"local l = WeaponsComponent().weapons return tostring(l:empty()), l:size()", "true\n0"},
        {"local l = WeaponsComponent().weapons l:add(Weapon()) l:add(Weapon()) l[2].ammo = 5 "
         "return l:get(2).ammo, l:at(1).ammo, l:find(l[2]).ammo, l:index_of(l[2]), l:index_of(Weapon())",
         "5\n-1\n5\n2\n1"},
        {"local l = WeaponsComponent().weapons l:add(Weapon()) local w = Weapon() w.ammo = 9 "
         "return tostring(l:find(w)), tostring(l:index_of(w))",
         "nil\nnil"},
        {"local l = WeaponsComponent().weapons l:add(Weapon()) l[1].ammo = 1 l:add(Weapon()) l[2].ammo = 2 "
         "l:insert(1, l[2]) return l[1].ammo, l[2].ammo, l[3].ammo",
         "2\n1\n2"},
        {"local l = WeaponsComponent().weapons for i = 1, 3 do l:add(Weapon()) l[i].ammo = i end "
         "l:erase(2) return #l, l[1].ammo, l[2].ammo",
         "2\n1\n3"},
        {"local l = WeaponsComponent().weapons for i = 1, 3 do l:add(Weapon()) l[i].ammo = i end "
         "local s = '' for i, w in ipairs(l) do s = s .. i .. ':' .. w.ammo .. ' ' end "
         "for k, w in pairs(l) do s = s .. k .. '=' .. w.ammo .. ' ' end return s",
         "1:1 2:2 3:3 1=1 2=2 3=3 "},
        {"local l = WeaponsComponent().weapons l:add(Weapon()) local w = Weapon() w.ammo = 7 "
         "l:set(1, w) l[2] = w l[3] = l[1] return #l, l[1].ammo, l[2].ammo, l[3].ammo",
         "3\n7\n7\n7"},
        {"local l = WeaponsComponent().weapons l:add(Weapon()) l:add(Weapon()) l[2].ammo = 3 l[1] = nil "
         "return #l, l[1].ammo",
         "1\n3"},
        {"local l = WeaponsComponent().weapons l:add(Weapon()) l:clear() return #l", "0"},
        {"local w = WeaponsComponent() w.weapons = {Weapon(), Weapon()} local v = WeaponsComponent() "
         "v.weapons = w.weapons v.weapons[1].ammo = 4 return #v.weapons, w.weapons[1].ammo, v.weapons[1].ammo",
         "2\n-1\n4"},
        {"local w = WeaponsComponent() w.weapons = {Weapon(), Weapon()} w.weapons = {w.weapons[2]} return #w.weapons",
         "1"},
        {"local l = WeaponsComponent().weapons l:add(Weapon()) l[1].active = false "
         "return tostring(l[1].active), l[1]:template().id",
         "false\n1"},
    };
    // All container cases share one core; each one builds its own list.
    for (const Case& c : cases) {
        EXPECT_EQ(eval(c.code), c.printed) << c.code;
    }
    // Refused: non-Weapon elements, insert positions outside 1..size+1 (3 or 0 on an empty list),
    // erase on an empty list, index assignment past size+1, string keys, and a dot call whose
    // first argument is not the list.
    const std::vector<std::string> refused = {
        "local l = WeaponsComponent().weapons l:add(5)",
        "local l = WeaponsComponent().weapons l:insert(3, Weapon())",
        "local l = WeaponsComponent().weapons l:insert(0, Weapon())",
        "local l = WeaponsComponent().weapons l:erase(1)",
        "local l = WeaponsComponent().weapons l[3] = Weapon()",
        "local l = WeaponsComponent().weapons l.x = Weapon()",
        "local l = WeaponsComponent().weapons l.add(5, Weapon())",
        "local l = WeaponsComponent().weapons l[1] = HealthComponent(1)",
    };
    // As with the earlier refusals, only the chunk-named error is required.
    for (const std::string& code : refused) {
        EXPECT_THAT(failure(code), HasSubstr("[string \"")) << code;
    }
}

// A list fetched from the registry is the stored vector itself. Changes to l[2] and the appended
// copy land in the entity's WeaponsComponent.
TEST_F(LuaComponentTypes, StoredWeaponsAreChangedInPlaceAndKeepTheirTemplates) {
    const ecs::Entity e = registry.create();
    // Two weapons on different template rows, so a copy that lost or swapped its template would
    // show.
    registry.emplace<WeaponsComponent>(e, WeaponsComponent{{Weapon{&weaponTemplates[0], -1, true},
                                                            Weapon{&weaponTemplates[1], 0, false}}});
    const std::string id = std::to_string(ecs::toIntegral(e));
    // l:add(l[2]) appends a copy of the changed second weapon (ammo 10, active), and
    // registry:emplace stores that third element as the entity's own Weapon component.
    EXPECT_EQ(eval("local l = registry:get(" + id +
                   ", WeaponsComponent).weapons l[2].ammo = 10 l[2].active = true "
                   "l:add(l[2]) registry:emplace(" +
                   id + ", l[3])"),
              "");
    // A reference into the registry, read after the script ran.
    const auto& weapons = registry.get<WeaponsComponent>(e).weapons;
    ASSERT_EQ(weapons.size(), 3u);
    EXPECT_EQ(weapons[1].ammo, 10);
    EXPECT_TRUE(weapons[1].active);
    // The appended element must point at the same row as the weapon it was copied from.
    EXPECT_EQ(weapons[2].weaponTemplate, &weaponTemplates[1]);
    // The bridge's copy keeps the hidden template pointer.
    EXPECT_EQ(registry.get<Weapon>(e).weaponTemplate, &weaponTemplates[1]);
    // The emplaced Weapon carries the ammo that was set before the copy.
    EXPECT_EQ(registry.get<Weapon>(e).ammo, 10);
}

} // namespace
