#version 430 core
#import shaders/color.glsl

// One direction of a separable Gaussian blur; the passes alternate directions. The image
// is read with linear filtering.
in vec2 texCoord;

layout(location = 110, binding = 0) uniform sampler2D image;
layout(location = 119) uniform int horizontal;

layout(location = 0) out vec4 fragColor;

// Nine texels: the centre and four on each side.
const float weights[5] = float[](0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162);
// The same kernel in five taps: each side tap falls between two texels, where linear
// filtering mixes them in the ratio of their weights.
const float pairWeights[2] = float[](weights[1] + weights[2], weights[3] + weights[4]);
const float pairOffsets[2] = float[]((weights[1] + 2.0 * weights[2]) / (weights[1] + weights[2]),
                                     (3.0 * weights[3] + 4.0 * weights[4]) / (weights[3] + weights[4]));

void main() {
    const vec2 size = vec2(max(textureSize(image, 0), ivec2(1)));
    const vec2 texelSize = 1.0 / size;
    // On the texel's centre, so that no tap mixes in a neighbouring row or column.
    const vec2 centre = (floor(texCoord * size) + 0.5) * texelSize;
    const vec2 step = horizontal == 1 ? vec2(texelSize.x, 0.0) : vec2(0.0, texelSize.y);
    vec3 sum = texture(image, centre).rgb * weights[0];
    for (int i = 0; i < 2; ++i) {
        sum += texture(image, centre + step * pairOffsets[i]).rgb * pairWeights[i];
        sum += texture(image, centre - step * pairOffsets[i]).rgb * pairWeights[i];
    }
    fragColor = vec4(min(max(finiteOrZero(sum), vec3(0.0)), vec3(maxBloom)), 1.0);
}
