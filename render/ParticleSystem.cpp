#include "render/ParticleSystem.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include "core/World.h"
#include "render/GlContext.h"

namespace {

constexpr float particleLifetime = 3.0f;
constexpr int cannonCapacity = 100;
constexpr float cannonSeedLife = 100.0f;
constexpr float cannonSphereRadius = 0.1f;

GLsizeiptr bufferBytes(std::size_t particles) { return static_cast<GLsizeiptr>(particles * sizeof(glm::vec4)); }

// A pair of storage buffers of the system's capacity, [1] allocated before [0]; [0] is
// left bound and starts with `initial`. Zero-filled elsewhere: a fresh buffer's contents
// are undefined, and the compute step must not take leftovers for particles.
template <typename T>
void allocatePair(GLuint (&pair)[2], GLsizeiptr bytes, const std::vector<T>& initial) {
    glGenBuffers(2, pair);
    const GLsizeiptr initialBytes = bufferBytes(initial.size());
    for (int k : {1, 0}) {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, pair[k]);
        if (k == 0 && initialBytes == bytes && bytes > 0) {
            // Full from the start (every explosion): one write instead of a clear and a copy.
            glBufferData(GL_SHADER_STORAGE_BUFFER, bytes, initial.data(), GL_DYNAMIC_DRAW);
            continue;
        }
        glBufferData(GL_SHADER_STORAGE_BUFFER, bytes, nullptr, GL_DYNAMIC_DRAW);
        if (bytes > 0) {
            glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32F, GL_RED, GL_FLOAT, nullptr);
        }
        if (k == 0 && initialBytes > 0) {
            glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, initialBytes, initial.data());
        }
    }
}

} // namespace

Mt19937& explosionRandom() {
    static Mt19937 generator;
    return generator;
}

namespace {

constexpr double twoTo32 = 4294967296.0;
constexpr double twoTo64 = 18446744073709551616.0;

float velocityValue(std::uint32_t x1, std::uint32_t x2, double bound) {
    double u = (static_cast<double>(x1) + static_cast<double>(x2) * twoTo32) / twoTo64;
    // The sum can round up to 2^64; the interval stays open at its top.
    if (u >= 1.0) {
        u = std::nextafter(1.0, 0.0);
    }
    return static_cast<float>(-bound + u * 2.0 * bound);
}

// Four values at a time (an AVX2 register, or two SSE2 ones), each lane the same
// operations as velocityValue.
using Doubles = double __attribute__((vector_size(32)));
using Words = std::uint64_t __attribute__((vector_size(32)));
constexpr std::size_t laneCount = 4;

// clang gives a cloned function with external linkage no symbol that other
// files can call, so the clones stay in this file behind a plain function.
[[gnu::target_clones("avx2", "default")]] void velocityValues(const std::uint32_t* words, std::size_t count, int speed,
                                                              float* out) {
    const double bound = static_cast<double>(speed);
    std::size_t k = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Words 2k and 2k + 1 are one 64-bit lane, x1 in its low half. Each half becomes an
        // exact double through the bits of 2^52 + half, less 2^52.
        constexpr std::uint64_t exponent = 0x4330000000000000u;
        constexpr double twoTo52 = 4503599627370496.0;
        const double below = std::nextafter(1.0, 0.0);
        const Doubles belowOne = {below, below, below, below};
        for (; k + laneCount <= count; k += laneCount) {
            Words lanes;
            std::memcpy(&lanes, words + 2 * k, sizeof lanes);
            // Vector casts keep the bits. std::bit_cast would return a 32-byte vector from a
            // call, whose calling convention differs with and without AVX.
            const Doubles x1 = (Doubles)((lanes & 0xffffffffu) | exponent) - twoTo52;
            const Doubles x2 = (Doubles)((lanes >> 32) | exponent) - twoTo52;
            Doubles u = (x1 + x2 * twoTo32) / twoTo64;
            const Words top = (Words)(u >= 1.0);
            u = (Doubles)(((Words)u & ~top) | ((Words)belowOne & top));
            const Doubles value = -bound + u * 2.0 * bound;
            for (std::size_t lane = 0; lane < laneCount; ++lane) out[k + lane] = static_cast<float>(value[lane]);
        }
    }
    for (; k < count; ++k) out[k] = velocityValue(words[2 * k], words[2 * k + 1], bound);
}

} // namespace

float explosionVelocityComponent(Mt19937& generator, int speed) {
    const std::uint32_t x1 = generator();
    const std::uint32_t x2 = generator();
    return velocityValue(x1, x2, static_cast<double>(speed));
}

void explosionVelocityValues(const std::uint32_t* words, std::size_t count, int speed, float* out) {
    velocityValues(words, count, speed, out);
}

void appendExplosionVelocities(Mt19937& generator, int speed, std::vector<glm::vec4>& velocities, std::size_t count) {
    // A block of particles at a time, its outputs and values staying in the cache; each
    // velocity is written once, with no zero-fill before it.
    constexpr std::size_t block = 256;
    std::array<std::uint32_t, 6 * block> words{};
    std::array<float, 3 * block> values{};
    std::array<glm::vec4, block> made{};
    velocities.reserve(velocities.size() + count);
    for (std::size_t first = 0; first < count; first += block) {
        const std::size_t n = std::min(block, count - first);
        generator.generate(words.data(), 6 * n);
        explosionVelocityValues(words.data(), 3 * n, speed, values.data());
        for (std::size_t i = 0; i < n; ++i)
            made[i] = glm::vec4(values[3 * i], values[3 * i + 1], values[3 * i + 2], 0.0f);
        velocities.insert(velocities.end(), made.begin(), made.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

// ---- ParticleSystem ----

ParticleSystem::ParticleSystem(int particleCount, int speed, float lifetime)
    : particleCount(std::clamp(particleCount, 0, maxParticleCount)), speed(speed), lifetime(lifetime) {}

ParticleSystem::~ParticleSystem() { releaseBuffers(); }

int ParticleSystem::workGroupCount() const { return std::max(1, particleCount / workGroupSize); }

void ParticleSystem::setUp() {
    for (const auto& child : children) {
        if (child) {
            child->setUp();
        }
    }
    createVertices();
    createIndices();
    createNormals();
    createTexCoords();
    createCollisionGeometry();
    computeBounds();
    createComputeProgram();
    createParticles();
    upload();
    isSetUp = true;
}

std::shared_ptr<ShaderProgram> ParticleSystem::sharedComputeProgram(const char* path, void (ShaderProgram::*preset)()) {
    // Not owning: the model cache and the live systems hold a program; the last of them
    // deletes it, inside the context.
    static std::map<std::string, std::weak_ptr<ShaderProgram>> programs;
    std::weak_ptr<ShaderProgram>& slot = programs[path];
    if (std::shared_ptr<ShaderProgram> existing = slot.lock()) {
        return existing;
    }
    auto program = std::make_shared<ShaderProgram>();
    ((*program).*preset)();
    program->link();
    slot = program;
    return program;
}

void ParticleSystem::createNormals() {}
void ParticleSystem::createTexCoords() {}
void ParticleSystem::createCollisionGeometry() {}
void ParticleSystem::beforeDraw() {}
void ParticleSystem::afterDraw() {}

void ParticleSystem::upload() {
    glGenBuffers(1, &atomicCounterBuffer);
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, atomicCounterBuffer);
    glBufferData(GL_ATOMIC_COUNTER_BUFFER, sizeof(GLuint), nullptr, GL_DYNAMIC_READ);
    const GLuint zero = 0;
    glBufferSubData(GL_ATOMIC_COUNTER_BUFFER, 0, sizeof(GLuint), &zero);
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);

    // Never more initial particles than the buffers hold.
    const std::size_t capacity = static_cast<std::size_t>(particleCount);
    positions.resize(std::min(positions.size(), capacity));
    velocities.resize(std::min(velocities.size(), capacity));
    const GLsizeiptr bytes = bufferBytes(capacity);

    allocatePair(positionBuffers, bytes, positions);
    allocatePair(velocityBuffers, bytes, velocities);
    aliveCount = static_cast<int>(positions.size());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

    glGenVertexArrays(2, vertexArrays);
    for (int k : {0, 1}) {
        glBindVertexArray(vertexArrays[k]);
        glBindBuffer(GL_ARRAY_BUFFER, positionBuffers[k]);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    bufferContext = currentGlContext();
}

void ParticleSystem::releaseBuffers() {
    // Names of a context that is gone died with it, or now name someone else's objects.
    if (bufferContext != 0 && bufferContext == currentGlContext()) {
        glDeleteVertexArrays(2, vertexArrays);
        glDeleteBuffers(2, positionBuffers);
        glDeleteBuffers(2, velocityBuffers);
        glDeleteBuffers(1, &atomicCounterBuffer);
    }
    bufferContext = 0;
    for (GLuint* name : {&vertexArrays[0], &vertexArrays[1], &positionBuffers[0], &positionBuffers[1],
                         &velocityBuffers[0], &velocityBuffers[1], &atomicCounterBuffer}) {
        *name = 0;
    }
}

bool ParticleSystem::dispatchStep() {
    // A compute program that did not build was reported when it was made; without it the
    // particles cannot move, so the effect ends here instead of raising errors each frame,
    // and its storage goes as a finished one's does.
    if (!computeProgram || !computeProgram->isLinked()) {
        aliveCount = 0;
        releaseBuffers();
        return false;
    }
    computeProgram->use();
    const int current = currentBuffer;
    const int next = (current + 1) % 2;
    glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 1, atomicCounterBuffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, positionBuffers[current]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, velocityBuffers[current]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, positionBuffers[next]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, velocityBuffers[next]);
    setComputeUniforms();
    glDispatchCompute(static_cast<GLuint>(workGroupCount()), 1, 1);
    currentBuffer = static_cast<std::int16_t>(next);
    return true;
}

void ParticleSystem::readSurvivors() {
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, atomicCounterBuffer);
    auto* counter = static_cast<GLuint*>(
        glMapBufferRange(GL_ATOMIC_COUNTER_BUFFER, 0, sizeof(GLuint), GL_MAP_READ_BIT | GL_MAP_WRITE_BIT));
    if (counter != nullptr) {
        // A count beyond the buffers (only a faulty program makes one) must not be drawn.
        aliveCount = static_cast<int>(std::min<GLuint>(*counter, static_cast<GLuint>(particleCount)));
        *counter = 0;
        glUnmapBuffer(GL_ATOMIC_COUNTER_BUFFER);
    } else {
        aliveCount = 0;
    }
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
    // A finished system never draws again: its storage goes now, not with the level.
    if (aliveCount == 0) {
        releaseBuffers();
    }
}

// The counter is read through a mapping, which the update bit orders as well; the points
// are then drawn from what the step wrote, and the next step reads it again.
constexpr GLbitfield stepWrittenBits = GL_ATOMIC_COUNTER_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT;
constexpr GLbitfield stepReadBits = GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT;

void ParticleSystem::stepTogether(const std::vector<ParticleSystem*>& systems) {
    GLint previous = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    std::vector<ParticleSystem*> stepped;
    stepped.reserve(systems.size());
    for (ParticleSystem* system : systems) {
        // Twice in the list would be two steps before its first draw: the second one is
        // left to its own draw.
        if (system == nullptr || !system->isSetUp || system->aliveCount == 0 || system->stepTaken) continue;
        if (system->dispatchStep()) {
            system->stepTaken = true;
            stepped.push_back(system);
        }
    }
    if (!stepped.empty()) {
        glMemoryBarrier(stepWrittenBits);
        for (ParticleSystem* system : stepped) system->readSurvivors();
        glMemoryBarrier(stepReadBits);
    }
    glUseProgram(static_cast<GLuint>(previous));
}

void ParticleSystem::draw() {
    if (!stepTaken) {
        if (aliveCount == 0) {
            return;
        }
        stepTogether({this});
        // Without a usable compute program nothing was stepped and the effect has ended.
        if (!stepTaken) {
            return;
        }
    }
    stepTaken = false;
    beforeDraw();
    if (aliveCount > 0) {
        glBindVertexArray(vertexArrays[currentBuffer]);
        glDrawArrays(GL_POINTS, 0, aliveCount);
    }
    afterDraw();
}

void ParticleSystem::setComputeUniforms() {
    const GLuint id = computeProgram->getId();
    glProgramUniform1f(id, static_cast<GLint>(UniformLocation::DeltaTime),
                       World::instance().getTime().elapsedTimeSinceLastFrame);
    glProgramUniform1i(id, static_cast<GLint>(UniformLocation::ParticleCount), particleCount);
}

// ---- Explosion ----

Explosion* Explosion::create(int particleCount, int speed) {
    auto* explosion = new Explosion(particleCount, speed);
    explosion->setUp();
    return explosion;
}

Explosion::Explosion(int particleCount, int speed) : ParticleSystem(particleCount, speed, particleLifetime) {}

Explosion::~Explosion() = default;

void Explosion::createParticles() {
    const std::size_t count = static_cast<std::size_t>(particleCount);
    const std::size_t first = positions.size();
    positions.resize(first + count, glm::vec4(0.0f, 0.0f, 0.0f, lifetime));
    appendExplosionVelocities(explosionRandom(), speed, velocities, count);
}

std::shared_ptr<ShaderProgram> Explosion::sharedProgram() {
    return sharedComputeProgram("assets/compute_explosion.glsl", &ShaderProgram::loadExplosionCompute);
}

void Explosion::createComputeProgram() { computeProgram = sharedProgram(); }

// ---- ParticleCannon ----

ParticleCannon* ParticleCannon::create(glm::vec3 direction, float shotSpeed) {
    auto* cannon = new ParticleCannon(direction, shotSpeed);
    cannon->setUp();
    return cannon;
}

ParticleCannon::ParticleCannon(glm::vec3 direction, float shotSpeed)
    : ParticleSystem(cannonCapacity, 1, particleLifetime), direction(direction), shotSpeed(shotSpeed) {}

ParticleCannon::~ParticleCannon() = default;

void ParticleCannon::createCollisionGeometry() {
    collisionSphere = std::make_unique<btSphereShape>(cannonSphereRadius);
    collisionGeometry = collisionSphere.get();
}

void ParticleCannon::createParticles() {
    positions.emplace_back(0.0f, 0.0f, 0.0f, cannonSeedLife);
    velocities.emplace_back(0.0f, 0.0f, 0.0f, 0.0f);
    aliveCount = 1;
}

std::shared_ptr<ShaderProgram> ParticleCannon::sharedProgram() {
    return sharedComputeProgram("assets/compute_pcannon.glsl", &ShaderProgram::loadParticleCannonCompute);
}

void ParticleCannon::createComputeProgram() { computeProgram = sharedProgram(); }

void ParticleCannon::setComputeUniforms() {
    ParticleSystem::setComputeUniforms();
    const GLuint id = computeProgram->getId();
    glProgramUniform3f(id, static_cast<GLint>(UniformLocation::CannonDirection), direction.x, direction.y, direction.z);
    glProgramUniform1f(id, static_cast<GLint>(UniformLocation::CannonSpeed), shotSpeed);
}
