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

// inih gives the default for a value that is not of the asked type; two defaults tell that
// apart from a value that equals one of them.
bool isInteger(const INIReader& reader, const char* section, const char* key) {
    return !(reader.GetInteger(section, key, std::numeric_limits<long>::min()) == std::numeric_limits<long>::min() &&
             reader.GetInteger(section, key, std::numeric_limits<long>::max()) == std::numeric_limits<long>::max());
}

bool isReal(const INIReader& reader, const char* section, const char* key) {
    return !(reader.GetReal(section, key, 0.0) == 0.0 && reader.GetReal(section, key, 1.0) == 1.0);
}

// The file's values, and which of them the game does not take, with what it takes instead.
class Values {
public:
    Values(const INIReader& reader, const std::string& path) : reader(reader), path(path) {}

    bool has(const char* section, const char* key) const { return reader.HasValue(section, key); }
    // The key as the file writes it, or its default when the file has none.
    std::string found(const char* section, const char* key, const std::string& fallback) const {
        return has(section, key) ? shown(reader.Get(section, key, "")) : fallback;
    }
    void report(const std::string& what, const std::string& used) const {
        std::cout << "ERROR: Cannot use " << what << " in '" << path << "'. Using " << used << " instead." << std::endl;
    }
    void replaced(const char* section, const char* key, const std::string& used) const {
        report(std::string("[") + section + "] " + key + " = " + found(section, key, ""), used);
    }

    // A value that is not of its key's type gives the default, and is named.
    long integer(const char* section, const char* key, long fallback) const {
        if (has(section, key) && !isInteger(reader, section, key)) {
            replaced(section, key, std::to_string(fallback));
            return fallback;
        }
        return reader.GetInteger(section, key, fallback);
    }
    double real(const char* section, const char* key, double fallback) const {
        if (has(section, key) && !isReal(reader, section, key)) {
            replaced(section, key, number(fallback));
            return fallback;
        }
        return reader.GetReal(section, key, fallback);
    }
    bool boolean(const char* section, const char* key, bool fallback) const {
        const bool value = reader.GetBoolean(section, key, fallback);
        if (has(section, key) && reader.GetBoolean(section, key, !fallback) != value) {
            replaced(section, key, fallback ? "true" : "false");
        }
        return value;
    }
    std::string text(const char* section, const char* key, const std::string& fallback) const {
        return reader.Get(section, key, fallback);
    }

private:
    const INIReader& reader;
    const std::string& path;
};

long windowSize(const Values& values, const char* key) {
    long value = values.integer("window", key, defaultSize);
    // A window of zero or negative size cannot be created and would divide by zero in the
    // aspect ratio.
    if (value >= 1 && value <= maxSize) return value;
    values.replaced("window", key, std::to_string(defaultSize));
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
    const Values values(reader, path);

    StartupSettings result;
    SettingsComponent& s = result.settings;
    s.width = static_cast<int>(windowSize(values, "width"));
    s.height = static_cast<int>(windowSize(values, "height"));

    float defaultFov = 60.0f * static_cast<float>(s.width) / static_cast<float>(s.height);
    // Very wide windows would ask for a field of view of 180 degrees or more, where the
    // projection degenerates; a square window's view is used then.
    if (!usableFieldOfView(defaultFov)) {
        if (!values.has("camera", "fov")) {
            values.report("[camera] fov = " + number(defaultFov) + " (60 x width / height)", "60");
        }
        defaultFov = 60.0f;
    }
    float fov = narrow(values.real("camera", "fov", defaultFov));
    result.fieldOfView = fov;
    if (!usableFieldOfView(fov)) {
        values.replaced("camera", "fov", number(defaultFov));
        result.fieldOfView = defaultFov;
    }

    float nearPlane = narrow(values.real("camera", "near", defaultNear));
    float farPlane = narrow(values.real("camera", "far", defaultFar));
    // An unusable pair is replaced as a whole.
    if (!usableClipping(nearPlane, farPlane)) {
        values.report("[camera] near = " + values.found("camera", "near", number(defaultNear)) +
                          " and far = " + values.found("camera", "far", number(defaultFar)),
                      number(defaultNear) + " and " + number(defaultFar));
        nearPlane = static_cast<float>(defaultNear);
        farPlane = static_cast<float>(defaultFar);
    }
    s.nearPlane = nearPlane;
    s.farPlane = farPlane;

    float brightness = narrow(values.real("window", "brightness", defaultBrightness));
    s.brightness = brightness;
    if (!std::isfinite(brightness)) {
        values.replaced("window", "brightness", number(defaultBrightness));
        s.brightness = static_cast<float>(defaultBrightness);
    }

    long refreshRate = values.integer("window", "refresh_rate", defaultRefreshRate);
    s.refreshRate = static_cast<int>(defaultRefreshRate);
    if (refreshRate == 0) {
        // Often written for the monitor's own rate: the window asks for none, and the physics
        // takes its own default.
        s.refreshRate = 0;
        values.replaced("window", "refresh_rate",
                        std::to_string(defaultRefreshRate) + " for the physics and the monitor's rate for the window");
    } else if (refreshRate < 0 || refreshRate > std::numeric_limits<int>::max()) {
        values.replaced("window", "refresh_rate", std::to_string(defaultRefreshRate));
    } else {
        s.refreshRate = static_cast<int>(refreshRate);
    }

    s.fullscreen = values.boolean("window", "fullscreen", false);
    result.title = values.text("window", "title", "KLAV 2021");
    return result;
}
