#version 430 core
#import shaders/color.glsl

// One direction of a separable Gaussian blur; the passes alternate directions.
in vec2 texCoord;

layout(location = 110, binding = 0) uniform sampler2D image;
layout(location = 119) uniform int horizontal;

layout(location = 0) out vec4 fragColor;

const float weights[5] = float[](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);
// Keeps one stray huge value from flooding the screen.
const float maxBloom = 64.0;

vec3 fetch(vec2 uv) {
    return min(max(finiteOrZero(texture(image, uv).rgb), vec3(0.0)), vec3(maxBloom));
}

void main() {
    vec2 texel = 1.0 / vec2(max(textureSize(image, 0), ivec2(1)));
    vec2 step = horizontal == 1 ? vec2(texel.x, 0.0) : vec2(0.0, texel.y);
    vec3 sum = fetch(texCoord) * weights[0];
    for (int i = 1; i < 5; ++i) {
        sum += fetch(texCoord + step * float(i)) * weights[i];
        sum += fetch(texCoord - step * float(i)) * weights[i];
    }
    fragColor = vec4(sum, 1.0);
}
