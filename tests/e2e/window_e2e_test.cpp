// The game as a player starts it: window, title and size from the settings, Escape, the
// missing settings file, and the empty world that is won at once and closes by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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

TEST(GameWindow, ScreenshotOfTheWindow) {
    Game game;
    game.removeFile("assets/levels/level1.json");
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    std::string png = std::string(KLAV_BINARY_DIR) + "/e2e_window.png";
    ASSERT_TRUE(game.waitForPicture(png));
    auto size = game.runOnDisplay({"identify", "-format", "%w %h", png});
    EXPECT_EQ(size.out, "1280 720");
    // Nothing to draw in an empty world: the scene's red clear colour fills the window.
    auto centre = game.pixelAt(png, 640, 360);
    ASSERT_TRUE(centre);
    EXPECT_GT((*centre)[0], 128);
    EXPECT_LT((*centre)[1], 64);
    EXPECT_LT((*centre)[2], 64);
    // The won game closes by itself twenty seconds after its first frame, perhaps before
    // Escape comes; either way it ends with status 0.
    game.key("Escape");
    EXPECT_EQ(game.waitForExit(e2e::patience), 0) << game.stderrText();
}

} // namespace
