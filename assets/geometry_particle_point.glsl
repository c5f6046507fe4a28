#version 430 core
#import shaders/transform.glsl
#import shaders/particle_sprite.glsl

// The sparks whose square a point shows exactly become point sprites of that square's
// side; the square program draws the others.
layout(points) in;
layout(points, max_vertices = 1) out;

in float vertexLife[];

out float life;
out float nearFade;

void main() {
    if (vertexLife[0] <= 0.0) {
        return;
    }
    vec4 world = modelMatrix * gl_in[0].gl_Position;
    vec4 center = viewProjection * world;
    float side = pointSide(center, sparkExtent(vertexLife[0]));
    if (side <= 0.0) {
        return;
    }
    gl_Position = center;
    gl_PointSize = side;
    life = vertexLife[0];
    nearFade = sparkNearFade(world.xyz);
    EmitVertex();
    EndPrimitive();
}
