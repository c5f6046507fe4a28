#version 430 core
#import shaders/particles.glsl

// A burst: particles fly out from their random start velocities, slowed by the drag of
// the blood, sinking a little, until their life runs out.
const float drag = 1.8;
const vec3 sinking = vec3(0.0, -0.6, 0.0);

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
        vec3 velocity = v.xyz * exp(-drag * deltaTime) + sinking * deltaTime;
        emit(vec4(p.xyz + velocity * deltaTime, life), vec4(velocity, 0.0));
    }
}
