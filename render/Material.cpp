/*
 * Builds surfaces from imported model data or from defaults, and each one holds a shader program
 * that points back at the material that made it. Copy, move, swap and the destructor all keep that
 * back-pointer on a live material or clear it. Textures are uploaded lazily: the first bind after
 * a change generates fresh names into a TextureNames holder, and copies share that holder, while
 * later binds only attach the names to their units. Images that are missing or empty sample a 1x1
 * plain texture, so a unit never keeps another material's binding. bind writes sampler uniforms,
 * so the material's program must already be in use.
 */
#include "render/Material.h"

#include <string>
#include <utility>

#include <assimp/material.h>

#include "render/GlContext.h"

namespace {

// 2D textures go on units 0..8; 9 is the shadow map's.
constexpr std::size_t maxTextureUnits = 9;

// What a material without an image samples, never whatever a unit held before (another
// material's texture, a render target): one opaque white texel, so that the colour alone shows,
// or for coverage images (glyphs) one empty texel, so that nothing shows.
struct PlainTexture {
    GLuint id = 0;
    // The current 2D binding is saved and restored, so creating the plain texture in the middle of
    // bind leaves the active unit's binding as it was.
    explicit PlainTexture(unsigned char value) {
        GLint previous = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        // All four bytes are equal: 255 gives opaque white RGBA, and 0 gives zero colour and zero
        // alpha.
        const unsigned char texel[4] = {value, value, value, value};
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    }
    ~PlainTexture() {
        if (id != 0) {
            glDeleteTextures(1, &id);
        }
    }
    PlainTexture(const PlainTexture&) = delete;
    PlainTexture& operator=(const PlainTexture&) = delete;
    // Forgets the name, so the destructor then makes no OpenGL call.
    void abandon() { id = 0; }
};

// Each face is compared with the first, and comparing the first with itself checks its own data
// and squareness. For example, five 256x256 faces and one 128x128 face fail on width.
bool usableCubeFace(const DDSImage& face, const DDSImage& first) {
    return face.data != nullptr && face.width > 0 && face.width == face.height && face.width == first.width &&
           face.format == first.format && face.size == first.size;
}

// Each kind is built from its factory on request; a null result returns name 0.
GLuint plainTexture(bool coverage) {
    static ContextBound<PlainTexture> white(+[] { return std::make_unique<PlainTexture>(255); });
    static ContextBound<PlainTexture> empty(+[] { return std::make_unique<PlainTexture>(0); });
    const PlainTexture* texture = (coverage ? empty : white).get();
    return texture != nullptr ? texture->id : 0;
}

} // namespace

// Deletes every name of one upload at once; this runs when the last material sharing the holder
// lets go of it.
TextureNames::~TextureNames() {
    if (!textures.empty()) {
        glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    }
    if (cubeMap != 0) {
        glDeleteTextures(1, &cubeMap);
    }
}

// The program gets its back-pointer here, and every later move, swap or destruction keeps it
// pointing at a live material or clears it.
Material::Material() : program(std::make_shared<ShaderProgram>()) { program->setMaterial(this); }

// Delegating first means the program exists before a preset is loaded into it.
Material::Material(const aiMaterial* imported) : Material() {
    if (imported != nullptr) {
        // Stays black unless the import supplies a diffuse colour.
        aiColor3D diffuse(0.0f, 0.0f, 0.0f);
        imported->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse);
        color = glm::vec3(diffuse.r, diffuse.g, diffuse.b);
        int importedShininess = 0;
        if (imported->Get(AI_MATKEY_SHININESS, importedShininess) == AI_SUCCESS) {
            shininess = importedShininess;
        }
        float importedOpacity = 0.0f;
        if (imported->Get(AI_MATKEY_OPACITY, importedOpacity) == AI_SUCCESS) {
            opacity = importedOpacity;
        }
        aiString importedName;
        if (imported->Get(AI_MATKEY_NAME, importedName) == AI_SUCCESS) {
            name = importedName.C_Str();
        }
    }
    // The textured preset is chosen only when a diffuse path resolves. A specular texture is
    // looked for only in that case, so textures hold diffuse at index 0 and specular at index 1.
    aiString path;
    if (imported != nullptr && imported->GetTextureCount(aiTextureType_DIFFUSE) > 0 &&
        imported->GetTexture(aiTextureType_DIFFUSE, 0, &path) == AI_SUCCESS) {
        // Imported paths are taken relative to assets/textures, so "crate.dds" becomes
        // "assets/textures/crate.dds".
        addTexture((std::string("assets/textures/") + path.C_Str()).c_str());
        program->loadPhong();
        if (imported->GetTextureCount(aiTextureType_SPECULAR) > 0 &&
            imported->GetTexture(aiTextureType_SPECULAR, 0, &path) == AI_SUCCESS) {
            addTexture((std::string("assets/textures/") + path.C_Str()).c_str());
        }
    } else {
        program->loadPhongNoTextures();
    }
    program->link();
}

// The program, images and uploaded names are shared, and the program's back-pointer stays on the
// original.
Material::Material(const Material& o)
    : color(o.color), ka(o.ka), kd(o.kd), ks(o.ks), shininess(o.shininess), staticFriction(o.staticFriction),
      dynamicFriction(o.dynamicFriction), restitution(o.restitution), opacity(o.opacity), name(o.name),
      program(o.program), cubeMapTexture(o.cubeMapTexture), cubeMapFaces(o.cubeMapFaces), textures(o.textures),
      textureIds(o.textureIds), uploaded(o.uploaded), dirty(o.dirty), compressed(o.compressed) {}

// The cube-map name is taken and zeroed. The vectors are cleared explicitly because a moved-from
// vector's contents are unspecified. The program is repointed only if it pointed at the source.
Material::Material(Material&& o) noexcept
    : color(o.color), ka(o.ka), kd(o.kd), ks(o.ks), shininess(o.shininess), staticFriction(o.staticFriction),
      dynamicFriction(o.dynamicFriction), restitution(o.restitution), opacity(o.opacity), name(std::move(o.name)),
      program(std::move(o.program)), cubeMapTexture(std::exchange(o.cubeMapTexture, 0)),
      cubeMapFaces(std::move(o.cubeMapFaces)), textures(std::move(o.textures)), textureIds(std::move(o.textureIds)),
      uploaded(std::move(o.uploaded)), dirty(o.dirty), compressed(o.compressed) {
    o.cubeMapFaces.clear();
    o.textures.clear();
    o.textureIds.clear();
    if (program && program->material == &o) {
        program->setMaterial(this);
    }
}

// Copy and swap: the temporary ends up holding the old contents, and its destructor releases them.
// Self-assignment is skipped.
Material& Material::operator=(const Material& o) {
    if (this != &o) {
        Material copy(o);
        swap(copy);
    }
    return *this;
}

Material& Material::operator=(Material&& o) noexcept {
    if (this != &o) {
        Material taken(std::move(o));
        swap(taken);
    }
    return *this;
}

// After the fields trade places, each program still points at its old material, so both
// back-pointers are repaired. If a's program pointed at a, it is now b's and is set to point at b,
// and the reverse.
void Material::swap(Material& o) noexcept {
    using std::swap;
    swap(color, o.color);
    swap(ka, o.ka);
    swap(kd, o.kd);
    swap(ks, o.ks);
    swap(shininess, o.shininess);
    swap(staticFriction, o.staticFriction);
    swap(dynamicFriction, o.dynamicFriction);
    swap(restitution, o.restitution);
    swap(opacity, o.opacity);
    swap(name, o.name);
    swap(program, o.program);
    swap(cubeMapTexture, o.cubeMapTexture);
    swap(cubeMapFaces, o.cubeMapFaces);
    swap(textures, o.textures);
    swap(textureIds, o.textureIds);
    swap(uploaded, o.uploaded);
    swap(dirty, o.dirty);
    swap(compressed, o.compressed);
    if (program && program->material == &o) {
        program->setMaterial(this);
    }
    if (o.program && o.program->material == this) {
        o.program->setMaterial(&o);
    }
}

Material::~Material() {
    // The textures go with `uploaded`, when no copy binds them any more.
    // The shared program may outlive its maker; it must not keep pointing here.
    if (program && program->material == this) {
        program->setMaterial(nullptr);
    }
}

void Material::setPhong(float a, float d, float s, int n) {
    ka = a;
    kd = d;
    ks = s;
    shininess = n;
}

void Material::addTexture(const char* path) {
    textures.push_back(std::make_shared<DDSImage>(loadDds(path)));
    // Forces an upload of every texture at the next bind.
    dirty = true;
}

void Material::setCubeMap(const char* posX, const char* negX, const char* posY, const char* negY, const char* posZ,
                          const char* negZ) {
    // The order +X, -X, +Y, -Y, +Z, -Z matches POSITIVE_X + face at upload. A second call appends
    // six more faces, and the size check then keeps the cube map off.
    for (const char* path : {posX, negX, posY, negY, posZ, negZ}) {
        cubeMapFaces.push_back(std::make_shared<DDSImage>(loadDds(path)));
    }
    dirty = true;
}

void Material::bind() {
    if (textures.empty()) {
        // The program may sample unit 0 all the same (particle sprites, a textured preset).
        glActiveTexture(GL_TEXTURE0);
        // An uncompressed material counts as coverage (a glyph), so it gets the empty texel;
        // others get white.
        glBindTexture(GL_TEXTURE_2D, plainTexture(!compressed));
        return;
    }
    const std::size_t n = textures.size();
    if (dirty) {
        // Copies made since the last upload keep drawing with its textures; the names
        // go with the last of them.
        auto names = std::make_shared<TextureNames>();
        // Drops only this material's hold on the previous names; copies still using them keep them
        // alive.
        uploaded.reset();
        names->textures.assign(n, 0);
        glGenTextures(static_cast<GLsizei>(n), names->textures.data());
        textureIds = names->textures;
        // Names are generated for all n images, but only the first nine get a unit, a sampler and
        // an upload.
        for (std::size_t i = 0; i < n && i < maxTextureUnits; ++i) {
            const DDSImage& image = *textures[i];
            // The sampler names the unit the texture, or the plain one in its place, is bound on.
            glUniform1i(static_cast<GLint>(UniformLocation::Textures) + static_cast<GLint>(i), static_cast<GLint>(i));
            // An empty image gets no storage; the bind loop below substitutes the plain texture
            // for it.
            if (image.width == 0 || image.height == 0) {
                continue;
            }
            glBindTexture(GL_TEXTURE_2D, textureIds[i]);
            if (compressed) {
                glCompressedTexImage2D(GL_TEXTURE_2D, 0, image.format, image.width, image.height, 0, image.size,
                                       image.data);
            } else {
                // Glyph rows are tightly packed bytes.
                glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
                glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(image.format), image.width, image.height, 0,
                             image.format, GL_UNSIGNED_BYTE, image.data);
            }
            // The minification filter samples mipmaps, so without them the texture would be
            // incomplete.
            glGenerateMipmap(GL_TEXTURE_2D);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        }
        bool cubeMapUsable = false;
        // A material without faces ends with name 0, and the cube-map unit is left untouched.
        cubeMapTexture = 0;
        if (!cubeMapFaces.empty()) {
            glGenTextures(1, &names->cubeMap);
            cubeMapTexture = names->cubeMap;
            glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMapTexture);
            // Six square faces of one size and format, or the cube map stays off: an
            // incomplete one would sample black.
            cubeMapUsable = cubeMapFaces.size() == 6;
            for (const auto& face : cubeMapFaces) {
                cubeMapUsable = cubeMapUsable && usableCubeFace(*face, *cubeMapFaces.front());
            }
            if (cubeMapUsable) {
                for (GLenum face = 0; face < 6; ++face) {
                    const DDSImage& image = *cubeMapFaces[face];
                    glCompressedTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, image.format, image.width,
                                           image.height, 0, image.size, image.data);
                }
                glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
                glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
            }
            glUniform1i(static_cast<GLint>(UniformLocation::CubeMap), cubeMapTextureUnit);
        }
        // Set to 1 only when all six faces were uploaded.
        glUniform1i(static_cast<GLint>(UniformLocation::Toggle), cubeMapUsable ? 1 : 0);
        // Stored only after every upload, and dirty is cleared, so later binds skip straight to
        // binding.
        uploaded = std::move(names);
        dirty = false;
    }
    // Runs on every bind, because other materials rebind the same units between draws.
    for (std::size_t i = 0; i < n && i < maxTextureUnits; ++i) {
        const bool empty = textures[i]->width == 0 || textures[i]->height == 0;
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(i));
        glBindTexture(GL_TEXTURE_2D, empty ? plainTexture(!compressed) : textureIds[i]);
    }
    if (!cubeMapFaces.empty()) {
        // Bound on unit 10 whenever faces exist, even if their upload was skipped.
        glActiveTexture(GL_TEXTURE0 + cubeMapTextureUnit);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cubeMapTexture);
    }
}
