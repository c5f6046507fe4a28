#version 430 core
#import shaders/color.glsl
#import shaders/scene_output.glsl
#import shaders/material_slots.glsl

// A hot, soft spark: white-yellow at the core, the material's colour at the rim, bright
// enough to bloom, fading out over its last moments.
in vec2 spriteCoord;
in float life;
in float nearFade;

layout(location = 1) uniform vec3 color;
layout(location = 3) uniform float opacity;
layout(location = 110, binding = 0) uniform sampler2D sprite;

const vec3 hotCore = vec3(1.0, 0.9, 0.6);
const float intensity = 3.0;

void main() {
    vec2 d = spriteCoord * 2.0 - 1.0;
    float r2 = dot(d, d);
    if (r2 >= 1.0) {
        discard;
    }
    float shape = (1.0 - r2) * (1.0 - r2);
    float fade = clamp(life * 1.5, 0.0, 1.0);
    vec4 texel = texture(sprite, spriteCoord);
    float alpha = shape * texel.a * opacity * fade * nearFade;
    if (alpha < 0.02) {
        discard;
    }
    vec3 spark = mix(color, hotCore, shape * shape * fade);
    writeScene(spark * (0.4 + 0.6 * toLinear(texel.rgb)) * intensity, alpha);
}
