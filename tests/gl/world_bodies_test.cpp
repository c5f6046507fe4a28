// Bodies made by the entity builder and kept in step by the World, on the real Bullet world
// with real models: placement and decomposition, filter words, the player's speed caps,
// removal on destruction and level clearing, the pose copy and attached lights.
#include "gl_fixture.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/EntityBuilder.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/Mesh.h"
#include "render/Model.h"

namespace {

// A cube of side 2 around the origin: its hull has half extents 1.
const char* cubeObj = R"(v -1 -1 -1
v 1 -1 -1
v 1 1 -1
v -1 1 -1
v -1 -1 1
v 1 -1 1
v 1 1 1
v -1 1 1
f 1 3 2
f 1 4 3
f 5 6 7
f 5 7 8
f 1 2 6
f 1 6 5
f 4 8 7
f 4 7 3
f 1 5 8
f 1 8 4
f 2 3 7
f 2 7 6
)";

// Compares by the distance between the points, not per component. The default tolerance is 1e-4.
bool near(glm::vec3 a, glm::vec3 b, float tolerance = 1e-4f) { return glm::length(a - b) < tolerance; }
glm::vec3 toGlmVec(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

class WorldBodies : public gltest::GlTest {
protected:
    // The file name includes the process id, so parallel processes each write and later remove
    // their own cube file.
    static void SetUpTestSuite() {
        // One file per process: CTest runs each case in its own process, in parallel.
        path = std::string(KLAV_BINARY_DIR) + "/world_bodies_cube_" + std::to_string(getpid()) + ".obj";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before any test loads it.
        std::ofstream(path) << cubeObj;
    }
    static void TearDownTestSuite() { std::remove(path.c_str()); }

    // Every test starts with a freshly initialised physics world and an empty level.
    void SetUp() override {
        gltest::GlTest::SetUp();
        PhysicsCore::instance().init(SettingsComponent{});
        world.clearLevel();
    }
    // clearLevel takes the bodies out of the physics world, so it runs before release. The models
    // are freed only after the entities that use them are gone.
    void TearDown() override {
        world.clearLevel();
        PhysicsCore::instance().release();
        models.clear();
        gltest::GlTest::TearDown();
    }

    // Each call loads a new copy of the cube with the given model transform. The fixture owns it
    // until TearDown.
    Model* cube(glm::mat4 transform = glm::mat4(1.0f)) {
        models.emplace_back(Model::load(path, transform));
        return models.back().get();
    }
    int bodiesInWorld() { return PhysicsCore::instance().getDynamicsWorld()->getNumCollisionObjects(); }

    static inline std::string path;
    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    std::vector<std::unique_ptr<Model>> models;
};

TEST_F(WorldBodies, ModelTurnAndScaleGoIntoTheBody) {
    // Scale 0.15, then a quarter turn about +Y, as the tinfoil hat's model has.
    const glm::mat4 modelTransform =
        glm::rotate(glm::scale(glm::mat4(1.0f), glm::vec3(0.15f)), glm::half_pi<float>(), glm::vec3(0, 1, 0));
    Model* model = cube(modelTransform);
    ASSERT_NE(model, nullptr);
    // The body's shape is built from this collision geometry, so the test stops if there is none.
    ASSERT_NE(model->getMesh()->getCollisionGeometry(), nullptr);

    const glm::mat4 m = glm::translate(glm::mat4(1.0f), glm::vec3(3, -2, 7));
    // The location matrix supplies the position, while the model transform supplies the turn and
    // the scale.
    ecs::Entity e = world.createEntity(model)->location(m).physics().build();
    btRigidBody* body = registry.get<PhysicsComponent>(e).actor;
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->isInWorld());

    const btTransform& pose = body->getWorldTransform();
    EXPECT_TRUE(near(toGlmVec(pose.getOrigin()), glm::vec3(3, -2, 7)));
    // +90 degrees about +Y takes +X to -Z (a turn by -90 degrees would give +Z).
    EXPECT_TRUE(near(toGlmVec(pose.getBasis() * btVector3(1, 0, 0)), glm::vec3(0, 0, -1)));
    // The same turn takes +Z to +X.
    EXPECT_TRUE(near(toGlmVec(pose.getBasis() * btVector3(0, 0, 1)), glm::vec3(1, 0, 0)));
    // The hull was scaled by 0.15, not left at half extent 1, and its surface is the
    // scaled mesh's, within 1% of its size.
    const auto* shape = static_cast<const btConvexShape*>(body->getCollisionShape());
    // A convex shape's supporting vertex along an axis gives its extent on that axis: half extent
    // 1 times 0.15 is 0.15 on each side, and 0.0015 is the 1% allowance.
    for (int i = 0; i < 3; ++i) {
        btVector3 axis(0, 0, 0);
        axis[i] = 1.0f;
        EXPECT_NEAR(shape->localGetSupportingVertex(axis)[i], 0.15f, 0.0015f) << i;
        EXPECT_NEAR(shape->localGetSupportingVertex(-axis)[i], -0.15f, 0.0015f) << i;
    }
}

TEST_F(WorldBodies, LocationRotationComposesWithTheModelsOwn) {
    // The model's own quarter turn about +Y is combined with the location's quarter turn about +Y.
    Model* model = cube(glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 1, 0)));
    const glm::mat4 m =
        glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::half_pi<float>(), glm::vec3(0, 1, 0));
    ecs::Entity e = world.createEntity(model)->location(m).physics().build();
    btRigidBody* body = registry.get<PhysicsComponent>(e).actor;
    ASSERT_NE(body, nullptr);
    // Two quarter turns: +X goes to -X.
    EXPECT_TRUE(near(toGlmVec(body->getWorldTransform().getBasis() * btVector3(1, 0, 0)), glm::vec3(-1, 0, 0)));
    EXPECT_TRUE(near(toGlmVec(body->getWorldTransform().getOrigin()), glm::vec3(1, 2, 3)));
}

TEST_F(WorldBodies, FilterWordsComeFromTheCollisionComponent) {
    Model* model = cube();
    // The first argument, -500, does not show up in either filter word.
    ecs::Entity artifact = world.createEntity(model)
                               ->physics()
                               .collision(-500, CollisionClass::Artifact, {CollisionClass::Player})
                               .build();
    ecs::Entity player = world.createEntity(model)
                             ->location(5, 0, 0)
                             .physics()
                             .player()
                             .collision(0, CollisionClass::Player,
                                        {CollisionClass::Artifact, CollisionClass::Enemy, CollisionClass::Obstacle,
                                         CollisionClass::Projectile})
                             .build();
    ecs::Entity plain = world.createEntity(model)->location(-5, 0, 0).physics().build();
    struct Case {
        ecs::Entity entity;
        std::uint32_t word0, word1;
    };
    // Word0 holds the body's own class and word1 the classes it collides with. The artifact is
    // class 8 and accepts only the player, which is 1. The player is class 1 and accepts 30. A
    // body built without collision() gets 0 and 0.
    for (const Case& c : {Case{artifact, 8, 1}, Case{player, 1, 30}, Case{plain, 0, 0}}) {
        btRigidBody* body = registry.get<PhysicsComponent>(c.entity).actor;
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(PhysicsCore::filterWord0(body), c.word0);
        EXPECT_EQ(PhysicsCore::filterWord1(body), c.word1);
    }
    // All three bodies were added to the physics world.
    EXPECT_EQ(bodiesInWorld(), 3);
}

TEST_F(WorldBodies, OnlyThePlayerIsCapped) {
    Model* model = cube();
    ecs::Entity player = world.createEntity(model)->physics().player().build();
    ecs::Entity other = world.createEntity(model)->location(50, 0, 0).physics().build();
    // Both bodies get the same speeds, 100 along +X and 50 about +Y, far above the player's caps.
    for (ecs::Entity e : {player, other}) {
        btRigidBody* body = registry.get<PhysicsComponent>(e).actor;
        body->setLinearVelocity(btVector3(100, 0, 0));
        body->setAngularVelocity(btVector3(0, 50, 0));
    }
    // Speeds by the distance and angle of the step's motion, as the pose copy shows it.
    auto speeds = [&](ecs::Entity e, const glm::mat4& before) {
        const glm::mat4 after = registry.get<LocationComponent>(e).globalTransform;
        const float dt = PhysicsCore::instance().getStepSize();
        const glm::quat turn = glm::quat_cast(glm::mat3(after)) * glm::inverse(glm::quat_cast(glm::mat3(before)));
        return glm::vec2(glm::length(glm::vec3(after[3] - before[3])) / dt, glm::angle(turn) / dt);
    };
    const glm::mat4 playerBefore = registry.get<LocationComponent>(player).globalTransform;
    const glm::mat4 otherBefore = registry.get<LocationComponent>(other).globalTransform;
    PhysicsCore& physics = PhysicsCore::instance();
    // One physics step is taken. update(true, ...) then copies the new poses into the
    // LocationComponents, which is what speeds reads.
    ASSERT_TRUE(physics.step(physics.getStepSize()));
    world.update(true, false);
    const glm::vec2 capped = speeds(player, playerBefore);
    // The player's caps are 20 for moving and 5 for turning, with 0.01% slack for rounding.
    EXPECT_LE(capped.x, 20.0f * 1.0001f);
    EXPECT_LE(capped.y, 5.0f * 1.0001f);
    const glm::vec2 free = speeds(other, otherBefore);
    // The uncapped body stays well above both caps, which shows that the cap applies only to the
    // player.
    EXPECT_GT(free.x, 90.0f);
    EXPECT_GT(free.y, 40.0f);
}

TEST_F(WorldBodies, NoBodyWithoutModelOrShape) {
    // One model has no mesh at all. The other has a Point mesh, which has no collision geometry.
    models.emplace_back(new Model(nullptr, glm::mat4(1.0f), {}));
    Model* meshless = models.back().get();
    models.emplace_back(new Model(new Point(), glm::mat4(1.0f), {}));
    Model* shapeless = models.back().get();
    ASSERT_EQ(shapeless->getMesh()->getCollisionGeometry(), nullptr);
    // The three cases are no mesh, no shape and no model at all. None of them gets a body, even
    // with physics() and player().
    for (Model* model : {meshless, shapeless, static_cast<Model*>(nullptr)}) {
        ecs::Entity e = world.createEntity(model)->physics().player().build();
        EXPECT_EQ(registry.get<PhysicsComponent>(e).actor, nullptr);
    }
    EXPECT_EQ(bodiesInWorld(), 0);
}

TEST_F(WorldBodies, DestructionAndClearingTakeBodiesOut) {
    Model* model = cube();
    // With health 1, a single point of damage kills the entity.
    ecs::Entity doomed = world.createEntity(model)->physics().health(1).build();
    world.createEntity(model)->location(0, 10, 0).physics().build();
    world.createEntity(model)->location(0, 20, 0).physics().build();
    ASSERT_EQ(bodiesInWorld(), 3);
    btRigidBody* body = registry.get<PhysicsComponent>(doomed).actor;

    world.damage(doomed, 1);
    // update(false, ...) is a frame without a physics step, so the dead entity and its body stay.
    world.update(false, false);
    EXPECT_EQ(bodiesInWorld(), 3); // the dead wait for a stepped frame
    world.update(true, false);
    EXPECT_FALSE(registry.valid(doomed));
    // The pointer is only passed to isLive, never dereferenced, because the body has been freed.
    EXPECT_FALSE(PhysicsCore::instance().isLive(body)); // freed
    EXPECT_EQ(bodiesInWorld(), 2);

    world.clearLevel();
    EXPECT_EQ(bodiesInWorld(), 0);
    // clearLevel removes every body and leaves exactly one live entity in the registry.
    EXPECT_EQ(registry.alive(), 1u);
}

TEST_F(WorldBodies, PoseCopyIsRigidAndMovesAttachedLights) {
    Model* model = cube(glm::scale(glm::mat4(1.0f), glm::vec3(0.5f)));
    // The light's space matrix is built from the camera's projection settings, so a camera is set
    // before the light is added.
    world.setCamera(std::make_unique<Camera>(45.0f, 0.1f, 100.0f, 1.5f));
    SpotLight spot;
    spot.position = glm::vec3(0, 0, 2);
    spot.direction = glm::vec3(0, 0, 1);
    spot.outerConeAngle = 0.6f;
    SpotLight* light = world.addSpotLight(spot);
    // Lights attached to the model follow the pose of every entity built from it.
    model->attachLight(light);

    ecs::Entity e = world.createEntity(model)->location(4, 0, 0).physics().build();
    btRigidBody* body = registry.get<PhysicsComponent>(e).actor;
    ASSERT_NE(body, nullptr);
    btTransform pose;
    pose.setOrigin(btVector3(1, 2, 3));
    pose.setRotation(btQuaternion(btVector3(0, 1, 0), glm::half_pi<float>()));
    // The pose is set directly, without a step, so only syncPhysics can carry it into the entity.
    body->setWorldTransform(pose);

    world.syncPhysics();

    const glm::mat4 expected =
        glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), glm::half_pi<float>(), glm::vec3(0, 1, 0));
    const glm::mat4 actual = registry.get<LocationComponent>(e).globalTransform;
    // The model's 0.5 scale does not reach the global transform: each column matches the unscaled
    // rotation and translation.
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(near(glm::vec3(actual[c]), glm::vec3(expected[c]))) << "column " << c;
    // The bottom row stays affine, with 0 under the basis columns and 1 under the translation.
    EXPECT_EQ(actual[0][3], 0.0f);
    EXPECT_EQ(actual[3][3], 1.0f);

    // Local (0, 0, 2) turned a quarter about +Y is (2, 0, 0), then moved by (1, 2, 3).
    EXPECT_TRUE(near(light->position, glm::vec3(3, 2, 3)));
    // The light's direction (0, 0, 1) is turned the same quarter turn, to (1, 0, 0).
    EXPECT_TRUE(near(light->direction, glm::vec3(1, 0, 0)));
    const Camera* camera = world.getCamera();
    // The projection uses the outer cone angle with the camera's near plane, far plane and aspect.
    // The view looks from the moved position toward (3, 2, 3) plus 5 times (1, 0, 0), which is (8,
    // 2, 3), with +Y up.
    const glm::mat4 lightSpace =
        camera->makeProjection(0.6f, camera->nearPlane, camera->farPlane, camera->getAspect()) *
        glm::lookAt(glm::vec3(3, 2, 3), glm::vec3(8, 2, 3), glm::vec3(0, 1, 0));
    for (int c = 0; c < 4; ++c) EXPECT_TRUE(near(glm::vec4(light->lightSpaceMatrix[c]), lightSpace[c], 1e-3f));
    // The entry in the world's spot light list has the moved position too.
    EXPECT_EQ(world.getSpotLights().back().position, light->position);
}

TEST_F(WorldBodies, BodylessPhysicsIsLeftWhereItIs) {
    const glm::mat4 m = glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1, 1, 1)), glm::vec3(2.0f));
    // This entity is built with no model, so it has a PhysicsComponent but no body. syncPhysics
    // must leave its transform, including the scale of 2, exactly as it was.
    ecs::Entity e = EntityBuilder(&registry).location(m).physics().build();
    world.syncPhysics();
    EXPECT_EQ(registry.get<LocationComponent>(e).globalTransform, m);
}

} // namespace
