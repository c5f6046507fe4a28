// The glyph cache over the real font and FreeType, text boxes sharing its glyphs, and text
// models drawn by the real text program: the glyph images, the pen, the depth pass, and
// fonts that are missing or broken.
#include "gl_fixture.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "render/GlyphCache.h"
#include "render/Text.h"

namespace {

namespace fs = std::filesystem;

// Reads the uniform at the given location of the glyph's program as a 4x4 matrix; it starts
// zeroed, so a read that writes nothing shows as all zeros.
glm::mat4 uniformMatrix(const CharacterMesh* glyph, GLint location) {
    glm::mat4 m(0.0f);
    glGetUniformfv(glyph->getProgram()->getId(), location, glm::value_ptr(m));
    return m;
}

// Every copy of a character shares one cached mesh and program, so the value read here belongs to
// that character's last drawn copy.
glm::mat4 modelMatrixOf(const CharacterMesh* glyph) { return uniformMatrix(glyph, 15); }

// A small offscreen target whose alpha channel receives the glyphs' coverage.
class Target {
public:
    static constexpr int width = 160;
    static constexpr int height = 80;

    // Binding the framebuffer and sizing the viewport sends every draw to the texture until
    // destruction; the clear to transparent black means any nonzero alpha came from a glyph.
    Target() {
        glGenFramebuffers(1, &framebuffer);
        glGenTextures(1, &colour);
        glBindTexture(GL_TEXTURE_2D, colour);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
        glViewport(0, 0, width, height);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Restoring the default framebuffer and the window's viewport lets later tests and teardown
    // draw to the window again.
    ~Target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &colour);
        glViewport(0, 0, gltest::windowWidth, gltest::windowHeight);
    }
    // Coverage of each pixel, rows from the bottom.
    std::vector<unsigned char> alpha() const {
        // Keeps every fourth byte, the alpha, so index y * width + x holds pixel (x, y) with y
        // counted up from the bottom edge.
        std::vector<unsigned char> rgba(4u * width * height);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<unsigned char> a(static_cast<std::size_t>(width) * height);
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = rgba[4 * i + 3];
        return a;
    }
    // One unit is one pixel, with the origin at the bottom left, so a pen at (20, 20) lands twenty
    // pixels in from the left and bottom edges.
    static glm::mat4 projection() {
        return glm::ortho(0.0f, static_cast<float>(width), 0.0f, static_cast<float>(height));
    }

private:
    GLuint framebuffer = 0;
    GLuint colour = 0;
};

// The font with the outline of 'A' made unreadable: FreeType opens it, and only that
// character fails to load.
fs::path fontWithABrokenA(const fs::path& folder) {
    std::ifstream in(GlyphCache::fontPath, std::ios::binary);
    std::vector<unsigned char> font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // TrueType integers are big-endian; at() throws on a truncated file instead of reading past
    // its end.
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(font.at(at) << 8 | font.at(at + 1)); };
    auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    std::uint32_t head = 0, loca = 0, glyf = 0;
    // The table directory starts at byte 12, after the table count at byte 4: one 16-byte record
    // per table, with the tag first and the table's offset eight bytes in.
    for (std::uint32_t i = 0, n = u16(4); i < n; ++i) {
        const std::size_t entry = 12 + 16 * i;
        const std::string tag(font.begin() + static_cast<long>(entry), font.begin() + static_cast<long>(entry) + 4);
        if (tag == "head") head = u32(entry + 8);
        if (tag == "loca") loca = u32(entry + 8);
        if (tag == "glyf") glyf = u32(entry + 8);
    }
    // FreeType maps 'A' to its glyph index through the font's character map; the face is closed
    // before any byte is changed.
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    FT_Init_FreeType(&library);
    FT_New_Face(library, GlyphCache::fontPath, 0, &face);
    const std::uint32_t index = FT_Get_Char_Index(face, 'A');
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // The head table's index-to-location format says whether loca holds 32-bit offsets or 16-bit
    // offsets stored halved, hence the doubling; the glyph's record in glyf begins with its
    // contour count.
    const bool longOffsets = u16(head + 50) == 1;
    const std::size_t outline = glyf + (longOffsets ? u32(loca + 4 * index) : 2 * u16(loca + 2 * index));
    font.at(outline) = 0x7F; // 32767 contours in a few hundred bytes
    font.at(outline + 1) = 0xFF;
    fs::path path = folder / "broken-a.ttf";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
    return path;
}

class Text : public gltest::GlTest {
protected:
    // Loading only into an empty cache reads the font once for the suite, and again only after a
    // test empties it.
    void SetUp() override {
        gltest::GlTest::SetUp();
        if (GlyphCache::size() == 0) GlyphCache::load();
    }
    // One test turns on face culling; turning it off here keeps it from affecting the tests after
    // it.
    void TearDown() override {
        glDisable(GL_CULL_FACE);
        glUseProgram(0);
        gltest::GlTest::TearDown();
    }
    // Empties the cache once the suite ends, so no glyph made here is left for the next suite.
    static void TearDownTestSuite() { GlyphCache::clear(); }

    // The advance is how far the pen moves after a glyph; the tests add advances to predict where
    // each glyph is drawn.
    static unsigned advanceOf(char c) { return GlyphCache::get(c)->advance; }
};

TEST_F(Text, TheFontGivesEveryAsciiGlyph) {
    EXPECT_EQ(GlyphCache::size(), 128u);

    const CharacterMesh* t = GlyphCache::get('T');
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->character, 'T');
    EXPECT_GT(t->advance, 10u);
    EXPECT_GT(t->bitmapTop, 15); // a capital at 32 pixels rises well above the baseline
    EXPECT_NEAR(t->bitmapRows, 0.73 * 32, 1.0) << "DejaVu Sans's capitals stand 0.73 of the 32 pixel em";
    ASSERT_EQ(t->textures.size(), 1u);
    const DDSImage& image = *t->textures[0];
    EXPECT_EQ(image.format, static_cast<GLenum>(GL_RED));
    EXPECT_EQ(image.width, t->bitmapWidth);
    EXPECT_EQ(image.height, t->bitmapRows);
    EXPECT_EQ(image.size, t->bitmapWidth * t->bitmapRows);
    // A fresh glyph is dirty and uncompressed; its image is the raw one-byte-per-pixel bitmap
    // checked below.
    EXPECT_TRUE(t->dirty);
    EXPECT_FALSE(t->compressed);
    EXPECT_TRUE(t->getProgram()->isLinked());
    // The bar is the first row: full across; the last row has only the stem.
    const int w = image.width;
    // Column 1 lies near the left edge and w / 2 in the stem; a bitmap stored with its last row
    // first would fail the checks on column 1.
    const std::uint8_t* top = image.data;
    const std::uint8_t* bottom = image.data + (image.height - 1) * w;
    EXPECT_GT(top[1], 128);
    EXPECT_GT(top[w / 2], 128);
    EXPECT_LT(bottom[1], 64);
    EXPECT_GT(bottom[w / 2], 128);

    const CharacterMesh* space = GlyphCache::get(' ');
    ASSERT_NE(space, nullptr);
    // A space has an advance but no bitmap, so its image has no pixel data; the draw tests rely on
    // it moving the pen without drawing.
    EXPECT_EQ(space->bitmapWidth * space->bitmapRows, 0);
    EXPECT_GT(space->advance, 0u);
    EXPECT_EQ(space->textures.at(0)->data, nullptr);

    // Above 127 there is nothing, and asking again stays nothing.
    EXPECT_EQ(GlyphCache::get(static_cast<char>(0xC8)), nullptr);
    // The second lookup and the unchanged size show that a miss adds no entry to the cache.
    EXPECT_EQ(GlyphCache::get(static_cast<char>(0xC8)), nullptr);
    EXPECT_EQ(GlyphCache::size(), 128u);
}

// Every level start asks for the glyphs: the font is read and its glyphs made once per
// context, until the cache is emptied.
TEST_F(Text, ALevelStartKeepsTheGlyphsItAlreadyHas) {
    const CharacterMesh* a = GlyphCache::get('A');
    ASSERT_NE(a, nullptr);
    // The repeated load must print nothing, and the same pointer for 'A' shows the existing glyphs
    // were kept rather than remade.
    testing::internal::CaptureStdout();
    GlyphCache::load();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(GlyphCache::get('A'), a);
    EXPECT_EQ(GlyphCache::size(), 128u);

    // After clear, the next load makes all 128 glyphs again.
    GlyphCache::clear();
    EXPECT_EQ(GlyphCache::size(), 0u);
    GlyphCache::load();
    EXPECT_EQ(GlyphCache::size(), 128u);
}

TEST_F(Text, TextboxesShareTheCachedGlyphs) {
    std::unique_ptr<Textbox> hi(Textbox::create("Hi"));
    // One child per character, each the cached mesh itself rather than a copy, as the pointer
    // comparisons show.
    ASSERT_EQ(hi->children.size(), 2u);
    EXPECT_EQ(hi->children[0].get(), GlyphCache::get('H'));
    EXPECT_EQ(hi->children[1].get(), GlyphCache::get('i'));
    EXPECT_EQ(hi->getText(), "Hi");
    std::unique_ptr<Textbox> empty(Textbox::create(""));
    EXPECT_TRUE(empty->children.empty());
    // The boxes are gone; the cache still holds every glyph.
    hi.reset();
    EXPECT_EQ(GlyphCache::get('H')->character, 'H');
}

TEST_F(Text, OnlyADifferentTextRebuildsTheGlyphList) {
    std::unique_ptr<Textbox> box(Textbox::create("Hi"));
    // A child that no rebuild would make tells whether the list was rebuilt.
    box->children.push_back(std::shared_ptr<Mesh>(std::shared_ptr<Mesh>(), GlyphCache::get('Z')));
    // The same text keeps the list, the extra 'Z' included; a different text replaces it with one
    // child per character, and the 'Z' is gone.
    box->setText("Hi");
    EXPECT_EQ(box->children.size(), 3u);
    box->setText("Ho");
    ASSERT_EQ(box->children.size(), 2u);
    EXPECT_EQ(box->children[1].get(), GlyphCache::get('o'));
    EXPECT_EQ(box->getText(), "Ho");
}

TEST_F(Text, ThePenMovesByEachAdvanceAlongTheLocationsXAxis) {
    const glm::mat4 projection = Target::projection();
    const glm::mat4 places[] = {
        glm::translate(glm::mat4(1.0f), glm::vec3(7.0f, 20.0f, 0.0f)),
        // Turned a quarter about z and doubled: the pen climbs by twice each advance.
        glm::scale(glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(100.0f, 5.0f, 0.0f)), glm::radians(90.0f),
                               glm::vec3(0, 0, 1)),
                   glm::vec3(2.0f)),
    };
    for (const glm::mat4& location : places) {
        Target target;
        std::unique_ptr<TextModel> text(TextModel::create("HiW"));
        text->draw(location, projection, RenderPass::Color);
        // Column 0 is the location's x axis; each glyph's origin is the location's origin plus
        // that axis times the advances before it. For the turned, doubled place the axis is about
        // (0, 2, 0, 0), so an 'H' advance of 20 puts 'i' at (100, 45).
        const glm::vec4 axis = location[0];
        const float h = static_cast<float>(advanceOf('H'));
        const float i = static_cast<float>(advanceOf('i'));
        const std::array<std::pair<char, glm::vec4>, 3> pens = {{
            {'H', location[3]},
            {'i', location[3] + axis * h},
            {'W', location[3] + axis * (h + i)},
        }};
        for (const auto& [c, pen] : pens) {
            const glm::mat4 model = modelMatrixOf(GlyphCache::get(c));
            // The origin is compared with a tolerance because it is a floating-point sum; the axis
            // is compared exactly, so the glyph's matrix must keep the location's rotation and
            // scale.
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(model[3][k], pen[k], 1e-3f) << c << " component " << k;
            EXPECT_EQ(model[0], axis) << c;
            EXPECT_EQ(uniformMatrix(GlyphCache::get(c), 5), projection) << c;
        }
    }
}

TEST_F(Text, CharactersWithoutGlyphTakeNoRoomAndTheSpaceDoes) {
    Target target;
    // 0xC8 and 0xFF have no glyph, so of the five characters only 'H', the space and 'i' become
    // children.
    std::unique_ptr<TextModel> text(TextModel::create("H\xC8 i\xFF"));
    ASSERT_EQ(text->getTextbox()->children.size(), 3u);
    text->draw(glm::mat4(1.0f), Target::projection(), RenderPass::Color);
    // 'i' starts after the advances of 'H' and the space alone; the two glyphless bytes add
    // nothing.
    const float pen = static_cast<float>(advanceOf('H') + advanceOf(' '));
    EXPECT_FLOAT_EQ(modelMatrixOf(GlyphCache::get('i'))[3][0], pen);

    // The space's quad has no area and its material no image; 'H' has its image uploaded.
    CharacterMesh* space = GlyphCache::get(' ');
    ASSERT_EQ(space->textureIds.size(), 1u);
    EXPECT_EQ(glIsTexture(space->textureIds[0]), GL_FALSE);
    CharacterMesh* h = GlyphCache::get('H');
    ASSERT_EQ(h->textureIds.size(), 1u);
    ASSERT_EQ(glIsTexture(h->textureIds[0]), GL_TRUE);
    GLint width = 0, format = 0;
    // The texture is bound only for these queries and is unbound right after, so no binding is
    // left for later draws.
    glBindTexture(GL_TEXTURE_2D, h->textureIds[0]);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(width, h->bitmapWidth);
    EXPECT_EQ(format, GL_RED);
}

TEST_F(Text, GlyphsStandUprightUnmirroredAndFaceTheViewer) {
    // With back faces culled, a quad wound the wrong way would draw nothing, and the coverage
    // checks below would fail.
    glEnable(GL_CULL_FACE); // as in the game
    Target target;
    const glm::vec2 pen(20.0f, 20.0f);
    std::unique_ptr<TextModel> text(TextModel::create("L"));
    text->draw(glm::translate(glm::mat4(1.0f), glm::vec3(pen, 0.0f)), Target::projection(), RenderPass::Color);
    const std::vector<unsigned char> alpha = target.alpha();
    const CharacterMesh* l = GlyphCache::get('L');
    auto at = [&](int x, int y) {
        return alpha[static_cast<std::size_t>(y) * Target::width + static_cast<std::size_t>(x)];
    };
    // bitmapLeft shifts the glyph box right of the pen, and bitmapTop raises its top above the
    // baseline: with the pen at (20, 20), a bitmapLeft of 2 and a bitmapTop of 23 give left 22 and
    // a top row of 42.
    const int left = static_cast<int>(pen.x) + l->bitmapLeft;
    const int right = left + l->bitmapWidth - 1;
    const int baseline = static_cast<int>(pen.y);
    const int top = baseline + l->bitmapTop - 1;
    // The stem's top left and the foot's right end must be covered while the top right stays
    // empty; a glyph mirrored left to right or upside down would swap these.
    EXPECT_GT(at(left + 1, top - 1), 128) << "the stem's top";
    EXPECT_GT(at(right - 1, baseline + 1), 128) << "the foot's end";
    EXPECT_LT(at(right - 1, top - 1), 32) << "nothing at the top right";
    EXPECT_EQ(at(right + 3, baseline + 1), 0) << "nothing past the glyph";
}

TEST_F(Text, TheDepthPassDrawsNoText) {
    Target target;
    std::unique_ptr<TextModel> text(TextModel::create("LL"));
    // No draw would compute this matrix, so it survives only if the depth pass leaves the glyph's
    // matrix alone.
    const glm::mat4 sentinel(3.0f);
    GlyphCache::get('L')->getProgram()->setModelMatrix(sentinel);
    text->draw(glm::translate(glm::mat4(1.0f), glm::vec3(10, 10, 0)), Target::projection(), RenderPass::Depth);
    EXPECT_EQ(modelMatrixOf(GlyphCache::get('L')), sentinel);
    const std::vector<unsigned char> alpha = target.alpha();
    EXPECT_EQ(std::count(alpha.begin(), alpha.end(), 0), static_cast<long>(alpha.size()));
}

TEST_F(Text, EmptyForeignAndHugeTextsDrawWhatTheyCan) {
    Target target;
    std::unique_ptr<TextModel> text(TextModel::create(""));
    text->draw(glm::translate(glm::mat4(1.0f), glm::vec3(10, 10, 0)), Target::projection(), RenderPass::Color);
    std::vector<unsigned char> alpha = target.alpha();
    EXPECT_EQ(std::count(alpha.begin(), alpha.end(), 0), static_cast<long>(alpha.size()));

    // No byte of this text has a glyph, so the box ends up with no children.
    text->setText(std::string(300, '\xE9'));
    EXPECT_TRUE(text->getTextbox()->children.empty());

    std::string megabyte(1u << 20, ' ');
    // Cycles through every byte value, mixing glyphless bytes with printable ones.
    for (std::size_t i = 0; i < megabyte.size(); ++i) megabyte[i] = static_cast<char>(i % 256);
    text->setText(megabyte);
    // The whole megabyte is kept as the text, but the glyph list stops at Textbox::maxGlyphs.
    EXPECT_EQ(text->getTextbox()->getText(), megabyte);
    EXPECT_EQ(text->getTextbox()->children.size(), Textbox::maxGlyphs);
    text->draw(glm::translate(glm::mat4(1.0f), glm::vec3(10, 10, 0)), Target::projection(), RenderPass::Color);
    alpha = target.alpha();
    // Some pixel must be covered, so the capped list still draws.
    EXPECT_LT(std::count(alpha.begin(), alpha.end(), 0), static_cast<long>(alpha.size()));
}

TEST_F(Text, AMissingOrUnreadableFontLeavesAnEmptyCache) {
    // The process id keeps concurrent runs of the suite out of each other's folders.
    const fs::path folder = fs::temp_directory_path() / ("klav-font-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "garbage.ttf") << std::string(4096, 'k');
    for (const fs::path& path : {folder / "absent.ttf", folder / "garbage.ttf"}) {
        testing::internal::CaptureStdout();
        // A failed load leaves the cache empty even when SetUp had filled it, and prints one error
        // line.
        GlyphCache::load(path.string());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR::FREETYPE: Failed to load font\n") << path;
        EXPECT_EQ(GlyphCache::size(), 0u);

        Target target;
        // With an empty cache no character finds a glyph, yet drawing and changing the text must
        // still go through.
        std::unique_ptr<TextModel> text(TextModel::create("Hi"));
        EXPECT_TRUE(text->getTextbox()->children.empty());
        text->draw(glm::mat4(1.0f), Target::projection(), RenderPass::Color);
        text->setText("still nothing");
        text->draw(glm::mat4(1.0f), Target::projection(), RenderPass::Color);
    }

    // One glyph that fails is named by its character; the others are made.
    testing::internal::CaptureStdout();
    GlyphCache::load(fontWithABrokenA(folder).string());
    // A single failing glyph is reported under its character, matched here byte for byte, and the
    // other 127 are made.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR::FREETYTPE: Failed to load Glyph A\n");
    EXPECT_EQ(GlyphCache::size(), 127u);
    {
        Target target;
        std::unique_ptr<TextModel> text(TextModel::create("BAB"));
        ASSERT_EQ(text->getTextbox()->children.size(), 2u);
        text->draw(glm::mat4(1.0f), Target::projection(), RenderPass::Color);
        // Both 'B's share one mesh, so its matrix holds the second 'B': from an origin of 0, its
        // pen sits at the advance of 'B' plus nothing for the skipped 'A'.
        EXPECT_FLOAT_EQ(modelMatrixOf(GlyphCache::get('B'))[3][0], static_cast<float>(advanceOf('B')));
    }
    // The folder is removed and the default font reloaded, so the remaining tests find all 128
    // glyphs again.
    fs::remove_all(folder);
    GlyphCache::load();
    EXPECT_EQ(GlyphCache::size(), 128u);
}

} // namespace
