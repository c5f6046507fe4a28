#version 430 core
#import shaders/transform.glsl

// Each particle point becomes a round sprite facing the camera: a point sprite, sized in
// pixels from its depth, so that it shrinks with distance like the scene. One point costs
// a software rasteriser a fraction of the two triangles of a square.
layout(points) in;
layout(points, max_vertices = 1) out;

layout(location = 6) uniform float aspectRatio;
layout(location = 7) uniform float viewportWidth;
layout(location = 40) uniform vec3 cameraPosition;

in float vertexLife[];

out float life;
// Sparks right at the camera would fill the screen; they fade out instead.
out float nearFade;

// Half the height of a sprite, in clip units at unit depth (its half width is that over
// the aspect ratio, so that it is square on screen).
const float spriteSize = 0.2;

void main() {
    if (vertexLife[0] <= 0.0) {
        return;
    }
    vec4 world = modelMatrix * gl_in[0].gl_Position;
    vec4 center = viewProjection * world;
    // Behind the eye: nothing to draw (the point would be clipped anyway).
    if (center.w <= 1e-4) {
        return;
    }
    // Dying particles shrink a little as they fade.
    float size = spriteSize * mix(0.5, 1.0, clamp(vertexLife[0], 0.0, 1.0));
    gl_Position = center;
    // The square's side in pixels: its clip-space width, 2 * size / aspect / w, of the
    // viewport's width of 2 clip units.
    float aspect = aspectRatio > 1e-3 ? aspectRatio : 1.0;
    gl_PointSize = max(size / aspect * viewportWidth / center.w, 1.0);
    life = vertexLife[0];
    nearFade = smoothstep(0.4, 1.5, distance(world.xyz, cameraPosition));
    EmitVertex();
    EndPrimitive();
}
