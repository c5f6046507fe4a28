#include "core/Weapons.h"

void fireWeapon(ecs::Entity /*shooter*/, glm::vec3 /*aimPoint*/) {}
