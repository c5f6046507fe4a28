#version 430 core
#import shaders/particles.glsl

// A cannon shot: the seed particle rides with the shot at the model's origin and sheds
// short-lived sparks that stream back from it, against the flight, a glowing comet tail.
layout(location = 10) uniform vec3 cannonDirection;
layout(location = 11) uniform float cannonSpeed;

// The weapon turns a shot's frame so that the muzzle's axis points along the flight; in
// that frame the shot always flies along this axis. The flight direction gives the turn
// back to the world, which lets the sparks sink the world's way.
const vec3 muzzleAxis = vec3(-0.5, -0.5, 3.0) / sqrt(9.5);

// The seed starts with a long life; sparks live far less, which tells them apart.
const float seedLife = 50.0;
const float sparkLife = 0.55;
// Sparks per second, independent of the frame rate; with their life this keeps the tail
// near 60 particles, inside the buffers even when a frame steps the shot twice.
const float sparkRate = 110.0;
const int maxSparksPerStep = 12;
const float drag = 1.5;
const vec3 worldSinking = vec3(0.0, -0.6, 0.0);

// v, given in the world, in the shot's frame: the inverse of the shortest turn from the
// muzzle axis onto the flight direction.
vec3 intoShotFrame(vec3 v) {
    vec3 d = length(cannonDirection) > 1e-6 ? normalize(cannonDirection) : muzzleAxis;
    vec4 q = vec4(cross(muzzleAxis, d), 1.0 + dot(muzzleAxis, d));
    float len = length(q);
    if (len < 1e-6) {
        return v;
    }
    q /= len;
    vec3 u = -q.xyz;
    return v + 2.0 * cross(u, cross(u, v) + q.w * v);
}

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
            vec3 back = -muzzleAxis * (0.08 * cannonSpeed) + intoShotFrame(worldSinking);
            float due = sparkRate * max(deltaTime, 0.0) + (signedRandom(state) * 0.5 + 0.5);
            int sparks = min(maxSparksPerStep, int(due));
            for (int k = 0; k < sparks; ++k) {
                vec3 spread = vec3(signedRandom(state), signedRandom(state), signedRandom(state));
                float sparkAge = sparkLife * (0.6 + 0.4 * (signedRandom(state) * 0.5 + 0.5));
                if (!emit(vec4(p.xyz + spread * 0.03, sparkAge), vec4(back + spread * 0.35, 0.0))) {
                    break;
                }
            }
        } else {
            vec3 velocity = v.xyz * exp(-drag * deltaTime);
            emit(vec4(p.xyz + velocity * deltaTime, life), vec4(velocity, 0.0));
        }
    }
}
