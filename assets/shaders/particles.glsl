// Shared by the particle compute steps: the particle buffers, the survivor counter and
// the step's uniforms.
//
// The current particles are packed from index 0 of the input buffers and every other
// entry is dead (life <= 0): each step marks what it consumed as dead, so the input of
// the next-but-one step, which is this step's input buffer, holds no stale particles.
layout(local_size_x = 128) in;

layout(std430, binding = 2) buffer PositionsIn { vec4 positionsIn[]; };
layout(std430, binding = 3) buffer VelocitiesIn { vec4 velocitiesIn[]; };
layout(std430, binding = 4) writeonly buffer PositionsOut { vec4 positionsOut[]; };
layout(std430, binding = 5) writeonly buffer VelocitiesOut { vec4 velocitiesOut[]; };
layout(binding = 1, offset = 0) uniform atomic_uint survivors;

layout(location = 8) uniform float deltaTime;
layout(location = 9) uniform int particleCount;

// The dispatch may have fewer invocations than particles; each takes every n-th one.
uint invocationStride() {
    return gl_NumWorkGroups.x * gl_WorkGroupSize.x;
}

// Appends one particle to the output; false when the buffers are full, which keeps the
// counter from ever exceeding what the buffers hold.
bool emit(vec4 position, vec4 velocity) {
    uint slot = atomicCounterIncrement(survivors);
    if (slot >= uint(particleCount)) {
        atomicCounterDecrement(survivors);
        return false;
    }
    positionsOut[slot] = position;
    velocitiesOut[slot] = velocity;
    return true;
}

uint hash(uint x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

// Uniform in [-1, 1).
float signedRandom(inout uint state) {
    state = hash(state);
    return float(state >> 8) / 8388608.0 - 1.0;
}
