#pragma once
// Start-up settings read once from the INI file; nothing is ever written back.
#include <string>

#include "components/Components.h"

inline const std::string settingsPath = "assets/settings.ini";

struct StartupSettings {
    SettingsComponent settings;
    float fieldOfView = 60.0f; // degrees, vertical; only the camera takes it
    std::string title = "KLAV 2021";
};

// Every key falls back to its default when missing or not of its type. Values that would
// leave the game without a usable window or view also fall back (see the .cpp).
StartupSettings readSettings(const std::string& path = settingsPath);
