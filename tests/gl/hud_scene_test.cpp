// The overlay drawn by the World's frame over a lit scene, at the size of a game window:
// every text lands in its place and nowhere else. The frame is written to
// overlay_scene.png in the build folder to be looked at.
#include "frame_targets.h"
#include "gl_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/GlyphCache.h"
#include "render/Hud.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/Text.h"

namespace {

// The one frame size that every part of this test assumes: the window, the frame targets, the
// camera's aspect, the overlay's size and every pixel loop in Frame and the test.
constexpr int width = 1280;
constexpr int height = 720;

// Resizes the fixture's hidden window; Mesa takes the new size at the next swap and
// make-current.
bool resizeWindow(int w, int h) {
    // Works on whatever context is current, which is the fixture's. The viewport is set to the
    // requested size whatever happens. It returns false when the framebuffer did not follow, and
    // SetUp asserts on that, because every read below assumes width by height.
    GLFWwindow* window = glfwGetCurrentContext();
    glfwSetWindowSize(window, w, h);
    glfwPollEvents();
    glfwSwapBuffers(window);
    glfwMakeContextCurrent(nullptr);
    glfwMakeContextCurrent(window);
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window, &fw, &fh);
    glViewport(0, 0, w, h);
    return fw == w && fh == h;
}

// A copy of the default framebuffer's colour, three bytes per pixel. Rows run from the bottom as
// glReadPixels returns them, so y counts up just as the overlay's pens do.
struct Frame {
    std::vector<unsigned char> rgb;
    static Frame read() {
        Frame f;
        f.rgb.resize(3u * width * height);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        // With alignment 1 the rows are tightly packed for any width. The index in differs, 3 * (y
        // * width + x), relies on that.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
        return f;
    }
    bool differs(const Frame& other, int x, int y) const {
        // Each channel is compared with a tolerance of 8 out of 255, so small rounding differences
        // between two renders of the same scene are not counted as overlay pixels. x and y must
        // lie inside the frame, because nothing is bounds-checked here.
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x));
        for (int k = 0; k < 3; ++k)
            if (std::abs(int(rgb[i + k]) - int(other.rgb[i + k])) > 8) return true;
        return false;
    }
    void savePng(const std::string& path) const {
        const std::string ppm = path + ".ppm";
        gltest::writePpm(ppm, width, height, rgb);
        // The PPM is removed only when the external convert command succeeds. If it fails, the PPM
        // stays next to the missing PNG.
        const std::string command = "convert '" + ppm + "' '" + path + "' 2>/dev/null";
        if (std::system(command.c_str()) == 0) std::remove(ppm.c_str());
    }
};

// Screen pixels a text may cover when drawn from pen: its glyph boxes, side by side.
struct Box {
    // Bounds in whole pixels. boxOf starts them inverted, so a text with no drawn glyph gives an
    // empty box. The pixel count then finds nothing and the test fails on that count.
    int left, bottom, right, top;
    // With a pixel of room for the filtering at the edges.
    bool contains(int x, int y) const { return x >= left - 1 && x <= right + 1 && y >= bottom - 1 && y <= top + 1; }
};
// Lays the text out as the pen walks it. Each glyph's bitmap starts bitmapLeft right of the
// truncated pen x and spans bitmapTop above to bitmapTop - bitmapRows above the truncated pen y,
// and then the pen advances. Example: pen (12.8, 7.2) with a glyph of left 1, width 8, top 10 and
// rows 12 gives x 13..21 and y 5..17.
Box boxOf(const std::string& text, glm::vec2 pen) {
    float x = pen.x;
    Box box{width, height, -1, -1};
    for (char c : text) {
        const CharacterMesh* g = GlyphCache::get(c);
        // A character the cache does not have adds nothing and does not move the pen.
        if (g == nullptr) continue;
        // A glyph without a bitmap, such as a space, only advances the pen.
        if (g->bitmapWidth > 0) {
            box.left = std::min(box.left, static_cast<int>(x) + g->bitmapLeft);
            box.right = std::max(box.right, static_cast<int>(x) + g->bitmapLeft + g->bitmapWidth);
            box.bottom = std::min(box.bottom, static_cast<int>(pen.y) + g->bitmapTop - g->bitmapRows);
            box.top = std::max(box.top, static_cast<int>(pen.y) + g->bitmapTop);
        }
        // The advance is added as it is, so it must be in the same pixel units as the pen.
        x += static_cast<float>(g->advance);
    }
    return box;
}

class OverlayScene : public gltest::GlTest {
protected:
    // Order matters here. The window is resized before the frame targets are made at its size, and
    // the camera is set before the point light is placed relative to the camera's position.
    void SetUp() override {
        gltest::GlTest::SetUp();
        ASSERT_TRUE(resizeWindow(width, height));
        targets = std::make_unique<gltest::FrameTargets>(width, height);
        world.clearLevel();
        world.setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, float(width) / float(height)));
        world.getCamera()->getViewProjection();
        world.addDirectionalLight(DirectionalLight{glm::vec3(0.5f, -0.6f, -0.6f), glm::vec3(0.9f)});
        world.addPointLight(
            PointLight{glm::vec3(1.5f), world.getCamera()->getPosition() + glm::vec3(4, 6, 2), glm::vec3(1, 0, 0)});
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Loaded after the GL state is set up. Both boxOf and the overlay's draw look glyphs up in
        // this cache, and TearDown clears it.
        GlyphCache::load();
    }
    // The level and the camera are cleared before the models they were built from are freed. The
    // window gets the fixture's own size back so that later tests see it.
    void TearDown() override {
        world.clearLevel();
        world.setCamera(nullptr);
        models.clear();
        GlyphCache::clear();
        targets.reset();
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        resizeWindow(gltest::windowWidth, gltest::windowHeight);
        gltest::GlTest::TearDown();
    }

    // A lit material without textures, with its program linked here. models owns the Model for the
    // whole test, and only the raw pointer goes to the entity.
    Model* sphere(float radius, glm::vec3 colour) {
        Material material;
        material.setColor(colour);
        material.setPhong(0.2f, 0.8f, 0.4f, 8);
        material.getProgram()->loadPhongNoTextures();
        material.getProgram()->link();
        models.emplace_back(new Model(Sphere::create(radius, 48, 24), glm::mat4(1.0f), {material}));
        models.back()->updateLights(true, true, true);
        return models.back().get();
    }

    // Both frames of the test clear to the same colour and draw the same world, so comparing them
    // shows only what the overlay adds.
    Frame frame() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        world.render();
        return Frame::read();
    }

    // References to the singleton World; every test shares its one registry.
    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    std::vector<std::unique_ptr<Model>> models;
    std::unique_ptr<gltest::FrameTargets> targets;
};

TEST_F(OverlayScene, EveryTextInItsPlaceOverALitScene) {
    world.createEntity(sphere(2.0f, glm::vec3(0.1f, 0.8f, 0.3f)))->build();
    world.createEntity(sphere(1.2f, glm::vec3(0.9f, 0.8f, 0.2f)))->location(-5.0f, 2.0f, -3.0f).build();
    world.createEntity(sphere(1.5f, glm::vec3(0.2f, 0.3f, 0.9f)))->location(5.0f, -2.0f, -2.0f).build();

    // The overlay is the cache's shared Hud model. The builder's hud takes the height first and
    // then the width.
    Hud* hud = world.getModelCache().getHud();
    ecs::Entity overlay = world.createEntity(hud)
                              ->location(0, 0, 0)
                              .hud(height, width)
                              .userInput(consoleKeyCallback, nullptr, nullptr, nullptr, consoleCharCallback)
                              .build();
    // The player's health of 1000 is the source of the expected "Health: 1000" line.
    EntityBuilder(&registry).player().health(1000).build();
    HudComponent& texts = registry.get<HudComponent>(overlay);
    texts.ammo = "Ammo: Inf";
    texts.score = "Score: 300";
    texts.enginePower = "Propulsion: 0.5";
    texts.fps = "FPS: 60";
    texts.consoleVisible = true;
    // Typed through the same char handler the window would call, so the console line becomes the
    // prompt followed by this text.
    for (char c : std::string("return 1 + 1")) consoleCharCallback(overlay, static_cast<unsigned char>(c));

    // The first frame, drawn without the overlay, is the reference. The three spheres it draws are
    // why the objects line below reads "Objects Drawn: 3".
    registry.get<HudComponent>(overlay).visible = false;
    const Frame scene = frame(); // also counts the objects drawn
    registry.get<HudComponent>(overlay).visible = true;
    // Copies the component's texts into the Hud's elements; the texts checked below are the ones
    // this update set.
    hud->update(registry.get<HudComponent>(overlay), false);
    const Frame shown = frame();
    shown.savePng(std::string(KLAV_BINARY_DIR) + "/overlay_scene.png");

    struct Line {
        HudElement key;
        std::string text;
        glm::vec2 pen;
    };
    // Each pen is the element's fractional place times 1280 by 720. For example, Score at (0.8,
    // 0.95) gives (1024, 684), and Console at (0.01, 0.75) gives (12.8, 540).
    const Line lines[] = {
        {HudElement::Health, "Health: 1000", {1024.0f, 36.0f}},
        {HudElement::Ammo, "Ammo: Inf", {1024.0f, 7.2f}},
        {HudElement::Score, "Score: 300", {1024.0f, 684.0f}},
        {HudElement::EnginePower, "Propulsion: 0.5", {12.8f, 7.2f}},
        {HudElement::Console, "LUA: return 1 + 1", {12.8f, 540.0f}},
        {HudElement::Fps, "FPS: 60", {12.8f, 684.0f}},
        {HudElement::ObjectsDrawn, "Objects Drawn: 3", {12.8f, 612.0f}},
        {HudElement::Crosshair, "x", {640.0f, 360.0f}},
    };
    std::vector<Box> boxes;
    for (const Line& line : lines) {
        EXPECT_EQ(hud->textOf(line.key)->getText(), line.text);
        boxes.push_back(boxOf(line.text, line.pen));
        const Box& box = boxes.back();
        EXPECT_GE(box.left, 0) << line.text << " starts on the screen";
        EXPECT_LE(box.right, width - 1) << line.text << " ends on the screen";
        EXPECT_GE(box.bottom, 0) << line.text;
        EXPECT_LE(box.top, height - 1) << line.text;
        int changed = 0;
        // The loops are clamped to the frame, so a box that runs off the screen fails only its own
        // checks above and not with an out-of-range read.
        for (int y = std::max(box.bottom, 0); y <= std::min(box.top, height - 1); ++y)
            for (int x = std::max(box.left, 0); x <= std::min(box.right, width - 1); ++x)
                changed += shown.differs(scene, x, y) ? 1 : 0;
        // More than ten changed pixels per character are required: "FPS: 60", for example, has 7
        // characters and needs over 70. Spaces count as characters, so this works as an average
        // floor.
        EXPECT_GT(changed, 20 * static_cast<int>(line.text.size()) / 2) << line.text;
    }
    // Nothing of the overlay outside its texts.
    int stray = 0;
    // A changed pixel is stray only when it lies outside every padded box. The test therefore also
    // needs the scene to render the same way in both frames.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (shown.differs(scene, x, y) &&
                std::none_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.contains(x, y); }))
                ++stray;
    EXPECT_EQ(stray, 0);
}

} // namespace
