#include "render/GlyphCache.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "core/FileRead.h"
#include "render/GlContext.h"
#include "render/Text.h"

namespace {

// The rendered bitmap as tightly packed bytes, first row on top. FreeType's rows may be
// padded or stored bottom up (negative pitch), and a font with embedded bitmaps may hand
// back one bit per pixel; any other pixel format comes out blank rather than misread.
std::uint8_t* copyCoverage(const FT_Bitmap& bitmap) {
    const std::size_t width = bitmap.width;
    const std::size_t rows = bitmap.rows;
    if (width == 0 || rows == 0 || bitmap.buffer == nullptr) {
        return nullptr;
    }
    auto* data = new std::uint8_t[width * rows]();
    const std::size_t stride = static_cast<std::size_t>(std::abs(bitmap.pitch));
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t stored = bitmap.pitch >= 0 ? row : rows - 1 - row;
        const unsigned char* source = bitmap.buffer + stored * stride;
        std::uint8_t* target = data + row * width;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && stride >= width) {
            std::memcpy(target, source, width);
        } else if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO && stride * 8 >= width) {
            for (std::size_t x = 0; x < width; ++x) {
                target[x] = (source[x / 8] & (0x80 >> (x % 8))) != 0 ? 255 : 0;
            }
        }
    }
    return data;
}

std::shared_ptr<CharacterMesh> makeGlyph(char c, const FT_GlyphSlot slot) {
    auto glyph = std::make_shared<CharacterMesh>();
    glyph->character = c;
    glyph->bitmapWidth = static_cast<int>(slot->bitmap.width);
    glyph->bitmapRows = static_cast<int>(slot->bitmap.rows);
    glyph->bitmapLeft = slot->bitmap_left;
    glyph->bitmapTop = slot->bitmap_top;
    glyph->advance = static_cast<unsigned int>(slot->advance.x >> 6);

    ShaderProgram* program = glyph->getProgram();
    program->loadText();
    program->link();
    program->use();

    const int size = glyph->bitmapWidth * glyph->bitmapRows;
    glyph->textures.push_back(
        std::make_shared<DDSImage>(copyCoverage(slot->bitmap), glyph->bitmapWidth, glyph->bitmapRows, size, GL_RED));
    glyph->dirty = true;
    glyph->compressed = false;
    return glyph;
}

} // namespace

std::unordered_map<char, std::shared_ptr<CharacterMesh>>& GlyphCache::glyphs() {
    static std::unordered_map<char, std::shared_ptr<CharacterMesh>> map;
    return map;
}

void GlyphCache::load() { load(fontPath); }

namespace {

// The font and context of the glyphs held: every level start asks for them again, and
// rebuilding 128 glyphs, each with its own program, grew the game by megabytes per reload.
struct LoadedFont {
    std::string path;
    std::uint64_t context = 0;
};

LoadedFont& loadedFont() {
    static LoadedFont font;
    return font;
}

} // namespace

void GlyphCache::load(const std::string& path) {
    LoadedFont& loaded = loadedFont();
    if (loaded.context != 0 && loaded.context == currentGlContext() && loaded.path == path) return;
    loaded = LoadedFont{};
    glyphs().clear();
    // Every glyph is also a material with its own program; a process without a context
    // (tools, tests, fuzzers that load levels) gets no text.
    if (glfwGetCurrentContext() == nullptr) return;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        std::cout << "ERROR::FREETYPE: Could not init FreeType Library\n";
        return;
    }
    // FreeType reads the font from memory: by path it would wait on a FIFO. The bytes stay
    // until the face is done.
    std::string font;
    FT_Face face = nullptr;
    if (!readRegularFile(path, font) || FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(font.data()),
                                                           static_cast<FT_Long>(font.size()), 0, &face) != 0) {
        std::cout << "ERROR::FREETYPE: Failed to load font\n";
        FT_Done_FreeType(library);
        return;
    }
    FT_Set_Pixel_Sizes(face, 0, pixelHeight);

    for (int code = 0; code < 128; ++code) {
        const char c = static_cast<char>(code);
        if (FT_Load_Char(face, static_cast<FT_ULong>(code), FT_LOAD_RENDER) != 0) {
            std::cout << "ERROR::FREETYTPE: Failed to load Glyph " << c << "\n";
            continue;
        }
        glyphs()[c] = makeGlyph(c, face->glyph);
    }

    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // A font with a glyph that failed is read again, and its message shown again, next time.
    if (size() == 128) loaded = LoadedFont{path, currentGlContext()};
}

CharacterMesh* GlyphCache::get(char c) {
    // Asking for a missing glyph leaves an empty entry behind, which answers the next time.
    return glyphs()[c].get();
}

void GlyphCache::clear() {
    loadedFont() = LoadedFont{};
    glyphs().clear();
}

std::size_t GlyphCache::size() {
    std::size_t count = 0;
    for (const auto& entry : glyphs()) {
        count += entry.second != nullptr ? 1 : 0;
    }
    return count;
}
