// The scene pass writes its colour to target 0 and the parts bright enough to bloom to
// target 1. Needs color.glsl before it.
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 brightColor;

const float bloomThreshold = 1.0;

void writeScene(vec3 c, float alpha) {
    c = max(finiteOrZero(c), vec3(0.0));
    fragColor = vec4(c, alpha);
    float knee = smoothstep(bloomThreshold - 0.25, bloomThreshold + 0.25, luminance(c));
    // Blending values between 0 and maxBloom with a weight between 0 and 1 stays between
    // them, so every texel of the bright parts is one the blur may filter as it is.
    brightColor = vec4(min(c * knee, vec3(maxBloom)), clamp(alpha, 0.0, 1.0));
}

// Overlay text and the like: visible, but never blooming.
void writeFlat(vec3 c, float alpha) {
    fragColor = vec4(max(finiteOrZero(c), vec3(0.0)), alpha);
    brightColor = vec4(0.0);
}
