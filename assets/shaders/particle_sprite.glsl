// Shared by the two ways a spark is drawn: the square of two triangles, and the point
// sprite that shows the same square where a point can (one point costs a software
// rasteriser a fraction of two triangles). Needs transform.glsl before it.
layout(location = 6) uniform float aspectRatio;
// The viewport's width and height in pixels.
layout(location = 7) uniform vec2 viewportSize;
// The driver's smallest and largest point size.
layout(location = 12) uniform vec2 pointSizeRange;
// Set while the point program draws the sparks that a point shows: the square program
// leaves those out.
layout(location = 13) uniform int pointsApart;
layout(location = 40) uniform vec3 cameraPosition;

// Half the height of a square, in clip units at unit depth.
const float spriteSize = 0.2;

// The square's half width and height in clip units (before the division by w): its width
// is its height over the aspect ratio, so that it is square on screen. Dying particles
// shrink a little as they fade.
vec2 sparkExtent(float life) {
    float aspect = aspectRatio > 1e-3 ? aspectRatio : 1.0;
    float size = spriteSize * mix(0.5, 1.0, clamp(life, 0.0, 1.0));
    return vec2(size / aspect, size);
}

// Sparks right at the camera would fill the screen; they fade out instead.
float sparkNearFade(vec3 world) {
    return smoothstep(0.4, 1.5, distance(world, cameraPosition));
}

// The side in pixels of the point that covers exactly the square around center, or 0 where
// no point does: a point vanishes as soon as its centre leaves the view and is cut to the
// driver's largest size, so only a square wholly inside the view, square in pixels and
// within the driver's sizes becomes a point.
float pointSide(vec4 center, vec2 extent) {
    if (any(greaterThan(abs(center.xy) + extent, vec2(center.w)))) {
        return 0.0;
    }
    vec2 side = extent / center.w * viewportSize;
    if (abs(side.x - side.y) > 0.01 || side.x < pointSizeRange.x || side.x > pointSizeRange.y) {
        return 0.0;
    }
    return side.x;
}
