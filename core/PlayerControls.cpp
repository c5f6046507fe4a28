/*
 * Input handlers for the player's vessel. Each one takes the World's registry and returns early
 * when the entity, or a component it needs, is missing. Held W, A, S and D add force to the
 * PhysicsComponent, scaled by the frame time, and a pressed digit selects a weapon. Releasing the
 * left button turns the camera's height above the vessel into a tilt and fires at a point ahead of
 * it. The wheel clamps propulsion to plus or minus its maximum and rewrites the HUD text through
 * showPropulsion, and cursor motion sets the lookVector.
 */
#include "core/PlayerControls.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

#include "components/Components.h"
#include "core/Weapons.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"

namespace {

constexpr float pushPerSecond = 1000.0f;
constexpr double wheelStep = 0.05;
constexpr float aimDistance = 100.0f;
// The camera height is divided by this before the arc cosine, so heights from -16 to 16 span
// elevations from -90 to 90 degrees.
constexpr float cameraDistanceDivisor = 16.0f;
constexpr float aimOffsetDegrees = 5.0f;
constexpr float halfPi = 1.5707963f;

} // namespace

void playerKeyCallback(ecs::Entity entity, int key, int /*scanCode*/, int action, int /*modifiers*/) {
    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    if (!registry.valid(entity)) return;

    const bool polledDown = action == static_cast<int>(KeyState::Pressed) || action == static_cast<int>(KeyState::Held);
    if (auto* physics = registry.try_get<PhysicsComponent>(entity); physics && polledDown) {
        // Force scales with the frame time, so if the handler sees the key once per frame, holding
        // it for a second adds about 1000 whatever the frame rate: at 60 frames each frame adds
        // about 16.7.
        const float f = pushPerSecond * world.getTime().elapsedTimeSinceLastFrame;
        switch (key) {
        case GLFW_KEY_W:
            physics->accumulatedForce.y += f;
            break;
        case GLFW_KEY_S:
            physics->accumulatedForce.y -= f;
            break;
        case GLFW_KEY_D:
            physics->accumulatedForce.x -= f;
            break;
        case GLFW_KEY_A:
            physics->accumulatedForce.x += f;
            break;
        default:
            break;
        }
    }
    // Uses the raw press action rather than the polled states, and runs even without a
    // PhysicsComponent; key 3 selects template id 3.
    if (action == GLFW_PRESS && key >= GLFW_KEY_0 && key <= GLFW_KEY_9) selectWeapon(entity, key - GLFW_KEY_0);
}

void playerMouseButtonCallback(ecs::Entity entity, int button, int action, int /*modifiers*/, float /*cursorX*/,
                               float /*cursorY*/) {
    // Only a release of the left button fires, so one click gives one shot.
    if (button != GLFW_MOUSE_BUTTON_LEFT || action != GLFW_RELEASE) return;
    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    if (!registry.valid(entity)) return;
    const auto* location = registry.try_get<LocationComponent>(entity);
    if (!location) return;

    const glm::mat4 m = location->globalTransform;
    // The fourth column of the global transform is the vessel's world position.
    const glm::vec3 position(m[3]);
    // Without a camera the shot leaves as if the camera were level with the vessel.
    const Camera* camera = world.getCamera();
    const glm::vec3 eye = camera ? camera->getPosition() : position;

    // halfPi minus acos(x) equals asin(x): a camera 8 above gives asin(0.5), which is 30 degrees,
    // and a height beyond plus or minus 16 makes acos NaN.
    float elevation = halfPi - std::acos((eye.y - position.y) * (1.0f / cameraDistanceDivisor));
    if (!(elevation >= -halfPi)) elevation = -halfPi; // NaN included
    if (elevation > halfPi) elevation = halfPi;
    // The tilt is the elevation less 5 degrees, so a camera level with the vessel gives minus 5
    // degrees.
    const float angle = elevation - glm::radians(aimOffsetDegrees);

    const glm::mat4 tilt = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(1.0f, 0.0f, 0.0f));
    // The point 100 along local z is rotated about local x and then taken to world space; an angle
    // of 25 degrees puts it at about (0, -42.3, 90.6) before the vessel transform.
    const glm::vec4 aim = m * (tilt * glm::vec4(0.0f, 0.0f, aimDistance, 1.0f));
    fireWeapon(entity, glm::vec3(aim));
}

void playerScrollCallback(ecs::Entity entity, double /*xOffset*/, double yOffset) {
    ecs::Registry& registry = World::instance().getRegistry();
    // A NaN offset would pass through std::min and std::max unchanged and end up in
    // propulsionPower.
    if (!registry.valid(entity) || std::isnan(yOffset)) return;
    auto* physics = registry.try_get<PhysicsComponent>(entity);
    if (!physics) return;

    const double limit = physics->maxPropulsionPower;
    // Summed in double and clamped both ways before narrowing: power 0.98, limit 1 and one notch
    // up give 1.03, stored as 1.
    const double power = static_cast<double>(physics->propulsionPower) + wheelStep * yOffset;
    physics->propulsionPower = static_cast<float>(std::min(std::max(power, -limit), limit));
    showPropulsion(*physics);
}

void showPropulsion(const PhysicsComponent& physics) {
    ecs::Registry& registry = World::instance().getRegistry();
    std::ostringstream text;
    // Propulsion as a percentage of the maximum: 0.5 of 1 shows 50%.
    text << propulsionLabel << physics.propulsionPower * 100.0f / physics.maxPropulsionPower << "%";
    // Every entity with a HudComponent gets the same text.
    for (ecs::Entity overlay : registry.view<HudComponent>())
        registry.get<HudComponent>(overlay).enginePower = text.str();
}

void playerCursorCallback(ecs::Entity entity, double /*deltaX*/, double /*deltaY*/) {
    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    if (!registry.valid(entity)) return;
    const auto* location = registry.try_get<LocationComponent>(entity);
    auto* player = registry.try_get<PlayerComponent>(entity);
    const Camera* camera = world.getCamera();
    if (!location || !player || !camera) return;

    // Direction from the camera to the vessel's world position, made unit length below.
    const glm::vec3 away = glm::vec3(location->globalTransform[3]) - camera->getPosition();
    // An eye on the vessel itself gives no direction; the vessel keeps the one it had.
    const float length = glm::length(away);
    // An infinite or NaN length, from an overflowing or NaN position, also leaves the old
    // lookVector in place.
    if (!(length > 0.0f) || !std::isfinite(length)) return;
    player->lookVector = away / length;
}
