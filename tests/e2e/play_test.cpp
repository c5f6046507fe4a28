// Play-throughs of the real game: level1 as it starts, a won and a lost level, the Lua
// console and the wheel. The overlay's texts are read back through the console, with a few
// probe functions added to the start-up script of the test's own copy of the assets.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using e2e::Game;
using e2e::Image;
using e2e::patience;

// No W, A, S or D in their names: what is typed into the console reaches the vessel too.
const std::string probes = R"(
function hpline()
    local text = ""
    registry:runtime_view(HudComponent):each(function(e) text = registry:get(e, HudComponent).health end)
    return text
end
function engine()
    local text = ""
    registry:runtime_view(HudComponent):each(function(e) text = registry:get(e, HudComponent).enginePower end)
    return text
end
-- Explosions and fireworks: drawn and placed, but nothing else.
function effect()
    local n = 0
    registry:runtime_view(RenderComponent, LocationComponent):each(function(e)
        if not registry:has(e, NameComponent) and not registry:has(e, HudComponent)
            and not registry:has(e, HealthComponent) then n = n + 1 end
    end)
    return n
end
-- Removes the explosions there are once the game is won, so that every spark seen after it
-- belongs to a firework; what World does itself with a finished one.
function purge()
    if hpline() ~= "You win!" then return 0 end
    local gone = {}
    registry:runtime_view(RenderComponent, LocationComponent):each(function(e)
        if not registry:has(e, NameComponent) and not registry:has(e, HudComponent)
            and not registry:has(e, HealthComponent) then gone[#gone + 1] = e end
    end)
    for _, e in ipairs(gone) do registry:destroy(e) end
    return #gone
end
-- The overlay's frame rate, as "FPS: 12".
function hz()
    local text = ""
    registry:runtime_view(HudComponent):each(function(e) text = registry:get(e, HudComponent).fps end)
    return text
end
function count()
    local n = 0
    registry:runtime_view(NameComponent):each(function(e) n = n + 1 end)
    return n
end
)";

void addProbes(const Game& game) {
    game.writeFile("assets/lua/functions.lua", e2e::readFile(game.assetsDir() / "lua/functions.lua") + probes);
}

// Starts the game and waits for its first picture, with keyboard focus.
void startAndFocus(Game& game, const std::string& png) {
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    ASSERT_TRUE(game.waitForPicture(png)) << game.stderrText();
    ASSERT_TRUE(game.focus());
}

std::string png(const std::string& name) { return std::string(KLAV_BINARY_DIR) + "/e2e_" + name + ".png"; }

struct Box {
    int x0, y0, x1, y1;
    bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// Pixels that pass the test, inside the box or outside it.
int countPixels(const Image& image, bool (*test)(int, int, int), Box box, bool inside) {
    int n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (box.holds(x, y) != inside) continue;
            const auto [r, g, b] = image.at(x, y);
            if (test(r, g, b)) ++n;
        }
    return n;
}

// In the shipped 1280 x 720 window: where the vessel is drawn from the start view, and the
// sky above the floor's horizon.
constexpr Box vesselBox{560, 380, 720, 540};
constexpr Box belowHorizon{0, 330, 1280, 720};

bool yellow(int r, int g, int b) { return r > 170 && g > 130 && b < 110; }
// Lit spikes, green and grey bodies: anything with green in it, which the red world has not.
bool greenish(int, int g, int) { return g >= 70; }
// A red blood cell's shading against the pure red clear colour.
bool cellRed(int r, int g, int b) { return r > 100 && r <= 225 && g < 70 && b >= 14 && b <= 80; }
// Particles: near white.
bool pale(int r, int g, int b) { return r > 200 && g > 150 && b > 120; }

int paleOutsideVessel(const Image& image) { return countPixels(image, pale, vesselBox, false); }

int promptPixels(Game& game, const std::string& file) {
    auto image = game.readImage(file);
    return image ? e2e::consolePromptPixels(*image) : -1;
}

// The apostrophe shows the console line; the overlay takes the switch over at its next
// update, and keys typed before that are not the console's. True once the prompt is drawn.
bool showConsole(Game& game, const std::string& file) {
    Image seen;
    return game.key("apostrophe") && game.waitForImage(file, e2e::consolePromptShown, seen);
}

// The lines a console line printed: everything after what stdout held before it.
std::string consoleResult(Game& game, const std::string& code, const std::string& expectEnd = "\n") {
    const std::size_t before = game.stdoutText().size();
    if (!game.consoleLine(code)) return "(could not type)";
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline && game.running()) {
        const std::string out = game.stdoutText();
        if (out.size() > before && out.back() == expectEnd.back()) return out.substr(before);
        std::this_thread::sleep_for(100ms);
    }
    return game.stdoutText().substr(before);
}

// Asks for the overlay's health line until it reads text; the other results of the last
// question come along (the probe's further return values). Each question waits for its
// answer, and the next follows at once: what comes with the end lasts only seconds.
bool waitForHealthLine(Game& game, const std::string& text, const std::string& more, std::string& answer) {
    const auto deadline = Clock::now() + patience;
    while (Clock::now() < deadline && game.running()) {
        answer = consoleResult(game, "return hpline()" + more);
        if (answer.rfind(text + "\n", 0) == 0) return true;
    }
    return false;
}

TEST(Play, Level1StartsQuietlyWithTheVesselCellsAndVirusesInView) {
    Game game;
    const std::string picture = png("level1_start");
    startAndFocus(game, picture);
    // The yellow vessel right below the cross-hair, seen from behind; cells above the
    // floor's horizon; viruses anywhere but on the vessel. The first pictures may come before
    // all of that is drawn, so pictures are taken until one shows it.
    const auto vessel = [](const Image& image) { return countPixels(image, yellow, vesselBox, true); };
    const auto cells = [](const Image& image) { return countPixels(image, cellRed, belowHorizon, false); };
    const auto viruses = [](const Image& image) { return countPixels(image, greenish, vesselBox, false); };
    Image image;
    game.waitForImage(
        picture, [&](const Image& seen) { return vessel(seen) > 500 && cells(seen) > 2000 && viruses(seen) > 300; },
        image);
    // Whatever the frames so far reported has been written by now.
    EXPECT_EQ(game.stderrText(), "");
    // tools/readme_screenshot.sh asks for this picture for the README.
    if (const char* copy = std::getenv("KLAV_SCREENSHOT"))
        std::filesystem::copy_file(picture, copy, std::filesystem::copy_options::overwrite_existing);

    ASSERT_EQ(image.width, 1280);
    ASSERT_EQ(image.height, 720);
    EXPECT_GT(vessel(image), 500);
    EXPECT_GT(cells(image), 2000);
    EXPECT_GT(viruses(image), 300);

    ASSERT_TRUE(game.key("Escape"));
    EXPECT_EQ(game.waitForExit(patience), 0) << game.stderrText();
}

// Straight ahead of the vessel where a torpedo from the start view flies: the shot leaves
// the muzzle (-0.5, -0.5, 3) tilted down by the camera's 11.25 degrees less 5.
const std::string oneVirusLevel = R"({
  "player_start": {"location": [0, 6, 0]},
  "enemies": [{"id": "target", "type": "virus_small", "transform": {"location": [-0.48, 5.12, 6.5]}}],
  "lights": [{"id": "sun", "type": "directional", "color": [1, 1, 1], "transform": {"rotation": [0.3, -1, 0.5]}}]
})";

TEST(Play, ATorpedoDestroysTheOnlyVirusAndTheWinEndsTheGame) {
    Game game;
    game.writeFile("assets/levels/level1.json", oneVirusLevel);
    addProbes(game);
    const std::string before = png("win_before");
    startAndFocus(game, before);
    auto start = game.readImage(before);
    ASSERT_TRUE(start);

    // Left button: the press fires nothing, the release the torpedo. Fired before anything
    // is typed: "(" is typed with the 9 key, which selects no weapon.
    const auto fired = Clock::now();
    ASSERT_TRUE(game.click(1));
    ASSERT_TRUE(showConsole(game, png("win_console")));
    // The virus's own explosion is near white too; the question that sees the win removes
    // it (and any firework already launched).
    std::string answer;
    ASSERT_TRUE(waitForHealthLine(game, "You win!", ", purge()", answer)) << answer << game.stderrText();

    // Fireworks: 0.5 s after the win, then every 2 s, an explosion around the vessel, each
    // for 3 s, until the window closes twenty seconds of frame time after the win. The game
    // counts them, and says how fast it draws.
    int fireworks = 0;
    int rate = 0;
    const auto deadline = Clock::now() + patience;
    while (fireworks == 0 && Clock::now() < deadline && game.running()) {
        answer = consoleResult(game, "return effect(), hz()");
        std::istringstream lines(answer);
        std::string count, fps;
        std::getline(lines, count);
        std::getline(lines, fps);
        fireworks = static_cast<int>(std::strtol(count.c_str(), nullptr, 10));
        if (fps.rfind("FPS: ", 0) == 0) rate = static_cast<int>(std::strtol(fps.c_str() + 5, nullptr, 10));
    }
    EXPECT_GT(fireworks, 0) << answer;

    // Their near-white sparks, in pictures until one shows them. The sparks fly at 100 a
    // second, so they are seen near the vessel only when frames come often enough; below
    // that, and should the game close first, the game's own count above has decided.
    const std::string after = png("win_fireworks");
    int mostSparks = 0;
    Image seen;
    game.waitForImage(
        after,
        [&](const Image& image) {
            mostSparks = std::max(mostSparks, paleOutsideVessel(image));
            return mostSparks > 1000;
        },
        seen);
    if (rate >= 10) {
        EXPECT_GT(mostSparks, 1000) << "at " << rate << " frames a second";
    } else if (mostSparks <= 1000) {
        std::cout << "At " << rate << " frames a second the sparks left the view between frames; " << mostSparks
                  << " near-white pixels seen.\n";
    }
    EXPECT_LT(paleOutsideVessel(*start), 200);

    // Frame time never runs ahead of the clock, so the window cannot close much less than
    // twenty seconds after the shot (a frame's time may come from before the win).
    EXPECT_EQ(game.waitForExit(patience), 0) << game.stderrText();
    EXPECT_GE(Clock::now() - fired, 15s);
    EXPECT_EQ(game.stderrText(), "");
}

// Twelve goons in a ring ahead, each firing a torpedo of 100 at once and every 2 s after:
// more than the vessel's 1000.
std::string ringOfGoons() {
    std::ostringstream level;
    level << R"({"player_start": {"location": [0, 6, 0]}, "enemies": [)";
    for (int i = 0; i < 12; ++i) {
        const double a = i * 3.14159265358979 / 6.0;
        level << (i ? ", " : "") << R"({"id": "goon)" << i
              << R"(", "type": "tinfoil_goon", "transform": {"location": [)" << 4 * std::cos(a) << ", "
              << 6 + 4 * std::sin(a) << ", " << 9 + 0.8 * i << R"(], "rotation": [0, 180, 0]}})";
    }
    // A target far behind keeps the game from being won at once.
    level << R"(, {"id": "far", "type": "virus_small", "transform": {"location": [0, 6, -40]}}], "lights": [
        {"id": "sun", "type": "directional", "color": [1, 1, 1], "transform": {"rotation": [0.3, -1, 0.5]}}]})";
    return level.str();
}

TEST(Play, AVesselShotDownIsDeadWithThreeExplosions) {
    Game game;
    game.writeFile("assets/levels/level1.json", ringOfGoons());
    addProbes(game);
    const std::string picture = png("dead");
    startAndFocus(game, picture);
    ASSERT_TRUE(showConsole(game, picture));
    std::string answer;
    // The explosions live 3 s, so they are counted in the same line that sees the loss.
    ASSERT_TRUE(waitForHealthLine(game, "You are dead.", ", effect()", answer)) << answer << game.stderrText();
    EXPECT_EQ(answer, "You are dead.\n3\n");
    // The game closes by itself twenty seconds after the loss, perhaps before Escape comes;
    // either way it ends with status 0.
    game.screenshot(picture);
    game.key("Escape");
    EXPECT_EQ(game.waitForExit(patience), 0) << game.stderrText();
}

// Square brackets, not quotes: the double quote is typed on the apostrophe key, which
// toggles the console.
TEST(Play, TheConsoleRunsLinesReportsErrorsAndReloadsTheLevel) {
    Game game;
    addProbes(game);
    const std::string hidden = png("console_hidden");
    startAndFocus(game, hidden);

    // The console line is hidden at first; the apostrophe shows its prompt.
    EXPECT_LT(promptPixels(game, hidden), 20);
    ASSERT_TRUE(showConsole(game, png("console_shown")));
    ASSERT_EQ(consoleResult(game, "return 1+1, [[x]], nil"), "2\nx\n\n");

    const std::size_t errorsBefore = game.stderrText().size();
    ASSERT_TRUE(game.consoleLine("error([[boom]])"));
    const auto deadline = Clock::now() + patience;
    while (game.stderrText().size() == errorsBefore && Clock::now() < deadline && game.running())
        std::this_thread::sleep_for(100ms);
    const std::string error = game.stderrText().substr(errorsBefore);
    EXPECT_EQ(error.rfind("LUA error: lua: error: ", 0), 0u) << error;
    EXPECT_NE(error.find("boom\n"), std::string::npos) << error;

    // The level is rebuilt from inside the console's key handler: the same named objects
    // again, none left over, and a new overlay whose console starts hidden.
    ASSERT_EQ(consoleResult(game, "return count()"), "51\n");
    ASSERT_TRUE(game.consoleLine("loadLevel([[level1]])"));
    // A new overlay takes typed characters until its first update hides its console line,
    // so the apostrophe that shows it again waits for a frame that shows it hidden.
    const std::string reloaded = png("console_reloaded");
    Image seen;
    ASSERT_TRUE(game.waitForImage(reloaded, e2e::consolePromptHidden, seen)) << game.stderrText();
    ASSERT_TRUE(showConsole(game, reloaded)) << game.stderrText();
    EXPECT_EQ(consoleResult(game, "return count(), hpline()"), "51\nHealth: 1000\n");

    ASSERT_TRUE(game.key("Escape"));
    EXPECT_EQ(game.waitForExit(patience), 0) << game.stderrText();
    EXPECT_EQ(game.stderrText().substr(errorsBefore + error.size()), "");
}

// Backspace stops the vessel and its propulsion, and the overlay says so at once, as the
// wheel's next notch shows: it counts on from 0.
TEST(Play, TheWheelSetsThePropulsionTextAndBackspaceClearsIt) {
    Game game;
    addProbes(game);
    startAndFocus(game, png("wheel"));
    ASSERT_TRUE(showConsole(game, png("wheel")));
    // Five steps up, then one down: 0.05 each.
    for (int notch = 0; notch < 5; ++notch) ASSERT_TRUE(game.click(4));
    EXPECT_EQ(consoleResult(game, "return engine()"), "Propulsion: 25%\n");
    ASSERT_TRUE(game.click(5));
    EXPECT_EQ(consoleResult(game, "return engine()"), "Propulsion: 20%\n");
    ASSERT_TRUE(game.key("BackSpace"));
    EXPECT_EQ(consoleResult(game, "return engine()"), "Propulsion: 0%\n");
    ASSERT_TRUE(game.click(4));
    EXPECT_EQ(consoleResult(game, "return engine()"), "Propulsion: 5%\n");
    ASSERT_TRUE(game.key("Escape"));
    EXPECT_EQ(game.waitForExit(patience), 0) << game.stderrText();
}

// A refresh rate of 0 leaves the rate to the monitor; the physics still steps, so the overlay
// updates: the console shows and the wheel's text appears.
TEST(Play, ARefreshRateOfZeroStillStepsThePhysics) {
    Game game;
    addProbes(game);
    std::string settings = e2e::readFile(game.assetsDir() / "settings.ini");
    const std::size_t rate = settings.find("refresh_rate = 60");
    ASSERT_NE(rate, std::string::npos);
    settings.replace(rate, 17, "refresh_rate = 0");
    game.writeFile("assets/settings.ini", settings);
    startAndFocus(game, png("rate0"));
    ASSERT_TRUE(showConsole(game, png("rate0")));
    ASSERT_TRUE(game.click(4));
    EXPECT_EQ(consoleResult(game, "return engine()"), "Propulsion: 5%\n");
    ASSERT_TRUE(game.key("Escape"));
    EXPECT_EQ(game.waitForExit(patience), 0) << game.stderrText();
    EXPECT_EQ(
        game.stdoutText().rfind("ERROR: Cannot use [window] refresh_rate = 0 in 'assets/settings.ini'. Using 60 for "
                                "the physics and the monitor's rate for the window instead.\n",
                                0),
        0u)
        << game.stdoutText();
}

} // namespace
