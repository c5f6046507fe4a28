#pragma once
// The one rigid-body world of the game (Bullet): fixed-rate stepping, the game's forces,
// which body pairs report contacts, and contact reports turned into damage and artifact
// effects during World::update's fetch of results.
//
// Bodies made here have no motion state: read a body's pose with getWorldTransform().
// The user pointer of every body in the world is either null or a heap copy of the
// owning entity (ecs::Entity*) made by createActor.
//
// A removed body is freed at once. A component or a Lua handle may still hold its address,
// so every user of PhysicsComponent::actor asks isLive() before touching the body.
#include <array>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/Components.h"
#include "ecs/Entity.h"

class btBroadphaseInterface;
class btCollisionDispatcher;
class btCollisionObject;
class btCollisionShape;
class btDefaultCollisionConfiguration;
class btDiscreteDynamicsWorld;
class btDynamicsWorld;
class btRigidBody;
class btSequentialImpulseConstraintSolver;
class btVector3;
class Model;

class PhysicsCore {
public:
    static constexpr std::uint16_t defaultDebuggerPort = 5425;
    // A pair starts touching, and is reported, once its surfaces are this close (world
    // units, whatever the bodies' sizes).
    static constexpr float contactDistance = 0.02f;
    // Rounding of a hull body's edges and corners (its faces lie where the mesh's are): at
    // most this, and at most 2% of the hull's inner radius.
    static constexpr float hullMargin = 0.004f;

    static PhysicsCore& instance();

    // Creates the world. Safe to call again after release() (tests reset this way).
    void init(SettingsComponent settings);
    // Same, with the visual-debugger link tried on another loopback port.
    void init(SettingsComponent settings, std::uint16_t debuggerPort);

    // Adds the frame time; runs at most one fixed step. True when a step ran.
    bool step(double delta);
    // The controllers and accumulated forces of every entity, written into its body.
    void applyForces();

    // Both class words non-zero and each class relevant to the other.
    static bool reportsPair(std::uint32_t word0A, std::uint32_t word1A, std::uint32_t word0B, std::uint32_t word1B);

    // Delivers the queued contact reports in order (damage, artifact effects). A level an
    // effect asks for meanwhile is kept, not built (see loadLevel); the World's update
    // builds it after this.
    void fetchResults();

    // A dynamic body for the entity from the model's root mesh; not yet in the world.
    // Null when there is no model, no root mesh or no collision shape.
    btRigidBody* createActor(Model* model, float px, float py, float pz, float qx, float qy, float qz, float qw,
                             float sx, float sy, float sz, ecs::Entity entity);
    // What createActor builds, from a plain shape. Bodies of one convex hull and scale share
    // one scaled copy of it, kept until the next removeAllActors; other shapes are shared
    // as they are and ignore the scale.
    btRigidBody* createBodyFromShape(btCollisionShape* shape, float px, float py, float pz, float qx, float qy,
                                     float qz, float qw, float sx, float sy, float sz, float friction,
                                     float restitution, ecs::Entity entity);

    // Class words: word0 = own class, word1 = relevant classes.
    void setFilterData(btRigidBody* body, std::uint32_t word0, std::uint32_t word1);
    static std::uint32_t filterWord0(const btCollisionObject* body);
    static std::uint32_t filterWord1(const btCollisionObject* body);

    // Speed caps, applied to the velocities before each tick moves the body by them.
    void limitVelocities(btRigidBody* body, float maxLinear, float maxAngular);

    void addActor(btRigidBody* body);
    // Takes the body out of the world and frees it with its entity copy. Anything but a
    // live body made here is ignored.
    void removeActor(btRigidBody* body);
    // removeActor for every body made here, in the world or not, static ones included.
    void removeAllActors();
    // Removes every body and frees all that init and createActor made. No-op before init.
    void release();

    // The level's floor: static plane y = 0, friction 0.5, restitution 0.6, no entity.
    btRigidBody* addGroundPlane();

    // True for a body made here and not freed since; only such a pointer may be used.
    bool isLive(const btRigidBody* body) const;
    std::size_t liveBodyCount() const { return bodies.size(); }
    std::size_t sharedHullCount() const { return sharedHulls.size(); }

    bool isDelivering() const { return delivering; }
    bool isInitialized() const { return dynamicsWorld != nullptr; }
    bool isDebuggerConnected() const { return debuggerSocket >= 0; }
    btDiscreteDynamicsWorld* getDynamicsWorld() { return dynamicsWorld; }
    float getAccumulator() const { return accumulator; }
    float getStepSize() const { return stepSize; }
    std::uint64_t getStepCount() const { return stepCount; }
    std::size_t pendingReportCount() const { return pending.size(); }

    PhysicsCore(const PhysicsCore&) = delete;
    PhysicsCore& operator=(const PhysicsCore&) = delete;

private:
    PhysicsCore() = default;
    // Frees what is left at process exit; the game itself calls release() at shut-down.
    ~PhysicsCore();

    // A hull and a scale, rounded to about five digits so that the noise of a matrix
    // decomposition does not split one scale into several.
    struct HullKey {
        const btCollisionShape* source;
        std::array<std::uint32_t, 3> scale;
        auto operator<=>(const HullKey&) const = default;
    };
    struct BodyRecord {
        btCollisionShape* ownShape = nullptr; // the ground plane's; null otherwise
        bool inWorld = false;
    };
    struct VelocityCap {
        btRigidBody* body;
        float maxLinear;
        float maxAngular;
    };
    struct Report {
        const btCollisionObject* a;
        const btCollisionObject* b;
        ecs::Entity entityA;
        ecs::Entity entityB;
        bool dropped;
    };
    using Pair = std::pair<const btCollisionObject*, const btCollisionObject*>;

    class CappedWorld;

    static void beforeTick(btDynamicsWorld* world, float timeStep);
    void applyCaps();
    btCollisionShape* acquireHull(const btCollisionShape* source, const btVector3& scale);
    void freeBody(btRigidBody* body);
    void detectContacts();
    void deliver(const Report& report);
    void forgetBody(const btCollisionObject* body);
    void takeOut(btRigidBody* body);
    void connectDebugger(std::uint16_t port);
    void writeDebugger();
    void closeDebugger();

    btDefaultCollisionConfiguration* configuration = nullptr;
    btCollisionDispatcher* dispatcher = nullptr;
    btBroadphaseInterface* broadphase = nullptr;
    btSequentialImpulseConstraintSolver* solver = nullptr;
    btDiscreteDynamicsWorld* dynamicsWorld = nullptr;
    float accumulator = 0.0f;
    float stepSize = 0.0f;

    std::unordered_map<const btRigidBody*, BodyRecord> bodies; // every live body made here
    // Made from the models' hulls, which live until the level is cleared, like these.
    std::map<HullKey, btCollisionShape*> sharedHulls;
    std::vector<VelocityCap> caps;
    std::vector<Pair> touching; // sorted; reported pairs touching after the last step
    std::vector<Report> pending;
    bool delivering = false;
    int debuggerSocket = -1;
    std::uint64_t stepCount = 0;
};
