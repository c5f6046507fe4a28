#pragma once
// One fuzz input: a settings file read by the real reader. Whatever the file says, the
// settings must leave the game a usable window and view: a size of 1 to 16384, a field of
// view strictly between 0 and 180 degrees, finite clipping planes with 0 < near < far, a
// finite brightness, a refresh rate of 0 or more, and a camera projection without
// infinities. Shared by the libFuzzer target and by the test that replays the kept inputs;
// runs inside a WorkFolder.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/Settings.h"
#include "fuzz/WorkFolder.h"
#include "render/Camera.h"

namespace fuzzing {

struct SettingsTarget {
    void run(const std::uint8_t* data, std::size_t size) {
        writeFile("fuzz_settings.ini", data, size);
        const StartupSettings read = readSettings("fuzz_settings.ini");
        const SettingsComponent& s = read.settings;
        if (s.width < 1 || s.width > 16384 || s.height < 1 || s.height > 16384) fail("window size");
        if (!(std::isfinite(read.fieldOfView) && read.fieldOfView > 0.0f && read.fieldOfView < 180.0f))
            fail("field of view");
        if (!(std::isfinite(s.nearPlane) && std::isfinite(s.farPlane) && s.nearPlane > 0.0f &&
              s.farPlane > s.nearPlane))
            fail("clipping planes");
        if (!std::isfinite(s.brightness)) fail("brightness");
        if (s.refreshRate < 0) fail("refresh rate");
        // The camera the game makes from them has a finite projection.
        const Camera camera(read.fieldOfView, s.nearPlane, s.farPlane,
                            static_cast<float>(s.width) / static_cast<float>(s.height));
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r)
                if (!std::isfinite(camera.projection[c][r])) fail("projection");
    }

    [[noreturn]] static void fail(const char* what) {
        std::fprintf(stderr, "settings reader: unusable %s\n", what);
        std::abort();
    }
};

} // namespace fuzzing
