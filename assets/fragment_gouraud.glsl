#version 430 core
#import shaders/material.glsl
#import shaders/color.glsl
#import shaders/lights.glsl
#import shaders/shadow.glsl
#import shaders/atmosphere.glsl
#import shaders/scene_output.glsl

in vec3 worldPosition;
in vec3 worldNormal;
in vec3 vertexLight;
in vec3 vertexSpotLight;

void main() {
    vec3 N = safeNormalize(worldNormal, vec3(0.0, 1.0, 0.0));
    vec3 lit = vertexLight + spotShadow(worldPosition, N) * vertexSpotLight;
    writeScene(applyHaze(lit, worldPosition), opacity);
}
