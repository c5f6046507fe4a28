#version 430 core
#import shaders/material.glsl
#import shaders/color.glsl
#import shaders/lights.glsl
#import shaders/shadow.glsl
#import shaders/atmosphere.glsl
#import shaders/scene_output.glsl

in vec3 worldPosition;
in vec3 worldNormal;

void main() {
    vec3 V = safeNormalize(cameraPosition - worldPosition, vec3(0.0, 0.0, 1.0));
    vec3 N = safeNormalize(worldNormal, V);
    if (!gl_FrontFacing) {
        N = -N;
    }
    LightSum light = gatherLights(worldPosition, N, V);
    float shadow = spotShadow(worldPosition, N);
    vec3 lit = ambientLight(color, N, V)
             + kd * color * (light.diffuse + shadow * light.spotDiffuse)
             + ks * (light.specular + shadow * light.spotSpecular);
    writeScene(applyHaze(lit, worldPosition), opacity);
}
