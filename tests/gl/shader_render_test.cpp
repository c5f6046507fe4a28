// The GLSL programs at work: they light with every light kind, honour the shadow map and
// the cube map, write bright parts to the second target, blur, tone map, draw particles
// as round sparks that fade with their life, in a model's drawing too, and step particles
// on the graphics card within the buffers' contract.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "components/Components.h"
#include "core/World.h"
#include "gl_fixture.h"
#include "render/Camera.h"
#include "render/Material.h"
#include "render/Model.h"
#include "render/ShaderProgram.h"

namespace {

namespace fs = std::filesystem;
using gltest::GlTest;

constexpr int size = 32;

// A framebuffer like the window's scene target: two float colour targets and depth.
struct Target {
    GLuint fbo = 0;
    GLuint color[2] = {0, 0};
    GLuint depth = 0;
    int width = size;
    int height = size;

    explicit Target(GLenum internalFormat = GL_RGBA16F, int width = size, int height = size)
        : width(width), height(height) {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenTextures(2, color);
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, color[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), width, height, 0, GL_RGBA, GL_FLOAT,
                         nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, color[i], 0);
        }
        // Left bound, a target would also be sampled by whatever reads unit 0.
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        const GLenum buffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        glDrawBuffers(2, buffers);
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glViewport(0, 0, width, height);
        clear();
    }
    ~Target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(2, color);
        glDeleteRenderbuffers(1, &depth);
    }
    void clear() {
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    glm::vec4 pixel(int attachment, int x = size / 2, int y = size / 2) const {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0 + attachment);
        glm::vec4 p(0.0f);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, &p[0]);
        return p;
    }
    std::vector<glm::vec4> pixels(int attachment) const {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0 + attachment);
        std::vector<glm::vec4> all(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, all.data());
        return all;
    }
};

// A 2 x 2 square in the z = 0 plane facing +z, with the game's attribute numbers.
struct Square {
    GLuint vao = 0;
    GLuint buffers[4] = {0, 0, 0, 0};
    Square() {
        const float positions[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1, 0};
        const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
        const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
        const std::uint32_t indices[] = {0, 1, 2, 0, 2, 3};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(4, buffers);
        auto attribute = [&](int slot, GLuint index, const float* data, std::size_t bytes, int components) {
            glBindBuffer(GL_ARRAY_BUFFER, buffers[slot]);
            glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
            glEnableVertexAttribArray(index);
            glVertexAttribPointer(index, components, GL_FLOAT, GL_FALSE, 0, nullptr);
        };
        attribute(0, 0, positions, sizeof positions, 3);
        attribute(1, 2, normals, sizeof normals, 3);
        attribute(2, 3, uvs, sizeof uvs, 2);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[3]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
        glBindVertexArray(0);
    }
    ~Square() {
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(4, buffers);
    }
    void draw() const {
        glBindVertexArray(vao);
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
    }
};

const glm::vec3 eye(0.0f, 0.0f, 3.0f);
const glm::mat4 viewProjection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 100.0f) *
                                 glm::lookAt(eye, glm::vec3(0.0f), {0, 1, 0});

float brightness(glm::vec4 p) { return p.r + p.g + p.b; }

std::vector<std::uint8_t> dxt1(std::uint16_t rgb565) {
    std::vector<std::uint8_t> b(128 + 8, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    };
    std::memcpy(b.data(), "DDS ", 4);
    put(4, 124);
    put(12, 4);
    put(16, 4);
    put(20, 8);
    put(76, 32);
    put(80, 4);
    std::memcpy(b.data() + 84, "DXT1", 4);
    // One block: both end colours the same, every texel index 0.
    b[128] = b[130] = static_cast<std::uint8_t>(rgb565 & 0xFF);
    b[129] = b[131] = static_cast<std::uint8_t>(rgb565 >> 8);
    return b;
}

class ShaderRender : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        dir = fs::temp_directory_path() /
              ("klav_render_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glEnable(GL_DEPTH_TEST);
        square = std::make_unique<Square>(); // needs the context
    }
    void TearDown() override {
        square.reset();
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        fs::remove_all(dir);
        GlTest::TearDown();
    }
    std::string file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // A grey lit material of the preset, with a white texture when the preset wants one.
    std::unique_ptr<Material> litMaterial(void (ShaderProgram::*preset)(), bool withCubeMap = false) {
        auto m = std::make_unique<Material>();
        m->setColor({0.8f, 0.8f, 0.8f});
        m->setPhong(0.1f, 0.7f, 0.1f, 8);
        if (preset == &ShaderProgram::loadPhong) {
            m->addTexture(file("white.dds", dxt1(0xFFFF)).c_str());
            if (withCubeMap) {
                const std::string blue = file("blue.dds", dxt1(0x001F));
                m->setCubeMap(blue.c_str(), blue.c_str(), blue.c_str(), blue.c_str(), blue.c_str(), blue.c_str());
            }
        }
        ((*m->getProgram()).*preset)();
        m->getProgram()->link();
        EXPECT_TRUE(m->getProgram()->isLinked());
        return m;
    }

    // Draws the square with the material as the model drawing does; returns both targets'
    // centre pixels.
    std::pair<glm::vec4, glm::vec4> drawCentre(Material& m, Target& target) {
        target.clear();
        ShaderProgram* program = m.getProgram();
        program->use();
        program->setModelMatrix(glm::mat4(1.0f));
        program->setViewProjection(viewProjection);
        program->setCameraPosition(eye);
        m.bind();
        square->draw();
        return {target.pixel(0), target.pixel(1)};
    }

    fs::path dir;
    std::unique_ptr<Square> square;
};

using Preset = void (ShaderProgram::*)();
const std::vector<std::pair<const char*, Preset>> litPresets = {
    {"phong", &ShaderProgram::loadPhong},
    {"phong without textures", &ShaderProgram::loadPhongNoTextures},
    {"gouraud", &ShaderProgram::loadGouraud},
};

TEST_F(ShaderRender, DirectionalLightLightsAndOnlyStrongLightBlooms) {
    Target target;
    for (const auto& [name, preset] : litPresets) {
        SCOPED_TRACE(name);
        auto m = litMaterial(preset);
        ShaderProgram* p = m->getProgram();
        const auto [dark, darkBright] = drawCentre(*m, target);
        p->uploadDirectionalLights({{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(1.0f)}}, 1.0f);
        const auto [lit, litBright] = drawCentre(*m, target);
        p->uploadDirectionalLights({{glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(1.0f)}}, 1.0f);
        const auto [behind, behindBright] = drawCentre(*m, target);
        p->uploadDirectionalLights({{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(10.0f)}}, 1.0f);
        const auto [strong, strongBright] = drawCentre(*m, target);

        EXPECT_GT(brightness(dark), 0.0f) << "ambient light";
        EXPECT_GT(lit.g, dark.g + 0.4f);
        EXPECT_NEAR(behind.g, dark.g, 0.02f) << "a light from behind does not light the front";
        EXPECT_FLOAT_EQ(lit.a, 1.0f);
        EXPECT_EQ(brightness(litBright), 0.0f) << "ordinary light does not bloom";
        EXPECT_EQ(brightness(darkBright), 0.0f);
        EXPECT_GT(strong.g, 4.0f);
        EXPECT_GT(strongBright.g, 4.0f) << "the bright parts go to the second target";
    }
}

TEST_F(ShaderRender, PointLightsAttenuate) {
    Target target;
    for (const auto& [name, preset] : litPresets) {
        SCOPED_TRACE(name);
        auto m = litMaterial(preset);
        ShaderProgram* p = m->getProgram();
        auto withAttenuation = [&](glm::vec3 attenuation) {
            // Far enough for the corners of the square to see it almost as the centre does,
            // so that per-vertex lighting agrees.
            p->uploadPointLights({{glm::vec3(1.0f), glm::vec3(0.0f, 0.0f, 3.0f), attenuation}}, 1.0f);
            return drawCentre(*m, target).first;
        };
        p->uploadPointLights({}, 1.0f);
        const glm::vec4 none = drawCentre(*m, target).first;
        const glm::vec4 full = withAttenuation({1.0f, 0.0f, 0.0f});
        const glm::vec4 half = withAttenuation({1.0f, 0.0f, 1.0f / 9.0f});
        const glm::vec4 missing = withAttenuation({0.0f, 0.0f, 0.0f});
        EXPECT_GT(full.g, none.g + 0.4f);
        EXPECT_GT(half.g, none.g + 0.1f);
        EXPECT_LT(half.g, full.g - 0.1f);
        EXPECT_TRUE(std::isfinite(missing.g));
        EXPECT_NEAR(missing.g, full.g, 0.02f) << "no factors: unattenuated, not infinite";
    }
}

TEST_F(ShaderRender, SpotLightHonoursItsConeAndShadowMap) {
    Target target;
    // Depth map on unit 9, as the model drawing binds the shadow light's.
    GLuint shadow = 0;
    glGenTextures(1, &shadow);
    glActiveTexture(GL_TEXTURE9);
    glBindTexture(GL_TEXTURE_2D, shadow);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    auto fillShadow = [&](float depth) {
        std::vector<float> texels(16 * 16, depth);
        glActiveTexture(GL_TEXTURE9);
        glBindTexture(GL_TEXTURE_2D, shadow);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, 16, 16, 0, GL_DEPTH_COMPONENT, GL_FLOAT, texels.data());
    };
    SpotLight light;
    light.color = glm::vec3(1.0f);
    light.position = {0.0f, 0.0f, 6.0f};
    light.direction = {0.0f, 0.0f, -1.0f};
    light.innerConeAngle = 0.6f;
    light.outerConeAngle = 1.2f;
    light.attenuation = {1.0f, 0.0f, 0.0f};
    light.castsShadow = true;
    light.lightSpaceMatrix = glm::perspective(1.2f, 1.0f, 0.5f, 20.0f) *
                             glm::lookAt(light.position, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    for (const auto& [name, preset] : litPresets) {
        SCOPED_TRACE(name);
        auto m = litMaterial(preset);
        ShaderProgram* p = m->getProgram();
        p->use();
        glUniform1i(static_cast<GLint>(UniformLocation::ShadowMap), 9);
        const glm::vec4 dark = drawCentre(*m, target).first;

        p->uploadSpotLights({light}, 1.0f);
        fillShadow(1.0f);
        const glm::vec4 lit = drawCentre(*m, target).first;
        fillShadow(0.0f);
        const glm::vec4 shadowed = drawCentre(*m, target).first;
        SpotLight noShadow = light;
        noShadow.castsShadow = false;
        p->uploadSpotLights({noShadow}, 1.0f);
        const glm::vec4 ignored = drawCentre(*m, target).first;
        SpotLight away = light;
        away.direction = {0.0f, 1.0f, 0.0f};
        p->uploadSpotLights({away}, 1.0f);
        fillShadow(1.0f);
        const glm::vec4 outside = drawCentre(*m, target).first;
        // A level's own spot lights come after the shadow caster: its shadow still counts.
        p->uploadSpotLights({light, noShadow, away}, 1.0f);
        fillShadow(0.0f);
        const glm::vec4 shadowedAmongOthers = drawCentre(*m, target).first;

        EXPECT_GT(lit.g, dark.g + 0.4f);
        EXPECT_NEAR(shadowed.g, dark.g, 0.02f) << "the occluded spot light adds nothing";
        EXPECT_NEAR(ignored.g, lit.g, 0.02f) << "a light without shadow ignores the map";
        EXPECT_NEAR(outside.g, dark.g, 0.02f) << "outside the cone";
        EXPECT_NEAR(shadowedAmongOthers.g, dark.g, 0.02f) << "the caster's shadow, whatever follows it";
    }
    glDeleteTextures(1, &shadow);
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(ShaderRender, CubeMapReflectionOnlyWhenTheMaterialHasOne) {
    Target target;
    auto plain = litMaterial(&ShaderProgram::loadPhong);
    auto mirrored = litMaterial(&ShaderProgram::loadPhong, true);
    for (Material* m : {plain.get(), mirrored.get()}) {
        m->getProgram()->uploadDirectionalLights({{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(1.0f)}}, 1.0f);
    }
    const glm::vec4 a = drawCentre(*plain, target).first;
    const glm::vec4 b = drawCentre(*mirrored, target).first;
    // The warm ambient light of the vessel tints both alike; the blue environment shows
    // only in the material that has it.
    EXPECT_GT(b.b - b.r, a.b - a.r + 0.1f);
    EXPECT_LT(std::abs(a.b - a.r), 0.1f);
}

TEST_F(ShaderRender, TextureAndColourTint) {
    Target target;
    auto m = litMaterial(&ShaderProgram::loadPhong);
    m->getProgram()->uploadDirectionalLights({{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(1.0f)}}, 1.0f);
    const glm::vec4 grey = drawCentre(*m, target).first;
    // A colour far beyond 1 keeps its hue only.
    auto red = std::make_unique<Material>();
    red->setColor({153.0f, 0.0f, 0.0f});
    red->addTexture(file("white.dds", dxt1(0xFFFF)).c_str());
    red->getProgram()->loadPhong();
    red->getProgram()->link();
    red->getProgram()->uploadDirectionalLights({{glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(1.0f)}}, 1.0f);
    const glm::vec4 tinted = drawCentre(*red, target).first;
    EXPECT_GT(tinted.r, grey.r);
    EXPECT_LT(tinted.r, 2.0f);
    EXPECT_LT(tinted.g, 0.2f);
}

// Full-screen quad with the game's attribute numbers (0 position, 3 texture coordinate).
struct FullScreenQuad {
    GLuint vao = 0, buffers[3] = {0, 0, 0};
    FullScreenQuad() {
        const float positions[] = {-1, 1, 0, -1, -1, 0, 1, 1, 0, 1, -1, 0};
        const float uvs[] = {0, 1, 0, 0, 1, 1, 1, 0};
        const std::uint32_t indices[] = {0, 1, 2, 3};
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glGenBuffers(3, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof positions, positions, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[1]);
        glBufferData(GL_ARRAY_BUFFER, sizeof uvs, uvs, GL_STATIC_DRAW);
        glEnableVertexAttribArray(3);
        glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof indices, indices, GL_STATIC_DRAW);
        glBindVertexArray(0);
    }
    ~FullScreenQuad() {
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(3, buffers);
    }
    void draw(ShaderProgram& program, GLuint first, GLuint second) const {
        program.use();
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, first);
        program.setInt(UniformLocation::Textures, 0);
        if (second != 0) {
            glActiveTexture(GL_TEXTURE1);
            glBindTexture(GL_TEXTURE_2D, second);
            program.setInt(static_cast<GLint>(UniformLocation::Textures) + 1, 1);
        }
        glBindVertexArray(vao);
        glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_INT, nullptr);
        glBindVertexArray(0);
    }
};

GLuint floatTexture(const std::function<glm::vec4(int, int)>& texel) {
    std::vector<glm::vec4> texels(size * size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            texels[y * size + x] = texel(x, y);
        }
    }
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, size, size, 0, GL_RGBA, GL_FLOAT, texels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

TEST_F(ShaderRender, BlurSpreadsAlongTheChosenDirectionOnly) {
    Target target;
    glDisable(GL_DEPTH_TEST);
    FullScreenQuad quad;
    auto blur = ShaderProgram::createBlur();
    // The bright target as the scene pass leaves it: nothing but one bright spot.
    const GLuint input = floatTexture(
        [](int x, int y) { return x == 16 && y == 16 ? glm::vec4(8.0f, 8.0f, 8.0f, 1.0f) : glm::vec4(0.0f); });
    // Filtered like the window's targets: the blur's taps fall between texels.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    for (int horizontal : {1, 0}) {
        SCOPED_TRACE(horizontal);
        target.clear();
        blur->setInt(UniformLocation::Toggle, horizontal);
        quad.draw(*blur, input, 0);
        const glm::vec4 along = horizontal ? target.pixel(0, 18, 16) : target.pixel(0, 16, 18);
        const glm::vec4 back = horizontal ? target.pixel(0, 14, 16) : target.pixel(0, 16, 14);
        const glm::vec4 across = horizontal ? target.pixel(0, 16, 18) : target.pixel(0, 18, 16);
        EXPECT_GT(along.g, 0.1f);
        EXPECT_LT(along.g, target.pixel(0, 16, 16).g);
        EXPECT_NEAR(back.g, along.g, 1e-3f);
        EXPECT_EQ(brightness(across), 0.0f);
        EXPECT_EQ(brightness(target.pixel(0, 3, 3)), 0.0f) << "nothing bright nearby";
        EXPECT_FLOAT_EQ(target.pixel(0, 3, 3).a, 1.0f);
    }
    glDeleteTextures(1, &input);
    glEnable(GL_DEPTH_TEST);
}

TEST_F(ShaderRender, CompositeToneMapsAndAddsBloomOnlyWhenOn) {
    Target target;
    glDisable(GL_DEPTH_TEST);
    FullScreenQuad quad;
    auto composite = ShaderProgram::createHdrComposite();
    auto constant = [](float v) { return floatTexture([v](int, int) { return glm::vec4(v, v, v, 1.0f); }); };
    const GLuint black = constant(0.0f), grey = constant(0.5f), huge = constant(1000.0f), bloom = constant(2.0f);
    auto show = [&](GLuint scene, GLuint glow, int on) {
        target.clear();
        composite->setInt(UniformLocation::Toggle, on);
        quad.draw(*composite, scene, glow);
        return target.pixel(0);
    };
    const glm::vec4 plain = show(grey, bloom, 0);
    const glm::vec4 glowing = show(grey, bloom, 1);
    EXPECT_GT(plain.g, 0.3f);
    EXPECT_LT(plain.g, 1.0f);
    EXPECT_GT(glowing.g, plain.g + 0.1f);
    EXPECT_FLOAT_EQ(plain.a, 1.0f);
    EXPECT_EQ(brightness(show(black, black, 1)), 0.0f);
    const glm::vec4 saturated = show(huge, black, 0);
    EXPECT_LE(saturated.g, 1.0f);
    EXPECT_GT(saturated.g, 0.99f);
    for (GLuint t : {black, grey, huge, bloom}) {
        glDeleteTextures(1, &t);
    }
    glEnable(GL_DEPTH_TEST);
}

TEST_F(ShaderRender, ParticlesBecomeGlowingSprites) {
    Target target;
    Material m;
    m.setColor({1.0f, 0.0f, 0.0f});
    m.getProgram()->loadParticle();
    m.getProgram()->link();
    ASSERT_TRUE(m.getProgram()->isLinked());
    ShaderProgram* p = m.getProgram();
    p->setAspectRatio(1.0f);
    p->setModelMatrix(glm::mat4(1.0f));
    p->setViewProjection(viewProjection);
    p->setCameraPosition(eye);

    GLuint vao = 0, buffer = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // One a unit in front of the camera; the second is dead.
    const glm::vec4 particles[2] = {{0.0f, 0.0f, 2.0f, 3.0f}, {0.5f, 0.5f, 2.0f, 0.0f}};
    glBufferData(GL_ARRAY_BUFFER, sizeof particles, particles, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    target.clear();
    p->use();
    glDrawArrays(GL_POINTS, 0, 2);
    glBindVertexArray(0);

    int covered = 0;
    for (const glm::vec4& px : target.pixels(0)) {
        covered += px.a > 0.0f ? 1 : 0;
    }
    EXPECT_GT(covered, 9) << "a point grows into a sprite";
    EXPECT_LT(covered, size * size / 2);
    EXPECT_GT(brightness(target.pixel(1)), 0.3f) << "sparks bloom";
    // The dead particle at (0.5, 0.5) draws nothing: its place on screen stays empty.
    const glm::vec4 clip = viewProjection * glm::vec4(0.5f, 0.5f, 2.0f, 1.0f);
    const int x = static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * size);
    const int y = static_cast<int>((clip.y / clip.w * 0.5f + 0.5f) * size);
    EXPECT_EQ(target.pixel(0, x, y).a, 0.0f);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &buffer);
}

// Where a spark shows, worked out from its particle alone: the centre of its square in
// pixels, the square's half side, and the radius within which its soft disc is bright enough
// to be drawn. The square's half height is 0.2 clip units at unit depth (a dying spark's
// shrinks towards half that), its width that over the aspect ratio, so square in pixels.
// With a white sprite, full opacity and full life the disc's alpha is
// (1 - r^2)^2 * nearFade, and a fragment below 0.02 is dropped.
struct SparkDisc {
    glm::vec2 centre{0.0f};
    float halfSide = 0.0f;
    float radius = 0.0f;
};

SparkDisc expectedDisc(glm::vec4 particle, const glm::mat4& camera, int width, int height) {
    const glm::vec4 clip = camera * glm::vec4(glm::vec3(particle), 1.0f);
    SparkDisc disc;
    disc.centre = (glm::vec2(clip) / clip.w * 0.5f + 0.5f) * glm::vec2(width, height);
    const float life = particle.w;
    disc.halfSide = 0.2f * glm::mix(0.5f, 1.0f, glm::clamp(life, 0.0f, 1.0f)) / clip.w * 0.5f * height;
    const float t = glm::clamp((glm::distance(glm::vec3(particle), eye) - 0.4f) / 1.1f, 0.0f, 1.0f);
    const float nearFade = t * t * (3.0f - 2.0f * t);
    const float fade = glm::clamp(life * 1.5f, 0.0f, 1.0f);
    const float least = 0.02f / (nearFade * fade);
    disc.radius = least >= 1.0f ? 0.0f : disc.halfSide * std::sqrt(1.0f - std::sqrt(least));
    return disc;
}

// What one spark drew against what it should: the pixels within its disc left dark, the
// pixels beyond it lit, the lit ones, and the box around them. A pixel within a pixel of the
// disc's rim may go either way.
struct Comparison {
    int missing = 0;
    int stray = 0;
    int lit = 0;
    int expected = 0;
    int left = 1 << 30, right = -1, bottom = 1 << 30, top = -1;
};

Comparison compare(const Target& target, const SparkDisc& disc) {
    Comparison c;
    const std::vector<glm::vec4> pixels = target.pixels(0);
    for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
            const glm::vec4& px = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(target.width) +
                                         static_cast<std::size_t>(x)];
            const float r =
                glm::distance(glm::vec2(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f), disc.centre);
            const bool lit = px.a > 0.0f;
            c.expected += r < disc.radius ? 1 : 0;
            if (!lit && r < disc.radius - 1.0f) ++c.missing;
            if (lit && r > disc.radius + 1.0f) ++c.stray;
            if (!lit) continue;
            ++c.lit;
            c.left = std::min(c.left, x);
            c.right = std::max(c.right, x);
            c.bottom = std::min(c.bottom, y);
            c.top = std::max(c.top, y);
        }
    }
    return c;
}

// The particle whose square's centre falls on pixel (x, y) of a width x height view through
// projection from eye, looking down -z, at the given depth.
glm::vec4 sparkAt(const glm::mat4& projection, int width, int height, float x, float y, float depth, float life) {
    const glm::vec2 ndc(2.0f * x / static_cast<float>(width) - 1.0f, 2.0f * y / static_cast<float>(height) - 1.0f);
    const glm::vec3 view(ndc.x * depth / projection[0][0], ndc.y * depth / projection[1][1], -depth);
    return glm::vec4(eye + view, life);
}

// Each spark lights the pixels of its disc that lie in the view, and no others: past every
// edge and across a corner, where only part of its square is inside; close up, hundreds of
// pixels across, and there past an edge too; dying and smaller. In a 16:9 view it is as wide
// as it is high.
TEST_F(ShaderRender, SparksCoverTheirSquaresAtTheEdgesCloseUpAndDying) {
    constexpr int width = 1920;
    constexpr int height = 1080;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const glm::mat4 projection = glm::perspective(glm::radians(60.0f), aspect, 0.1f, 100.0f);
    const glm::mat4 camera = projection * glm::lookAt(eye, glm::vec3(0.0f), {0, 1, 0});
    // A full-life spark's square is 0.4 clip units high at unit depth: over 300 px at 0.7.
    const auto sideAt = [&](float depth) { return 0.2f * static_cast<float>(height) / depth; };
    const float nearDepth = 0.7f;

    Target target(GL_RGBA16F, width, height);
    // No sprite texture: the plain white one, so that the disc's edge can be worked out.
    Material m;
    m.setColor({1.0f, 0.3f, 0.0f});
    m.getProgram()->loadParticle();
    m.getProgram()->link();
    ASSERT_TRUE(m.getProgram()->isLinked());
    ShaderProgram* p = m.getProgram();
    p->use();
    m.bind();
    p->setAspectRatio(aspect);
    p->setModelMatrix(glm::mat4(1.0f));
    p->setViewProjection(camera);
    p->setCameraPosition(eye);

    GLuint vao = 0, buffer = 0;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
    const auto at = [&](float x, float y, float depth, float life = 3.0f) {
        return sparkAt(projection, width, height, x, y, depth, life);
    };
    const float side = sideAt(3.0f);
    struct Case {
        const char* name;
        glm::vec4 particle;
    };
    const Case cases[] = {
        {"inside", at(width * 0.5f, height * 0.5f, 3.0f)},
        {"5 px past the right edge", at(width + 5.0f, height * 0.5f, 3.0f)},
        {"5 px past the left edge", at(-5.0f, height * 0.3f, 3.0f)},
        {"5 px past the top edge", at(width * 0.7f, height + 5.0f, 3.0f)},
        {"5 px past the bottom edge", at(width * 0.2f, -5.0f, 3.0f)},
        {"across the lower left corner", at(side * 0.2f, side * 0.1f, 3.0f)},
        {"a quarter inside the right edge", at(width - side * 0.25f, height * 0.5f, 3.0f)},
        {"close up", at(width * 0.5f, height * 0.5f, nearDepth)},
        {"close up, past an edge", at(width + 20.0f, height * 0.5f, nearDepth)},
        {"dying, smaller", at(width * 0.4f, height * 0.6f, 3.0f, 0.5f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glBufferData(GL_ARRAY_BUFFER, sizeof c.particle, &c.particle, GL_STATIC_DRAW);
        target.clear();
        glDrawArrays(GL_POINTS, 0, 1);
        const SparkDisc disc = expectedDisc(c.particle, camera, width, height);
        const Comparison drawn = compare(target, disc);
        EXPECT_GT(drawn.expected, 100);
        EXPECT_EQ(drawn.missing, 0) << "of " << drawn.expected << " pixels of the disc, radius " << disc.radius;
        EXPECT_EQ(drawn.stray, 0) << "of " << drawn.lit << " lit, radius " << disc.radius;
    }
    // Square on screen in a wide view: as many pixels across as high, and as wide as worked out.
    glBufferData(GL_ARRAY_BUFFER, sizeof cases[0].particle, &cases[0].particle, GL_STATIC_DRAW);
    target.clear();
    glDrawArrays(GL_POINTS, 0, 1);
    const SparkDisc disc = expectedDisc(cases[0].particle, camera, width, height);
    const Comparison spark = compare(target, disc);
    EXPECT_NEAR(spark.right - spark.left, spark.top - spark.bottom, 2);
    EXPECT_NEAR(spark.right - spark.left + 1, 2.0f * disc.radius, 2.0f);
    glBindVertexArray(0);
    glDeleteVertexArrays(1, &vao);
    glDeleteBuffers(1, &buffer);
    glViewport(0, 0, size, size);
}

// Sparks as a particle system hands them to the model drawing: (position, life) points at
// attribute 0, drawn as they are, without a compute step to move them.
class StillSparks : public Mesh {
public:
    StillSparks() {
        drawMode = GL_POINTS;
        glGenVertexArrays(1, &vao);
        glGenBuffers(1, &buffer);
        glBindVertexArray(vao);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
        isSetUp = true;
    }
    ~StillSparks() override {
        glDeleteVertexArrays(1, &vao);
        glDeleteBuffers(1, &buffer);
    }
    void place(glm::vec4 particle) {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof particle, &particle, GL_STATIC_DRAW);
    }
    void draw() override {
        glBindVertexArray(vao);
        glDrawArrays(GL_POINTS, 0, 1);
        glBindVertexArray(0);
    }

protected:
    void createVertices() override {}
    void createIndices() override {}
    void createNormals() override {}
    void createTexCoords() override {}

private:
    GLuint vao = 0;
    GLuint buffer = 0;
};

// A particle model drawn as the game draws it, by Model::draw under the World's camera: the
// drawing hands the program the camera's aspect ratio, so that a spark is round in a 16:9
// view, and a spark fades with its life: a dying one's disc is smaller, its core fainter and
// less hot.
TEST_F(ShaderRender, AParticleModelsSparksAreRoundInTheCamerasViewAndFadeWithLife) {
    constexpr int width = 960;
    constexpr int height = 540;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    World::instance().setCamera(std::make_unique<Camera>(60.0f, 0.1f, 100.0f, aspect));
    Camera* camera = World::instance().getCamera();
    // At eye, looking at the origin.
    camera->yaw = 0.0f;
    camera->pitch = 0.0f;
    camera->radius = glm::length(eye);
    camera->panY = 0.0f;
    camera->dirty = true;
    const glm::mat4 viewProjection = camera->getViewProjection();
    ASSERT_EQ(camera->getPosition(), eye);

    const glm::vec3 colour(1.0f, 0.3f, 0.0f);
    Material sparkMaterial;
    sparkMaterial.setColor(colour);
    sparkMaterial.getProgram()->loadParticle();
    sparkMaterial.getProgram()->link();
    ASSERT_TRUE(sparkMaterial.getProgram()->isLinked());
    // As a draw for a square view would have left it.
    sparkMaterial.getProgram()->setAspectRatio(1.0f);
    auto* sparks = new StillSparks;
    Model model(sparks, glm::mat4(1.0f), {sparkMaterial});
    Target target(GL_RGBA16F, width, height);

    struct Case {
        const char* name;
        float life;
    };
    const Case cases[] = {{"full life", 3.0f}, {"fading", 0.4f}, {"nearly gone", 0.05f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Centred on a pixel's centre, where the disc is at its core.
        const glm::vec4 particle =
            sparkAt(camera->projection, width, height, width * 0.5f + 0.5f, height * 0.5f + 0.5f, 2.0f, c.life);
        sparks->place(particle);
        target.clear();
        model.draw(glm::mat4(1.0f), viewProjection, RenderPass::Color);
        const SparkDisc disc = expectedDisc(particle, viewProjection, width, height);
        const Comparison drawn = compare(target, disc);
        EXPECT_GT(drawn.expected, 100);
        EXPECT_EQ(drawn.missing, 0) << "of " << drawn.expected << " pixels of the disc, radius " << disc.radius;
        EXPECT_EQ(drawn.stray, 0) << "of " << drawn.lit << " lit, radius " << disc.radius;
        // The core, white-yellow and opaque at full life, turning to the material's colour and
        // transparent over the last two thirds of a second; three times as bright as it is.
        const float fade = glm::clamp(c.life * 1.5f, 0.0f, 1.0f);
        const glm::vec3 hot = glm::mix(colour, glm::vec3(1.0f, 0.9f, 0.6f), fade) * 3.0f;
        const glm::vec4 core = target.pixel(0, width / 2, height / 2);
        EXPECT_NEAR(core.a, fade, 0.01f);
        EXPECT_NEAR(core.r, hot.r, 0.02f);
        EXPECT_NEAR(core.g, hot.g, 0.02f);
        EXPECT_NEAR(core.b, hot.b, 0.02f);
    }
    glViewport(0, 0, size, size);
}

TEST_F(ShaderRender, TextShowsCoverageInItsColourAndNeverBlooms) {
    Target target;
    Material m;
    m.setColor({4.0f, 4.0f, 4.0f});
    auto* coverage = new std::uint8_t[4]{255, 0, 0, 255};
    m.textures.push_back(std::make_shared<DDSImage>(coverage, 2, 2, 4, GL_RED));
    m.dirty = true;
    m.compressed = false;
    m.getProgram()->loadText();
    m.getProgram()->link();
    ASSERT_TRUE(m.getProgram()->isLinked());
    m.getProgram()->use();
    m.bind();
    // Nearest sampling keeps the 2 x 2 checker crisp.
    glBindTexture(GL_TEXTURE_2D, m.textureIds[0]);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    m.getProgram()->setModelMatrix(glm::mat4(1.0f));
    m.getProgram()->setViewProjection(glm::mat4(1.0f));
    target.clear();
    square->draw();
    EXPECT_GT(target.pixel(0, 4, 4).a, 0.9f);
    EXPECT_FLOAT_EQ(target.pixel(0, 4, 4).r, 4.0f);
    EXPECT_EQ(target.pixel(0, 28, 4).a, 0.0f) << "no coverage, nothing drawn";
    EXPECT_EQ(brightness(target.pixel(1, 4, 4)), 0.0f);
}

// The compute steps as the particle systems run them: bindings 1 to 5, uniforms 8 to 11,
// survivors packed from index 0 and counted.
class ParticleStep : public ShaderRender {
protected:
    void make(int capacity, const std::vector<glm::vec4>& positions, const std::vector<glm::vec4>& velocities) {
        this->capacity = capacity;
        current = 0;
        release();
        glGenBuffers(1, &counter);
        glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counter);
        const GLuint zero = 0;
        glBufferData(GL_ATOMIC_COUNTER_BUFFER, 4, &zero, GL_DYNAMIC_READ);
        glGenBuffers(2, positionBuffers);
        glGenBuffers(2, velocityBuffers);
        for (GLuint b : {positionBuffers[1], positionBuffers[0], velocityBuffers[1], velocityBuffers[0]}) {
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, b);
            glBufferData(GL_SHADER_STORAGE_BUFFER, capacity * 16, nullptr, GL_DYNAMIC_DRAW);
            // Fresh buffers read as zero on the drivers here; say so rather than rely on it.
            glClearBufferData(GL_SHADER_STORAGE_BUFFER, GL_RGBA32F, GL_RGBA, GL_FLOAT, nullptr);
        }
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, positionBuffers[0]);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(positions.size() * 16), positions.data());
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, velocityBuffers[0]);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(velocities.size() * 16),
                        velocities.data());
    }
    void release() {
        glDeleteBuffers(1, &counter);
        glDeleteBuffers(2, positionBuffers);
        glDeleteBuffers(2, velocityBuffers);
    }
    void TearDown() override {
        release();
        ShaderRender::TearDown();
    }

    GLuint step(ShaderProgram& program, float dt) {
        const int c = current, n = 1 - current;
        program.use();
        glBindBufferBase(GL_ATOMIC_COUNTER_BUFFER, 1, counter);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, positionBuffers[c]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, velocityBuffers[c]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, positionBuffers[n]);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, velocityBuffers[n]);
        glProgramUniform1f(program.getId(), 8, dt);
        glProgramUniform1i(program.getId(), 9, capacity);
        glDispatchCompute(std::max(1, capacity / 128), 1, 1);
        glMemoryBarrier(GL_ALL_BARRIER_BITS);
        current = n;
        glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, counter);
        auto* mapped =
            static_cast<GLuint*>(glMapBufferRange(GL_ATOMIC_COUNTER_BUFFER, 0, 4, GL_MAP_READ_BIT | GL_MAP_WRITE_BIT));
        const GLuint alive = *mapped;
        *mapped = 0;
        glUnmapBuffer(GL_ATOMIC_COUNTER_BUFFER);
        return alive;
    }

    std::vector<glm::vec4> read(const GLuint* buffers, int which) {
        std::vector<glm::vec4> out(static_cast<std::size_t>(capacity));
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffers[which]);
        glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, capacity * 16, out.data());
        return out;
    }

    int capacity = 0;
    int current = 0;
    GLuint counter = 0;
    GLuint positionBuffers[2] = {0, 0};
    GLuint velocityBuffers[2] = {0, 0};
};

TEST_F(ParticleStep, ExplosionMovesAgesAndCountsEveryParticle) {
    auto program = ShaderProgram::create();
    program->loadExplosionCompute();
    program->link();
    ASSERT_TRUE(program->isLinked());
    // 200 particles get one work group of 128 invocations: all must still be stepped.
    const int count = 200;
    std::vector<glm::vec4> positions(count, glm::vec4(0.0f, 0.0f, 0.0f, 3.0f));
    std::vector<glm::vec4> velocities;
    for (int i = 0; i < count; ++i) {
        velocities.emplace_back(float(i % 7) - 3.0f, 1.0f, float(i % 5) - 2.0f, 0.0f);
    }
    make(count, positions, velocities);

    EXPECT_EQ(step(*program, 0.1f), GLuint(count));
    const auto moved = read(positionBuffers, current);
    for (int i = 0; i < count; ++i) {
        EXPECT_NEAR(moved[i].w, 2.9f, 1e-4f);
        EXPECT_GT(moved[i].y, 0.0f);
    }
    for (const glm::vec4& consumed : read(positionBuffers, 1 - current)) {
        EXPECT_LE(consumed.w, 0.0f) << "the input is left holding no live particle";
    }
    EXPECT_EQ(step(*program, 2.0f), GLuint(count));
    EXPECT_EQ(step(*program, 1.0f), 0u) << "all lives ran out";
    EXPECT_EQ(step(*program, 0.1f), 0u) << "nothing stale comes back";
}

TEST_F(ParticleStep, CannonSeedShedsSparksWithinTheBuffers) {
    auto program = ShaderProgram::create();
    program->loadParticleCannonCompute();
    program->link();
    ASSERT_TRUE(program->isLinked());
    glProgramUniform3f(program->getId(), 10, 0.0f, 0.0f, 1.0f);
    glProgramUniform1f(program->getId(), 11, 40.0f);
    make(100, {glm::vec4(0.0f, 0.0f, 0.0f, 100.0f)}, {glm::vec4(0.0f)});

    GLuint most = 0;
    for (int i = 0; i < 60; ++i) {
        const GLuint alive = step(*program, 0.05f);
        ASSERT_GE(alive, 1u);
        ASSERT_LE(alive, 100u);
        most = std::max(most, alive);
        const auto particles = read(positionBuffers, current);
        int seeds = 0;
        for (GLuint k = 0; k < alive; ++k) {
            seeds += particles[k].w > 50.0f ? 1 : 0;
            EXPECT_GT(particles[k].w, 0.0f);
        }
        ASSERT_EQ(seeds, 1) << "step " << i;
    }
    EXPECT_GT(most, 10u) << "a tail of sparks";
    EXPECT_LT(most, 100u) << "the tail stays well inside the buffers";

    // Full buffers never count more than they hold, whatever the frame time.
    std::vector<glm::vec4> full(100, glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
    full[99].w = 99.0f;
    make(100, full, std::vector<glm::vec4>(100, glm::vec4(0.0f)));
    EXPECT_LE(step(*program, 0.01f), 100u);
    EXPECT_LE(step(*program, 5.0f), 100u);
}

} // namespace
