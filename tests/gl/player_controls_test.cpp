// The player's four input handlers on the real World: the pushes of W, A, S and D, the
// digits, the wheel and its propulsion text, the steering direction, and the shot on the
// left button's release, aimed by the camera's height above the vessel. Shots take their
// model from the World's model cache, hence the graphics context.
#include "gl_fixture.h"

#include <cmath>
#include <memory>
#include <vector>

#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/PhysicsCore.h"
#include "core/PlayerControls.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/Model.h"

namespace {

bool near(glm::vec3 a, glm::vec3 b, float tolerance = 1e-4f) { return glm::length(a - b) < tolerance; }

class PlayerControls : public gltest::GlTest {
protected:
    void SetUp() override {
        gltest::GlTest::SetUp();
        PhysicsCore::instance().init(SettingsComponent{});
        world.clearLevel();
        world.setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, 1.0f));
        setFrameTime(0.02f);
    }
    void TearDown() override {
        world.clearLevel();
        world.setCamera(nullptr);
        PhysicsCore::instance().release();
        gltest::GlTest::TearDown();
    }

    void setFrameTime(float seconds) {
        for (ecs::Entity e : registry.view<TimeComponent>())
            registry.get<TimeComponent>(e).elapsedTimeSinceLastFrame = seconds;
    }
    ecs::Entity vessel(glm::mat4 place = glm::mat4(1.0f)) {
        return EntityBuilder(&registry)
            .player()
            .location(place)
            .physics()
            .weapons({Weapon{&weaponTemplates[0], -1, true}, Weapon{&weaponTemplates[1], 0, false}})
            .build();
    }
    // Entities made by a shot: all that carry a projectile's CollisionComponent.
    std::vector<ecs::Entity> shots() {
        std::vector<ecs::Entity> found;
        for (ecs::Entity e : registry.view<CollisionComponent>())
            if (registry.get<CollisionComponent>(e).ownClass == CollisionClass::Projectile) found.push_back(e);
        return found;
    }
    // Where the shot points: the muzzle offset's direction turned by the projectile's pose.
    glm::vec3 shotDirection(ecs::Entity shot) {
        const glm::mat4 m = registry.get<LocationComponent>(shot).globalTransform;
        return glm::vec3(m * glm::vec4(glm::normalize(glm::vec3(-0.5f, -0.5f, 3.0f)), 0.0f));
    }
    void release(ecs::Entity e) { playerMouseButtonCallback(e, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, 0, 0); }
    glm::vec3& force(ecs::Entity e) { return registry.get<PhysicsComponent>(e).accumulatedForce; }

    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
};

TEST_F(PlayerControls, HeldKeysPushInEveryPolledFrameButNotOnTheirRelease) {
    const ecs::Entity e = vessel();
    for (int state : {100, 101, 101, 102}) playerKeyCallback(e, GLFW_KEY_W, 0, state, 0);
    EXPECT_TRUE(near(force(e), {0, 60, 0})) << "20 per frame, three frames down";

    const struct {
        int key;
        glm::vec3 push;
    } keys[] = {{GLFW_KEY_W, {0, 20, 0}},  {GLFW_KEY_S, {0, -20, 0}}, {GLFW_KEY_A, {20, 0, 0}},
                {GLFW_KEY_D, {-20, 0, 0}}, {GLFW_KEY_E, {0, 0, 0}},   {GLFW_KEY_Q, {0, 0, 0}}};
    for (const auto& k : keys) {
        force(e) = glm::vec3(0);
        playerKeyCallback(e, k.key, 0, 101, 0);
        EXPECT_TRUE(near(force(e), k.push)) << k.key;
        // The window's own press, repeat and release events never push.
        for (int action : {GLFW_PRESS, GLFW_REPEAT, GLFW_RELEASE, 103}) playerKeyCallback(e, k.key, 0, action, 0);
        EXPECT_TRUE(near(force(e), k.push)) << k.key;
    }
    setFrameTime(0.5f);
    force(e) = glm::vec3(0);
    playerKeyCallback(e, GLFW_KEY_W, 0, 100, 0);
    EXPECT_TRUE(near(force(e), {0, 500, 0}));

    const ecs::Entity bodiless = EntityBuilder(&registry).player().build();
    playerKeyCallback(bodiless, GLFW_KEY_W, 0, 101, 0); // nothing to push
}

TEST_F(PlayerControls, DigitsSelectOnTheirPressOnly) {
    const ecs::Entity e = vessel();
    auto active = [&] {
        std::vector<bool> result;
        for (const Weapon& w : registry.get<WeaponsComponent>(e).weapons) result.push_back(w.active);
        return result;
    };
    playerKeyCallback(e, GLFW_KEY_2, 0, GLFW_RELEASE, 0);
    playerKeyCallback(e, GLFW_KEY_2, 0, GLFW_REPEAT, 0);
    playerKeyCallback(e, GLFW_KEY_2, 0, 100, 0);
    EXPECT_EQ(active(), (std::vector<bool>{true, false}));
    playerKeyCallback(e, GLFW_KEY_2, 0, GLFW_PRESS, 0);
    EXPECT_EQ(active(), (std::vector<bool>{false, true}));
    for (int digit : {GLFW_KEY_0, GLFW_KEY_3}) {
        playerKeyCallback(e, GLFW_KEY_1, 0, GLFW_PRESS, 0);
        EXPECT_EQ(active(), (std::vector<bool>{true, false}));
        playerKeyCallback(e, digit, 0, GLFW_PRESS, 0);
        EXPECT_EQ(active(), (std::vector<bool>{false, false})) << digit;
        release(e);
        EXPECT_TRUE(shots().empty()) << "no weapon is active after digit " << digit;
    }
    // A digit selects whether or not the entity has a body.
    const ecs::Entity bodiless = EntityBuilder(&registry).weapons({Weapon{}}).build();
    playerKeyCallback(bodiless, GLFW_KEY_4, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(registry.get<WeaponsComponent>(bodiless).weapons[0].active);
}

TEST_F(PlayerControls, TheWheelSetsPropulsionWithinItsBoundAndEveryOverlaysText) {
    const ecs::Entity e = vessel();
    const ecs::Entity mine = EntityBuilder(&registry).hud(800, 800).build();
    const ecs::Entity other = EntityBuilder(&registry).hud(800, 800).build();
    registry.get<HudComponent>(other).forPlayer = 2;
    auto text = [&](ecs::Entity overlay) { return registry.get<HudComponent>(overlay).enginePower; };
    float& power = registry.get<PhysicsComponent>(e).propulsionPower;

    for (int i = 0; i < 3; ++i) playerScrollCallback(e, 0.0, 1.0);
    EXPECT_EQ(text(mine), "Propulsion: 15%");
    EXPECT_EQ(text(other), "Propulsion: 15%");
    power = 0.0f;
    playerScrollCallback(e, 3.0, -1.0);
    EXPECT_FLOAT_EQ(power, -0.05f);
    EXPECT_EQ(text(mine), "Propulsion: -5%");
    power = 0.0f;
    playerScrollCallback(e, 0.0, 25.0);
    EXPECT_EQ(power, 1.0f) << "clamped, not 1.25";
    EXPECT_EQ(text(mine), "Propulsion: 100%");
    playerScrollCallback(e, 0.0, -100.0);
    EXPECT_EQ(power, -1.0f);
    EXPECT_EQ(text(mine), "Propulsion: -100%");
    playerScrollCallback(e, 0.0, 0.5);
    EXPECT_EQ(text(mine), "Propulsion: -97.5%");
    playerScrollCallback(e, 0.0, std::nan(""));
    EXPECT_FLOAT_EQ(power, -0.975f) << "an offset that is no number changes nothing";
}

TEST_F(PlayerControls, TheCursorSteersTheVesselAwayFromTheEye) {
    const ecs::Entity e = vessel(glm::translate(glm::mat4(1.0f), glm::vec3(3, 4, 5)));
    world.getCamera()->position = glm::vec3(3, 7, 1);
    playerCursorCallback(e, 12.0, -7.0);
    EXPECT_TRUE(near(registry.get<PlayerComponent>(e).lookVector, {0, -0.6f, 0.8f}));
    // An eye on the vessel gives no direction: the last one stays.
    world.getCamera()->position = glm::vec3(3, 4, 5);
    playerCursorCallback(e, 1.0, 1.0);
    EXPECT_TRUE(near(registry.get<PlayerComponent>(e).lookVector, {0, -0.6f, 0.8f}));
}

// Aim point in the vessel's frame: (0, -100 sin(angle), 100 cos(angle)), with angle the
// camera's elevation less 5 degrees.
TEST_F(PlayerControls, TheShotIsTiltedByTheCamerasElevationLessFiveDegrees) {
    const float fiveDegrees = glm::radians(5.0f);
    const float sixteenth = glm::pi<float>() / 16.0f;
    // The vessel turned a quarter about +Y: its forward axis is world +X.
    const glm::mat4 place =
        glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(2, 10, -4)), glm::half_pi<float>(), glm::vec3(0, 1, 0));
    const struct {
        const char* what;
        float height; // of the eye above the vessel
        float angle;
    } cases[] = {
        {"level", 0.0f, -fiveDegrees},
        {"a sixteenth of a half turn above", 16.0f * std::sin(sixteenth), sixteenth - fiveDegrees},
        {"straight above", 16.0f, glm::half_pi<float>() - fiveDegrees},
        {"straight below", -16.0f, -glm::half_pi<float>() - fiveDegrees},
        // Beyond the camera's distance the arc cosine is no number: taken as straight below.
        {"far above", 40.0f, -glm::half_pi<float>() - fiveDegrees},
        {"far below", -40.0f, -glm::half_pi<float>() - fiveDegrees},
    };
    for (const auto& c : cases) {
        world.clearLevel();
        const ecs::Entity e = vessel(place);
        world.getCamera()->position = glm::vec3(-20, 10 + c.height, -4);
        release(e);
        const std::vector<ecs::Entity> made = shots();
        ASSERT_EQ(made.size(), 1u) << c.what;
        const glm::vec3 aim(place * glm::vec4(0, -100 * std::sin(c.angle), 100 * std::cos(c.angle), 1));
        const glm::vec3 muzzle(place * glm::vec4(-0.5f, -0.5f, 3, 1));
        EXPECT_TRUE(near(shotDirection(made[0]), glm::normalize(aim - muzzle), 1e-3f)) << c.what;
    }
    // Level with the vessel the shot climbs: world +X forward, +Y up.
    world.clearLevel();
    const ecs::Entity e = vessel(place);
    world.getCamera()->position = glm::vec3(-20, 10, -4);
    release(e);
    ASSERT_EQ(shots().size(), 1u);
    EXPECT_GT(shotDirection(shots()[0]).y, 0.0f);
    EXPECT_GT(shotDirection(shots()[0]).x, 0.9f);
}

TEST_F(PlayerControls, OnlyTheLeftButtonsReleaseFires) {
    const ecs::Entity e = vessel();
    const struct {
        int button;
        int action;
    } nothing[] = {{GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS},
                   {GLFW_MOUSE_BUTTON_LEFT, GLFW_REPEAT},
                   {GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS},
                   {GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE},
                   {GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE}};
    for (const auto& n : nothing) playerMouseButtonCallback(e, n.button, n.action, 0, 10, 10);
    EXPECT_TRUE(shots().empty());
    world.addDirectionalLight(DirectionalLight{});
    release(e);
    ASSERT_EQ(shots().size(), 1u);
    // The new torpedo model is lit by the world's lights from its first frame on.
    GLint uploaded = 0;
    glGetUniformiv(registry.get<RenderComponent>(shots()[0]).model->getMaterials()[0].getProgram()->getId(),
                   static_cast<GLint>(UniformLocation::DirectionalLightCount), &uploaded);
    EXPECT_EQ(uploaded, 1);
}

} // namespace
