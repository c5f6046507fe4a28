#include "core/Settings.h"

#include <cmath>
#include <iostream>
#include <limits>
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

long windowSize(const INIReader& reader, const char* key) {
    long value = reader.GetInteger("window", key, defaultSize);
    // A window of zero or negative size cannot be created and would divide by zero in the
    // aspect ratio.
    return value >= 1 && value <= maxSize ? value : defaultSize;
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
    }

    StartupSettings result;
    SettingsComponent& s = result.settings;
    s.width = static_cast<int>(windowSize(reader, "width"));
    s.height = static_cast<int>(windowSize(reader, "height"));

    float defaultFov = 60.0f * static_cast<float>(s.width) / static_cast<float>(s.height);
    // Very wide windows would ask for a field of view of 180 degrees or more, where the
    // projection degenerates; a square window's view is used then.
    if (!usableFieldOfView(defaultFov)) defaultFov = 60.0f;
    float fov = narrow(reader.GetReal("camera", "fov", defaultFov));
    result.fieldOfView = usableFieldOfView(fov) ? fov : defaultFov;

    float nearPlane = narrow(reader.GetReal("camera", "near", defaultNear));
    float farPlane = narrow(reader.GetReal("camera", "far", defaultFar));
    // An unusable pair is replaced as a whole.
    if (!usableClipping(nearPlane, farPlane)) {
        nearPlane = static_cast<float>(defaultNear);
        farPlane = static_cast<float>(defaultFar);
    }
    s.nearPlane = nearPlane;
    s.farPlane = farPlane;

    float brightness = narrow(reader.GetReal("window", "brightness", defaultBrightness));
    s.brightness = std::isfinite(brightness) ? brightness : static_cast<float>(defaultBrightness);

    long refreshRate = reader.GetInteger("window", "refresh_rate", defaultRefreshRate);
    // 0 is kept: it means the physics never steps. Negative rates and values beyond int
    // have no meaning.
    s.refreshRate = refreshRate >= 0 && refreshRate <= std::numeric_limits<int>::max()
                        ? static_cast<int>(refreshRate)
                        : static_cast<int>(defaultRefreshRate);

    s.fullscreen = reader.GetBoolean("window", "fullscreen", false);
    result.title = reader.Get("window", "title", "KLAV 2021");
    return result;
}
