#version 430 core
#import shaders/particles.glsl

// A burst: every particle flies straight out, slowed by the drag of the blood and drifting
// down a little, until its life runs out.
//
// The start velocities fill a cube (each component drawn alone); a particle moves along
// its own direction with its largest component as its speed, which makes the cloud round.
// That map keeps scale, so the drag can work on the stored velocity.
const float drag = 2.5;
const vec3 sinking = vec3(0.0, -0.4, 0.0);

vec3 burst(vec3 v) {
    float len = length(v);
    return len > 0.0 ? v * (max(abs(v.x), max(abs(v.y), abs(v.z))) / len) : v;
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
        vec3 velocity = v.xyz * exp(-drag * deltaTime);
        emit(vec4(p.xyz + (burst(velocity) + sinking) * deltaTime, life), vec4(velocity, 0.0));
    }
}
