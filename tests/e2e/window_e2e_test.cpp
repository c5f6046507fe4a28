// The game as a player starts it: window, title and size from the settings, Escape, the
// missing settings file, and the empty world that is won at once and closes by itself.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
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
TEST(GameWindow, ScreenshotOfTheWindow) {
    Game game;
    game.removeFile("assets/levels/level1.json");
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    // In the game's own folder: a test run beside this one has a picture of its own.
    const std::filesystem::path png = game.workDir() / "window.png";
    ASSERT_TRUE(game.waitForPicture(png));
    std::optional<e2e::Image> first = game.readImage(png);
    ASSERT_TRUE(first) << "the picture cannot be read back";
    EXPECT_EQ(first->width, 1280);
    EXPECT_EQ(first->height, 720);
    constexpr double nearlyAll = 0.9;
    e2e::Image seen = std::move(*first);
    if (clearColourShare(seen) < nearlyAll) {
        e2e::Image later;
        game.waitForImage(
            png, [&](const e2e::Image& image) { return clearColourShare(image) >= nearlyAll; }, later);
        if (!later.rgb.empty()) seen = std::move(later);
    }
    EXPECT_GE(clearColourShare(seen), nearlyAll) << "of the window shows the clear colour";
    if (HasFailure()) {
        // Kept for a look, as the last picture read.
        std::error_code ignored;
        std::filesystem::copy_file(png, std::string(KLAV_BINARY_DIR) + "/e2e_window.png",
                                   std::filesystem::copy_options::overwrite_existing, ignored);
    }
    // The won game closes by itself twenty seconds after its first frame, perhaps before
    // Escape comes; either way it ends with status 0.
    game.key("Escape");
    EXPECT_EQ(game.waitForExit(e2e::patience), 0) << game.stderrText();
}

} // namespace
