// The lights of the world, uploaded whenever they change. Colours arrive premultiplied
// by the brightness setting. Needs material.glsl before it.
struct DirectionalLight {
    vec3 direction; // where the light travels
    vec3 color;
};

struct PointLight {
    vec3 color;
    vec3 position;
    float constant;
    float linear;
    float quadratic;
};

struct SpotLight {
    vec3 color;
    vec3 position;
    vec3 direction;
    float innerConeAngle; // full aperture, radians
    float outerConeAngle; // full aperture; also the field of view of its shadow map
    vec3 attenuation;
    int castsShadow;
    mat4 lightSpaceMatrix;
};

#define MAX_DIRECTIONAL_LIGHTS 5
#define MAX_POINT_LIGHTS 4

layout(location = 30) uniform DirectionalLight directionalLights[MAX_DIRECTIONAL_LIGHTS];
layout(location = 40) uniform vec3 cameraPosition;
layout(location = 50) uniform PointLight pointLights[MAX_POINT_LIGHTS];
layout(location = 70) uniform SpotLight spotLight;
layout(location = 100) uniform int directionalLightCount;
layout(location = 101) uniform int pointLightCount;
layout(location = 102) uniform int spotLightCount;

// The spot light is kept apart so that its shadow can darken it alone.
struct LightSum {
    vec3 diffuse;
    vec3 specular;
    vec3 spotDiffuse;
    vec3 spotSpecular;
};

vec3 safeNormalize(vec3 v, vec3 fallback) {
    float len = length(v);
    return len > 1e-6 ? v / len : fallback;
}

float attenuate(float constantTerm, float linearTerm, float quadraticTerm, float d) {
    float denominator = constantTerm + linearTerm * d + quadraticTerm * d * d;
    // A light without attenuation factors shines unattenuated instead of infinitely.
    return denominator <= 1e-6 ? 1.0 : min(1.0 / denominator, 50.0);
}

float specularTerm(vec3 N, vec3 L, vec3 V) {
    vec3 R = reflect(-L, N);
    return pow(max(dot(R, V), 0.0), max(float(shininess), 1.0));
}

// Direction from P towards the spot light.
vec3 spotLightVector(vec3 P) {
    return safeNormalize(spotLight.position - P, vec3(0.0, 1.0, 0.0));
}

LightSum gatherLights(vec3 P, vec3 N, vec3 V) {
    LightSum sum = LightSum(vec3(0.0), vec3(0.0), vec3(0.0), vec3(0.0));

    int directionalCount = clamp(directionalLightCount, 0, MAX_DIRECTIONAL_LIGHTS);
    for (int i = 0; i < directionalCount; ++i) {
        vec3 L = -safeNormalize(directionalLights[i].direction, vec3(0.0));
        float lambert = max(dot(N, L), 0.0);
        if (lambert > 0.0) {
            sum.diffuse += directionalLights[i].color * lambert;
            sum.specular += directionalLights[i].color * specularTerm(N, L, V);
        }
    }

    int pointCount = clamp(pointLightCount, 0, MAX_POINT_LIGHTS);
    for (int i = 0; i < pointCount; ++i) {
        vec3 toLight = pointLights[i].position - P;
        float d = length(toLight);
        vec3 L = safeNormalize(toLight, N);
        float lambert = max(dot(N, L), 0.0);
        if (lambert > 0.0) {
            float a = attenuate(pointLights[i].constant, pointLights[i].linear, pointLights[i].quadratic, d);
            sum.diffuse += pointLights[i].color * lambert * a;
            sum.specular += pointLights[i].color * specularTerm(N, L, V) * a;
        }
    }

    if (spotLightCount > 0) {
        vec3 toLight = spotLight.position - P;
        float d = length(toLight);
        vec3 L = safeNormalize(toLight, N);
        vec3 axis = safeNormalize(spotLight.direction, vec3(0.0, 0.0, 1.0));
        float cosInner = cos(0.5 * spotLight.innerConeAngle);
        float cosOuter = cos(0.5 * max(spotLight.outerConeAngle, spotLight.innerConeAngle));
        float theta = dot(-L, axis);
        float cone = clamp((theta - cosOuter) / max(cosInner - cosOuter, 1e-4), 0.0, 1.0);
        cone = cone * cone * (3.0 - 2.0 * cone);
        float lambert = max(dot(N, L), 0.0);
        if (lambert > 0.0 && cone > 0.0) {
            float a = cone * attenuate(spotLight.attenuation.x, spotLight.attenuation.y, spotLight.attenuation.z, d);
            sum.spotDiffuse = spotLight.color * lambert * a;
            sum.spotSpecular = spotLight.color * specularTerm(N, L, V) * a;
        }
    }
    return sum;
}
