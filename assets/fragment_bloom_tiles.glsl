#version 430 core

// One texel per tile of 8 x 8 texels of the bright parts: 1 where any texel of the tile
// blooms. The renderer reads it back to keep the blur to where it has work (World.cpp's
// bloomTileSize is this size). The bright parts are never negative, so the mean of four
// texels, which one filtered tap between them gives, is above 0 exactly when one of them is.
layout(location = 110, binding = 0) uniform sampler2D image;

layout(location = 0) out vec4 fragColor;

const int tileSize = 8;

void main() {
    const vec2 texelSize = 1.0 / vec2(max(textureSize(image, 0), ivec2(1)));
    const vec2 first = floor(gl_FragCoord.xy) * float(tileSize) + 1.0;
    float sum = 0.0;
    for (int y = 0; y < tileSize; y += 2) {
        for (int x = 0; x < tileSize; x += 2) {
            sum += dot(texture(image, (first + vec2(x, y)) * texelSize).rgb, vec3(1.0));
        }
    }
    fragColor = vec4(sum > 0.0 ? 1.0 : 0.0, 0.0, 0.0, 1.0);
}
