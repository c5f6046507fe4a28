#include "render/Hud.h"

#include <optional>
#include <utility>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <glm/gtc/matrix_transform.hpp>

#include "core/World.h"
#include "render/Text.h"
#include "scripting/LuaCore.h"

namespace {

struct ElementSpec {
    HudElement key;
    const std::string& firstText;
    glm::vec2 place;
};

const std::string noText;

// In the order the elements are made; the map's walk order, and so the draw order, follows it.
const ElementSpec elementSpecs[] = {
    {HudElement::Ammo, noText, {0.8f, 0.01f}},
    {HudElement::EnginePower, noText, {0.01f, 0.01f}},
    {HudElement::Health, noText, {0.8f, 0.05f}},
    {HudElement::Score, noText, {0.8f, 0.95f}},
    {HudElement::Console, consoleLabel, {0.01f, 0.75f}},
    {HudElement::Fps, fpsLabel, {0.01f, 0.95f}},
    {HudElement::ObjectsDrawn, objectsDrawnLabel, {0.01f, 0.85f}},
    {HudElement::Crosshair, crosshairLabel, {0.5f, 0.5f}},
};

// Made from the first overlay drawn and kept for the whole run.
std::optional<glm::mat4> overlayProjection;

// The overlay an entity shows, found afresh each time: a script run by a handler may have
// destroyed the entity, or the whole level with its models.
Hud* overlayOf(ecs::Entity entity) {
    ecs::Registry& registry = World::instance().getRegistry();
    if (!registry.valid(entity)) {
        return nullptr;
    }
    const RenderComponent* render = registry.try_get<RenderComponent>(entity);
    return render != nullptr ? dynamic_cast<Hud*>(render->model) : nullptr;
}

Textbox* visibleConsoleOf(ecs::Entity entity) {
    Hud* hud = overlayOf(entity);
    return hud != nullptr && hud->consoleVisible ? hud->textOf(HudElement::Console) : nullptr;
}

} // namespace

Hud::Hud() : Model(nullptr, glm::mat4(1.0f), {}) {}

Hud::~Hud() {
    for (auto& entry : elements) {
        delete entry.second;
    }
}

Hud* Hud::create() {
    auto* hud = new Hud();
    for (const ElementSpec& spec : elementSpecs) {
        hud->elements[static_cast<int>(spec.key)] = TextModel::create(spec.firstText);
    }
    for (const ElementSpec& spec : elementSpecs) {
        hud->positions[static_cast<int>(spec.key)] = spec.place;
    }
    return hud;
}

TextModel* Hud::element(HudElement key) const {
    const auto found = elements.find(static_cast<int>(key));
    return found != elements.end() ? found->second : nullptr;
}

Textbox* Hud::textOf(HudElement key) const {
    const TextModel* model = element(key);
    return model != nullptr ? model->getTextbox() : nullptr;
}

void Hud::draw(glm::mat4 location, glm::mat4 /*viewProjection*/, RenderPass pass) {
    if (!overlayProjection) {
        // An overlay of no size would fix an infinite projection for the rest of the run;
        // wait for one that has a size.
        if (width <= 0 || height <= 0) {
            return;
        }
        overlayProjection = glm::ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height));
    }
    if (pass == RenderPass::Depth) {
        return;
    }
    const glm::vec2 screen(static_cast<float>(width), static_cast<float>(height));
    for (const auto& [key, model] : elements) {
        if (model == nullptr || (key == static_cast<int>(HudElement::Console) && !consoleVisible)) {
            continue;
        }
        const auto place = positions.find(key);
        if (place == positions.end()) {
            continue;
        }
        const glm::vec2 pixels = place->second * screen;
        glm::mat4 pen = location;
        pen[3] = location * glm::vec4(pixels.x, pixels.y, 0.0f, 1.0f);
        model->draw(pen, *overlayProjection, pass);
    }
}

void Hud::update(HudComponent hud, bool gameOver) {
    // Once the game is over the component holds the end text; until then the player's
    // health decides.
    if (!gameOver) {
        ecs::Registry& registry = World::instance().getRegistry();
        for (ecs::Entity entity : registry.view<PlayerComponent>()) {
            if (registry.get<PlayerComponent>(entity).playerNumber != hud.forPlayer) {
                continue;
            }
            if (const HealthComponent* health = registry.try_get<HealthComponent>(entity)) {
                hud.health = health->health > 0 ? healthLabel + std::to_string(health->health) : "You are dead";
            }
        }
    }
    const std::pair<HudElement, std::string*> texts[] = {
        {HudElement::Ammo, &hud.ammo},     {HudElement::EnginePower, &hud.enginePower},
        {HudElement::Health, &hud.health}, {HudElement::Score, &hud.score},
        {HudElement::Fps, &hud.fps},       {HudElement::ObjectsDrawn, &hud.objectsDrawn},
    };
    for (const auto& [key, text] : texts) {
        if (Textbox* box = textOf(key)) {
            box->setText(std::move(*text));
        }
    }
    consoleVisible = hud.consoleVisible;
    height = hud.height;
    width = hud.width;
}

void consoleCharCallback(ecs::Entity entity, unsigned int codePoint) {
    const auto character = static_cast<signed char>(codePoint & 0xFFu);
    if (character < 0) {
        return;
    }
    if (Textbox* line = visibleConsoleOf(entity)) {
        line->setText(line->getText() + static_cast<char>(character));
    }
}

void consoleKeyCallback(ecs::Entity entity, int key, int /*scanCode*/, int action, int /*modifiers*/) {
    if (action != GLFW_PRESS) {
        return;
    }
    Textbox* line = visibleConsoleOf(entity);
    if (line == nullptr) {
        return;
    }
    if (key == GLFW_KEY_ENTER) {
        const std::string text = line->getText();
        const std::string code = text.size() > consoleLabel.size() ? text.substr(consoleLabel.size()) : "";
        LuaCore::instance().runScript(code);
        // The chunk may have destroyed this overlay (a cleared level takes its models).
        Hud* hud = overlayOf(entity);
        if (Textbox* after = hud != nullptr ? hud->textOf(HudElement::Console) : nullptr) {
            after->setText(consoleLabel);
        }
    } else if (key == GLFW_KEY_BACKSPACE) {
        const std::string text = line->getText();
        const std::size_t keep = text.size() > consoleLabel.size() + 1 ? text.size() - 1 : consoleLabel.size();
        line->setText(text.substr(0, keep));
    }
}
