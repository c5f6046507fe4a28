// Values the material and model code write into every material program: the camera
// position, the shadow map, the cube-map switch and the cube map. Programs that have no
// use for them declare them all the same, so that the writes land on a known location
// (and are ignored) instead of raising errors.
layout(location = 40) uniform vec3 cameraPosition;
layout(location = 45, binding = 9) uniform sampler2D shadowMap;
layout(location = 119) uniform int toggle;
layout(location = 120, binding = 10) uniform samplerCube cubeMap;
