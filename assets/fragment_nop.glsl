#version 430 core

// Depth only: the rasteriser writes the depth, there is no colour.
void main() {
}
