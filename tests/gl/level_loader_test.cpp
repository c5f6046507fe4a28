// Levels that are built, on the real World, Bullet world and graphics context: what a level
// holds afterwards, the object kinds, the health rule, transforms, lights and their
// messages, the settings and spins carried from load to load, level1 itself, documents that
// get through a schema that checks nothing, and loads asked for while handlers or the
// contact delivery run.
#include "gl_fixture.h"

#include <algorithm>
#include <cfloat>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>

#include "core/App.h"
#include "core/EntityBuilder.h"
#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/PlayerControls.h"
#include "core/World.h"
#include "core/level_test_support.h"
#include "physics/shape_mesh.h"
#include "render/Hud.h"
#include "render/Model.h"
#include "scripting/LuaCore.h"

namespace {

using leveltest::LevelFiles;
using leveltest::loadCapturingErrors;

// Compares by distance and not component by component, with a tolerance of 1e-4.
bool near(glm::vec3 a, glm::vec3 b, float tolerance = 1e-4f) { return glm::length(a - b) < tolerance; }
// Column by column with the same tolerance, which is enough for transforms built with
// trigonometry.
bool near(const glm::mat4& a, const glm::mat4& b) {
    for (int c = 0; c < 4; ++c)
        if (glm::length(a[c] - b[c]) > 1e-4f) return false;
    return true;
}

// The smallest level. The loader adds the vessel at this start itself, along with the overlay and
// the floor.
const std::string onlyStart = R"({"player_start": {"location": [0, 1, 0]}})";

// A level of only player_start and the given lists.
std::string levelWith(const std::string& members) {
    // members must be one or more JSON members without braces, joined by commas; they go after
    // player_start.
    return R"({"player_start": {"location": [0, 1, 0]}, )" + members + "}";
}

class LevelLoader : public gltest::GlTest {
protected:
    // Physics starts with default settings before the level is cleared, so loading has a dynamics
    // world to add bodies to.
    void SetUp() override {
        gltest::GlTest::SetUp();
        PhysicsCore::instance().init(SettingsComponent{});
        world.clearLevel();
    }
    // The level, whose entities own bodies in the dynamics world, is cleared before that world is
    // released.
    void TearDown() override {
        world.clearLevel();
        PhysicsCore::instance().release();
        gltest::GlTest::TearDown();
    }

    // Loads and expects silence on standard error.
    void load(const std::string& text) {
        const std::string name = files.write(text);
        EXPECT_EQ(loadCapturingErrors(name), "") << text;
    }
    // The first entity with that name, or ecs::null when none has it.
    ecs::Entity named(const std::string& name) {
        for (ecs::Entity e : registry.view<NameComponent>())
            if (registry.get<NameComponent>(e).name == name) return e;
        return ecs::null;
    }
    std::size_t count(const std::string& name) {
        std::size_t n = 0;
        for (ecs::Entity e : registry.view<NameComponent>())
            if (registry.get<NameComponent>(e).name == name) ++n;
        return n;
    }
    // Counts every collision object in the world, including the static ground plane, which belongs
    // to no entity.
    int bodiesInWorld() { return PhysicsCore::instance().getDynamicsWorld()->getNumCollisionObjects(); }
    int entitiesWithBodies() {
        int n = 0;
        for (ecs::Entity e : registry.view<PhysicsComponent>())
            if (registry.get<PhysicsComponent>(e).actor) ++n;
        return n;
    }
    // The first entity with a HudComponent, or ecs::null when none has one.
    ecs::Entity overlay() {
        for (ecs::Entity e : registry.view<HudComponent>()) return e;
        return ecs::null;
    }

    LevelFiles files;
    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
};

TEST_F(LevelLoader, ALevelOfOnlyTheStartHoldsExactlyTheVesselOverlayAndFloor) {
    SettingsComponent settings;
    settings.width = 320;
    settings.height = 200;
    settings.brightness = 0.5f;
    // A settings entity made before the load; the loader must keep this one and its values instead
    // of making another.
    registry.emplace<SettingsComponent>(registry.create(), settings);
    // Lights from earlier tests' loads stay in the World, so spot lights are counted relative to
    // this number.
    const std::size_t spotsBefore = world.getSpotLights().size();

    load(onlyStart);

    EXPECT_EQ(registry.alive(), 5u) << "time, settings, vessel, overlay, floor";
    EXPECT_EQ(registry.size<TimeComponent>(), 1u);
    ASSERT_EQ(registry.size<SettingsComponent>(), 1u);
    EXPECT_EQ(world.getSettings().width, 320);
    EXPECT_EQ(world.getSettings().brightness, 0.5f);
    EXPECT_EQ(registry.size<TargetComponent>(), 0u);

    const ecs::Entity vessel = named("Player");
    ASSERT_TRUE(registry.valid(vessel));
    EXPECT_EQ(registry.get<RenderComponent>(vessel).model, world.getModelCache().getVessel());
    EXPECT_EQ(registry.get<PlayerComponent>(vessel).playerNumber, 1);
    EXPECT_TRUE(near(registry.get<LocationComponent>(vessel).globalTransform,
                     glm::translate(glm::mat4(1.0f), glm::vec3(0, 1, 0))));
    EXPECT_EQ(registry.get<HealthComponent>(vessel).health, 1000);
    const CollisionComponent& collision = registry.get<CollisionComponent>(vessel);
    EXPECT_EQ(collision.damageOnCollision, 1);
    EXPECT_EQ(collision.ownClass, CollisionClass::Player);
    EXPECT_EQ(collision.relevantClasses, 30);
    const std::vector<Weapon>& weapons = registry.get<WeaponsComponent>(vessel).weapons;
    ASSERT_EQ(weapons.size(), 2u);
    // The vessel has two weapons: template 1 active with ammo -1, and template 2 inactive with
    // ammo 0.
    EXPECT_EQ(weapons[0].weaponTemplate->id, 1);
    EXPECT_EQ(weapons[0].ammo, -1);
    EXPECT_TRUE(weapons[0].active);
    EXPECT_EQ(weapons[1].weaponTemplate->id, 2);
    EXPECT_EQ(weapons[1].ammo, 0);
    EXPECT_FALSE(weapons[1].active);
    const UserInputComponent& input = registry.get<UserInputComponent>(vessel);
    EXPECT_EQ(input.onKey, &playerKeyCallback);
    EXPECT_EQ(input.onMouseButton, &playerMouseButtonCallback);
    EXPECT_EQ(input.onScroll, &playerScrollCallback);
    EXPECT_EQ(input.onCursor, &playerCursorCallback);
    EXPECT_EQ(input.onChar, nullptr);

    // The headlight, with a depth map of the carried-over size.
    const std::vector<SpotLight> spots = world.getSpotLights();
    ASSERT_EQ(spots.size(), spotsBefore + 1);
    const SpotLight& headlight = spots.back();
    EXPECT_EQ(headlight.color, glm::vec3(20));
    EXPECT_TRUE(near(headlight.position, {0, 0.5f, 3}));
    EXPECT_TRUE(near(headlight.direction, {0, -0.1f, 1}));
    EXPECT_FLOAT_EQ(headlight.innerConeAngle, 0.5890486f);
    EXPECT_FLOAT_EQ(headlight.outerConeAngle, 1.1780972f);
    EXPECT_TRUE(near(headlight.attenuation, {0.4f, 0.15f, 0.01f}));
    EXPECT_TRUE(headlight.castsShadow);
    // The light-space matrix stays the identity until something renders a shadow pass.
    EXPECT_EQ(headlight.lightSpaceMatrix, glm::mat4(1.0f));
    ASSERT_NE(headlight.shadowFramebuffer, 0u);
    ASSERT_NE(headlight.shadowDepthTexture, 0u);
    GLint width = 0, height = 0, format = 0;
    glBindTexture(GL_TEXTURE_2D, headlight.shadowDepthTexture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    // The depth map takes the carried-over settings' size, 320 by 200, and not a default one.
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 200);
    EXPECT_EQ(format, GL_DEPTH_COMPONENT);
    glBindFramebuffer(GL_FRAMEBUFFER, headlight.shadowFramebuffer);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Attached to the vessel's model when there is one, and to nothing otherwise.
    if (Model* model = registry.get<RenderComponent>(vessel).model) {
        ASSERT_EQ(model->lights.size(), 1u);
        EXPECT_TRUE(near(model->lights[0]->localPosition, {0, 0.5f, 3}));
    }

    const ecs::Entity hud = overlay();
    ASSERT_TRUE(registry.valid(hud));
    const HudComponent& component = registry.get<HudComponent>(hud);
    EXPECT_EQ(component.health, "Health: 1000");
    EXPECT_EQ(component.height, 200);
    EXPECT_EQ(component.width, 320);
    // The overlay sits at the identity and has no body.
    EXPECT_EQ(registry.get<LocationComponent>(hud).globalTransform, glm::mat4(1.0f));
    EXPECT_FALSE(registry.all_of<PhysicsComponent>(hud));
    const UserInputComponent& console = registry.get<UserInputComponent>(hud);
    EXPECT_EQ(console.onKey, &consoleKeyCallback);
    EXPECT_EQ(console.onChar, &consoleCharCallback);
    EXPECT_EQ(console.onMouseButton, nullptr);
    EXPECT_EQ(console.onScroll, nullptr);
    EXPECT_EQ(console.onCursor, nullptr);

    const ecs::Entity floor = named("Floor");
    ASSERT_TRUE(registry.valid(floor));
    // The floor is only drawn, scaled to 1000 by 0.1 by 1000. Collision with the ground comes from
    // the separate plane checked below.
    EXPECT_EQ(registry.get<LocationComponent>(floor).globalTransform,
              glm::scale(glm::mat4(1.0f), glm::vec3(1000, 0.1f, 1000)));
    EXPECT_FALSE(registry.all_of<PhysicsComponent>(floor));

    // The ground plane, with no entity, and one body per entity that could have one.
    EXPECT_EQ(bodiesInWorld(), 1 + entitiesWithBodies());
    bool groundFound = false;
    const btCollisionObjectArray& objects = PhysicsCore::instance().getDynamicsWorld()->getCollisionObjectArray();
    for (int i = 0; i < objects.size(); ++i)
        if (objects[i]->getCollisionShape()->getShapeType() == STATIC_PLANE_PROXYTYPE) {
            groundFound = true;
            // The plane's user pointer is null because there is no entity behind it.
            EXPECT_EQ(objects[i]->getUserPointer(), nullptr);
        }
    EXPECT_TRUE(groundFound);
}

TEST_F(LevelLoader, WithoutASettingsEntityTheDefaultsAreCarriedOver) {
    load(onlyStart);
    ASSERT_EQ(registry.size<SettingsComponent>(), 1u);
    const SettingsComponent settings = world.getSettings();
    // Without a settings entity before the load, the defaults are 1280 by 720, and the overlay
    // gets that same width.
    EXPECT_EQ(settings.width, 1280);
    EXPECT_EQ(settings.height, 720);
    EXPECT_EQ(registry.get<HudComponent>(overlay()).width, 1280);
}

// One row per kind of object; the markers in the field comments say which components must be
// absent.
struct Expected {
    const char* id;
    int health; // -1: no HealthComponent
    int damage;
    int score; // 0 and no ScoreComponent for artifacts
    CollisionClass ownClass;
    std::uint8_t relevant;
    bool target;
    bool armed;
    const char* effect; // nullptr: no ArtifactComponent
};

TEST_F(LevelLoader, EveryKindGetsItsModelAndComponentsAndUnknownTypesBuildNothing) {
    // Types must match exactly and belong to their own list. x1 and x5 differ only in case, x7 has
    // a trailing space, x3 has no type, and x2, x4 and x6 use a type from another list. Each of
    // these builds nothing.
    load(levelWith(R"(
        "obstacles": [{"id": "cell", "type": "red_blood_cell"}, {"id": "x1", "type": "Red_blood_cell"},
                      {"id": "x2", "type": "virus_small"}, {"id": "x3"}],
        "artifacts": [{"id": "heal", "type": "health_boost", "health": 7}, {"id": "ammo", "type": "weapon_pcannon"},
                      {"id": "god", "type": "invulnerability"}, {"id": "x4", "type": "red_blood_cell"}],
        "enemies": [{"id": "small", "type": "virus_small"}, {"id": "large", "type": "virus_large"},
                    {"id": "goon", "type": "tinfoil_goon"}, {"id": "boss", "type": "tinfoil_boss"},
                    {"id": "x5", "type": "Virus_small"}, {"id": "x6", "type": "health_boost"},
                    {"id": "x7", "type": "virus_small "}])"));

    const CollisionClass obstacle = CollisionClass::Obstacle;
    const CollisionClass enemy = CollisionClass::Enemy;
    const CollisionClass artifact = CollisionClass::Artifact;
    // The heal artifact's effect is an empty string, which still means it has an
    // ArtifactComponent.
    const Expected expected[] = {
        {"cell", 500, 100, -100, obstacle, 17, false, false, nullptr},
        {"small", 100, 100, 100, enemy, 17, true, false, nullptr},
        {"large", 200, 200, 200, enemy, 17, true, false, nullptr},
        {"goon", 200, 100, 300, enemy, 17, false, true, nullptr},
        {"boss", 1000, 500, 1000, enemy, 17, false, true, nullptr},
        {"heal", -1, -500, 0, artifact, 1, false, false, ""},
        {"ammo", -1, 0, 0, artifact, 1, false, false, "addWeaponAmmoForEntity(2,10)"},
        {"god", -1, 0, 0, artifact, 1, false, false, "godModeForEntity()"},
    };
    for (const Expected& x : expected) {
        const ecs::Entity e = named(x.id);
        ASSERT_TRUE(registry.valid(e)) << x.id;
        // Exactly one entity per id, so no object was built twice.
        EXPECT_EQ(count(x.id), 1u) << x.id;
        EXPECT_TRUE(registry.all_of<RenderComponent>(e)) << x.id;
        EXPECT_TRUE(registry.all_of<PhysicsComponent>(e)) << x.id;
        EXPECT_EQ(registry.all_of<HealthComponent>(e), x.health >= 0) << x.id;
        if (x.health >= 0) {
            EXPECT_EQ(registry.get<HealthComponent>(e).health, x.health) << x.id;
        }
        const CollisionComponent& collision = registry.get<CollisionComponent>(e);
        EXPECT_EQ(collision.damageOnCollision, x.damage) << x.id;
        EXPECT_EQ(collision.ownClass, x.ownClass) << x.id;
        EXPECT_EQ(collision.relevantClasses, x.relevant) << x.id;
        EXPECT_EQ(registry.all_of<ScoreComponent>(e), x.ownClass != artifact) << x.id;
        if (x.ownClass != artifact) {
            EXPECT_EQ(registry.get<ScoreComponent>(e).score, x.score) << x.id;
        }
        EXPECT_EQ(registry.all_of<TargetComponent>(e), x.target) << x.id;
        EXPECT_EQ(registry.all_of<WeaponsComponent>(e), x.armed) << x.id;
        if (x.armed) {
            const std::vector<Weapon>& weapons = registry.get<WeaponsComponent>(e).weapons;
            ASSERT_EQ(weapons.size(), 1u) << x.id;
            EXPECT_EQ(weapons[0].weaponTemplate->id, 1);
            EXPECT_EQ(weapons[0].ammo, -1);
            EXPECT_TRUE(weapons[0].active);
        }
        EXPECT_EQ(registry.all_of<ArtifactComponent>(e), x.effect != nullptr) << x.id;
        if (x.effect) {
            const ArtifactComponent& effect = registry.get<ArtifactComponent>(e);
            EXPECT_EQ(effect.luaEffect, x.effect);
            EXPECT_EQ(effect.nativeEffect, nullptr);
            EXPECT_EQ(effect.uses, 1);
        }
    }
    ModelCache& cache = world.getModelCache();
    EXPECT_EQ(registry.get<RenderComponent>(named("cell")).model, cache.getRedBloodCell());
    EXPECT_EQ(registry.get<RenderComponent>(named("small")).model, cache.getSmallVirus());
    EXPECT_EQ(registry.get<RenderComponent>(named("large")).model, cache.getLargeVirus());
    EXPECT_EQ(registry.get<RenderComponent>(named("boss")).model, cache.getTinfoilHat());
    EXPECT_EQ(registry.get<RenderComponent>(named("heal")).model, cache.getHealthSphere());
    EXPECT_EQ(registry.get<RenderComponent>(named("ammo")).model, cache.getBannerCube());
    EXPECT_EQ(registry.get<RenderComponent>(named("god")).model, cache.getTorus());
    for (const char* ignored : {"x1", "x2", "x3", "x4", "x5", "x6", "x7"}) EXPECT_EQ(count(ignored), 0u) << ignored;
    // The five entities of the bare level plus the eight valid objects, so the ignored entries did
    // not even make empty entities.
    EXPECT_EQ(registry.alive(), 5u + 8u);
    EXPECT_EQ(bodiesInWorld(), 1 + entitiesWithBodies());
}

TEST_F(LevelLoader, HealthIsTakenOnlyAsAnIntegerOfAtLeastOne) {
    load(levelWith(R"("obstacles": [
        {"id": "a", "type": "red_blood_cell", "health": 300}, {"id": "b", "type": "red_blood_cell", "health": 0},
        {"id": "c", "type": "red_blood_cell", "health": -5}, {"id": "d", "type": "red_blood_cell", "health": 2.5}],
        "enemies": [{"id": "e", "type": "tinfoil_boss", "health": 1}, {"id": "f", "type": "virus_small", "health": 0}])"));
    // Health is taken only when it is an integer of at least 1; otherwise the type's default is
    // used. b (0), c (-5) and d (2.5) get the cell's 500, f (0) gets the small virus's 100, and e
    // keeps its 1.
    const std::map<std::string, int> expected = {{"a", 300}, {"b", 500}, {"c", 500}, {"d", 500}, {"e", 1}, {"f", 100}};
    for (const auto& [id, health] : expected) {
        ASSERT_TRUE(registry.valid(named(id))) << id;
        EXPECT_EQ(registry.get<HealthComponent>(named(id)).health, health) << id;
    }
    // Text where a number belongs, past a schema that checks nothing.
    const auto anything = leveltest::acceptingSchema();
    EXPECT_EQ(loadCapturingErrors(files.write(levelWith(
                                      R"("obstacles": [{"id": "g", "type": "red_blood_cell", "health": "300"}])")),
                                  *anything),
              "");
    // The string "300" is no integer either, so g also gets the default of 500.
    EXPECT_EQ(registry.get<HealthComponent>(named("g")).health, 500);
}

TEST_F(LevelLoader, ObjectsArePlacedByTheirTransform) {
    load(levelWith(R"("enemies": [
        {"id": "plain", "type": "virus_small"},
        {"id": "moved", "type": "virus_small", "transform": {"location": [1, 2, 3], "rotation": [0, 90, 0]}},
        {"id": "all", "type": "virus_large", "transform": {"location": [4, 5, 6], "rotation": [90, 0, 90], "scale": [2, 3, 4]}}])"));
    // An object without a transform is placed at the identity.
    EXPECT_EQ(registry.get<LocationComponent>(named("plain")).globalTransform, glm::mat4(1.0f));
    const glm::mat4 moved = registry.get<LocationComponent>(named("moved")).globalTransform;
    EXPECT_TRUE(near(glm::vec3(moved[3]), {1, 2, 3}));
    // Rotation is in degrees: 90 about y turns the x axis to -z.
    EXPECT_TRUE(near(glm::vec3(moved * glm::vec4(1, 0, 0, 0)), {0, 0, -1}));
    const glm::mat4 all = registry.get<LocationComponent>(named("all")).globalTransform;
    // The expected matrix fixes the order: scale first, then the rotation about x, then the one
    // about z, then the translation.
    const glm::mat4 expected = glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6)) *
                               glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(0, 0, 1)) *
                               glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1, 0, 0)) *
                               glm::scale(glm::mat4(1.0f), glm::vec3(2, 3, 4));
    EXPECT_TRUE(near(all, expected));

    // A scale that is no array, past a schema that checks nothing, flattens the object.
    const auto anything = leveltest::acceptingSchema();
    loadCapturingErrors(files.write(levelWith(
                            R"("enemies": [{"id": "flat", "type": "virus_small", "transform": {"scale": 2}}])")),
                        *anything);
    // A number where the scale array belongs gives a zero scale, so the whole upper 3 by 3 is
    // zero.
    EXPECT_EQ(glm::mat3(registry.get<LocationComponent>(named("flat")).globalTransform), glm::mat3(0.0f));
}

TEST_F(LevelLoader, LightsAreAddedByTypeAndOnlyDirectionalOnesNeedNoAttenuation) {
    const std::size_t directional = world.getDirectionalLights().size();
    const std::size_t point = world.getPointLights().size();
    const std::size_t spot = world.getSpotLights().size();
    const std::string name = files.write(levelWith(R"("lights": [
        {"id": "sun", "type": "directional", "color": [1, 0.5, 0.25], "transform": {"rotation": [10, -57, 0]}},
        {"id": "lamp0", "type": "point", "color": [1, 1, 1], "transform": {"location": [1, 2, 3]}, "attenuation": [1, 0.1, 0.01]},
        {"id": "lamp1", "type": "point", "color": [0, 1, 0]},
        {"id": "beam", "type": "spot", "color": [2, 2, 2], "transform": {"location": [0, 9, 0], "rotation": [0, -90, 0]},
         "attenuation": [1, 0, 0], "cone": [0.3, 0.6]},
        {"id": "ambient1", "type": "ambient", "color": [1, 1, 1]},
        {"id": "ambient2", "type": "ambient", "color": [1, 1, 1], "attenuation": [1, 1, 1]},
        {"id": "dark", "type": "directional", "color": [0, 0, 0]}])"));
    // The messages are written without separators: lamp1, a point light, and ambient1 both lack
    // attenuation. ambient2 has attenuation but, like ambient1, adds no light to any of the three
    // lists counted here.
    EXPECT_EQ(loadCapturingErrors(name),
              "Light lamp1missing required property attenuation"
              "Light ambient1missing required property attenuation");

    const std::vector<DirectionalLight> directionals = world.getDirectionalLights();
    ASSERT_EQ(directionals.size(), directional + 2);
    // The direction stored is the rotation converted to radians, (10, -57, 0) times pi/180, and
    // not a unit vector.
    EXPECT_TRUE(near(directionals[directional].direction, glm::vec3(10, -57, 0) * 0.017453292f));
    EXPECT_EQ(directionals[directional].color, glm::vec3(1, 0.5f, 0.25f));
    // dark has no transform, so its direction is zero.
    EXPECT_EQ(directionals[directional + 1].direction, glm::vec3(0));

    const std::vector<PointLight> points = world.getPointLights();
    ASSERT_EQ(points.size(), point + 2);
    EXPECT_EQ(points[point].position, glm::vec3(1, 2, 3));
    EXPECT_EQ(points[point].attenuation, glm::vec3(1, 0.1f, 0.01f));
    EXPECT_EQ(points[point + 1].color, glm::vec3(0, 1, 0));
    // lamp1 is still added despite its message, with zero attenuation and at the origin.
    EXPECT_EQ(points[point + 1].attenuation, glm::vec3(0));
    EXPECT_EQ(points[point + 1].position, glm::vec3(0));
    // The level's lights reach the programs of its models.
    GLint uploaded = 0;
    // The point light count uniform in the vessel's program must equal the World's whole list,
    // including lights kept from earlier loads.
    glGetUniformiv(registry.get<RenderComponent>(named("Player")).model->getMaterials()[0].getProgram()->getId(),
                   static_cast<GLint>(UniformLocation::PointLightCount), &uploaded);
    EXPECT_EQ(uploaded, static_cast<GLint>(points.size()));

    // The headlight comes first, then the level's own spot light.
    const std::vector<SpotLight> spots = world.getSpotLights();
    ASSERT_EQ(spots.size(), spot + 2);
    const SpotLight& beam = spots.back();
    EXPECT_EQ(beam.position, glm::vec3(0, 9, 0));
    EXPECT_TRUE(near(beam.direction, glm::vec3(0, -90, 0) * 0.017453292f));
    EXPECT_EQ(beam.innerConeAngle, 0.3f);
    EXPECT_EQ(beam.outerConeAngle, 0.6f);
    // A level's own spot light gets no shadow map; only the headlight has one.
    EXPECT_FALSE(beam.castsShadow);
    EXPECT_EQ(beam.shadowFramebuffer, 0u);
    EXPECT_EQ(beam.localPosition, glm::vec3(0));
    EXPECT_EQ(beam.lightSpaceMatrix, glm::mat4(1.0f));
}

// Where the three draws of a cell's spin stand in the one sequence (z, y, x in that order).
std::size_t spinPosition(glm::vec3 torque, const std::vector<float>& reals) {
    for (std::size_t i = 0; i + 2 < reals.size(); ++i)
        if (reals[i] == torque.z && reals[i + 1] == torque.y && reals[i + 2] == torque.x) return i;
    return reals.size();
}

TEST_F(LevelLoader, ASecondLoadKeepsTheSettingsAndTheSpinsGoOn) {
    // The test requires the spins to come from a default-seeded std::mt19937. Each value takes two
    // 32-bit draws a and b and becomes -5 + 10 * (a + b * 2^32) / 2^64, which lies in [-5, 5). For
    // example, a = b = 0 gives -5.
    std::mt19937 reference;
    std::vector<float> reals;
    for (int i = 0; i < 5000; ++i) {
        const double a = reference();
        const double b = reference();
        reals.push_back(static_cast<float>(-5.0 + 10.0 * ((a + b * 4294967296.0) / 18446744073709551616.0)));
    }
    SettingsComponent settings;
    settings.width = 640;
    settings.height = 480;
    settings.farPlane = 75.0f;
    registry.emplace<SettingsComponent>(registry.create(), settings);
    const std::string level =
        levelWith(R"("obstacles": [{"id": "one", "type": "red_blood_cell"}, {"id": "two", "type": "red_blood_cell"}])");

    std::vector<glm::vec3> torques;
    // Two loads of the same level. Settings stay a single entity with their values, and the four
    // cells' spins must be consecutive triples of one sequence, so the generator is not restarted
    // by a load.
    for (int load = 0; load < 2; ++load) {
        this->load(level);
        ASSERT_EQ(registry.size<SettingsComponent>(), 1u);
        EXPECT_EQ(world.getSettings().width, 640);
        EXPECT_EQ(world.getSettings().farPlane, 75.0f);
        EXPECT_EQ(registry.get<HudComponent>(overlay()).height, 480);
        EXPECT_EQ(registry.get<HudComponent>(overlay()).health, "Health: 1000");
        // The new headlight's shadow map again takes the carried-over width of 640.
        GLint width = 0;
        glBindTexture(GL_TEXTURE_2D, world.getSpotLights().back().shadowDepthTexture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(width, 640);
        for (const char* id : {"one", "two"})
            torques.push_back(registry.get<PhysicsComponent>(named(id)).accumulatedTorque);
    }
    const std::size_t at = spinPosition(torques[0], reals);
    // The twelve values needed for four cells must all lie inside the precomputed sequence.
    ASSERT_LT(at + 12, reals.size()) << "not from the expected sequence";
    for (std::size_t cell = 1; cell < 4; ++cell)
        EXPECT_EQ(spinPosition(torques[cell], reals), at + 3 * cell) << "cell " << cell << " continues the sequence";
    for (const glm::vec3& t : torques)
        for (int i = 0; i < 3; ++i) {
            EXPECT_GE(t[i], -5.0f);
            EXPECT_LE(t[i], 5.0f);
        }
}

TEST_F(LevelLoader, LevelOneIsAFullLevelAboveTheFloor) {
    const std::size_t directional = world.getDirectionalLights().size();
    const std::size_t point = world.getPointLights().size();
    const std::size_t spot = world.getSpotLights().size();
    EXPECT_EQ(loadCapturingErrors("level1"), "");

    std::map<std::string, int> kinds;
    for (ecs::Entity e : registry.view<CollisionComponent>()) {
        const CollisionComponent& c = registry.get<CollisionComponent>(e);
        const bool armed = registry.all_of<WeaponsComponent>(e);
        const bool target = registry.all_of<TargetComponent>(e);
        // Each collision entity is sorted by its class, then by having weapons, then by being a
        // target. An armed entity with health 1000 is counted as the boss.
        std::string kind = c.ownClass == CollisionClass::Obstacle   ? "cell"
                           : c.ownClass == CollisionClass::Artifact ? "artifact"
                           : c.ownClass == CollisionClass::Player   ? "player"
                           : armed                                  ? "armed"
                           : target                                 ? "target"
                                                                    : "other";
        if (kind == "armed" && registry.get<HealthComponent>(e).health == 1000) kind = "boss";
        ++kinds[kind];
        if (kind != "player") {
            // Everything except the vessel must be placed above y = 2.
            EXPECT_GT(registry.get<LocationComponent>(e).globalTransform[3].y, 2.0f)
                << registry.get<NameComponent>(e).name;
        }
    }
    EXPECT_EQ(kinds["player"], 1);
    EXPECT_EQ(kinds["cell"], 30);
    EXPECT_GE(kinds["target"], 8);
    EXPECT_GE(kinds["armed"], 2);
    EXPECT_EQ(kinds["boss"], 1);
    EXPECT_EQ(kinds["artifact"], 3);
    EXPECT_EQ(kinds["other"], 0);
    std::set<std::string> effects;
    for (ecs::Entity e : registry.view<ArtifactComponent>())
        effects.insert(registry.get<ArtifactComponent>(e).luaEffect);
    EXPECT_EQ(effects, (std::set<std::string>{"", "addWeaponAmmoForEntity(2,10)", "godModeForEntity()"}));
    int small = 0, large = 0;
    for (ecs::Entity e : registry.view<TargetComponent>()) {
        Model* model = registry.get<RenderComponent>(e).model;
        // A small virus is a target with the small-virus model and health 100; a large one is any
        // target with health 200.
        small += model == world.getModelCache().getSmallVirus() && registry.get<HealthComponent>(e).health == 100;
        large += registry.get<HealthComponent>(e).health == 200;
    }
    EXPECT_GT(small, 0);
    EXPECT_GT(large, 0);
    EXPECT_GT(world.getDirectionalLights().size(), directional);
    EXPECT_GT(world.getPointLights().size(), point);
    EXPECT_GE(world.getSpotLights().size(), spot + 2) << "the headlight and at least one of the level's";
    EXPECT_GT(registry.get<LocationComponent>(named("Player")).globalTransform[3].y, 2.0f);
}

// The lights of every level stay, but only the newest vessel's headlight keeps a shadow map:
// an older one would take the shadow from where the old vessel was, and memory each load.
TEST_F(LevelLoader, OnlyTheNewestHeadlightCastsAShadow) {
    EXPECT_EQ(loadCapturingErrors("level1"), "");
    // Walks the spot lights from the end and finds the last one with a shadow, which is the first
    // load's headlight. The i-- > 0 form visits size - 1 down to 0 and returns size when there is
    // none.
    const std::size_t firstHeadlight = [&] {
        const std::vector<SpotLight> spots = world.getSpotLights();
        for (std::size_t i = spots.size(); i-- > 0;)
            if (spots[i].castsShadow) return i;
        return spots.size();
    }();
    ASSERT_LT(firstHeadlight, world.getSpotLights().size());
    const GLuint oldMap = world.getSpotLights()[firstHeadlight].shadowDepthTexture;
    EXPECT_EQ(loadCapturingErrors("level1"), "");

    const std::vector<SpotLight> spots = world.getSpotLights();
    int casters = 0;
    GLuint newMap = 0;
    for (std::size_t i = 0; i < spots.size(); ++i) {
        if (!spots[i].castsShadow) continue;
        ++casters;
        newMap = spots[i].shadowDepthTexture;
        // The only caster left comes after the old headlight, so it belongs to the newer load.
        EXPECT_GT(i, firstHeadlight);
        EXPECT_NE(spots[i].shadowFramebuffer, 0u);
    }
    EXPECT_EQ(casters, 1);
    // The old headlight stays in the list but has no shadow framebuffer or texture.
    EXPECT_EQ(spots[firstHeadlight].shadowFramebuffer, 0u);
    EXPECT_EQ(spots[firstHeadlight].shadowDepthTexture, 0u);
    // Deleted, unless the new map was given its freed name.
    EXPECT_TRUE(glIsTexture(oldMap) == GL_FALSE || newMap == oldMap);
}

TEST_F(LevelLoader, DocumentsPastASchemaThatChecksNothingAreReadSafely) {
    const auto anything = leveltest::acceptingSchema();
    const std::size_t lights = world.getPointLights().size() + world.getDirectionalLights().size();
    // Each document is malformed in a different way, and none may stop the loader from building
    // the vessel and the floor.
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"no start", R"({"obstacles": [{"type": "red_blood_cell"}]})"},
        {"start of no object", R"({"player_start": 5, "enemies": [5, "virus_small", [], null]})"},
        {"short vectors",
         R"({"player_start": {"location": [7]}, "enemies": [{"type": "virus_small", "transform": {"location": [1, 2], "rotation": [], "scale": [3]}}]})"},
        {"lists of no array",
         R"({"player_start": {"location": [0, 1, 0]}, "obstacles": {"type": "red_blood_cell"}, "artifacts": "x", "enemies": 5, "lights": {}})"},
        {"transform of no object",
         R"({"player_start": {"location": [0, 1, 0]}, "enemies": [{"type": "virus_small", "transform": [1, 2, 3]}]})"},
        {"lights missing everything",
         R"({"player_start": {"location": [0, 1, 0]}, "lights": [{}, 5, {"type": "spot"}, {"type": "point", "attenuation": "x"}, {"type": "spot", "attenuation": [1, 2, 3], "cone": [1]}]})"},
        {"numbers beyond float", R"({"player_start": {"location": [1e300, -1e300, 1e-300]}})"},
        {"NUL in id and type",
         R"({"player_start": {"location": [0, 1, 0]}, "enemies": [{"id": "v\u0000x", "type": "virus_small\u0000junk"}]})"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        // The messages are captured and ignored; only the state of the World is checked.
        loadLevel(files.write(c.text), *anything);
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(registry.valid(named("Player"))) << c.what;
        EXPECT_TRUE(registry.valid(named("Floor"))) << c.what;
    }
    // The last two: clamped to the largest float, and names cut at the NUL.
    EXPECT_EQ(registry.get<NameComponent>(named("v")).name, "v");
    EXPECT_TRUE(registry.all_of<TargetComponent>(named("v")));
    loadCapturingErrors(files.write(R"({"player_start": {"location": [1e300, -1e300, 1e-300]}})"), *anything);
    const glm::vec4 start = registry.get<LocationComponent>(named("Player")).globalTransform[3];
    // 1e300 and -1e300 are clamped to the largest float, and 1e-300 becomes 0.
    EXPECT_EQ(start, glm::vec4(FLT_MAX, -FLT_MAX, 0, 1));
    // Failed loads never remove lights that were already there.
    EXPECT_GE(world.getPointLights().size() + world.getDirectionalLights().size(), lights);

    // Nothing to build from what is no object: the world stays.
    const ecs::Entity vessel = named("Player");
    // A root that is not an object, text that is not JSON, and empty text all report a type error
    // at the root, and the vessel of the previous load is still valid.
    for (const std::string text : {"[1, 2, 3]", "\"level\"", "null", "", "{"}) {
        const std::string errors = loadCapturingErrors(files.write(text), *anything);
        EXPECT_NE(errors.find("Invalid element: #\nType of error:   type\nSchema element:  #\n"), std::string::npos)
            << text;
        EXPECT_TRUE(registry.valid(vessel)) << text;
    }
}

TEST_F(LevelLoader, TenThousandObjectsAreBuilt) {
    std::string obstacles;
    for (int i = 0; i < 10000; ++i) {
        if (i) obstacles += ", ";
        // A 100 by 100 grid at height 5. Object i is placed at x = i % 100 and z = i / 100, so
        // c1234 stands at (34, 5, 12).
        obstacles += R"({"id": "c)" + std::to_string(i) +
                     R"(", "type": "red_blood_cell", "transform": {"location": [)" + std::to_string(i % 100) + ", 5, " +
                     std::to_string(i / 100) + "]}}";
    }
    load(levelWith("\"obstacles\": [" + obstacles + "]"));
    // Each obstacle gets its ScoreComponent, so the count shows that all 10000 were built.
    EXPECT_EQ(registry.size<ScoreComponent>(), 10000u);
    EXPECT_TRUE(registry.valid(named("c9999")));
}

// Loads asked for by a handler wait for the end of the handler loop; every handler of the
// loop still finds the world it started with.
ecs::Entity loadingListener = ecs::null;
std::string levelAskedFor;
std::vector<bool> listenersFoundTheirWorld;
// Records whether its own entity and the last listener still exist when it runs, and then asks for
// the level.
void askForLevel(ecs::Entity self, int, int, int, int) {
    listenersFoundTheirWorld.push_back(World::instance().getRegistry().valid(self) &&
                                       World::instance().getRegistry().valid(loadingListener));
    loadLevel(levelAskedFor);
}

TEST_F(LevelLoader, ALevelAskedForByAHandlerIsBuiltAfterTheHandlers) {
    levelAskedFor = files.write(levelWith(R"("enemies": [{"id": "fresh", "type": "virus_small"}])"));
    listenersFoundTheirWorld.clear();
    // Three listeners. loadingListener ends up as the last one, which every handler checks.
    for (int i = 0; i < 3; ++i)
        loadingListener = EntityBuilder(&registry).userInput(askForLevel, nullptr, nullptr, nullptr, nullptr).build();
    // The key goes through the World's dispatch, so each of the three handlers asks for a load
    // within one handler loop.
    keyCallback(nullptr, GLFW_KEY_L, 0, GLFW_PRESS, 0);
    EXPECT_EQ(listenersFoundTheirWorld, (std::vector<bool>{true, true, true}));
    EXPECT_FALSE(levelLoadPending());
    EXPECT_TRUE(registry.valid(named("fresh")));
    EXPECT_EQ(count("fresh"), 1u) << "the last of three equal loads is what stays";
    // After the load, the listeners of the old level are gone.
    EXPECT_FALSE(registry.valid(loadingListener));
}

// The artifact's effect is Lua text that loads a level during the contact delivery.
TEST_F(LevelLoader, ALevelAskedForByAnArtifactIsBuiltAfterTheDelivery) {
    // Makes sure the Lua state exists before the artifacts' effects are run.
    LuaCore::instance();
    const std::string name = files.write(levelWith(R"("enemies": [{"id": "after", "type": "virus_large"}])"));
    // One sphere model of radius 0.5, shared by the vessel and both artifacts.
    auto ball = std::make_unique<Model>(new ShapeMesh(std::make_unique<btSphereShape>(0.5f)), glm::mat4(1.0f),
                                        std::vector<Material>{});
    const ecs::Entity vessel = world.createEntity(ball.get())
                                   ->location(0, 5, 0)
                                   .physics()
                                   .player()
                                   .health(100)
                                   .collision(0, CollisionClass::Player, {CollisionClass::Artifact})
                                   .build();
    // Two artifacts at x = ±0.9, closer to the vessel than the radii's sum of 1, so both touch it.
    // Each effect counts a pick-up and then asks for the level.
    for (float x : {0.9f, -0.9f})
        world.createEntity(ball.get())
            ->location(x, 5, 0)
            .physics()
            .collision(-10, CollisionClass::Artifact, {CollisionClass::Player})
            .artifact("pickUps = (pickUps or 0) + 1; loadLevel('" + name + "')")
            .build();
    // A step just over 1/60 s, after which the spheres are in contact.
    ASSERT_TRUE(PhysicsCore::instance().step(1.0 / 60.0 + 1e-7));
    // Delivers the contacts. The vessel is gone afterwards because the level asked for replaced it
    // once the delivery ended.
    world.update(true, false);
    EXPECT_FALSE(registry.valid(vessel));
    // Both pick-ups were delivered: the first one's load did not clear the world under the
    // delivery of the second.
    testing::internal::CaptureStdout();
    LuaCore::instance().runScript("return pickUps");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "2\n");
    EXPECT_TRUE(registry.valid(named("after")));
    EXPECT_EQ(count("after"), 1u);
    EXPECT_FALSE(levelLoadPending());
    // Neither a load nor a delivery is left running.
    EXPECT_FALSE(PhysicsCore::instance().isDelivering());
}

} // namespace
