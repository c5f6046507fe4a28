#include "core/Settings.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include <INIReader.h>

#include "core/FileRead.h"

namespace {

constexpr long defaultSize = 800;
// The largest texture size every OpenGL 4.3 context must support; the scene targets are
// window-sized textures.
constexpr long maxSize = 16384;
constexpr double defaultNear = 0.1;
constexpr double defaultFar = 100.0;
constexpr double defaultBrightness = 1.0;
constexpr long defaultRefreshRate = 60;

// A value as the file has it, printable on a terminal whatever bytes the file holds.
std::string shown(const std::string& text) {
    constexpr std::size_t longest = 60;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < longest; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    if (text.size() > longest) out += "...";
    return out;
}

std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

// Says which value of the file the game does not take, and what it takes instead.
class Replacements {
public:
    Replacements(const INIReader& reader, const std::string& path) : reader(reader), path(path) {}

    // The key as the file writes it, or its default when the file has none.
    std::string found(const char* section, const char* key, const std::string& fallback) const {
        return reader.HasValue(section, key) ? shown(reader.Get(section, key, "")) : fallback;
    }
    void report(const std::string& what, const std::string& used) const {
        std::cout << "ERROR: Cannot use " << what << " in '" << path << "'. Using " << used << " instead." << std::endl;
    }
    void replaced(const char* section, const char* key, const std::string& used) const {
        report(std::string("[") + section + "] " + key + " = " + found(section, key, ""), used);
    }

private:
    const INIReader& reader;
    const std::string& path;
};

// inih gives the default for a value that is not an integer; two defaults tell that apart from
// a value that equals one of them.
bool isInteger(const INIReader& reader, const char* section, const char* key) {
    return !(reader.GetInteger(section, key, std::numeric_limits<long>::min()) == std::numeric_limits<long>::min() &&
             reader.GetInteger(section, key, std::numeric_limits<long>::max()) == std::numeric_limits<long>::max());
}

bool isReal(const INIReader& reader, const char* section, const char* key) {
    return !(reader.GetReal(section, key, 0.0) == 0.0 && reader.GetReal(section, key, 1.0) == 1.0);
}

// A value that is not of its key's type gives the default, and is named.
long readInteger(const INIReader& reader, const Replacements& replacements, const char* section, const char* key,
                 long fallback) {
    if (reader.HasValue(section, key) && !isInteger(reader, section, key)) {
        replacements.replaced(section, key, std::to_string(fallback));
        return fallback;
    }
    return reader.GetInteger(section, key, fallback);
}

double readReal(const INIReader& reader, const Replacements& replacements, const char* section, const char* key,
                double fallback) {
    if (reader.HasValue(section, key) && !isReal(reader, section, key)) {
        replacements.replaced(section, key, number(fallback));
        return fallback;
    }
    return reader.GetReal(section, key, fallback);
}

long windowSize(const INIReader& reader, const Replacements& replacements, const char* key) {
    long value = readInteger(reader, replacements, "window", key, defaultSize);
    // A window of zero or negative size cannot be created and would divide by zero in the
    // aspect ratio.
    if (value >= 1 && value <= maxSize) return value;
    replacements.replaced("window", key, std::to_string(defaultSize));
    return defaultSize;
}

// Reals are read as double and kept as float; one that does not fit becomes NaN, which every
// check below rejects.
float narrow(double value) {
    return std::fabs(value) <= std::numeric_limits<float>::max() ? static_cast<float>(value)
                                                                 : std::numeric_limits<float>::quiet_NaN();
}

bool usableFieldOfView(float degrees) { return std::isfinite(degrees) && degrees > 0.0f && degrees < 180.0f; }

// 0 < near < far, and the two depth entries of the camera's projection, computed in floats as
// the camera does, are finite: a far plane near the float limit overflows 2 x far x near.
bool usableClipping(float nearPlane, float farPlane) {
    if (!(std::isfinite(nearPlane) && std::isfinite(farPlane) && nearPlane > 0.0f && farPlane > nearPlane)) {
        return false;
    }
    const float depthScale = -(farPlane + nearPlane) / (farPlane - nearPlane);
    const float depthOffset = -(2.0f * farPlane * nearPlane) / (farPlane - nearPlane);
    return std::isfinite(depthScale) && std::isfinite(depthOffset);
}

// inih reading a file sees each line as a C string, so a NUL ends only its own line; given
// the text whole it would end the whole file there.
std::string asLinesOfCStrings(std::string text) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            const std::size_t lineEnd = text.find('\n', i);
            if (lineEnd == std::string::npos) break;
            i = lineEnd;
        }
        text[out++] = text[i];
    }
    text.resize(out);
    return text;
}

} // namespace

StartupSettings readSettings(const std::string& path) {
    std::string text;
    const bool readable = readRegularFile(path, text);
    const std::string lines = asLinesOfCStrings(std::move(text));
    INIReader reader(lines.data(), lines.size());
    if (!readable || reader.ParseError() < 0) {
        std::cout << "ERROR: Failed to load '" << path << "'. Using default values instead." << std::endl;
    } else if (reader.ParseError() > 0) {
        const int lineNumber = reader.ParseError();
        std::size_t begin = 0;
        for (int line = 1; line < lineNumber && begin != std::string::npos; ++line) {
            begin = lines.find('\n', begin);
            if (begin != std::string::npos) ++begin;
        }
        const std::string line = begin == std::string::npos ? "" : lines.substr(begin, lines.find('\n', begin) - begin);
        std::cout << "ERROR: Line " << lineNumber << " of '" << path << "' is no [section], name = value or comment: \""
                  << shown(line) << "\". Such lines are skipped." << std::endl;
    }
    const Replacements replacements(reader, path);

    StartupSettings result;
    SettingsComponent& s = result.settings;
    s.width = static_cast<int>(windowSize(reader, replacements, "width"));
    s.height = static_cast<int>(windowSize(reader, replacements, "height"));

    float defaultFov = 60.0f * static_cast<float>(s.width) / static_cast<float>(s.height);
    // Very wide windows would ask for a field of view of 180 degrees or more, where the
    // projection degenerates; a square window's view is used then.
    if (!usableFieldOfView(defaultFov)) {
        if (!reader.HasValue("camera", "fov")) {
            replacements.report("[camera] fov = " + number(defaultFov) + " (60 x width / height)", "60");
        }
        defaultFov = 60.0f;
    }
    float fov = narrow(readReal(reader, replacements, "camera", "fov", defaultFov));
    result.fieldOfView = fov;
    if (!usableFieldOfView(fov)) {
        replacements.replaced("camera", "fov", number(defaultFov));
        result.fieldOfView = defaultFov;
    }

    float nearPlane = narrow(readReal(reader, replacements, "camera", "near", defaultNear));
    float farPlane = narrow(readReal(reader, replacements, "camera", "far", defaultFar));
    // An unusable pair is replaced as a whole.
    if (!usableClipping(nearPlane, farPlane)) {
        replacements.report("[camera] near = " + replacements.found("camera", "near", number(defaultNear)) +
                                " and far = " + replacements.found("camera", "far", number(defaultFar)),
                            number(defaultNear) + " and " + number(defaultFar));
        nearPlane = static_cast<float>(defaultNear);
        farPlane = static_cast<float>(defaultFar);
    }
    s.nearPlane = nearPlane;
    s.farPlane = farPlane;

    float brightness = narrow(readReal(reader, replacements, "window", "brightness", defaultBrightness));
    s.brightness = brightness;
    if (!std::isfinite(brightness)) {
        replacements.replaced("window", "brightness", number(defaultBrightness));
        s.brightness = static_cast<float>(defaultBrightness);
    }

    long refreshRate = readInteger(reader, replacements, "window", "refresh_rate", defaultRefreshRate);
    s.refreshRate = static_cast<int>(defaultRefreshRate);
    if (refreshRate == 0) {
        // Often written for the monitor's own rate: the window asks for none, and the physics
        // takes its own default.
        s.refreshRate = 0;
        replacements.replaced("window", "refresh_rate",
                              std::to_string(defaultRefreshRate) +
                                  " for the physics and the monitor's rate for the window");
    } else if (refreshRate < 0 || refreshRate > std::numeric_limits<int>::max()) {
        replacements.replaced("window", "refresh_rate", std::to_string(defaultRefreshRate));
    } else {
        s.refreshRate = static_cast<int>(refreshRate);
    }

    s.fullscreen = reader.GetBoolean("window", "fullscreen", false);
    if (reader.HasValue("window", "fullscreen") && reader.GetBoolean("window", "fullscreen", true) != s.fullscreen) {
        replacements.replaced("window", "fullscreen", "false");
    }
    result.title = reader.Get("window", "title", "KLAV 2021");
    return result;
}
