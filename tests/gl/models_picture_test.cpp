// One picture of every model the cache makes, each drawn lit through World::render in a
// tile of its own, plus one tile with the six imported models side by side at their game
// sizes. Writes models.png into the build folder, or to $KLAV_MODELS_PICTURE when set
// (tools/models_picture.sh uses that to refresh docs/models.png).
#include "gl_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/quaternion.hpp>

#include "core/EntityBuilder.h"
#include "core/World.h"
#include "frame_targets.h"
#include "render/Camera.h"
#include "render/Model.h"
#include "render/ModelCache.h"

namespace {

// Every tile is square at this size: the viewport, the FrameTargets, each PPM's width and height
// and the camera's aspect of 1 all use it, and the coverage loop reads each tile as three bytes
// per pixel.
constexpr int tileSize = gltest::windowWidth;

// One tile's scene and orbit camera: place fills the cleared level, and centre, radius, yaw and
// pitch are copied onto the Camera in draw before the frame is rendered.
struct Shot {
    std::string name;
    std::function<void(ModelCache&, ecs::Registry&)> place; // makes the models and their entities
    glm::vec3 centre;
    float radius;
    float yaw;
    float pitch;
    int steps = 1; // frames drawn; particle effects move by one frame duration each
};

// Translating first and then rotating turns the model about its own Y axis at p rather than
// swinging it round the origin; at(vec3(-5,0,0), 1.2) puts the vessel at x = -5, turned 1.2 rad in
// place.
glm::mat4 at(glm::vec3 p, float yaw = 0.0f) {
    return glm::rotate(glm::translate(glm::mat4(1.0f), p), yaw, glm::vec3(0.0f, 1.0f, 0.0f));
}

// One entity showing model at location; fails the test when the cache gave no model.
void show(Model* model, ecs::Registry& registry, glm::mat4 location) {
    // ASSERT_NE in a void helper only returns from show and the lambda, so the test loop checks
    // HasFatalFailure after draw to stop on a missing model.
    ASSERT_NE(model, nullptr);
    EntityBuilder(&registry).render(model).location(location).build();
}

// A shot's frame as the weapons turn it: the muzzle's axis onto the flight direction.
glm::mat4 shotFrame(glm::vec3 direction) {
    // glm::rotation gives the shortest-arc quaternion from the normalized muzzle axis (-0.5, -0.5,
    // 3) onto the direction, so for direction (1, 0, 0) the shot's local muzzle axis ends up along
    // world +X.
    const glm::vec3 muzzle = glm::normalize(glm::vec3(-0.5f, -0.5f, 3.0f));
    return glm::mat4_cast(glm::rotation(muzzle, glm::normalize(direction)));
}

// In the game the physics pose carries the import turn of the torpedo and the hat.
const glm::mat4 turned = at(glm::vec3(0.0f), glm::half_pi<float>());

class ModelsPicture : public gltest::GlTest {
protected:
    void SetUp() override {
        gltest::GlTest::SetUp();
        world.clearLevel();
        // Aspect 1 matches the square tiles; the far plane of 100 keeps the 20-unit orbit of the
        // game-size tile inside the view.
        world.setCamera(std::make_unique<Camera>(40.0f, 0.1f, 100.0f, 1.0f));
        // A bright key light from above and a dim fill light from the other side at 0.3, so that
        // shading shows the models' shape in every tile.
        world.addDirectionalLight(DirectionalLight{glm::vec3(-0.35f, -0.8f, -0.5f), glm::vec3(0.85f)});
        world.addDirectionalLight(DirectionalLight{glm::vec3(0.6f, 0.1f, 0.5f), glm::vec3(0.3f)});
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        // Blending with source alpha is what the particle sprites of the explosion and the cannon
        // shot need to show as soft points.
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glViewport(0, 0, tileSize, tileSize);
        targets = std::make_unique<gltest::FrameTargets>(tileSize);
    }

    void TearDown() override {
        // Torn down in reverse: the targets go before the fixture's context, and the camera, level
        // and GL state are reset so that later tests in the same process start clean.
        targets.reset();
        world.clearLevel();
        world.setCamera(nullptr);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        gltest::GlTest::TearDown();
    }

    std::vector<unsigned char> draw(const Shot& shot) {
        world.clearLevel();
        // A fixed 0.05 s frame makes the particle shots repeatable: the explosion's 6 steps
        // advance it 0.3 s and the cannon's 12 steps advance it 0.6 s. This expects at least one
        // TimeComponent entity to survive clearLevel.
        registry.get<TimeComponent>(registry.view<TimeComponent>().front()).elapsedTimeSinceLastFrame = 0.05f;
        // place is null only for the empty reference shot, which leaves the level with no
        // entities.
        if (shot.place) shot.place(world.getModelCache(), registry);
        Camera* camera = world.getCamera();
        camera->target = glm::translate(glm::mat4(1.0f), shot.centre);
        camera->radius = shot.radius;
        camera->yaw = shot.yaw;
        camera->pitch = shot.pitch;
        camera->panX = camera->panY = 0.0f;
        // Marking the camera dirty makes getViewProjection rebuild the matrices from the new orbit
        // before the lights are updated and the frame is rendered.
        camera->dirty = true;
        camera->getViewProjection();
        world.updateLights(true, true, true);
        // Every step clears and renders the default framebuffer, but only the last frame is read
        // back.
        for (int i = 0; i < shot.steps; ++i) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            world.render();
        }
        return targets->readScreen();
    }

    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    std::unique_ptr<gltest::FrameTargets> targets;
};

TEST_F(ModelsPicture, EveryCachedModelLit) {
    using C = ModelCache;
    using R = ecs::Registry;
    // Twelve shots, which fill the 4x3 montage grid in this order.
    const std::vector<Shot> shots = {
        {"vessel", [](C& c, R& r) { show(c.getVessel(), r, glm::mat4(1.0f)); }, glm::vec3(0.0f, 0.1f, 0.0f), 4.3f,
         2.45f, -0.35f},
        {"red blood cell", [](C& c, R& r) { show(c.getRedBloodCell(), r, at(glm::vec3(0.0f), 0.5f)); }, glm::vec3(0.0f),
         4.6f, 0.0f, -0.75f},
        {"large virus", [](C& c, R& r) { show(c.getLargeVirus(), r, glm::mat4(1.0f)); }, glm::vec3(0.0f), 4.4f, 0.3f,
         -0.3f},
        {"small virus", [](C& c, R& r) { show(c.getSmallVirus(), r, glm::mat4(1.0f)); }, glm::vec3(0.0f), 2.2f, 0.3f,
         -0.3f},
        {"torpedo", [](C& c, R& r) { show(c.getWeaponModel(weaponTemplates[0], glm::vec3(0, 0, 1)), r, turned); },
         glm::vec3(0.0f), 1.3f, 2.3f, -0.3f},
        {"tinfoil hat", [](C& c, R& r) { show(c.getTinfoilHat(), r, turned); }, glm::vec3(0.0f, -0.1f, 0.0f), 3.8f,
         0.3f, -0.4f},
        {"health sphere", [](C& c, R& r) { show(c.getHealthSphere(), r, glm::mat4(1.0f)); }, glm::vec3(0.0f), 3.4f,
         0.3f, -0.3f},
        {"banner cube", [](C& c, R& r) { show(c.getBannerCube(), r, glm::mat4(1.0f)); }, glm::vec3(0.0f), 2.6f, 0.6f,
         -0.5f},
        {"torus", [](C& c, R& r) { show(c.getTorus(), r, glm::mat4(1.0f)); }, glm::vec3(0.0f), 3.8f, 0.5f, -0.6f},
        {"explosion", [](C& c, R& r) { show(c.createExplosion(3000, 10), r, glm::mat4(1.0f)); }, glm::vec3(0.0f), 9.0f,
         0.3f, -0.3f, 6},
        {"particle cannon shot",
         [](C& c, R& r) {
             show(c.getWeaponModel(weaponTemplates[1], glm::vec3(1, 0, 0)), r, shotFrame(glm::vec3(1, 0, 0)));
         },
         glm::vec3(-0.6f, 0.0f, 0.0f), 2.2f, 0.0f, -0.3f, 12},
        {"all at game size",
         [](C& c, R& r) {
             show(c.getVessel(), r, at(glm::vec3(-5.0f, 0.0f, 0.0f), 1.2f));
             show(c.getRedBloodCell(), r, at(glm::vec3(-1.6f, 0.0f, 0.0f), 0.6f));
             show(c.getLargeVirus(), r, at(glm::vec3(1.4f, 0.0f, 0.0f)));
             show(c.getSmallVirus(), r, at(glm::vec3(3.5f, 0.0f, 0.0f)));
             show(c.getWeaponModel(weaponTemplates[0], glm::vec3(0, 0, 1)), r, at(glm::vec3(4.9f, 0.0f, 0.0f), 1.9f));
             show(c.getTinfoilHat(), r, at(glm::vec3(6.6f, 0.0f, 0.0f), glm::half_pi<float>()));
         },
         glm::vec3(0.7f, 0.0f, 0.0f), 20.0f, 0.0f, -0.25f},
    };

    // Drawn with the same lights but no entities, this gives the background each tile is compared
    // against pixel by pixel.
    const std::vector<unsigned char> empty = draw(Shot{"empty", nullptr, glm::vec3(0.0f), 5.0f, 0.0f, 0.0f});
    const std::filesystem::path folder = std::filesystem::path(KLAV_BINARY_DIR) / "models_picture";
    // Removing the folder first stops tiles left over from an earlier run from being counted.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string tiles;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const std::vector<unsigned char> tile = draw(shots[i]);
        // Stops the test at the first shot whose show assertion failed, and names that shot.
        ASSERT_FALSE(HasFatalFailure()) << shots[i].name;
        // The object covers a good part of its tile.
        std::size_t covered = 0;
        // A pixel counts as covered when its red, green and blue differences from the empty frame
        // add up to more than 30.
        for (std::size_t p = 0; p < tile.size(); p += 3)
            if (std::abs(tile[p] - empty[p]) + std::abs(tile[p + 1] - empty[p + 1]) +
                    std::abs(tile[p + 2] - empty[p + 2]) >
                30)
                ++covered;
        // tile.size() / 3 is the pixel count, so more than a fiftieth of the tile must be covered;
        // a 100x100 tile would need over 200 covered pixels.
        EXPECT_GT(covered, tile.size() / 3 / 50) << shots[i].name;
        // Indices 0 to 9 get a leading zero, giving names 00.ppm to 11.ppm.
        const std::filesystem::path path = folder / (std::string(i < 10 ? "0" : "") + std::to_string(i) + ".ppm");
        ASSERT_TRUE(gltest::writePpm(path.string(), tileSize, tileSize, tile));
        // Names and paths are wrapped in single quotes because shot names contain spaces and the
        // string is passed to the shell.
        tiles += " -label '" + shots[i].name + "' '" + path.string() + "'";
    }

    const char* wanted = std::getenv("KLAV_MODELS_PICTURE");
    const std::string output = wanted != nullptr ? wanted
                                                 : (std::filesystem::path(KLAV_BINARY_DIR) / "models.png").string();
    // ImageMagick's montage lays the labelled tiles out 4 across and 3 down, with a 3-pixel gap;
    // 2>&1 folds its error output into the same stream.
    const std::string montage =
        "montage -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 14"
        " -fill '#e0e0e0' -background '#202020'" +
        tiles + " -tile 4x3 -geometry +3+3 -strip '" + output + "' 2>&1";
    // std::system returns the shell's status, and 0 means montage succeeded; the command is
    // printed when it fails.
    EXPECT_EQ(std::system(montage.c_str()), 0) << montage;
    EXPECT_TRUE(std::filesystem::exists(output));
}

} // namespace
