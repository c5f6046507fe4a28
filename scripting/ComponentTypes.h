#pragma once
// The fifteen component types as Lua user types. Each has a value form (a full
// copy owned by Lua) and a reference form that names a stored component by
// registry, entity and type and finds it again on every access, so a reference
// never touches a component that was moved or freed: it raises a Lua error when
// the component is gone.
#include <type_traits>

#include "components/Components.h"
#include "ecs/Registry.h"
#include "scripting/LuaBinding.h"

namespace lua {

// Makes the global type table of T with `type_id`, the call, `new` and the fields.
template <typename T>
void registerComponentType(lua_State* L);

// Pushes a reference object to the T of `entity` in the registry whose Lua object is
// at stack index `owner` (the caller has checked that it is one); the reference keeps
// that object alive.
template <typename T>
void pushComponentRef(lua_State* L, int owner, ecs::Entity entity);

enum class ObjectStatus { Ok, WrongType, Gone };

// The T behind a value or reference object at idx; nullptr with the reason otherwise.
template <typename T>
T* toComponent(lua_State* L, int idx, ObjectStatus* status);

template <typename T>
const char* componentTypeName();

// Factories behind the call of each type table.
HealthComponent makeHealthComponent(int health);
LocationComponent makeLocationComponent();
RenderComponent makeRenderComponent(Model* model);
PhysicsComponent makePhysicsComponent();
WeaponTemplate makeWeaponTemplate();
Weapon makeWeapon();
WeaponsComponent makeWeaponsComponent();
ScoreComponent makeScoreComponent(int score);
CollisionComponent makeCollisionComponent(int damageOnCollision, int ownClass, int relevantClasses);
PlayerComponent makePlayerComponent(int playerNumber, int score);
TargetComponent makeTargetComponent();
NameComponent makeNameComponent(std::string name);
TimeComponent makeTimeComponent(float total, float frameTime);
ArtifactComponent makeArtifactComponent(int uses);
HudComponent makeHudComponent(int forPlayer, int height, int width);
WeaponTemplate weaponTemplateCopy(Weapon weapon);

// The position of T in the registration order, 0 to 14.
template <typename T>
constexpr int componentTypeIndex() {
    constexpr int index = std::is_same_v<T, HealthComponent>      ? 0
                          : std::is_same_v<T, LocationComponent>  ? 1
                          : std::is_same_v<T, RenderComponent>    ? 2
                          : std::is_same_v<T, PhysicsComponent>   ? 3
                          : std::is_same_v<T, WeaponTemplate>     ? 4
                          : std::is_same_v<T, Weapon>             ? 5
                          : std::is_same_v<T, WeaponsComponent>   ? 6
                          : std::is_same_v<T, ScoreComponent>     ? 7
                          : std::is_same_v<T, CollisionComponent> ? 8
                          : std::is_same_v<T, PlayerComponent>    ? 9
                          : std::is_same_v<T, TargetComponent>    ? 10
                          : std::is_same_v<T, NameComponent>      ? 11
                          : std::is_same_v<T, TimeComponent>      ? 12
                          : std::is_same_v<T, ArtifactComponent>  ? 13
                          : std::is_same_v<T, HudComponent>       ? 14
                                                                  : -1;
    static_assert(index >= 0 && index < componentTypeCount, "not one of the fifteen Lua component types");
    return index;
}

// Calls f.template operator()<T>() for the fifteen types in registration order.
template <typename F>
void forEachComponentType(F&& f) {
    f.template operator()<HealthComponent>();
    f.template operator()<LocationComponent>();
    f.template operator()<RenderComponent>();
    f.template operator()<PhysicsComponent>();
    f.template operator()<WeaponTemplate>();
    f.template operator()<Weapon>();
    f.template operator()<WeaponsComponent>();
    f.template operator()<ScoreComponent>();
    f.template operator()<CollisionComponent>();
    f.template operator()<PlayerComponent>();
    f.template operator()<TargetComponent>();
    f.template operator()<NameComponent>();
    f.template operator()<TimeComponent>();
    f.template operator()<ArtifactComponent>();
    f.template operator()<HudComponent>();
}

} // namespace lua
