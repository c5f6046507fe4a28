#version 430 core
#import shaders/color.glsl

// The floating-point scene, plus the blurred bright parts when bloom is on, tone mapped
// and gamma encoded for the screen.
in vec2 texCoord;

layout(location = 110, binding = 0) uniform sampler2D scene;
layout(location = 111, binding = 1) uniform sampler2D bloom;
layout(location = 119) uniform int bloomEnabled;

layout(location = 0) out vec4 fragColor;

const float exposure = 1.0;
const float bloomStrength = 0.8;
const float gamma = 2.2;

// Narkowicz's fit of the ACES filmic curve.
vec3 acesFilm(vec3 x) {
    const float a = 2.51;
    const float b = 0.03;
    const float c = 2.43;
    const float d = 0.59;
    const float e = 0.14;
    return clamp((x * (a * x + b)) / (x * (c * x + d) + e), 0.0, 1.0);
}

void main() {
    vec3 hdr = max(finiteOrZero(texture(scene, texCoord).rgb), vec3(0.0));
    if (bloomEnabled == 1) {
        hdr += bloomStrength * max(finiteOrZero(texture(bloom, texCoord).rgb), vec3(0.0));
    }
    vec3 mapped = acesFilm(hdr * exposure);
    fragColor = vec4(pow(mapped, vec3(1.0 / gamma)), 1.0);
}
