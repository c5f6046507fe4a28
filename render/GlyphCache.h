#pragma once
// The font's ASCII glyphs, rendered once per level start.
class GlyphCache {
public:
    // (Re)builds every glyph.
    static void load();
    // Drops every glyph; called at shut-down while the context exists.
    static void clear();
};
