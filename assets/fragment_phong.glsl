#version 430 core
#import shaders/material.glsl
#import shaders/color.glsl
#import shaders/lights.glsl
#import shaders/shadow.glsl
#import shaders/atmosphere.glsl
#import shaders/scene_output.glsl

in vec3 worldPosition;
in vec3 worldNormal;
in vec2 texCoord;

layout(location = 110, binding = 0) uniform sampler2D diffuseMap;
// Without a second texture nothing rebinds this sampler, so it reads the diffuse map.
layout(location = 111, binding = 0) uniform sampler2D specularMap;
layout(location = 119) uniform int hasCubeMap;
layout(location = 120, binding = 10) uniform samplerCube environmentMap;

void main() {
    vec3 V = safeNormalize(cameraPosition - worldPosition, vec3(0.0, 0.0, 1.0));
    vec3 N = safeNormalize(worldNormal, V);
    if (!gl_FrontFacing) {
        N = -N;
    }

    vec4 texel = texture(diffuseMap, texCoord);
    // The colour tints the texture; colours beyond 1 keep their hue only, so a texture
    // stays readable instead of burning out.
    float peak = max(max(color.r, color.g), color.b);
    vec3 tint = peak < 1e-4 ? vec3(1.0) : color / max(peak, 1.0);
    vec3 albedo = toLinear(texel.rgb) * tint;
    vec3 specularTint = toLinear(texture(specularMap, texCoord).rgb);

    LightSum light = gatherLights(worldPosition, N, V);
    float shadow = spotShadow(worldPosition, N);
    vec3 lit = ambientLight(albedo, N, V)
             + kd * albedo * (light.diffuse + shadow * light.spotDiffuse)
             + ks * specularTint * (light.specular + shadow * light.spotSpecular);

    if (hasCubeMap == 1) {
        vec3 R = reflect(-V, N);
        vec3 environment = toLinear(texture(environmentMap, R).rgb) * brightness;
        float fresnel = pow(1.0 - clamp(dot(N, V), 0.0, 1.0), 5.0);
        lit = mix(lit, environment, clamp(0.15 + 0.5 * fresnel, 0.0, 1.0));
    }

    writeScene(applyHaze(lit, worldPosition), opacity * texel.a);
}
