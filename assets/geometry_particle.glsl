#version 430 core
#import shaders/transform.glsl

// Each particle point becomes a square facing the camera. The square is laid out in clip
// space, so it always faces the viewer and shrinks with distance like the scene.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

layout(location = 6) uniform float aspectRatio;
layout(location = 40) uniform vec3 cameraPosition;

in float vertexLife[];

out vec2 spriteCoord;
out float life;
// Sparks right at the camera would fill the screen; they fade out instead.
out float nearFade;

// Half the side of a square, in clip units at unit depth.
const float spriteSize = 0.2;

void main() {
    if (vertexLife[0] <= 0.0) {
        return;
    }
    vec4 world = modelMatrix * gl_in[0].gl_Position;
    vec4 center = viewProjection * world;
    float fade = smoothstep(0.4, 1.5, distance(world.xyz, cameraPosition));
    float aspect = aspectRatio > 1e-3 ? aspectRatio : 1.0;
    // Dying particles shrink a little as they fade.
    float size = spriteSize * mix(0.5, 1.0, clamp(vertexLife[0], 0.0, 1.0));
    vec2 extent = vec2(size / aspect, size);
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
