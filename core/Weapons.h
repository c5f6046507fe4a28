#pragma once
// Launching projectiles and choosing the weapon; used by the player's input handlers and by
// armed enemies.
#include <functional>

#include <glm/glm.hpp>

#include "components/Components.h"
#include "ecs/Entity.h"

class Model;

// Where a projectile's model comes from: the World's model cache in the game.
using ProjectileModelSource = std::function<Model*(const WeaponTemplate&, glm::vec3 direction)>;

// Makes exactly the entity's weapons of template id active (none when it has no such weapon).
void selectWeapon(ecs::Entity entity, int id);

// One projectile from the shooter's first active weapon towards aimPoint, when that weapon
// may fire. The shooter needs a LocationComponent.
void fireWeapon(ecs::Entity shooter, glm::vec3 aimPoint);
void fireWeapon(ecs::Entity shooter, glm::vec3 aimPoint, const ProjectileModelSource& modelFor);
