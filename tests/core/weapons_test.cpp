// Weapons on the real registry and Bullet world: which weapon fires, the projectile it
// launches (place, turn, speed, mass, classes), the ammunition count and the hand-over to
// the torpedo. Projectile models are made here, with a collision shape, in place of the
// model cache's.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/PhysicsCore.h"
#include "core/Weapons.h"
#include "core/World.h"
#include "physics/shape_mesh.h"
#include "render/Model.h"

namespace {

// Compares points by Euclidean distance, so small float drift from rotation and normalising does
// not fail a test.
bool near(glm::vec3 a, glm::vec3 b, float tolerance = 1e-4f) { return glm::length(a - b) < tolerance; }
glm::vec3 toGlm(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

// Template 0, ammo -1 and active; the first test shows -1 is never counted down.
const Weapon torpedo{&weaponTemplates[0], -1, true};
// Template 1 with no ammo and not active, so firing it needs a select and ammo set by the test.
const Weapon cannon{&weaponTemplates[1], 0, false};

class Weapons : public ::testing::Test {
protected:
    void SetUp() override {
        // Physics is brought up before clearing, and the World singleton is cleared so no entity
        // from an earlier test remains.
        PhysicsCore::instance().init(SettingsComponent{});
        world.clearLevel();
    }
    void TearDown() override {
        // The level is cleared while the physics core still exists, before it is released.
        world.clearLevel();
        PhysicsCore::instance().release();
    }

    // A model source that hands out the test's pellet (or nothing) and remembers what it was
    // asked for.
    ProjectileModelSource source(bool withModel = true) {
        // The lambda holds this, so it must not outlive the fixture; each call records the
        // template id and direction it was asked for.
        return [this, withModel](const WeaponTemplate& weaponTemplate, glm::vec3 direction) {
            askedTemplates.push_back(weaponTemplate.id);
            askedDirections.push_back(direction);
            // pellet stays owned by the fixture; returning null makes the shot be built without a
            // model.
            return withModel ? pellet.get() : nullptr;
        };
    }
    ecs::Entity vessel(glm::mat4 place, std::vector<Weapon> weapons = {torpedo, cannon}) {
        // player() marks the vessel as the player's, which decides the collision classes its shots
        // react to.
        return EntityBuilder(&registry).player().location(place).weapons(std::move(weapons)).build();
    }
    // The entities fireWeapon made: every one with a CollisionComponent of class Projectile.
    std::vector<ecs::Entity> projectiles() {
        std::vector<ecs::Entity> found;
        // The shooter may carry a CollisionComponent as well, so only entities of class Projectile
        // are counted.
        for (ecs::Entity e : registry.view<CollisionComponent>())
            if (registry.get<CollisionComponent>(e).ownClass == CollisionClass::Projectile) found.push_back(e);
        return found;
    }
    std::vector<Weapon>& weaponsOf(ecs::Entity e) { return registry.get<WeaponsComponent>(e).weapons; }

    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    // The sphere gives the pellet a collision shape, which the shot needs for a rigid body.
    std::unique_ptr<Model> pellet = std::make_unique<Model>(new ShapeMesh(std::make_unique<btSphereShape>(0.1f)),
                                                            glm::mat4(1.0f), std::vector<Material>{});
    // Stays empty unless fireWeapon actually asked the source for a model.
    std::vector<int> askedTemplates;
    std::vector<glm::vec3> askedDirections;
};

TEST_F(Weapons, ATorpedoLeavesTheMuzzleTowardsTheAimAtTwentyWithMassOneHundredth) {
    const glm::mat4 place = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
    const ecs::Entity shooter = vessel(place);
    const glm::vec3 aim(1, 2, 103);
    fireWeapon(shooter, aim, source());

    const std::vector<ecs::Entity> shots = projectiles();
    ASSERT_EQ(shots.size(), 1u);
    const ecs::Entity shot = shots[0];
    // The shooter sits at (1, 2, 3), and the muzzle lies at offset (-0.5, -0.5, 3) from it.
    const glm::vec3 muzzle(0.5f, 1.5f, 6.0f);
    // aim minus muzzle is (0.5, 0.5, 97), so the shot flies almost straight along +z.
    const glm::vec3 d = glm::normalize(aim - muzzle);
    const glm::mat4 m = registry.get<LocationComponent>(shot).globalTransform;
    EXPECT_TRUE(near(glm::vec3(m[3]), muzzle));
    // Turned so that the muzzle offset's direction points along the shot.
    EXPECT_TRUE(near(glm::vec3(m * glm::vec4(glm::normalize(glm::vec3(-0.5f, -0.5f, 3.0f)), 0.0f)), d));

    btRigidBody* body = registry.get<PhysicsComponent>(shot).actor;
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(near(toGlm(body->getLinearVelocity()), d * 20.0f));
    // getInvMass is 100, hence mass 0.01.
    EXPECT_FLOAT_EQ(1.0f / body->getInvMass(), 0.01f);
    EXPECT_TRUE(body->isActive());
    EXPECT_EQ(registry.get<HealthComponent>(shot).health, 1);
    const CollisionComponent& collision = registry.get<CollisionComponent>(shot);
    EXPECT_EQ(collision.damageOnCollision, 100);
    EXPECT_EQ(collision.relevantClasses, 2 | 4 | 16) << "a player's shot: Enemy, Obstacle, Projectile";

    ASSERT_EQ(askedTemplates, std::vector<int>{1});
    // The source is given the direction from the shooter's centre (1, 2, 3) to the aim, (0, 0,
    // 100), normalised, not the muzzle's direction.
    EXPECT_TRUE(near(askedDirections[0], glm::vec3(0, 0, 1))) << "from the shooter's centre";
    EXPECT_EQ(weaponsOf(shooter)[0].ammo, -1) << "the torpedo never counts down";
}

TEST_F(Weapons, AnEnemysShotReactsToThePlayerObstaclesAndProjectilesOnly) {
    // Built without player(), so its shot reacts to the player instead of enemies.
    const ecs::Entity goon = EntityBuilder(&registry)
                                 .location(glm::translate(glm::mat4(1.0f), glm::vec3(0, 5, 0)))
                                 .weapons({torpedo})
                                 .build();
    fireWeapon(goon, glm::vec3(30, 5, 40), source());
    const std::vector<ecs::Entity> shots = projectiles();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(registry.get<CollisionComponent>(shots[0]).relevantClasses, 1 | 4 | 16);
}

TEST_F(Weapons, TheCannonsLastShotFliesAtAHundredAndHandsOverToTheTorpedo) {
    const ecs::Entity shooter = vessel(glm::mat4(1.0f));
    // Selection goes by template id: template 1 has id 2, as askedTemplates shows.
    selectWeapon(shooter, 2);
    // One shot left, so this fire empties the cannon.
    weaponsOf(shooter)[1].ammo = 1;
    fireWeapon(shooter, glm::vec3(0, 0, 100), source());

    const std::vector<ecs::Entity> shots = projectiles();
    ASSERT_EQ(shots.size(), 1u);
    btRigidBody* body = registry.get<PhysicsComponent>(shots[0]).actor;
    ASSERT_NE(body, nullptr);
    EXPECT_NEAR(body->getLinearVelocity().length(), 100.0f, 1e-3f);
    EXPECT_EQ(registry.get<CollisionComponent>(shots[0]).damageOnCollision, 200);
    EXPECT_EQ(askedTemplates, std::vector<int>{2});
    EXPECT_EQ(weaponsOf(shooter)[1].ammo, 0);
    // Emptying the cannon makes the torpedo the active weapon again.
    EXPECT_TRUE(weaponsOf(shooter)[0].active);
    EXPECT_FALSE(weaponsOf(shooter)[1].active);
}

TEST_F(Weapons, WhatDoesNotFireMakesNothing) {
    // Each case must leave the source unasked, so these checks happen before any model is
    // requested.
    const struct {
        const char* what;
        std::vector<Weapon> weapons;
        int select;
    } cases[] = {
        {"cannon without shots", {torpedo, cannon}, 2},
        {"digit without weapon", {torpedo, cannon}, 3},
        {"no weapons at all", {}, 1},
    };
    for (const auto& c : cases) {
        const ecs::Entity shooter = vessel(glm::mat4(1.0f), c.weapons);
        selectWeapon(shooter, c.select);
        fireWeapon(shooter, glm::vec3(0, 0, 100), source());
        EXPECT_TRUE(projectiles().empty()) << c.what;
        EXPECT_TRUE(askedTemplates.empty()) << c.what;
        // The shooter is destroyed so the next case starts without it; askedTemplates accumulates
        // and stays empty across all three.
        registry.destroy(shooter);
    }
    const ecs::Entity shooter = vessel(glm::mat4(1.0f));
    selectWeapon(shooter, 2);
    fireWeapon(shooter, glm::vec3(0, 0, 100), source());
    // A cannon with no ammo does not hand over to the torpedo.
    EXPECT_TRUE(weaponsOf(shooter)[1].active) << "the empty cannon stays selected";

    const ecs::Entity unarmed = EntityBuilder(&registry).build();
    fireWeapon(unarmed, glm::vec3(0, 0, 100), source());
    // This entity has weapons but no LocationComponent, and still no shot is made.
    const ecs::Entity nowhere = registry.create();
    registry.emplace<WeaponsComponent>(nowhere, WeaponsComponent{{torpedo}});
    fireWeapon(nowhere, glm::vec3(0, 0, 100), source());
    EXPECT_TRUE(projectiles().empty());
}

TEST_F(Weapons, AShotWithoutBodyStillExistsButCostsNoAmmunition) {
    const ecs::Entity shooter = vessel(glm::mat4(1.0f));
    selectWeapon(shooter, 2);
    weaponsOf(shooter)[1].ammo = 1;
    // source(false) hands out no model, so the shot gets no rigid body.
    fireWeapon(shooter, glm::vec3(0, 0, 100), source(false));
    const std::vector<ecs::Entity> shots = projectiles();
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(registry.get<PhysicsComponent>(shots[0]).actor, nullptr);
    // With the identity place the shot sits at the bare muzzle offset.
    EXPECT_TRUE(near(glm::vec3(registry.get<LocationComponent>(shots[0]).globalTransform[3]), {-0.5f, -0.5f, 3}));
    // Ammo is only spent when the shot received a body.
    EXPECT_EQ(weaponsOf(shooter)[1].ammo, 1);
    EXPECT_TRUE(weaponsOf(shooter)[1].active);
}

TEST_F(Weapons, SelectingATemplateMakesExactlyItsWeaponsActive) {
    // Two weapons share each template, so selecting id 2 must turn on both cannons at indexes 1
    // and 3.
    const ecs::Entity shooter = vessel(glm::mat4(1.0f), {torpedo, cannon, torpedo, cannon});
    selectWeapon(shooter, 2);
    std::vector<bool> active;
    for (const Weapon& w : weaponsOf(shooter)) active.push_back(w.active);
    EXPECT_EQ(active, (std::vector<bool>{false, true, false, true}));
    // 0 matches no template id, so every weapon ends inactive.
    selectWeapon(shooter, 0);
    for (const Weapon& w : weaponsOf(shooter)) EXPECT_FALSE(w.active);
    selectWeapon(EntityBuilder(&registry).build(), 1); // no weapons: nothing to do
}

// The turn of a shot: the shortest arc from the muzzle offset's direction to the shot's.
TEST_F(Weapons, AShotAlongTheMuzzleOffsetOrAgainstItIsNotTurned) {
    // The unit direction of the muzzle offset, used for both firing directions below.
    const glm::vec3 a = glm::normalize(glm::vec3(-0.5f, -0.5f, 3.0f));
    const glm::vec3 muzzle(-0.5f, -0.5f, 3.0f);
    for (const glm::vec3 direction : {a, -a}) {
        world.clearLevel();
        const ecs::Entity shooter = vessel(glm::mat4(1.0f));
        // The aim lies 10 units from the muzzle along the test direction.
        fireWeapon(shooter, muzzle + 10.0f * direction, source());
        const std::vector<ecs::Entity> shots = projectiles();
        ASSERT_EQ(shots.size(), 1u);
        const glm::mat4 m = registry.get<LocationComponent>(shots[0]).globalTransform;
        // Unit axes in the first three columns mean no rotation, both along the offset and exactly
        // against it.
        EXPECT_TRUE(near(glm::vec3(m[0]), {1, 0, 0}) && near(glm::vec3(m[1]), {0, 1, 0}) &&
                    near(glm::vec3(m[2]), {0, 0, 1}));
    }
    // Aimed at the muzzle itself there is no direction to fly in.
    world.clearLevel();
    // The aim equals the muzzle, so aim minus muzzle has zero length and no shot is made.
    fireWeapon(vessel(glm::mat4(1.0f)), muzzle, source());
    EXPECT_TRUE(projectiles().empty());
}

} // namespace
