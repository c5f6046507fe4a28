// The bloom of World::render against the plain discrete Gaussian: the same bright parts
// blurred by the game's ten passes and by a reference that fetches each texel on its own
// (tests/fixtures/shaders/reference_gaussian_blur.glsl) in full float precision everywhere.
// Also writes a side-by-side crop of the two composited frames, reference | game, to
// bloom_crop.png in the build folder, or to $KLAV_BLOOM_PICTURE when set
// (tools/bloom_picture.sh uses that to refresh docs/bloom_crop.png).
#include "gl_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/EntityBuilder.h"
#include "core/Window.h"
#include "core/World.h"
#include "frame_targets.h"
#include "render/Camera.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/Model.h"
#include "render/ShaderProgram.h"

namespace {

// Frames and blur targets are square, size by size texels, which matches the camera's aspect of 1
// set in SetUp.
constexpr int size = gltest::windowWidth;
constexpr int passes = 10;

// Reads level 0 of a size-by-size texture back as RGBA floats, one vec4 per texel, in the row
// order glGetTexImage writes.
std::vector<glm::vec4> texels(GLuint texture) {
    std::vector<glm::vec4> out(static_cast<std::size_t>(size) * size);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

// Two float targets and the reference program: the plain chain, same alternation of
// directions, nothing skipped.
class ReferenceBlur {
public:
    // Both targets are RGBA32F with nearest filtering, so each pass reads exact stored texels at
    // full float precision, with no interpolation between them.
    ReferenceBlur() : program(ShaderProgram::create()) {
        program->attachShader(GL_VERTEX_SHADER, "assets/vertex_hdr_quad.glsl");
        program->attachShader(GL_FRAGMENT_SHADER,
                              KLAV_SOURCE_DIR "/tests/fixtures/shaders/reference_gaussian_blur.glsl");
        program->link();
        glGenFramebuffers(2, framebuffers);
        glGenTextures(2, textures);
        for (int i = 0; i < 2; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, size, size, 0, GL_RGBA, GL_FLOAT, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    ~ReferenceBlur() {
        glDeleteFramebuffers(2, framebuffers);
        glDeleteTextures(2, textures);
    }
    ReferenceBlur(const ReferenceBlur&) = delete;
    ReferenceBlur& operator=(const ReferenceBlur&) = delete;

    bool linked() const { return program->isLinked(); }

    // The blurred texture of `input`.
    GLuint blur(GLuint input) {
        // Blending is switched off so each pass replaces its target instead of mixing into what an
        // earlier pass or blur left there. The previous blend state is restored at the end.
        const GLboolean blending = glIsEnabled(GL_BLEND);
        glDisable(GL_BLEND);
        GLuint source = input;
        int horizontal = 1;
        // Ping-pong: Toggle is 1 on the first pass and then alternates, and each pass writes the
        // target it did not read. With ten passes, the last one, with Toggle 0, writes
        // textures[1], which is what is returned.
        for (int pass = 0; pass < passes; ++pass) {
            program->setInt(UniformLocation::Toggle, horizontal);
            horizontal = 1 - horizontal;
            glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[horizontal]);
            World::instance().renderQuad(program.get(), source, 0);
            source = textures[horizontal];
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (blending) glEnable(GL_BLEND);
        // The returned texture belongs to this object and is deleted with it, so it must be read
        // while the ReferenceBlur is alive.
        return source;
    }

private:
    std::unique_ptr<ShaderProgram> program;
    GLuint framebuffers[2] = {0, 0};
    GLuint textures[2] = {0, 0};
};

// colour scales a warm tint: red gets the full colour, green 0.8 of it and blue 0.4.
struct Glow {
    glm::vec3 at;
    float radius;
    float colour; // far above the bloom threshold
    float opacity = 1.0f;
};

struct Case {
    const char* name;
    std::vector<Glow> before; // drawn in a frame of their own first
    std::vector<Glow> glows;
};

class Bloom : public gltest::GlTest {
protected:
    static void SetUpTestSuite() {
        // The shared targets are made only when a GL context can be obtained.
        if (gltest::ensureContext()) targets = std::make_unique<gltest::FrameTargets>(size);
    }
    static void TearDownTestSuite() { targets.reset(); }

    void SetUp() override {
        gltest::GlTest::SetUp();
        world.clearLevel();
        world.setCamera(std::make_unique<Camera>(45.0f, 0.1f, 100.0f, 1.0f));
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glViewport(0, 0, size, size);
    }

    void TearDown() override {
        world.clearLevel();
        world.setCamera(nullptr);
        models.clear();
        glDisable(GL_BLEND);
        glDisable(GL_DEPTH_TEST);
        gltest::GlTest::TearDown();
    }

    // Each call replaces the level: the old entities go, then the dim body is placed, then every
    // glow.
    void place(const std::vector<Glow>& glows) {
        world.clearLevel();
        // A dim body behind everything, so that the frame is not only background.
        place(Glow{glm::vec3(0.0f, 0.0f, 6.0f), 3.0f, 0.3f});
        for (const Glow& glow : glows) place(glow);
    }

    void place(const Glow& glow) {
        Material material;
        material.setColor(glm::vec3(glow.colour, 0.8f * glow.colour, 0.4f * glow.colour));
        material.setPhong(1.0f, 0.0f, 0.0f, 2);
        material.setOpacity(glow.opacity);
        material.getProgram()->loadPhongNoTextures();
        material.getProgram()->link();
        // models keeps each Model alive for its render component, which holds only the raw
        // pointer. The list is emptied only in TearDown, so the models of every case in a test
        // stay until the test ends.
        models.emplace_back(new Model(Sphere::create(glow.radius, 24, 12), glm::mat4(1.0f), {material}));
        EntityBuilder(&world.getRegistry())
            .render(models.back().get())
            .location(glow.at.x, glow.at.y, glow.at.z)
            .build();
    }

    // Draws one full frame into the default framebuffer from a black, depth-cleared start. The
    // game's intermediate targets are then read through Window.
    void frame() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        world.render();
    }

    World& world = World::instance();
    std::vector<std::unique_ptr<Model>> models;
    static std::unique_ptr<gltest::FrameTargets> targets;
};

std::unique_ptr<gltest::FrameTargets> Bloom::targets;

TEST_F(Bloom, TheTenPassesGiveThePlainDiscreteGaussian) {
    ReferenceBlur reference;
    ASSERT_TRUE(reference.linked());
    const std::vector<Case> cases = {
        {"a speck", {}, {{glm::vec3(0.0f), 0.06f, 40.0f}}},
        {"a ball and specks far apart",
         {},
         {{glm::vec3(-1.0f, 0.5f, 0.0f), 0.8f, 6.0f},
          {glm::vec3(-5.0f, -4.5f, 0.0f), 0.05f, 40.0f},
          {glm::vec3(4.5f, 4.0f, 0.0f), 0.05f, 40.0f}}},
        {"specks at the image's edges",
         {},
         {{glm::vec3(6.7f, 0.0f, 0.0f), 0.1f, 30.0f}, {glm::vec3(0.0f, -5.2f, 0.0f), 0.1f, 30.0f}}},
        {"brighter than the blur keeps, and translucent",
         {},
         {{glm::vec3(-2.0f, 0.0f, 0.0f), 0.5f, 500.0f},
          {glm::vec3(1.5f, 0.0f, 0.0f), 0.6f, 4.0f},
          {glm::vec3(1.5f, 0.0f, -1.0f), 0.5f, 20.0f, 0.4f}}},
        {"nothing bright after a bright frame", {{glm::vec3(0.0f), 1.0f, 8.0f}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The before glows get a frame of their own, so the next frame starts with bright content
        // left in the game's targets. That next frame must then show none of it.
        if (!c.before.empty()) {
            place(c.before);
            frame();
        }
        place(c.glows);
        frame();
        Window& window = Window::instance();
        // hdrColorBuffers[1] holds the bright parts and pingPongColorBuffers[1] the game's
        // finished blur. The reference blurs the same bright texture.
        const std::vector<glm::vec4> bright = texels(window.hdrColorBuffers[1]);
        const std::vector<glm::vec4> game = texels(window.pingPongColorBuffers[1]);
        const std::vector<glm::vec4> plain = texels(reference.blur(window.hdrColorBuffers[1]));

        float brightest = 0.0f, glowing = 0.0f;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            brightest = std::max({brightest, bright[i].r, bright[i].g, bright[i].b});
            // Counts texels the reference lights where the bright texture is dark, which shows the
            // blur spreads. Each bool adds as 0 or 1.
            glowing += plain[i].r > 0.0f && bright[i].r == 0.0f; // dark texels the blur reaches
        }
        if (c.glows.empty()) {
            EXPECT_EQ(brightest, 0.0f);
        } else {
            EXPECT_GT(brightest, 1.0f);
            // Even the glow of colour 500 must read at most 64 here.
            EXPECT_LE(brightest, 64.0f) << "the bright parts stay within what the blur keeps";
            EXPECT_GT(glowing, 100.0f);
        }
        float worst = 0.0f;
        int spilled = 0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            for (int k = 0; k < 3; ++k) {
                // The game stores each pass in half floats (1 part in 2048), ten times over.
                const float allowed = 0.01f * plain[i][k] + 1e-4f;
                // worst is the largest difference as a share of the allowance, which is 1 percent
                // of the reference plus 1e-4. With a reference of 2.0 the allowance is 0.0201, so
                // a difference of 0.01 scores about 0.5.
                worst = std::max(worst, std::abs(game[i][k] - plain[i][k]) / allowed);
                // spilled counts channels the reference leaves at exactly zero but the game
                // lights, which would mean the game's blur reaches farther than the reference.
                spilled += plain[i][k] == 0.0f && game[i][k] != 0.0f;
            }
        }
        EXPECT_LE(worst, 1.0f) << "largest difference, in parts of what is allowed";
        EXPECT_EQ(spilled, 0) << "texels beyond the blur's reach are black";
    }
}

// The composited frame with the reference's bloom and with the game's: the same to the eye
// (at most one step of 255 per channel), and a crop of each, side by side, to look at.
TEST_F(Bloom, TheCompositedFramesLookTheSame) {
    ReferenceBlur reference;
    ASSERT_TRUE(reference.linked());
    place({{glm::vec3(-1.0f, 0.5f, 0.0f), 0.8f, 6.0f},
           {glm::vec3(1.2f, -0.6f, 0.5f), 0.08f, 40.0f},
           {glm::vec3(1.6f, 1.2f, 0.0f), 0.15f, 12.0f}});
    frame();
    // Screen bytes of the game's own composite, read before the reference draws anything.
    const std::vector<unsigned char> game = targets->readScreen();

    // The same scene colour is composited again with the reference bloom in place of the game's.
    // Depth testing is off so that the depth left by the frame cannot hide the full-screen quad.
    const GLuint plain = reference.blur(Window::instance().hdrColorBuffers[1]);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_DEPTH_TEST);
    world.renderQuad(hdrCompositeProgram(), Window::instance().hdrColorBuffers[0], plain);
    glEnable(GL_DEPTH_TEST);
    // Texture units 1 and 0 held the two inputs. Both are unbound, leaving unit 0 active.
    for (GLenum unit : {GLenum(GL_TEXTURE1), GLenum(GL_TEXTURE0)}) {
        glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    const std::vector<unsigned char> expected = targets->readScreen();

    int worst = 0;
    // The largest byte difference over every channel of every pixel, which may be at most 1 of
    // 255.
    for (std::size_t i = 0; i < game.size(); ++i) worst = std::max(worst, std::abs(int(game[i]) - int(expected[i])));
    EXPECT_LE(worst, 1);

    const std::filesystem::path folder = std::filesystem::path(KLAV_BINARY_DIR) / "bloom_picture";
    std::filesystem::create_directories(folder);
    const std::string referencePath = (folder / "reference.ppm").string();
    const std::string gamePath = (folder / "game.ppm").string();
    // Both frames are written to disk first, because the montage command reads them from there.
    ASSERT_TRUE(gltest::writePpm(referencePath, size, size, expected));
    ASSERT_TRUE(gltest::writePpm(gamePath, size, size, game));
    const char* wanted = std::getenv("KLAV_BLOOM_PICTURE");
    const std::string output = wanted != nullptr ? wanted
                                                 : (std::filesystem::path(KLAV_BINARY_DIR) / "bloom_crop.png").string();
    // The middle of the frame, three times enlarged, texel for texel.
    const std::string montage =
        "montage -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 14"
        " -fill '#e0e0e0' -background '#202020'"
        " -label 'plain discrete Gaussian' '" +
        referencePath +
        "[128x128+60+76]'"
        " -label 'game (five filtered taps, bounded)' '" +
        gamePath +
        "[128x128+60+76]'"
        " -filter point -tile 2x1 -geometry 384x384+3+3 -strip '" +
        output + "' 2>&1";
    // std::system returns 0 when the command succeeds. 2>&1 folds its error output into standard
    // output, and the full command is printed on failure.
    EXPECT_EQ(std::system(montage.c_str()), 0) << montage;
    EXPECT_TRUE(std::filesystem::exists(output));
}

} // namespace
