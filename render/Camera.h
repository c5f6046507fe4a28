#pragma once

#include <glm/glm.hpp>

#include <map>

class Model;

// The six planes of a view-projection, each facing outwards with a unit normal.
class Frustum {
public:
    enum Side : int { Left = 0, Right = 1, Top = 2, Bottom = 3, Far = 4, Near = 5 };

    Frustum() = default;

    // Replaces all planes with those of viewProjection.
    void update(glm::mat4 viewProjection);
    // Bounding-sphere test; a frustum that was never updated sees everything.
    bool isVisible(glm::vec3 center, float radius, glm::mat4 model) const;

    std::map<int, glm::vec4> planes;
};

// The single orbit camera: it circles the followed player's position at `radius`, turned by
// `yaw` about +Y and `pitch` about its own +X, shifted by the pan in its own frame.
class Camera {
public:
    Camera(float fovDegrees, float nearPlane, float farPlane, float aspect);
    ~Camera() = default;

    // Rebuilds view, eye position and frustum when dirty.
    glm::mat4 getView();
    glm::mat4 getViewProjection();
    // The eye position of the last rebuild.
    glm::vec3 getPosition() const { return position; }
    float getAspect() const { return aspect; }

    // Perspective for another viewer; a negative near, far or aspect takes the camera's own.
    glm::mat4 makeProjection(float fovRadians, float nearPlane, float farPlane, float aspect) const;
    // Frustum test of the model's bounding sphere at location (uses the planes of the last rebuild).
    bool isVisible(const Model& model, const glm::mat4& location) const;

    void orbit(float pitchDelta, float yawDelta);
    void pan(float dx, float dy);
    void zoom(float delta);

    int followedPlayer = 1;
    glm::mat4 target{1.0f};
    bool dirty = true;
    Frustum frustum;
    float aspect;
    float radius = 16.0f;
    float yaw = 3.1415927f;
    float pitch = -0.19634955f;
    float panX = 0.0f;
    float panY = 2.0f;
    float nearPlane;
    float farPlane;
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
    glm::vec3 position{0.0f};

private:
    glm::vec3 eyePosition() const;
};
