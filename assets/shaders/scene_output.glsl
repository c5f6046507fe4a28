// The scene pass writes its colour to target 0 and the parts bright enough to bloom to
// target 1. Needs color.glsl before it.
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec4 brightColor;

const float bloomThreshold = 1.0;

void writeScene(vec3 c, float alpha) {
    c = max(finiteOrZero(c), vec3(0.0));
    fragColor = vec4(c, alpha);
    float knee = smoothstep(bloomThreshold - 0.25, bloomThreshold + 0.25, luminance(c));
    brightColor = vec4(c * knee, alpha);
}

// Overlay text and the like: visible, but never blooming.
void writeFlat(vec3 c, float alpha) {
    fragColor = vec4(max(finiteOrZero(c), vec3(0.0)), alpha);
    brightColor = vec4(0.0);
}
