// The entity builder's component operations on the real registry (bodies are built in the
// GL tests, where models exist).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/World.h"

namespace {

// Empty handlers used only for their distinct addresses, which are compared against what the
// builder stores.
void keyHandler(ecs::Entity, int, int, int, int) {}
void mouseHandler(ecs::Entity, int, int, int, float, float) {}
void scrollHandler(ecs::Entity, double, double) {}
void cursorHandler(ecs::Entity, double, double) {}
void charHandler(ecs::Entity, unsigned int) {}
void effectA(ecs::Entity) {}
void effectB(ecs::Entity) {}

// Clears the World's level before and after each test, so entities from other tests neither count
// here nor stay behind.
class Builder : public ::testing::Test {
protected:
    void SetUp() override { World::instance().clearLevel(); }
    void TearDown() override { World::instance().clearLevel(); }
    ecs::Registry& registry = World::instance().getRegistry();
};

// A name alone still adds a LocationComponent at identity. Without render or physics calls, no
// RenderComponent or PhysicsComponent appears.
TEST_F(Builder, NameOnlyBuildGivesIdentityLocationAndNoBody) {
    EntityBuilder builder(&registry);
    ecs::Entity e = builder.name("Floor").build();
    ASSERT_TRUE(registry.valid(e));
    EXPECT_EQ(registry.get<LocationComponent>(e).globalTransform, glm::mat4(1.0f));
    EXPECT_EQ(registry.get<NameComponent>(e).name, "Floor");
    EXPECT_FALSE(registry.all_of<PhysicsComponent>(e));
    EXPECT_FALSE(registry.all_of<RenderComponent>(e));
}

// A released identifier comes back with the same index and a version one higher, so an old handle
// to the destroyed entity no longer matches.
TEST_F(Builder, ConstructorReusesAReleasedIdentifier) {
    ecs::Entity first = EntityBuilder(&registry).build();
    registry.destroy(first);
    ecs::Entity second = EntityBuilder(&registry).build();
    EXPECT_EQ(ecs::indexOf(second), ecs::indexOf(first));
    EXPECT_EQ(ecs::versionOf(second), ecs::versionOf(first) + 1);
}

// location(x,y,z) writes only the translation column, (1,2,3,1), and leaves the rotation part at
// identity. Calling location(m) after build still replaces the whole transform of the entity
// already built.
TEST_F(Builder, LocationOverwrites) {
    const glm::mat4 m = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(-4, 5, 6)), 0.5f, glm::vec3(0, 0, 1));
    EntityBuilder builder(&registry);
    ecs::Entity e = builder.location(1, 2, 3).build();
    EXPECT_EQ(registry.get<LocationComponent>(e).globalTransform[3], glm::vec4(1, 2, 3, 1));
    EXPECT_EQ(glm::mat3(registry.get<LocationComponent>(e).globalTransform), glm::mat3(1.0f));
    builder.location(m);
    EXPECT_EQ(registry.get<LocationComponent>(e).globalTransform, m);
}

// One case: the relevant classes passed to collision() and the bit set they must produce.
struct ClassCase {
    std::vector<CollisionClass> relevant;
    std::uint8_t set;
};

// relevantClasses is a bit set. Player alone gives 1 and Player with Projectile gives 17, so
// Player is bit 0 and Projectile bit 4. The four non-player classes give 30, bits 1 to 4. A class
// named twice sets its bit once, and a negative damage is kept as given.
TEST_F(Builder, CollisionClassSets) {
    const ClassCase cases[] = {
        {{CollisionClass::Player}, 1},
        {{CollisionClass::Artifact, CollisionClass::Enemy, CollisionClass::Obstacle, CollisionClass::Projectile}, 30},
        {{}, 0},
        {{CollisionClass::Player, CollisionClass::Projectile}, 17},
        {{CollisionClass::Player, CollisionClass::Player}, 1}, // a class named twice is still that class
    };
    for (const ClassCase& c : cases) {
        ecs::Entity e = EntityBuilder(&registry).collision(0, CollisionClass::Artifact, c.relevant).build();
        const auto& collision = registry.get<CollisionComponent>(e);
        EXPECT_EQ(collision.relevantClasses, c.set);
        EXPECT_EQ(collision.ownClass, CollisionClass::Artifact);
        EXPECT_EQ(collision.damageOnCollision, 0);
    }
    ecs::Entity e = EntityBuilder(&registry).collision(-500, CollisionClass::Enemy, {CollisionClass::Player}).build();
    EXPECT_EQ(registry.get<CollisionComponent>(e).damageOnCollision, -500);
}

// build() here hands back the builder's one entity. Each component is altered in the registry
// between builds. Calling each operation again must replace its component with a fresh one, so
// those changes are gone and every field is either the new argument or its default.
TEST_F(Builder, EveryOperationLeavesTheSecondValue) {
    EntityBuilder builder(&registry);
    Model* const modelA = nullptr;
    // The model pointer is null, so render() has no model to build from.
    builder.render(modelA).health(5).score(10).name("a").artifact(std::string("a()")).hud(1, 2).weapons({Weapon{}});
    registry.get<HealthComponent>(builder.build()).invincible = true;
    registry.get<HealthComponent>(builder.build()).destroyed = true;
    registry.get<ArtifactComponent>(builder.build()).uses = 0;
    registry.get<HudComponent>(builder.build()).visible = false;
    registry.get<PhysicsComponent>(builder.physics().build()).propulsionPower = 0.5f;
    registry.get<TargetComponent>(builder.target().build()).enabled = false;
    registry.get<PlayerComponent>(builder.player().build()).score = 99;

    ecs::Entity e = builder.health(7)
                        .score(-3)
                        .name("b")
                        .artifact(&effectA)
                        .hud(720, 1280)
                        .weapons({Weapon{&weaponTemplates[0], -1, true}, Weapon{&weaponTemplates[1], 0, false}})
                        .physics()
                        .target()
                        .player()
                        .build();

    const auto& health = registry.get<HealthComponent>(e);
    EXPECT_EQ(health.health, 7);
    EXPECT_FALSE(health.invincible);
    EXPECT_FALSE(health.destroyed);
    EXPECT_EQ(registry.get<ScoreComponent>(e).score, -3);
    EXPECT_EQ(registry.get<NameComponent>(e).name, "b");
    const auto& artifact = registry.get<ArtifactComponent>(e);
    EXPECT_EQ(artifact.luaEffect, "");
    EXPECT_EQ(artifact.nativeEffect, &effectA);
    EXPECT_EQ(artifact.uses, 1);
    // hud takes height before width: hud(720, 1280) gives height 720 and width 1280. The text
    // lines come back empty and the flags return to their defaults.
    const auto& hud = registry.get<HudComponent>(e);
    EXPECT_EQ(hud.height, 720);
    EXPECT_EQ(hud.width, 1280);
    EXPECT_EQ(hud.forPlayer, 1);
    EXPECT_TRUE(hud.visible);
    EXPECT_FALSE(hud.consoleVisible);
    EXPECT_EQ(hud.health, "");
    EXPECT_EQ(hud.fps, "");
    // weapons() replaces the list instead of appending to it, so the single earlier weapon is gone
    // and the two given ones remain in order.
    const auto& weapons = registry.get<WeaponsComponent>(e).weapons;
    ASSERT_EQ(weapons.size(), 2u);
    EXPECT_EQ(weapons[1].weaponTemplate->id, 2);
    EXPECT_EQ(weapons[1].ammo, 0);
    EXPECT_FALSE(weapons[1].active);
    const auto& physics = registry.get<PhysicsComponent>(e);
    EXPECT_EQ(physics.actor, nullptr);
    EXPECT_EQ(physics.propulsionPower, 0.0f);
    EXPECT_EQ(physics.maxPropulsionPower, 1.0f);
    EXPECT_EQ(physics.accumulatedForce, glm::vec3(0.0f));
    EXPECT_EQ(physics.accumulatedTorque, glm::vec3(0.0f));
    EXPECT_TRUE(registry.get<TargetComponent>(e).enabled);
    const auto& player = registry.get<PlayerComponent>(e);
    EXPECT_EQ(player.playerNumber, 1);
    EXPECT_EQ(player.score, 0);
    EXPECT_EQ(player.integralRollError, 0.0f);
    EXPECT_EQ(player.lookVector, glm::vec3(0.0f));
    EXPECT_EQ(player.integralLookError, glm::quat(0, 0, 0, 0));
    EXPECT_EQ(player.derivativeLookError, glm::quat(0, 0, 0, 0));
}

// The native and Lua forms clear each other. A string empties nativeEffect, a function empties
// luaEffect, and null clears the native effect. uses stays at 1 throughout.
TEST_F(Builder, ArtifactFormsReplaceEachOther) {
    EntityBuilder builder(&registry);
    ecs::Entity e = builder.artifact(&effectA).artifact(std::string("heal(entity)")).build();
    EXPECT_EQ(registry.get<ArtifactComponent>(e).luaEffect, "heal(entity)");
    EXPECT_EQ(registry.get<ArtifactComponent>(e).nativeEffect, nullptr);
    builder.artifact(&effectB);
    EXPECT_EQ(registry.get<ArtifactComponent>(e).luaEffect, "");
    EXPECT_EQ(registry.get<ArtifactComponent>(e).nativeEffect, &effectB);
    builder.artifact(nullptr);
    EXPECT_EQ(registry.get<ArtifactComponent>(e).nativeEffect, nullptr);
    EXPECT_EQ(registry.get<ArtifactComponent>(e).uses, 1);
}

// The handlers land in onKey, onMouseButton, onScroll, onCursor and onChar in argument order. A
// null argument leaves its field null.
TEST_F(Builder, UserInputKeepsTheHandlersInOrder) {
    ecs::Entity e = EntityBuilder(&registry)
                        .userInput(&keyHandler, &mouseHandler, &scrollHandler, &cursorHandler, &charHandler)
                        .build();
    const auto& input = registry.get<UserInputComponent>(e);
    EXPECT_EQ(input.onKey, &keyHandler);
    EXPECT_EQ(input.onMouseButton, &mouseHandler);
    EXPECT_EQ(input.onScroll, &scrollHandler);
    EXPECT_EQ(input.onCursor, &cursorHandler);
    EXPECT_EQ(input.onChar, &charHandler);
    EntityBuilder(&registry).build();
    ecs::Entity none = EntityBuilder(&registry).userInput(&keyHandler, nullptr, nullptr, nullptr, nullptr).build();
    EXPECT_EQ(registry.get<UserInputComponent>(none).onChar, nullptr);
}

// physics() makes no body without a model, whether the entity has no RenderComponent or was made
// by createEntity(nullptr), which still adds one.
TEST_F(Builder, PhysicsWithoutAModelGetsNoBody) {
    ecs::Entity noRender = EntityBuilder(&registry).physics().build();
    EXPECT_EQ(registry.get<PhysicsComponent>(noRender).actor, nullptr);
    ecs::Entity nullModel = World::instance()
                                .createEntity(nullptr)
                                ->physics()
                                .player()
                                .collision(0, CollisionClass::Player, {CollisionClass::Enemy})
                                .build();
    EXPECT_EQ(registry.get<PhysicsComponent>(nullModel).actor, nullptr);
    EXPECT_TRUE(registry.all_of<RenderComponent>(nullModel));
}

} // namespace
