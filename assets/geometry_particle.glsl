#version 430 core
#import shaders/transform.glsl

// Each particle point becomes a square facing the camera. The square is laid out in clip
// space, so it always faces the viewer and shrinks with distance like the scene.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;

layout(location = 6) uniform float aspectRatio;

in float vertexLife[];

out vec2 spriteCoord;
out float life;

// Half the side of a square, in clip units at unit depth.
const float spriteSize = 0.12;

void main() {
    if (vertexLife[0] <= 0.0) {
        return;
    }
    vec4 center = viewProjection * modelMatrix * gl_in[0].gl_Position;
    float aspect = aspectRatio > 1e-3 ? aspectRatio : 1.0;
    // Dying particles shrink a little as they fade.
    float size = spriteSize * mix(0.5, 1.0, clamp(vertexLife[0], 0.0, 1.0));
    vec2 extent = vec2(size / aspect, size);
    const vec2 corners[4] = vec2[](vec2(-1.0, -1.0), vec2(1.0, -1.0), vec2(-1.0, 1.0), vec2(1.0, 1.0));
    for (int i = 0; i < 4; ++i) {
        gl_Position = center + vec4(corners[i] * extent, 0.0, 0.0);
        spriteCoord = corners[i] * 0.5 + 0.5;
        life = vertexLife[0];
        EmitVertex();
    }
    EndPrimitive();
}
