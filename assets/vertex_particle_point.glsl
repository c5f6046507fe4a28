#version 430 core
#import shaders/transform.glsl
#import shaders/particle_sprite.glsl

// The sparks whose square a point shows exactly become point sprites of that square's
// side, straight from the vertex stage (a geometry stage costs a software renderer far
// more); the square program draws the others.
layout(location = 0) in vec4 particle;

out float life;
out float nearFade;

// Outside every clip plane: the point is dropped before it is rasterised.
const vec4 nowhere = vec4(2.0, 2.0, 2.0, 1.0);

void main() {
    life = particle.w;
    nearFade = 0.0;
    gl_PointSize = 1.0;
    gl_Position = nowhere;
    if (particle.w <= 0.0) {
        return;
    }
    vec4 world = modelMatrix * vec4(particle.xyz, 1.0);
    vec4 center = viewProjection * world;
    float side = pointSide(center, sparkExtent(particle.w));
    if (side <= 0.0) {
        return;
    }
    gl_Position = center;
    gl_PointSize = side;
    nearFade = sparkNearFade(world.xyz);
}
