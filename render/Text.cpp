/*
 * Builds and draws text as one textured quad per character. A CharacterMesh turns its bitmap
 * metrics into six unshared vertices; a Textbox lists, without owning them, the cached glyphs of
 * its string up to a cap; TextModel walks that list, drawing each glyph with its own material at a
 * pen that starts at the model's location.
 */
#include "render/Text.h"

#include <algorithm>
#include <utility>

#include "render/GlyphCache.h"

// ---- CharacterMesh ----

CharacterMesh::~CharacterMesh() = default;

void CharacterMesh::createVertices() {
    const float l = static_cast<float>(bitmapLeft);
    const float t = static_cast<float>(bitmapTop);
    const float w = static_cast<float>(bitmapWidth);
    // Bitmap rows run down from the top, so with left 1, top 10, width 6 and 12 rows the quad
    // spans x 1..7 and y -2..10.
    const float bottom = static_cast<float>(bitmapTop - bitmapRows);
    vertices = {
        {l, t, 0.0f}, {l, bottom, 0.0f}, {l + w, bottom, 0.0f}, {l, t, 0.0f}, {l + w, bottom, 0.0f}, {l + w, t, 0.0f},
    };
}

void CharacterMesh::createIndices() {
    indices = {0, 1, 2, 3, 4, 5};
    indexCount = 6;
}

// The bitmap's first row is the quad's top edge.
void CharacterMesh::createTexCoords() {
    texCoords = {
        {0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {1.0f, 0.0f},
    };
}

// ---- Textbox ----

Textbox* Textbox::create(std::string text) {
    auto* box = new Textbox();
    box->text = std::move(text);
    box->setUp();
    return box;
}

Textbox::~Textbox() = default;

void Textbox::setText(std::string newText) {
    if (newText == text) {
        return;
    }
    text = std::move(newText);
    // createVertices only appends, so without this the new glyphs would follow the old ones.
    children.clear();
    setUp();
}

void Textbox::createVertices() {
    children.reserve(std::min(text.size(), maxGlyphs));
    for (char c : text) {
        if (children.size() == maxGlyphs) {
            break;
        }
        // A character without a glyph is left out, so it takes no room either.
        if (CharacterMesh* glyph = GlyphCache::get(c)) {
            // Aliasing an empty owner: points at the cached glyph without owning it.
            children.emplace_back(std::shared_ptr<Mesh>(), glyph);
        }
    }
}

// ---- TextModel ----

TextModel* TextModel::create(std::string text) { return new TextModel(std::move(text)); }

TextModel::TextModel(std::string text) : Model(Textbox::create(std::move(text)), glm::mat4(1.0f), {}) {}

void TextModel::setText(std::string text) {
    if (Textbox* box = getTextbox()) {
        box->setText(std::move(text));
    }
}

Textbox* TextModel::getTextbox() const { return static_cast<Textbox*>(mesh.get()); }

Material* TextModel::materialFor(Mesh* target) {
    // A glyph is its own material; any other mesh, such as the text box, gets none.
    auto* glyph = dynamic_cast<CharacterMesh*>(target);
    return glyph != nullptr ? static_cast<Material*>(glyph) : nullptr;
}

void TextModel::drawMesh(Mesh* target, glm::mat4 location, glm::mat4 viewProjection, RenderPass pass) {
    if (pass == RenderPass::Depth || target == nullptr) {
        return;
    }
    if (auto* glyph = dynamic_cast<CharacterMesh*>(target)) {
        Material* material = materialFor(glyph);
        ShaderProgram* program = material->getProgram();
        // Without a working program the glyph would draw with whatever program is current.
        if (program == nullptr || !program->isLinked()) {
            // The parent loop still advances the pen past this glyph, so a missing program blanks
            // one glyph without shifting the rest.
            return;
        }
        program->use();
        program->setModelMatrix(location * scaleMatrix);
        program->setViewProjection(viewProjection);
        material->bind();
        glyph->draw();
        return;
    }
    // Each glyph draws at the pen, then the pen moves along the location's x axis by its advance:
    // advances 5 and 7 put three glyphs at 0, 5 and 12.
    glm::mat4 pen = location;
    for (const std::shared_ptr<Mesh>& child : target->children) {
        drawMesh(child.get(), pen, viewProjection, pass);
        if (auto* glyph = dynamic_cast<CharacterMesh*>(child.get())) {
            pen[3] += location[0] * static_cast<float>(glyph->advance);
        }
    }
}
