// The frame loop's rules on the real World and registry: winning and losing, the armed
// enemies' fire timing, the closing timer and fireworks, the level start and the window
// callbacks' global effects and handler calls (those that need no window).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>
#include <unistd.h>

#include "core/App.h"
#include "core/EntityBuilder.h"
#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/World.h"
#include "render/Camera.h"

namespace {

// One recorded handler call: its kind, the entity it was made for, and its arguments widened to
// double so that every handler kind fits one vector.
struct Call {
    std::string what;
    ecs::Entity entity;
    std::vector<double> args;
};
// Global because handlers are plain function pointers with no context to write into. SetUp clears
// it before each test.
std::vector<Call> calls;

// The record functions match the signatures userInput takes, in its order: key, mouse, scroll,
// cursor, char. Each one appends exactly one Call.
void recordKey(ecs::Entity e, int key, int scanCode, int action, int modifiers) {
    calls.push_back({"key", e, {double(key), double(scanCode), double(action), double(modifiers)}});
}
// The float cursor position is widened to double when the argument vector is built.
void recordMouse(ecs::Entity e, int button, int action, int modifiers, float x, float y) {
    calls.push_back({"mouse", e, {double(button), double(action), double(modifiers), x, y}});
}
void recordScroll(ecs::Entity e, double x, double y) { calls.push_back({"scroll", e, {x, y}}); }
void recordCursor(ecs::Entity e, double x, double y) { calls.push_back({"cursor", e, {x, y}}); }
void recordChar(ecs::Entity e, unsigned int codePoint) { calls.push_back({"char", e, {double(codePoint)}}); }

// Runs on the World singleton and its registry, which persist across tests. Each global flag and
// timer the code under test reads is therefore reset in SetUp.
class App : public ::testing::Test {
protected:
    // The starting values are the ones the end-timer tests count down from: close timer 20,
    // firework timer 0.5. A camera is installed because the enemy fire tests set its target.
    void SetUp() override {
        world.clearLevel();
        gameWon = false;
        playerDead = false;
        closeTimer = 20.0f;
        fireworkTimer = 0.5f;
        rightMouseDown = false;
        calls.clear();
        world.setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, 1.0f));
    }
    // Drops the level and the camera so that no entity or camera carries over into the next test
    // that uses the World.
    void TearDown() override {
        world.clearLevel();
        world.setCamera(nullptr);
    }

    // An 800 by 800 overlay whose health line the game-over tests read for the win or loss
    // message.
    ecs::Entity hud() { return EntityBuilder(&registry).hud(800, 800).build(); }
    // enabled is set after build, because the builder's target() leaves it at its default of true.
    ecs::Entity target(bool enabled = true) {
        ecs::Entity e = EntityBuilder(&registry).target().build();
        registry.get<TargetComponent>(e).enabled = enabled;
        return e;
    }
    // The destroyed flag is written after build, because the builder gives every player health 100
    // with destroyed false.
    ecs::Entity player(bool destroyed = false) {
        ecs::Entity e = EntityBuilder(&registry).player().health(100).build();
        registry.get<HealthComponent>(e).destroyed = destroyed;
        return e;
    }
    // Armed and placed but with no PlayerComponent, which is what the fire-timer code treats as an
    // enemy.
    ecs::Entity enemyAt(float x, float y, float z) {
        return EntityBuilder(&registry).location(x, y, z).weapons({Weapon{}}).build();
    }
    // Records every event kind, so a test can count exactly which handlers ran and with what
    // arguments.
    ecs::Entity listener() {
        return EntityBuilder(&registry)
            .userInput(recordKey, recordMouse, recordScroll, recordCursor, recordChar)
            .build();
    }

    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
};

// With no target at all the game counts as won, and the win message replaces the HUD's health
// line.
TEST_F(App, AnEmptyWorldIsWon) {
    ecs::Entity overlay = hud();
    checkGameOver();
    EXPECT_TRUE(gameWon);
    EXPECT_FALSE(playerDead);
    EXPECT_EQ(registry.get<HudComponent>(overlay).health, "You win!");
}

TEST_F(App, DisabledTargetsDoNotCount) {
    target(false);
    player();
    checkGameOver();
    EXPECT_TRUE(gameWon);
}

// One living player among destroyed ones is enough to keep playing, and the health line is left
// empty.
TEST_F(App, PlayingGoesOnWhileATargetAndAPlayerAreLeft) {
    ecs::Entity overlay = hud();
    target();
    player(true);
    player(false);
    checkGameOver();
    EXPECT_FALSE(gameWon);
    EXPECT_FALSE(playerDead);
    EXPECT_EQ(registry.get<HudComponent>(overlay).health, "");
}

// A target remains and every player is destroyed, so the state is a loss with its message.
TEST_F(App, NoPlayerAliveIsALoss) {
    ecs::Entity overlay = hud();
    target();
    player(true);
    checkGameOver();
    EXPECT_TRUE(playerDead);
    EXPECT_FALSE(gameWon);
    EXPECT_EQ(registry.get<HudComponent>(overlay).health, "You are dead.");
}

// No player entity at all counts the same as no living one.
TEST_F(App, NoPlayerAtAllIsALoss) {
    target();
    checkGameOver();
    EXPECT_TRUE(playerDead);
}

// Targets are judged before players: with no target left, a destroyed player still gives a win and
// not a loss.
TEST_F(App, TheLastTargetGoneWinsEvenWithTheVesselGone) {
    player(true);
    checkGameOver();
    EXPECT_TRUE(gameWon);
    EXPECT_FALSE(playerDead);
}

// Once won, a later check neither reconsiders the state nor rewrites the HUD. This holds even with
// a live target and only a destroyed player present, which would otherwise be a loss.
TEST_F(App, TheEndStatesAreFinal) {
    ecs::Entity overlay = hud();
    checkGameOver();
    ASSERT_TRUE(gameWon);
    registry.get<HudComponent>(overlay).health = "changed";
    target();
    player(true);
    checkGameOver();
    EXPECT_TRUE(gameWon);
    EXPECT_FALSE(playerDead);
    EXPECT_EQ(registry.get<HudComponent>(overlay).health, "changed");
}

// Each enemy's timer starts at its entity's integral value. The armed and placed player gets no
// timer, and neither does an armed entity without a LocationComponent, so exactly two entries
// exist.
TEST_F(App, EnemyFireTimersStartAtTheIdentifierValue) {
    ecs::Entity a = enemyAt(0, 0, 0);
    ecs::Entity b = enemyAt(1, 0, 0);
    EntityBuilder(&registry).player().location(0, 0, 0).weapons({Weapon{}}).build(); // the player is no enemy
    ecs::Entity unplaced = registry.create();
    registry.emplace<WeaponsComponent>(unplaced);
    std::map<ecs::Entity, float> timers;
    initEnemyFireTimers(timers);
    for (ecs::Entity e : {a, b}) {
        ASSERT_TRUE(timers.count(e));
        EXPECT_FLOAT_EQ(timers[e], static_cast<float>(ecs::toIntegral(e)));
    }
    EXPECT_EQ(timers.size(), 2u) << "neither the player nor an enemy without location";
}

// The camera target is at (10,0,0) and the enemy at (10,0,50), exactly 50 apart, which still
// counts as in range. 7 + 0.016 is past the two-second mark, so the enemy fires and the timer
// drops to 0. Then 1.0 + 0.9 gives 1.9, which does not fire. Adding 0.1 reaches 2, which fires and
// resets the timer again.
TEST_F(App, AnEnemyInRangeFiresAtOnceThenEveryTwoSeconds) {
    world.getCamera()->target = glm::translate(glm::mat4(1.0f), glm::vec3(10, 0, 0));
    ecs::Entity enemy = enemyAt(10, 0, 50); // exactly 50 away
    std::map<ecs::Entity, float> timers{{enemy, 7.0f}};
    updateEnemyFire(timers, 0.016f);
    EXPECT_FLOAT_EQ(timers[enemy], 0.0f) << "fires in the first frame within range";
    updateEnemyFire(timers, 1.0f);
    updateEnemyFire(timers, 0.9f);
    EXPECT_FLOAT_EQ(timers[enemy], 1.9f);
    updateEnemyFire(timers, 0.1f);
    EXPECT_FLOAT_EQ(timers[enemy], 0.0f);
}

// At 50.5 the enemy is out of range. A missing map entry starts at 0 and keeps counting without
// firing: 1.5 + 1.5 = 3. After a move to (0,30,0), 30 away, the next step brings it to 3.5, so it
// fires at once and resets to 0.
TEST_F(App, AnEnemyOutOfRangeKeepsCountingAndFiresOnArrival) {
    world.getCamera()->target = glm::mat4(1.0f);
    ecs::Entity enemy = enemyAt(0, 0, 50.5f);
    std::map<ecs::Entity, float> timers;
    updateEnemyFire(timers, 1.5f); // enters with 0
    updateEnemyFire(timers, 1.5f);
    EXPECT_FLOAT_EQ(timers[enemy], 3.0f);
    registry.get<LocationComponent>(enemy).globalTransform = glm::translate(glm::mat4(1.0f), glm::vec3(0, 30, 0));
    updateEnemyFire(timers, 0.5f);
    EXPECT_FLOAT_EQ(timers[enemy], 0.0f);
}

// With neither end flag set, advanceEndTimers returns false and leaves both timers untouched,
// however large the step.
TEST_F(App, EndTimersRunOnlyOnceTheGameIsOver) {
    EXPECT_FALSE(advanceEndTimers(30.0f));
    EXPECT_FLOAT_EQ(closeTimer, 20.0f);
    EXPECT_FLOAT_EQ(fireworkTimer, 0.5f);
}

// After a win the firework timer counts down. 0.5 − 0.25 = 0.25; the next 0.25 reaches 0,
// launches, and rearms to 2; then 2 − 1.5 = 0.5. The close timer takes the same steps: 20 − 2 =
// 18.
TEST_F(App, AfterAWinFireworksComeAtHalfASecondThenEveryTwo) {
    gameWon = true;
    EXPECT_FALSE(advanceEndTimers(0.25f));
    EXPECT_FLOAT_EQ(fireworkTimer, 0.25f);
    EXPECT_FALSE(advanceEndTimers(0.25f));
    EXPECT_FLOAT_EQ(fireworkTimer, 2.0f) << "launched at 0 and rearmed";
    EXPECT_FALSE(advanceEndTimers(1.5f));
    EXPECT_FLOAT_EQ(fireworkTimer, 0.5f);
    EXPECT_FLOAT_EQ(closeTimer, 18.0f);
}

// Twenty one-second steps bring the close timer to exactly 0 and still return false. Only going
// below zero asks for the window to close.
TEST_F(App, TheWindowClosesOnceTwentySecondsOfFrameTimeHavePassed) {
    gameWon = true;
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(advanceEndTimers(1.0f)) << i;
    EXPECT_FLOAT_EQ(closeTimer, 0.0f);
    EXPECT_TRUE(advanceEndTimers(0.01f)) << "below 0, not at 0";
}

// A loss runs the close timer (20 − 1 = 19) but never the fireworks.
TEST_F(App, ALossHasNoFireworks) {
    playerDead = true;
    EXPECT_FALSE(advanceEndTimers(1.0f));
    EXPECT_FLOAT_EQ(fireworkTimer, 0.5f);
    EXPECT_FLOAT_EQ(closeTimer, 19.0f);
}

// Level files are read from the working folder; an empty one has none.
class NoLevelFiles {
public:
    // The temporary folder's name includes the process id, so separate test processes never share
    // it. The destructor returns to the previous working folder before removing the temporary one.
    NoLevelFiles()
        : previous(std::filesystem::current_path()),
          folder(std::filesystem::temp_directory_path() / ("klav_no_levels_" + std::to_string(getpid()))) {
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
    }
    ~NoLevelFiles() {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }

private:
    std::filesystem::path previous;
    std::filesystem::path folder;
};

// startLevel stores the given settings as the registry's single SettingsComponent, and World
// returns it unchanged, including a refresh rate of 0.
TEST_F(App, StartLevelStoresTheSettings) {
    NoLevelFiles noLevels;
    SettingsComponent settings;
    settings.width = 640;
    settings.height = 480;
    settings.refreshRate = 0;
    EXPECT_TRUE(startLevel(settings));
    EXPECT_EQ(registry.size<SettingsComponent>(), 1u);
    EXPECT_EQ(world.getSettings().width, 640);
    EXPECT_EQ(world.getSettings().refreshRate, 0);
}

// With no level file to read, startLevel still succeeds and leaves two entities, and the empty
// world is won. Outside a frame, loadLevel runs at once instead of staying pending.
TEST_F(App, WithoutLevelFilesTheWorldStaysEmptyAndIsWon) {
    NoLevelFiles noLevels;
    ASSERT_TRUE(startLevel(SettingsComponent{}));
    EXPECT_EQ(registry.alive(), 2u) << "only the time and settings entities";
    checkGameOver();
    EXPECT_TRUE(gameWon);
    loadLevel("level1");
    EXPECT_FALSE(levelLoadPending()) << "outside a frame a load runs at once";
    EXPECT_EQ(registry.alive(), 2u);
}

// Two listeners and one entity without handlers. Each event reaches both listeners, so two events
// make four calls. The order between the two listeners is not asserted; only that the first call
// is the press and the last is the release.
TEST_F(App, KeyEventsReachEveryHandlerWithTheirAction) {
    ecs::Entity a = listener();
    ecs::Entity b = listener();
    EntityBuilder(&registry).build(); // no handlers
    keyCallback(nullptr, GLFW_KEY_7, 16, GLFW_PRESS, GLFW_MOD_SHIFT);
    keyCallback(nullptr, GLFW_KEY_7, 16, GLFW_RELEASE, 0);
    ASSERT_EQ(calls.size(), 4u);
    int pressesOfA = 0;
    for (const Call& c : calls) {
        EXPECT_EQ(c.what, "key");
        EXPECT_TRUE(c.entity == a || c.entity == b);
        EXPECT_EQ(c.args[0], GLFW_KEY_7);
        EXPECT_EQ(c.args[1], 16);
        if (c.entity == a && c.args[2] == GLFW_PRESS) ++pressesOfA;
    }
    EXPECT_EQ(pressesOfA, 1);
    EXPECT_EQ(calls[0].args[2], GLFW_PRESS);
    EXPECT_EQ(calls[0].args[3], GLFW_MOD_SHIFT);
    EXPECT_EQ(calls[3].args[2], GLFW_RELEASE);
}

// Replacing the component with a default one leaves every handler null, and the callbacks must
// then call nothing for that entity.
TEST_F(App, HandlersSetToNullAreSkipped) {
    ecs::Entity e = listener();
    registry.get<UserInputComponent>(e) = UserInputComponent{};
    keyCallback(nullptr, GLFW_KEY_X, 0, GLFW_PRESS, 0);
    mouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
    scrollCallback(nullptr, 1, 1);
    charCallback(nullptr, 'x');
    EXPECT_TRUE(calls.empty());
}

// F9 flips visible and the apostrophe flips consoleVisible, only on GLFW_PRESS. Repeat and release
// change neither, yet the listener still receives all five key events.
TEST_F(App, F9AndApostropheFlipTheOverlayOnPressOnly) {
    ecs::Entity overlay = hud();
    listener();
    keyCallback(nullptr, GLFW_KEY_F9, 0, GLFW_PRESS, 0);
    keyCallback(nullptr, GLFW_KEY_APOSTROPHE, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(registry.get<HudComponent>(overlay).visible);
    EXPECT_TRUE(registry.get<HudComponent>(overlay).consoleVisible);
    keyCallback(nullptr, GLFW_KEY_F9, 0, GLFW_REPEAT, 0);
    keyCallback(nullptr, GLFW_KEY_APOSTROPHE, 0, GLFW_RELEASE, 0);
    EXPECT_FALSE(registry.get<HudComponent>(overlay).visible);
    EXPECT_TRUE(registry.get<HudComponent>(overlay).consoleVisible);
    keyCallback(nullptr, GLFW_KEY_F9, 0, GLFW_PRESS, 0);
    EXPECT_TRUE(registry.get<HudComponent>(overlay).visible);
    EXPECT_EQ(calls.size(), 5u) << "handlers see every event, whatever its effect";
}

class Backspace : public App {
protected:
    // Only bodies the physics core made are ever touched; the level clear frees this one.
    void SetUp() override {
        // The body is made through the physics core for a fresh registry entity, so TearDown's
        // level clear frees it along with the rest.
        App::SetUp();
        body = PhysicsCore::instance().createBodyFromShape(&shape, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0.5f, 0.5f,
                                                           registry.create());
        ASSERT_NE(body, nullptr);
    }
    // A player whose PhysicsComponent holds the fixture's body, with propulsion at 0.8 so the
    // reset to 0 can be seen.
    ecs::Entity vesselWithBody() {
        ecs::Entity e = EntityBuilder(&registry).player().build();
        PhysicsComponent physics;
        physics.actor = body;
        physics.propulsionPower = 0.8f;
        registry.emplace_or_replace<PhysicsComponent>(e, physics);
        return e;
    }
    // Position (1,2,3) and nonzero velocities make both the stop and the kept origin visible after
    // Backspace.
    void pose(btQuaternion rotation) {
        body->setWorldTransform(btTransform(rotation, btVector3(1, 2, 3)));
        body->setLinearVelocity(btVector3(4, 5, 6));
        body->setAngularVelocity(btVector3(1, 1, 1));
    }

    // The body refers to this shape. The shape belongs to the fixture, so it still exists when
    // TearDown's level clear frees the body.
    btSphereShape shape{1.0f};
    btRigidBody* body = nullptr;
};

// Backspace zeroes both velocities and the propulsion and keeps the origin. It removes the z
// component of the rotation quaternion and normalises the rest: (0.1,0.2,0.3,0.9) becomes
// (0.1,0.2,0,0.9) normalised. The comparison is up to sign, since q and −q are the same rotation.
TEST_F(Backspace, StopsTheVesselAndLevelsItsRoll) {
    ecs::Entity vessel = vesselWithBody();
    pose(btQuaternion(0.1f, 0.2f, 0.3f, 0.9f).normalized());
    keyCallback(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
    EXPECT_EQ(body->getLinearVelocity(), btVector3(0, 0, 0));
    EXPECT_EQ(body->getAngularVelocity(), btVector3(0, 0, 0));
    btQuaternion q = body->getWorldTransform().getRotation();
    btQuaternion expected = btQuaternion(0.1f, 0.2f, 0.0f, 0.9f).normalized();
    EXPECT_NEAR(q.z(), 0.0f, 1e-6f);
    EXPECT_NEAR(q.length(), 1.0f, 1e-5f);
    EXPECT_NEAR(std::abs(q.dot(expected)), 1.0f, 1e-5f);
    EXPECT_EQ(body->getWorldTransform().getOrigin(), btVector3(1, 2, 3));
    EXPECT_FLOAT_EQ(registry.get<PhysicsComponent>(vessel).propulsionPower, 0.0f);
}

// A half turn about z has only a z component, so dropping it leaves nothing to normalise. An
// upright result with |w| = 1 and no NaN is expected instead.
TEST_F(Backspace, AHalfTurnAboutZBecomesUpright) {
    vesselWithBody();
    pose(btQuaternion(0, 0, 1, 0));
    keyCallback(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
    btQuaternion q = body->getWorldTransform().getRotation();
    EXPECT_NEAR(std::abs(q.w()), 1.0f, 1e-6f);
    EXPECT_FALSE(std::isnan(q.x()) || std::isnan(q.y()) || std::isnan(q.z()) || std::isnan(q.w()));
}

// Backspace needs both a player and a body. The bodiless player keeps its 0.5 propulsion, and the
// non-player's body keeps its velocity of (4,5,6).
TEST_F(Backspace, LeavesEntitiesWithoutBodyOrNotPlayersAlone) {
    ecs::Entity vessel = EntityBuilder(&registry).player().build();
    PhysicsComponent noBody;
    noBody.propulsionPower = 0.5f;
    registry.emplace_or_replace<PhysicsComponent>(vessel, noBody);
    ecs::Entity other = EntityBuilder(&registry).build();
    PhysicsComponent physics;
    physics.actor = body;
    registry.emplace_or_replace<PhysicsComponent>(other, physics);
    pose(btQuaternion(0, 0, 0, 1));
    keyCallback(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
    EXPECT_FLOAT_EQ(registry.get<PhysicsComponent>(vessel).propulsionPower, 0.5f);
    EXPECT_EQ(body->getLinearVelocity(), btVector3(4, 5, 6));
}

// Only the right button changes rightMouseDown, so a left release leaves it set. All three events
// still reach the handler with their button, action and modifiers.
TEST_F(App, TheRightButtonHeldIsRemembered) {
    ecs::Entity e = listener();
    mouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_TRUE(rightMouseDown);
    mouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
    EXPECT_TRUE(rightMouseDown);
    mouseButtonCallback(nullptr, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, GLFW_MOD_CONTROL);
    EXPECT_FALSE(rightMouseDown);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].what, "mouse");
    EXPECT_EQ(calls[2].entity, e);
    EXPECT_EQ(calls[2].args[0], GLFW_MOUSE_BUTTON_RIGHT);
    EXPECT_EQ(calls[2].args[1], GLFW_RELEASE);
    EXPECT_EQ(calls[2].args[2], GLFW_MOD_CONTROL);
}

// Scroll offsets arrive unchanged, and a character arrives as its code point value.
TEST_F(App, ScrollAndCharactersReachTheHandlers) {
    ecs::Entity e = listener();
    scrollCallback(nullptr, 0.5, -2.0);
    charCallback(nullptr, 0x00E9);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].what, "scroll");
    EXPECT_EQ(calls[0].entity, e);
    EXPECT_EQ(calls[0].args, (std::vector<double>{0.5, -2.0}));
    EXPECT_EQ(calls[1].what, "char");
    EXPECT_EQ(calls[1].args[0], 0xE9);
}

// What a console line can do from inside a handler: destroy an entity whose handlers have
// not run yet, and make a new one (which takes the destroyed one's index).
ecs::Entity victim{};
// Runs during key dispatch. It destroys the victim before the victim's own handler is reached,
// then builds a new key listener that takes the victim's index.
void destroyTheVictim(ecs::Entity e, int, int, int, int) {
    calls.push_back({"destroyer", e, {}});
    ecs::Registry& registry = World::instance().getRegistry();
    registry.destroy(victim);
    EntityBuilder(&registry).userInput(recordKey, nullptr, nullptr, nullptr, nullptr).build();
}

// Exactly two calls, destroyer then other: the destroyed victim's handler must not run. The
// listener created inside the callback is not called for the same event either.
TEST_F(App, NoHandlerRunsOnAnEntityThatAnEarlierHandlerDestroyed) {
    victim = listener();
    ecs::Entity other = listener();
    // Added last, so its handler runs first.
    ecs::Entity destroyer =
        EntityBuilder(&registry).userInput(destroyTheVictim, nullptr, nullptr, nullptr, nullptr).build();
    keyCallback(nullptr, GLFW_KEY_K, 0, GLFW_PRESS, 0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].entity, destroyer);
    EXPECT_EQ(calls[1].entity, other);
    EXPECT_FALSE(registry.valid(victim));
}

} // namespace
