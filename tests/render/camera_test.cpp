// Orbit camera and frustum arithmetic; no OpenGL context needed.
#include "render/Camera.h"
#include "render/Mesh.h"
#include "render/Model.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Single-precision pi for the expected orbit positions and for the quarter and half turns of the
// frustum tests.
constexpr float pi = 3.14159265358979f;

// Compares each component within a tolerance rather than exactly, since the expected eye positions
// come from sin and cos and can differ from the camera's own arithmetic in the last bits.
void expectVec3(glm::vec3 actual, glm::vec3 expected, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Walks glm's column-major storage, a[c][r] being column c, row r, and tags any failing entry with
// its column and row so a mismatch in a 4x4 matrix can be located.
void expectMat4(const glm::mat4& a, const glm::mat4& b, float tolerance = 1e-5f) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(a[c][r], b[c][r], tolerance) << c << "," << r;
}

// The point of view: the origin of the camera's frame.
glm::vec3 pointOfView(Camera& camera) { return glm::vec3(glm::inverse(camera.getView())[3]); }

// A mesh with just two vertices, centre minus and plus radius along x, and empty create and upload
// steps, so setUp can run without a graphics context; the visibility test below checks that setUp
// derives a bounding radius of 1 from these two points.
struct Ball : Mesh {
    Ball(glm::vec3 centre, float radius) {
        vertices = {centre - glm::vec3(radius, 0, 0), centre + glm::vec3(radius, 0, 0)};
    }
    void createVertices() override {}
    void createIndices() override {}
    void createNormals() override {}
    void createTexCoords() override {}
    void upload() override {}
};

} // namespace

// The constructor takes field of view in degrees, near, far and aspect, as the expected projection
// shows. Before any getView the view is the identity, no frustum planes exist and dirty is set,
// yet the eye position is already known.
TEST(CameraTest, InitialState) {
    Camera camera(45.0f, 0.1f, 100.0f, 1.5f);
    EXPECT_EQ(camera.followedPlayer, 1);
    EXPECT_EQ(camera.target, glm::mat4(1.0f));
    EXPECT_TRUE(camera.dirty);
    EXPECT_TRUE(camera.frustum.planes.empty());
    EXPECT_EQ(camera.radius, 16.0f);
    // These are pi and -pi/16 as floats: the default orbit starts on the far side of the target,
    // tilted down.
    EXPECT_EQ(camera.yaw, 3.1415927f);
    EXPECT_EQ(camera.pitch, -0.19634955f);
    EXPECT_EQ(camera.panX, 0.0f);
    EXPECT_EQ(camera.panY, 2.0f);
    EXPECT_EQ(camera.getAspect(), 1.5f);
    EXPECT_EQ(camera.view, glm::mat4(1.0f));
    // Radius 16 at pitch -pi/16 and yaw pi gives y = 16 sin(pi/16), about 3.12, and z = -16
    // cos(pi/16), about -15.69.
    expectVec3(camera.getPosition(), {0, 16 * std::sin(pi / 16), -16 * std::cos(pi / 16)});
    expectMat4(camera.projection, glm::perspective(glm::radians(45.0f), 1.5f, 0.1f, 100.0f));
}

// The first getView rebuilds the view, clears dirty and fills all six frustum planes. The inverse
// of the view is the camera's frame: column 3 is its origin, columns 1 and 2 its up and backward
// axes.
TEST(CameraTest, FirstViewLooksTowardsPlusZAndSlightlyDown) {
    Camera camera(60.0f, 0.1f, 100.0f, 1.0f);
    const glm::mat4 view = camera.getView();
    EXPECT_FALSE(camera.dirty);
    EXPECT_EQ(camera.frustum.planes.size(), 6u);
    const glm::vec3 eye(0, 16 * std::sin(pi / 16), -16 * std::cos(pi / 16));
    expectVec3(camera.getPosition(), eye);
    const glm::mat4 frame = glm::inverse(view);
    const glm::vec3 up(frame[1]);
    // The point of view sits two units above the eye along the camera's up, which is the default
    // panY of 2.
    expectVec3(glm::vec3(frame[3]), eye + 2.0f * up);
    // The camera looks along its frame's -Z, so forward is the negated third column; from an eye
    // at negative z it faces +Z, and slightly down because the eye is raised.
    const glm::vec3 forward = -glm::vec3(frame[2]);
    EXPECT_GT(forward.z, 0.9f);
    EXPECT_LT(forward.y, 0.0f);
    EXPECT_NEAR(forward.x, 0.0f, 1e-5f);
    // The combined matrix is projection times view, in that order.
    expectMat4(camera.getViewProjection(), camera.projection * view);
}

TEST(CameraTest, EyePositionMirrorsTheOrbitPointInX) {
    Camera camera(45.0f, 0.1f, 100.0f, 1.0f);
    // With panY 0 and the target moved to (5, 1, -2), the eye reported by getPosition and the
    // point of view differ only in x, lying on opposite sides of the target's x.
    camera.panY = 0.0f;
    // Column 3 of the target matrix is its translation.
    camera.target[3] = glm::vec4(5, 1, -2, 1);
    camera.yaw = 1.0f;
    // dirty is set by hand so that the next getView rebuilds with the changed fields.
    camera.dirty = true;
    const glm::vec3 view = pointOfView(camera);
    const glm::vec3 eye = camera.getPosition();
    EXPECT_NEAR(eye.x - 5.0f, -(view.x - 5.0f), 1e-4f);
    // The x offset must exceed 1 so the mirror check cannot pass with both points sitting on the
    // target's x.
    EXPECT_GT(std::abs(eye.x - 5.0f), 1.0f);
    EXPECT_NEAR(eye.y, view.y, 1e-4f);
    EXPECT_NEAR(eye.z, view.z, 1e-4f);
    // At yaw pi the x offset vanishes, so the mirror image and the eye coincide.
    camera.yaw = 3.1415927f;
    camera.dirty = true;
    const glm::vec3 atStart = pointOfView(camera);
    expectVec3(atStart, camera.getPosition());
}

TEST(CameraTest, PanMovesTheViewButNotThePosition) {
    Camera camera(45.0f, 0.1f, 100.0f, 1.0f);
    const glm::mat4 before = camera.getView();
    const glm::vec3 eye = camera.getPosition();
    // pan adds each argument divided by 200: 200 raises panX from 0 to 1 and -100 lowers panY from
    // 2 to 1.5.
    camera.pan(200.0f, -100.0f);
    EXPECT_TRUE(camera.dirty);
    EXPECT_FLOAT_EQ(camera.panX, 1.0f);
    EXPECT_FLOAT_EQ(camera.panY, 1.5f);
    EXPECT_NE(camera.getView(), before);
    EXPECT_EQ(camera.getPosition(), eye);
}

TEST(CameraTest, PanShiftsThePointOfViewLeftAndUpInItsOwnFrame) {
    Camera camera(45.0f, 0.1f, 100.0f, 1.0f);
    camera.yaw = 2.0f; // a turned camera, so that its own axes differ from the world's
    camera.dirty = true;
    // right and up are read from the frame before panning; the checks show panning moves the point
    // of view along them without turning the frame.
    const glm::mat4 frame = glm::inverse(camera.getView());
    const glm::vec3 right(frame[0]), up(frame[1]);
    const glm::vec3 before = pointOfView(camera);
    camera.pan(200.0f, 0.0f); // panX 1: applied as -panX, one unit to the left
    expectVec3(pointOfView(camera), before - right);
    camera.pan(0.0f, 200.0f); // panY 3: one unit further up
    expectVec3(pointOfView(camera), before - right + up);
}

TEST(CameraTest, PositionAndFrustumKeepTheLastRebuildUntilTheNextView) {
    Camera camera(45.0f, 0.1f, 100.0f, 1.0f);
    // orbit only changes the angles and sets dirty; getPosition and the frustum planes keep the
    // values of the previous getView until the next one rebuilds them.
    camera.getView();
    const glm::vec3 eye = camera.getPosition();
    const auto planes = camera.frustum.planes;
    camera.orbit(100.0f, 300.0f);
    EXPECT_TRUE(camera.dirty);
    EXPECT_EQ(camera.getPosition(), eye);
    EXPECT_EQ(camera.frustum.planes, planes);
    camera.getView();
    EXPECT_NE(camera.getPosition(), eye);
    EXPECT_NE(camera.frustum.planes, planes);
}

TEST(CameraTest, OrbitClampsPitchAndWrapsYaw) {
    Camera camera(45.0f, 0.1f, 100.0f, 1.0f);
    // orbit scales its arguments by 0.005 and subtracts them, the first from pitch and the second
    // from yaw: -1000 would raise pitch by 5, so it is clamped to 1.57, and 2000 then drives it
    // down to -1.57.
    camera.orbit(-1000.0f, 0.0f);
    EXPECT_EQ(camera.pitch, 1.57f);
    camera.orbit(2000.0f, 0.0f);
    EXPECT_EQ(camera.pitch, -1.57f);

    camera.yaw = 6.0f;
    camera.orbit(0.0f, -100.0f); // yaw 6.5
    // Past 2 pi the yaw is reduced by 2 pi, the float 6.2831855: 6.5 becomes about 0.217.
    EXPECT_FLOAT_EQ(camera.yaw, 6.5f - 6.2831855f);

    camera.yaw = 6.0f;
    camera.orbit(0.0f, -2000.0f); // yaw 16, past 4 pi: reduced once only
    EXPECT_FLOAT_EQ(camera.yaw, 16.0f - 6.2831855f);
    // A single subtraction leaves 16 - 2 pi, about 9.717, which is still above 2 pi.
    EXPECT_GT(camera.yaw, 6.2831855f);

    camera.yaw = -6.0f;
    camera.orbit(0.0f, 100.0f); // yaw -6.5
    // Below -2 pi the yaw gains 2 pi: -6.5 becomes about -0.217.
    EXPECT_FLOAT_EQ(camera.yaw, -6.5f + 6.2831855f);
}

TEST(CameraTest, ZoomStaysWithinTheClippingDistances) {
    Camera camera(45.0f, 0.1f, 100.0f, 1.0f);
    // zoom adds its argument to the radius and clamps it between the near and far distances: 16 -
    // 100 stops at 0.1, 0.1 + 1000 at 100, and 100 - 50 gives 50 and sets dirty again.
    camera.zoom(-100.0f);
    EXPECT_EQ(camera.radius, 0.1f);
    camera.zoom(1000.0f);
    EXPECT_EQ(camera.radius, 100.0f);
    camera.dirty = false;
    camera.zoom(-50.0f);
    EXPECT_EQ(camera.radius, 50.0f);
    EXPECT_TRUE(camera.dirty);
}

TEST(CameraTest, MakeProjectionTakesStoredValuesForNegativeArguments) {
    Camera camera(45.0f, 0.5f, 250.0f, 1.25f);
    // makeProjection takes field of view in radians, near, far and aspect; each negative near, far
    // or aspect falls back to the stored value, so all -1 with the stored field of view reproduces
    // the stored projection exactly.
    EXPECT_EQ(camera.makeProjection(45.0f * 0.017453292f, -1, -1, -1), camera.projection);
    // Non-negative arguments are used as given: fov 1, aspect 2, near 1, far 10.
    const glm::mat4 other = camera.makeProjection(1.0f, 1.0f, 10.0f, 2.0f);
    expectMat4(other, glm::perspective(1.0f, 2.0f, 1.0f, 10.0f));
    // Mixed case: near -1 becomes the stored 0.5 and aspect -3 the stored 1.25, while far 10
    // stays.
    expectMat4(camera.makeProjection(1.0f, -1.0f, 10.0f, -3.0f), glm::perspective(1.0f, 1.25f, 0.5f, 10.0f));
    // Nothing is stored.
    EXPECT_EQ(camera.nearPlane, 0.5f);
    EXPECT_EQ(camera.aspect, 1.25f);
}

TEST(FrustumTest, PlanesAreUnitAndFaceOutwards) {
    Frustum frustum;
    // A 90-degree square projection with near 1 and far 100 gives plane equations n·p + w whose
    // normals have unit length, with negative values inside and positive values beyond each side.
    frustum.update(glm::perspective(glm::radians(90.0f), 1.0f, 1.0f, 100.0f));
    ASSERT_EQ(frustum.planes.size(), 6u);
    for (const auto& [side, plane] : frustum.planes) {
        EXPECT_NEAR(glm::length(glm::vec3(plane)), 1.0f, 1e-6f) << side;
    }
    // The camera looks along -Z: a point ahead is inside every plane.
    const glm::vec3 inside(0, 0, -10);
    for (const auto& [side, plane] : frustum.planes) {
        EXPECT_LT(glm::dot(glm::vec3(plane), inside) + plane.w, 0.0f) << side;
    }
    struct Case {
        int side;
        glm::vec3 outside;
    };
    for (const Case& c :
         {Case{Frustum::Left, {-50, 0, -10}}, Case{Frustum::Right, {50, 0, -10}}, Case{Frustum::Top, {0, 50, -10}},
          Case{Frustum::Bottom, {0, -50, -10}}, Case{Frustum::Far, {0, 0, -200}}, Case{Frustum::Near, {0, 0, -0.5f}}}) {
        const glm::vec4 plane = frustum.planes.at(c.side);
        EXPECT_GT(glm::dot(glm::vec3(plane), c.outside) + plane.w, 0.0f) << c.side;
    }
    // Near w of 1 and far w of -100 place those planes at z = -1 and z = -100 in the normalised
    // equations.
    EXPECT_NEAR(frustum.planes.at(Frustum::Near).w, 1.0f, 1e-5f);
    EXPECT_NEAR(frustum.planes.at(Frustum::Far).w, -100.0f, 1e-3f);
}

TEST(FrustumTest, SphereVisibility) {
    Frustum empty;
    // A frustum with no planes reports every sphere visible, even one a billion units away with
    // radius 0.
    EXPECT_TRUE(empty.isVisible({1e9f, 0, 0}, 0.0f, glm::mat4(1.0f)));

    Frustum frustum;
    frustum.update(glm::perspective(glm::radians(90.0f), 1.0f, 1.0f, 100.0f));
    const glm::mat4 identity(1.0f);
    struct Case {
        glm::vec3 centre;
        float radius;
        bool visible;
    };
    // Behind the eye at z = 10 a unit sphere is culled, but radius 11.5 exceeds its distance of 11
    // beyond the near plane at z = -1 and reaches back in; at z = -150 the sphere lies 50 beyond
    // the far plane, so radius 10 is culled and 60 is not.
    for (const Case& c : {Case{{0, 0, -10}, 1, true}, Case{{0, 0, 10}, 1, false}, Case{{0, 0, 10}, 11.5f, true},
                          Case{{0, 0, -150}, 10, false}, Case{{0, 0, -150}, 60, true}}) {
        EXPECT_EQ(frustum.isVisible(c.centre, c.radius, identity), c.visible) << c.centre.z << " r " << c.radius;
    }
    // A sphere whose distance outside a plane equals its radius is not visible.
    const glm::vec4 far = frustum.planes.at(Frustum::Far);
    const glm::vec3 beyond(0, 0, -104);
    // The signed distance of (0, 0, -104) from the far plane is 104 - 100 = 4.
    const float distance = far.x * beyond.x + far.y * beyond.y + far.z * beyond.z + far.w;
    EXPECT_NEAR(distance, 4.0f, 1e-3f);
    // A radius equal to the distance is culled while the next float above it is visible, so the
    // comparison is strict.
    EXPECT_FALSE(frustum.isVisible(beyond, distance, identity));
    EXPECT_TRUE(frustum.isVisible(beyond, std::nextafter(distance, 10.0f), identity));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN centre gives NaN distances and is reported not visible.
    EXPECT_FALSE(frustum.isVisible({nan, nan, nan}, 0.0f, identity));

    // The model matrix moves the centre and scales the radius by its largest diagonal entry.
    glm::mat4 model = glm::translate(identity, glm::vec3(0, 0, -150));
    // Translated to z = -150 the sphere of radius 10 falls 40 short of the far plane; stretching y
    // by 6 makes the radius 60, which reaches it.
    EXPECT_FALSE(frustum.isVisible({0, 0, 0}, 10, model));
    EXPECT_TRUE(frustum.isVisible({0, 0, 0}, 10, glm::scale(model, glm::vec3(1, 6, 1))));
    // A quarter turn about Y has diagonal (0, 1, 0): the radius is taken once.
    const glm::mat4 turn = glm::rotate(glm::translate(identity, glm::vec3(0, 0, -104)), pi / 2, glm::vec3(0, 1, 0));
    // At z = -104 the turned sphere sits 4 beyond the far plane, so the radius, unchanged by the
    // turn, must exceed 4.
    EXPECT_FALSE(frustum.isVisible({0, 0, 0}, 3.99f, turn));
    EXPECT_TRUE(frustum.isVisible({0, 0, 0}, 4.01f, turn));
}

TEST(FrustumTest, TheRadiusScalesByTheLongestAxisWhateverTheRotation) {
    Frustum frustum;
    frustum.update(glm::perspective(glm::radians(90.0f), 1.0f, 1.0f, 100.0f));
    // The rotations here leave no diagonal entry at the axis scale (a half turn about (1, 1, 1)
    // has -1/3 on each), yet the radius must still count at the full length of the model's axes.
    const glm::vec4 left = frustum.planes.at(Frustum::Left);
    // A sphere of radius 1 whose centre lies 0.8 outside the left plane (0.2 of it inside).
    const glm::vec3 centre = glm::vec3(0, 0, -10) -
                             glm::vec3(left) * (glm::dot(glm::vec3(left), glm::vec3(0, 0, -10)) + left.w - 0.8f);
    struct Case {
        const char* name;
        glm::mat4 turn;
        float scale;
    };
    const glm::vec3 diagonal = glm::normalize(glm::vec3(1, 1, 1));
    for (const Case& c : {Case{"half turn about (1, 1, 1)", glm::rotate(glm::mat4(1.0f), pi, diagonal), 1.0f},
                          Case{"turns about two axes",
                               glm::rotate(glm::rotate(glm::mat4(1.0f), 2.0f, {1, 0, 0}), 2.5f, {0, 1, 0}), 1.0f},
                          Case{"scaled by 2 and turned",
                               glm::scale(glm::rotate(glm::mat4(1.0f), pi, diagonal), glm::vec3(2.0f)), 2.0f}}) {
        SCOPED_TRACE(c.name);
        // The turn is applied after the translation to centre, so the sphere's centre at the model
        // origin lands exactly on centre whatever the turn.
        const glm::mat4 model = glm::translate(glm::mat4(1.0f), centre) * c.turn;
        // Radius 1, at the case's scale, crosses the plane lying 0.8 away.
        EXPECT_TRUE(frustum.isVisible({0, 0, 0}, 1.0f, model));
        // Just out of reach once the sphere, at its scale, no longer crosses the plane.
        EXPECT_FALSE(frustum.isVisible({0, 0, 0}, 0.79f / c.scale, model));
    }
}

TEST(CameraTest, IsVisibleUsesTheRootBoundsAndTheModelTransform) {
    // A 90-degree square camera with near 1 and far 100, levelled and unpanned so that its frustum
    // is aligned with the axes and distances are simple.
    Camera camera(90.0f, 1.0f, 100.0f, 1.0f);
    camera.pitch = 0.0f;
    camera.panY = 0.0f;
    camera.yaw = 0.0f; // eye at (0, 0, 16) looking towards -Z
    auto* ball = new Ball({0, 0, 0}, 1.0f);
    ball->setUp();
    ASSERT_FLOAT_EQ(ball->boundingRadius, 1.0f);
    // The model's own transform scales by 3, turning the ball's bounding radius of 1 into 3 once
    // combined with location.
    Model model(ball, glm::scale(glm::mat4(1.0f), glm::vec3(3.0f)), {});
    glm::mat4 location = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -80));
    // Before the first rebuild there are no planes.
    EXPECT_TRUE(camera.isVisible(model, location));
    camera.getView();
    // At z = -80 the sphere is well inside the rebuilt frustum.
    EXPECT_TRUE(camera.isVisible(model, location));
    // The far plane is at z = -84; a sphere of scaled radius 3 reaches it from within 3 units.
    location = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -87.5f));
    // At -87.5 the sphere is 3.5 beyond the far plane, out of reach of radius 3; at -86.5 it is
    // 2.5 beyond and still crosses.
    EXPECT_FALSE(camera.isVisible(model, location));
    location = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -86.5f));
    EXPECT_TRUE(camera.isVisible(model, location));
}
