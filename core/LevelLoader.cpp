#include "core/LevelLoader.h"

#include <optional>

#include "core/PhysicsCore.h"

namespace {

std::optional<std::string> deferredLevel;

// The loader proper; nothing to build yet.
bool buildLevel(const std::string& /*name*/) { return false; }

} // namespace

bool loadLevel(const std::string& name) {
    if (PhysicsCore::instance().isDelivering()) {
        deferredLevel = name;
        return false;
    }
    return buildLevel(name);
}

void runDeferredLevelLoad() {
    if (!deferredLevel) return;
    std::string name = std::move(*deferredLevel);
    deferredLevel.reset();
    loadLevel(name);
}
