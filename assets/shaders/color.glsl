// Textures hold sRGB-encoded images; lighting happens on linear values.
vec3 toLinear(vec3 c) {
    return pow(max(c, vec3(0.0)), vec3(2.2));
}

float luminance(vec3 c) {
    return dot(c, vec3(0.2126, 0.7152, 0.0722));
}

vec3 finiteOrZero(vec3 c) {
    return any(isnan(c)) || any(isinf(c)) ? vec3(0.0) : c;
}

// The most a bright part may hold: keeps one stray huge value from flooding the screen.
const float maxBloom = 64.0;
