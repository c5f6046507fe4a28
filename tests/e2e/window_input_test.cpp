// The window's polled keys and cursor deltas under real X input: each test has a display
// of its own, since keyboard focus and the pointer are shared by everything on a display.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "core/Window.h"
#include "harness.h"
#include "x_sync.h"

// From glfw3native.h, whose X11 part needs the Xrandr headers; an X Window is an XID.
extern "C" unsigned long glfwGetX11Window(GLFWwindow* window);

namespace {

using namespace std::chrono_literals;

class FocusedWindow : public ::testing::Test {
protected:
    void SetUp() override {
        startDisplay();
        openWindow();
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", id}));
        // Focus captures the cursor, which moves GLFW's virtual cursor once.
        pollAfterInput();
        window->pollInput();
    }
    void startDisplay() {
        e2e::keepGlDriverLoaded();
        log = std::filesystem::temp_directory_path() / ("klav-input-xvfb-" + std::to_string(getpid()) + ".log");
        xvfb = std::make_unique<e2e::Xvfb>(log);
        ASSERT_TRUE(xvfb->ok());
        const char* old = std::getenv("DISPLAY");
        if (old != nullptr) savedDisplay = old;
        setenv("DISPLAY", xvfb->display().c_str(), 1);
    }
    void openWindow() {
        glfwTerminate();
        window = std::make_unique<Window>();
        SettingsComponent settings;
        settings.width = 200;
        settings.height = 200;
        window->create(settings, "input test");
        ASSERT_TRUE(window->isOk());
        id = std::to_string(glfwGetX11Window(window->getHandle()));
    }
    void TearDown() override {
        window.reset(); // terminates GLFW while its display still exists
        if (savedDisplay.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", savedDisplay.c_str(), 1);
        }
        xvfb.reset();
        std::filesystem::remove(log);
    }

    bool xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), "xdotool");
        return e2e::runProgram(args, xvfb->display()).status == 0;
    }
    // Polls once everything xdotool sent so far has reached this process.
    void pollAfterInput() {
        ASSERT_TRUE(e2e::syncWithServer());
        window->pollInput();
    }
    // The deltas of the first poll that sees the cursor move (GLFW may take a poll or two
    // over the motion of its own cursor warps first); zeros when none does.
    std::pair<float, float> nextMovement() {
        const auto deadline = std::chrono::steady_clock::now() + e2e::patience;
        while (std::chrono::steady_clock::now() < deadline) {
            pollAfterInput();
            if (window->cursorDeltaX != 0.0f || window->cursorDeltaY != 0.0f)
                return {window->cursorDeltaX, window->cursorDeltaY};
            std::this_thread::sleep_for(10ms);
        }
        return {0.0f, 0.0f};
    }
    KeyState state(int key) { return window->keyStates.at(key); }

    std::filesystem::path log;
    std::unique_ptr<e2e::Xvfb> xvfb;
    std::string savedDisplay;
    std::unique_ptr<Window> window;
    std::string id;
};

TEST_F(FocusedWindow, ATapBetweenPollsReadsPressedThenReleasedThenUp) {
    ASSERT_TRUE(xdotool({"key", "w"}));
    pollAfterInput();
    EXPECT_EQ(state(GLFW_KEY_W), KeyState::Pressed) << "sticky keys keep the tap";
    window->pollInput();
    EXPECT_EQ(state(GLFW_KEY_W), KeyState::Released);
    window->pollInput();
    EXPECT_EQ(state(GLFW_KEY_W), KeyState::Up);
    for (int key : {GLFW_KEY_A, GLFW_KEY_S, GLFW_KEY_D, GLFW_KEY_E, GLFW_KEY_Q}) EXPECT_EQ(state(key), KeyState::Up);
}

TEST_F(FocusedWindow, AHeldKeyReadsPressedThenHeld) {
    ASSERT_TRUE(xdotool({"keydown", "d"}));
    pollAfterInput();
    EXPECT_EQ(state(GLFW_KEY_D), KeyState::Pressed);
    window->pollInput();
    EXPECT_EQ(state(GLFW_KEY_D), KeyState::Held);
    window->pollInput();
    EXPECT_EQ(state(GLFW_KEY_D), KeyState::Held);
    ASSERT_TRUE(xdotool({"keyup", "d"}));
    // Sticky keys: a key released since the last poll reads pressed once more.
    pollAfterInput();
    EXPECT_EQ(state(GLFW_KEY_D), KeyState::Held);
    window->pollInput();
    EXPECT_EQ(state(GLFW_KEY_D), KeyState::Released);
    window->pollInput();
    EXPECT_EQ(state(GLFW_KEY_D), KeyState::Up);
}

TEST_F(FocusedWindow, TwoKeysAdvanceIndependently) {
    ASSERT_TRUE(xdotool({"keydown", "a"}));
    pollAfterInput();
    ASSERT_TRUE(xdotool({"key", "e"}));
    pollAfterInput();
    EXPECT_EQ(state(GLFW_KEY_A), KeyState::Held);
    EXPECT_EQ(state(GLFW_KEY_E), KeyState::Pressed);
    ASSERT_TRUE(xdotool({"keyup", "a"}));
}

TEST_F(FocusedWindow, MovingRightAndDownGivesNegativeDeltas) {
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "7", "5"}));
    auto [dx, dy] = nextMovement();
    EXPECT_LT(dx, 0.0f);
    EXPECT_LT(dy, 0.0f);
    window->pollInput();
    EXPECT_EQ(window->cursorDeltaX, 0.0f) << "no movement since the last poll";
    EXPECT_EQ(window->cursorDeltaY, 0.0f);

    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "-4", "-3"}));
    std::tie(dx, dy) = nextMovement();
    EXPECT_GT(dx, 0.0f);
    EXPECT_GT(dy, 0.0f);
}

// GLFW moves the captured cursor to the window's centre when the window gains focus; with
// the pointer far from there at start-up, that jump must not reach the game as a movement.
class PointerOffCentre : public FocusedWindow {
protected:
    void SetUp() override {
        startDisplay();
        ASSERT_TRUE(xdotool({"mousemove", "5", "5"}));
        openWindow();
    }
};

TEST_F(PointerOffCentre, GainingFocusIsNoMovement) {
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", id}));
    for (int i = 0; i < 4; ++i) {
        pollAfterInput();
        EXPECT_EQ(window->cursorDeltaX, 0.0f) << "poll " << i;
        EXPECT_EQ(window->cursorDeltaY, 0.0f) << "poll " << i;
    }
    ASSERT_TRUE(xdotool({"mousemove_relative", "--", "7", "0"}));
    auto [dx, dy] = nextMovement();
    EXPECT_LT(dx, 0.0f) << "movement after focus still counts";
    EXPECT_EQ(dy, 0.0f);
}

} // namespace
