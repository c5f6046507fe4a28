// The game as a player starts it: window, title and size from the settings, Escape, the
// missing settings file, and the empty world that is won at once and closes by itself.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using e2e::Game;

const std::string missingSettingsMessage = "ERROR: Failed to load 'assets/settings.ini'. Using default values instead.";

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// level1 does not end by itself; a sanitizer build on a busy machine may still be loading
// the level when the key arrives, and handles it with its first frame.
void quitWithEscape(Game& game) {
    ASSERT_TRUE(game.focus());
    ASSERT_TRUE(game.key("Escape"));
    EXPECT_EQ(game.waitForExit(e2e::patience), 0) << game.stderrText();
}

TEST(GameWindow, TitleAndSizeComeFromTheSettings) {
    Game game;
    game.writeFile("assets/settings.ini", "[window]\nwidth = 640\nheight = 480\ntitle = Test Title\n");
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow("Test Title"), "") << game.stdoutText() << game.stderrText();
    EXPECT_EQ(game.windowName(), "Test Title");
    auto geometry = game.windowGeometry();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 640);
    EXPECT_EQ(geometry->height, 480);
    quitWithEscape(game);
    EXPECT_EQ(game.stdoutText().find("ERROR: Failed to load"), std::string::npos);
}

TEST(GameWindow, EscapeEndsTheGameWithStatusZero) {
    Game game;
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    quitWithEscape(game);
}

TEST(GameWindow, WithoutSettingsFileTheDefaultsAreUsedAndSaidSo) {
    Game game;
    game.removeFile("assets/settings.ini");
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow("KLAV 2021"), "") << game.stderrText();
    auto geometry = game.windowGeometry();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 800);
    EXPECT_EQ(geometry->height, 800);
    quitWithEscape(game);
    std::string out = game.stdoutText();
    EXPECT_EQ(firstLine(out), missingSettingsMessage);
    EXPECT_EQ(out.rfind(missingSettingsMessage + "\n", 0), 0u);
    EXPECT_EQ(out.find(missingSettingsMessage, 1), std::string::npos) << "printed more than once";
}

TEST(GameWindow, NonsenseSettingsStillGiveAUsableWindow) {
    Game game;
    game.writeFile("assets/settings.ini",
                   "[window]\nwidth = 0\nheight = -480\nrefresh_rate = 0\nbrightness = nan\n"
                   "[camera]\nfov = wide\nnear = -1\nfar = 0\n");
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow("KLAV 2021"), "") << game.stderrText();
    auto geometry = game.windowGeometry();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->width, 800);
    EXPECT_EQ(geometry->height, 800);
    quitWithEscape(game);
}

// Without level1.json the loader reports the empty document, which the schema rejects, and
// builds nothing.
TEST(GameWindow, AnEmptyWorldIsWonAndTheWindowClosesByItself) {
    Game game;
    game.removeFile("assets/levels/level1.json");
    ASSERT_TRUE(game.start());
    auto started = std::chrono::steady_clock::now();
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    // Twenty seconds of frame time; frame time never runs ahead of the clock, so the
    // window cannot be gone much sooner. The upper bound only keeps a hung game from
    // hanging the test.
    EXPECT_EQ(game.waitForExit(e2e::patience), 0) << game.stderrText();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_EQ(game.stderrText(),
              "JSON parse error: The document is empty. at 0"
              "Invalid element: #\n"
              "Type of error:   type\n"
              "Schema element:  #\n");
}

TEST(GameWindow, SwitchKeysReachTheGame) {
    Game game;
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    ASSERT_TRUE(game.focus());
    ASSERT_TRUE(game.key("F10"));
    ASSERT_TRUE(game.key("F8"));
    ASSERT_TRUE(game.key("F10"));
    quitWithEscape(game);
    std::string out = game.stdoutText();
    std::string expected = "Bloom is now disabled\nView Frustum Culling is now disabled\nBloom is now enabled\n";
    EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// The scene's clear colour as the window shows it: pure red, (1, 0, 0), through the
// composite's tone map (Narkowicz's ACES fit: 2.54 / 3.16 = 0.804) and gamma 2.2
// (0.804 ^ (1 / 2.2) = 0.906 of 255), so red 231. The fireworks' bloom spreads a faint
// glow far over it that lifts green and blue by some tens, red by a few at most; green and
// blue are only kept well below red.
constexpr int shownClearRed = 231;
constexpr int clearRedTolerance = 3;

bool isClearColour(const std::array<int, 3>& rgb) {
    return std::abs(rgb[0] - shownClearRed) <= clearRedTolerance && rgb[1] < 64 && rgb[2] < 64;
}

// The share of a grid of points over the whole picture (every 16th pixel each way) that
// show the clear colour.
double clearColourShare(const e2e::Image& image) {
    int points = 0;
    int clear = 0;
    for (int y = 8; y < image.height; y += 16) {
        for (int x = 8; x < image.width; x += 16) {
            ++points;
            if (isClearColour(image.at(x, y))) ++clear;
        }
    }
    return points > 0 ? static_cast<double>(clear) / points : 0.0;
}

// An empty world has nothing to draw, so the scene's clear colour fills the window. But it
// is won at once, and from half a second on fireworks burst around the camera's target and
// may light any pixel, the centre most of all; their sparks cover a few hundredths of the
// window at a time. So the test waits for a picture that shows the clear colour over
// nearly all of the window, and judges the last one it saw if the game closes first. A
// picture drawn into a part of the window only, or not the game's, shows far less.
// The share of the clear colour in the nearly-clear picture the game shows, or in the last one
// it showed before it closed; size holds that picture's size.
double clearShareOfTheEmptyWorld(Game& game, std::array<int, 2>& size) {
    // In the game's own folder: a test run beside this one has a picture of its own.
    const std::filesystem::path png = game.workDir() / "window.png";
    if (!game.waitForPicture(png)) return 0.0;
    std::optional<e2e::Image> first = game.readImage(png);
    if (!first) return 0.0;
    constexpr double nearlyAll = 0.9;
    e2e::Image seen = std::move(*first);
    if (clearColourShare(seen) < nearlyAll) {
        e2e::Image later;
        game.waitForImage(
            png, [&](const e2e::Image& image) { return clearColourShare(image) >= nearlyAll; }, later);
        if (!later.rgb.empty()) seen = std::move(later);
    }
    size = {seen.width, seen.height};
    const double share = clearColourShare(seen);
    if (share < nearlyAll) {
        // Kept for a look, as the last picture read.
        std::error_code ignored;
        std::filesystem::copy_file(png, std::string(KLAV_BINARY_DIR) + "/e2e_window.png",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    return share;
}

TEST(GameWindow, ScreenshotOfTheWindow) {
    Game game;
    game.removeFile("assets/levels/level1.json");
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    std::array<int, 2> size{};
    EXPECT_GE(clearShareOfTheEmptyWorld(game, size), 0.9) << "of the window shows the clear colour";
    EXPECT_EQ(size, (std::array<int, 2>{1280, 720}));
    // The won game closes by itself twenty seconds after its first frame, perhaps before
    // Escape comes; either way it ends with status 0.
    game.key("Escape");
    EXPECT_EQ(game.waitForExit(e2e::patience), 0) << game.stderrText();
    EXPECT_EQ(game.stdoutText().find("ERROR"), std::string::npos) << game.stdoutText();
}

// A full-screen window takes the screen's only mode, which is not the size the settings ask
// for: the picture must still fill it, not a 1280 x 720 corner of it.
TEST(GameWindow, FullScreenOnAScreenOfAnotherSizeFillsTheScreen) {
    Game game;
    game.setScreen("1600x1200x24");
    game.setPointerStart(800, 600);
    game.removeFile("assets/levels/level1.json");
    std::string settings = e2e::readFile(game.assetsDir() / "settings.ini");
    const std::size_t windowed = settings.find("fullscreen = false");
    ASSERT_NE(windowed, std::string::npos);
    settings.replace(windowed, 18, "fullscreen = true");
    game.writeFile("assets/settings.ini", settings);
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    std::array<int, 2> size{};
    EXPECT_GE(clearShareOfTheEmptyWorld(game, size), 0.9) << "of the screen shows the clear colour";
    EXPECT_EQ(size, (std::array<int, 2>{1600, 1200}));
    game.key("Escape");
    EXPECT_EQ(game.waitForExit(e2e::patience), 0) << game.stderrText();
    EXPECT_EQ(game.stdoutText(),
              "ERROR: The window shows 1600 x 1200 pixels, not the 1280 x 720 the settings ask for. "
              "Using 1600 x 1200 instead.\n");
}

struct NoWindowCase {
    const char* display;
    const char* environment;
    const char* reason; // the start of the windowing library's own line
};

class NoWindow : public ::testing::TestWithParam<NoWindowCase> {};

// Over a remote shell, or with a driver too old: the game says why it cannot go on, and
// fails.
TEST_P(NoWindow, TheGameSaysWhyAndEndsWithAFailure) {
    const NoWindowCase c = GetParam();
    Game game;
    std::unique_ptr<e2e::Xvfb> server;
    std::string display = c.display;
    if (display == "server") {
        server = std::make_unique<e2e::Xvfb>(game.workDir() / "xvfb.log");
        ASSERT_TRUE(server->ok());
        display = server->display();
    }
    if (*c.environment != '\0') game.setEnvironment(c.environment);
    ASSERT_TRUE(game.startWithoutServer(display));
    EXPECT_EQ(game.waitForExit(e2e::patience), 1);
    const std::string err = game.stderrText();
    EXPECT_EQ(err.rfind(std::string("[ERROR] ") + c.reason, 0), 0u) << err;
    const std::string last =
        "ERROR: The game window could not be opened. The game needs a display with OpenGL 4.3 core.\n";
    ASSERT_GE(err.size(), last.size()) << err;
    EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
    EXPECT_EQ(game.stdoutText(), "");
}

INSTANTIATE_TEST_SUITE_P(Starts, NoWindow,
                         ::testing::Values(NoWindowCase{"", "", "X11: The DISPLAY environment variable is missing"},
                                           NoWindowCase{":9999", "", "X11: Failed to open display :9999"},
                                           NoWindowCase{"garbage", "", "X11: Failed to open display garbage"},
                                           NoWindowCase{"server", "MESA_GL_VERSION_OVERRIDE=4.2",
                                                        "GLX: Failed to create context"}));

} // namespace
