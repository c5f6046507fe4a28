#pragma once
// The surface of a mesh: colour and lighting factors, physics material values,
// opacity, 2D textures and an optional cube map, and the program it draws with.
#include <memory>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <glm/glm.hpp>

#include "render/Dds.h"
#include "render/ShaderProgram.h"

struct aiMaterial;

// The texture names of one upload, deleted when the last material that binds them goes:
// copies of an uploaded material draw with the same textures instead of uploading them
// again (each explosion and cannon shot is a copy of one particle material).
struct TextureNames {
    std::vector<GLuint> textures;
    GLuint cubeMap = 0;
    TextureNames() = default;
    TextureNames(const TextureNames&) = delete;
    TextureNames& operator=(const TextureNames&) = delete;
    ~TextureNames();
};

// Texture units: 2D texture i on unit i (0..8), the shadow map on 9, the cube map on 10.
inline constexpr GLint shadowMapTextureUnit = 9;
inline constexpr GLint cubeMapTextureUnit = 10;

class Material {
public:
    glm::vec3 color{0.0f};
    float ka = 0.1f;
    float kd = 0.7f;
    float ks = 0.1f;
    int shininess = 2;
    float staticFriction = 0.5f;
    float dynamicFriction = 0.5f;
    float restitution = 0.5f;
    float opacity = 1.0f;
    std::string name;
    std::shared_ptr<ShaderProgram> program;
    GLuint cubeMapTexture = 0;
    std::vector<std::shared_ptr<DDSImage>> cubeMapFaces; // +X, -X, +Y, -Y, +Z, -Z
    std::vector<std::shared_ptr<DDSImage>> textures;     // unit order: diffuse, specular
    std::vector<GLuint> textureIds;
    // Owns textureIds and cubeMapTexture once uploaded; shared with copies made since.
    std::shared_ptr<const TextureNames> uploaded;
    bool dirty = false;
    bool compressed = true;

    // A new program with this material attached; no preset loaded, nothing linked.
    Material();
    // The material of an imported model; ends linked.
    explicit Material(const aiMaterial* imported);
    // Shares the program and the images, and the uploaded textures if there are any; a
    // copy of a material not yet uploaded uploads its own at its first bind.
    Material(const Material& other);
    Material(Material&& other) noexcept;
    Material& operator=(const Material& other);
    Material& operator=(Material&& other) noexcept;
    // Text glyphs are meshes and materials at once.
    virtual ~Material();

    glm::vec3 getColor() const { return color; }
    float getKa() const { return ka; }
    float getKd() const { return kd; }
    float getKs() const { return ks; }
    int getShininess() const { return shininess; }
    float getStaticFriction() const { return staticFriction; }
    float getDynamicFriction() const { return dynamicFriction; }
    float getRestitution() const { return restitution; }
    float getOpacity() const { return opacity; }
    ShaderProgram* getProgram() const { return program.get(); }

    void setColor(glm::vec3 c) { color = c; }
    void setPhong(float ka, float kd, float ks, int shininess);
    void setOpacity(float o) { opacity = o; }

    void addTexture(const char* path);
    void setCubeMap(const char* posX, const char* negX, const char* posY, const char* negY, const char* posZ,
                    const char* negZ);

    // Uploads at the first bind after a change, then binds the textures to their units. An
    // empty image, or none at all, samples a plain 1x1 texture instead (white, or empty for
    // coverage images). The material's program must be in use: the samplers are written into it.
    virtual void bind();

private:
    void swap(Material& other) noexcept;
};
