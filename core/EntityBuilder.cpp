/*
 * Builds an entity step by step. The constructor creates it in the registry with a location at the
 * origin, and each setter adds or replaces one component and returns the builder for chaining.
 * Setters may come in any order and may repeat, and the last call wins. build() comes last,
 * because it alone reads the render, location, collision and player components together to create,
 * filter and add the rigid body. Without build() the entity still exists with its components but
 * never gets a body.
 */
#include "core/EntityBuilder.h"

#include <cmath>
#include <utility>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/matrix_decompose.hpp>

#include "core/PhysicsCore.h"
#include "render/Mesh.h"
#include "render/Model.h"

// The entity is created at once, so a builder that is dropped unbuilt still leaves an entity. The
// registry must outlive the builder.
EntityBuilder::EntityBuilder(ecs::Registry* registry) : registry(registry), entity(registry->create()) {
    location(0.0f, 0.0f, 0.0f);
}

EntityBuilder& EntityBuilder::location(float x, float y, float z) {
    // For example, (1, 2, 3) becomes the identity with column 3 set to (1, 2, 3, 1).
    return location(glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)));
}

EntityBuilder& EntityBuilder::location(glm::mat4 m) {
    registry->emplace_or_replace<LocationComponent>(entity, LocationComponent{m});
    return *this;
}

EntityBuilder& EntityBuilder::render(Model* model) {
    registry->emplace_or_replace<RenderComponent>(entity, RenderComponent{model});
    return *this;
}

EntityBuilder& EntityBuilder::physics() {
    // The actor stays null until build() creates a body.
    registry->emplace_or_replace<PhysicsComponent>(entity, PhysicsComponent{});
    return *this;
}

EntityBuilder& EntityBuilder::collision(int damageOnCollision, CollisionClass ownClass,
                                        const std::vector<CollisionClass>& relevantClasses) {
    // An Enemy that names Player, Projectile and Player again gets the mask 1 | 16 = 17.
    CollisionComponent component;
    component.damageOnCollision = damageOnCollision;
    component.ownClass = ownClass;
    // Or rather than add, so that a class named twice still means that class.
    for (CollisionClass relevant : relevantClasses)
        component.relevantClasses =
            static_cast<std::uint8_t>(component.relevantClasses | static_cast<std::uint32_t>(relevant));
    registry->emplace_or_replace<CollisionComponent>(entity, component);
    return *this;
}

EntityBuilder& EntityBuilder::health(int health) {
    HealthComponent component;
    component.health = health;
    registry->emplace_or_replace<HealthComponent>(entity, component);
    return *this;
}

EntityBuilder& EntityBuilder::score(int score) {
    registry->emplace_or_replace<ScoreComponent>(entity, ScoreComponent{score});
    return *this;
}

EntityBuilder& EntityBuilder::name(std::string name) {
    registry->emplace_or_replace<NameComponent>(entity, NameComponent{std::move(name)});
    return *this;
}

EntityBuilder& EntityBuilder::player() {
    PlayerComponent component;
    // The player number is always 1, whatever the entity.
    component.playerNumber = 1;
    registry->emplace_or_replace<PlayerComponent>(entity, component);
    return *this;
}

EntityBuilder& EntityBuilder::target() {
    registry->emplace_or_replace<TargetComponent>(entity, TargetComponent{});
    return *this;
}

EntityBuilder& EntityBuilder::artifact(NativeEffect nativeEffect) {
    ArtifactComponent component;
    component.nativeEffect = nativeEffect;
    // Only the native effect is set. luaEffect stays empty.
    registry->emplace_or_replace<ArtifactComponent>(entity, std::move(component));
    return *this;
}

EntityBuilder& EntityBuilder::artifact(std::string luaEffect) {
    ArtifactComponent component;
    component.luaEffect = std::move(luaEffect);
    // Only the Lua effect is set. nativeEffect stays null.
    registry->emplace_or_replace<ArtifactComponent>(entity, std::move(component));
    return *this;
}

EntityBuilder& EntityBuilder::hud(int height, int width) {
    HudComponent component;
    // The texts start empty; only the size is set here.
    component.height = height;
    component.width = width;
    registry->emplace_or_replace<HudComponent>(entity, std::move(component));
    return *this;
}

EntityBuilder& EntityBuilder::userInput(KeyHandler onKey, MouseButtonHandler onMouseButton, ScrollHandler onScroll,
                                        CursorHandler onCursor, CharHandler onChar) {
    registry->emplace_or_replace<UserInputComponent>(entity, UserInputComponent{onKey, onMouseButton, onScroll,
                                                                                onCursor, onChar});
    return *this;
}

EntityBuilder& EntityBuilder::weapons(std::vector<Weapon> weapons) {
    registry->emplace_or_replace<WeaponsComponent>(entity, WeaponsComponent{std::move(weapons)});
    return *this;
}

namespace {

// True only when all three parts are neither infinite nor NaN.
bool finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

} // namespace

ecs::Entity EntityBuilder::build() {
    // Without a PhysicsComponent, build() only returns the entity, and the same holds for each
    // early return below.
    if (!registry->all_of<PhysicsComponent>(entity)) return entity;
    const RenderComponent* render = registry->try_get<RenderComponent>(entity);
    if (!render) return entity;
    Model* model = render->model;
    // A model that failed to import, or one without a collision shape, gives no body: the
    // entity is drawn but never simulated.
    if (!model || !model->getMesh() || !model->getMesh()->getCollisionGeometry()) return entity;

    glm::mat4 placed = model->transform;
    // The model's own transform applies first, then the location. A model scaled by 2 at location
    // (0, 0, 5) gives a body at (0, 0, 5) with scale 2.
    if (const auto* location = registry->try_get<LocationComponent>(entity))
        placed = location->globalTransform * placed;

    glm::vec3 scale, translation, skew;
    glm::vec4 perspective;
    glm::quat rotation;
    // decompose returns false for some degenerate matrices, and such an entity gets no body.
    if (!glm::decompose(placed, scale, rotation, translation, skew, perspective)) return entity;
    rotation = glm::normalize(rotation);
    // A NaN or infinite part here would put an invalid pose into the physics world, so the entity
    // stays bodiless.
    if (!finite(translation) || !finite(scale) || !std::isfinite(rotation.x) || !std::isfinite(rotation.y) ||
        !std::isfinite(rotation.z) || !std::isfinite(rotation.w))
        return entity;

    PhysicsCore& physics = PhysicsCore::instance();
    btRigidBody* body = physics.createActor(model, translation.x, translation.y, translation.z, rotation.x, rotation.y,
                                            rotation.z, rotation.w, scale.x, scale.y, scale.z, entity);
    // The result is stored even when null, so that the component always shows what this build
    // produced.
    registry->get<PhysicsComponent>(entity).actor = body;
    if (!body) return entity;

    if (const auto* collision = registry->try_get<CollisionComponent>(entity))
        physics.setFilterData(body, static_cast<std::uint32_t>(collision->ownClass), collision->relevantClasses);
    // Only players get these limits, 20 and 5.
    if (registry->all_of<PlayerComponent>(entity)) physics.limitVelocities(body, 20.0f, 5.0f);
    // The body is added last, so it enters the world already filtered and limited.
    physics.addActor(body);
    return entity;
}
