// What bloom costs a frame on the real renderer (run under Xvfb, like the GL tests): a small
// lit scene drawn by World::render, frames with bloom and without taken in turn, at three
// window sizes. Reports the median of each, their ratio, and how much of the screen has
// bright parts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "core/EntityBuilder.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/Model.h"
#include "render/ModelCache.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int largestWidth = 1280;
constexpr int largestHeight = 800;

// The game's window, big enough for every size measured, with its fixed state.
bool ready() {
    static const bool ok = [] {
        SettingsComponent settings;
        settings.width = largestWidth;
        settings.height = largestHeight;
        Window& window = Window::instance();
        window.create(settings, "bloom benchmark");
        if (!window.isOk()) return false;
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        World& world = World::instance();
        world.addDirectionalLight(DirectionalLight{glm::vec3(-0.3f, -0.8f, 0.5f), glm::vec3(0.8f)});
        world.addPointLight(PointLight{glm::vec3(4.0f), glm::vec3(0.0f, 4.0f, 12.0f), glm::vec3(1.0f, 0.05f, 0.01f)});
        return true;
    }();
    return ok;
}

// The window's scene and blur targets remade at another size, as the window makes them.
void resizeTargets(int width, int height) {
    Window& window = Window::instance();
    auto colour = [&](GLuint texture) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    };
    for (GLuint texture : window.hdrColorBuffers) colour(texture);
    for (GLuint texture : window.pingPongColorBuffers) colour(texture);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, window.hdrFramebuffer);
    GLint depth = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(depth));
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
}

// A few lit models ahead of the camera, and two glowing specks and a glowing ball whose
// colour is far above the bloom threshold; when `spread`, two more specks near opposite
// corners of the view, so that the blur has to cover nearly all of it.
std::vector<std::unique_ptr<Model>> buildScene(float aspect, bool spread) {
    World& world = World::instance();
    world.clearLevel();
    auto camera = std::make_unique<Camera>(60.0f, 0.1f, 100.0f, aspect);
    camera->radius = 9.0f; // near enough that the scene fills a good part of the view
    camera->dirty = true;
    world.setCamera(std::move(camera));
    ecs::Registry& registry = world.getRegistry();
    registry.get<TimeComponent>(registry.view<TimeComponent>().front()).elapsedTimeSinceLastFrame = 1.0f / 60.0f;
    ModelCache& cache = world.getModelCache();
    EntityBuilder(&registry).render(cache.getVessel()).location(0.0f, 0.0f, 0.0f).build();
    for (int i = 0; i < 6; ++i)
        EntityBuilder(&registry).render(cache.getRedBloodCell()).location(-3.0f + 1.2f * i, -1.2f, 8.0f).build();
    EntityBuilder(&registry).render(cache.getTinfoilHat()).location(2.0f, 1.0f, 10.0f).build();
    for (int i = 0; i < 4; ++i)
        EntityBuilder(&registry)
            .render(cache.getSmallVirus())
            .location(-2.0f + 1.3f * i, 0.5f, 7.0f + 0.5f * i)
            .build();

    std::vector<std::unique_ptr<Model>> glowing;
    auto glow = [&](float radius, glm::vec3 at) {
        Material material;
        material.setColor(glm::vec3(6.0f, 5.0f, 2.0f));
        material.setPhong(1.0f, 0.0f, 0.0f, 2);
        material.getProgram()->loadPhongNoTextures();
        material.getProgram()->link();
        glowing.emplace_back(new Model(Sphere::create(radius, 24, 12), glm::mat4(1.0f), {material}));
        EntityBuilder(&registry).render(glowing.back().get()).location(at.x, at.y, at.z).build();
    };
    glow(0.6f, glm::vec3(-1.6f, 1.8f, 9.0f));
    glow(0.1f, glm::vec3(1.5f, -0.4f, 6.0f));
    glow(0.1f, glm::vec3(2.8f, 1.8f, 8.0f));
    if (spread) {
        glow(0.1f, glm::vec3(7.5f * aspect, 6.0f, 9.0f));
        glow(0.1f, glm::vec3(-7.5f * aspect, -9.0f, 9.0f));
    }
    world.updateLights(true, true, true);
    return glowing;
}

// One frame as the loop draws it without a physics step, finished with the driver.
double frame() {
    const Clock::time_point start = Clock::now();
    World& world = World::instance();
    world.update(false, false);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    world.render();
    glfwSwapBuffers(Window::instance().getHandle());
    glFinish();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void toggleBloomQuietly() {
    std::ostringstream discard;
    std::streambuf* out = std::cout.rdbuf(discard.rdbuf());
    World::instance().toggleBloom();
    std::cout.rdbuf(out);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// The share of texels of the bright-parts target that are not black.
double brightShare(int width, int height) {
    std::vector<float> texels(4u * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    glBindTexture(GL_TEXTURE_2D, Window::instance().hdrColorBuffers[1]);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    std::size_t bright = 0;
    for (std::size_t i = 0; i < texels.size(); i += 4) bright += texels[i] + texels[i + 1] + texels[i + 2] > 0.0f;
    return static_cast<double>(bright) / static_cast<double>(width * height);
}

// Frames with and without bloom in turn, so that both see the same load on the machine.
// Arguments: width, height, whether glowing specks are spread over the whole view.
void BM_FrameWithAndWithoutBloom(benchmark::State& state) {
    if (!ready()) {
        state.SkipWithError("no OpenGL window; run under xvfb-run");
        return;
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    resizeTargets(width, height);
    const bool spread = state.range(2) != 0;
    const std::vector<std::unique_ptr<Model>> glowing = buildScene(float(width) / float(height), spread);
    World& world = World::instance();
    for (int i = 0; i < 3; ++i) frame(); // every program and texture in use once
    toggleBloomQuietly();
    frame();
    toggleBloomQuietly();

    constexpr int pairs = 25;
    std::vector<double> with, without;
    for (auto _ : state) {
        with.clear();
        without.clear();
        for (int i = 0; i < pairs; ++i) {
            with.push_back(frame());
            toggleBloomQuietly();
            without.push_back(frame());
            toggleBloomQuietly();
        }
        state.SetIterationTime(median(with) / 1000.0);
    }
    state.counters["with_ms"] = median(with);
    state.counters["without_ms"] = median(without);
    state.counters["ratio"] = median(with) / median(without);
    state.counters["bright_share"] = brightShare(width, height);
    world.clearLevel();
    world.setCamera(nullptr);
}
BENCHMARK(BM_FrameWithAndWithoutBloom)
    ->Args({640, 480, 0})
    ->Args({800, 800, 0})
    ->Args({1280, 720, 0})
    ->Args({800, 800, 1})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
