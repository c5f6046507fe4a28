// The GPU particle systems on the real driver: set-up and buffers, one compute step per
// draw with the group count and the buffer alternation, the read-back survivor count, the
// explosion's random velocities, the cannon's seed and uniforms, the shadow pass's second
// step, an explosion to its end, a shot's stream, and a compute file that does not build.
#include "gl_fixture.h"

#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include <glm/gtc/matrix_transform.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/quaternion.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/EntityBuilder.h"
#include "core/World.h"
#include "frame_targets.h"
#include "private_assets.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/ModelCache.h"
#include "render/ParticleSystem.h"

namespace {

// Particles of one buffer, read back.
std::vector<glm::vec4> readBuffer(GLuint buffer, int count) {
    // The caller must pass a buffer that holds at least count vec4s, since exactly count * 16
    // bytes are read from offset 0.
    std::vector<glm::vec4> values(static_cast<std::size_t>(count));
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(values.size() * sizeof(glm::vec4)),
                       values.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return values;
}

// The particles the last step wrote (the survivors first, then the rest of the buffer).
std::vector<glm::vec4> current(const ParticleSystem& system) {
    // currentBuffer names the buffer set the last compute step wrote: it is 1 after the first draw
    // and 0 after the second.
    return readBuffer(system.positionBuffers[system.currentBuffer], system.particleCount);
}

// Lexicographic order on x, y, z and w, so two runs whose survivors were written in different
// orders can be compared element by element.
std::vector<glm::vec4> sorted(std::vector<glm::vec4> particles) {
    std::sort(particles.begin(), particles.end(), [](const glm::vec4& a, const glm::vec4& b) {
        return std::tie(a.x, a.y, a.z, a.w) < std::tie(b.x, b.y, b.z, b.w);
    });
    return particles;
}

GLint boundVertexArray() {
    GLint name = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &name);
    return name;
}

// A system whose compute step only counts its work groups into the survivor counter.
class GroupCounter : public ParticleSystem {
public:
    // setUp runs in the constructor, so the buffers, the survivor counter and the compute program
    // exist before the first draw.
    explicit GroupCounter(int count) : ParticleSystem(count, 0, 1.0f) { setUp(); }

protected:
    // All particles start at the origin with w of 1 and no velocity; only the count of work groups
    // matters to this system.
    void createParticles() override {
        for (int i = 0; i < particleCount; ++i) positions.emplace_back(0.0f, 0.0f, 0.0f, 1.0f);
        velocities.resize(positions.size(), glm::vec4(0.0f));
    }
    // The fixture shader replaces the effect's own compute file; the base class links it like any
    // other compute program.
    void createComputeProgram() override {
        computeProgram = std::make_shared<ShaderProgram>();
        computeProgram->attachShader(GL_COMPUTE_SHADER, KLAV_SOURCE_DIR "/tests/fixtures/shaders/count_groups.glsl");
        computeProgram->link();
    }
};

class Particles : public gltest::GlTest {
protected:
    void SetUp() override {
        gltest::GlTest::SetUp();
        world.clearLevel();
        // A 0.25 s frame is the default that the lifetime checks depend on, for example a w of 3
        // becoming 2.75 after one step.
        setFrameTime(0.25f);
    }
    void TearDown() override {
        // Drawing leaves a material's program current; the next test must not find it
        // current after its model is gone.
        glUseProgram(0);
        world.clearLevel();
        // The particle systems leave a vertex array bound after upload and draw, so it is unbound
        // before the fixture ends.
        glBindVertexArray(0);
        gltest::GlTest::TearDown();
    }

    void setFrameTime(float seconds) {
        // Only the first TimeComponent is set; the World must keep one through clearLevel for
        // front() to be valid.
        registry.get<TimeComponent>(registry.view<TimeComponent>().front()).elapsedTimeSinceLastFrame = seconds;
    }

    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
};

// Null for a null model, or when the model's mesh is not a ParticleSystem.
ParticleSystem* particlesOf(Model* model) { return model ? dynamic_cast<ParticleSystem*>(model->getMesh()) : nullptr; }

TEST_F(Particles, AnExplosionWithoutParticlesIsFinishedAtOnceAndItsEntityGoes) {
    // Both zero and a negative count must give an empty system.
    for (int count : {0, -5}) {
        Model* model = world.getModelCache().createExplosion(count, 5);
        ASSERT_NE(model, nullptr) << count;
        // createExplosion adds each new model to the end of the cache's unkeyed models.
        EXPECT_EQ(world.getModelCache().getUnkeyedModels().back(), model);
        ParticleSystem* system = particlesOf(model);
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(system->particleCount, 0) << "a negative count makes no particles";
        EXPECT_TRUE(system->isFinished());
        const ecs::Entity entity = world.createEntity(model)->build();
        // Drawing a finished system dispatches nothing, so the buffer index stays at 0.
        model->draw(glm::mat4(1.0f), glm::mat4(1.0f), RenderPass::Color);
        EXPECT_EQ(system->currentBuffer, 0) << "never dispatched";
        EXPECT_TRUE(registry.valid(entity));
        // The update removes an entity whose particle effect has finished.
        world.update(false, false);
        EXPECT_FALSE(registry.valid(entity));
    }
    // One model from each pass of the loop remains, because removing the entity does not remove
    // the model from the cache.
    EXPECT_EQ(world.getModelCache().getUnkeyedModels().size(), 2u) << "the models stay with the cache";
}

TEST_F(Particles, AnyCountAScoreCanAskForIsCapped) {
    // Asking for INT_MAX particles gives a system capped at maxParticleCount, and the cap stays in
    // place after one step.
    std::unique_ptr<Explosion> explosion(Explosion::create(std::numeric_limits<int>::max(), 5));
    EXPECT_EQ(explosion->particleCount, maxParticleCount);
    EXPECT_EQ(explosion->aliveCount, maxParticleCount);
    explosion->draw();
    EXPECT_EQ(explosion->aliveCount, maxParticleCount);
}

TEST_F(Particles, ARunningEffectIsNotFinishedAndKeepsItsEntity) {
    // Before setUp, aliveCount holds -1, and a system in that state does not count as finished.
    Explosion unset(10, 1);
    EXPECT_FALSE(unset.isFinished()) << "never set up";
    EXPECT_EQ(unset.aliveCount, -1);

    Model* model = world.getModelCache().createExplosion(10, 1);
    const ecs::Entity entity = world.createEntity(model)->build();
    world.update(false, false);
    EXPECT_TRUE(registry.valid(entity));
    EXPECT_EQ(particlesOf(model)->aliveCount, 10);
}

TEST_F(Particles, OneDispatchHasParticleCountOver128GroupsAndAtLeastOne) {
    // The group count is particleCount / 128 in integer division, raised to at least 1: 1000 gives
    // 7, 100 gives 0 raised to 1, and 0 also gives 1.
    const std::vector<std::pair<int, int>> cases = {{1000, 7}, {100, 1}, {127, 1}, {256, 2}, {128, 1}, {0, 1}};
    for (const auto& [count, groups] : cases) {
        GroupCounter counter(count);
        EXPECT_EQ(counter.workGroupCount(), groups) << count;
        // Each group's first invocation counts once, so the survivors are the groups, when
        // the buffers can hold them.
        if (count == 0) continue;
        counter.draw();
        EXPECT_EQ(counter.aliveCount, groups) << count;
    }
}

TEST_F(Particles, EachStepReadsOneBufferSetAndDrawsTheOtherItWrote) {
    std::unique_ptr<Explosion> explosion(Explosion::create(256, 2));
    EXPECT_TRUE(explosion->isSetUp);
    EXPECT_EQ(explosion->aliveCount, 256);
    // The upload binds each vertex array in turn, so the second one is left bound.
    EXPECT_EQ(boundVertexArray(), static_cast<GLint>(explosion->vertexArrays[1])) << "left bound by the upload";
    // Each vertex array's attribute 0 reads four floats from the position buffer with the same
    // index.
    for (int k : {0, 1}) {
        glBindVertexArray(explosion->vertexArrays[k]);
        GLint buffer = 0, size = 0;
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &buffer);
        glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_SIZE, &size);
        EXPECT_EQ(buffer, static_cast<GLint>(explosion->positionBuffers[k])) << k;
        EXPECT_EQ(size, 4);
    }
    // Every explosion particle starts at the origin with w of 3.
    EXPECT_EQ(readBuffer(explosion->positionBuffers[0], 1)[0], glm::vec4(0.0f, 0.0f, 0.0f, 3.0f));

    explosion->draw();
    // A step reads set 0, writes set 1 and draws through vertex array 1; w drops from 3 by one
    // frame of 0.25 s.
    EXPECT_EQ(explosion->currentBuffer, 1);
    EXPECT_EQ(boundVertexArray(), static_cast<GLint>(explosion->vertexArrays[1]));
    EXPECT_EQ(explosion->aliveCount, 256);
    EXPECT_FLOAT_EQ(current(*explosion)[0].w, 2.75f) << "one step of the frame's 0.25 s";

    explosion->draw();
    EXPECT_EQ(explosion->currentBuffer, 0);
    EXPECT_EQ(boundVertexArray(), static_cast<GLint>(explosion->vertexArrays[0]));
    EXPECT_FLOAT_EQ(current(*explosion)[0].w, 2.5f);
}

TEST_F(Particles, ExplosionVelocitiesFillTheirRangeAndContinueOneSequence) {
    // A copy of the shared generator taken before both explosions, so replaying it must give each
    // velocity component in turn.
    Mt19937 replay = explosionRandom();
    std::unique_ptr<Explosion> small(Explosion::create(1000, 10));
    std::unique_ptr<Explosion> large(Explosion::create(1000, 1000));
    for (Explosion* explosion : {small.get(), large.get()}) {
        const float speed = static_cast<float>(explosion->speed);
        ASSERT_EQ(explosion->velocities.size(), 1000u);
        ASSERT_EQ(explosion->positions.size(), 1000u);
        // The extremes start inverted, so the first component always replaces both of them.
        float low = speed, high = -speed;
        for (std::size_t i = 0; i < 1000; ++i) {
            EXPECT_EQ(explosion->positions[i], glm::vec4(0.0f, 0.0f, 0.0f, 3.0f));
            const glm::vec4 v = explosion->velocities[i];
            EXPECT_EQ(v.w, 0.0f);
            // x, then y, then z, each from the process's one generator.
            for (int c = 0; c < 3; ++c) {
                // Exact equality: the second explosion must carry on the same random sequence
                // where the first one stopped.
                ASSERT_EQ(v[c], explosionVelocityComponent(replay, explosion->speed)) << i << " " << c;
                EXPECT_GE(v[c], -speed);
                EXPECT_LE(v[c], speed);
                low = std::min(low, v[c]);
                high = std::max(high, v[c]);
            }
        }
        // Components must reach past 95 percent of the speed at both ends, so the range is filled
        // rather than narrowed.
        EXPECT_LT(low, -0.95f * speed);
        EXPECT_GT(high, 0.95f * speed);
    }
}

TEST_F(Particles, ACannonShotStartsFromOneSeedAndPassesItsDirectionAndSpeed) {
    const glm::vec3 direction = glm::normalize(glm::vec3(1.0f, 2.0f, -2.0f));
    std::unique_ptr<ParticleCannon> shot(ParticleCannon::create(direction, 40.0f));
    // Room for 100 particles, but only one seed particle is uploaded: at the origin, with w of 100
    // and no velocity.
    EXPECT_EQ(shot->particleCount, 100);
    ASSERT_EQ(shot->positions.size(), 1u);
    EXPECT_EQ(shot->positions[0], glm::vec4(0.0f, 0.0f, 0.0f, 100.0f));
    EXPECT_EQ(shot->velocities.at(0), glm::vec4(0.0f));
    EXPECT_EQ(shot->aliveCount, 1);
    EXPECT_FALSE(shot->isFinished());
    ASSERT_NE(shot->getCollisionGeometry(), nullptr);
    EXPECT_EQ(shot->getCollisionGeometry(), shot->collisionSphere.get());
    // The collision sphere that getCollisionGeometry returns has a radius of 0.1.
    EXPECT_FLOAT_EQ(shot->collisionSphere->getRadius(), 0.1f);

    setFrameTime(0.125f);
    shot->draw();
    const GLuint program = shot->computeProgram->getId();
    glm::vec3 read(0.0f);
    float value = 0.0f;
    GLint capacity = 0;
    // Uniform locations 10, 11, 8 and 9 are read back after the step: direction, speed 40, frame
    // time 0.125 and capacity 100.
    glGetUniformfv(program, 10, &read.x);
    EXPECT_EQ(read, direction);
    glGetUniformfv(program, 11, &value);
    EXPECT_EQ(value, 40.0f);
    glGetUniformfv(program, 8, &value);
    EXPECT_EQ(value, 0.125f);
    glGetUniformiv(program, 9, &capacity);
    EXPECT_EQ(capacity, 100);
    EXPECT_GT(shot->aliveCount, 1) << "the seed sheds sparks";
    // The seed comes first among the survivors, with 100 - 0.125 = 99.875 left.
    EXPECT_FLOAT_EQ(current(*shot)[0].w, 99.875f) << "the seed comes first";

    // A second shot shares the program and writes its own direction before its step.
    std::unique_ptr<ParticleCannon> other(ParticleCannon::create(glm::vec3(0.0f, 0.0f, -1.0f), 40.0f));
    // Both shots hold the same program, so each draw has to write its own direction before its
    // dispatch.
    EXPECT_EQ(other->computeProgram, shot->computeProgram);
    other->draw();
    glGetUniformfv(program, 10, &read.x);
    EXPECT_EQ(read, glm::vec3(0.0f, 0.0f, -1.0f));
}

TEST_F(Particles, AShotStreamsBackAgainstItsFlight) {
    const glm::vec3 direction = glm::normalize(glm::vec3(1.0f, 0.3f, -0.4f));
    std::unique_ptr<ParticleCannon> shot(ParticleCannon::create(direction, 40.0f));
    // The weapon turns the shot's frame from the muzzle's axis onto the flight.
    const glm::mat3 frame = glm::mat3_cast(glm::rotation(glm::normalize(glm::vec3(-0.5f, -0.5f, 3.0f)), direction));
    // 30 frames of 1/60 s, which is half a second of streaming.
    setFrameTime(1.0f / 60.0f);
    for (int i = 0; i < 30; ++i) {
        shot->draw();
        ASSERT_LE(shot->aliveCount, shot->particleCount);
    }
    ASSERT_GT(shot->aliveCount, 20);
    const std::vector<glm::vec4> particles = current(*shot);
    float along = 0.0f;
    int sparks = 0;
    for (int i = 0; i < shot->aliveCount; ++i) {
        const glm::vec4 p = particles[static_cast<std::size_t>(i)];
        // The seed starts at a w of 100 and still has about 99.5 after half a second, so only the
        // seed has a w above 50.
        if (p.w > 50.0f) {
            EXPECT_EQ(glm::vec3(p), glm::vec3(0.0f)) << "the seed rides at the shot's origin";
            continue;
        }
        // ahead is the distance along the flight direction; aside is the distance from that line.
        const glm::vec3 world = frame * glm::vec3(p);
        const float ahead = glm::dot(world, direction);
        const float aside = glm::length(world - ahead * direction);
        EXPECT_LT(ahead, 0.1f) << i;
        // Sparks must lie inside a cone that opens behind the seed: 0.2 wide at the seed, plus 0.5
        // for each unit behind it.
        EXPECT_LT(aside, 0.2f + 0.5f * -ahead) << i;
        along += ahead;
        ++sparks;
    }
    // Exactly one survivor is the seed.
    EXPECT_EQ(sparks, shot->aliveCount - 1);
    EXPECT_LT(along / static_cast<float>(sparks), -0.3f) << "a tail, not a cloud round the seed";
}

TEST_F(Particles, AnExplosionFliesOutAndAllOfItDiesWithinItsLifetime) {
    std::unique_ptr<Explosion> explosion(Explosion::create(1000, 10));
    // 48 × 0.0625 = 3 s: every particle stays alive through step 47 and all of them die on step
    // 48.
    setFrameTime(0.0625f); // 48 steps make the 3 s exactly
    float spread = 0.0f;
    for (int step = 1; step < 48; ++step) {
        explosion->draw();
        ASSERT_EQ(explosion->aliveCount, 1000) << step;
        if (step == 1 || step == 24) {
            const std::vector<glm::vec4> particles = current(*explosion);
            float mean = 0.0f;
            for (const glm::vec4& p : particles) mean += glm::length(glm::vec3(p));
            mean /= 1000.0f;
            // spread starts at 0, so at step 1 the mean distance only has to be positive; at step
            // 24 it must be more than twice the step-1 mean.
            EXPECT_GT(mean, spread * 2.0f) << step;
            spread = mean;
            for (const glm::vec4& p : particles) {
                // A particle can be no farther out than the explosion speed of 10, times 1.8,
                // times the elapsed time: at step 24 that is 10 × 1.8 × 1.5 = 27.
                EXPECT_LE(glm::length(glm::vec3(p)), 10.0f * 1.8f * 0.0625f * static_cast<float>(step)) << step;
                // w falls by one frame each step: at step 24 it is 3 - 1.5 = 1.5.
                EXPECT_FLOAT_EQ(p.w, 3.0f - 0.0625f * static_cast<float>(step));
            }
        }
    }
    EXPECT_FALSE(explosion->isFinished());
    explosion->draw();
    EXPECT_EQ(explosion->aliveCount, 0);
    EXPECT_TRUE(explosion->isFinished());
    // The buffer index is recorded so the test can show the next draw does not flip it.
    const std::int16_t last = explosion->currentBuffer;
    explosion->draw();
    EXPECT_EQ(explosion->currentBuffer, last) << "a finished system is no longer stepped";
}

TEST_F(Particles, AFinishedSystemGivesItsStorageBackAndSoDoesOneThatIsDeleted) {
    // The five GL buffer names a system holds: two position buffers, two velocity buffers and the
    // atomic counter.
    const auto names = [](const ParticleSystem& system) {
        return std::vector<GLuint>{system.positionBuffers[0], system.positionBuffers[1], system.velocityBuffers[0],
                                   system.velocityBuffers[1], system.atomicCounterBuffer};
    };
    std::unique_ptr<Explosion> explosion(Explosion::create(64, 1));
    const std::vector<GLuint> held = names(*explosion);
    for (GLuint name : held) EXPECT_EQ(glIsBuffer(name), GL_TRUE);
    // Two 1.5 s frames make the 3 s lifetime: the first step leaves all 64 particles alive and the
    // second finishes them.
    setFrameTime(1.5f);
    explosion->draw();
    EXPECT_EQ(explosion->aliveCount, 64);
    explosion->draw();
    ASSERT_TRUE(explosion->isFinished());
    // Finishing deletes the buffers at once and zeroes the stored names, including the vertex
    // arrays.
    for (GLuint name : held) EXPECT_EQ(glIsBuffer(name), GL_FALSE) << name;
    for (GLuint name : names(*explosion)) EXPECT_EQ(name, 0u);
    EXPECT_EQ(explosion->vertexArrays[0], 0u);
    explosion->draw(); // nothing left to bind or draw
    EXPECT_EQ(gltest::pendingErrors(), "");

    std::unique_ptr<Explosion> running(Explosion::create(64, 1));
    const std::vector<GLuint> runningNames = names(*running);
    // Destroying a system that is still running also deletes its buffers.
    running.reset();
    for (GLuint name : runningNames) EXPECT_EQ(glIsBuffer(name), GL_FALSE) << name;
}

TEST_F(Particles, SystemsSteppedTogetherEndAsIfEachDrawHadSteppedThem) {
    // Restoring the generator gives together the same velocities as alone; other takes the values
    // that come after.
    const Mt19937 start = explosionRandom();
    std::unique_ptr<Explosion> alone(Explosion::create(300, 4));
    explosionRandom() = start;
    std::unique_ptr<Explosion> together(Explosion::create(300, 4));
    std::unique_ptr<Explosion> other(Explosion::create(200, 2));
    ASSERT_EQ(alone->velocities, together->velocities);

    for (int frame = 0; frame < 3; ++frame) {
        alone->draw();
        // Listed twice, as a model shown by two entities would be: one step now, the
        // second draw steps it again by itself.
        ParticleSystem::stepTogether({together.get(), other.get(), together.get()});
        EXPECT_EQ(together->currentBuffer, alone->currentBuffer) << frame;
        together->draw();
        other->draw();
        alone->draw();
        together->draw();
        EXPECT_EQ(together->currentBuffer, alone->currentBuffer) << frame;
        EXPECT_EQ(together->aliveCount, alone->aliveCount) << frame;
        // The survivors' order is the order the invocations finished in.
        EXPECT_EQ(sorted(current(*together)), sorted(current(*alone))) << frame;
    }
    // other gets one step per frame, from stepTogether only, so after three frames its buffer
    // index has gone 0 to 1 to 0 to 1.
    EXPECT_EQ(other->currentBuffer, 1) << "three steps";
    EXPECT_EQ(gltest::pendingErrors(), "");
}

TEST_F(Particles, AfterALevelLoadNoExplosionOrShotUploadsOrBuildsAnything) {
    ModelCache& cache = world.getModelCache();
    // Prepared ahead of time, so that the explosions and shots created below reuse the cache's
    // program, texture and material instead of building them.
    cache.prepareParticleEffects();
    // The first explosion is destroyed here, yet the next one gets the same program id, which
    // shows the cache holds the program.
    const GLuint explosionProgram = [] {
        std::unique_ptr<Explosion> first(Explosion::create(8, 1));
        return first->computeProgram->getId();
    }();
    std::unique_ptr<Explosion> later(Explosion::create(8, 1));
    EXPECT_EQ(later->computeProgram->getId(), explosionProgram) << "kept by the cache, not built again";

    Model* a = cache.createExplosion(16, 1);
    Model* b = cache.createExplosion(16, 1);
    Model* shot = cache.createParticleCannon(glm::vec3(0.0f, 0.0f, 1.0f));
    for (Model* model : {a, b, shot}) {
        ASSERT_NE(model, nullptr);
        const Material& material = model->getMaterials().front();
        EXPECT_FALSE(material.dirty) << "the sprite is uploaded already";
        ASSERT_EQ(material.textureIds.size(), 1u);
        EXPECT_EQ(glIsTexture(material.textureIds[0]), GL_TRUE);
    }
    // Two explosions share one sprite texture and one material program.
    EXPECT_EQ(a->getMaterials().front().textureIds, b->getMaterials().front().textureIds);
    EXPECT_EQ(a->getMaterials().front().getProgram(), b->getMaterials().front().getProgram());
    EXPECT_EQ(gltest::pendingErrors(), "");
}

TEST_F(Particles, SurvivorsArePackedFromTheStartOfTheBuffer) {
    std::unique_ptr<ParticleCannon> shot(ParticleCannon::create(glm::vec3(0.0f, 0.0f, 1.0f), 40.0f));
    setFrameTime(0.05f);
    for (int i = 0; i < 40; ++i) {
        shot->draw();
        const std::vector<glm::vec4> particles = current(*shot);
        // Survivors must be packed: w is positive exactly at indices below aliveCount, for each of
        // the 40 frames of 0.05 s.
        for (int k = 0; k < shot->particleCount; ++k)
            ASSERT_EQ(particles[static_cast<std::size_t>(k)].w > 0.0f, k < shot->aliveCount) << i << " " << k;
    }
}

TEST_F(Particles, TheShadowPassStepsAParticleModelASecondTime) {
    constexpr int size = gltest::windowWidth;
    gltest::FrameTargets targets(size);
    world.setCamera(std::make_unique<Camera>(45.0f, 0.1f, 100.0f, 1.0f));
    world.getCamera()->getViewProjection();

    // A depth-only framebuffer with no colour draw or read buffer, attached to the spot light so
    // the frame runs a shadow depth pass.
    GLuint shadowFramebuffer = 0, shadowDepth = 0;
    glGenFramebuffers(1, &shadowFramebuffer);
    glGenTextures(1, &shadowDepth);
    glBindTexture(GL_TEXTURE_2D, shadowDepth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowDepth, 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    SpotLight spot;
    spot.color = glm::vec3(1.0f);
    spot.position = glm::vec3(0, 10, 0);
    spot.direction = glm::vec3(0, -1, 0);
    spot.outerConeAngle = 0.8f;
    spot.innerConeAngle = 0.6f;
    spot.attenuation = glm::vec3(1, 0, 0);
    spot.castsShadow = true;
    spot.shadowFramebuffer = shadowFramebuffer;
    spot.shadowDepthTexture = shadowDepth;
    // The light looks straight down, so the up vector is -Z; an up vector parallel to the view
    // direction would leave lookAt degenerate.
    spot.lightSpaceMatrix = glm::perspective(0.8f, 1.0f, 0.1f, 100.0f) *
                            glm::lookAt(spot.position, glm::vec3(0.0f), glm::vec3(0, 0, -1));
    // The stored light is kept so that its shadow can be turned off later in the test.
    SpotLight* stored = world.addSpotLight(spot);

    Model* model = world.getModelCache().createExplosion(500, 1);
    world.createEntity(model)->build();
    ParticleSystem* system = particlesOf(model);
    world.render();
    // 3 - 2 × 0.25 = 2.5: one step in the depth pass and one in the colour pass.
    EXPECT_FLOAT_EQ(current(*system)[0].w, 2.5f) << "two steps of 0.25 s: depth pass and colour pass";

    // Without a shadow caster the frame draws it once.
    stored->castsShadow = false;
    // With no shadow caster there is no depth pass, so the frame steps the effect once: 2.5 - 0.25
    // = 2.25.
    stored->shadowFramebuffer = stored->shadowDepthTexture = 0;
    world.render();
    EXPECT_FLOAT_EQ(current(*system)[0].w, 2.25f);

    glDeleteFramebuffers(1, &shadowFramebuffer);
    glDeleteTextures(1, &shadowDepth);
    world.setCamera(nullptr);
}

TEST_F(Particles, AComputeFileThatDoesNotBuildIsReportedOnceAndTheEffectEnds) {
    gltest::PrivateAssets assets;
    // A compute source that cannot compile, written under the asset path that createExplosion
    // loads.
    gltest::PrivateAssets::write("assets/compute_explosion.glsl",
                                 "#version 430 core\nvoid main() { no such thing; }\n");
    // stderr is captured around creation, where the failure must be reported.
    testing::internal::CaptureStderr();
    Model* model = world.getModelCache().createExplosion(1000, 10);
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_NE(reported.find("Shader compilation failed: "), std::string::npos) << reported;
    ASSERT_NE(model, nullptr);
    ParticleSystem* system = particlesOf(model);
    ASSERT_NE(system, nullptr);
    const ecs::Entity entity = world.createEntity(model)->build();
    const GLuint held[] = {system->positionBuffers[0], system->positionBuffers[1], system->velocityBuffers[0],
                           system->velocityBuffers[1], system->atomicCounterBuffer};
    const GLuint arrays[] = {system->vertexArrays[0], system->vertexArrays[1]};
    for (GLuint name : held) ASSERT_EQ(glIsBuffer(name), GL_TRUE);

    testing::internal::CaptureStderr();
    // Three draws add nothing to stderr, so the failure is reported once, at creation.
    for (int i = 0; i < 3; ++i) model->draw(glm::mat4(1.0f), glm::mat4(1.0f), RenderPass::Color);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(system->isFinished());
    // Its storage goes at once, as a finished system's does, not with the level.
    for (GLuint name : held) EXPECT_EQ(glIsBuffer(name), GL_FALSE) << name;
    for (GLuint name : arrays) EXPECT_EQ(glIsVertexArray(name), GL_FALSE) << name;
    EXPECT_EQ(system->atomicCounterBuffer, 0u);
    // The entity goes on the next update, as it would for any finished effect.
    world.update(false, false);
    EXPECT_FALSE(registry.valid(entity));
    world.clearLevel(); // its programs go before the folder does
}

} // namespace
