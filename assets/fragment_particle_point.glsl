#version 430 core
#import shaders/color.glsl
#import shaders/scene_output.glsl
#import shaders/material_slots.glsl
#import shaders/spark.glsl

// A point's coordinate starts at its upper left corner; the square's at its lower left.
void main() { shadeSpark(vec2(gl_PointCoord.x, 1.0 - gl_PointCoord.y)); }
