// Matrices written before every mesh is drawn.
layout(location = 5) uniform mat4 viewProjection;
layout(location = 15) uniform mat4 modelMatrix;
