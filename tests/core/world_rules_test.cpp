// Game rules of the World on the real registry: damage, destruction, removal of the dead,
// level clearing, overlay texts, accessors and light storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/World.h"
#include "render/Camera.h"

namespace {

class WorldRules : public ::testing::Test {
protected:
    // World::instance() is shared by the whole process, so each test starts and ends on a cleared
    // level and never sees another test's entities; the light tests show that clearLevel keeps the
    // light lists, so they compare sizes against a count taken first.
    void SetUp() override { world.clearLevel(); }
    void TearDown() override { world.clearLevel(); }

    // invincible is set on the component after build, so only health goes through the builder.
    ecs::Entity withHealth(int health, bool invincible = false) {
        ecs::Entity e = EntityBuilder(&registry).health(health).build();
        registry.get<HealthComponent>(e).invincible = invincible;
        return e;
    }

    // Gives the entity the components the overlay and camera lookups look for; the tests that
    // remove WeaponsComponent show that a player missing one is skipped there.
    ecs::Entity playerWith(int score, int number = 1) {
        ecs::Entity e = EntityBuilder(&registry).player().health(100).weapons({}).build();
        registry.get<PlayerComponent>(e).score = score;
        registry.get<PlayerComponent>(e).playerNumber = number;
        return e;
    }

    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
};

// One row of the damage table: destroyedByCall is the expected return value of damage, the other
// two are the component's state after the call.
struct DamageCase {
    int health;
    bool invincible;
    int amount;
    bool destroyedByCall;
    int healthAfter;
    bool destroyedAfter;
};

// Traced rows: 5 hit by 100 gives -95, so health is not clamped at zero; 5 hit by INT_MIN would
// overflow and must end at INT_MAX; INT_MAX healed by 10 stays INT_MAX. damage returns true only
// on the call that destroys, and health at or below zero is left alone, whatever the sign of the
// amount.
TEST_F(WorldRules, DamageRuleTable) {
    const DamageCase cases[] = {
        {1, false, 1, true, 0, true},
        {10, false, 3, false, 7, false},
        {5, false, 5, true, 0, true},
        {5, false, 100, true, -95, true},
        {10, false, -5, false, 15, false}, // negative damage heals, without a cap
        {10, false, 0, false, 10, false},
        {10, true, 5, false, 10, false},  // invincible: ignored
        {10, true, -5, false, 10, false}, // and no healing either
        {0, false, -5, false, 0, false},  // the dead are not healed
        {-3, false, -50, false, -3, false},
        {0, false, 1, false, 0, false}, // nor hit again
        {1, false, INT_MAX, true, 1 - INT_MAX, true},
        {5, false, INT_MIN, false, INT_MAX, false}, // saturates instead of overflowing
        {INT_MAX, false, -10, false, INT_MAX, false},
    };
    for (const DamageCase& c : cases) {
        // The rows share one loop, so each failure is labelled with the inputs of its row.
        SCOPED_TRACE(testing::Message() << "health " << c.health << " invincible " << c.invincible << " amount "
                                        << c.amount);
        ecs::Entity e = withHealth(c.health, c.invincible);
        EXPECT_EQ(world.damage(e, c.amount), c.destroyedByCall);
        const auto& health = registry.get<HealthComponent>(e);
        EXPECT_EQ(health.health, c.healthAfter);
        EXPECT_EQ(health.destroyed, c.destroyedAfter);
    }
}

TEST_F(WorldRules, SecondHitOnTheDeadReturnsFalse) {
    ecs::Entity e = withHealth(1);
    EXPECT_TRUE(world.damage(e, 1));
    // The dead entity is neither hit again nor reported destroyed a second time: health stays 0,
    // not -1.
    EXPECT_FALSE(world.damage(e, 1));
    EXPECT_EQ(registry.get<HealthComponent>(e).health, 0);
    EXPECT_TRUE(registry.get<HealthComponent>(e).destroyed);
}

// Three inputs with nothing to damage: an entity with no health, a destroyed identifier and
// ecs::null; each call returns false.
TEST_F(WorldRules, DamageWithoutHealthOrOnAGoneEntityChangesNothing) {
    ecs::Entity e = EntityBuilder(&registry).name("rock").build();
    EXPECT_FALSE(world.damage(e, 10));
    // damage does not add a HealthComponent to an entity that lacks one.
    EXPECT_FALSE(registry.all_of<HealthComponent>(e));
    ecs::Entity gone = withHealth(5);
    registry.destroy(gone);
    EXPECT_FALSE(world.damage(gone, 10));
    EXPECT_FALSE(world.damage(ecs::null, 10));
}

// The destroyed entity's score is added to each player, sign kept: 0 - 100 = -100 and 250 - 100 =
// 150.
TEST_F(WorldRules, DestroyAddsSignedScoreToEveryPlayer) {
    ecs::Entity first = playerWith(0, 1);
    ecs::Entity second = playerWith(250, 2);
    ecs::Entity cell = EntityBuilder(&registry).location(1, 2, 3).health(1).score(-100).build();
    // Taken after all three entities exist, so the count after destruction shows that exactly one
    // entity went.
    const std::size_t aliveBefore = registry.alive();

    world.destroyEntity(cell);

    EXPECT_FALSE(registry.valid(cell));
    EXPECT_EQ(registry.get<PlayerComponent>(first).score, -100);
    EXPECT_EQ(registry.get<PlayerComponent>(second).score, 150);
    // The model cache makes no explosion yet, so nothing takes the cell's place.
    EXPECT_EQ(registry.alive(), aliveBefore - 1);
}

// Score is paid out even without a location: 10 + 300 = 310.
TEST_F(WorldRules, DestroyWithScoreButNoLocationStillScores) {
    ecs::Entity player = playerWith(10);
    ecs::Entity e = EntityBuilder(&registry).score(300).build();
    // Makes sure the entity has no LocationComponent, whatever the builder gave it.
    registry.remove<LocationComponent>(e);
    world.destroyEntity(e);
    EXPECT_FALSE(registry.valid(e));
    EXPECT_EQ(registry.get<PlayerComponent>(player).score, 310);
}

TEST_F(WorldRules, DestroyWithoutScoreLeavesPlayersAlone) {
    ecs::Entity player = playerWith(42);
    // Health and physics but no score component.
    ecs::Entity e = EntityBuilder(&registry).health(3).physics().build();
    world.destroyEntity(e);
    EXPECT_FALSE(registry.valid(e));
    EXPECT_EQ(registry.get<PlayerComponent>(player).score, 42);
    // A second destruction of the same identifier is ignored.
    world.destroyEntity(e);
    EXPECT_EQ(registry.get<PlayerComponent>(player).score, 42);
}

// removeDeadEntities takes entities marked destroyed and artifacts whose uses are 0 or below;
// dead2 was hit for exactly its health, which counts as destroyed.
TEST_F(WorldRules, RemoveDeadEntitiesTakesTheDestroyedAndUsedUpArtifacts) {
    ecs::Entity alive = withHealth(5);
    ecs::Entity dead1 = withHealth(5);
    ecs::Entity dead2 = withHealth(5);
    world.damage(dead1, 10);
    world.damage(dead2, 5);
    // The three artifacts get a code string, an empty string and nullptr; only uses decides
    // whether they are removed.
    ecs::Entity fresh = EntityBuilder(&registry).artifact(std::string("x = 1")).build();
    ecs::Entity usedUp = EntityBuilder(&registry).artifact(std::string()).build();
    ecs::Entity overUsed = EntityBuilder(&registry).artifact(nullptr).build();
    registry.get<ArtifactComponent>(usedUp).uses = 0;
    registry.get<ArtifactComponent>(overUsed).uses = -3;
    // Dead and used up at once: destroyed once, by the first walk.
    ecs::Entity both = EntityBuilder(&registry).health(1).artifact(nullptr).build();
    world.damage(both, 1);
    registry.get<ArtifactComponent>(both).uses = 0;

    world.removeDeadEntities();

    EXPECT_TRUE(registry.valid(alive));
    EXPECT_TRUE(registry.valid(fresh));
    for (ecs::Entity e : {dead1, dead2, usedUp, overUsed, both}) EXPECT_FALSE(registry.valid(e));
}

// Of i = 0..49, the 17 multiples of 3 stay alive and 33 die; each dead one pays 2, so the player
// ends at 66.
TEST_F(WorldRules, RemovalOfManyDeadInOneWalk) {
    ecs::Entity player = playerWith(0);
    std::vector<ecs::Entity> dead;
    for (int i = 0; i < 50; ++i) {
        ecs::Entity e = EntityBuilder(&registry).health(1).score(2).build();
        if (i % 3 != 0) {
            world.damage(e, 1);
            dead.push_back(e);
        }
    }
    world.removeDeadEntities();
    for (ecs::Entity e : dead) EXPECT_FALSE(registry.valid(e));
    // 50 - 33 + 1 = 18 health components: 17 survivors plus the player.
    EXPECT_EQ(registry.size<HealthComponent>(), 50 - dead.size() + 1); // + the player
    EXPECT_EQ(registry.get<PlayerComponent>(player).score, 2 * static_cast<int>(dead.size()));
}

// With false as the first argument, neither call removes the destroyed entity.
TEST_F(WorldRules, UnsteppedFrameLeavesTheDeadForLater) {
    ecs::Entity dead = withHealth(1);
    world.damage(dead, 1);
    world.update(false, false);
    EXPECT_TRUE(registry.valid(dead));
    world.update(false, true);
    EXPECT_TRUE(registry.valid(dead));
}

// The level always keeps one entity with a TimeComponent at index 0; clearLevel replaces it with
// the same index, the next version and zeroed time.
TEST_F(WorldRules, ClearLevelReusesIndexZeroWithANewVersionAndFreshTime) {
    ecs::Entity time = registry.view<TimeComponent>().front();
    ASSERT_EQ(ecs::indexOf(time), 0u);
    const std::uint32_t version = ecs::versionOf(time);
    // Nonzero time, so that the reset to zero below is visible.
    registry.get<TimeComponent>(time) = TimeComponent{12.5f, 0.25f};
    std::vector<ecs::Entity> made;
    for (int i = 0; i < 5; ++i) made.push_back(EntityBuilder(&registry).health(3).name("n").build());
    world.addPointLight(PointLight{});
    const std::size_t pointLights = world.getPointLights().size();

    world.clearLevel();

    EXPECT_EQ(registry.alive(), 1u);
    EXPECT_EQ(registry.size<HealthComponent>(), 0u);
    EXPECT_EQ(registry.size<NameComponent>(), 0u);
    ecs::Entity newTime = registry.view<TimeComponent>().front();
    EXPECT_EQ(ecs::indexOf(newTime), 0u);
    // The mask makes the version wrap to 0 after its highest value instead of spilling out of its
    // bits.
    EXPECT_EQ(ecs::versionOf(newTime), (version + 1) & ecs::versionMask);
    EXPECT_EQ(world.getTime().elapsedTimeTotal, 0.0f);
    EXPECT_EQ(world.getTime().elapsedTimeSinceLastFrame, 0.0f);
    // The rest were released highest first, so new entities take their indices lowest first.
    std::sort(made.begin(), made.end(), [](ecs::Entity a, ecs::Entity b) { return ecs::indexOf(a) < ecs::indexOf(b); });
    for (ecs::Entity old : made) {
        ecs::Entity e = registry.create();
        EXPECT_EQ(ecs::indexOf(e), ecs::indexOf(old));
        EXPECT_EQ(ecs::versionOf(e), ecs::versionOf(old) + 1);
    }
    // Point lights survive clearLevel.
    EXPECT_EQ(world.getPointLights().size(), pointLights);
}

// Each HUD shows the texts of the player whose number it has; a HUD for a number no player has
// keeps empty texts.
TEST_F(WorldRules, OverlayTextsFollowTheirPlayer) {
    ecs::Entity player = playerWith(-100, 1);
    // Weapon is built from a template pointer, ammunition and an active flag; -1 ammunition is
    // shown as Inf.
    Weapon limited{&weaponTemplates[1], 7, true};
    Weapon unlimited{&weaponTemplates[0], -1, true};
    Weapon inactive{&weaponTemplates[1], 3, false};
    ecs::Entity other = playerWith(5, 2);
    // Player 2's only weapon is active with 0 ammunition, which the HUD for player 2 must show.
    registry.get<WeaponsComponent>(other).weapons = {Weapon{&weaponTemplates[1], 0, true}};
    // forPlayer is left at its default, and the checks show that it follows player number 1.
    ecs::Entity mine = EntityBuilder(&registry).hud(720, 1280).build();
    ecs::Entity theirs = EntityBuilder(&registry).hud(720, 1280).build();
    registry.get<HudComponent>(theirs).forPlayer = 2;
    ecs::Entity nobodys = EntityBuilder(&registry).hud(720, 1280).build();
    registry.get<HudComponent>(nobodys).forPlayer = 7;

    struct Case {
        std::vector<Weapon> weapons;
        std::string ammo;
    };
    // The last active weapon in the list sets the text, and inactive weapons are passed over.
    const Case cases[] = {
        {{limited, unlimited}, "Ammo: Inf"}, // two active: the later one decides
        {{unlimited, limited}, "Ammo: 7"},
        {{limited, inactive}, "Ammo: 7"},
        {{Weapon{&weaponTemplates[1], 0, true}}, "Ammo: 0"},
    };
    for (const Case& c : cases) {
        registry.get<WeaponsComponent>(player).weapons = c.weapons;
        world.updateHud();
        EXPECT_EQ(registry.get<HudComponent>(mine).ammo, c.ammo);
        EXPECT_EQ(registry.get<HudComponent>(mine).score, "Score: -100");
    }
    EXPECT_EQ(registry.get<HudComponent>(theirs).ammo, "Ammo: 0");
    EXPECT_EQ(registry.get<HudComponent>(theirs).score, "Score: 5");
    EXPECT_EQ(registry.get<HudComponent>(nobodys).ammo, "");
    EXPECT_EQ(registry.get<HudComponent>(nobodys).score, "");

    // No active weapon: the ammunition text keeps what it had.
    registry.get<WeaponsComponent>(player).weapons = {inactive};
    world.updateHud();
    EXPECT_EQ(registry.get<HudComponent>(mine).ammo, "Ammo: 0");
}

// updateHud copies the global transform of the player numbered camera->followedPlayer into
// camera->target and marks the camera dirty; player 3 lacks weapons and player 4 does not exist,
// so both leave the camera untouched.
TEST_F(WorldRules, TheCameraTargetFollowsItsPlayerOnly) {
    world.setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, 1.0f));
    Camera* camera = world.getCamera();
    const glm::mat4 first = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    const glm::mat4 second = glm::translate(glm::mat4(1.0f), glm::vec3(-7, 0, 9));
    ecs::Entity one = playerWith(0, 1);
    ecs::Entity two = playerWith(0, 2);
    registry.get<LocationComponent>(one).globalTransform = first;
    registry.get<LocationComponent>(two).globalTransform = second;
    // Without all four components a player is not followed.
    ecs::Entity unarmed = playerWith(0, 3);
    registry.remove<WeaponsComponent>(unarmed);

    struct Case {
        int followed;
        glm::mat4 target;
    };
    for (const Case& c : {Case{1, first}, Case{2, second}, Case{3, glm::mat4(1.0f)}, Case{4, glm::mat4(1.0f)}}) {
        camera->followedPlayer = c.followed;
        // Reset before each case, so a target or dirty flag left by the previous case cannot make
        // this one pass.
        camera->target = glm::mat4(1.0f);
        camera->dirty = false;
        world.updateHud();
        EXPECT_EQ(camera->target, c.target) << c.followed;
        EXPECT_EQ(camera->dirty, c.followed <= 2) << c.followed;
    }
    // Takes the camera out of the shared World so that later tests run without it.
    world.setCamera(nullptr);
}

// Without WeaponsComponent the player is not found, so the HUD's score text stays empty.
TEST_F(WorldRules, OverlayNeedsAllFourPlayerComponents) {
    ecs::Entity player = playerWith(9);
    registry.remove<WeaponsComponent>(player);
    ecs::Entity hud = EntityBuilder(&registry).hud(1, 1).build();
    world.updateHud();
    EXPECT_EQ(registry.get<HudComponent>(hud).score, "");
}

// With no SettingsComponent in the registry, the getter returns a default-built one.
TEST_F(WorldRules, SettingsAndTimeFallBackToDefaults) {
    EXPECT_EQ(world.getSettings().width, SettingsComponent{}.width);
    EXPECT_EQ(world.getSettings().farPlane, SettingsComponent{}.farPlane);

    SettingsComponent first;
    first.width = 800;
    SettingsComponent second;
    second.width = 640;
    registry.emplace<SettingsComponent>(registry.create(), first);
    registry.emplace<SettingsComponent>(registry.create(), second);
    // With two settings entities, the one added last is returned.
    EXPECT_EQ(world.getSettings().width, 640); // the one added last comes first

    ecs::Entity time = registry.view<TimeComponent>().front();
    registry.get<TimeComponent>(time).elapsedTimeTotal = 3.0f;
    EXPECT_EQ(world.getTime().elapsedTimeTotal, 3.0f);
    // Once the TimeComponent is gone, getTime falls back to zeroed time.
    registry.remove<TimeComponent>(time);
    EXPECT_EQ(world.getTime().elapsedTimeTotal, 0.0f);
    EXPECT_EQ(world.getTime().elapsedTimeSinceLastFrame, 0.0f);
}

// addSpotLight returns a pointer that stays valid while 1000 more lights are added, so storage
// must not move earlier elements; writes through it show up in later copies.
TEST_F(WorldRules, SpotLightsStayWhereTheyAre) {
    const std::size_t before = world.getSpotLights().size();
    SpotLight light;
    light.color = glm::vec3(1, 2, 3);
    SpotLight* stored = world.addSpotLight(light);
    ASSERT_NE(stored, nullptr);
    std::vector<SpotLight*> more;
    for (int i = 0; i < 1000; ++i) {
        SpotLight other;
        other.innerConeAngle = static_cast<float>(i);
        more.push_back(world.addSpotLight(other));
    }
    EXPECT_EQ(stored->color, glm::vec3(1, 2, 3));
    stored->position = glm::vec3(4, 5, 6);
    // getSpotLights returns a copy in insertion order: index before is the first light added here
    // and before + 1000 the last, with angle 999.
    const std::vector<SpotLight> copy = world.getSpotLights();
    ASSERT_EQ(copy.size(), before + 1001);
    EXPECT_EQ(copy[before].position, glm::vec3(4, 5, 6));
    EXPECT_EQ(copy[before + 1000].innerConeAngle, 999.0f);
    EXPECT_EQ(more[500]->innerConeAngle, 500.0f);
    world.clearLevel();
    // clearLevel keeps spot lights too.
    EXPECT_EQ(world.getSpotLights().size(), before + 1001);
}

TEST_F(WorldRules, OtherLightListsAppendAndCopy) {
    const std::size_t directional = world.getDirectionalLights().size();
    const std::size_t point = world.getPointLights().size();
    world.addDirectionalLight(DirectionalLight{glm::vec3(0, -1, 0), glm::vec3(1)});
    world.addPointLight(PointLight{glm::vec3(1), glm::vec3(2), glm::vec3(1, 0.1f, 0.01f)});
    auto directionalCopy = world.getDirectionalLights();
    ASSERT_EQ(directionalCopy.size(), directional + 1);
    EXPECT_EQ(directionalCopy.back().direction, glm::vec3(0, -1, 0));
    // Changing the copy leaves the World's own list as it was.
    directionalCopy.back().direction = glm::vec3(9);
    EXPECT_EQ(world.getDirectionalLights().back().direction, glm::vec3(0, -1, 0));
    ASSERT_EQ(world.getPointLights().size(), point + 1);
    EXPECT_EQ(world.getPointLights().back().attenuation, glm::vec3(1, 0.1f, 0.01f));
}

// createEntity(nullptr) still adds a RenderComponent, with a null model; allModelsReady,
// updateLights and syncPhysics pass over it, and no physics actor is made for it.
TEST_F(WorldRules, EntitiesWithoutAModelAreSkipped) {
    ecs::Entity e = world.createEntity(nullptr)->physics().build();
    ASSERT_TRUE(registry.all_of<RenderComponent>(e));
    EXPECT_EQ(registry.get<RenderComponent>(e).model, nullptr);
    EXPECT_TRUE(world.allModelsReady());
    world.updateLights(true, true, true);
    world.syncPhysics();
    EXPECT_EQ(registry.get<PhysicsComponent>(e).actor, nullptr);
}

// Each toggle prints the new state; the first prints disabled, so both start enabled, and toggling
// twice puts each back for later tests.
TEST_F(WorldRules, SwitchesPrintTheirNewState) {
    testing::internal::CaptureStdout();
    world.toggleBloom();
    world.toggleBloom();
    world.toggleFrustumCulling();
    world.toggleFrustumCulling();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Bloom is now disabled\nBloom is now enabled\n"
              "View Frustum Culling is now disabled\nView Frustum Culling is now enabled\n");
}

} // namespace
