#version 430 core
#import shaders/transform.glsl

// Particle systems feed four components; the fourth (remaining life) is not needed here.
layout(location = 0) in vec3 position;

void main() {
    gl_Position = viewProjection * modelMatrix * vec4(position, 1.0);
}
