#pragma once
// Puts a whole game object into the registry through chained calls; build() gives the
// entity a rigid body when it has both a model and a PhysicsComponent. The builder owns
// nothing: the entity outlives it.
#include <string>
#include <vector>

#include <glm/glm.hpp>

#include "components/Components.h"
#include "ecs/Registry.h"

class Model;

class EntityBuilder {
public:
    using KeyHandler = decltype(UserInputComponent::onKey);
    using MouseButtonHandler = decltype(UserInputComponent::onMouseButton);
    using ScrollHandler = decltype(UserInputComponent::onScroll);
    using CursorHandler = decltype(UserInputComponent::onCursor);
    using CharHandler = decltype(UserInputComponent::onChar);

    // Creates the entity at the origin.
    explicit EntityBuilder(ecs::Registry* registry);

    // Every operation adds or overwrites its component and returns the builder.
    EntityBuilder& location(float x, float y, float z);
    EntityBuilder& location(glm::mat4 m);
    EntityBuilder& render(Model* model);
    EntityBuilder& physics();
    EntityBuilder& collision(int damageOnCollision, CollisionClass ownClass,
                             const std::vector<CollisionClass>& relevantClasses);
    EntityBuilder& health(int health);
    EntityBuilder& score(int score);
    EntityBuilder& name(std::string name);
    EntityBuilder& player();
    EntityBuilder& target();
    EntityBuilder& artifact(NativeEffect nativeEffect);
    EntityBuilder& artifact(std::string luaEffect);
    EntityBuilder& hud(int height, int width);
    EntityBuilder& userInput(KeyHandler onKey, MouseButtonHandler onMouseButton, ScrollHandler onScroll,
                             CursorHandler onCursor, CharHandler onChar);
    EntityBuilder& weapons(std::vector<Weapon> weapons);

    // Makes and adds the body when the entity has a model and a PhysicsComponent.
    ecs::Entity build();

private:
    ecs::Registry* registry;
    ecs::Entity entity;
};
