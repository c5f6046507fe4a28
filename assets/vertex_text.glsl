#version 430 core
#import shaders/transform.glsl

layout(location = 0) in vec3 position;
layout(location = 3) in vec2 texCoordIn;

out vec2 texCoord;

void main() {
    texCoord = texCoordIn;
    gl_Position = viewProjection * modelMatrix * vec4(position, 1.0);
}
