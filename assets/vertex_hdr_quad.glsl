#version 430 core

layout(location = 0) in vec3 position;
layout(location = 3) in vec2 texCoordIn;

out vec2 texCoord;

void main() {
    texCoord = texCoordIn;
    gl_Position = vec4(position, 1.0);
}
