// Shadow of the spot light, from the depth map the shadow pass drew on texture unit 9.
// Needs lights.glsl before it.
layout(location = 45, binding = 9) uniform sampler2D shadowMap;

// 1 fully lit, 0 fully shadowed; 3x3 percentage-closer filtering.
float spotShadow(vec3 P, vec3 N) {
    if (spotLightCount <= 0 || spotLight.castsShadow == 0) {
        return 1.0;
    }
    vec4 lightSpace = spotLight.lightSpaceMatrix * vec4(P, 1.0);
    if (lightSpace.w <= 1e-6) {
        return 1.0;
    }
    vec3 p = lightSpace.xyz / lightSpace.w * 0.5 + 0.5;
    if (p.z > 1.0 || any(lessThan(p.xy, vec2(0.0))) || any(greaterThan(p.xy, vec2(1.0)))) {
        return 1.0;
    }
    vec3 L = spotLightVector(P);
    float bias = max(0.004 * (1.0 - max(dot(N, L), 0.0)), 0.0008);
    vec2 texel = 1.0 / vec2(max(textureSize(shadowMap, 0), ivec2(1)));
    float lit = 0.0;
    for (int y = -1; y <= 1; ++y) {
        for (int x = -1; x <= 1; ++x) {
            float nearest = textureLod(shadowMap, p.xy + vec2(x, y) * texel, 0.0).r;
            lit += p.z - bias > nearest ? 0.0 : 1.0;
        }
    }
    return lit / 9.0;
}
