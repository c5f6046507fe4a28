// One frame of the game (runFrame) on the real window, World, physics and renderer: polled
// keys reaching the input handlers, no physics step once the game is over, and the cursor
// movement reaching the camera's orbit, the handlers and the pan.
#include "gl_fixture.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "core/App.h"
#include "core/EntityBuilder.h"
#include "core/FrameTiming.h"
#include "core/PhysicsCore.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "tests/e2e/x_sync.h"
#include "tests/physics/shape_mesh.h"

// From glfw3native.h, whose X11 part needs the Xrandr headers; an X Window is an XID.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace {

struct Call {
    ecs::Entity entity;
    int key;
    int scanCode;
    int action;
    int modifiers;
    bool operator==(const Call&) const = default;
};
std::vector<Call> keyCalls;
std::vector<glm::vec2> cursorCalls;

void recordKey(ecs::Entity e, int key, int scanCode, int action, int modifiers) {
    keyCalls.push_back({e, key, scanCode, action, modifiers});
}
void recordCursor(ecs::Entity, double dx, double dy) {
    cursorCalls.emplace_back(static_cast<float>(dx), static_cast<float>(dy));
}

// The fixture's hidden window serves as the game's window: its polled keys, cursor and
// buffer swap. The frame draws into the default framebuffer.
class Frame : public gltest::GlTest {
protected:
    void SetUp() override {
        gltest::GlTest::SetUp();
        handle = glfwGetCurrentContext();
        saved = {window.handle, window.keyStates, window.lastCursorX, window.lastCursorY};
        window.handle = handle;
        window.keyStates = {{GLFW_KEY_W, KeyState::Up}, {GLFW_KEY_A, KeyState::Up}, {GLFW_KEY_S, KeyState::Up},
                            {GLFW_KEY_D, KeyState::Up}, {GLFW_KEY_E, KeyState::Up}, {GLFW_KEY_Q, KeyState::Up}};
        // The cursor is then GLFW's own count, moved by nothing else on the shared display.
        glfwSetInputMode(handle, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
        double x = 0.0, y = 0.0;
        glfwGetCursorPos(handle, &x, &y);
        window.lastCursorX = static_cast<float>(x);
        window.lastCursorY = static_cast<float>(y);

        world.clearLevel();
        PhysicsCore::instance().init(SettingsComponent{});
        world.setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, 1.0f));
        gameWon = false;
        playerDead = false;
        closeTimer = 20.0f;
        fireworkTimer = 0.5f;
        rightMouseDown = false;
        keyCalls.clear();
        cursorCalls.clear();
    }
    void TearDown() override {
        for (const std::string& key : held) xdotool("keyup", key);
        glfwPollEvents();
        world.clearLevel();
        PhysicsCore::instance().release();
        world.setCamera(nullptr);
        gameWon = false;
        playerDead = false;
        rightMouseDown = false;
        glfwSetInputMode(handle, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
        glfwSetWindowShouldClose(handle, GLFW_FALSE);
        window.handle = saved.handle;
        window.keyStates = saved.keyStates;
        window.lastCursorX = saved.lastCursorX;
        window.lastCursorY = saved.lastCursorY;
        gltest::GlTest::TearDown();
    }

    // Sent to this window alone, so that no other window of the display gets them.
    bool xdotool(const std::string& action, const std::string& key) {
        const std::string command = "xdotool " + action + " --window " + std::to_string(glfwGetX11Window(handle)) +
                                    " " + key + " 2>/dev/null";
        return std::system(command.c_str()) == 0;
    }
    bool press(const std::string& key) {
        held.push_back(key);
        return xdotool("keydown", key);
    }

    ecs::Entity listener() {
        return EntityBuilder(&registry).userInput(recordKey, nullptr, nullptr, recordCursor, nullptr).build();
    }

    struct Saved {
        GLFWwindow* handle;
        std::map<int, KeyState> keyStates;
        float lastCursorX;
        float lastCursorY;
    };

    Window& window = Window::instance();
    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    GLFWwindow* handle = nullptr;
    Saved saved{};
    std::vector<std::string> held;
};

TEST_F(Frame, HeldKeysReachOnKeyAsPressedThenHeldInKeyOrder) {
    const ecs::Entity e = listener();
    ASSERT_TRUE(press("w"));
    ASSERT_TRUE(press("a"));
    ASSERT_TRUE(e2e::syncWithServer());
    // Each key's polled actions, frame by frame, until both have been seen twice.
    std::map<int, std::vector<int>> actions;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline &&
           (actions[GLFW_KEY_A].size() < 2 || actions[GLFW_KEY_W].size() < 2)) {
        keyCalls.clear();
        runFrame(window);
        for (std::size_t c = 0; c < keyCalls.size(); ++c) {
            const Call& call = keyCalls[c];
            EXPECT_EQ(call, (Call{e, call.key, 0, call.action, 0}));
            if (c > 0) {
                EXPECT_LT(keyCalls[c - 1].key, call.key); // ascending key codes: A before W
            }
            actions[call.key].push_back(call.action);
        }
    }
    const std::vector<int> pressedThenHeld = {100, 101};
    EXPECT_EQ(actions[GLFW_KEY_A], pressedThenHeld);
    EXPECT_EQ(actions[GLFW_KEY_W], pressedThenHeld);
    EXPECT_EQ(actions.size(), 2u);
}

TEST_F(Frame, KeysThatAreUpReachNoHandler) {
    listener();
    runFrame(window);
    runFrame(window);
    EXPECT_TRUE(keyCalls.empty());
}

enum class State { Playing, Won, Lost };

void PrintTo(State state, std::ostream* os) { *os << static_cast<int>(state); }

class Stepping : public Frame, public ::testing::WithParamInterface<State> {};

// The first frame after a level clear spans all the time since the clock started: here ten
// seconds, plenty for a step.
TEST_P(Stepping, NoPhysicsStepOnceTheGameIsWonOrLost) {
    glfwSetTime(10.0);
    gameWon = GetParam() == State::Won;
    playerDead = GetParam() == State::Lost;
    Model ball(new ShapeMesh(std::make_unique<btSphereShape>(0.5f)), glm::mat4(1.0f), {});
    PhysicsCore& physics = PhysicsCore::instance();
    const ecs::Entity e = registry.create();
    btRigidBody* body = physics.createActor(&ball, 0, 5, 0, 0, 0, 0, 1, 1, 1, 1, e);
    ASSERT_NE(body, nullptr);
    physics.addActor(body);
    body->setLinearVelocity(btVector3(3, 0, 0));
    registry.emplace<LocationComponent>(e);
    registry.emplace<PhysicsComponent>(e).actor = body;

    runFrame(window);
    const bool playing = GetParam() == State::Playing;
    EXPECT_EQ(physics.getStepCount(), playing ? 1u : 0u);
    EXPECT_EQ(body->getWorldTransform().getOrigin().x() > 0.0f, playing);
    // The pose copy of a stepped frame.
    EXPECT_EQ(registry.get<LocationComponent>(e).globalTransform[3].x > 0.0f, playing);
    world.clearLevel();
}

std::string stateName(const ::testing::TestParamInfo<State>& info) {
    switch (info.param) {
    case State::Playing:
        return "Playing";
    case State::Won:
        return "Won";
    case State::Lost:
        return "Lost";
    }
    return "";
}

INSTANTIATE_TEST_SUITE_P(States, Stepping, ::testing::Values(State::Playing, State::Won, State::Lost), stateName);

class Cursor : public Frame, public ::testing::WithParamInterface<bool> {};

// A movement as the window measures it between two polls: previous minus current position.
TEST_P(Cursor, MovementOrbitsTheCameraReachesTheHandlersAndPansWhileTheRightButtonIsHeld) {
    rightMouseDown = GetParam();
    listener();
    Camera expected = *world.getCamera();
    const float dx = 12.0f;
    const float dy = -7.0f;
    window.lastCursorX += dx;
    window.lastCursorY += dy;
    runFrame(window);

    expected.orbit(dy, -dx);
    if (rightMouseDown) expected.pan(dx, dy);
    const Camera& camera = *world.getCamera();
    EXPECT_FLOAT_EQ(camera.yaw, expected.yaw);
    EXPECT_FLOAT_EQ(camera.pitch, expected.pitch);
    EXPECT_FLOAT_EQ(camera.panX, expected.panX);
    EXPECT_FLOAT_EQ(camera.panY, expected.panY);
    ASSERT_EQ(cursorCalls.size(), 1u);
    EXPECT_EQ(cursorCalls[0], glm::vec2(dx, dy));

    // A still cursor: nothing moves, no handler runs.
    cursorCalls.clear();
    const Camera before = camera;
    runFrame(window);
    EXPECT_TRUE(cursorCalls.empty());
    EXPECT_EQ(camera.yaw, before.yaw);
    EXPECT_EQ(camera.panX, before.panX);
}

INSTANTIATE_TEST_SUITE_P(RightButton, Cursor, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Held" : "Up");
                         });

} // namespace

namespace {

std::vector<FramePhase> phasesSeen;
void recordPhase(FramePhase phase) { phasesSeen.push_back(phase); }

// A measuring program sees every phase of the frame, in the order the frame runs them.
TEST_F(Frame, TellsARecorderWhereEachPhaseBegins) {
    phasesSeen.clear();
    framePhaseRecorder = recordPhase;
    runFrame(window);
    framePhaseRecorder = nullptr;
    using P = FramePhase;
    const std::vector<FramePhase> expected = {P::Input,  P::Physics, P::Rules,   P::Input, P::Update,
                                              P::Shadow, P::Scene,   P::Overlay, P::Bloom, P::Composite,
                                              P::Swap,   P::Rules,   P::Done};
    EXPECT_EQ(phasesSeen, expected);
    // Without a recorder nothing is reported.
    phasesSeen.clear();
    runFrame(window);
    EXPECT_TRUE(phasesSeen.empty());
}

// Frames of a fixed length: the clock reading given takes the place of GLFW's.
TEST_F(Frame, TakesTheClockReadingItIsGiven) {
    runFrame(window, 12.5);
    EXPECT_EQ(world.getTime().elapsedTimeTotal, 12.5f);
    runFrame(window, 12.5 + 0.25);
    EXPECT_EQ(world.getTime().elapsedTimeTotal, 12.75f);
    EXPECT_FLOAT_EQ(world.getTime().elapsedTimeSinceLastFrame, 0.25f);
}

} // namespace
