// Particle effects in the game: the explosion a destroyed scorer leaves, the three of a
// loss, the victory fireworks, a cannon shot's body, and the removal of finished effects.
#include "gl_fixture.h"

#include <btBulletDynamicsCommon.h>

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "core/App.h"
#include "core/EntityBuilder.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/ModelCache.h"
#include "render/ParticleSystem.h"

namespace {

// A particle effect found in the registry: the entity showing it, the particle system that is its
// model's mesh, and the entity's global transform as read when effects() ran.
struct Effect {
    ecs::Entity entity;
    ParticleSystem* system;
    glm::mat4 location;
};

class WorldEffects : public gltest::GlTest {
protected:
    // The physics core is initialised before the level is cleared. gameWon and playerDead are
    // reset so that only checkGameOver within the case can set them.
    void SetUp() override {
        gltest::GlTest::SetUp();
        PhysicsCore::instance().init(SettingsComponent{});
        world.clearLevel();
        gameWon = false;
        playerDead = false;
    }
    // The level is cleared while the physics core is still initialised, since clearing removes the
    // level's bodies from its dynamics world; the core is released last.
    void TearDown() override {
        glUseProgram(0);
        world.clearLevel();
        world.setCamera(nullptr);
        PhysicsCore::instance().release();
        gltest::GlTest::TearDown();
    }

    // Every entity that shows a particle system, in view order.
    std::vector<Effect> effects() {
        std::vector<Effect> found;
        for (ecs::Entity entity : registry.view<RenderComponent, LocationComponent>()) {
            Model* model = registry.get<RenderComponent>(entity).model;
            // Entities with no model, or whose mesh is not a ParticleSystem, are skipped, since
            // dynamic_cast gives null for any other mesh.
            if (auto* system = model ? dynamic_cast<ParticleSystem*>(model->getMesh()) : nullptr)
                found.push_back({entity, system, registry.get<LocationComponent>(entity).globalTransform});
        }
        return found;
    }

    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
};

TEST_F(WorldEffects, ADestroyedScorerLeavesAnExplosionSizedByItsScore) {
    // Each case is (score, expected particle count, expected speed). All three fit 100 particles
    // per point of the score's magnitude and half that magnitude as speed in integer division, so
    // a score of 1 gives 100 particles and speed 0.
    const std::vector<std::tuple<int, int, int>> cases = {{300, 30000, 150}, {-100, 10000, 50}, {1, 100, 0}};
    for (const auto& [score, particles, speed] : cases) {
        world.clearLevel();
        const glm::mat4 place = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f));
        const ecs::Entity enemy = EntityBuilder(&registry).location(place).score(score).health(1).build();
        // Destroyed directly, with no update, so the explosion comes from destroyEntity itself and
        // sits at the enemy's transform.
        world.destroyEntity(enemy);
        const std::vector<Effect> found = effects();
        ASSERT_EQ(found.size(), 1u) << score;
        EXPECT_NE(dynamic_cast<Explosion*>(found[0].system), nullptr);
        EXPECT_EQ(found[0].system->particleCount, particles) << score;
        EXPECT_EQ(found[0].system->speed, speed) << score;
        EXPECT_EQ(found[0].location, place);
        EXPECT_FALSE(found[0].system->isFinished());
    }
}

TEST_F(WorldEffects, AnExplosionOfNoParticlesGoesInTheUpdateThatMadeIt) {
    const ecs::Entity cell = EntityBuilder(&registry).location(0.0f, 0.0f, 0.0f).score(0).health(1).build();
    // Flagged rather than destroyed, so the update does the destruction. A score of 0 gives an
    // explosion with no particles, which that same update already removes.
    registry.get<HealthComponent>(cell).destroyed = true;
    world.update(true, false);
    EXPECT_FALSE(registry.valid(cell));
    EXPECT_TRUE(effects().empty());
    EXPECT_EQ(world.getModelCache().getUnkeyedModels().size(), 1u) << "the model stays with the cache";
}

TEST_F(WorldEffects, ALossLeavesThreeExplosionsWhereTheVesselWas) {
    world.setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, 1.0f));
    const glm::mat4 wreck = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 5.0f, 6.0f));
    world.getCamera()->target = wreck;
    const ecs::Entity player = EntityBuilder(&registry).player().health(1).build();
    registry.get<HealthComponent>(player).destroyed = true;
    EntityBuilder(&registry).target().build();
    // With the player flagged destroyed, checkGameOver sets playerDead and leaves three explosions
    // at the camera's target.
    checkGameOver();
    ASSERT_TRUE(playerDead);
    std::vector<Effect> found = effects();
    ASSERT_EQ(found.size(), 3u);
    std::vector<int> speeds;
    for (const Effect& effect : found) {
        EXPECT_EQ(effect.system->particleCount, 1024);
        EXPECT_EQ(effect.location, wreck);
        speeds.push_back(effect.system->speed);
    }
    // The view's order is not relied on: the speeds are sorted before they are compared.
    std::sort(speeds.begin(), speeds.end());
    EXPECT_EQ(speeds, (std::vector<int>{10, 100, 1000}));
}

TEST_F(WorldEffects, AFireworkBurstsNearTheCameraTarget) {
    world.setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, 1.0f));
    world.getCamera()->target = glm::translate(glm::mat4(1.0f), glm::vec3(10.0f, 0.0f, -10.0f));
    launchFirework();
    const std::vector<Effect> found = effects();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].system->particleCount, 1024);
    EXPECT_EQ(found[0].system->speed, 100);
    // Column 3 of the transform is its translation, so the offset is how far the burst lies from
    // the target; each axis must be within 5.
    const glm::vec3 offset = glm::vec3(found[0].location[3]) - glm::vec3(10.0f, 0.0f, -10.0f);
    for (int axis = 0; axis < 3; ++axis) EXPECT_LE(std::fabs(offset[axis]), 5.0f);
}

TEST_F(WorldEffects, ACannonShotHasASphereBodyUntilItsEffectEnds) {
    btDynamicsWorld* dynamics = PhysicsCore::instance().getDynamicsWorld();
    const int before = dynamics->getNumCollisionObjects();
    Model* model = world.getModelCache().getWeaponModel(weaponTemplates[1], glm::vec3(0.0f, 0.0f, 1.0f));
    ASSERT_NE(model, nullptr);
    // physics() gives the shot a body, a sphere of radius 0.1 for this weapon model, which adds
    // one collision object to the dynamics world.
    const ecs::Entity shot = EntityBuilder(&registry).render(model).location(0.0f, 1.0f, 0.0f).physics().build();
    btRigidBody* body = registry.get<PhysicsComponent>(shot).actor;
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->getCollisionShape()->getShapeType(), SPHERE_SHAPE_PROXYTYPE);
    EXPECT_FLOAT_EQ(static_cast<const btSphereShape*>(body->getCollisionShape())->getRadius(), 0.1f);
    EXPECT_EQ(dynamics->getNumCollisionObjects(), before + 1);

    world.update(false, false);
    EXPECT_TRUE(registry.valid(shot)) << "still running";
    dynamic_cast<ParticleSystem*>(model->getMesh())->aliveCount = 0; // as a read-back of no survivors leaves it
    // With no particles alive, the next update removes the shot and its body, bringing the object
    // count back to what it was.
    world.update(false, false);
    EXPECT_FALSE(registry.valid(shot));
    EXPECT_EQ(dynamics->getNumCollisionObjects(), before);
}

} // namespace
