#pragma once
// The overlay: eight text lines at fixed places on the screen, and the Lua console line.
#include <string>
#include <unordered_map>

#include <glm/glm.hpp>

#include "components/Components.h"
#include "ecs/Entity.h"
#include "render/Model.h"

class TextModel;
class Textbox;

// Keys of the overlay's elements.
enum class HudElement : int {
    Health = 0,
    Ammo = 1,
    Score = 2,
    EnginePower = 3,
    Console = 4,
    Fps = 5,
    ObjectsDrawn = 6,
    Crosshair = 7,
};

inline const std::string healthLabel = "Health: ";
// The console prompt, kept at the start of the console line.
inline const std::string consoleLabel = "LUA: ";
inline const std::string crosshairLabel = "x";

class Hud : public Model {
public:
    // No mesh, no materials, no elements.
    Hud();
    ~Hud() override;

    // A new overlay with its eight elements; needs the glyphs loaded first.
    static Hud* create();

    // Draws the elements in screen pixels from the entity's location; the camera's
    // view-projection is not used. Nothing in the depth pass.
    void draw(glm::mat4 location, glm::mat4 viewProjection, RenderPass pass) override;

    // Takes the component's texts and sizes over; gameOver keeps the end text.
    void update(HudComponent hud, bool gameOver);

    TextModel* element(HudElement key) const;
    // The text box of an element, null when the overlay has no such element.
    Textbox* textOf(HudElement key) const;

    bool consoleVisible = true;
    int height = 1;
    int width = 1;
    // Owned for the overlay's whole life.
    std::unordered_map<int, TextModel*> elements;
    // Pen start of each element as fractions of the screen, from the bottom left.
    std::unordered_map<int, glm::vec2> positions;
};

// The overlay entity's key and character handlers.
void consoleKeyCallback(ecs::Entity entity, int key, int scanCode, int action, int modifiers);
void consoleCharCallback(ecs::Entity entity, unsigned int codePoint);
