/*
 * Runs the game's single Bullet rigid-body world as a process-wide object: init builds the
 * collision configuration, dispatcher, broadphase, solver and a CappedWorld, and release deletes
 * them in reverse order. Each call to step adds the frame time to an accumulator, and when a whole
 * fixed step is due it writes the controllers' torques and the accumulated forces into body
 * velocities, steps Bullet once, queues reports for newly touching filtered pairs and streams
 * poses to an optional loopback debugger. fetchResults later turns the queued reports into damage
 * and artifact effects; bodies removed meanwhile only mark their reports dropped. The bodies map
 * records every body made here so that stale addresses are recognized, and scaled convex hulls are
 * shared per source and rounded scale until removeAllActors.
 */
#include "core/PhysicsCore.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <LinearMath/btConvexHullComputer.h>
#include <btBulletDynamicsCommon.h>

#include "core/World.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/Model.h"
#include "scripting/LuaCore.h"

namespace {

constexpr float pi = 3.141592653589793f;
constexpr float twoPi = 6.28318530717958647692f;
// Steps a second when the settings give no usable rate.
constexpr int defaultStepRate = 60;

// One correction each way, so the controllers' errors stay within [-pi, pi].
float wrap(float value) {
    // For example 4.0 becomes 4.0 - 6.283 = -2.283 and -7.0 becomes -0.717; an input beyond three
    // times pi stays outside the range after its single correction.
    if (value > pi) {
        value -= twoPi;
    }
    if (value < -pi) {
        value += twoPi;
    }
    return value;
}

btVector3 toBt(const glm::vec3& v) { return btVector3(v.x, v.y, v.z); }

// Materials combine by their average on both sides of a contact.
btScalar averageFriction(const btCollisionObject* a, const btCollisionObject* b) {
    return (a->getFriction() + b->getFriction()) * btScalar(0.5);
}
btScalar averageRestitution(const btCollisionObject* a, const btCollisionObject* b) {
    return (a->getRestitution() + b->getRestitution()) * btScalar(0.5);
}

// Keeps the direction and shortens only the length: (3, 4, 0) with limit 2 has length 5 and is
// scaled by 0.4 to (1.2, 1.6, 0). A zero vector is left alone, and a limit of 0 turns any non-zero
// vector into zero.
void clampLength(btVector3& v, float limit) {
    const btScalar length = v.length();
    if (length > limit && length > btScalar(0)) {
        v *= limit / length;
    }
}

// Null for a body given no user pointer, such as the ground plane; otherwise the heap copy made in
// createBodyFromShape.
const ecs::Entity* entityOf(const btCollisionObject* object) {
    return static_cast<const ecs::Entity*>(object->getUserPointer());
}

// Rounded to 17 mantissa bits (a relative 8e-6), to nearest, so that 0.99999994 and 1 meet.
std::uint32_t scaleKey(float value) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = bits & 0x80000000u;
    // Adding 0x20, half of the 0x40 step, before clearing the low six bits rounds to nearest, and
    // the carry may reach the exponent: 0x3F7FFFFF plus 0x20 is 0x3F80001F, which masks to
    // 0x3F800000. The sign is kept apart, so -0.0 and 0.0 give different keys.
    const std::uint32_t magnitude = ((bits & 0x7FFFFFFFu) + 0x20u) & ~0x3Fu;
    return sign | magnitude;
}

} // namespace

// Gravity and contacts change the velocities after the tick has begun; the caps are applied
// once more right before the bodies are moved, so the motion itself never exceeds them.
class PhysicsCore::CappedWorld : public btDiscreteDynamicsWorld {
public:
    CappedWorld(PhysicsCore& core, btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                btConstraintSolver* solver, btCollisionConfiguration* configuration)
        : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration), core(core) {}

protected:
    // beforeTick has already applied the caps when the tick began; this second pass catches what
    // the solver's contact impulses added since.
    void integrateTransforms(btScalar timeStep) override {
        core.applyCaps();
        btDiscreteDynamicsWorld::integrateTransforms(timeStep);
    }

private:
    PhysicsCore& core;
};

// Built on the first call and destroyed at process exit, when the destructor calls release.
PhysicsCore& PhysicsCore::instance() {
    static PhysicsCore core;
    return core;
}

// Bullet's objects are plain memory: freeing them touches neither models nor the World, so
// this is safe whatever static objects are already gone.
PhysicsCore::~PhysicsCore() { release(); }

// Uses defaultDebuggerPort, 5425.
void PhysicsCore::init(SettingsComponent settings) { init(settings, defaultDebuggerPort); }

void PhysicsCore::init(SettingsComponent settings, std::uint16_t debuggerPort) {
    // A second init frees the previous world's bodies, hulls and debugger socket instead of
    // carrying them over.
    if (isInitialized()) {
        release();
    }
    // The dispatcher needs the configuration and the world needs all four, so they are created in
    // this order and release deletes them in the opposite one.
    configuration = new btDefaultCollisionConfiguration();
    dispatcher = new btCollisionDispatcher(configuration);
    broadphase = new btDbvtBroadphase();
    solver = new btSequentialImpulseConstraintSolver();
    // Contact points, and so contact reports, start at one distance for bodies of any size.
    dispatcher->setDispatcherFlags(dispatcher->getDispatcherFlags() &
                                   ~btCollisionDispatcher::CD_USE_RELATIVE_CONTACT_BREAKING_THRESHOLD);
    // A Bullet global, so it holds for every world in the process; with the relative threshold
    // cleared above, manifold points are kept until the surfaces are more than 0.02 apart.
    gContactBreakingThreshold = contactDistance;
    dynamicsWorld = new CappedWorld(*this, dispatcher, broadphase, solver, configuration);
    dynamicsWorld->setGravity(btVector3(0.0f, -0.015f, 0.0f));
    // The true argument makes this a pre-tick callback, and this pointer becomes the world user
    // info that beforeTick casts back.
    dynamicsWorld->setInternalTickCallback(&PhysicsCore::beforeTick, this, true);
    // These globals replace Bullet's combination for every world: friction 0.5 against 0.9 gives
    // 0.7.
    gCalculateCombinedFrictionCallback = &averageFriction;
    gCalculateCombinedRestitutionCallback = &averageRestitution;

    // When no debugger listens, debuggerSocket stays -1 and writeDebugger does nothing; init goes
    // on either way.
    connectDebugger(debuggerPort);

    // A rate of 0 (often written for "the monitor's own") or less would never step.
    stepSize = 1.0f / static_cast<float>(settings.refreshRate > 0 ? settings.refreshRate : defaultStepRate);
}

// With a step of 1/60 (about 0.01667), a delta of 0.04 from an empty accumulator runs one step and
// leaves about 0.0233, so the next call steps again even with a delta of 0. A backlog drains over
// later calls, one step each.
bool PhysicsCore::step(double delta) {
    if (!isInitialized()) {
        return false;
    }
    // A broken clock reading would poison the accumulator for the rest of the run.
    if (!std::isfinite(delta)) {
        // NaN or infinity counts as no time passed.
        delta = 0.0;
    }
    accumulator = static_cast<float>(static_cast<double>(accumulator) + delta);
    // Before init the step is 0, which must not step.
    if (!(stepSize > 0.0f) || accumulator < stepSize) {
        return false;
    }
    accumulator -= stepSize;
    applyForces();
    // A maximum of 0 substeps makes Bullet take exactly one step of stepSize, with no
    // interpolation of its own.
    dynamicsWorld->stepSimulation(stepSize, 0);
    ++stepCount;
    // Run after the step, so reports come from the manifolds of the new poses.
    detectContacts();
    writeDebugger();
    return true;
}

// step calls this right before each Bullet step. The two player loops only add to
// accumulatedTorque, and the last loop turns it into velocity and zeroes it, so force and torque
// added between steps act once, in the next step.
void PhysicsCore::applyForces() {
    if (!isInitialized()) {
        return;
    }
    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    const float t = world.getTime().elapsedTimeTotal;

    // A component may still name a body that has left the world (or a script copied the
    // handle); only bodies in the world are driven.
    auto live = [this](btRigidBody* body) {
        // A freed address is not in bodies, and a body made but never added has inWorld false;
        // both are skipped.
        auto it = bodies.find(body);
        return it != bodies.end() && it->second.inWorld;
    };

    auto players = registry.view<LocationComponent, PlayerComponent, PhysicsComponent>();

    // Roll: keep the vessel upright about its z axis.
    for (ecs::Entity entity : players) {
        auto& physics = players.get<PhysicsComponent>(entity);
        if (!live(physics.actor)) {
            continue;
        }
        auto& player = players.get<PlayerComponent>(entity);
        const btQuaternion rotation = physics.actor->getWorldTransform().getRotation();
        // The quaternion's z component, negated, serves as the roll error, so a positive z turns
        // into a negative torque.
        const float error = wrap(-static_cast<float>(rotation.z()));
        player.integralRollError = wrap(player.integralRollError + error);
        const float difference = wrap(error - player.derivativeRollError);
        player.derivativeRollError = error;
        // The integral is tracked but its gain of 0 keeps it out of the torque. For an error of
        // 0.1 after 0.05 the difference is 0.05 and the torque grows by 0.1 * 0.1 + 30 * 0.05 =
        // 1.51.
        physics.accumulatedTorque.z += 0.0f * player.integralRollError + 0.1f * error + 30.0f * difference;
    }

    // Look: turn about y towards the look vector.
    for (ecs::Entity entity : players) {
        auto& physics = players.get<PhysicsComponent>(entity);
        if (!live(physics.actor)) {
            continue;
        }
        auto& player = players.get<PlayerComponent>(entity);
        const glm::mat4& m = players.get<LocationComponent>(entity).globalTransform;
        const glm::vec3 forward(m[0][2] + m[0][3], m[1][2] + m[1][3], m[2][2] + m[2][3]);
        const glm::vec3 look = player.lookVector;
        const glm::vec3 axis = glm::cross(forward, look);
        // For unit vectors, (1 + dot, cross) normalized is the shortest rotation from forward to
        // look: forward (0, 0, 1) and look (1, 0, 0) give (1, 0, 1, 0) / 1.414, so q.y = 0.707.
        // Opposite vectors give length 0 and fall back to the identity.
        const float w = 1.0f + glm::dot(forward, look);
        glm::quat q(w, axis.x, axis.y, axis.z);
        const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        if (length > 0.0f) {
            q = glm::quat(q.w / length, q.x / length, q.y / length, q.z / length);
        } else {
            q = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        }
        // All four components build up, scaled by the step, and are never wrapped or reset here;
        // only y reaches the torque.
        player.integralLookError.x += stepSize * q.x;
        player.integralLookError.y += stepSize * q.y;
        player.integralLookError.z += stepSize * q.z;
        player.integralLookError.w += stepSize * q.w;
        // With q.y = 0.707, an integral y of 0 and a previous y of 0.7, the torque about y drops
        // by 0.707 + 200 * 0.007 = 2.107.
        physics.accumulatedTorque.y -= q.y + player.integralLookError.y + 200.0f * (q.y - player.derivativeLookError.y);
        player.derivativeLookError = q;
    }

    // Every body: bobbing, then the accumulated force, torque and thrust in its own frame.
    auto all = registry.view<PhysicsComponent>();
    for (ecs::Entity entity : all) {
        auto& physics = all.get<PhysicsComponent>(entity);
        btRigidBody* body = physics.actor;
        if (!live(body)) {
            continue;
        }
        btVector3 linear = body->getLinearVelocity();
        btVector3 angular = body->getAngularVelocity();
        if (!registry.all_of<PlayerComponent>(entity)) {
            // Each body has its own phase, taken from the whole identifier, version included.
            const float phase = static_cast<float>(ecs::toIntegral(entity));
            const float scaledTime = t * 30;
            // Changes the vertical velocity, not the position, by at most 0.005 per step, for
            // every body that is not a player.
            const float v = static_cast<float>(0.005 * std::sin(scaledTime * 0.017453292 + phase));
            linear += btVector3(0.0f, v, 0.0f);
        }
        // The basis turns body-frame vectors into world ones, so a force along local z pushes
        // along the body's own nose.
        const btMatrix3x3& r = body->getWorldTransform().getBasis();
        // Accelerations ignore mass and inertia.
        linear += (r * toBt(physics.accumulatedForce)) * stepSize;
        angular += (r * toBt(physics.accumulatedTorque)) * stepSize;
        // Propulsion is not scaled by the step: a power of 0.2 adds 0.2 along local z on every
        // step (inverse mass 1 for bodies made here).
        linear += (r * btVector3(0.0f, 0.0f, physics.propulsionPower)) * body->getInvMass();
        body->setLinearVelocity(linear);
        body->setAngularVelocity(angular);
        // A sleeping body would otherwise keep its new velocity without moving.
        body->activate(true);
        physics.accumulatedForce = glm::vec3(0.0f);
        physics.accumulatedTorque = glm::vec3(0.0f);
    }
}

bool PhysicsCore::reportsPair(std::uint32_t word0A, std::uint32_t word1A, std::uint32_t word0B, std::uint32_t word1B) {
    // Symmetric in A and B. Words (1, 2) against (2, 1) give 1 & 1 and 2 & 2, both non-zero, so
    // the pair reports; bodies left with zero words never report.
    return word0A != 0 && word0B != 0 && (word0A & word1B) != 0 && (word1A & word0B) != 0;
}

std::uint32_t PhysicsCore::filterWord0(const btCollisionObject* body) {
    // The class words live in Bullet's two user indices, which createBodyFromShape sets to 0.
    return static_cast<std::uint32_t>(body->getUserIndex());
}

std::uint32_t PhysicsCore::filterWord1(const btCollisionObject* body) {
    return static_cast<std::uint32_t>(body->getUserIndex2());
}

// Reports are appended to pending and stay queued across steps until fetchResults clears them.
void PhysicsCore::detectContacts() {
    struct Candidate {
        Pair key;
        Report report;
    };
    std::vector<Candidate> found;
    const int count = dispatcher->getNumManifolds();
    for (int i = 0; i < count; ++i) {
        const btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
        // Its points are all within contactDistance: the breaking threshold set in init.
        if (manifold->getNumContacts() <= 0) {
            continue;
        }
        const btCollisionObject* a = manifold->getBody0();
        const btCollisionObject* b = manifold->getBody1();
        const ecs::Entity* entityA = entityOf(a);
        const ecs::Entity* entityB = entityOf(b);
        if (entityA == nullptr || entityB == nullptr) {
            continue;
        }
        if (!reportsPair(filterWord0(a), filterWord1(a), filterWord0(b), filterWord1(b))) {
            continue;
        }
        // Ordering by address makes (a, b) and (b, a) one key, and the sorted list of keys allows
        // binary_search below.
        const Pair key = a < b ? Pair(a, b) : Pair(b, a);
        // The report copies the entities by value, so it is unaffected when freeBody later deletes
        // the user pointer.
        found.push_back({key, Report{a, b, *entityA, *entityB, false}});
    }

    std::vector<Pair> now;
    now.reserve(found.size());
    for (const Candidate& candidate : found) {
        now.push_back(candidate.key);
    }
    std::sort(now.begin(), now.end());
    // A pair linked by more than one manifold appears once.
    now.erase(std::unique(now.begin(), now.end()), now.end());

    // Touch found: touching now, not after the previous step; once per pair and step.
    std::vector<Pair> reportedNow;
    for (const Candidate& candidate : found) {
        // touching is sorted: it is assigned from the sorted list below, and forgetBody's erase
        // keeps the order.
        if (std::binary_search(touching.begin(), touching.end(), candidate.key)) {
            continue;
        }
        if (std::find(reportedNow.begin(), reportedNow.end(), candidate.key) != reportedNow.end()) {
            continue;
        }
        reportedNow.push_back(candidate.key);
        pending.push_back(candidate.report);
    }
    // A pair that separates, or stops passing the filter, leaves touching and is reported again
    // when it touches again.
    touching = std::move(now);
}

void PhysicsCore::fetchResults() {
    // A call from inside an effect returns at once; the outer loop goes on delivering.
    if (delivering) {
        return;
    }
    delivering = true;
    // Its destructor also runs if deliver throws, so pending is cleared and the flag reset either
    // way.
    struct EndDelivery {
        PhysicsCore& core;
        ~EndDelivery() {
            core.pending.clear();
            core.delivering = false;
        }
    };
    {
        EndDelivery end{*this};
        // By index and by copy: an effect may remove bodies, which marks their reports.
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (pending[i].dropped) {
                continue;
            }
            const Report report = pending[i];
            deliver(report);
        }
    }
}

void PhysicsCore::deliver(const Report& report) {
    const ecs::Entity a = report.entityA;
    const ecs::Entity b = report.entityB;
    // An identifier of 0 counts as no entity, and a body touching its own entity is ignored.
    if (ecs::toIntegral(a) == 0 || ecs::toIntegral(b) == 0 || a == b) {
        return;
    }
    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    // A script may have destroyed the entity while its body stayed in the world.
    if (!registry.valid(a) || !registry.valid(b)) {
        return;
    }

    // Only entities that still have a CollisionComponent deal or take damage.
    const auto* collisionA = registry.try_get<CollisionComponent>(a);
    const auto* collisionB = registry.try_get<CollisionComponent>(b);
    // Both damage values are read into locals before either damage call, which may change or
    // remove the components. Each entity takes the other's value: A with 10 and B with 3 means A
    // takes 3 and B takes 10.
    if (collisionA != nullptr && collisionB != nullptr) {
        const int damageA = collisionA->damageOnCollision;
        const int damageB = collisionB->damageOnCollision;
        world.damage(a, damageB);
        world.damage(b, damageA);
    }

    ecs::Entity artifact = ecs::null;
    ecs::Entity collector = ecs::null;
    // Checked again because damage may have destroyed either entity. When both are artifacts, a is
    // taken as the artifact.
    if (registry.valid(a) && registry.all_of<ArtifactComponent>(a)) {
        artifact = a;
        collector = b;
    } else if (registry.valid(b) && registry.all_of<ArtifactComponent>(b)) {
        artifact = b;
        collector = a;
    }
    if (artifact == ecs::null) {
        return;
    }
    // The effect may change or remove the component, so work from a copy.
    const ArtifactComponent effect = registry.get<ArtifactComponent>(artifact);
    // A native effect takes precedence; the Lua script runs only when there is none.
    if (effect.nativeEffect != nullptr) {
        effect.nativeEffect(collector);
    } else if (!effect.luaEffect.empty()) {
        LuaCore::instance().runScriptForEntity(effect.luaEffect, collector);
    }
    // uses drops by one only if the artifact and its component outlived the effect.
    if (registry.valid(artifact)) {
        if (auto* component = registry.try_get<ArtifactComponent>(artifact)) {
            component->uses -= 1;
        }
    }
}

btRigidBody* PhysicsCore::createActor(Model* model, float px, float py, float pz, float qx, float qy, float qz,
                                      float qw, float sx, float sy, float sz, ecs::Entity entity) {
    if (model == nullptr) {
        return nullptr;
    }
    // Only the model's root mesh gives the shape; the other meshes take no part.
    Mesh* mesh = model->getMesh();
    if (mesh == nullptr || mesh->getCollisionGeometry() == nullptr) {
        return nullptr;
    }
    // Bullet has one friction coefficient: the sliding one. No material: the defaults.
    float friction = 0.5f;
    float restitution = 0.5f;
    if (const Material* material = model->materialFor(mesh)) {
        friction = material->getDynamicFriction();
        restitution = material->getRestitution();
    }
    return createBodyFromShape(mesh->getCollisionGeometry(), px, py, pz, qx, qy, qz, qw, sx, sy, sz, friction,
                               restitution, entity);
}

btRigidBody* PhysicsCore::createBodyFromShape(btCollisionShape* shape, float px, float py, float pz, float qx, float qy,
                                              float qz, float qw, float sx, float sy, float sz, float friction,
                                              float restitution, ecs::Entity entity) {
    if (shape == nullptr) {
        return nullptr;
    }
    // Any NaN or infinite position, rotation or scale yields no body.
    const float values[] = {px, py, pz, qx, qy, qz, qw, sx, sy, sz};
    for (float value : values) {
        if (!std::isfinite(value)) {
            return nullptr;
        }
    }
    btQuaternion rotation(qx, qy, qz, qw);
    // A zero quaternion has no direction, and the negated comparison rejects a NaN length as well.
    if (!(rotation.length2() > btScalar(0))) {
        return nullptr;
    }
    // (0, 0, 0, 2) becomes the identity (0, 0, 0, 1).
    rotation.normalize();

    btCollisionShape* used = shape;
    // Only convex hulls take the scale; any other shape is used as it is, unscaled.
    if (shape->getShapeType() == CONVEX_HULL_SHAPE_PROXYTYPE) {
        // The mesh's hull is shared by every model and body of it: never scaled in place.
        used = acquireHull(shape, btVector3(sx, sy, sz));
        if (used == nullptr) {
            return nullptr;
        }
    }

    // Every body made here has mass 1 and zero inertia.
    btRigidBody::btRigidBodyConstructionInfo info(1.0f, nullptr, used, btVector3(0.0f, 0.0f, 0.0f));
    info.m_startWorldTransform = btTransform(rotation, btVector3(px, py, pz));
    info.m_friction = friction;
    info.m_restitution = restitution;
    info.m_linearDamping = 0.0f;
    info.m_angularDamping = 0.05f;
    auto* body = new btRigidBody(info);
    // With no inertia the vessel turns only by the controllers' torques, never by contacts.
    body->setFlags(body->getFlags() & ~BT_ENABLE_GYROSCOPIC_FORCE_IMPLICIT_BODY);
    // Zero class words: the body reports no contacts until setFilterData.
    body->setUserIndex(0);
    body->setUserIndex2(0);
    // Deleted again in freeBody; entityOf reads it back.
    body->setUserPointer(new ecs::Entity(entity));
    body->setMassProps(1.0f, btVector3(0.0f, 0.0f, 0.0f));
    body->updateInertiaTensor();
    body->setAngularVelocity(btVector3(0.0f, 0.0f, 0.0f));
    body->setLinearVelocity(btVector3(0.0f, 0.0f, 0.0f));
    body->activate(true);
    // Recorded now, so isLive holds, but inWorld stays false until addActor.
    bodies[body] = BodyRecord{};
    return body;
}

btCollisionShape* PhysicsCore::acquireHull(const btCollisionShape* source, const btVector3& scale) {
    // Callers pass only shapes of convex hull type; createBodyFromShape checks before calling.
    const auto* hull = static_cast<const btConvexHullShape*>(source);
    // A hull without points has no extent Bullet could work with.
    if (hull->getNumPoints() <= 0) {
        return nullptr;
    }
    // Scales of 0.99999994 and 1 round to the same key and share one hull.
    const HullKey key{source, {scaleKey(scale.x()), scaleKey(scale.y()), scaleKey(scale.z())}};
    auto found = sharedHulls.find(key);
    if (found != sharedHulls.end()) {
        return found->second;
    }

    // The source's own local scaling is baked into the points, so the copy keeps the default
    // scaling.
    const btVector3 factor = scale * hull->getLocalScaling();
    btAlignedObjectArray<btVector3> points;
    points.resize(hull->getNumPoints());
    for (int i = 0; i < hull->getNumPoints(); ++i) {
        points[i] = hull->getUnscaledPoints()[i] * factor;
    }
    // Bullet keeps the margin around the points: the hull shrinks by it first (every face
    // moved inwards), so that its faces stay where the mesh's are and only its edges and
    // corners round off, inwards. At most 2% of the hull's inner radius.
    btConvexHullComputer shrunk;
    // A positive result is the distance every face moved inwards, which becomes the margin Bullet
    // adds back around the points.
    const btScalar margin =
        shrunk.compute(&points[0].x(), static_cast<int>(sizeof(btVector3)), points.size(), hullMargin, 0.02f);
    auto* shape = new btConvexHullShape();
    if (margin > 0 && shrunk.vertices.size() > 0) {
        shape->setMargin(margin);
        for (int i = 0; i < shrunk.vertices.size(); ++i) {
            shape->addPoint(shrunk.vertices[i], false);
        }
    } else {
        // Flat, a single point, or not shrinkable: a small margin lies outside it instead.
        btVector3 low = points[0];
        btVector3 high = points[0];
        for (int i = 0; i < points.size(); ++i) {
            shape->addPoint(points[i], false);
            low.setMin(points[i]);
            high.setMax(points[i]);
        }
        const btVector3 extent = high - low;
        const btScalar size = extent[extent.maxAxis()];
        // A flat hull 0.2 across gets min(0.004, 0.002) = 0.002; a single point, with size 0, gets
        // 0.004.
        shape->setMargin(size > 0 ? std::min(hullMargin, 0.01f * size) : hullMargin);
    }
    // Points were added without updating the bounds each time, so the bounds are computed once
    // here.
    shape->recalcLocalAabb();
    // Owned by sharedHulls and deleted in removeAllActors, after every body that could use it.
    sharedHulls.emplace(key, shape);
    return shape;
}

void PhysicsCore::setFilterData(btRigidBody* body, std::uint32_t word0, std::uint32_t word1) {
    if (body == nullptr) {
        return;
    }
    // The casts round-trip: 0x80000000 is stored as a negative int and filterWord0 returns
    // 0x80000000 again.
    body->setUserIndex(static_cast<int>(word0));
    body->setUserIndex2(static_cast<int>(word1));
}

void PhysicsCore::limitVelocities(btRigidBody* body, float maxLinear, float maxAngular) {
    // NaN limits leave any existing cap as it is; a negative limit becomes 0, which holds the body
    // still.
    if (body == nullptr || std::isnan(maxLinear) || std::isnan(maxAngular)) {
        return;
    }
    maxLinear = std::max(maxLinear, 0.0f);
    maxAngular = std::max(maxAngular, 0.0f);
    // One cap per body: a second call replaces the limits instead of adding an entry.
    for (VelocityCap& cap : caps) {
        if (cap.body == body) {
            cap.maxLinear = maxLinear;
            cap.maxAngular = maxAngular;
            return;
        }
    }
    caps.push_back({body, maxLinear, maxAngular});
}

void PhysicsCore::beforeTick(btDynamicsWorld* world, float) {
    // The user info is the PhysicsCore that init passed with this callback.
    static_cast<PhysicsCore*>(world->getWorldUserInfo())->applyCaps();
}

void PhysicsCore::applyCaps() {
    for (const VelocityCap& cap : caps) {
        // Bodies out of the broadphase are skipped; takeOut erases the caps of removed bodies, so
        // each remaining cap names a live body.
        if (cap.body->getBroadphaseHandle() == nullptr) {
            continue;
        }
        btVector3 linear = cap.body->getLinearVelocity();
        btVector3 angular = cap.body->getAngularVelocity();
        clampLength(linear, cap.maxLinear);
        clampLength(angular, cap.maxAngular);
        cap.body->setLinearVelocity(linear);
        cap.body->setAngularVelocity(angular);
    }
}

// Three cases: a tracked body already in the world is left alone; a tracked body outside it is
// marked and added; an untracked body already in some broadphase is ignored.
void PhysicsCore::addActor(btRigidBody* body) {
    if (body == nullptr || !isInitialized()) {
        return;
    }
    auto it = bodies.find(body);
    if (it != bodies.end()) {
        if (it->second.inWorld) {
            return;
        }
        it->second.inWorld = true;
    } else if (body->getBroadphaseHandle() != nullptr) {
        return;
    }
    // An untracked body with no broadphase handle is added too, without a record, so applyForces
    // never drives it and removeActor ignores it.
    dynamicsWorld->addRigidBody(body);
}

void PhysicsCore::forgetBody(const btCollisionObject* body) {
    // Run whenever a body leaves the world, so caps, touching and pending never act on a freed
    // address.
    caps.erase(std::remove_if(caps.begin(), caps.end(), [body](const VelocityCap& cap) { return cap.body == body; }),
               caps.end());
    touching.erase(std::remove_if(touching.begin(), touching.end(),
                                  [body](const Pair& p) { return p.first == body || p.second == body; }),
                   touching.end());
    // Marked rather than erased, because fetchResults may be walking pending by index.
    for (Report& report : pending) {
        if (report.a == body || report.b == body) {
            report.dropped = true;
        }
    }
}

bool PhysicsCore::isLive(const btRigidBody* body) const { return body != nullptr && bodies.count(body) != 0; }

void PhysicsCore::takeOut(btRigidBody* body) {
    auto it = bodies.find(body);
    if (it != bodies.end()) {
        it->second.inWorld = false;
    }
    // Works before init too: only the record and the lists are updated then.
    if (isInitialized() && body->getBroadphaseHandle() != nullptr) {
        dynamicsWorld->removeRigidBody(body);
    }
    forgetBody(body);
}

void PhysicsCore::freeBody(btRigidBody* body) {
    auto it = bodies.find(body);
    if (it == bodies.end()) {
        return;
    }
    // Copied before the erase; the shape is deleted after the body that uses it.
    const BodyRecord record = it->second;
    bodies.erase(it);
    delete static_cast<ecs::Entity*>(body->getUserPointer());
    delete body;
    delete record.ownShape;
}

void PhysicsCore::removeActor(btRigidBody* body) {
    // A stale pointer (a removed body's, kept by a component or a script) is never touched.
    if (!isLive(body)) {
        return;
    }
    // Wake what rested on it so that nothing hangs in the air.
    if (isInitialized() && body->getBroadphaseHandle() != nullptr) {
        // The manifolds are read before takeOut, since removing the body from the world drops its
        // manifolds.
        const int count = dispatcher->getNumManifolds();
        for (int i = 0; i < count; ++i) {
            btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
            const btCollisionObject* other = nullptr;
            if (manifold->getBody0() == body) {
                other = manifold->getBody1();
            } else if (manifold->getBody1() == body) {
                other = manifold->getBody0();
            }
            if (other != nullptr) {
                const_cast<btCollisionObject*>(other)->activate(true);
            }
        }
    }
    takeOut(body);
    freeBody(body);
}

void PhysicsCore::removeAllActors() {
    if (isInitialized()) {
        btCollisionObjectArray& objects = dynamicsWorld->getCollisionObjectArray();
        // A snapshot: removing objects changes the world's array while it is being walked.
        std::vector<btCollisionObject*> everything(objects.size());
        for (int i = 0; i < objects.size(); ++i) {
            everything[static_cast<std::size_t>(i)] = objects[i];
        }
        for (btCollisionObject* object : everything) {
            btRigidBody* body = btRigidBody::upcast(object);
            if (body != nullptr && isLive(body)) {
                continue; // freed below with the rest of ours
            }
            // Objects not made here are only taken out of the world, never freed.
            if (body != nullptr) {
                dynamicsWorld->removeRigidBody(body);
            } else {
                dynamicsWorld->removeCollisionObject(object);
            }
        }
    }
    // Also those never added: after a level clear nothing may refer to them.
    std::vector<btRigidBody*> ours;
    ours.reserve(bodies.size());
    for (const auto& entry : bodies) {
        ours.push_back(const_cast<btRigidBody*>(entry.first));
    }
    for (btRigidBody* body : ours) {
        takeOut(body);
        freeBody(body);
    }
    // No body uses them now, and the models they were made from go next.
    for (auto& [key, shape] : sharedHulls) {
        delete shape;
    }
    sharedHulls.clear();
    touching.clear();
    // Marked, not cleared: this may run from an effect while fetchResults walks pending.
    for (Report& report : pending) {
        report.dropped = true;
    }
}

void PhysicsCore::release() {
    // Bodies made before init, or kept after it, are still freed here.
    if (!isInitialized() && bodies.empty()) {
        return;
    }
    removeAllActors();
    caps.clear();
    touching.clear();
    for (Report& report : pending) {
        report.dropped = true;
    }
    // During delivery the EndDelivery guard clears pending once the loop ends.
    if (!delivering) {
        pending.clear();
    }
    closeDebugger();
    // The world goes first, since it refers to the solver, broadphase, dispatcher and
    // configuration.
    delete dynamicsWorld;
    delete solver;
    delete broadphase;
    delete dispatcher;
    delete configuration;
    dynamicsWorld = nullptr;
    solver = nullptr;
    broadphase = nullptr;
    dispatcher = nullptr;
    configuration = nullptr;
    accumulator = 0.0f;
    // A step of 0 keeps step from stepping until the next init.
    stepSize = 0.0f;
    stepCount = 0;
}

btRigidBody* PhysicsCore::addGroundPlane() {
    if (!isInitialized()) {
        return nullptr;
    }
    // The record owns the shape and freeBody deletes it with the body.
    auto* shape = new btStaticPlaneShape(btVector3(0.0f, 1.0f, 0.0f), 0.0f);
    btRigidBody::btRigidBodyConstructionInfo info(0.0f, nullptr, shape, btVector3(0.0f, 0.0f, 0.0f));
    info.m_friction = 0.5f;
    info.m_restitution = 0.6f;
    // No user pointer is set, so entityOf gives null and the plane never yields a report.
    auto* body = new btRigidBody(info);
    body->setUserIndex(0);
    body->setUserIndex2(0);
    BodyRecord record;
    record.ownShape = shape;
    bodies[body] = record;
    addActor(body);
    return body;
}

void PhysicsCore::connectDebugger(std::uint16_t port) {
    closeDebugger();
    // Non-blocking, so a port with no listener costs at most the 100 ms poll below.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd waiting{fd, POLLOUT, 0};
        if (::poll(&waiting, 1, 100) == 1) {
            int error = 0;
            socklen_t length = sizeof(error);
            // SO_ERROR holds the outcome of the pending connect; any error leaves connected false.
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
    }
    if (!connected) {
        ::close(fd);
        return;
    }
    // Blocking writes, but a debugger that stops reading costs at most 100 ms once.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval timeout{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    debuggerSocket = fd;
}

void PhysicsCore::writeDebugger() {
    if (debuggerSocket < 0) {
        return;
    }
    std::string text;
    const btCollisionObjectArray& objects = dynamicsWorld->getCollisionObjectArray();
    char line[256];
    // One line per collision object: step count, entity identifier or "-", position x y z and
    // quaternion x y z w.
    for (int i = 0; i < objects.size(); ++i) {
        const btCollisionObject* object = objects[i];
        const btTransform& pose = object->getWorldTransform();
        const btVector3& p = pose.getOrigin();
        const btQuaternion q = pose.getRotation();
        const ecs::Entity* entity = entityOf(object);
        char name[16] = "-";
        if (entity != nullptr) {
            std::snprintf(name, sizeof(name), "%u", ecs::toIntegral(*entity));
        }
        std::snprintf(line, sizeof(line), "%llu %s %.9g %.9g %.9g %.9g %.9g %.9g %.9g\n",
                      static_cast<unsigned long long>(stepCount), name, double(p.x()), double(p.y()), double(p.z()),
                      double(q.x()), double(q.y()), double(q.z()), double(q.w()));
        text += line;
    }
    std::size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(debuggerSocket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A timeout, an error or a zero-byte send closes the link for good; only the next init
        // reconnects.
        if (n <= 0) {
            closeDebugger();
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

void PhysicsCore::closeDebugger() {
    // Can be called any number of times; -1 marks the link as closed.
    if (debuggerSocket >= 0) {
        ::close(debuggerSocket);
        debuggerSocket = -1;
    }
}
