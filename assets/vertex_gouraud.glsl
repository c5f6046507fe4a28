#version 430 core
#import shaders/transform.glsl
#import shaders/material.glsl
#import shaders/color.glsl
#import shaders/lights.glsl
#import shaders/atmosphere.glsl

layout(location = 0) in vec3 position;
layout(location = 2) in vec3 normal;

out vec3 worldPosition;
out vec3 worldNormal;
// Lit per vertex; the spot light's share is kept apart for the per-fragment shadow.
out vec3 vertexLight;
out vec3 vertexSpotLight;

void main() {
    vec4 world = modelMatrix * vec4(position, 1.0);
    worldPosition = world.xyz;
    vec3 V = safeNormalize(cameraPosition - world.xyz, vec3(0.0, 0.0, 1.0));
    vec3 N = safeNormalize(transpose(inverse(mat3(modelMatrix))) * normal, V);
    worldNormal = N;
    LightSum light = gatherLights(world.xyz, N, V);
    vertexLight = ambientLight(color, N, V) + kd * color * light.diffuse + ks * light.specular;
    vertexSpotLight = kd * color * light.spotDiffuse + ks * light.spotSpecular;
    gl_Position = viewProjection * world;
}
