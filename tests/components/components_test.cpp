/*
 * Checks the default values of the component structs and the first two entries of the global
 * weapon template table. It also checks HudComponent's move constructor and move assignment: the
 * moved-from text members end up empty, while its numbers and flags keep their values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "components/Components.h"

// A default Weapon already points at a template with id 1, but a default WeaponTemplate is all
// zero with a null name. The two defaults differ, and a Weapon's template does not come from a
// default-built one.
TEST(Components, DefaultsMatchTheirMeaning) {
    HealthComponent h;
    EXPECT_EQ(h.health, 1);
    EXPECT_FALSE(h.destroyed);
    EXPECT_FALSE(h.invincible);

    Weapon w;
    EXPECT_EQ(w.weaponTemplate->id, 1);
    EXPECT_STREQ(w.weaponTemplate->name, "Torpedo");
    EXPECT_EQ(w.ammo, -1);
    EXPECT_TRUE(w.active);

    WeaponTemplate t;
    EXPECT_EQ(t.id, 0);
    EXPECT_EQ(t.name, nullptr);
    EXPECT_FALSE(t.limitedAmmo);
    EXPECT_EQ(t.damage, 0);
    EXPECT_EQ(t.projectileSpeed, 0.0f);

    PhysicsComponent p;
    EXPECT_EQ(p.actor, nullptr);
    EXPECT_EQ(p.maxPropulsionPower, 1.0f);

    PlayerComponent pl;
    EXPECT_EQ(pl.integralLookError.w, 0.0f);
    EXPECT_EQ(pl.derivativeLookError.x, 0.0f);

    SettingsComponent s;
    EXPECT_EQ(s.width, 1280);
    EXPECT_EQ(s.height, 720);
    EXPECT_EQ(s.refreshRate, 60);
    // The two planes use EXPECT_FLOAT_EQ, which allows a few units in the last place, because 0.1f
    // has no exact binary value.
    EXPECT_FLOAT_EQ(s.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(s.farPlane, 100.0f);

    LocationComponent l;
    // An entity that is never placed sits at the identity transform, so it is at the origin and
    // unrotated.
    EXPECT_EQ(l.globalTransform, glm::mat4(1.0f));
    EXPECT_TRUE(TargetComponent{}.enabled);
    EXPECT_EQ(ArtifactComponent{}.uses, 1);
    EXPECT_EQ(HudComponent{}.forPlayer, 1);
    EXPECT_TRUE(HudComponent{}.visible);
    EXPECT_FALSE(HudComponent{}.consoleVisible);
}

// These two entries keep their id one above their table index. Only the second limits its ammo,
// and it also carries the nonzero projectile speed.
TEST(Components, WeaponTemplatesTable) {
    EXPECT_EQ(weaponTemplates[0].id, 1);
    EXPECT_FALSE(weaponTemplates[0].limitedAmmo);
    EXPECT_EQ(weaponTemplates[0].damage, 100);
    EXPECT_EQ(weaponTemplates[1].id, 2);
    EXPECT_STREQ(weaponTemplates[1].name, "Particle Cannon");
    EXPECT_TRUE(weaponTemplates[1].limitedAmmo);
    EXPECT_EQ(weaponTemplates[1].damage, 200);
    EXPECT_EQ(weaponTemplates[1].projectileSpeed, 5.0f);
}

// Every member is set away from its default first. A value that merely survived the move can then
// not be mistaken for a default.
TEST(Components, MovingHudEmptiesSourceTextsAndKeepsTheRest) {
    HudComponent a;
    a.health = "Health: 1000";
    a.ammo = "Ammo: Inf";
    a.score = "Score: 3";
    a.enginePower = "Propulsion: 0%";
    a.fps = "FPS: 60";
    a.objectsDrawn = "Objects Drawn: 4";
    a.forPlayer = 2;
    a.width = 800;
    a.height = 600;
    a.visible = false;
    a.consoleVisible = true;

    HudComponent b(std::move(a));
    EXPECT_EQ(b.health, "Health: 1000");
    EXPECT_EQ(b.objectsDrawn, "Objects Drawn: 4");
    // The moved-from side is what this test looks at.
    // NOLINTNEXTLINE(bugprone-use-after-move)
    for (const std::string* s : {&a.health, &a.ammo, &a.score, &a.enginePower, &a.fps, &a.objectsDrawn})
        EXPECT_TRUE(s->empty());
    // Moving empties only the strings. forPlayer, width and the two flags stay as they were on the
    // source.
    EXPECT_EQ(a.forPlayer, 2);
    EXPECT_EQ(a.width, 800);
    EXPECT_FALSE(a.visible);
    EXPECT_TRUE(a.consoleVisible);

    // Move assignment into a default-built HUD must behave like the move constructor, on both the
    // target and the source.
    HudComponent c;
    c = std::move(b);
    EXPECT_EQ(c.fps, "FPS: 60");
    EXPECT_TRUE(b.fps.empty()); // NOLINT(bugprone-use-after-move): the moved-from side is checked
    EXPECT_EQ(b.height, 600);
}
