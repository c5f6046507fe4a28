#version 430 core
#import shaders/color.glsl
#import shaders/scene_output.glsl
#import shaders/material_slots.glsl
#import shaders/spark.glsl

in vec2 spriteCoord;

void main() { shadeSpark(spriteCoord); }
