// The start-up script's artifact effects, run as the contact handler runs them.
#include <string>

#include "LuaTestSupport.h"

namespace {

using luatest::LuaTest;

class LuaFunctionsScript : public LuaTest {
protected:
    // Builds a collector with 1000 health and both health flags false, holding an unlimited,
    // active weapon of template 0 (ammo -1) and an empty, inactive weapon of template 1.
    ecs::Entity player() {
        const ecs::Entity e = registry.create();
        registry.emplace<HealthComponent>(e, HealthComponent{1000, false, false});
        registry.emplace<WeaponsComponent>(e, WeaponsComponent{{Weapon{&weaponTemplates[0], -1, true},
                                                                Weapon{&weaponTemplates[1], 0, false}}});
        return e;
    }
};

// Traced: addWeaponAmmoForEntity(2,10) reaches the two weapons of weaponTemplates[1], so ammo 0
// becomes 10 and 3 becomes 13, while the weapon of weaponTemplates[0] keeps -1.
TEST_F(LuaFunctionsScript, AmmunitionGoesToEveryWeaponOfTheTemplate) {
    const ecs::Entity e = player();
    registry.get<WeaponsComponent>(e).weapons.push_back(Weapon{&weaponTemplates[1], 3, false});
    const luatest::Output o = runFor("addWeaponAmmoForEntity(2,10)", e);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    const auto& weapons = registry.get<WeaponsComponent>(e).weapons;
    EXPECT_EQ(weapons[0].ammo, -1);
    EXPECT_EQ(weapons[1].ammo, 10);
    EXPECT_EQ(weapons[2].ammo, 13);
    EXPECT_FALSE(weapons[1].active);
    // A second call adds on top of the first, so 10 becomes 20.
    runFor("addWeaponAmmoForEntity(2,10)", e);
    EXPECT_EQ(registry.get<WeaponsComponent>(e).weapons[1].ammo, 20);
    // Unlimited weapons stay unlimited.
    runFor("addWeaponAmmoForEntity(1,10)", e);
    EXPECT_EQ(registry.get<WeaponsComponent>(e).weapons[0].ammo, -1);
}

TEST_F(LuaFunctionsScript, GodModeMakesTheCollectorInvincible) {
    const ecs::Entity e = player();
    const luatest::Output o = runFor("godModeForEntity()", e);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(registry.get<HealthComponent>(e).invincible);
    EXPECT_EQ(registry.get<HealthComponent>(e).health, 1000);
}

// A bare entity has neither HealthComponent nor WeaponsComponent; both effects must run without
// error and must not add either component, so the entity stays an orphan.
TEST_F(LuaFunctionsScript, CollectorsWithoutTheComponentsAreLeftAlone) {
    const ecs::Entity bare = registry.create();
    // A console line before any pick-up has no `entity`.
    EXPECT_EQ(run("addWeaponAmmoForEntity(2,10) godModeForEntity()").err, "");
    EXPECT_TRUE(registry.orphan(bare));
    EXPECT_EQ(runFor("addWeaponAmmoForEntity(2,10) godModeForEntity()", bare).err, "");
    EXPECT_TRUE(registry.orphan(bare));
}

} // namespace
