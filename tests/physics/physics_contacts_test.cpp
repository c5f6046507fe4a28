// Contact reports on the real Bullet world, delivered by World::update: damage both ways,
// artifact effects, destruction with score, and removal while reports are pending.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>

#include "core/App.h"
#include "core/EntityBuilder.h"
#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "render/Mesh.h"
#include "render/Model.h"
#include "scripting/LuaCore.h"
#include "tests/physics/shape_mesh.h"

#include <GLFW/glfw3.h>

namespace {

// Makes a model with no materials whose mesh is a ShapeMesh holding a Bullet sphere of the given
// radius; every body in these cases is built from the ball or the pellet.
std::unique_ptr<Model> sphereModel(float radius) {
    return std::make_unique<Model>(new ShapeMesh(std::make_unique<btSphereShape>(radius)), glm::mat4(1.0f),
                                   std::vector<Material>{});
}

// The classes a player's contacts are reported against.
const std::vector<CollisionClass> playerRelevant = {CollisionClass::Artifact, CollisionClass::Enemy,
                                                    CollisionClass::Obstacle, CollisionClass::Projectile};

// What the native effects below saw.
std::vector<ecs::Entity> collectors;
// One entry per native effect call, kept parallel to collectors: whether the physics core was
// delivering reports when the effect ran.
std::vector<bool> deliveringSeen;
// One entry per askForALevel call: whether a level load was still pending right after loadLevel
// was asked for.
std::vector<bool> loadKept;

// A native effect that only records its collector and the delivery state; the effects below call
// it first, so collectors counts every effect run.
void recordCollector(ecs::Entity collector) {
    collectors.push_back(collector);
    deliveringSeen.push_back(PhysicsCore::instance().isDelivering());
}

// Destroys the collector from inside delivery, so a case can check that the reports still queued
// for it are dropped.
void destroyCollector(ecs::Entity collector) {
    recordCollector(collector);
    World::instance().destroyEntity(collector);
}

// Clears the whole level from inside delivery, removing every body while reports may still be
// queued.
void clearTheLevel(ecs::Entity collector) {
    recordCollector(collector);
    World::instance().clearLevel();
}

// Asks for a level that does not exist, to see whether the load is deferred while delivery runs.
void askForALevel(ecs::Entity collector) {
    recordCollector(collector);
    loadLevel("no_such_level");
    loadKept.push_back(levelLoadPending());
}

class Contacts : public ::testing::Test {
protected:
    // The level is cleared before the core is released so that its bodies leave the dynamics world
    // first. The core is then made afresh at a 60 Hz refresh rate, and the cases step by a hair
    // over 1/60 s.
    void SetUp() override {
        World::instance().clearLevel();
        core.release();
        SettingsComponent settings;
        settings.refreshRate = 60;
        core.init(settings);
        // The records are globals filled by free functions, so each case empties them.
        collectors.clear();
        deliveringSeen.clear();
        loadKept.clear();
    }
    void TearDown() override {
        World::instance().clearLevel();
        core.release();
    }

    // Each builder is kept in builders because the returned reference must outlive this call for
    // the caller's chained calls and build(); the unique_ptr keeps the builder's address fixed as
    // the vector grows.
    EntityBuilder& at(float x, float y, float z, Model* model) {
        builders.push_back(World::instance().createEntity(model));
        return builders.back()->location(x, y, z).physics();
    }
    // A player on a 0.5 ball; damage is what it takes from the other side of a reported contact.
    ecs::Entity player(float x, int health, int damage = 0) {
        return at(x, 0, 0, ball.get())
            .player()
            .health(health)
            .collision(damage, CollisionClass::Player, playerRelevant)
            .build();
    }
    ecs::Entity enemy(float x, int health, int damage = 0) {
        return at(x, 0, 0, ball.get())
            .health(health)
            .collision(damage, CollisionClass::Enemy, {CollisionClass::Player, CollisionClass::Projectile})
            .build();
    }
    // Artifacts report only against players; a negative damage heals, as the health boost shows.
    ecs::Entity artifact(float x, int damage, NativeEffect effect) {
        return at(x, 0, 0, ball.get())
            .collision(damage, CollisionClass::Artifact, {CollisionClass::Player})
            .artifact(effect)
            .build();
    }
    // One frame of the game: a step, then the World's update that delivers its reports.
    void frame() {
        // An ASSERT_TRUE in a helper returns from frame only: the case carries on, marked failed.
        ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
        World::instance().update(true, false);
    }
    // Teleports a body and zeroes its velocities, so a held pair starts each frame with the same
    // overlap.
    void place(ecs::Entity e, float x) {
        btRigidBody* body = bodyOf(e);
        body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(x, 0, 0)));
        body->setLinearVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
    }
    int healthOf(ecs::Entity e) { return registry.get<HealthComponent>(e).health; }
    btRigidBody* bodyOf(ecs::Entity e) { return registry.get<PhysicsComponent>(e).actor; }
    int bodiesInWorld() { return core.getDynamicsWorld()->getNumCollisionObjects(); }

    PhysicsCore& core = PhysicsCore::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    // The ball's radius is 0.5, so two balls 0.9 apart overlap by 0.1 and touch on the first step.
    std::unique_ptr<Model> ball = sphereModel(0.5f);
    std::unique_ptr<Model> pellet = sphereModel(0.1f);
    std::vector<std::unique_ptr<EntityBuilder>> builders;
};

TEST_F(Contacts, HealthBoostHealsTheCollectorBy500AndLosesItsOneUse) {
    const ecs::Entity vessel = player(0, 100, 25);
    // Placed 0.9 along z from the vessel, so the two balls overlap and the first step finds one
    // report.
    const ecs::Entity boost = at(0, 0, 0.9f, ball.get())
                                  .collision(-500, CollisionClass::Artifact, {CollisionClass::Player})
                                  .artifact(std::string())
                                  .build();
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    EXPECT_EQ(core.pendingReportCount(), 1u);
    // The fetch alone delivers: healed, one use gone, the vessel's own damage ignored.
    core.fetchResults();
    // A damage of -500 applied to a health of 100 gives 600.
    EXPECT_EQ(healthOf(vessel), 600);
    EXPECT_EQ(registry.get<ArtifactComponent>(boost).uses, 0);
    EXPECT_EQ(core.pendingReportCount(), 0u);
    // The World's update removes the used-up artifact and its body.
    World::instance().update(false, false);
    EXPECT_TRUE(registry.valid(boost));
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    World::instance().update(true, false);
    EXPECT_FALSE(registry.valid(boost));
    // Only the vessel's body is left.
    EXPECT_EQ(bodiesInWorld(), 1);
    // Ten more frames bring no second heal, since the used artifact's body is gone.
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(healthOf(vessel), 600);
}

TEST_F(Contacts, AStillTouchingPairIsReportedOnceAndAgainAfterItParted) {
    const ecs::Entity vessel = player(0, 1000, 10);
    const ecs::Entity virus = enemy(0.9f, 1000, 100);
    // Held in contact: the solver would push them apart.
    auto hold = [&](float virusX) {
        place(vessel, 0.0f);
        place(virus, virusX);
        frame();
    };
    // Twenty frames of unbroken contact give one report: the vessel loses the virus's 100 and the
    // virus loses the vessel's 10.
    for (int i = 0; i < 20; ++i) hold(0.9f);
    EXPECT_EQ(healthOf(vessel), 900);
    EXPECT_EQ(healthOf(virus), 990);
    // Parted for a step, then together again: a new touch.
    hold(40.0f);
    // Being 40 apart for one frame ends the touch, so the next touch is reported again and takes
    // each down by the same amount once more, to 800 and 980.
    for (int i = 0; i < 5; ++i) hold(0.9f);
    EXPECT_EQ(healthOf(vessel), 800);
    EXPECT_EQ(healthOf(virus), 980);
}

TEST_F(Contacts, PairsOutsideEachOthersClassesNeverReport) {
    const ecs::Entity virus = enemy(0, 1000, 100);
    // Each artifact at ±0.9 touches the virus, and so does the rock at y 0.9. The enemy lists only
    // players and projectiles and the artifacts only players, so none of these pairs reports.
    const ecs::Entity pickUp = artifact(0.9f, 300, &recordCollector);
    const ecs::Entity other = artifact(-0.9f, 300, &recordCollector);
    // No CollisionComponent at all: collides, never reports.
    const ecs::Entity rock = at(0, 0.9f, 0, ball.get()).health(1000).build();
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(healthOf(virus), 1000);
    EXPECT_EQ(healthOf(rock), 1000);
    EXPECT_TRUE(collectors.empty());
    // Unreported, the artifacts keep their single use.
    EXPECT_EQ(registry.get<ArtifactComponent>(pickUp).uses, 1);
    EXPECT_EQ(registry.get<ArtifactComponent>(other).uses, 1);
}

// The same collector case, run with the artifact built first (true) or second (false).
class Collector : public Contacts, public ::testing::WithParamInterface<bool> {};

// Built first, a body is the first of the pair Bullet reports: both places of the artifact.
TEST_P(Collector, TheNativeEffectRunsDuringDeliveryWithTheOtherEntityAsCollector) {
    const bool artifactFirst = GetParam();
    ecs::Entity vessel = ecs::null;
    ecs::Entity pickUp = ecs::null;
    if (artifactFirst) {
        pickUp = artifact(0.9f, 0, &recordCollector);
        vessel = player(0, 100);
    } else {
        vessel = player(0, 100);
        pickUp = artifact(0.9f, 0, &recordCollector);
    }
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    btDispatcher* dispatcher = core.getDynamicsWorld()->getDispatcher();
    ASSERT_EQ(dispatcher->getNumManifolds(), 1);
    // Checks that build order decides which body Bullet puts first in the manifold, so both orders
    // of the pair are covered.
    ASSERT_EQ(dispatcher->getManifoldByIndexInternal(0)->getBody0(), bodyOf(artifactFirst ? pickUp : vessel));
    World::instance().update(true, false);
    ASSERT_EQ(collectors.size(), 1u);
    EXPECT_EQ(collectors[0], vessel);
    // The effect ran while the core was delivering, and delivery has ended by the time update
    // returns.
    EXPECT_TRUE(deliveringSeen[0]);
    EXPECT_FALSE(core.isDelivering());
    EXPECT_FALSE(registry.valid(pickUp)); // used up in the same update
}

// Names the two instances after the build order.
INSTANTIATE_TEST_SUITE_P(BuildOrders, Collector, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ArtifactFirst" : "PlayerFirst");
                         });

TEST_F(Contacts, AProjectileDestroysAnEnemyAndEveryPlayerGetsItsScore) {
    // The player is 30 away along x, so it never touches the enemy and is credited the score
    // without a contact.
    const ecs::Entity vessel = player(30, 1000);
    const ecs::Entity virus =
        at(0, 0, 0, ball.get())
            .health(100)
            .score(300)
            .collision(0, CollisionClass::Enemy, {CollisionClass::Player, CollisionClass::Projectile})
            .build();
    const ecs::Entity shot =
        at(0, 0, 3, pellet.get())
            .health(1)
            .collision(100, CollisionClass::Projectile,
                       {CollisionClass::Enemy, CollisionClass::Obstacle, CollisionClass::Projectile})
            .build();
    // The shot starts 3 along z and moves toward the enemy at 6 per second, about 30 frames at
    // 1/60 s; the loop's 300 frames only bound the wait.
    bodyOf(shot)->setLinearVelocity(btVector3(0, 0, -6));
    ASSERT_EQ(bodiesInWorld(), 3);
    for (int i = 0; i < 300 && registry.valid(virus); ++i) frame();
    EXPECT_FALSE(registry.valid(virus));
    // The shot's 100 damage meets the enemy's 100 health, and the enemy's score of 300 goes to the
    // player.
    EXPECT_EQ(registry.get<PlayerComponent>(vessel).score, 300);
    // Three bodies down to two: the enemy's body is removed with it.
    EXPECT_EQ(bodiesInWorld(), 2);
    // The enemy dealt no damage, so the shot flies on.
    EXPECT_TRUE(registry.valid(shot));
    EXPECT_EQ(healthOf(shot), 1);
}

TEST_F(Contacts, AnEntityThatLostItsCollisionComponentDealsAndTakesNoDamage) {
    const ecs::Entity vessel = player(0, 100, 50);
    const ecs::Entity virus = enemy(0.9f, 100, 30);
    const ecs::Entity boost = artifact(-0.9f, -500, &recordCollector);
    // Scripts can remove the component after the body was built.
    registry.remove<CollisionComponent>(virus);
    registry.remove<CollisionComponent>(boost);
    // Without their components, neither the vessel nor the virus loses any of its 100 health.
    frame();
    EXPECT_EQ(healthOf(vessel), 100);
    EXPECT_EQ(healthOf(virus), 100);
    // The artifact's effect is not damage: it still applies, and its use is counted.
    ASSERT_EQ(collectors.size(), 1u);
    EXPECT_EQ(collectors[0], vessel);
    // With its one use spent, the boost is removed in the same update.
    EXPECT_FALSE(registry.valid(boost));
}

TEST_F(Contacts, RemovingABodyDropsItsPendingReports) {
    const ecs::Entity vessel = player(0, 100, 50);
    const ecs::Entity virus = enemy(0.9f, 100, 30);
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    ASSERT_EQ(core.pendingReportCount(), 1u);
    // Destroyed between the step and the update, so the one pending report names a body that is
    // gone and is dropped; the vessel keeps its 100 health.
    World::instance().destroyEntity(virus);
    World::instance().update(true, false);
    EXPECT_EQ(healthOf(vessel), 100);
    EXPECT_EQ(bodiesInWorld(), 1);
}

TEST_F(Contacts, AnEffectThatDestroysTheCollectorDropsItsLaterReports) {
    const ecs::Entity vessel = player(0, 100);
    const ecs::Entity first = artifact(0.9f, 0, &destroyCollector);
    const ecs::Entity second = artifact(-0.9f, 0, &destroyCollector);
    // Both artifacts touch the vessel, so two reports are pending.
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    ASSERT_EQ(core.pendingReportCount(), 2u);
    World::instance().update(true, false);
    // The first effect destroys the vessel, so the second report is dropped. Bullet's order
    // decides which artifact came first, hence the check that exactly one was used.
    ASSERT_EQ(collectors.size(), 1u);
    EXPECT_EQ(collectors[0], vessel);
    EXPECT_FALSE(registry.valid(vessel));
    // Exactly one artifact was used; the other is untouched and stays.
    const bool firstUsed = !registry.valid(first);
    const bool secondUsed = !registry.valid(second);
    EXPECT_NE(firstUsed, secondUsed);
    EXPECT_EQ(registry.get<ArtifactComponent>(firstUsed ? second : first).uses, 1);
    // Only the unused artifact's body remains.
    EXPECT_EQ(bodiesInWorld(), 1);
}

TEST_F(Contacts, AnEffectThatClearsTheLevelDuringDeliveryIsSafe) {
    player(0, 100);
    artifact(0.9f, 0, &clearTheLevel);
    artifact(-0.9f, 0, &clearTheLevel);
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    World::instance().update(true, false);
    // The clear removed the second artifact's body before its report came up, so only one effect
    // ran.
    EXPECT_EQ(collectors.size(), 1u);
    EXPECT_EQ(bodiesInWorld(), 0);
    // A later step still succeeds after a clear made during delivery.
    EXPECT_TRUE(core.step(1.0 / 60.0 + 1e-7));
}

TEST_F(Contacts, ALevelAskedForDuringDeliveryWaitsUntilDeliveryEnds) {
    player(0, 100);
    artifact(0.9f, 0, &askForALevel);
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    World::instance().update(true, false);
    ASSERT_EQ(loadKept.size(), 1u);
    EXPECT_TRUE(loadKept[0]); // deferred, not loaded under the delivery loop
    EXPECT_FALSE(levelLoadPending()) << "carried out once the delivery ended";
    EXPECT_TRUE(deliveringSeen[0]);
    EXPECT_FALSE(core.isDelivering());
}

// The physics core only delivers; the level asked for is built by whoever fetched, once the
// fetch is over.
TEST_F(Contacts, TheFetchAloneLeavesALevelAskedForToItsCaller) {
    player(0, 100);
    artifact(0.9f, 0, &askForALevel);
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    core.fetchResults();
    ASSERT_EQ(loadKept.size(), 1u);
    // After a bare fetch the request stays pending until runDeferredLevelLoad carries it out.
    EXPECT_TRUE(levelLoadPending());
    runDeferredLevelLoad();
    EXPECT_FALSE(levelLoadPending());
}

TEST_F(Contacts, ALuaEffectRunsWithTheCollectorAsEntity) {
    const ecs::Entity vessel = player(0, 100);
    // A string artifact runs as a Lua script; this one makes the collector invincible, and the
    // artifact's use is spent.
    const ecs::Entity godMode = at(0.9f, 0, 0, ball.get())
                                    .collision(0, CollisionClass::Artifact, {CollisionClass::Player})
                                    .artifact(std::string("godModeForEntity()"))
                                    .build();
    frame();
    EXPECT_TRUE(registry.get<HealthComponent>(vessel).invincible);
    EXPECT_FALSE(registry.valid(godMode));
}

TEST_F(Contacts, AFailingLuaEffectStillCostsAUseAndLaterReportsArrive) {
    const ecs::Entity vessel = player(0, 100);
    // This script raises an error, yet its use is still spent.
    at(0.9f, 0, 0, ball.get())
        .collision(0, CollisionClass::Artifact, {CollisionClass::Player})
        .artifact(std::string("error('broken pick-up')"))
        .build();
    // Heals by 50 (100 + 50 = 150) and asks for a level from Lua during delivery.
    at(-0.9f, 0, 0, ball.get())
        .collision(-50, CollisionClass::Artifact, {CollisionClass::Player})
        .artifact(std::string("loadLevel('elsewhere')"))
        .build();
    frame();
    EXPECT_EQ(healthOf(vessel), 150);
    EXPECT_FALSE(core.isDelivering());
    // Both artifacts are gone, the failing one included.
    EXPECT_EQ(registry.view<ArtifactComponent>().size_hint(), 0u);
}

TEST_F(Contacts, ABodyWhoseEntityAScriptDestroyedIsNeverReportedAndIsRemovedLater) {
    const ecs::Entity vessel = player(0, 100, 50);
    const ecs::Entity virus = enemy(0.9f, 100, 30);
    // The body pointer is kept to check that it stays live after its entity is gone.
    btRigidBody* orphan = bodyOf(virus);
    // As the registry's destroy from Lua does: the body stays, naming the dead entity.
    registry.destroy(virus);
    // The index is reused by a new entity that could be hit if the stale copy were trusted.
    const ecs::Entity reused = registry.create();
    ASSERT_EQ(ecs::indexOf(reused), ecs::indexOf(virus));
    registry.emplace<HealthComponent>(reused, HealthComponent{100, false, false});
    // The reused entity gets health and a collision component; over five frames neither it nor the
    // vessel takes damage, because the orphaned body's contact is never delivered.
    registry.emplace<CollisionComponent>(reused, CollisionComponent{30, CollisionClass::Enemy, 17});
    for (int i = 0; i < 5; ++i) frame();
    EXPECT_EQ(healthOf(vessel), 100);
    EXPECT_EQ(healthOf(reused), 100);
    // The orphaned body stays in the world until the level is cleared.
    EXPECT_TRUE(core.isLive(orphan));
    EXPECT_NE(orphan->getBroadphaseHandle(), nullptr);
    World::instance().clearLevel();
    EXPECT_EQ(bodiesInWorld(), 0);
    EXPECT_FALSE(core.isLive(orphan));
}

// The entity whose whole identifier is 0 is never reported, even while it is valid.
TEST_F(Contacts, AContactOfTheEntityWhoseValueIsZeroDeliversNothing) {
    // Index 0 comes back with version 0 once its version has gone round.
    ecs::Entity zero = *registry.view<TimeComponent>().begin();
    // Index 0 here is the entity holding the TimeComponent; it is destroyed and created again
    // until its version wraps back to 0.
    ASSERT_EQ(ecs::indexOf(zero), 0u);
    while (ecs::toIntegral(zero) != 0) {
        registry.destroy(zero);
        zero = registry.create();
        ASSERT_EQ(ecs::indexOf(zero), 0u);
    }
    registry.emplace<HealthComponent>(zero, HealthComponent{100, false, false});
    registry.emplace<CollisionComponent>(zero, CollisionComponent{50, CollisionClass::Player, 30});
    // A body is made for it by hand and added with filter data of its own.
    btRigidBody* body = core.createActor(ball.get(), 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, zero);
    ASSERT_NE(body, nullptr);
    registry.emplace<PhysicsComponent>(zero).actor = body;
    core.setFilterData(body, 1, 30);
    core.addActor(body);
    const ecs::Entity virus = enemy(0.9f, 100, 30);
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    EXPECT_EQ(core.pendingReportCount(), 1u); // found, and then not delivered
    World::instance().update(true, false);
    // Neither side took damage, because the zero entity's report is dropped.
    EXPECT_EQ(healthOf(zero), 100);
    EXPECT_EQ(healthOf(virus), 100);
}

// A script keeps a body's handle past the body's removal and hands it to another entity:
// the game never touches the freed body through it.
TEST_F(Contacts, AFreedBodysHandleFromLuaLeadsNowhere) {
    const ecs::Entity doomed = enemy(5, 100);
    const ecs::Entity vessel = player(0, 100);
    btRigidBody* freed = bodyOf(doomed);
    // Entity identifiers as integers, so the Lua scripts can name them.
    const std::string d = std::to_string(ecs::toIntegral(doomed));
    const std::string v = std::to_string(ecs::toIntegral(vessel));
    LuaCore& lua = LuaCore::instance();
    // Lua keeps the doomed entity's body handle in a global across the entity's removal.
    lua.runScript("kept = registry:get(" + d + ", PhysicsComponent).actor");
    World::instance().destroyEntity(doomed);
    ASSERT_FALSE(core.isLive(freed));
    btRigidBody* own = bodyOf(vessel);
    // The freed handle becomes the vessel's body, so the vessel's PhysicsComponent names a body
    // the core no longer holds.
    lua.runScript("registry:get(" + v + ", PhysicsComponent).actor = kept");
    ASSERT_EQ(bodyOf(vessel), freed);

    const glm::mat4 where = registry.get<LocationComponent>(vessel).globalTransform;
    registry.get<PhysicsComponent>(vessel).propulsionPower = 1.0f;
    frame(); // forces, step, pose copy
    keyCallback(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
    // After the frame and the key press, the vessel has neither moved nor had its propulsion power
    // changed.
    EXPECT_EQ(registry.get<LocationComponent>(vessel).globalTransform, where);
    EXPECT_EQ(registry.get<PhysicsComponent>(vessel).propulsionPower, 1.0f);
    // No component names the vessel's own body any more: it goes with the level.
    World::instance().destroyEntity(vessel);
    // Destroying the vessel does not remove its original body, since no component names it; the
    // level clear does.
    EXPECT_TRUE(core.isLive(own));
    World::instance().clearLevel();
    EXPECT_FALSE(core.isLive(own));
    // The Lua global is cleared so that no later case sees the freed handle.
    lua.runScript("kept = nil");
}

} // namespace
