#pragma once
// Launching projectiles; used by the player's input handler and by armed enemies.
#include <glm/glm.hpp>

#include "ecs/Entity.h"

// One projectile from the shooter's first active weapon towards aimPoint. Not built yet:
// does nothing.
void fireWeapon(ecs::Entity shooter, glm::vec3 aimPoint);
