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
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, window.hdrColorBuffers[i], 0);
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
        if (!lightsAdded) {
            world.addDirectionalLight(DirectionalLight{glm::vec3(0.5f, -0.6f, 0.6f), glm::vec3(0.9f)});
            world.addPointLight(PointLight{glm::vec3(1.2f), world.getCamera()->getPosition() + glm::vec3(6, 4, 0),
                                           glm::vec3(1, 0, 0)});
            lightsAdded = true;
        }
        glEnable(GL_DEPTH_TEST);
        glViewport(0, 0, size, size);
        sphere = makeSphere(3.0f);
        hud = EntityBuilder(&registry).hud(size, size).build();
    }

    void TearDown() override {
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
    static inline bool lightsAdded = false;
    World& world = World::instance();
    ecs::Registry& registry = World::instance().getRegistry();
    std::vector<std::unique_ptr<Model>> models;
    Model* sphere = nullptr;
    ecs::Entity hud{};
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
    world.createEntity(sphere)->location(500, 0, 0).build();       // far outside the view
    world.createEntity(sphere)->location(4, 0, 0).player().build(); // the vessel casts no shadow
    frame();
    EXPECT_EQ(objectsDrawn(), drawn(2, 1));

    EXPECT_EQ(toggle(&World::toggleFrustumCulling), "View Frustum Culling is now disabled\n");
    frame();
    EXPECT_EQ(objectsDrawn(), drawn(3, 2));

    // A shadow-casting spot light adds a depth pass over the non-players.
    GLuint shadowFramebuffer = 0, shadowDepth = 0;
    glGenFramebuffers(1, &shadowFramebuffer);
    glGenTextures(1, &shadowDepth);
    glBindTexture(GL_TEXTURE_2D, shadowDepth);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowDepth, 0);
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    glBindTexture(GL_TEXTURE_2D, 0);
    SpotLight spot;
    spot.color = glm::vec3(1.0f);
    spot.position = glm::vec3(0, 10, 0);
    spot.direction = glm::vec3(0, -1, 0);
    spot.outerConeAngle = 0.8f;
    spot.innerConeAngle = 0.6f;
    spot.attenuation = glm::vec3(1, 0, 0);
    spot.castsShadow = true;
    spot.shadowFramebuffer = shadowFramebuffer;
    spot.shadowDepthTexture = shadowDepth;
    spot.lightSpaceMatrix = glm::perspective(0.8f, 1.0f, 0.1f, 100.0f) *
                            glm::lookAt(spot.position, glm::vec3(0.0f), glm::vec3(0, 0, -1));
    SpotLight* stored = world.addSpotLight(spot);

    frame();
    EXPECT_EQ(objectsDrawn(), "Objects Drawn: 5"); // 3 in the scene, 2 in the shadow pass
    EXPECT_EQ(toggle(&World::toggleFrustumCulling), "View Frustum Culling is now enabled\n");
    frame();
    EXPECT_EQ(objectsDrawn(), "Objects Drawn: 3"); // the far one neither drawn nor shadowing

    // Lights are never removed: retire this one so that later frames do not use its names.
    stored->castsShadow = false;
    stored->shadowFramebuffer = stored->shadowDepthTexture = 0;
    world.updateLights(false, true, false);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &shadowFramebuffer);
    glDeleteTextures(1, &shadowDepth);
    frame();
    EXPECT_EQ(objectsDrawn(), drawn(2, 1));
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
