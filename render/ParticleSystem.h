#pragma once
// Clouds of points moved on the graphics card: explosions and particle-cannon shots. The
// particles live in two pairs of shader storage buffers used in turn; every draw runs one
// compute step from one pair into the other, reads back the survivors' count and draws the
// survivors as points. Only that 4-byte count ever travels to the processor.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <glm/glm.hpp>

#include "render/Mesh.h"
#include "render/Mt19937.h"
#include "render/ShaderProgram.h"

class btSphereShape;

// More particles than this are not made: the buffers of a bigger explosion would not fit
// the graphics card's memory (a script can give an enemy any score).
inline constexpr int maxParticleCount = 1 << 20;

class ParticleSystem : public Point {
public:
    // A negative count makes no particles, like 0; counts are capped at maxParticleCount.
    ParticleSystem(int particleCount, int speed, float lifetime);
    ~ParticleSystem() override;

    // One simulation step by the frame's duration, then the survivors as points. Nothing
    // once finished. A step taken by stepTogether for this draw is not taken again.
    void draw() override;
    // The step each system's next draw would take, taken now for all of them with one wait
    // for the graphics card (each wait finishes everything queued before it, so one per
    // system would stall a pass once per effect). Those finished or not set up are left out.
    static void stepTogether(const std::vector<ParticleSystem*>& systems);
    // The Mesh steps, then the compute program, the particles and the upload.
    void setUp() override;
    // The last read-back found no survivor (never true before set-up).
    bool isFinished() const { return aliveCount == 0; }
    // Work groups of one compute step: particleCount / workGroupSize, at least 1.
    int workGroupCount() const;

    std::vector<glm::vec4> positions;  // initial particles: position, w the remaining life
    std::vector<glm::vec4> velocities; // initial velocities, w = 0
    int particleCount;
    int speed;
    float lifetime;
    int workGroupSize = 128;
    std::int16_t currentBuffer = 0;
    GLuint positionBuffers[2] = {0, 0};
    GLuint velocityBuffers[2] = {0, 0};
    GLuint atomicCounterBuffer = 0;
    int aliveCount = -1;
    // Made by createComputeProgram and shared by every live system of the same compute
    // file: each writes its step's uniforms right before its dispatch, so sharing changes
    // nothing that a system computes, and a second explosion compiles nothing.
    std::shared_ptr<ShaderProgram> computeProgram;
    // stepTogether took the step of the next draw.
    bool stepTaken = false;

protected:
    // The linked program of the compute file at path, built with preset when no live
    // system holds one of that file.
    static std::shared_ptr<ShaderProgram> sharedComputeProgram(const char* path, void (ShaderProgram::*preset)());

    void createNormals() override;
    void createTexCoords() override;
    void createCollisionGeometry() override;
    void upload() override;
    virtual void createParticles() = 0;
    virtual void createComputeProgram() = 0;
    // Uniforms 8 (frame duration) and 9 (capacity), written without binding the program.
    virtual void setComputeUniforms();
    virtual void beforeDraw();
    virtual void afterDraw();

private:
    // The context the storage was made in, 0 once released.
    std::uint64_t bufferContext = 0;
    // Deletes the storage and vertex arrays if their context is current, and forgets them.
    void releaseBuffers();
    // The compute dispatch of one step (false, and finished, without a usable program) and
    // the read-back of its survivors, with the barriers between them left to the caller.
    bool dispatchStep();
    void readSurvivors();
};

// Many particles bursting from one point with random velocities, all living `lifetime`.
class Explosion : public ParticleSystem {
public:
    // A set-up explosion of particleCount particles (lifetime 3) with velocity components
    // drawn from [-speed, speed). The caller owns it.
    static Explosion* create(int particleCount, int speed);
    Explosion(int particleCount, int speed);
    ~Explosion() override;

    // The linked compute program every live explosion shares.
    static std::shared_ptr<ShaderProgram> sharedProgram();

protected:
    void createParticles() override;
    void createComputeProgram() override;
};

// One seed particle that the compute program turns into a short stream along the shot.
class ParticleCannon : public ParticleSystem {
public:
    // A set-up shot (capacity 100) along direction at shotSpeed. The caller owns it.
    static ParticleCannon* create(glm::vec3 direction, float shotSpeed);
    ParticleCannon(glm::vec3 direction, float shotSpeed);
    ~ParticleCannon() override;

    // Radius 0.1 once set up: the shot's physics body.
    std::unique_ptr<btSphereShape> collisionSphere;
    glm::vec3 direction;
    float shotSpeed;

    // The linked compute program every live shot shares.
    static std::shared_ptr<ShaderProgram> sharedProgram();

protected:
    void createCollisionGeometry() override;
    void createParticles() override;
    void createComputeProgram() override;
    // Also uniform 10 (direction) and 11 (speed).
    void setComputeUniforms() override;
};

// The one random generator of every explosion in the process (default seed), so that each
// explosion continues the sequence of the one before.
Mt19937& explosionRandom();
// One value uniform in [-speed, speed) from two outputs x1, x2 of the generator, in double
// precision: u = (x1 + x2 * 2^32) / 2^64, and the value is -speed + u * 2 speed (what
// std::uniform_real_distribution<double>(-speed, speed) gives).
float explosionVelocityComponent(Mt19937& generator, int speed);
// count such values, value k from words 2k (x1) and 2k + 1 (x2).
void explosionVelocityValues(const std::uint32_t* words, std::size_t count, int speed, float* out);
// Appends count velocities (x, y, z, 0), each component as explosionVelocityComponent draws
// it, x first: the same values as count * 3 calls of it, in far less time.
void appendExplosionVelocities(Mt19937& generator, int speed, std::vector<glm::vec4>& velocities, std::size_t count);
