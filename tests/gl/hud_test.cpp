// The overlay on the real World, glyph cache, text program and Lua state: its elements and
// their places, the projection made once, the health line and end texts, and the console
// line with its two handlers, also when a line it runs takes the overlay away.
#include "gl_fixture.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <lua.hpp>

#include "core/App.h"
#include "core/EntityBuilder.h"
#include "core/World.h"
#include "render/GlyphCache.h"
#include "render/Hud.h"
#include "render/Text.h"
#include "scripting/LuaCore.h"

namespace {

// Reads a mat4 uniform back from the program of c's glyph at a raw location. The value is whatever
// the last draw or set left there, which is how these tests see what was drawn. The tests compare
// location 5 with an orthographic projection.
glm::mat4 uniformOf(char c, GLint location) {
    glm::mat4 m(0.0f);
    glGetUniformfv(GlyphCache::get(c)->getProgram()->getId(), location, glm::value_ptr(m));
    return m;
}

// Where the glyph of c was last drawn from: its model matrix's translation.
glm::vec2 penOf(char c) { return glm::vec2(uniformOf(c, 15)[3]); }

// A Lua-callable C function that empties the World while a console line is running. It returns no
// values to Lua.
int clearTheLevel(lua_State*) {
    World::instance().clearLevel();
    return 0;
}

class Overlay : public gltest::GlTest {
protected:
    // Each test starts from a fresh level with one 1280 by 720 overlay whose console is visible.
    // The glyphs are loaded only when the cache is empty, because TearDownTestSuite is what clears
    // them.
    void SetUp() override {
        gltest::GlTest::SetUp();
        world.clearLevel();
        gameWon = playerDead = false;
        if (GlyphCache::size() == 0) GlyphCache::load();
        hud = world.getModelCache().getHud();
        overlay = world.createEntity(hud)
                      ->location(0, 0, 0)
                      .hud(720, 1280)
                      .userInput(consoleKeyCallback, nullptr, nullptr, nullptr, consoleCharCallback)
                      .build();
        component().consoleVisible = true;
        // Copies consoleVisible and the texts into the Hud, so the first draw of each test already
        // sees them.
        sync();
    }
    void TearDown() override {
        world.clearLevel();
        gameWon = playerDead = false;
        // The glyph draws leave a text program in use; it is released before the fixture's own
        // teardown.
        glUseProgram(0);
        gltest::GlTest::TearDown();
    }
    static void TearDownTestSuite() {
        World::instance().clearLevel();
        GlyphCache::clear();
    }

    HudComponent& component() { return registry.get<HudComponent>(overlay); }
    void sync(bool gameOver = false) { hud->update(component(), gameOver); }
    std::string textOf(HudElement key) { return hud->textOf(key)->getText(); }
    std::string line() { return textOf(HudElement::Console); }
    // Feeds each byte to the overlay's own char handler directly, not through the World's
    // dispatch.
    void type(const std::string& text) {
        for (unsigned char c : text) consoleCharCallback(overlay, c);
    }
    // The action defaults to a press, the only action that OnlyPressesAct shows the handler acting
    // on.
    void press(int key, int action = GLFW_PRESS) { consoleKeyCallback(overlay, key, 0, action, 0); }
    // Draws only the overlay, in the colour pass, with the given location as its model matrix.
    void draw(glm::mat4 location = glm::mat4(1.0f)) { hud->draw(location, glm::mat4(1.0f), RenderPass::Color); }
    // The health line reads only player 1 unless the game is over, as the cases in TheHealthLine
    // show.
    ecs::Entity player(int number, int health) {
        ecs::Entity e = EntityBuilder(&registry).player().health(health).build();
        registry.get<PlayerComponent>(e).playerNumber = number;
        return e;
    }

    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    Hud* hud = nullptr;
    ecs::Entity overlay{};
};

TEST_F(Overlay, EightElementsWithTheirFirstTextsAndPlaces) {
    struct Element {
        HudElement key;
        std::string text;
        glm::vec2 place;
    };
    // Made directly instead of taken from the cache, so nothing from earlier tests has changed its
    // texts or size.
    std::unique_ptr<Hud> fresh(Hud::create());
    const Element expected[] = {
        {HudElement::Health, "", {0.8f, 0.05f}},
        {HudElement::Ammo, "", {0.8f, 0.01f}},
        {HudElement::Score, "", {0.8f, 0.95f}},
        {HudElement::EnginePower, "", {0.01f, 0.01f}},
        {HudElement::Console, "LUA: ", {0.01f, 0.75f}},
        {HudElement::Fps, "FPS: ", {0.01f, 0.95f}},
        {HudElement::ObjectsDrawn, "Objects Drawn: ", {0.01f, 0.85f}},
        {HudElement::Crosshair, "x", {0.5f, 0.5f}},
    };
    ASSERT_EQ(fresh->elements.size(), 8u);
    ASSERT_EQ(fresh->positions.size(), 8u);
    for (const Element& e : expected) {
        EXPECT_EQ(fresh->textOf(e.key)->getText(), e.text) << static_cast<int>(e.key);
        EXPECT_EQ(fresh->positions.at(static_cast<int>(e.key)), e.place) << static_cast<int>(e.key);
    }
    EXPECT_EQ(fresh->width, 1);
    EXPECT_EQ(fresh->height, 1);
    EXPECT_TRUE(fresh->consoleVisible);
    EXPECT_EQ(fresh->getMesh(), nullptr);
    EXPECT_TRUE(fresh->getMaterials().empty());

    // Made in the order 1, 3, 0, 2, 4, 5, 6, 7, which the maps' walk (the draw order) follows.
    std::unordered_map<int, int> reference;
    // The walk order of an unordered_map depends on its keys and on the order they were inserted.
    // A reference map filled in the same order checks the Hud's maps without hard-coding what the
    // library produces, so the Hud must keep inserting in this order.
    for (int key : {1, 3, 0, 2, 4, 5, 6, 7}) reference[key] = key;
    std::vector<int> made, placed, wanted;
    for (const auto& entry : fresh->elements) made.push_back(entry.first);
    for (const auto& entry : fresh->positions) placed.push_back(entry.first);
    for (const auto& entry : reference) wanted.push_back(entry.first);
    EXPECT_EQ(made, wanted);
    EXPECT_EQ(placed, wanted);
}

// One distinct letter per element means each glyph's program holds only that element's last pen.
// If two elements shared a letter, penOf would see only the one drawn last. 'L' comes from the
// console prompt and 'x' is the crosshair.
TEST_F(Overlay, PensOfA1280By720OverlayFromTheEntitysLocation) {
    HudComponent& texts = component();
    texts.health = "A";
    texts.ammo = "B";
    texts.score = "C";
    texts.enginePower = "D";
    texts.fps = "E";
    texts.objectsDrawn = "F";
    sync();
    const glm::vec2 offset(3.0f, 5.0f);
    // The entity's location shifts every pen. For example, Score's (1024, 684) moved by (3, 5) is
    // drawn at (1027, 689).
    draw(glm::translate(glm::mat4(1.0f), glm::vec3(offset, 0.0f)));

    const std::array<std::pair<char, glm::vec2>, 8> pens = {{
        {'C', {1024.0f, 684.0f}}, // score
        {'A', {1024.0f, 36.0f}},  // health
        {'B', {1024.0f, 7.2f}},   // ammunition
        {'D', {12.8f, 7.2f}},     // propulsion
        {'L', {12.8f, 540.0f}},   // console
        {'E', {12.8f, 684.0f}},   // frame rate
        {'F', {12.8f, 612.0f}},   // objects drawn
        {'x', {640.0f, 360.0f}},  // cross-hair
    }};
    for (const auto& [c, pen] : pens) {
        const glm::vec2 drawn = penOf(c);
        EXPECT_NEAR(drawn.x, pen.x + offset.x, 1e-3f) << c;
        EXPECT_NEAR(drawn.y, pen.y + offset.y, 1e-3f) << c;
    }
    // The projection covers the whole 1280 by 720 overlay and does not include the entity's
    // location.
    EXPECT_EQ(uniformOf('x', 5), glm::ortho(0.0f, 1280.0f, 0.0f, 720.0f));
}

TEST_F(Overlay, TheHiddenConsoleIsNotDrawn) {
    component().consoleVisible = false;
    sync();
    // Among the texts drawn here, 'L' appears only in the console prompt, so an untouched sentinel
    // shows the console was skipped. A changed 'x' shows that the draw itself did run.
    const glm::mat4 sentinel(2.0f);
    GlyphCache::get('L')->getProgram()->setModelMatrix(sentinel);
    GlyphCache::get('x')->getProgram()->setModelMatrix(sentinel);
    draw();
    EXPECT_EQ(uniformOf('L', 15), sentinel);
    EXPECT_NE(uniformOf('x', 15), sentinel);

    // Nothing at all in the depth pass.
    GlyphCache::get('x')->getProgram()->setModelMatrix(sentinel);
    // The depth pass draws no text at all, not even the crosshair.
    hud->draw(glm::mat4(1.0f), glm::mat4(1.0f), RenderPass::Depth);
    EXPECT_EQ(uniformOf('x', 15), sentinel);
}

TEST_F(Overlay, ASizeChangeMovesThePlacesButNotTheProjection) {
    draw();
    const glm::mat4 first = uniformOf('x', 5);
    EXPECT_EQ(first, glm::ortho(0.0f, 1280.0f, 0.0f, 720.0f));
    component().width = 640;
    component().height = 480;
    sync();
    // The first draw fixed the projection at 1280 by 720, and the later size only moves the
    // places. The crosshair at (0.5, 0.5) of 640 by 480 is drawn at (320, 240).
    draw();
    EXPECT_EQ(uniformOf('x', 5), first);
    EXPECT_EQ(penOf('x'), glm::vec2(320.0f, 240.0f));
}

TEST_F(Overlay, AnOverlayOfNoSizeFixesNoProjection) {
    // A component made by a script may say 0 by 0; the projection waits for a real size.
    component().width = 0;
    component().height = 0;
    sync();
    // A draw at 0 by 0 must leave the projection unset. Otherwise the later 1280 by 720 draw would
    // keep that empty one.
    draw();
    component().width = 1280;
    component().height = 720;
    sync();
    draw();
    EXPECT_EQ(uniformOf('x', 5), glm::ortho(0.0f, 1280.0f, 0.0f, 720.0f));
}

TEST_F(Overlay, TheHealthLine) {
    struct Case {
        const char* what;
        int playerNumber;
        int health;
        bool gameOver;
        std::string componentText;
        std::string shown;
    };
    // The cases cover each branch. For player 1 outside the end of the game, a health of 0 or less
    // shows "You are dead", and anything else shows "Health: " plus the health. Another player's
    // overlay shows the component's own text. At the game's end the component's text is shown as
    // it is.
    const Case cases[] = {
        {"alive", 1, 100, false, "Health: 1000", "Health: 100"},
        {"at zero", 1, 0, false, "Health: 1000", "You are dead"},
        {"below zero", 1, -20, false, "", "You are dead"},
        {"another player's overlay", 2, 100, false, "Health: 1000", "Health: 1000"},
        {"won", 1, 100, true, "You win!", "You win!"},
        {"lost", 1, 0, true, "You are dead.", "You are dead."},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh level, so exactly one player and one overlay exist when it runs.
        world.clearLevel();
        hud = world.getModelCache().getHud();
        overlay = world.createEntity(hud)->hud(720, 1280).build();
        player(c.playerNumber, c.health);
        component().health = c.componentText;
        sync(c.gameOver);
        EXPECT_EQ(textOf(HudElement::Health), c.shown) << c.what;
        EXPECT_EQ(component().health, c.componentText) << c.what << ": the component is left alone";
    }
}

TEST_F(Overlay, TheFrameShowsTheEndTextsOnceTheGameIsOver) {
    for (bool win : {true, false}) {
        world.clearLevel();
        gameWon = playerDead = false;
        hud = world.getModelCache().getHud();
        overlay = world.createEntity(hud)->hud(720, 1280).build();
        // A destroyed vessel at health 0; a target left alive makes the game lost, and no target
        // makes it won.
        ecs::Entity vessel = player(1, 0);
        registry.get<HealthComponent>(vessel).destroyed = true;
        if (!win) EntityBuilder(&registry).target().build();
        component().ammo = "Ammo: 5";

        world.update(false, false); // neither stepped nor over: the overlay waits
        EXPECT_EQ(textOf(HudElement::Ammo), "");
        checkGameOver();
        ASSERT_EQ(gameWon, win);
        ASSERT_EQ(playerDead, !win);
        // Several frames show that the end texts stay once they are set, and that the other texts
        // keep updating beside them.
        for (int frame = 0; frame < 3; ++frame) {
            world.update(false, true);
            EXPECT_EQ(textOf(HudElement::Health), win ? "You win!" : "You are dead.");
            EXPECT_EQ(textOf(HudElement::Ammo), "Ammo: 5");
        }
    }
}

TEST_F(Overlay, AnOverlayUpdateSkipsEntitiesThatShowAnotherModel) {
    auto* other = new Model(nullptr, glm::mat4(1.0f), {});
    std::unique_ptr<Model> owned(other);
    // Both entities carry a HudComponent too. If the update took either of them for the overlay,
    // its texts would replace "FPS: 12".
    EntityBuilder(&registry).render(other).hud(10, 10).build();
    EntityBuilder(&registry).render(nullptr).hud(10, 10).build();
    component().fps = "FPS: 12";
    world.update(false, true);
    EXPECT_EQ(textOf(HudElement::Fps), "FPS: 12");
}

TEST_F(Overlay, ATypedStatementRunsAndLeavesThePromptAlone) {
    type("return 6 * 7");
    // Enter runs the typed text as Lua, and the statement's returned value is printed on standard
    // output.
    EXPECT_EQ(line(), "LUA: return 6 * 7");
    testing::internal::CaptureStdout();
    press(GLFW_KEY_ENTER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "42\n");
    EXPECT_EQ(line(), "LUA: ");

    // The prompt alone runs nothing.
    testing::internal::CaptureStdout();
    // Enter on the bare prompt runs nothing and prints nothing.
    press(GLFW_KEY_ENTER);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(line(), "LUA: ");
}

TEST_F(Overlay, LinesThatFailOrFloodAreReportedAndTheLineIsReset) {
    struct Case {
        std::string code;
        std::size_t outLines;
        std::string errorEnd; // "" when nothing goes to standard error
    };
    // An error raised by the code and a syntax error both go to standard error with the same
    // prefix. f(5000) returns the 5000 values 5000 down to 1, one line each. The string doubled 20
    // times has 1048576 characters and is printed with its length, as two lines.
    const Case cases[] = {
        {"error('boom')", 0, "boom\n"},
        {"return +", 0, "unexpected symbol near '+'\n"},
        {"local function f(n) if n == 0 then return end return n, f(n - 1) end return f(5000)", 5000, ""},
        {"local s = 'x' for i = 1, 20 do s = s .. s end return s, #s", 2, ""},
    };
    for (const Case& c : cases) {
        type(c.code);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        press(GLFW_KEY_ENTER);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')), c.outLines) << c.code;
        if (c.errorEnd.empty()) {
            EXPECT_EQ(err, "") << c.code;
        } else {
            // The prefix must start the captured text; only the end of the message is compared.
            EXPECT_EQ(err.rfind("LUA error: lua: error: ", 0), 0u) << err;
            ASSERT_GE(err.size(), c.errorEnd.size());
            EXPECT_EQ(err.substr(err.size() - c.errorEnd.size()), c.errorEnd) << err;
        }
        // Whatever happened, the line goes back to the bare prompt.
        EXPECT_EQ(line(), "LUA: ") << c.code;
    }
}

TEST_F(Overlay, BackspaceNeverEatsThePrompt) {
    // Each case starts after Enter has reset the line. One backspace removes the last typed
    // character, and never the prompt when nothing was typed.
    const std::pair<std::string, std::string> cases[] = {{"", "LUA: "}, {"a", "LUA: "}, {"ab", "LUA: a"}};
    for (const auto& [typed, left] : cases) {
        press(GLFW_KEY_ENTER);
        type(typed);
        press(GLFW_KEY_BACKSPACE);
        EXPECT_EQ(line(), left) << typed;
    }
    // Backspaces on the bare prompt leave it as it is.
    press(GLFW_KEY_BACKSPACE);
    press(GLFW_KEY_BACKSPACE);
    EXPECT_EQ(line(), "LUA: ");
}

TEST_F(Overlay, OnlyPressesAct) {
    type("return 1");
    testing::internal::CaptureStdout();
    // Release, repeat and unknown actions do nothing for Backspace and Enter, so "return 1" is
    // neither run nor shortened.
    for (int action : {GLFW_RELEASE, GLFW_REPEAT, 100, 101, 102, 103}) {
        press(GLFW_KEY_BACKSPACE, action);
        press(GLFW_KEY_ENTER, action);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(line(), "LUA: return 1");
    // A pressed letter key adds nothing; text reaches the line only through the char handler.
    press(GLFW_KEY_A);
    EXPECT_EQ(line(), "LUA: return 1");
}

TEST_F(Overlay, CharactersAreTheirLowByte) {
    // Only the low byte of the code point is used, and it is added only when it is below 0x80.
    // Both 0x141 and 0x10041 give 0x41, which is 'A'. 0xE9, 0x80 and 0x1F6E9 (low byte 0xE9) add
    // nothing.
    const std::pair<unsigned int, std::string> cases[] = {
        {'q', "q"}, {0xE9, ""}, {0x80, ""}, {0x141, "A"}, {0x1F6E9, ""}, {0x10041, "A"},
    };
    for (const auto& [codePoint, added] : cases) {
        consoleCharCallback(overlay, codePoint);
        EXPECT_EQ(line(), consoleLabel + added) << std::hex << codePoint;
        // Restores the bare prompt for the next case; when nothing was added, the prompt is left
        // alone.
        press(GLFW_KEY_BACKSPACE);
    }
}

TEST_F(Overlay, AHiddenConsoleTakesNothingButTheToggleKeyStillLands) {
    // The apostrophe hides the console in the component; the overlay learns it only at its
    // next update, so the character of that very key still lands in the line.
    keyCallback(nullptr, GLFW_KEY_APOSTROPHE, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(component().consoleVisible);
    charCallback(nullptr, '\'');
    EXPECT_EQ(line(), "LUA: '");

    // After this update the Hud knows it is hidden, so the character, Backspace and Enter below do
    // nothing at all.
    sync();
    charCallback(nullptr, 'a');
    testing::internal::CaptureStdout();
    keyCallback(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
    keyCallback(nullptr, GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(line(), "LUA: '");

    // Shown again, it still holds its text.
    keyCallback(nullptr, GLFW_KEY_APOSTROPHE, 0, GLFW_PRESS, 0);
    // The overlay takes text again only once an update has copied the visible flag.
    sync();
    charCallback(nullptr, 'b');
    EXPECT_EQ(line(), "LUA: 'b");
}

TEST_F(Overlay, ALineThatTakesTheOverlayAwayIsNotTouchedAfterwards) {
    lua_State* L = LuaCore::instance().state();
    lua_register(L, "clearTheLevel", clearTheLevel);

    // Through the window's key callback, as in the game: the level goes, the overlay's model
    // with it, and no handler of the level runs after that.
    std::vector<ecs::Entity> called;
    // A lambda without captures cannot reach called, so it goes through this static pointer, which
    // is reset at the end of the test.
    static std::vector<ecs::Entity>* record = nullptr;
    record = &called;
    const ecs::Entity listener = EntityBuilder(&registry)
                                     .userInput([](ecs::Entity e, int, int, int, int) { record->push_back(e); },
                                                nullptr, nullptr, nullptr, nullptr)
                                     .build();
    // The overlay's handler comes first: the later an entity got its handlers, the earlier.
    registry.remove<UserInputComponent>(overlay);
    registry.emplace<UserInputComponent>(overlay, UserInputComponent{consoleKeyCallback, nullptr, nullptr, nullptr,
                                                                     consoleCharCallback});
    type("clearTheLevel()");
    // Enter runs clearTheLevel through the overlay's handler. The dispatch must then see that the
    // level is gone and call no other handler, so the listener records nothing.
    keyCallback(nullptr, GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
    EXPECT_FALSE(registry.valid(overlay));
    EXPECT_FALSE(registry.valid(listener));
    EXPECT_TRUE(called.empty());

    // A line that destroys only its own entity leaves the overlay model, which is no longer
    // shown, as it was.
    hud = world.getModelCache().getHud();
    overlay = world.createEntity(hud)
                  ->hud(720, 1280)
                  .userInput(consoleKeyCallback, nullptr, nullptr, nullptr, consoleCharCallback)
                  .build();
    // registry:destroy from Lua takes the entity's integral id. The handler must not reset the
    // line afterwards, so the console keeps the typed code instead of going back to the bare
    // prompt.
    const std::string code = "registry:destroy(" + std::to_string(ecs::toIntegral(overlay)) + ")";
    type(code);
    press(GLFW_KEY_ENTER);
    EXPECT_FALSE(registry.valid(overlay));
    EXPECT_EQ(hud->textOf(HudElement::Console)->getText(), consoleLabel + code);
    // Cleared so the static does not point at this test's vector after the test ends.
    record = nullptr;
}

} // namespace
