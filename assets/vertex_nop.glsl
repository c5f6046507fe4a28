#version 430 core

// Particles arrive as (position relative to the model, remaining life); the geometry
// stage places them.
layout(location = 0) in vec4 particle;

out float vertexLife;

void main() {
    vertexLife = particle.w;
    gl_Position = vec4(particle.xyz, 1.0);
}
