#pragma once
// Text made of one textured quad per character: the cached glyphs, the text box that lists
// the glyphs of a string, and the model that draws them along a pen.
#include <cstddef>
#include <string>

#include "render/Material.h"
#include "render/Mesh.h"
#include "render/Model.h"

// One glyph: its quad in pixels (baseline at y = 0, pen at x = 0) and, as its material, the
// text program with the glyph's 8-bit coverage image.
class CharacterMesh : public Mesh, public Material {
public:
    CharacterMesh() = default;
    ~CharacterMesh() override;

    char character = 0;
    int bitmapWidth = 0;
    int bitmapRows = 0;
    int bitmapLeft = 0;
    int bitmapTop = 0; // up is positive
    unsigned int advance = 0;

protected:
    void createVertices() override;
    void createIndices() override;
    void createNormals() override {}
    void createTexCoords() override;
    void createCollisionGeometry() override {}
};

// No geometry of its own: its children are the cached glyphs of its text, not owned.
class Textbox : public Mesh {
public:
    // Set up at once.
    static Textbox* create(std::string text);
    ~Textbox() override;

    // No screen shows more of one line than this; a longer text (a script may set a
    // megabyte) keeps its characters but draws only its first glyphs.
    static constexpr std::size_t maxGlyphs = 1024;

    std::string getText() const { return text; }
    // Rebuilds the glyph list only when the text differs.
    void setText(std::string newText);

    std::string text;

protected:
    void createVertices() override;
    void createIndices() override {}
    void createNormals() override {}
    void createTexCoords() override {}
    void createCollisionGeometry() override {}
};

// A model whose mesh is a text box; each glyph draws with its own material, and the pen
// moves right by each glyph's advance. Text casts no shadow.
class TextModel : public Model {
public:
    static TextModel* create(std::string text);
    explicit TextModel(std::string text);

    void setText(std::string text);
    Textbox* getTextbox() const;

    Material* materialFor(Mesh* mesh) override;
    void drawMesh(Mesh* mesh, glm::mat4 location, glm::mat4 viewProjection, RenderPass pass) override;
};
