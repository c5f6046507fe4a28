#version 430 core
#import shaders/transform.glsl

layout(location = 0) in vec3 position;
layout(location = 2) in vec3 normal;

out vec3 worldPosition;
out vec3 worldNormal;

void main() {
    vec4 world = modelMatrix * vec4(position, 1.0);
    worldPosition = world.xyz;
    worldNormal = transpose(inverse(mat3(modelMatrix))) * normal;
    gl_Position = viewProjection * world;
}
