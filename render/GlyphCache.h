#pragma once
// The font's ASCII glyphs, rendered at the first level start of a context. The cache owns every glyph;
// text boxes only point at them, so they must be made after the load they use.
#include <memory>
#include <string>
#include <unordered_map>

class CharacterMesh;

class GlyphCache {
public:
    static constexpr const char* fontPath = "assets/fonts/DejaVuSans.ttf";
    static constexpr int pixelHeight = 32;

    // Builds every glyph of codes 0 to 127 from the game's font, unless this context already
    // holds them from that font. Needs the OpenGL context.
    static void load();
    // The same from another font file.
    static void load(const std::string& path);
    // The glyph of c, or null when it has none (codes above 127, a glyph that failed to
    // load, no font at all).
    static CharacterMesh* get(char c);
    // Drops every glyph; called at shut-down while the context exists.
    static void clear();
    // Characters that have a glyph.
    static std::size_t size();

private:
    static std::unordered_map<char, std::shared_ptr<CharacterMesh>>& glyphs();
};
