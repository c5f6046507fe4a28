// F10 flips bloom and F8 view-frustum culling in the running game; each flip says so on
// standard output.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace std::chrono_literals;

// The switch messages among everything else the game printed, in order.
std::vector<std::string> switchLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Bloom is now ", 0) == 0 || line.rfind("View Frustum Culling is now ", 0) == 0)
            lines.push_back(line);
    return lines;
}

TEST(RenderSwitches, F10AndF8FlipAndAnnounce) {
    e2e::Game game;
    ASSERT_TRUE(game.start());
    ASSERT_NE(game.waitForWindow(), "") << game.stderrText();
    ASSERT_TRUE(game.focus());
    // Events are handled in order, so all four flips come before Escape ends the game.
    ASSERT_TRUE(game.key("F10"));
    ASSERT_TRUE(game.key("F10"));
    ASSERT_TRUE(game.key("F8"));
    ASSERT_TRUE(game.key("F8"));
    ASSERT_TRUE(game.key("F10"));
    ASSERT_TRUE(game.key("Escape"));
    EXPECT_EQ(game.waitForExit(e2e::patience), 0) << game.stderrText();

    const std::string out = game.stdoutText();
    EXPECT_EQ(switchLines(out), (std::vector<std::string>{
                                    "Bloom is now disabled",
                                    "Bloom is now enabled",
                                    "View Frustum Culling is now disabled",
                                    "View Frustum Culling is now enabled",
                                    "Bloom is now disabled",
                                }))
        << out;
    // Each message is a whole line of its own.
    EXPECT_NE(out.find("Bloom is now disabled\n"), std::string::npos);
    EXPECT_NE(out.find("View Frustum Culling is now enabled\n"), std::string::npos);
}

} // namespace
