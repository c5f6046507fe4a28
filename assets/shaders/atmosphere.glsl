// Inside a blood vessel: warm scattered light from the walls and a red haze that
// swallows what is far away. Needs material.glsl and lights.glsl before it.
const vec3 vesselRed = vec3(1.0, 0.0, 0.0); // the background the scene pass clears to
const vec3 wallGlow = vec3(1.0, 0.62, 0.58);
const float hazeDensity = 0.015;

vec3 ambientLight(vec3 albedo, vec3 N, vec3 V) {
    float rim = pow(1.0 - clamp(dot(N, V), 0.0, 1.0), 3.0);
    return brightness * ka * (albedo * wallGlow + 0.35 * rim * vesselRed);
}

vec3 applyHaze(vec3 c, vec3 P) {
    float d = hazeDensity * length(cameraPosition - P);
    return mix(vesselRed, c, exp(-d * d));
}
