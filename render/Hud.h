#pragma once
// The overlay: eight text lines at fixed places on the screen, and the Lua console line.
#include "components/Components.h"
#include "ecs/Entity.h"
#include "render/Model.h"

class Hud : public Model {
public:
    // Null until the overlay is built.
    static Hud* create();

    // Takes the component's texts and sizes over; gameOver keeps the end text.
    void update(HudComponent hud, bool gameOver);
};

// The overlay entity's key and character handlers.
void consoleKeyCallback(ecs::Entity entity, int key, int scanCode, int action, int modifiers);
void consoleCharCallback(ecs::Entity entity, unsigned int codePoint);
