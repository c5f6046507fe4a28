// Values of the material, written once when the program is linked.
layout(location = 1) uniform vec3 color;
layout(location = 3) uniform float opacity;
layout(location = 4) uniform float brightness;
layout(location = 20) uniform float ka;
layout(location = 21) uniform float kd;
layout(location = 22) uniform float ks;
layout(location = 23) uniform int shininess;
