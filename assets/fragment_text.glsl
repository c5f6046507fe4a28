#version 430 core
#import shaders/color.glsl
#import shaders/scene_output.glsl
#import shaders/material_slots.glsl

// A glyph: one byte of coverage per texel in the red channel.
in vec2 texCoord;

layout(location = 1) uniform vec3 color;
layout(location = 3) uniform float opacity;
layout(location = 110, binding = 0) uniform sampler2D glyph;

void main() {
    float coverage = texture(glyph, texCoord).r;
    if (coverage < 0.01) {
        discard;
    }
    writeFlat(color, coverage * opacity);
}
