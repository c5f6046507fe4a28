#pragma once
// A linked OpenGL program built from GLSL files under assets/. Every uniform is
// written by a fixed location (UniformLocation) that the GLSL files declare; no
// uniform is looked up by name.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <GL/glew.h>
#include <glm/glm.hpp>

class Material;
struct DirectionalLight;
struct PointLight;
struct SpotLight;

// Fixed uniform locations shared with the GLSL files.
enum class UniformLocation : GLint {
    Color = 1,
    Opacity = 3,
    Brightness = 4,
    ViewProjection = 5,
    AspectRatio = 6,
    DeltaTime = 8,
    ParticleCount = 9,
    CannonDirection = 10,
    CannonSpeed = 11,
    ModelMatrix = 15,
    Ka = 20,
    Kd = 21,
    Ks = 22,
    Shininess = 23,
    DirectionalLights = 30, // 30 + 2i direction, 31 + 2i colour
    CameraPosition = 40,
    ShadowMap = 45,
    PointLights = 50, // 50 + 5i colour, +1 position, +2..+4 attenuation
    SpotLight = 70,   // colour, position, direction, inner, outer, attenuation, castsShadow, lightSpaceMatrix
    DirectionalLightCount = 100,
    PointLightCount = 101,
    SpotLightCount = 102,
    Textures = 110, // 110 + k: sampler of texture unit k
    Toggle = 119,
    CubeMap = 120,
};

// Vertex attributes of the same files: 0 position, 2 normal, 3 texture coordinate.

// A shader source that cannot be made: a file that cannot be read, an import cycle, imports
// nested too deeply, or an expansion too large. The message names the cause.
class ShaderSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ShaderProgram {
public:
    std::vector<GLuint> shaders;
    GLuint id;
    bool linked = false;
    Material* material = nullptr;
    bool usesLights = true;
    bool usesMaterial = true;
    bool usesAspectRatio = false;
    bool isCompute = false;

    ShaderProgram();
    ~ShaderProgram();
    ShaderProgram(const ShaderProgram&) = delete;
    ShaderProgram& operator=(const ShaderProgram&) = delete;

    static std::unique_ptr<ShaderProgram> create();

    // Forgets the program's and shaders' names without calling OpenGL: their context is gone
    // and the names may already belong to other objects.
    void abandon();

    // Preprocesses, compiles and (when it compiles) attaches one stage. A source that
    // cannot be made ends the program with a failure status.
    void attachShader(GLenum type, const char* path);

    // The file's text with every "#import name" line resolved against "assets/".
    // Needs no OpenGL context. Writes the reason to standard error and throws
    // ShaderSourceError when the text cannot be made.
    static std::string preprocess(const std::string& path);

    GLuint link();
    GLuint getId() const { return id; }
    bool isLinked() const { return linked; }
    void use();
    void setMaterial(Material* m) { material = m; }

    void setInt(GLint location, int value);
    void setInt(UniformLocation l, int value) { setInt(static_cast<GLint>(l), value); }
    void setAspectRatio(float aspect);
    void setCameraPosition(glm::vec3 position);
    void setModelMatrix(glm::mat4 matrix);
    void setViewProjection(glm::mat4 matrix);

    // Upload the World's current lights (colours premultiplied by the settings' brightness).
    // The one spot-light block takes the first shadow-casting light, else the last one.
    void uploadDirectionalLights();
    void uploadPointLights();
    void uploadSpotLights();
    // The same uploads from given lists; the three above pass the World's.
    void uploadDirectionalLights(const std::vector<DirectionalLight>& lights, float brightness);
    void uploadPointLights(const std::vector<PointLight>& lights, float brightness);
    void uploadSpotLights(const std::vector<SpotLight>& lights, float brightness);

    // Presets: called on a fresh program before link.
    void loadPhong();
    void loadPhongNoTextures();
    void loadGouraud();
    // Each spark a square facing the camera.
    void loadParticle();
    void loadText();
    void loadExplosionCompute();
    void loadParticleCannonCompute();

    // Build, attach and link in one go; no material.
    static std::unique_ptr<ShaderProgram> createBlur();
    // Which tiles of the bright parts bloom, to keep the blur to where it has work.
    static std::unique_ptr<ShaderProgram> createBloomTiles();
    static std::unique_ptr<ShaderProgram> createDepth();
    static std::unique_ptr<ShaderProgram> createHdrComposite();
};
