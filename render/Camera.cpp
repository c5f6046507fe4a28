/*
 * Builds the orbit camera's matrices and a frustum of six outward planes for bounding-sphere
 * culling. The projection is fixed in the constructor from field of view, planes and aspect;
 * makeProjection builds others without touching it. orbit, pan and zoom only change angles,
 * offsets and radius and set dirty; the next getView rebuilds view, eye position and frustum from
 * them, so isVisible tests against the planes of that rebuild.
 */
#include "render/Camera.h"

#include "render/Mesh.h"
#include "render/Model.h"

#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace {
constexpr float twoPi = 6.2831855f;
// Just under pi/2 (about 1.5708), so the orbit never reaches straight up or down.
constexpr float pitchLimit = 1.57f;

float sinf64(float a) { return static_cast<float>(std::sin(static_cast<double>(a))); }
float cosf64(float a) { return static_cast<float>(std::cos(static_cast<double>(a))); }

// glm's right-handed perspective with clip depth -1..1, given tan(fov / 2).
glm::mat4 perspective(float t, float nearPlane, float farPlane, float aspect) {
    // Example: fov 90 gives t = 1; with aspect 2, near 1, far 3: m[0][0] = 0.5, m[2][2] = -2,
    // m[3][2] = -3, so z = -1 maps to depth -1 and z = -3 to (6 - 3) / 3 = 1. A t or aspect of 0,
    // or far equal to near, makes entries infinite.
    glm::mat4 m(0.0f);
    m[0][0] = 1.0f / (t * aspect);
    m[1][1] = 1.0f / t;
    m[2][2] = -(farPlane + nearPlane) / (farPlane - nearPlane);
    m[2][3] = -1.0f;
    m[3][2] = -(2.0f * farPlane * nearPlane) / (farPlane - nearPlane);
    return m;
}
} // namespace

void Frustum::update(glm::mat4 m) {
    planes.clear();
    glm::vec4 row[4];
    for (int i = 0; i < 4; ++i) {
        // glm indexes column first, so m[c][i] over c is row i; each plane is row 3 plus or minus
        // row 0, 1 or 2, which is zero where clip x, y or z equals plus or minus w.
        row[i] = glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]);
    }
    // Normalised and negated so that the planes face outwards.
    planes[Left] = -normalizePlane(row[3] + row[0]);
    planes[Right] = -normalizePlane(row[3] - row[0]);
    planes[Bottom] = -normalizePlane(row[3] + row[1]);
    planes[Top] = -normalizePlane(row[3] - row[1]);
    planes[Near] = -normalizePlane(row[3] + row[2]);
    planes[Far] = -normalizePlane(row[3] - row[2]);
}

bool Frustum::isVisible(glm::vec3 center, float radius, glm::mat4 model) const {
    const glm::vec3 c = divideByW(model * glm::vec4(center, 1.0f));
    // The largest scale of the matrix, the longest of its axes: diagonal entries would shrink,
    // or turn negative, under rotations about more than one axis.
    const float longest = std::max({glm::dot(glm::vec3(model[0]), glm::vec3(model[0])),
                                    glm::dot(glm::vec3(model[1]), glm::vec3(model[1])),
                                    glm::dot(glm::vec3(model[2]), glm::vec3(model[2]))});
    // Example: a model scaling x by 3 and y by 1 gives longest 9, so r is 3 * radius.
    const float r = radius * std::sqrt(longest);
    for (const auto& [side, plane] : planes) {
        // Positive distance is outside; a sphere is rejected once its centre lies r or more beyond
        // any one plane.
        const float distance = plane.x * c.x + plane.y * c.y + plane.z * c.z + plane.w;
        if (!(distance < r)) { // NaN counts as outside
            return false;
        }
    }
    return true;
}

Camera::Camera(float fovDegrees, float nearPlane, float farPlane, float aspect)
    : aspect(aspect), nearPlane(nearPlane), farPlane(farPlane) {
    // Degrees to radians, halved; fov 90 gives 0.785 and t = 1.
    const float t = static_cast<float>(std::tan(static_cast<double>(fovDegrees * 0.017453292f * 0.5f)));
    projection = perspective(t, nearPlane, farPlane, aspect);
    // Set here so getPosition is valid before the first getView.
    position = eyePosition();
}

glm::vec3 Camera::eyePosition() const {
    const float sy = sinf64(yaw), cy = cosf64(yaw);
    const float sp = sinf64(pitch), cp = cosf64(pitch);
    // With the defaults (radius 16, yaw pi, pitch -0.196) the eye is the target plus about (0,
    // 3.1, -15.7).
    return getTranslation(target) + radius * glm::vec3(-sy * cp, -sp, cy * cp);
}

glm::mat4 Camera::getView() {
    // Only orbit, pan and zoom set dirty; a change to target or other public fields shows only
    // once dirty is set.
    if (!dirty) {
        return view;
    }
    const glm::vec3 centre = getTranslation(target);
    // Builds the eye's frame in world space, centre then yaw, pitch, back off radius along local
    // +Z, then pan; its inverse is the view. panX is negated.
    glm::mat4 eye = glm::translate(glm::mat4(1.0f), centre);
    eye = glm::rotate(eye, yaw, glm::vec3(0.0f, 1.0f, 0.0f));
    eye = glm::rotate(eye, pitch, glm::vec3(1.0f, 0.0f, 0.0f));
    eye = glm::translate(eye, glm::vec3(0.0f, 0.0f, radius));
    eye = glm::translate(eye, glm::vec3(-panX, panY, 0.0f));
    view = glm::inverse(eye);
    // The eye point leaves the pan out and mirrors the orbit point's x: the player's
    // steering is built on exactly this point.
    position = eyePosition();
    dirty = false;
    // Planes come from projection * view, so they are in world space and models are tested with
    // their world matrix.
    frustum.update(projection * view);
    return view;
}

glm::mat4 Camera::getViewProjection() { return projection * getView(); }

glm::mat4 Camera::makeProjection(float fovRadians, float nearPlane, float farPlane, float aspect) const {
    // Only negative values take the camera's own; 0 is used as given. The angle here is in
    // radians, not degrees.
    if (nearPlane < 0.0f) nearPlane = this->nearPlane;
    if (farPlane < 0.0f) farPlane = this->farPlane;
    if (aspect < 0.0f) aspect = this->aspect;
    const float t = static_cast<float>(std::tan(static_cast<double>(fovRadians * 0.5f)));
    return perspective(t, nearPlane, farPlane, aspect);
}

bool Camera::isVisible(const Model& model, const glm::mat4& location) const {
    const Mesh* mesh = model.getMesh();
    if (mesh == nullptr) {
        return true; // nothing to test against; drawing it costs nothing anyway
    }
    // The model's own transform is applied first, then location.
    return frustum.isVisible(mesh->boundingCenter, mesh->boundingRadius, location * model.transform);
}

void Camera::orbit(float pitchDelta, float yawDelta) {
    // 0.005 radians per unit: a 100-unit drag turns 0.5 radians; positive deltas lower yaw and
    // pitch.
    yaw -= yawDelta * 0.005f;
    pitch -= pitchDelta * 0.005f;
    if (pitch > pitchLimit) {
        pitch = pitchLimit;
    } else if (pitch < -pitchLimit) {
        pitch = -pitchLimit;
    }
    // One turn is removed per call, so a single step larger than a full turn can leave yaw beyond
    // plus or minus 2π.
    if (yaw > twoPi) {
        yaw -= twoPi;
    } else if (yaw < -twoPi) {
        yaw += twoPi;
    }
    dirty = true;
}

void Camera::pan(float dx, float dy) {
    // Pan is not clamped.
    panX += dx * 0.005f;
    panY += dy * 0.005f;
    dirty = true;
}

void Camera::zoom(float delta) {
    radius += delta;
    // Radius stays in [nearPlane, farPlane]: with near 0.1, radius 16 and delta -20 it becomes
    // 0.1.
    if (radius < nearPlane) {
        radius = nearPlane;
    } else if (radius > farPlane) {
        radius = farPlane;
    }
    dirty = true;
}
