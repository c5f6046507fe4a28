// Reading the settings file: keys, defaults, letter case, the missing-file message and
// values that would leave no usable window or view.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/Settings.h"

namespace {

const std::string missingMessage(const std::string& path) {
    return "ERROR: Failed to load '" + path + "'. Using default values instead.\n";
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "klav-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        path = (folder / "settings.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    StartupSettings read(const std::string& text, std::string* printed = nullptr) {
        std::ofstream(path) << text;
        ::testing::internal::CaptureStdout();
        StartupSettings settings = readSettings(path);
        std::string out = ::testing::internal::GetCapturedStdout();
        if (printed != nullptr) *printed = out;
        return settings;
    }

    std::filesystem::path folder;
    std::string path;
};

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

TEST_F(SettingsFile, MissingFileSaysSoAndGivesEveryDefault) {
    ::testing::internal::CaptureStdout();
    StartupSettings s = readSettings(path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), missingMessage(path));
    expectDefaults(s);
}

TEST(Settings, TheGameReadsItsOwnPath) { EXPECT_EQ(settingsPath, "assets/settings.ini"); }

TEST_F(SettingsFile, AFolderInPlaceOfTheFileCountsAsMissing) {
    std::filesystem::create_directory(path);
    ::testing::internal::CaptureStdout();
    StartupSettings s = readSettings(path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), missingMessage(path));
    expectDefaults(s);
}

TEST_F(SettingsFile, EmptyFileGivesDefaultsSilently) {
    std::string out;
    expectDefaults(read("", &out));
    EXPECT_EQ(out, "");
}

TEST_F(SettingsFile, EveryKeyIsRead) {
    std::string out;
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
    EXPECT_FLOAT_EQ(read("[window]\nwidth = 1600\nheight = 800\n").fieldOfView, 120.0f);
    EXPECT_FLOAT_EQ(read("[window]\nwidth = 640\nheight = 480\n").fieldOfView, 60.0f * 640.0f / 480.0f);
}

TEST_F(SettingsFile, SectionAndKeyNamesIgnoreLetterCase) {
    StartupSettings s = read("[WINDOW]\nWidth = 320\nHEIGHT: 200\n[Camera]\nFOV = 45\n");
    EXPECT_EQ(s.settings.width, 320);
    EXPECT_EQ(s.settings.height, 200);
    EXPECT_FLOAT_EQ(s.fieldOfView, 45.0f);
}

TEST_F(SettingsFile, KeysOutsideTheirSectionAreNotSeen) {
    StartupSettings s = read("width = 320\n[camera]\nheight = 200\n[window]\nfov = 45\n");
    EXPECT_EQ(s.settings.width, 800);
    EXPECT_EQ(s.settings.height, 800);
    EXPECT_FLOAT_EQ(s.fieldOfView, 60.0f);
}

TEST_F(SettingsFile, CommentsAndLinesThatDoNotFitAreSkippedWithoutAMessage) {
    std::string out;
    StartupSettings s = read("; comment\n# another\nthis line is nonsense\n[window]\nwidth = 300 ; trailing\n", &out);
    EXPECT_EQ(out, "");
    EXPECT_EQ(s.settings.width, 300);
}

struct BooleanCase {
    const char* text;
    bool expected;
};

class FullscreenWord : public SettingsFile, public ::testing::WithParamInterface<BooleanCase> {};

TEST_P(FullscreenWord, AcceptsTheEightWordsInAnyCase) {
    StartupSettings s = read(std::string("[window]\nfullscreen = ") + GetParam().text + "\n");
    EXPECT_EQ(s.settings.fullscreen, GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Words, FullscreenWord,
                         ::testing::Values(BooleanCase{"true", true}, BooleanCase{"YES", true}, BooleanCase{"On", true},
                                           BooleanCase{"1", true}, BooleanCase{"false", false},
                                           BooleanCase{"NO", false}, BooleanCase{"off", false}, BooleanCase{"0", false},
                                           BooleanCase{"yep", false}, BooleanCase{"2", false}, BooleanCase{"", false}));

struct BadValueCase {
    const char* text;
    const char* why;
};

class BadValue : public SettingsFile, public ::testing::WithParamInterface<BadValueCase> {};

// Each of these would fail window creation, divide by zero or break the projection; the
// key takes its default instead.
TEST_P(BadValue, FallsBackToTheDefault) {
    std::string out;
    StartupSettings s = read(GetParam().text, &out);
    EXPECT_EQ(out, "");
    expectDefaults(s);
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadValue,
    ::testing::Values(BadValueCase{"[window]\nwidth = 0\nheight = 0\n", "zero size"},
                      BadValueCase{"[window]\nwidth = -800\nheight = -1\n", "negative size"},
                      BadValueCase{"[window]\nwidth = 99999999999\nheight = 20000\n", "beyond int or textures"},
                      BadValueCase{"[window]\nwidth = 800.5\nheight = wide\n", "not integers"},
                      BadValueCase{"[camera]\nfov = wide\n", "fov not a number"},
                      BadValueCase{"[camera]\nfov = 0\n", "fov zero"},
                      BadValueCase{"[camera]\nfov = 180\n", "fov straight angle"},
                      BadValueCase{"[camera]\nfov = -30\n", "fov negative"},
                      BadValueCase{"[camera]\nfov = nan\nnear = inf\nfar = nan\n", "not finite"},
                      BadValueCase{"[camera]\nfov = 1e300\nnear = 1e-300\n", "beyond float"},
                      BadValueCase{"[camera]\nnear = 0\n", "near zero"},
                      BadValueCase{"[camera]\nnear = -1\nfar = 50\n", "near negative"},
                      BadValueCase{"[camera]\nnear = 10\nfar = 10\n", "far not beyond near"},
                      BadValueCase{"[camera]\nnear = 200\n", "near beyond the default far"},
                      BadValueCase{"[camera]\nfar = 3.4e38\n", "far overflows the projection"},
                      BadValueCase{"[camera]\nnear = 1e30\nfar = 3e38\n", "both huge: 2 x far x near overflows"},
                      BadValueCase{"[window]\nbrightness = nan\n", "brightness not finite"},
                      BadValueCase{"[window]\nbrightness = bright\n", "brightness not a number"},
                      BadValueCase{"[window]\nrefresh_rate = -60\n", "refresh rate negative"},
                      BadValueCase{"[window]\nrefresh_rate = 9999999999\n", "refresh rate beyond int"},
                      BadValueCase{"[window]\nrefresh_rate = fast\n", "refresh rate not a number"}));

TEST_F(SettingsFile, RefreshRateZeroIsKept) {
    // The physics then never steps; the window asks for no particular rate.
    EXPECT_EQ(read("[window]\nrefresh_rate = 0\n").settings.refreshRate, 0);
}

TEST_F(SettingsFile, VeryWideWindowWithoutFovGetsTheSquareView) {
    // 60 x 3 would be a straight angle.
    StartupSettings s = read("[window]\nwidth = 2400\nheight = 800\n");
    EXPECT_EQ(s.settings.width, 2400);
    EXPECT_FLOAT_EQ(s.fieldOfView, 60.0f);
}

TEST_F(SettingsFile, BadWidthStillGivesTheAspectOfTheDefault) {
    // The fov default is computed from the values actually used.
    EXPECT_FLOAT_EQ(read("[window]\nwidth = 0\nheight = 400\n").fieldOfView, 60.0f * 800.0f / 400.0f);
}

TEST_F(SettingsFile, ExtremeButFiniteClippingIsKept) {
    // Far from the defaults, yet every entry of the projection is a number.
    const StartupSettings s = read("[camera]\nnear = 1e-30\nfar = 1e30\n");
    EXPECT_FLOAT_EQ(s.settings.nearPlane, 1e-30f);
    EXPECT_FLOAT_EQ(s.settings.farPlane, 1e30f);
}

TEST_F(SettingsFile, EmptyTitleIsKept) { EXPECT_EQ(read("[window]\ntitle =\n").title, ""); }

} // namespace
