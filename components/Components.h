/*
 * Declares the value types the registry stores for each entity, a fixed weapon table and the
 * overlay label strings. The components hold raw pointers (a Model, a btRigidBody, a weapon's
 * template row) and plain function pointers, and none of the shown code frees what they point to.
 * HudComponent is the only type with hand-written move operations, and they empty the source's
 * texts. CollisionClass values are single bits, so the relevantClasses byte of a
 * CollisionComponent can hold any set of them.
 */
#pragma once
// Plain component structures stored by value in the registry. Defaults are
// default member initialisers so that a default value, Lua's `new` and the
// bridge's get-or-create all agree.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>

#include "ecs/Entity.h"

class Model;
class btRigidBody;

// Each value is a single bit, so any combination ORs into the eight-bit relevantClasses mask. For
// example, Player and Projectile give 1 | 16 = 17.
enum class CollisionClass : std::int32_t {
    Player = 1,
    Enemy = 2,
    Obstacle = 4,
    Artifact = 8,
    Projectile = 16,
};

struct HealthComponent {
    // checkGameOver treats a player as alive until destroyed is set, whatever health holds.
    int health = 1;
    bool destroyed = false;
    bool invincible = false;
};

struct LocationComponent {
    // The identity by default. App reads column 3 as the entity's position.
    glm::mat4 globalTransform{1.0f};
};

struct RenderComponent {
    // This is not owned. EntityBuilder::build makes no physics body when this is null.
    Model* model = nullptr;
};

struct PhysicsComponent {
    // Null until EntityBuilder::build creates a body. stopPlayerBodies asks PhysicsCore::isLive
    // before touching it.
    btRigidBody* actor = nullptr;
    glm::vec3 accumulatedForce{0.0f};
    glm::vec3 accumulatedTorque{0.0f};
    float propulsionPower = 0.0f;
    float maxPropulsionPower = 1.0f;
};

struct CollisionComponent {
    int damageOnCollision = 0;
    // Zero is none of the enumerators, so a default component belongs to no class.
    CollisionClass ownClass = CollisionClass{0};
    // The bitwise OR of CollisionClass values, filled by EntityBuilder::collision.
    std::uint8_t relevantClasses = 0;
};

struct ScoreComponent {
    int score = 0;
};

struct PlayerComponent {
    // Zero here. EntityBuilder::player always sets it to 1.
    int playerNumber = 0;
    int score = 0;
    float integralRollError = 0.0f;
    float derivativeRollError = 0.0f;
    glm::vec3 lookVector{0.0f};
    // All zero, deliberately not the identity.
    glm::quat integralLookError = glm::quat(0.0f, 0.0f, 0.0f, 0.0f);
    glm::quat derivativeLookError = glm::quat(0.0f, 0.0f, 0.0f, 0.0f);
};

struct TargetComponent {
    // The game counts as won once no TargetComponent has enabled set, and that includes a level
    // with no targets at all.
    bool enabled = true;
};

struct NameComponent {
    std::string name;
};

struct TimeComponent {
    float elapsedTimeTotal = 0.0f;
    float elapsedTimeSinceLastFrame = 0.0f;
};

using NativeEffect = void (*)(ecs::Entity collector);

struct ArtifactComponent {
    // EntityBuilder fills either this or nativeEffect and leaves the other empty or null.
    std::string luaEffect;
    NativeEffect nativeEffect = nullptr;
    int uses = 1;
};

struct WeaponTemplate {
    int id = 0;
    const char* name = nullptr;
    bool limitedAmmo = false;
    int damage = 0;
    float projectileSpeed = 0.0f;
};

// One table for the whole program; weapon kinds are compared by `id`, never by row address.
inline constexpr WeaponTemplate weaponTemplates[2] = {
    {1, "Torpedo", false, 100, 1.0f},
    {2, "Particle Cannon", true, 200, 5.0f},
};

struct Weapon {
    // Points at the first table row by default. Weapon kinds are told apart by the row's id.
    const WeaponTemplate* weaponTemplate = &weaponTemplates[0];
    int ammo = -1;
    bool active = true;
};

struct WeaponsComponent {
    std::vector<Weapon> weapons;
};

struct HudComponent {
    int forPlayer = 1;
    std::string health;
    std::string ammo;
    std::string score;
    std::string enginePower;
    std::string fps;
    std::string objectsDrawn;
    int height = 0;
    int width = 0;
    bool visible = true;
    bool consoleVisible = false;

    // Declaring the move operations below would delete the implicit copy operations, so these
    // defaulted declarations keep the type copyable.
    HudComponent() = default;
    HudComponent(const HudComponent&) = default;
    HudComponent& operator=(const HudComponent&) = default;
    ~HudComponent() = default;

    // A moved-from overlay keeps its numbers and flags but none of its texts.
    HudComponent(HudComponent&& o) noexcept
        : forPlayer(o.forPlayer), health(std::move(o.health)), ammo(std::move(o.ammo)), score(std::move(o.score)),
          enginePower(std::move(o.enginePower)), fps(std::move(o.fps)), objectsDrawn(std::move(o.objectsDrawn)),
          height(o.height), width(o.width), visible(o.visible), consoleVisible(o.consoleVisible) {
        // A moved-from std::string is valid but its contents are unspecified, so clearing makes
        // the emptied texts certain.
        o.clearTexts();
    }
    HudComponent& operator=(HudComponent&& o) noexcept {
        // Without this check, a self-move would move each text into itself and then clearTexts
        // would wipe them all.
        if (this != &o) {
            forPlayer = o.forPlayer;
            health = std::move(o.health);
            ammo = std::move(o.ammo);
            score = std::move(o.score);
            enginePower = std::move(o.enginePower);
            fps = std::move(o.fps);
            objectsDrawn = std::move(o.objectsDrawn);
            height = o.height;
            width = o.width;
            visible = o.visible;
            consoleVisible = o.consoleVisible;
            o.clearTexts();
        }
        return *this;
    }

private:
    // Only the two move operations call this.
    void clearTexts() {
        health.clear();
        ammo.clear();
        score.clear();
        enginePower.clear();
        fps.clear();
        objectsDrawn.clear();
    }
};

struct SettingsComponent {
    // startGame may overwrite width and height with the window's real framebuffer size.
    int width = 1280;
    int height = 720;
    bool fullscreen = false;
    float brightness = 1.0f;
    int refreshRate = 60;
    float nearPlane = 0.1f;
    float farPlane = 100.0f;
};

struct UserInputComponent {
    // A null pointer means no handler. Every caller in App checks a pointer before calling it.
    void (*onKey)(ecs::Entity, int key, int scanCode, int action, int modifiers) = nullptr;
    void (*onMouseButton)(ecs::Entity, int button, int action, int modifiers, float cursorX, float cursorY) = nullptr;
    void (*onScroll)(ecs::Entity, double xOffset, double yOffset) = nullptr;
    void (*onCursor)(ecs::Entity, double deltaX, double deltaY) = nullptr;
    void (*onChar)(ecs::Entity, unsigned int codePoint) = nullptr;
};

struct DirectionalLight {
    glm::vec3 direction{0.0f};
    glm::vec3 color{0.0f};
};

struct PointLight {
    glm::vec3 color{0.0f};
    glm::vec3 position{0.0f};
    glm::vec3 attenuation{0.0f};
};

struct SpotLight {
    glm::vec3 color{0.0f};
    glm::vec3 position{0.0f};
    glm::vec3 direction{0.0f};
    float innerConeAngle = 0.0f;
    float outerConeAngle = 0.0f;
    glm::vec3 attenuation{0.0f};
    glm::vec3 localPosition{0.0f};
    glm::vec3 localDirection{0.0f};
    std::uint32_t shadowFramebuffer = 0;  // GL name
    std::uint32_t shadowDepthTexture = 0; // GL name
    bool castsShadow = false;
    glm::mat4 lightSpaceMatrix{1.0f};
};

// Overlay label texts; each overlay line is its label followed by a value.
inline const std::string ammoLabel = "Ammo: ";
// Each label is a separate std::string so that an overlay line can be built as label plus value.
inline const std::string scoreLabel = "Score: ";
inline const std::string fpsLabel = "FPS: ";
inline const std::string propulsionLabel = "Propulsion: ";
inline const std::string objectsDrawnLabel = "Objects Drawn: ";
