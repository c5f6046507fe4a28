#include "render/Hud.h"

#include "render/GlyphCache.h"

Hud* Hud::create() { return nullptr; }

void Hud::update(HudComponent /*hud*/, bool /*gameOver*/) {}

void consoleKeyCallback(ecs::Entity /*entity*/, int /*key*/, int /*scanCode*/, int /*action*/, int /*modifiers*/) {}

void consoleCharCallback(ecs::Entity /*entity*/, unsigned int /*codePoint*/) {}

void GlyphCache::load() {}

void GlyphCache::clear() {}
