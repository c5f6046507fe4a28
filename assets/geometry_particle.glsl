#version 430 core
#import shaders/transform.glsl
#import shaders/particle_sprite.glsl

// Each particle point becomes a square facing the camera. The square is laid out in clip
// space, so it always faces the viewer and shrinks with distance like the scene.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

in float vertexLife[];

out vec2 spriteCoord;
out float life;
out float nearFade;

void main() {
    if (vertexLife[0] <= 0.0) {
        return;
    }
    vec4 world = modelMatrix * gl_in[0].gl_Position;
    vec4 center = viewProjection * world;
    vec2 extent = sparkExtent(vertexLife[0]);
    if (pointsApart != 0 && pointSide(center, extent) > 0.0) {
        return;
    }
    float fade = sparkNearFade(world.xyz);
    const vec2 corners[4] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i) {
        gl_Position = center + vec4(corners[i] * extent, 0.0, 0.0);
        spriteCoord = corners[i] * 0.5 + 0.5;
        life = vertexLife[0];
        nearFade = fade;
        EmitVertex();
    }
    EndPrimitive();
}
