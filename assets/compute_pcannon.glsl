#version 430 core
#import shaders/particles.glsl

// A cannon shot: the seed particle rides with the shot at the model's origin and sheds
// short-lived sparks that drift back against the firing direction, a glowing comet tail.
layout(location = 10) uniform vec3 cannonDirection;
layout(location = 11) uniform float cannonSpeed;

// The seed starts with a long life; sparks live far less, which tells them apart.
const float seedLife = 50.0;
const float sparkLife = 0.7;
// Sparks per second, independent of the frame rate; with their life this keeps the tail
// near 30 particles, well inside the buffers even when a frame steps the shot twice.
const float sparkRate = 40.0;
const int maxSparksPerStep = 8;
const float drag = 2.5;

void main() {
    uint capacity = uint(max(particleCount, 0));
    for (uint i = gl_GlobalInvocationID.x; i < capacity; i += invocationStride()) {
        vec4 p = positionsIn[i];
        if (p.w <= 0.0) {
            continue;
        }
        vec4 v = velocitiesIn[i];
        positionsIn[i].w = 0.0;
        float life = p.w - deltaTime;
        if (life <= 0.0) {
            continue;
        }
        if (p.w > seedLife) {
            emit(vec4(p.xyz, life), v);
            uint state = hash(i ^ floatBitsToUint(p.w));
            vec3 back = -normalize(length(cannonDirection) > 1e-6 ? cannonDirection : vec3(0.0, 0.0, 1.0));
            int sparks = min(maxSparksPerStep, int(sparkRate * max(deltaTime, 0.0) + (signedRandom(state) * 0.5 + 0.5)));
            for (int k = 0; k < sparks; ++k) {
                vec3 spread = vec3(signedRandom(state), signedRandom(state), signedRandom(state));
                vec3 velocity = back * (0.08 * cannonSpeed) + spread * 1.5;
                float sparkAge = sparkLife * (0.6 + 0.4 * (signedRandom(state) * 0.5 + 0.5));
                if (!emit(vec4(p.xyz + spread * 0.05, sparkAge), vec4(velocity, 0.0))) {
                    break;
                }
            }
        } else {
            vec3 velocity = v.xyz * exp(-drag * deltaTime);
            emit(vec4(p.xyz + velocity * deltaTime, life), vec4(velocity, 0.0));
        }
    }
}
