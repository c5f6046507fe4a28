#pragma once
// The input handlers the level loader installs on the player's vessel. They write into the
// vessel's components; the physics step turns those into motion.
#include "ecs/Entity.h"

struct PhysicsComponent;

// W, A, S, D push the vessel while held (polled key states only); a digit pressed selects
// the weapon of that template id.
void playerKeyCallback(ecs::Entity entity, int key, int scanCode, int action, int modifiers);
// Releasing the left button fires at a point 100 ahead of the vessel, tilted by the
// camera's height above it.
void playerMouseButtonCallback(ecs::Entity entity, int button, int action, int modifiers, float cursorX, float cursorY);
// The wheel sets the forward propulsion and every overlay's propulsion text.
void playerScrollCallback(ecs::Entity entity, double xOffset, double yOffset);
// Steers the vessel to face away from the camera.
void playerCursorCallback(ecs::Entity entity, double deltaX, double deltaY);
// Writes every overlay's propulsion text from the vessel's propulsion, as the wheel does.
void showPropulsion(const PhysicsComponent& physics);
