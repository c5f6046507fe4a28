// The World's frame on the real renderer: a lit sphere drawn into the HDR framebuffer and
// composited to the screen, the objects-drawn count with and without culling and shadows,
// overlay models, bloom on and off, and the frame clock.
#include "gl_fixture.h"

#include <cstdio>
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
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/Model.h"

namespace {

constexpr int size = gltest::windowWidth;

struct Image {
    std::vector<unsigned char> rgba;
    glm::ivec3 at(int x, int y) const {
        const std::size_t i = 4 * (static_cast<std::size_t>(y) * size + static_cast<std::size_t>(x));
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    long difference(const Image& other) const {
        long sum = 0;
        for (std::size_t i = 0; i < rgba.size(); ++i) sum += std::abs(int(rgba[i]) - int(other.rgba[i]));
        return sum;
    }
    // Written as PPM and converted by ImageMagick, which the test machines have.
    void savePng(const std::string& path) const {
        const std::string ppm = path + ".ppm";
        {
            std::ofstream out(ppm, std::ios::binary);
            out << "P6\n" << size << " " << size << "\n255\n";
            for (int y = size - 1; y >= 0; --y)
                for (int x = 0; x < size; ++x) {
                    const glm::ivec3 c = at(x, y);
                    out.put(char(c.r)).put(char(c.g)).put(char(c.b));
                }
        }
        const std::string command = "convert '" + ppm + "' '" + path + "' 2>/dev/null";
        if (std::system(command.c_str()) == 0) std::remove(ppm.c_str());
    }
};

// A spot light's shadow map as the level loader makes one: a depth texture of the window's
// size in a framebuffer of its own, filled with `fill` so that a pass that never clears it
// shows.
struct ShadowMap {
    GLuint framebuffer = 0;
    GLuint depth = 0;
    explicit ShadowMap(float fill = 1.0f) {
        glGenFramebuffers(1, &framebuffer);
        glGenTextures(1, &depth);
        glBindTexture(GL_TEXTURE_2D, depth);
        const std::vector<float> texels(static_cast<std::size_t>(size) * size, fill);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                     texels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~ShadowMap() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &depth);
    }
    std::vector<float> texels() const {
        std::vector<float> out(static_cast<std::size_t>(size) * size, -1.0f);
        glBindTexture(GL_TEXTURE_2D, depth);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, out.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return out;
    }
};

// A texture's texels as floats, rows bottom up.
std::vector<glm::vec4> texels(GLuint texture) {
    std::vector<glm::vec4> out(static_cast<std::size_t>(size) * size);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

GLuint boundOn(GLenum unit) {
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    glActiveTexture(GL_TEXTURE0);
    return static_cast<GLuint>(name);
}

class WorldRender : public gltest::GlTest {
protected:
    // The window's framebuffers as the window makes them, in the fixture's context (one
    // context for the whole test program).
    static void SetUpTestSuite() {
        if (!gltest::ensureContext()) return;
        Window& window = Window::instance();
        auto colour = [](GLuint texture) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, size, size, 0, GL_RGBA, GL_FLOAT, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        };
        glGenFramebuffers(1, &window.hdrFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, window.hdrFramebuffer);
        glGenTextures(2, window.hdrColorBuffers);
        for (int i = 0; i < 2; ++i) {
            colour(window.hdrColorBuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, window.hdrColorBuffers[i],
                                   0);
        }
        glGenRenderbuffers(1, &depthBuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, size, size);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
        const GLenum drawBuffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, drawBuffers);
        glGenFramebuffers(2, window.pingPongFramebuffers);
        glGenTextures(2, window.pingPongColorBuffers);
        for (int i = 0; i < 2; ++i) {
            glBindFramebuffer(GL_FRAMEBUFFER, window.pingPongFramebuffers[i]);
            colour(window.pingPongColorBuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, window.pingPongColorBuffers[i],
                                   0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    static void TearDownTestSuite() {
        Window& window = Window::instance();
        glDeleteFramebuffers(1, &window.hdrFramebuffer);
        glDeleteTextures(2, window.hdrColorBuffers);
        glDeleteFramebuffers(2, window.pingPongFramebuffers);
        glDeleteTextures(2, window.pingPongColorBuffers);
        glDeleteRenderbuffers(1, &depthBuffer);
        window.hdrFramebuffer = 0;
        for (int i = 0; i < 2; ++i)
            window.hdrColorBuffers[i] = window.pingPongFramebuffers[i] = window.pingPongColorBuffers[i] = 0;
    }

    void SetUp() override {
        gltest::GlTest::SetUp();
        world.clearLevel();
        world.setCamera(std::make_unique<Camera>(45.0f, 0.1f, 100.0f, 1.0f));
        world.getCamera()->getViewProjection(); // the frustum of this view, for culling
        // Each case starts with no lights (world_reset.cpp).
        world.addDirectionalLight(DirectionalLight{glm::vec3(0.5f, -0.6f, 0.6f), glm::vec3(0.9f)});
        world.addPointLight(
            PointLight{glm::vec3(1.2f), world.getCamera()->getPosition() + glm::vec3(6, 4, 0), glm::vec3(1, 0, 0)});
        glEnable(GL_DEPTH_TEST);
        glViewport(0, 0, size, size);
        sphere = makeSphere(3.0f);
        hud = EntityBuilder(&registry).hud(size, size).build();
    }

    void TearDown() override {
        retireSpots();
        world.clearLevel();
        world.setCamera(nullptr);
        models.clear();
        glDisable(GL_DEPTH_TEST);
        gltest::GlTest::TearDown();
    }

    Model* makeSphere(float radius) {
        Material material;
        material.setColor(glm::vec3(0.1f, 0.9f, 0.2f));
        material.setPhong(0.2f, 0.8f, 0.4f, 8);
        material.getProgram()->loadPhongNoTextures();
        material.getProgram()->link();
        models.emplace_back(new Model(Sphere::create(radius, 32, 16), glm::mat4(1.0f), {material}));
        models.back()->updateLights(true, true, true);
        return models.back().get();
    }

    // One frame as the loop draws it: the screen cleared first.
    Image frame() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        world.render();
        Image image;
        image.rgba.resize(4u * size * size);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
        return image;
    }

    // Pixel of a world point on the screen.
    glm::ivec2 pixelOf(glm::vec3 p) {
        glm::vec4 clip = world.getCamera()->getViewProjection() * glm::vec4(p, 1.0f);
        glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2((ndc * 0.5f + 0.5f) * float(size));
    }

    std::string objectsDrawn() { return registry.get<HudComponent>(hud).objectsDrawn; }

    // A spot light looking from `from` at the origin, casting shadows into `map` if given.
    SpotLight* addSpot(glm::vec3 from, const ShadowMap* map) {
        SpotLight spot;
        spot.color = glm::vec3(1.0f);
        spot.position = from;
        spot.direction = glm::normalize(-from);
        spot.outerConeAngle = 0.8f;
        spot.innerConeAngle = 0.6f;
        spot.attenuation = glm::vec3(1, 0, 0);
        spot.castsShadow = map != nullptr;
        spot.shadowFramebuffer = map ? map->framebuffer : 0;
        spot.shadowDepthTexture = map ? map->depth : 0;
        spot.lightSpaceMatrix = glm::perspective(0.8f, 1.0f, 0.1f, 100.0f) *
                                glm::lookAt(spot.position, glm::vec3(0.0f), glm::vec3(0, 0, -1));
        SpotLight* stored = world.addSpotLight(spot);
        world.updateLights(false, true, false);
        retired.push_back(stored);
        return stored;
    }

    // Lights are never removed: retire this test's ones so that later frames do not use their
    // names.
    void retireSpots() {
        for (SpotLight* light : retired) {
            light->castsShadow = false;
            light->shadowFramebuffer = light->shadowDepthTexture = 0;
            light->color = glm::vec3(0.0f);
        }
        retired.clear();
        world.updateLights(false, true, false);
    }

    // Lights are never removed, so another test's shadow caster may be in the list: the
    // shadow pass then counts too.
    std::string drawn(int scene, int shadow) {
        bool caster = false;
        for (const SpotLight& light : world.getSpotLights()) caster = caster || light.castsShadow;
        return "Objects Drawn: " + std::to_string(scene + (caster ? shadow : 0));
    }

    std::string toggle(void (World::*flip)()) {
        testing::internal::CaptureStdout();
        (world.*flip)();
        return testing::internal::GetCapturedStdout();
    }

    static inline GLuint depthBuffer = 0;
    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    std::vector<std::unique_ptr<Model>> models;
    Model* sphere = nullptr;
    ecs::Entity hud{};
    std::vector<SpotLight*> retired;
};

TEST_F(WorldRender, LitSphereOnTheRedBackground) {
    world.createEntity(sphere)->build();
    const Image image = frame();
    image.savePng(std::string(KLAV_BINARY_DIR) + "/world_scene.png");

    const glm::ivec2 centre = pixelOf(glm::vec3(0.0f));
    ASSERT_GT(centre.x, 10);
    ASSERT_LT(centre.x, size - 10);
    const glm::ivec3 object = image.at(centre.x, centre.y);
    EXPECT_GT(object.g, object.r) << object.r << " " << object.g << " " << object.b;
    EXPECT_GT(object.g, 60);
    const glm::ivec3 corner = image.at(2, 2);
    EXPECT_GT(corner.r, 150);
    EXPECT_LT(corner.g, 60);
    EXPECT_EQ(objectsDrawn(), drawn(1, 1));

    // The scene itself, before tone mapping, is in the first colour target.
    std::vector<float> scene(4u * size * size);
    glBindTexture(GL_TEXTURE_2D, Window::instance().hdrColorBuffers[0]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, scene.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    const std::size_t i = 4 * (static_cast<std::size_t>(centre.y) * size + static_cast<std::size_t>(centre.x));
    EXPECT_GT(scene[i + 1], scene[i]);
    EXPECT_EQ(scene[0], 1.0f); // background: cleared to (1, 0, 0)
    EXPECT_EQ(scene[1], 0.0f);
}

TEST_F(WorldRender, CullingAndShadowsChangeTheCount) {
    world.createEntity(sphere)->build();
    world.createEntity(sphere)->location(500, 0, 0).build();        // far outside the view
    world.createEntity(sphere)->location(4, 0, 0).player().build(); // the vessel casts no shadow
    frame();
    EXPECT_EQ(objectsDrawn(), drawn(2, 1));

    EXPECT_EQ(toggle(&World::toggleFrustumCulling), "View Frustum Culling is now disabled\n");
    frame();
    EXPECT_EQ(objectsDrawn(), drawn(3, 2));

    // A shadow-casting spot light adds a depth pass over the non-players.
    {
        const ShadowMap map;
        addSpot(glm::vec3(0, 10, 0), &map);
        frame();
        EXPECT_EQ(objectsDrawn(), "Objects Drawn: 5"); // 3 in the scene, 2 in the shadow pass
        EXPECT_EQ(toggle(&World::toggleFrustumCulling), "View Frustum Culling is now enabled\n");
        frame();
        EXPECT_EQ(objectsDrawn(), "Objects Drawn: 3"); // the far one neither drawn nor shadowing
        retireSpots();
    }
    frame();
    EXPECT_EQ(objectsDrawn(), drawn(2, 1));
}

TEST_F(WorldRender, ShadowPassDrawsTheFirstCastersViewIntoItsClearedMap) {
    // A sphere away from the origin, so that the light and the camera see it in different
    // places and at different depths.
    const glm::vec3 centre(-2.0f, 1.0f, 1.5f);
    Model* ball = makeSphere(1.0f);
    world.createEntity(ball)->location(centre.x, centre.y, centre.z).build();
    // Maps that start full of a depth no clear leaves: a map never bound or never cleared shows.
    const ShadowMap first(0.25f), second(0.25f);
    addSpot(glm::vec3(6, 9, 4), nullptr); // casts no shadow, so it is passed over
    const SpotLight caster = *addSpot(glm::vec3(0, 10, 3), &first);
    addSpot(glm::vec3(-5, 8, 0), &second);
    frame();

    // Where the light sees the sphere's nearest point, the map holds that point's depth.
    const glm::vec3 nearest = centre + glm::normalize(caster.position - centre);
    const glm::vec4 clip = caster.lightSpaceMatrix * glm::vec4(nearest, 1.0f);
    const glm::vec3 window = glm::vec3(clip) / clip.w * 0.5f + 0.5f;
    const glm::ivec2 pixel = glm::ivec2(glm::vec2(window) * float(size));
    ASSERT_GT(pixel.x, 10);
    ASSERT_LT(pixel.x, size - 10);
    ASSERT_GT(pixel.y, 10);
    ASSERT_LT(pixel.y, size - 10);
    const std::vector<float> depth = first.texels();
    EXPECT_NEAR(depth[static_cast<std::size_t>(pixel.y) * size + pixel.x], window.z, 2e-3f);
    // Everything else of it is cleared to the far plane.
    for (const glm::ivec2 corner :
         {glm::ivec2(1, 1), glm::ivec2(size - 2, 1), glm::ivec2(1, size - 2), glm::ivec2(size - 2, size - 2)})
        EXPECT_EQ(depth[static_cast<std::size_t>(corner.y) * size + corner.x], 1.0f);
    // Only the first caster's map is drawn.
    for (float d : second.texels()) ASSERT_NEAR(d, 0.25f, 1e-6f);
    EXPECT_EQ(objectsDrawn(), "Objects Drawn: 2");
}

TEST_F(WorldRender, OverlayModelsAreDrawnWhenVisibleAndNeverCounted) {
    Model* marker = makeSphere(1.0f);
    const glm::vec3 place(-6.0f, 0.0f, 0.0f);
    ecs::Entity overlay = world.createEntity(marker)->location(place.x, place.y, place.z).hud(size, size).build();
    const glm::ivec2 pixel = pixelOf(place);
    ASSERT_GT(pixel.x, 5);
    ASSERT_LT(pixel.x, size - 5);

    Image shown = frame();
    EXPECT_GT(shown.at(pixel.x, pixel.y).g, shown.at(pixel.x, pixel.y).r);
    EXPECT_EQ(registry.get<HudComponent>(overlay).objectsDrawn, "Objects Drawn: 0");

    registry.get<HudComponent>(overlay).visible = false;
    Image hidden = frame();
    EXPECT_GT(hidden.at(pixel.x, pixel.y).r, hidden.at(pixel.x, pixel.y).g);
    EXPECT_EQ(registry.get<HudComponent>(overlay).objectsDrawn, "Objects Drawn: 0"); // texts still updated
    EXPECT_EQ(objectsDrawn(), "Objects Drawn: 0");
}

TEST_F(WorldRender, BloomOnAndOffDiffer) {
    world.createEntity(sphere)->build();
    const Image withBloom = frame();
    EXPECT_EQ(toggle(&World::toggleBloom), "Bloom is now disabled\n");
    const Image without = frame();
    EXPECT_EQ(toggle(&World::toggleBloom), "Bloom is now enabled\n");
    const Image again = frame();

    EXPECT_GT(withBloom.difference(without), long(size) * size); // on average over 1 per pixel
    EXPECT_EQ(withBloom.difference(again), 0);
    // The blur spreads the bright parts: the background gains light, never loses it.
    EXPECT_GE(withBloom.at(2, 2).r, without.at(2, 2).r);
    const glm::ivec2 centre = pixelOf(glm::vec3(0.0f));
    EXPECT_GE(withBloom.at(centre.x, centre.y).g, without.at(centre.x, centre.y).g);
}

TEST_F(WorldRender, ABrightPointBloomsAlikeInXAndYAsFarAsTenPassesReach) {
    // A speck of strong colour, all ambient, far above the bloom threshold, on the red
    // background: what bloom adds to green on the screen is the blur of the speck.
    Material material;
    material.setColor(glm::vec3(40.0f));
    material.setPhong(1.0f, 0.0f, 0.0f, 2);
    material.getProgram()->loadPhongNoTextures();
    material.getProgram()->link();
    models.emplace_back(new Model(Sphere::create(0.06f, 16, 8), glm::mat4(1.0f), {material}));
    world.createEntity(models.back().get())->build();
    const Image withBloom = frame();
    int brightTexels = 0;
    for (const glm::vec4& texel : texels(Window::instance().hdrColorBuffers[1])) brightTexels += texel.g > 0.0f;
    toggle(&World::toggleBloom);
    const Image without = frame();
    toggle(&World::toggleBloom);
    ASSERT_GT(brightTexels, 0);
    ASSERT_LE(brightTexels, 9) << "a speck, not a disc";

    const glm::ivec2 speck = pixelOf(glm::vec3(0.0f));
    auto glow = [&](glm::ivec2 p) { return withBloom.at(p.x, p.y).g - without.at(p.x, p.y).g; };
    // Five passes each way, four texels a pass. A pair of passes has long ended at 12 texels;
    // one direction short of its fifth pass shows as a factor of about 2 from 10 texels on.
    for (int d : {4, 8, 10, 12, 14}) {
        SCOPED_TRACE(d);
        const float x = 0.5f * float(glow(speck + glm::ivec2(d, 0)) + glow(speck - glm::ivec2(d, 0)));
        const float y = 0.5f * float(glow(speck + glm::ivec2(0, d)) + glow(speck - glm::ivec2(0, d)));
        EXPECT_GE(x, 3.0f);
        EXPECT_NEAR(x / y, 1.0f, 0.25f) << x << " " << y;
    }
    EXPECT_EQ(glow(speck + glm::ivec2(30, 0)), 0) << "beyond the reach of ten passes";
    EXPECT_EQ(glow(speck + glm::ivec2(0, 30)), 0);
}

TEST_F(WorldRender, TheBackgroundDoesNotBloomThroughTranslucentObjects) {
    // Dim enough that nothing of it is a bright part.
    Material material;
    material.setColor(glm::vec3(0.02f, 0.2f, 0.05f));
    material.setOpacity(0.3f);
    material.getProgram()->loadPhongNoTextures();
    material.getProgram()->link();
    models.emplace_back(new Model(Sphere::create(3.0f, 32, 16), glm::mat4(1.0f), {material}));
    models.back()->updateLights(true, true, true);
    world.createEntity(models.back().get())->build();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    const Image withBloom = frame();
    const std::vector<glm::vec4> bright = texels(Window::instance().hdrColorBuffers[1]);
    toggle(&World::toggleBloom);
    const Image without = frame();
    toggle(&World::toggleBloom);
    glDisable(GL_BLEND);

    const glm::ivec2 centre = pixelOf(glm::vec3(0.0f));
    const glm::vec4 brightCentre = bright[static_cast<std::size_t>(centre.y) * size + centre.x];
    EXPECT_EQ(brightCentre.r + brightCentre.g + brightCentre.b, 0.0f) << "neither object nor background is bright";
    EXPECT_NEAR(withBloom.at(centre.x, centre.y).r, without.at(centre.x, centre.y).r, 1);
    EXPECT_NEAR(withBloom.at(2, 2).r, without.at(2, 2).r, 1);
}

TEST_F(WorldRender, NoTargetStaysBoundAndAMissingTextureLooksTheSameEveryFrame) {
    Material material;
    material.setColor(glm::vec3(0.5f, 0.0f, 0.0f));
    material.addTexture("assets/textures/no_such_texture.dds");
    material.getProgram()->loadPhong();
    material.getProgram()->link();
    models.emplace_back(new Model(Cuboid::create(4, 4, 4), glm::mat4(1.0f), {material}));
    models.back()->updateLights(true, true, true);
    world.createEntity(models.back().get())->build();
    const glm::ivec2 centre = pixelOf(glm::vec3(0.0f));

    const Image first = frame();
    Window& window = Window::instance();
    for (GLenum unit : {0u, 1u, 9u}) {
        for (GLuint target : {window.hdrColorBuffers[0], window.hdrColorBuffers[1], window.pingPongColorBuffers[0],
                              window.pingPongColorBuffers[1]})
            EXPECT_NE(boundOn(unit), target) << "unit " << unit;
    }
    const Image second = frame();
    EXPECT_EQ(first.at(centre.x, centre.y), second.at(centre.x, centre.y));
    EXPECT_GT(second.at(centre.x, centre.y).r, 0);
}

TEST_F(WorldRender, WireframeIsForTheSceneOnly) {
    world.createEntity(sphere)->build();
    const Image filled = frame();
    glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    const Image lines = frame();
    GLint mode[2] = {0, 0};
    glGetIntegerv(GL_POLYGON_MODE, mode);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    EXPECT_EQ(mode[0], GL_LINE) << "the scene's mode is back after the frame";
    // The composite still covers the screen: the red background shows in the corners away
    // from the quad's edges and its diagonal.
    for (const glm::ivec2 p : {glm::ivec2(5, size - 6), glm::ivec2(size - 6, 5)}) {
        EXPECT_EQ(lines.at(p.x, p.y), filled.at(p.x, p.y));
        EXPECT_GT(lines.at(p.x, p.y).r, 150);
    }
    // The sphere itself is drawn as lines: part of it shows the background.
    EXPECT_GT(lines.difference(filled), long(size));
}

TEST_F(WorldRender, NoModelNoDraw) {
    world.createEntity(nullptr)->build();
    world.createEntity(sphere)->build();
    frame();
    EXPECT_EQ(objectsDrawn(), drawn(1, 1));
}

TEST_F(WorldRender, FrameClockAndRate) {
    // A fresh clock starts at 0, so the first frame spans everything since the clock started.
    const double before = glfwGetTime();
    world.updateTime();
    const double after = glfwGetTime();
    TimeComponent time = world.getTime();
    EXPECT_GE(time.elapsedTimeSinceLastFrame, static_cast<float>(before) - 1e-3f);
    EXPECT_LE(time.elapsedTimeSinceLastFrame, static_cast<float>(after) + 1e-3f);
    EXPECT_EQ(time.elapsedTimeTotal, time.elapsedTimeSinceLastFrame);
    const std::string fps = registry.get<HudComponent>(hud).fps;
    ASSERT_EQ(fps.rfind("FPS: ", 0), 0u) << fps;
    EXPECT_EQ(fps.find_first_not_of("0123456789", 5), std::string::npos) << fps;

    world.updateTime();
    const TimeComponent next = world.getTime();
    EXPECT_GE(next.elapsedTimeTotal, time.elapsedTimeTotal);
    EXPECT_GE(next.elapsedTimeSinceLastFrame, 0.0f);
    EXPECT_LT(next.elapsedTimeSinceLastFrame, time.elapsedTimeSinceLastFrame + 1.0f);

    // Without any clock the rate is 0.
    registry.remove<TimeComponent>(registry.view<TimeComponent>().front());
    world.updateTime();
    EXPECT_EQ(registry.get<HudComponent>(hud).fps, "FPS: 0");
}

} // namespace
