// Reading the settings file: keys, defaults, letter case, the missing-file message and
// values that would leave no usable window or view.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/Settings.h"

namespace {

// Builds the exact stdout text the reader prints when it cannot open the file, including the
// trailing newline, so tests compare whole output rather than substrings.
const std::string missingMessage(const std::string& path) {
    return "ERROR: Failed to load '" + path + "'. Using default values instead.\n";
}

// Gives each test its own temporary folder and settings path, so tests never share a file and a
// missing file is the starting state.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "klav-settings-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place inside the string's buffer and returns null on
        // failure; the assertion stops the test before any path is used.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // Only the name is formed here; nothing is written until a test calls read or makes the
        // path itself.
        path = (folder / "settings.ini").string();
    }
    // remove_all deletes the folder with whatever sits at path, whether a written file or the
    // directory one test creates there.
    void TearDown() override { std::filesystem::remove_all(folder); }

    StartupSettings read(const std::string& text, std::string* printed = nullptr) {
        // The temporary stream is destroyed at the end of this statement, so the text is flushed
        // and the file closed before readSettings opens it.
        std::ofstream(path) << text;
        ::testing::internal::CaptureStdout();
        // Capture starts before the read, so every message the reader prints lands in the captured
        // text rather than on the console.
        StartupSettings settings = readSettings(path);
        std::string out = ::testing::internal::GetCapturedStdout();
        // Callers that pass no pointer ignore the output, which lets value-only tests stay short.
        if (printed != nullptr) *printed = out;
        return settings;
    }

    std::filesystem::path folder;
    std::string path;
};

// The full set of defaults; 60 is also what the aspect rule gives for the default 800 by 800
// window.
void expectDefaults(const StartupSettings& s) {
    EXPECT_EQ(s.settings.width, 800);
    EXPECT_EQ(s.settings.height, 800);
    EXPECT_FLOAT_EQ(s.fieldOfView, 60.0f);
    EXPECT_FLOAT_EQ(s.settings.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(s.settings.farPlane, 100.0f);
    EXPECT_FLOAT_EQ(s.settings.brightness, 1.0f);
    EXPECT_EQ(s.settings.refreshRate, 60);
    EXPECT_FALSE(s.settings.fullscreen);
    EXPECT_EQ(s.title, "KLAV 2021");
}

// path is never written in this test, so the reader meets a file that does not exist.
TEST_F(SettingsFile, MissingFileSaysSoAndGivesEveryDefault) {
    ::testing::internal::CaptureStdout();
    StartupSettings s = readSettings(path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), missingMessage(path));
    expectDefaults(s);
}

// The game's path is relative, so it resolves against the working directory the game is started
// in.
TEST(Settings, TheGameReadsItsOwnPath) { EXPECT_EQ(settingsPath, "assets/settings.ini"); }

TEST_F(SettingsFile, AFolderInPlaceOfTheFileCountsAsMissing) {
    // A directory now occupies the file's name; the expected output shows it is treated like an
    // absent file.
    std::filesystem::create_directory(path);
    ::testing::internal::CaptureStdout();
    StartupSettings s = readSettings(path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), missingMessage(path));
    expectDefaults(s);
}

TEST_F(SettingsFile, EmptyFileGivesDefaultsSilently) {
    std::string out;
    // An empty but existing file prints nothing, unlike a missing one, and still yields every
    // default.
    expectDefaults(read("", &out));
    EXPECT_EQ(out, "");
}

TEST_F(SettingsFile, EveryKeyIsRead) {
    std::string out;
    // Sets all ten keys in their own sections; the empty output shows none of these values is
    // judged bad.
    StartupSettings s = read(
        "[window]\nwidth = 1024\nheight = 512\nbrightness = 1.5\nrefresh_rate = 144\n"
        "fullscreen = true\ntitle = Blood Stream\n"
        "[camera]\nfov = 75.5\nnear = 0.25\nfar = 500\n",
        &out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.settings.width, 1024);
    EXPECT_EQ(s.settings.height, 512);
    EXPECT_FLOAT_EQ(s.fieldOfView, 75.5f);
    EXPECT_FLOAT_EQ(s.settings.nearPlane, 0.25f);
    EXPECT_FLOAT_EQ(s.settings.farPlane, 500.0f);
    EXPECT_FLOAT_EQ(s.settings.brightness, 1.5f);
    EXPECT_EQ(s.settings.refreshRate, 144);
    EXPECT_TRUE(s.settings.fullscreen);
    EXPECT_EQ(s.title, "Blood Stream");
}

TEST_F(SettingsFile, FieldOfViewDefaultsToSixtyTimesTheAspect) {
    // With no fov given it is 60 times width over height: 60 x 1600 / 800 = 120.
    EXPECT_FLOAT_EQ(read("[window]\nwidth = 1600\nheight = 800\n").fieldOfView, 120.0f);
    // 60 x 640 / 480 = 80, below the 180 that the very-wide test shows is refused.
    EXPECT_FLOAT_EQ(read("[window]\nwidth = 640\nheight = 480\n").fieldOfView, 60.0f * 640.0f / 480.0f);
}

TEST_F(SettingsFile, SectionAndKeyNamesIgnoreLetterCase) {
    // HEIGHT uses a colon, so the reader takes either ':' or '=' between name and value.
    StartupSettings s = read("[WINDOW]\nWidth = 320\nHEIGHT: 200\n[Camera]\nFOV = 45\n");
    EXPECT_EQ(s.settings.width, 320);
    EXPECT_EQ(s.settings.height, 200);
    EXPECT_FLOAT_EQ(s.fieldOfView, 45.0f);
}

TEST_F(SettingsFile, KeysOutsideTheirSectionAreNotSeen) {
    // width appears before any section, height under camera and fov under window, so all three
    // stay at their defaults.
    StartupSettings s = read("width = 320\n[camera]\nheight = 200\n[window]\nfov = 45\n");
    EXPECT_EQ(s.settings.width, 800);
    EXPECT_EQ(s.settings.height, 800);
    EXPECT_FLOAT_EQ(s.fieldOfView, 60.0f);
}

TEST_F(SettingsFile, LinesThatDoNotFitAreSkippedAndTheFirstIsNamed) {
    std::string out;
    StartupSettings s =
        read("; comment\n# another\nthis line is nonsense\n[window]\nwidth = 300 ; trailing\nmore nonsense\n", &out);
    EXPECT_EQ(out,
              "ERROR: Line 3 of '" + path +
                  "' is no [section], name = value or comment: \"this line is nonsense\". Such lines are skipped.\n");
    EXPECT_EQ(s.settings.width, 300);
}

TEST_F(SettingsFile, RandomBytesAreNamedPrintably) {
    std::string bytes = "\x01\xff\x1b[2J";
    // Appends 200 bytes running 0x80 to 0xE3 twice over (i % 100 gives 0 to 99), making a long
    // line made mostly of bytes above ASCII.
    for (int i = 0; i < 200; ++i) bytes += static_cast<char>(0x80 + i % 100);
    std::string out;
    expectDefaults(read(bytes + "\n", &out));
    const std::string prefix = "ERROR: Line 1 of '" + path +
                               "' is no [section], name = value or comment: \"\\x01\\xff\\x1b[2J";
    // rfind with position 0 checks only that the output starts with the prefix, in which each
    // unprintable byte appears as a \x escape.
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    // The quoted line must end in an ellipsis.
    EXPECT_NE(out.find("...\". Such lines are skipped.\n"), std::string::npos) << out;
    // Every byte the reader printed is printable ASCII or the newline, so no raw byte reaches the
    // terminal.
    for (char c : out) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << out;
}

struct BooleanCase {
    const char* text;
    bool expected;
};

// Runs the fixture once per BooleanCase, reusing its temporary file and read helper.
class FullscreenWord : public SettingsFile, public ::testing::WithParamInterface<BooleanCase> {};

TEST_P(FullscreenWord, AcceptsTheEightWordsInAnyCase) {
    // Builds a one-key file such as "[window]\nfullscreen = On\n".
    StartupSettings s = read(std::string("[window]\nfullscreen = ") + GetParam().text + "\n");
    EXPECT_EQ(s.settings.fullscreen, GetParam().expected) << GetParam().text;
}

// The last three cases are not among the eight accepted words and read as false; the bad-value
// list shows "yep" also prints a message.
INSTANTIATE_TEST_SUITE_P(Words, FullscreenWord,
                         ::testing::Values(BooleanCase{"true", true}, BooleanCase{"YES", true}, BooleanCase{"On", true},
                                           BooleanCase{"1", true}, BooleanCase{"false", false},
                                           BooleanCase{"NO", false}, BooleanCase{"off", false}, BooleanCase{"0", false},
                                           BooleanCase{"yep", false}, BooleanCase{"2", false}, BooleanCase{"", false}));

struct BadValueCase {
    const char* text;
    // What the reader says, one line for each value it replaces; each line ends in
    // " in '<path>'. Using <value> instead."
    std::vector<std::pair<const char*, const char*>> replaced;
};

// Same fixture, parameterised by a file text and the messages it must produce.
class BadValue : public SettingsFile, public ::testing::WithParamInterface<BadValueCase> {};

// Each of these would fail window creation, divide by zero or break the projection, or is
// not of its key's type; the key takes its default instead, and the reader says so.
TEST_P(BadValue, FallsBackToTheDefaultAndSaysSo) {
    std::string out;
    StartupSettings s = read(GetParam().text, &out);
    std::string expected;
    // Messages are expected in the listed order, one per replaced value, and nothing else may be
    // printed.
    for (const auto& [what, used] : GetParam().replaced)
        expected += std::string("ERROR: Cannot use ") + what + " in '" + path + "'. Using " + used + " instead.\n";
    EXPECT_EQ(out, expected);
    // Every listed case replaces each bad value with its default, so the whole result must equal
    // the defaults.
    expectDefaults(s);
}

// Near and far are judged as a pair: when the pair is refused both values are named, even the one
// left at its default (near = 0 with far = 100), and both reset; a near that is not a number is
// named alone. Values beyond float range (1e300) or too small for it (1e-300) are refused, as are
// a width of 20000 and a far of 3.4e38, while the raw escape byte is echoed as \x1b.
INSTANTIATE_TEST_SUITE_P(
    Values, BadValue,
    ::testing::Values(
        BadValueCase{"[window]\nwidth = 0\nheight = 0\n",
                     {{"[window] width = 0", "800"}, {"[window] height = 0", "800"}}},
        BadValueCase{"[window]\nwidth = -800\nheight = -1\n",
                     {{"[window] width = -800", "800"}, {"[window] height = -1", "800"}}},
        BadValueCase{"[window]\nwidth = 99999999999\nheight = 20000\n",
                     {{"[window] width = 99999999999", "800"}, {"[window] height = 20000", "800"}}},
        BadValueCase{"[window]\nwidth = x800\nheight = wide\n",
                     {{"[window] width = x800", "800"}, {"[window] height = wide", "800"}}},
        BadValueCase{"[camera]\nfov = wide\n", {{"[camera] fov = wide", "60"}}},
        BadValueCase{"[camera]\nfov = 0\n", {{"[camera] fov = 0", "60"}}},
        BadValueCase{"[camera]\nfov = 180\n", {{"[camera] fov = 180", "60"}}},
        BadValueCase{"[camera]\nfov = -30\n", {{"[camera] fov = -30", "60"}}},
        BadValueCase{"[camera]\nfov = nan\nnear = inf\nfar = nan\n",
                     {{"[camera] fov = nan", "60"}, {"[camera] near = inf and far = nan", "0.1 and 100"}}},
        BadValueCase{"[camera]\nfov = 1e300\nnear = 1e-300\n",
                     {{"[camera] fov = 1e300", "60"}, {"[camera] near = 1e-300 and far = 100", "0.1 and 100"}}},
        BadValueCase{"[camera]\nnear = 0\n", {{"[camera] near = 0 and far = 100", "0.1 and 100"}}},
        BadValueCase{"[camera]\nnear = -1\nfar = 50\n", {{"[camera] near = -1 and far = 50", "0.1 and 100"}}},
        BadValueCase{"[camera]\nnear = 10\nfar = 10\n", {{"[camera] near = 10 and far = 10", "0.1 and 100"}}},
        BadValueCase{"[camera]\nnear = 200\n", {{"[camera] near = 200 and far = 100", "0.1 and 100"}}},
        BadValueCase{"[camera]\nfar = 3.4e38\n", {{"[camera] near = 0.1 and far = 3.4e38", "0.1 and 100"}}},
        BadValueCase{"[camera]\nnear = 1e30\nfar = 3e38\n", {{"[camera] near = 1e30 and far = 3e38", "0.1 and 100"}}},
        BadValueCase{"[camera]\nnear = close\n", {{"[camera] near = close", "0.1"}}},
        BadValueCase{"[window]\nbrightness = nan\n", {{"[window] brightness = nan", "1"}}},
        BadValueCase{"[window]\nbrightness = bright\n", {{"[window] brightness = bright", "1"}}},
        BadValueCase{"[window]\nrefresh_rate = -60\n", {{"[window] refresh_rate = -60", "60"}}},
        BadValueCase{"[window]\nrefresh_rate = 9999999999\n", {{"[window] refresh_rate = 9999999999", "60"}}},
        BadValueCase{"[window]\nrefresh_rate = fast\n", {{"[window] refresh_rate = fast", "60"}}},
        BadValueCase{"[window]\nfullscreen = yep\n", {{"[window] fullscreen = yep", "false"}}},
        BadValueCase{"[window]\nwidth = \x1b[31m\n", {{"[window] width = \\x1b[31m", "800"}}}));

// Unlike the other bad values, 0 is kept as the result while the reader still prints a message.
TEST_F(SettingsFile, RefreshRateZeroLeavesTheRateToTheMonitorAndSaysSo) {
    // The window then asks for no particular rate, and the physics steps at its default.
    std::string out;
    EXPECT_EQ(read("[window]\nrefresh_rate = 0\n", &out).settings.refreshRate, 0);
    EXPECT_EQ(out, "ERROR: Cannot use [window] refresh_rate = 0 in '" + path +
                       "'. Using 60 for the physics and the monitor's rate for the window instead.\n");
}

TEST_F(SettingsFile, VeryWideWindowWithoutFovGetsTheSquareView) {
    // 60 x 3 would be a straight angle.
    std::string out;
    // 60 x 2400 / 800 = 180, which is refused, so fov falls back to 60 even though the width
    // itself is kept.
    StartupSettings s = read("[window]\nwidth = 2400\nheight = 800\n", &out);
    EXPECT_EQ(s.settings.width, 2400);
    EXPECT_FLOAT_EQ(s.fieldOfView, 60.0f);
    // The message names the computed value with its formula, since no fov line exists in the file.
    EXPECT_EQ(out, "ERROR: Cannot use [camera] fov = 180 (60 x width / height) in '" + path + "'. Using 60 instead.\n");
}

TEST_F(SettingsFile, BadWidthStillGivesTheAspectOfTheDefault) {
    // The fov default is computed from the values actually used.
    std::string out;
    // width 0 is replaced by 800 first, so the aspect uses 800 / 400 and fov becomes 60 x 2 = 120.
    EXPECT_FLOAT_EQ(read("[window]\nwidth = 0\nheight = 400\n", &out).fieldOfView, 60.0f * 800.0f / 400.0f);
    EXPECT_EQ(out, "ERROR: Cannot use [window] width = 0 in '" + path + "'. Using 800 instead.\n");
}

TEST_F(SettingsFile, ExtremeButFiniteClippingIsKept) {
    // Far from the defaults, yet every entry of the projection is a number.
    const StartupSettings s = read("[camera]\nnear = 1e-30\nfar = 1e30\n");
    // 1e-30 and 1e30 both fit in a float, unlike the 1e-300 and 3e38 pairs refused above.
    EXPECT_FLOAT_EQ(s.settings.nearPlane, 1e-30f);
    EXPECT_FLOAT_EQ(s.settings.farPlane, 1e30f);
}

// An empty value is kept as an empty title rather than replaced by the default.
TEST_F(SettingsFile, EmptyTitleIsKept) { EXPECT_EQ(read("[window]\ntitle =\n").title, ""); }

} // namespace
