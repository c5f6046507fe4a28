// Type ids are part of the scripting interface: scripts may pass the numbers themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

#include "components/Components.h"
#include "ecs/Registry.h"
#include "ecs/TypeId.h"

namespace {

static_assert(ecs::hashString("") == 2166136261u);
// typeId can be evaluated at compile time, so if one of these pinned ids changes, the build fails
// instead of a test run.
static_assert(ecs::typeId<HudComponent>() == 1732818276u);
static_assert(ecs::typeId<TimeComponent>() == 213615060u);
// Const qualification does not enter the hash, so a const component and its plain type get one id.
static_assert(ecs::typeId<const HealthComponent>() == ecs::typeId<HealthComponent>());

struct IdCase {
    std::string_view name;
    ecs::TypeId id;
    ecs::TypeId expected;
};

// Each row pairs a component's name with its computed id and the number scripts rely on. The name
// also feeds the hash check and labels the trace.
const IdCase componentIds[] = {
    {"ArtifactComponent", ecs::typeId<ArtifactComponent>(), 2608407825u},
    {"CollisionComponent", ecs::typeId<CollisionComponent>(), 1771844551u},
    {"HealthComponent", ecs::typeId<HealthComponent>(), 2940253397u},
    {"HudComponent", ecs::typeId<HudComponent>(), 1732818276u},
    {"LocationComponent", ecs::typeId<LocationComponent>(), 885981442u},
    {"NameComponent", ecs::typeId<NameComponent>(), 3697051614u},
    {"PhysicsComponent", ecs::typeId<PhysicsComponent>(), 680817788u},
    {"PlayerComponent", ecs::typeId<PlayerComponent>(), 2265895984u},
    {"RenderComponent", ecs::typeId<RenderComponent>(), 384048991u},
    {"ScoreComponent", ecs::typeId<ScoreComponent>(), 737708881u},
    {"TargetComponent", ecs::typeId<TargetComponent>(), 1884961860u},
    {"TimeComponent", ecs::typeId<TimeComponent>(), 213615060u},
    {"Weapon", ecs::typeId<Weapon>(), 3959025844u},
    {"WeaponTemplate", ecs::typeId<WeaponTemplate>(), 3885739198u},
    {"WeaponsComponent", ecs::typeId<WeaponsComponent>(), 2354287104u},
};

TEST(TypeId, EveryScriptedComponentHasItsFixedId) {
    for (const IdCase& c : componentIds) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id, c.expected);
        // Rebuilds each id from text: hashString over "struct " followed by the bare name must
        // give the same number, so the id depends on that spelling alone.
        EXPECT_EQ(ecs::hashString(std::string("struct ") + std::string(c.name)), c.expected);
        // The run-time view tests pass 0xFFFFFFFF as an id naming no type, so no component may
        // hash to it.
        EXPECT_NE(c.id, 0xFFFFFFFFu);
    }
}

TEST(TypeId, NameIsUnqualified) {
    EXPECT_EQ(ecs::typeName<HealthComponent>(), "HealthComponent");
    // typeName drops const as well as any qualification.
    EXPECT_EQ(ecs::typeName<const Weapon>(), "Weapon");
}

namespace scripted {
struct HealthComponent {};
namespace deeper {
struct HudComponent {};
} // namespace deeper
} // namespace scripted

// Only the bare name enters the hash, so a type in another namespace, nested or declared inside a
// function, gets the same id as the global type of that name.
TEST(TypeId, NamespacesAndLocalTypesDoNotChangeTheId) {
    struct TimeComponent {};
    static_assert(ecs::typeId<scripted::HealthComponent>() == 2940253397u);
    static_assert(ecs::typeId<scripted::deeper::HudComponent>() == 1732818276u);
    EXPECT_EQ(ecs::typeId<TimeComponent>(), 213615060u);
    EXPECT_EQ(ecs::typeName<TimeComponent>(), "TimeComponent");
}

struct KeyCase {
    std::string_view text;
    std::uint32_t expected;
};

TEST(TypeId, HashStringIsFnv1a) {
    const KeyCase keys[] = {
        {"size", 0x23A0D95Cu},
        {"emplace", 0x283BF986u},
        {"get", 0x540CA757u},
        {"has", 0xEDBF0FE3u},
        {"clear", 0x5C6E1222u},
        {"remove", 0xDB9215FDu},
        {"struct HealthComponent", 0xAF40B4D5u},
    };
    for (const KeyCase& k : keys) {
        EXPECT_EQ(ecs::hashString(k.text), k.expected) << k.text;
    }
}

TEST(TypeId, StoragesAreFoundByTheseIds) {
    ecs::Registry r;
    const ecs::Entity e = r.create();
    r.emplace<HudComponent>(e);
    r.emplace<Weapon>(e);
    // storage takes the raw number, the form a script would pass. A type that was never emplaced
    // has no storage, hence the null for TimeComponent.
    ASSERT_NE(r.storage(1732818276u), nullptr);
    EXPECT_TRUE(r.storage(1732818276u)->contains(e));
    EXPECT_EQ(r.storage(3959025844u)->size(), 1u);
    EXPECT_EQ(r.storage(213615060u), nullptr);
    // emplace without arguments keeps the component's defaults: forPlayer 1 and visible true.
    EXPECT_EQ(r.get<HudComponent>(e).forPlayer, 1);
    EXPECT_TRUE(r.get<HudComponent>(e).visible);
    EXPECT_FALSE(r.all_of<TimeComponent>(e));
}

} // namespace
