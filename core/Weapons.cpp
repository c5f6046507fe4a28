/*
 * Chooses which of an entity's weapons is active and launches projectiles from the first active
 * one. fireWeapon places the muzzle by the shooter's global transform and turns the muzzle
 * offset's direction onto the aim with shortestArc. It then checks the weapon and its ammo, gets a
 * model from the given source and builds a projectile entity. A physics body gets the launch
 * velocity and its mass, and only then is ammo spent; an emptied weapon switches the shooter to
 * template id 1. The two-argument fireWeapon takes its models from the World's model cache.
 */
#include "core/Weapons.h"

#include <cmath>
#include <memory>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/EntityBuilder.h"
#include "core/World.h"
#include "render/ModelCache.h"

namespace {

// In the shooter's local space: the global transform places it as the muzzle, and its normalised
// direction is the one shortestArc rotates from.
const glm::vec3 muzzleOffset(-0.5f, -0.5f, 3.0f);
// The added velocity is d times 20 times the template's projectileSpeed: a speed of 2 adds 40
// along the aim.
constexpr float launchSpeedFactor = 20.0f;
constexpr float projectileMass = 0.01f;

bool finite(glm::vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The rotation taking the muzzle offset's direction onto d, as translate-free matrix.
glm::mat4 shortestArc(glm::vec3 d) {
    const glm::vec3 a = glm::normalize(muzzleOffset);
    const glm::vec3 c = glm::cross(a, d);
    // The quaternion (1 + a.d, a x d), once normalised, rotates by the angle between the unit
    // vectors a and d about their cross product; for d equal to a it is (2, 0, 0, 0), which
    // normalises to the identity.
    glm::quat q(1.0f + glm::dot(a, d), c.x, c.y, c.z);
    const float length = glm::length(q);
    // When a and d point opposite ways both parts vanish, the length is zero and the identity is
    // used.
    q = length > 0.0f ? q / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    // Rounding may leave |w| a hair above 1.
    const float w = glm::clamp(q.w, -1.0f, 1.0f);
    // Angle and axis are read back from the unit quaternion: the angle is twice acos(w), and the
    // axis is the vector part over the sine of half the angle, whose square is 1 - w squared.
    const float angle = 2.0f * std::acos(w);
    const float sinHalf2 = 1.0f - w * w;
    // At w of plus or minus one there is no axis to divide out, so the z axis is used with a zero
    // or whole-turn angle.
    const glm::vec3 axis = sinHalf2 > 0.0f ? glm::vec3(q.x, q.y, q.z) / std::sqrt(sinHalf2) : glm::vec3(0, 0, 1);
    return glm::rotate(glm::mat4(1.0f), angle, axis);
}

} // namespace

void selectWeapon(ecs::Entity entity, int id) {
    ecs::Registry& registry = World::instance().getRegistry();
    auto* weapons = registry.try_get<WeaponsComponent>(entity);
    if (!weapons) return;
    // Every weapon is set, so selecting one drops all the others. Several weapons of one id all
    // become active, and an id with none leaves none active, which stops fireWeapon from firing.
    for (Weapon& weapon : weapons->weapons) weapon.active = weapon.weaponTemplate && weapon.weaponTemplate->id == id;
}

void fireWeapon(ecs::Entity shooter, glm::vec3 aimPoint) {
    fireWeapon(shooter, aimPoint, [](const WeaponTemplate& weaponTemplate, glm::vec3 direction) {
        return World::instance().getModelCache().getWeaponModel(weaponTemplate, direction);
    });
}

void fireWeapon(ecs::Entity shooter, glm::vec3 aimPoint, const ProjectileModelSource& modelFor) {
    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    if (!registry.valid(shooter)) return;
    const auto* location = registry.try_get<LocationComponent>(shooter);
    if (!location) return;

    const glm::mat4 m = location->globalTransform;
    // The muzzle offset taken through the shooter's global transform is the launch point in world
    // space.
    const glm::vec3 muzzle(m * glm::vec4(muzzleOffset, 1.0f));
    const glm::vec3 towardsAim = aimPoint - muzzle;
    // An aim at the muzzle itself, or at no finite point, gives no direction to fly in.
    if (!finite(towardsAim) || glm::length(towardsAim) <= 0.0f) return;
    const glm::vec3 d = glm::normalize(towardsAim);
    // Rotate first, then move to the muzzle, so the projectile starts at the muzzle with the
    // offset's direction turned onto d.
    const glm::mat4 projectilePlace = glm::translate(glm::mat4(1.0f), muzzle) * shortestArc(d);

    // Kept by position: the weapons may move in memory while the projectile is made.
    std::size_t weaponIndex = 0;
    // An inactive placeholder: with no active weapon, or no WeaponsComponent, the check below
    // returns before anything is made.
    Weapon weapon{&weaponTemplates[0], 0, false};
    if (const auto* weapons = registry.try_get<WeaponsComponent>(shooter)) {
        for (std::size_t i = 0; i < weapons->weapons.size(); ++i) {
            if (weapons->weapons[i].active) {
                weapon = weapons->weapons[i];
                weaponIndex = i;
                break;
            }
        }
    }
    // A player's projectile reacts to enemies; any other shooter's reacts to the player.
    const CollisionClass reactsTo = registry.all_of<PlayerComponent>(shooter) ? CollisionClass::Enemy
                                                                              : CollisionClass::Player;

    if (!weapon.active || !weapon.weaponTemplate) return;
    // Copied by value before the entity is built, as the weapon was above.
    const WeaponTemplate weaponTemplate = *weapon.weaponTemplate;
    // A limited weapon at zero ammo or below fires nothing; unlimited weapons ignore the count.
    if (weaponTemplate.limitedAmmo && weapon.ammo <= 0) return;

    const glm::vec3 fromCentre = aimPoint - glm::vec3(m[3]);
    // The model's direction is measured from the shooter's centre, not the muzzle; an aim at the
    // centre falls back to the flight direction.
    const glm::vec3 modelDirection = glm::length(fromCentre) > 0.0f ? glm::normalize(fromCentre) : d;
    // An empty source gives a projectile without a model.
    Model* model = modelFor ? modelFor(weaponTemplate, modelDirection) : nullptr;

    // Health 1 and the template's damage; the projectile collides with the chosen side, with
    // obstacles and with other projectiles.
    const ecs::Entity projectile = world.createEntity(model)
                                       ->location(projectilePlace)
                                       .physics()
                                       .health(1)
                                       .collision(weaponTemplate.damage, CollisionClass::Projectile,
                                                  {reactsTo, CollisionClass::Obstacle, CollisionClass::Projectile})
                                       .build();

    // Velocity, mass and ammo use all depend on the projectile getting a rigid body; without one
    // no ammo is spent.
    if (btRigidBody* body = registry.get<PhysicsComponent>(projectile).actor) {
        const glm::vec3 change = d * launchSpeedFactor * weaponTemplate.projectileSpeed;
        // Added to the body's current velocity rather than replacing it.
        body->setLinearVelocity(body->getLinearVelocity() + btVector3(change.x, change.y, change.z));
        // Woken so that a sleeping body takes the new velocity.
        body->activate(true);
        // Zero inertia gives Bullet a zero inverse inertia, so contacts do not spin the
        // projectile.
        body->setMassProps(projectileMass, btVector3(0.0f, 0.0f, 0.0f));
        if (weaponTemplate.limitedAmmo) {
            auto* weapons = registry.try_get<WeaponsComponent>(shooter);
            // The component is fetched again and the weapon found by index, since building the
            // projectile may have moved it.
            if (weapons && weaponIndex < weapons->weapons.size()) {
                Weapon& fired = weapons->weapons[weaponIndex];
                fired.ammo -= 1;
                // Only the shot that brings ammo to exactly zero switches to template id 1.
                if (fired.ammo == 0) selectWeapon(shooter, 1);
            }
        }
    }

    // Runs for every projectile built, whether or not it got a body.
    world.updateLights(true, true, true);
}
