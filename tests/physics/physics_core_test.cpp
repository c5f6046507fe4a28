// PhysicsCore on the real Bullet world: fixed step, filter rule, forces and controllers,
// bodies, ground plane, speed caps and the debugger link.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "render/Mesh.h"
#include "render/Model.h"
#include "tests/physics/shape_mesh.h"

namespace {

// Builds a model around a bare collision shape: the shape goes to a new ShapeMesh, and the model
// gets an identity transform and no materials. A null shape gives a model whose mesh has no
// collision geometry, which the createActor test relies on.
std::unique_ptr<Model> modelOf(std::unique_ptr<btCollisionShape> shape) {
    return std::make_unique<Model>(new ShapeMesh(std::move(shape)), glm::mat4(1.0f), std::vector<Material>{});
}

// The fixture's shared sphere uses radius 0.5, so a body resting on the ground plane has its
// centre at y = 0.5, as the falling test expects.
std::unique_ptr<Model> sphereModel(float radius) { return modelOf(std::make_unique<btSphereShape>(radius)); }

// Builds a cube of edge 1 centred on the origin from eight corners, so a scale s gives half
// extents of 0.5 s.
std::unique_ptr<btConvexHullShape> unitCubeHull() {
    auto hull = std::make_unique<btConvexHullShape>();
    // Bit 0 of i picks the x sign, bit 1 the y sign and bit 2 the z sign. For example, i = 5
    // (binary 101) gives (0.5, -0.5, 0.5), so the eight values of i cover each corner once.
    for (int i = 0; i < 8; ++i) {
        hull->addPoint(btVector3(i & 1 ? 0.5f : -0.5f, i & 2 ? 0.5f : -0.5f, i & 4 ? 0.5f : -0.5f));
    }
    return hull;
}

// Default settings except the refresh rate, which init turns into the step size that the step
// tests check.
SettingsComponent withRate(int rate) {
    SettingsComponent settings;
    settings.refreshRate = rate;
    return settings;
}

// Folds a value back by one full turn at most. That is enough here because each addition in the
// roll test moves the sum by less than pi; for example, -3.464 becomes -3.464 + 6.283 = 2.819.
float wrapReference(float value) {
    const float pi = 3.141592653589793f;
    if (value > pi) value -= 2.0f * pi;
    if (value < -pi) value += 2.0f * pi;
    return value;
}

// Each test starts on a cleared level with a core freshly initialised at 60 Hz. Tests that need
// another rate call reset themselves.
class PhysicsCoreTest : public ::testing::Test {
protected:
    void SetUp() override { reset(60); }
    // The level is cleared before the core is released, here and in reset, so entity bodies are
    // gone before the core is.
    void TearDown() override {
        World::instance().clearLevel();
        core.release();
    }
    void reset(int rate) {
        World::instance().clearLevel();
        core.release();
        core.init(withRate(rate));
    }
    // A builder entity with a body; a released index is reused first, so its version is
    // above 0 and the whole identifier differs from its index.
    ecs::Entity spawn(Model* model, glm::mat4 location, bool isPlayer) {
        registry.destroy(registry.create());
        auto builder = World::instance().createEntity(model);
        // physics() gives the entity a body. player() makes it a player, which in the tests below
        // means it does not bob and its speeds are capped.
        builder->location(location).physics();
        if (isPlayer) builder->player();
        return builder->build();
    }
    // This is the pointer stored in the component. After removeActor it still names the freed
    // body, so it must not be dereferenced then.
    btRigidBody* bodyOf(ecs::Entity entity) { return registry.get<PhysicsComponent>(entity).actor; }

    PhysicsCore& core = PhysicsCore::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    // One sphere model serves every body in a test; non-hull shapes are shared as they are, so all
    // those bodies point at the same sphere shape.
    std::unique_ptr<Model> sphere = sphereModel(0.5f);
};

// frame is the seconds handed to each step call and frames is how many calls are made. The
// expected values are the number of calls that stepped and the time left over, in seconds.
struct StepCase {
    int refreshRate;
    double frame;
    int frames;
    int expectedSteps;
    double expectedAccumulator;
};

class StepCounts : public PhysicsCoreTest, public ::testing::WithParamInterface<StepCase> {};

// step returns true only when it advanced the world, so counting true returns must match the
// core's own step count.
TEST_P(StepCounts, AtMostOneStepPerCallAndTheRestCarriesOver) {
    const StepCase c = GetParam();
    reset(c.refreshRate);
    int steps = 0;
    for (int i = 0; i < c.frames; ++i) {
        steps += core.step(c.frame) ? 1 : 0;
    }
    EXPECT_EQ(steps, c.expectedSteps);
    EXPECT_EQ(core.getStepCount(), static_cast<std::uint64_t>(c.expectedSteps));
    EXPECT_NEAR(core.getAccumulator(), c.expectedAccumulator, 1e-4);
}

// In the 30 Hz case each 0.05 s frame makes one step of 1/30 s and leaves about 0.0167 s over;
// after six frames 0.3 - 0.2 = 0.1 s remains.
INSTANTIATE_TEST_SUITE_P(Frames, StepCounts,
                         ::testing::Values(
                             // 1/30 s frames at 60 Hz: one step each, the surplus grows by 1/60 s a frame.
                             StepCase{60, 1.0 / 30.0, 10, 10, 10.0 / 60.0}, StepCase{60, 1.0 / 30.0, 120, 120, 2.0},
                             // 1/120 s frames: a step every other frame.
                             StepCase{60, 1.0 / 120.0, 20, 10, 0.0}, StepCase{30, 0.05, 6, 6, 0.3 - 6.0 / 30.0},
                             // A rate of 0 or less steps at 60 a second, rather than never or
                             // backwards in time.
                             StepCase{0, 1.0 / 30.0, 10, 10, 10.0 / 60.0}, StepCase{-60, 1.0 / 120.0, 20, 10, 0.0}));

// Rates of 0, -1 and -60 all give the same 1/60 s step size, and a single 1/60 s frame is enough
// for a step.
TEST_F(PhysicsCoreTest, RefreshRateZeroOrLessStepsSixtyTimesASecond) {
    for (int rate : {0, -1, -60}) {
        reset(rate);
        EXPECT_FLOAT_EQ(core.getStepSize(), 1.0f / 60.0f) << rate;
        EXPECT_TRUE(core.step(1.0 / 60.0)) << rate;
    }
}

// A 1 s frame at 60 Hz banks sixty steps' worth, but each call makes only one. After 100 more
// frames of 1/120 s, 1 + 100/120 ≈ 1.83 s has come in and 101 steps have used about 1.68 s, so
// every call still steps.
TEST_F(PhysicsCoreTest, ALongFirstFrameStepsInEveryFrameUntilItIsUsedUp) {
    EXPECT_TRUE(core.step(1.0));
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(core.step(1.0 / 120.0)) << "frame " << i;
    }
}

// After release, step refuses to run and the world pointer is null; init afterwards brings
// stepping back.
TEST_F(PhysicsCoreTest, NothingStepsBeforeInitOrAfterRelease) {
    core.release();
    EXPECT_FALSE(core.step(1.0));
    EXPECT_EQ(core.getDynamicsWorld(), nullptr);
    core.release(); // twice is harmless
    core.init(withRate(60));
    // The small extra time keeps the frame from falling a rounding error short of one step size.
    EXPECT_TRUE(core.step(1.0 / 60.0 + 1e-6));
}

// Each side has its own class bits and a mask of the classes relevant to it; reported says whether
// that pair raises a report.
struct PairCase {
    const char* name;
    std::uint32_t ownA, relevantA, ownB, relevantB;
    bool reported;
};

class FilterRule : public ::testing::TestWithParam<PairCase> {};

TEST_P(FilterRule, ReportsOnlyClassesRelevantToEachOther) {
    const PairCase c = GetParam();
    // The same pair is checked with its sides swapped, so the rule must not depend on which body
    // comes first.
    EXPECT_EQ(PhysicsCore::reportsPair(c.ownA, c.relevantA, c.ownB, c.relevantB), c.reported);
    EXPECT_EQ(PhysicsCore::reportsPair(c.ownB, c.relevantB, c.ownA, c.relevantA), c.reported);
}

// Every case here fits one rule: a pair is reported when each side's own bits meet the other
// side's relevant mask. In PlayerArtifact, 1 & 1 and 8 & 30 are both nonzero, so it is reported.
// In EnemysShotEnemy, 16 & 17 is nonzero but 2 & 21 is zero, so it is not.
INSTANTIATE_TEST_SUITE_P(
    ClassPairs, FilterRule,
    ::testing::Values(PairCase{"PlayerArtifact", 1, 30, 8, 1, true}, PairCase{"ArtifactEnemy", 8, 1, 2, 17, false},
                      PairCase{"ArtifactArtifact", 8, 1, 8, 1, false}, PairCase{"PlayerEnemy", 1, 30, 2, 17, true},
                      PairCase{"PlayerObstacle", 1, 30, 4, 17, true}, PairCase{"PlayersShotEnemy", 16, 22, 2, 17, true},
                      PairCase{"EnemysShotEnemy", 16, 21, 2, 17, false},
                      PairCase{"EnemysShotPlayer", 16, 21, 1, 30, true}, PairCase{"ShotShot", 16, 22, 16, 21, true},
                      PairCase{"ShotObstacle", 16, 22, 4, 17, true},
                      PairCase{"ClassZeroRelevantAll", 0, 255, 1, 255, false}, PairCase{"BothZero", 0, 0, 0, 0, false},
                      PairCase{"NothingRelevant", 1, 0, 2, 255, false}),
    [](const ::testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

// Each failing input must yield a null body rather than a body with a bad shape or pose.
TEST_F(PhysicsCoreTest, CreateActorReturnsNullWithoutModelMeshOrShape) {
    const ecs::Entity e = registry.create();
    // createActor takes position x y z, rotation x y z w, scale x y z, and then the entity.
    float p[] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(core.createActor(nullptr, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], e), nullptr);
    Model noMesh(nullptr, glm::mat4(1.0f), {});
    EXPECT_EQ(core.createActor(&noMesh, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, e), nullptr);
    auto noShape = modelOf(nullptr);
    EXPECT_EQ(core.createActor(noShape.get(), 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, e), nullptr);
    auto emptyHull = modelOf(std::make_unique<btConvexHullShape>());
    EXPECT_EQ(core.createActor(emptyHull.get(), 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, e), nullptr);
    // A pose that is not finite makes no body either.
    EXPECT_EQ(core.createActor(sphere.get(), NAN, 0, 0, 0, 0, 0, 1, 1, 1, 1, e), nullptr);
    // All four rotation parts zero is no rotation at all, so no body is made, just as for the NaN
    // position.
    EXPECT_EQ(core.createActor(sphere.get(), 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, e), nullptr);
}

// Checks a body straight from createActor, before it joins the world.
TEST_F(PhysicsCoreTest, CreateActorMakesAMassOneBodyThatContactsCannotTurn) {
    const ecs::Entity e = registry.create();
    const glm::quat q = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // The glm quaternion is passed in x, y, z, w order; the scale of 7 is meant to leave the
    // shared sphere untouched.
    btRigidBody* body = core.createActor(sphere.get(), 1, 2, 3, q.x, q.y, q.z, q.w, 7, 7, 7, e);
    ASSERT_NE(body, nullptr);
    EXPECT_FLOAT_EQ(body->getInvMass(), 1.0f);
    // A zero inverse inertia means contact impulses cannot spin the body; the controllers further
    // down still set its angular velocity directly.
    EXPECT_EQ(body->getInvInertiaDiagLocal(), btVector3(0, 0, 0));
    EXPECT_FLOAT_EQ(body->getAngularDamping(), 0.05f);
    EXPECT_FLOAT_EQ(body->getLinearDamping(), 0.0f);
    EXPECT_FLOAT_EQ(body->getFriction(), 0.5f); // a model without material: the defaults
    EXPECT_FLOAT_EQ(body->getRestitution(), 0.5f);
    EXPECT_EQ(body->getLinearVelocity(), btVector3(0, 0, 0));
    EXPECT_EQ(body->getWorldTransform().getOrigin(), btVector3(1, 2, 3));
    EXPECT_NEAR(body->getWorldTransform().getRotation().y(), q.y, 1e-6);
    ASSERT_NE(body->getUserPointer(), nullptr);
    EXPECT_EQ(*static_cast<ecs::Entity*>(body->getUserPointer()), e);
    // Both filter words are 0 until setFilterData is called, and by the filter rule above a class
    // of 0 is never reported.
    EXPECT_EQ(PhysicsCore::filterWord0(body), 0u);
    EXPECT_EQ(PhysicsCore::filterWord1(body), 0u);
    // Shared non-hull shapes are used as they are; the scale does not touch them.
    EXPECT_EQ(body->getCollisionShape(), sphere->getMesh()->getCollisionGeometry());
    EXPECT_EQ(body->getCollisionShape()->getLocalScaling(), btVector3(1, 1, 1));
    // Not in the world until added.
    EXPECT_EQ(body->getBroadphaseHandle(), nullptr);
    core.addActor(body);
    EXPECT_NE(body->getBroadphaseHandle(), nullptr);
    // Word 0 holds the body's own class bits and word 1 holds its relevant mask, and they can be
    // set after the body is in the world.
    core.setFilterData(body, 8, 1);
    EXPECT_EQ(PhysicsCore::filterWord0(body), 8u);
    EXPECT_EQ(PhysicsCore::filterWord1(body), 1u);
}

// Scaled hull shapes are cached per hull and scale, so bodies that match on both share one shape
// and a new scale makes a new one.
TEST_F(PhysicsCoreTest, BodiesOfOneHullAndScaleShareOneScaledShape) {
    auto hullModel = modelOf(unitCubeHull());
    const btCollisionShape* original = hullModel->getMesh()->getCollisionGeometry();
    const ecs::Entity e = registry.create();
    // Scale (2, 3, 4) on the unit cube means half extents of (1, 1.5, 2), which the support checks
    // below expect.
    btRigidBody* a = core.createActor(hullModel.get(), 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, e);
    // The noise a decomposed matrix leaves in its scale still means the same scale.
    btRigidBody* b = core.createActor(hullModel.get(), 5, 0, 0, 0, 0, 0, 1, 2.0000002f, 3, 3.9999998f, e);
    // Scale 0.5 differs from (2, 3, 4), so it gets the second cached shape; the original hull is
    // used by neither body.
    btRigidBody* c = core.createActor(hullModel.get(), 0, 0, 0, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f, e);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(a->getCollisionShape(), b->getCollisionShape());
    EXPECT_NE(a->getCollisionShape(), c->getCollisionShape());
    EXPECT_NE(a->getCollisionShape(), original);
    // Three bodies but two shapes: a and b share one.
    EXPECT_EQ(core.sharedHullCount(), 2u);
    // The points carry the scale; the shape itself is never rescaled, nor is the mesh's.
    EXPECT_EQ(a->getCollisionShape()->getShapeType(), CONVEX_HULL_SHAPE_PROXYTYPE);
    EXPECT_EQ(a->getCollisionShape()->getLocalScaling(), btVector3(1, 1, 1));
    EXPECT_EQ(original->getLocalScaling(), btVector3(1, 1, 1));
    // Its surface, margin included, lies on the scaled mesh's faces.
    const auto* shared = static_cast<const btConvexShape*>(a->getCollisionShape());
    // Half of the scale (2, 3, 4) along each axis.
    const btVector3 half(1.0f, 1.5f, 2.0f);
    for (int i = 0; i < 3; ++i) {
        btVector3 axis(0, 0, 0);
        axis[i] = 1.0f;
        // The farthest point along each axis, margin included, must land within 1e-3 of the scaled
        // face.
        EXPECT_NEAR(shared->localGetSupportingVertex(axis)[i], half[i], 1e-3f) << i;
        EXPECT_NEAR(shared->localGetSupportingVertex(-axis)[i], -half[i], 1e-3f) << i;
    }

    // Freed bodies leave the shapes for the next bodies of the level; the level's end
    // frees them.
    core.removeActor(a);
    core.removeActor(b);
    core.removeActor(c);
    // Removing bodies does not shrink the cache.
    EXPECT_EQ(core.sharedHullCount(), 2u);
    // The same hull and scale reuse the cached shape, so the count stays at 2 while one body is
    // live.
    btRigidBody* again = core.createActor(hullModel.get(), 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, e);
    EXPECT_EQ(core.sharedHullCount(), 2u);
    EXPECT_EQ(core.liveBodyCount(), 1u);
    ASSERT_NE(again, nullptr);
    // Removing all actors frees both the bodies and the cached hull shapes.
    core.removeAllActors();
    EXPECT_EQ(core.sharedHullCount(), 0u);
    EXPECT_EQ(core.liveBodyCount(), 0u);
}

// Scales a level file can give: flat, mirrored, none at all, enormous. Each makes a body
// whose surface is still the scaled mesh's, and the world steps on.
TEST_F(PhysicsCoreTest, OddScalesStillMakeSoundHullBodies) {
    auto hullModel = modelOf(unitCubeHull());
    core.addGroundPlane();
    // The scales are flat, mirrored, zero, huge and tiny. Each body starts at y = 3 above the
    // ground plane.
    const btVector3 scales[] = {{1, 0, 1}, {-1, 1, 1}, {0, 0, 0}, {1e6f, 1e6f, 1e6f}, {1e-6f, 1e-6f, 1e-6f}};
    std::vector<btRigidBody*> made;
    for (const btVector3& scale : scales) {
        btRigidBody* body =
            core.createActor(hullModel.get(), 0, 3, 0, 0, 0, 0, 1, scale.x(), scale.y(), scale.z(), registry.create());
        ASSERT_NE(body, nullptr);
        const auto* shape = static_cast<const btConvexShape*>(body->getCollisionShape());
        // The mirrored scale -1 still expects a half width of 0.5, and the zero scale expects 0.
        const float half = 0.5f * std::fabs(scale.x());
        // The tolerance is 1% of the half width plus 0.005, so scale 1e6 allows about 5000 and
        // scale 0 allows 0.005.
        EXPECT_NEAR(shape->localGetSupportingVertex(btVector3(1, 0, 0)).x(), half, 0.01f * half + 0.005f);
        core.addActor(body);
        made.push_back(body);
    }
    // Ten steps with all five bodies in the world must leave every position finite.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    for (btRigidBody* body : made) {
        const btVector3& p = body->getWorldTransform().getOrigin();
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z()));
    }
}

// The plane is static and carries no entity pointer, so it is the only object in a fresh world;
// removeAllActors takes it out too.
TEST_F(PhysicsCoreTest, GroundPlaneIsStaticWithItsMaterialAndNoEntity) {
    btRigidBody* ground = core.addGroundPlane();
    ASSERT_NE(ground, nullptr);
    EXPECT_TRUE(ground->isStaticObject());
    EXPECT_EQ(ground->getCollisionShape()->getShapeType(), STATIC_PLANE_PROXYTYPE);
    EXPECT_FLOAT_EQ(ground->getFriction(), 0.5f);
    EXPECT_FLOAT_EQ(ground->getRestitution(), 0.6f);
    EXPECT_EQ(ground->getUserPointer(), nullptr);
    EXPECT_EQ(core.getDynamicsWorld()->getNumCollisionObjects(), 1);
    // Gravity is -0.015 on y, which is what the falling test's speeds are worked from.
    EXPECT_EQ(core.getDynamicsWorld()->getGravity(), btVector3(0.0f, -0.015f, 0.0f));
    core.removeAllActors();
    EXPECT_EQ(core.getDynamicsWorld()->getNumCollisionObjects(), 0);
}

TEST_F(PhysicsCoreTest, ABodyFallsUnderGravityOntoTheGroundAndRestsThere) {
    core.addGroundPlane();
    // A player does not bob, so only gravity and the ground act.
    const ecs::Entity e = spawn(sphere.get(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 1.5f, 0)), true);
    btRigidBody* body = bodyOf(e);
    ASSERT_NE(body, nullptr);
    // Tracks the lowest centre height to catch the sphere sinking into the plane on the way down.
    float lowest = 1.5f;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
        lowest = std::min(lowest, body->getWorldTransform().getOrigin().y());
        // i counts from 0, so at i = 60 sixty-one steps of 1/60 s have run and v = -0.015 × 61/60
        // ≈ -0.01525.
        if (i == 60) {
            // v = g t after one second, fallen g t^2 / 2.
            EXPECT_NEAR(body->getLinearVelocity().y(), -0.015f * 61.0f / 60.0f, 1e-4);
            EXPECT_LT(body->getWorldTransform().getOrigin().y(), 1.5f);
        }
    }
    // Over 3000 steps (50 s) the centre never dips more than 0.05 below its rest height of 0.5.
    EXPECT_GT(lowest, 0.45f);
    EXPECT_NEAR(body->getWorldTransform().getOrigin().y(), 0.5f, 0.05f);
    EXPECT_NEAR(body->getLinearVelocity().length(), 0.0f, 1e-3);
    // Materials combine by their average: friction (0.5 + 0.5) / 2, restitution (0.5 + 0.6) / 2.
    btDispatcher* dispatcher = core.getDynamicsWorld()->getDispatcher();
    ASSERT_GT(dispatcher->getNumManifolds(), 0);
    const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(0);
    ASSERT_GT(manifold->getNumContacts(), 0);
    EXPECT_FLOAT_EQ(manifold->getContactPoint(0).m_combinedFriction, 0.5f);
    EXPECT_FLOAT_EQ(manifold->getContactPoint(0).m_combinedRestitution, 0.55f);
}

// Two cubes of edge 1 x scale, one on the other, dropped onto the ground: both rest where
// their meshes would, not a margin above.
class HullsAtRest : public PhysicsCoreTest, public ::testing::WithParamInterface<float> {};

TEST_P(HullsAtRest, ACubeRestsOnTheGroundAndAnotherOnIt) {
    const float scale = GetParam();
    auto cubeModel = std::make_unique<Model>(new ShapeMesh(unitCubeHull()),
                                             glm::scale(glm::mat4(1.0f), glm::vec3(scale)), std::vector<Material>{});
    core.addGroundPlane();
    const ecs::Entity lower =
        spawn(cubeModel.get(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.7f * scale, 0)), true);
    const ecs::Entity upper =
        spawn(cubeModel.get(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 2.0f * scale, 0)), true);
    // 1200 steps (20 s) gives both cubes time to fall and settle.
    for (int i = 0; i < 1200; ++i) ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    // Within 1% of the cube's size.
    const float tolerance = 0.01f * scale;
    EXPECT_NEAR(bodyOf(lower)->getWorldTransform().getOrigin().y(), 0.5f * scale, tolerance);
    EXPECT_NEAR(bodyOf(upper)->getWorldTransform().getOrigin().y(), 1.5f * scale, tolerance);
    EXPECT_NEAR(bodyOf(upper)->getLinearVelocity().length(), 0.0f, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Scales, HullsAtRest, ::testing::Values(1.0f, 0.15f));

// The expected report is 1 or 0 pending reports after a single step.
struct GapCase {
    float scale;
    float gap; // between the two cubes' faces
    bool reported;
};

// Lets the test output name each case by its values.
void PrintTo(const GapCase& c, std::ostream* os) {
    *os << "scale " << c.scale << ", gap " << c.gap << (c.reported ? ", reported" : ", not reported");
}

class ContactDistance : public PhysicsCoreTest, public ::testing::WithParamInterface<GapCase> {};

// Neither cube bobs and there is no ground, so both fall alike and the gap between their faces
// stays as placed for the one step.
TEST_P(ContactDistance, APairIsReportedOnlyOnceItsFacesAreThatClose) {
    const GapCase c = GetParam();
    auto cubeModel = std::make_unique<Model>(new ShapeMesh(unitCubeHull()),
                                             glm::scale(glm::mat4(1.0f), glm::vec3(c.scale)), std::vector<Material>{});
    // Each cube is a player with its own class and the other's class as relevant, so the pair
    // passes the filter rule and only the distance decides the report.
    auto place = [&](float x, CollisionClass own, const std::vector<CollisionClass>& relevant) {
        auto builder = World::instance().createEntity(cubeModel.get());
        builder->location(glm::translate(glm::mat4(1.0f), glm::vec3(x, 5, 0))).physics().player();
        return builder->collision(0, own, relevant).build();
    };
    place(0.0f, CollisionClass::Player, {CollisionClass::Enemy});
    // The cube's edge equals the scale, so centres scale + gap apart leave faces exactly gap
    // apart.
    place(c.scale + c.gap, CollisionClass::Enemy, {CollisionClass::Player});
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    // With both scales, a gap of 0.01 or less is reported and 0.03 or more is not, so the distance
    // does not grow with the cube's size.
    EXPECT_EQ(core.pendingReportCount(), c.reported ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Gaps, ContactDistance,
                         ::testing::Values(GapCase{1.0f, 0.10f, false}, GapCase{1.0f, 0.03f, false},
                                           GapCase{1.0f, 0.01f, true}, GapCase{1.0f, 0.0f, true},
                                           GapCase{0.15f, 0.10f, false}, GapCase{0.15f, 0.03f, false},
                                           GapCase{0.15f, 0.01f, true}, GapCase{0.15f, 0.0f, true}));

// A non-player's vertical velocity is set from the total elapsed time and a phase taken from its
// full identifier.
TEST_F(PhysicsCoreTest, NonPlayersBobWithAPhaseFromTheWholeIdentifier) {
    ecs::Entity timeEntity = *registry.view<TimeComponent>().begin();
    // applyForces reads the total elapsed time from the time component's entity.
    registry.get<TimeComponent>(timeEntity).elapsedTimeTotal = 2.5f;
    const ecs::Entity bobbing = spawn(sphere.get(), glm::mat4(1.0f), false);
    const ecs::Entity player = spawn(sphere.get(), glm::translate(glm::mat4(1.0f), glm::vec3(5, 0, 0)), true);
    ASSERT_GT(ecs::versionOf(bobbing), 0u);
    core.applyForces();
    // The phase is the whole integral identifier, version included, and it differs from the index
    // because of how spawn creates entities.
    const float phase = static_cast<float>(ecs::toIntegral(bobbing));
    const float scaled = 2.5f * 30;
    // 2.5 s times 30 is 75, converted from degrees to radians by pi/180; the result is 0.005 ×
    // sin(75° + phase).
    const float expected = static_cast<float>(0.005 * std::sin(scaled * 0.017453292 + phase));
    EXPECT_FLOAT_EQ(bodyOf(bobbing)->getLinearVelocity().y(), expected);
    // Players are exempt, so the player's vertical velocity stays 0.
    EXPECT_FLOAT_EQ(bodyOf(player)->getLinearVelocity().y(), 0.0f);
}

// The body is turned 90 degrees about y, so its +z is world +x and its +x is world -z.
TEST_F(PhysicsCoreTest, ForceTorqueAndThrustActInTheBodysFrame) {
    // Turned 90 degrees about +y: the body's +z is the world's +x.
    const glm::mat4 turned = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 1, 0));
    const ecs::Entity e = spawn(sphere.get(), turned, true);
    auto& physics = registry.get<PhysicsComponent>(e);
    // The force is along the body's +z and the torque about the body's +x.
    physics.accumulatedForce = glm::vec3(0, 0, 3);
    physics.accumulatedTorque = glm::vec3(1, 0, 0);
    physics.propulsionPower = 0.25f;
    core.applyForces();
    const float dt = core.getStepSize();
    const btVector3 linear = bodyOf(e)->getLinearVelocity();
    const btVector3 angular = bodyOf(e)->getAngularVelocity();
    // With mass 1, the force adds 3 dt along world +x. Propulsion adds 0.25 along the same forward
    // axis, not scaled by dt.
    EXPECT_NEAR(linear.x(), 3 * dt + 0.25f, 1e-6);
    EXPECT_NEAR(linear.y(), 0.0f, 1e-6);
    EXPECT_NEAR(linear.z(), 0.0f, 1e-6);
    EXPECT_NEAR(angular.x(), 0.0f, 1e-6);
    // The torque about the body's +x becomes world -z, so the z angular velocity changes by -dt
    // even though the inertia is locked.
    EXPECT_NEAR(angular.z(), -dt, 1e-6);
    // applyForces consumes the force and torque accumulators but keeps propulsionPower.
    EXPECT_EQ(physics.accumulatedForce, glm::vec3(0.0f));
    EXPECT_EQ(physics.accumulatedTorque, glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(physics.propulsionPower, 0.25f);
}

// No step runs, so the pose and the roll error stay the same across all 40 calls.
TEST_F(PhysicsCoreTest, RollErrorIsWrappedAndTheDerivativeUsesThePreviousStep) {
    const glm::mat4 rolled = glm::rotate(glm::mat4(1.0f), glm::radians(120.0f), glm::vec3(0, 0, 1));
    const ecs::Entity e = spawn(sphere.get(), rolled, true);
    const float dt = core.getStepSize();
    // A 120 degree roll gives quaternion z = sin 60°, so the error is about -0.866.
    const float error = -static_cast<float>(bodyOf(e)->getWorldTransform().getRotation().z());
    ASSERT_NEAR(error, -std::sin(glm::radians(60.0f)), 1e-6);

    float integral = 0.0f;
    for (int i = 0; i < 40; ++i) {
        // Zeroing the spin before each call leaves only this call's controller change in the
        // angular velocity.
        bodyOf(e)->setAngularVelocity(btVector3(0, 0, 0));
        core.applyForces();
        // The expected sum wraps on the fourth call: -0.866 × 4 = -3.464 becomes 2.819.
        integral = wrapReference(integral + error);
        const auto& player = registry.get<PlayerComponent>(e);
        EXPECT_FLOAT_EQ(player.integralRollError, integral) << "step " << i;
        // The bound is a hair above pi, so the stored sum stays wrapped.
        EXPECT_LE(std::fabs(player.integralRollError), 3.14159266f);
        // derivativeRollError holds this step's error, and the next call compares against it.
        EXPECT_FLOAT_EQ(player.derivativeRollError, error);
        // Gains 0.1 on the error, 30 on its change since the previous step, 0 on the sum.
        const float difference = i == 0 ? error : 0.0f;
        EXPECT_NEAR(bodyOf(e)->getAngularVelocity().z(), (0.1f * error + 30.0f * difference) * dt, 1e-6);
    }
}

// expected is the error quaternion the controller should store for that look vector, starting from
// a body that faces ahead.
struct LookCase {
    const char* name;
    glm::vec3 look;
    glm::quat expected; // w, x, y, z
};

class LookController : public PhysicsCoreTest, public ::testing::WithParamInterface<LookCase> {};

// A single applyForces call on an unturned player.
TEST_P(LookController, ErrorQuaternionAndYawTorque) {
    const LookCase c = GetParam();
    const ecs::Entity e = spawn(sphere.get(), glm::mat4(1.0f), true);
    registry.get<PlayerComponent>(e).lookVector = c.look;
    core.applyForces();
    const float dt = core.getStepSize();
    const auto& player = registry.get<PlayerComponent>(e);
    const glm::quat q = player.derivativeLookError;
    EXPECT_NEAR(q.x, c.expected.x, 1e-6);
    EXPECT_NEAR(q.y, c.expected.y, 1e-6);
    EXPECT_NEAR(q.z, c.expected.z, 1e-6);
    EXPECT_NEAR(q.w, c.expected.w, 1e-6);
    // The sum starts all zero, not at the identity.
    EXPECT_NEAR(player.integralLookError.w, dt * c.expected.w, 1e-7);
    EXPECT_NEAR(player.integralLookError.y, dt * c.expected.y, 1e-7);
    // This reads as gain 1 on the error, 1 on the sum (dt times the error) and 200 on the change
    // from zero. For Right, qy ≈ 0.7071 gives a torque of about -142.1 and a spin change of about
    // -2.37.
    const float torque = -(c.expected.y + dt * c.expected.y + 200.0f * c.expected.y);
    EXPECT_NEAR(bodyOf(e)->getAngularVelocity().y(), torque * dt, 1e-5);
}

// A zero look vector and a look straight behind both expect the identity. Looking right expects a
// 90 degree turn about y.
INSTANTIATE_TEST_SUITE_P(Looks, LookController,
                         ::testing::Values(LookCase{"Zero", glm::vec3(0), glm::quat(1, 0, 0, 0)},
                                           LookCase{"Ahead", glm::vec3(0, 0, 1), glm::quat(1, 0, 0, 0)},
                                           LookCase{"Behind", glm::vec3(0, 0, -1), glm::quat(1, 0, 0, 0)},
                                           LookCase{"Right", glm::vec3(1, 0, 0),
                                                    glm::quat(0.70710678f, 0, 0.70710678f, 0)}),
                         [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

// The inputs are set on both bodies before every step: propulsion, a force along z and a torque
// about y.
struct DriveCase {
    const char* name;
    float propulsion;
    float force;
    float torque;
};

class SpeedCaps : public PhysicsCoreTest, public ::testing::WithParamInterface<DriveCase> {};

// Measured by how far the bodies move and turn in each step, not by what they read after it.
TEST_P(SpeedCaps, ThePlayerNeverMovesFasterThan20NorTurnsFasterThan5) {
    // The player is capped and the non-player placed 50 units ahead is not, so the same drive
    // shows both behaviours.
    const DriveCase c = GetParam();
    const ecs::Entity player = spawn(sphere.get(), glm::mat4(1.0f), true);
    const ecs::Entity other = spawn(sphere.get(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 50)), false);
    const float dt = core.getStepSize();
    float fastestMove = 0.0f;
    float fastestTurn = 0.0f;
    float otherFastest = 0.0f;
    // applyForces clears the accumulators, so they are set again before each of the 40 steps.
    for (int i = 0; i < 40; ++i) {
        for (ecs::Entity e : {player, other}) {
            auto& physics = registry.get<PhysicsComponent>(e);
            physics.propulsionPower = c.propulsion;
            physics.accumulatedForce = glm::vec3(0, 0, c.force);
            physics.accumulatedTorque = glm::vec3(0, c.torque, 0);
        }
        const btTransform before = bodyOf(player)->getWorldTransform();
        const btVector3 otherBefore = bodyOf(other)->getWorldTransform().getOrigin();
        ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
        const btTransform after = bodyOf(player)->getWorldTransform();
        // The speed is the displacement over one step divided by dt, so it reflects how the body
        // actually moved.
        fastestMove = std::max(fastestMove, (after.getOrigin() - before.getOrigin()).length() / dt);
        // The turn rate is the shortest angle between the rotations before and after the step,
        // divided by dt.
        fastestTurn = std::max(fastestTurn, before.getRotation().angleShortestPath(after.getRotation()) / dt);
        otherFastest =
            std::max(otherFastest, (bodyOf(other)->getWorldTransform().getOrigin() - otherBefore).length() / dt);
    }
    EXPECT_LE(fastestMove, 20.0f * 1.0001f);
    EXPECT_GT(fastestMove, 19.9f); // held at the cap, not below it
    // Propulsion 1 adds 1 per step and the huge force adds about 167, so only an uncapped body
    // gets past 30.
    EXPECT_GT(otherFastest, 30.0f);
    // The FullPropulsion case has no torque, so its turn rate is not checked.
    if (c.torque > 0.0f) {
        EXPECT_LE(fastestTurn, 5.0f * 1.0001f);
        EXPECT_GT(fastestTurn, 4.9f);
    }
}

// A body at rest knocked by a fast one: the solver's push is capped too, before it moves.
TEST_F(PhysicsCoreTest, APlayerKnockedByAFastBodyStillMovesAtMost20) {
    const ecs::Entity player = spawn(sphere.get(), glm::mat4(1.0f), true);
    // The two spheres of radius 0.5, centred 1 apart, touch from the start.
    const ecs::Entity bullet = spawn(sphere.get(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1.0f)), false);
    // The bullet moves at 60 toward the player, three times the cap.
    bodyOf(bullet)->setLinearVelocity(btVector3(0, 0, -60));
    const btVector3 before = bodyOf(player)->getWorldTransform().getOrigin();
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    const float moved = (bodyOf(player)->getWorldTransform().getOrigin() - before).length() / core.getStepSize();
    EXPECT_GT(moved, 10.0f); // it was hit
    EXPECT_LE(moved, 20.0f * 1.0001f);
}

// The other way round: a player driven far past its cap meets contacts at 20, no faster.
TEST_F(PhysicsCoreTest, ACappedPlayerHitsNoHarderThanABodyAt20) {
    const ecs::Entity player = spawn(sphere.get(), glm::mat4(1.0f), true);
    const ecs::Entity struck = spawn(sphere.get(), glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1.0f)), false);
    // 1e4 for one step at mass 1 would give about 167 if the player were uncapped.
    registry.get<PhysicsComponent>(player).accumulatedForce = glm::vec3(0, 0, 1e4f);
    ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    const float speed = bodyOf(struck)->getLinearVelocity().length();
    EXPECT_GT(speed, 5.0f); // it was hit
    // The struck body picks up no more speed than a hit at 20 could give it.
    EXPECT_LE(speed, 20.0f);
}

INSTANTIATE_TEST_SUITE_P(Drives, SpeedCaps,
                         ::testing::Values(DriveCase{"FullPropulsion", 1.0f, 0.0f, 0.0f},
                                           DriveCase{"HugeForceAndTorque", 0.0f, 1e4f, 1e4f}),
                         [](const ::testing::TestParamInfo<DriveCase>& info) { return std::string(info.param.name); });

// A removed body is freed at once and leaves the world.
TEST_F(PhysicsCoreTest, ARemovedBodyIsFreedAndItsStalePointerIgnored) {
    auto hullModel = modelOf(unitCubeHull());
    const ecs::Entity e = spawn(hullModel.get(), glm::mat4(1.0f), false);
    btRigidBody* body = bodyOf(e);
    ASSERT_TRUE(core.isLive(body));
    EXPECT_EQ(core.liveBodyCount(), 1u);
    core.removeActor(body);
    EXPECT_FALSE(core.isLive(body));
    EXPECT_EQ(core.liveBodyCount(), 0u);
    EXPECT_EQ(core.getDynamicsWorld()->getNumCollisionObjects(), 0);
    // The component still names the freed body: nothing reads it (the sanitizer build
    // would see it).
    core.removeActor(body);
    // The component still points at the freed body while the calls after removal run.
    core.applyForces();
    World::instance().syncPhysics();
    EXPECT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    World::instance().destroyEntity(e);
    // A null pointer is never live.
    EXPECT_FALSE(core.isLive(nullptr));
}

// Clearing the level frees all three bodies: the entity's, the ground's and one never added to the
// world.
TEST_F(PhysicsCoreTest, ClearingFreesEveryBodyAddedOrNot) {
    auto hullModel = modelOf(unitCubeHull());
    spawn(hullModel.get(), glm::mat4(1.0f), false);
    core.addGroundPlane();
    // This body is made but never added, yet it still counts as live.
    btRigidBody* loose = core.createActor(hullModel.get(), 0, 3, 0, 0, 0, 0, 1, 1, 1, 1, registry.create());
    ASSERT_NE(loose, nullptr);
    EXPECT_EQ(core.liveBodyCount(), 3u);
    World::instance().clearLevel();
    EXPECT_FALSE(core.isLive(loose));
    EXPECT_EQ(core.liveBodyCount(), 0u);
    EXPECT_EQ(core.sharedHullCount(), 0u);
    EXPECT_EQ(core.getDynamicsWorld()->getNumCollisionObjects(), 0);
}

// Debugger link: a listener on loopback the test owns.
class DebuggerLink : public PhysicsCoreTest {
protected:
    // This SetUp replaces the base one. It clears and releases the core without re-initialising
    // it, so each test calls init with the port itself.
    void SetUp() override {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener, 0);
        // The zeroed address leaves port 0, so bind takes a free port, which getsockname reads
        // back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // A backlog of 1 lets the core's connect complete before the test accepts it.
        ASSERT_EQ(::listen(listener, 1), 0);
        socklen_t length = sizeof(address);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port = ntohs(address.sin_port);
        World::instance().clearLevel();
        core.release();
    }
    // The sockets are closed before the base teardown releases the core.
    void TearDown() override {
        if (peer >= 0) ::close(peer);
        if (listener >= 0) ::close(listener);
        PhysicsCoreTest::TearDown();
    }
    // Reads until count complete lines arrive or recv reports end or error. Text after the last
    // newline is dropped, and one chunk can add more lines than asked for.
    std::vector<std::string> readLines(std::size_t count) {
        std::vector<std::string> lines;
        std::string buffer;
        char chunk[4096];
        while (lines.size() < count) {
            const ssize_t n = ::recv(peer, chunk, sizeof(chunk), 0);
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            std::size_t end;
            while ((end = buffer.find('\n')) != std::string::npos) {
                lines.push_back(buffer.substr(0, end));
                buffer.erase(0, end + 1);
            }
        }
        return lines;
    }
    int listener = -1;
    int peer = -1;
    std::uint16_t port = 0;
};

// init connects at once, so the link is up before accept runs.
TEST_F(DebuggerLink, WritesOneLinePerBodyPerStepWhileConnected) {
    core.init(withRate(60), port);
    ASSERT_TRUE(core.isDebuggerConnected());
    peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    core.addGroundPlane();
    const ecs::Entity e = spawn(sphere.get(), glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)), true);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));

    // Three steps of two bodies (ground and sphere) give six lines.
    const std::vector<std::string> lines = readLines(6);
    ASSERT_EQ(lines.size(), 6u);
    int withEntity = 0;
    // Each line is the step number, a name, the position and the rotation x y z w.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        unsigned long long stepNumber = 0;
        char name[32] = {};
        float p[3], q[4];
        // NOLINTNEXTLINE(cert-err34-c): the game's own debugger line; a bad one fails the count
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "%llu %31s %f %f %f %f %f %f %f", &stepNumber, name, &p[0], &p[1],
                              &p[2], &q[0], &q[1], &q[2], &q[3]),
                  9)
            << lines[i];
        EXPECT_EQ(stepNumber, i / 2 + 1);
        // The sphere's line is named by its full integral identifier. Its order against the
        // ground's line within a step is not checked.
        if (std::string(name) == std::to_string(ecs::toIntegral(e))) {
            ++withEntity;
            EXPECT_NEAR(p[0], 1.0f, 1e-3);
            EXPECT_NEAR(p[1], 2.0f, 1e-3);
            EXPECT_NEAR(p[2], 3.0f, 1e-3);
            EXPECT_NEAR(q[3], 1.0f, 1e-6);
        } else {
            EXPECT_STREQ(name, "-"); // the ground plane has no entity
        }
    }
    // One sphere line per step.
    EXPECT_EQ(withEntity, 3);

    // The debugger goes away: the link is dropped silently (no SIGPIPE) and stepping goes on.
    ::close(peer);
    peer = -1;
    // The core may need several steps to notice the closed peer, so up to 100 are allowed.
    for (int i = 0; i < 100 && core.isDebuggerConnected(); ++i) {
        ASSERT_TRUE(core.step(1.0 / 60.0 + 1e-7));
    }
    EXPECT_FALSE(core.isDebuggerConnected());
    EXPECT_TRUE(core.step(1.0 / 60.0 + 1e-7));
}

// With the listener closed, init's connect finds nobody, and the core still initialises and steps.
TEST_F(DebuggerLink, NoListenerIsNotAnError) {
    ::close(listener); // the port is free again: nothing listens there now
    listener = -1;
    core.init(withRate(60), port);
    EXPECT_FALSE(core.isDebuggerConnected());
    EXPECT_TRUE(core.step(1.0 / 60.0 + 1e-7));
}

} // namespace
