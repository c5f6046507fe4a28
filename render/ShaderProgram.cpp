#include "render/ShaderProgram.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include <glm/gtc/type_ptr.hpp>

#include "components/Components.h"
#include "core/World.h"
#include "render/Material.h"

namespace {

constexpr std::string_view importPrefix = "#import ";
constexpr std::string_view assetsFolder = "assets/";
// Shader sources are a few kilobytes; anything near this is an expansion gone wild
// (import texts that re-create each other's lines), not a shader.
constexpr std::size_t maxSourceSize = 16u << 20;
// Room the location table leaves: 30-39 and 50-69. More would overwrite the camera
// position and the spot light.
constexpr GLint maxDirectionalLights = 5;
constexpr GLint maxPointLights = 4;

[[noreturn]] void fail(const std::string& message) {
    std::cerr << message << std::endl;
    throw ShaderSourceError(message);
}

// The whole file with CR LF read as LF; false when it cannot be opened or read.
bool readText(const std::string& path, std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string raw;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        raw.append(buffer, n);
        if (raw.size() > maxSourceSize) {
            break;
        }
    }
    // Reading a folder opens fine and then fails here.
    const bool ok = std::ferror(file) == 0 && raw.size() <= maxSourceSize;
    std::fclose(file);
    if (!ok) {
        return false;
    }
    text.clear();
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            continue;
        }
        text.push_back(raw[i]);
    }
    return true;
}

// The first import line: at the start of the text or right after a line feed, starting
// with "#import ", running to the next line feed or the end without a carriage return.
bool findImportLine(const std::string& text, std::string& line) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view candidate(text.data() + start, end - start);
        if (candidate.starts_with(importPrefix) && candidate.find('\r') == std::string_view::npos) {
            line.assign(candidate);
            return true;
        }
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    return false;
}

std::string expand(const std::string& path, std::vector<std::string>& chain) {
    for (const std::string& open : chain) {
        if (open == path) {
            std::string message = "Shader import cycle: ";
            for (const std::string& p : chain) {
                message += p + " -> ";
            }
            fail(message + path);
        }
    }
    std::string text;
    if (!readText(path, text)) {
        fail("Could not read " + path);
    }
    chain.push_back(path);
    std::string line;
    while (findImportLine(text, line)) {
        const std::string name = line.substr(importPrefix.size());
        const std::string inserted = expand(std::string(assetsFolder) + name, chain) + "\n";
        // Every occurrence, wherever it stands; the inserted text is not searched again.
        std::string result;
        std::size_t from = 0;
        for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, from)) {
            result.append(text, from, at - from);
            result += inserted;
            from = at + line.size();
            if (result.size() > maxSourceSize) {
                fail("Shader source too large: " + chain.front());
            }
        }
        result.append(text, from, std::string::npos);
        if (result.size() > maxSourceSize) {
            fail("Shader source too large: " + chain.front());
        }
        text = std::move(result);
    }
    chain.pop_back();
    return text;
}

} // namespace

ShaderProgram::ShaderProgram() : id(glCreateProgram()) {}

ShaderProgram::~ShaderProgram() {
    // A failed link has deleted the program already, and with it the attachments.
    const bool exists = glIsProgram(id) == GL_TRUE;
    for (GLuint shader : shaders) {
        if (exists) {
            glDetachShader(id, shader);
        }
        glDeleteShader(shader);
    }
    if (exists) {
        glDeleteProgram(id);
    }
}

std::unique_ptr<ShaderProgram> ShaderProgram::create() { return std::make_unique<ShaderProgram>(); }

std::string ShaderProgram::preprocess(std::string path) {
    std::vector<std::string> chain;
    return expand(path, chain);
}

void ShaderProgram::attachShader(GLenum type, const char* path) {
    std::string source;
    try {
        source = preprocess(path);
    } catch (const ShaderSourceError&) {
        // Nothing can carry on without the game's shaders. The message is out already;
        // leave without running destructors, which would call OpenGL in any order.
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    const GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) {
        glAttachShader(id, shader);
        shaders.push_back(shader);
        return;
    }
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    }
    glDeleteShader(shader);
    std::cerr << "Shader compilation failed: " << log;
}

GLuint ShaderProgram::link() {
    glLinkProgram(id);
    GLint status = GL_FALSE;
    glGetProgramiv(id, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        GLint length = 0;
        glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
        std::string log(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        if (length > 0) {
            glGetProgramInfoLog(id, length, nullptr, log.data());
            log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
        }
        std::cerr << "Shader linking failed: " << log;
        glDeleteProgram(id);
        linked = false;
    } else {
        linked = true;
    }
    // A deleted program takes no values.
    if (material != nullptr && linked) {
        if (usesMaterial) {
            const glm::vec3 c = material->getColor();
            glProgramUniform3f(id, static_cast<GLint>(UniformLocation::Color), c.x, c.y, c.z);
            glProgramUniform1f(id, static_cast<GLint>(UniformLocation::Opacity), material->getOpacity());
        }
        if (usesLights) {
            glProgramUniform1f(id, static_cast<GLint>(UniformLocation::Ka), material->getKa());
            glProgramUniform1f(id, static_cast<GLint>(UniformLocation::Kd), material->getKd());
            glProgramUniform1f(id, static_cast<GLint>(UniformLocation::Ks), material->getKs());
            glProgramUniform1i(id, static_cast<GLint>(UniformLocation::Shininess), material->getShininess());
            glProgramUniform1f(id, static_cast<GLint>(UniformLocation::Brightness),
                               World::instance().getSettings().brightness);
        }
    }
    return id;
}

void ShaderProgram::use() { glUseProgram(id); }

void ShaderProgram::setInt(GLint location, int value) { glProgramUniform1i(id, location, value); }

void ShaderProgram::setAspectRatio(float aspect) {
    if (usesAspectRatio) {
        glProgramUniform1f(id, static_cast<GLint>(UniformLocation::AspectRatio), aspect);
    }
}

void ShaderProgram::setCameraPosition(glm::vec3 p) {
    glProgramUniform3f(id, static_cast<GLint>(UniformLocation::CameraPosition), p.x, p.y, p.z);
}

void ShaderProgram::setModelMatrix(glm::mat4 m) {
    glProgramUniformMatrix4fv(id, static_cast<GLint>(UniformLocation::ModelMatrix), 1, GL_FALSE,
                              glm::value_ptr(m));
}

void ShaderProgram::setViewProjection(glm::mat4 m) {
    glProgramUniformMatrix4fv(id, static_cast<GLint>(UniformLocation::ViewProjection), 1, GL_FALSE,
                              glm::value_ptr(m));
}

void ShaderProgram::uploadDirectionalLights() {
    if (!usesLights) {
        return;
    }
    World& world = World::instance();
    uploadDirectionalLights(world.getDirectionalLights(), world.getSettings().brightness);
}

void ShaderProgram::uploadPointLights() {
    if (!usesLights) {
        return;
    }
    World& world = World::instance();
    uploadPointLights(world.getPointLights(), world.getSettings().brightness);
}

void ShaderProgram::uploadSpotLights() {
    if (!usesLights) {
        return;
    }
    World& world = World::instance();
    uploadSpotLights(world.getSpotLights(), world.getSettings().brightness);
}

void ShaderProgram::uploadDirectionalLights(const std::vector<DirectionalLight>& lights, float b) {
    if (!usesLights) {
        return;
    }
    const GLint base = static_cast<GLint>(UniformLocation::DirectionalLights);
    GLint i = 0;
    for (const DirectionalLight& light : lights) {
        if (i == maxDirectionalLights) {
            break;
        }
        const glm::vec3 color = b * light.color;
        glProgramUniform3f(id, base + 2 * i, light.direction.x, light.direction.y, light.direction.z);
        glProgramUniform3f(id, base + 2 * i + 1, color.x, color.y, color.z);
        ++i;
    }
    glProgramUniform1i(id, static_cast<GLint>(UniformLocation::DirectionalLightCount),
                       static_cast<GLint>(lights.size()));
}

void ShaderProgram::uploadPointLights(const std::vector<PointLight>& lights, float b) {
    if (!usesLights) {
        return;
    }
    const GLint base = static_cast<GLint>(UniformLocation::PointLights);
    GLint i = 0;
    for (const PointLight& light : lights) {
        if (i == maxPointLights) {
            break;
        }
        const GLint at = base + 5 * i;
        const glm::vec3 color = b * light.color;
        glProgramUniform3f(id, at, color.x, color.y, color.z);
        glProgramUniform3f(id, at + 1, light.position.x, light.position.y, light.position.z);
        glProgramUniform1f(id, at + 2, light.attenuation.x);
        glProgramUniform1f(id, at + 3, light.attenuation.y);
        glProgramUniform1f(id, at + 4, light.attenuation.z);
        ++i;
    }
    glProgramUniform1i(id, static_cast<GLint>(UniformLocation::PointLightCount),
                       static_cast<GLint>(lights.size()));
}

void ShaderProgram::uploadSpotLights(const std::vector<SpotLight>& lights, float b) {
    if (!usesLights) {
        return;
    }
    // One block for all spot lights: it ends up holding the last one.
    const GLint at = static_cast<GLint>(UniformLocation::SpotLight);
    for (const SpotLight& light : lights) {
        const glm::vec3 color = b * light.color;
        glProgramUniform3f(id, at, color.x, color.y, color.z);
        glProgramUniform3f(id, at + 1, light.position.x, light.position.y, light.position.z);
        glProgramUniform3f(id, at + 2, light.direction.x, light.direction.y, light.direction.z);
        glProgramUniform1f(id, at + 3, light.innerConeAngle);
        glProgramUniform1f(id, at + 4, light.outerConeAngle);
        glProgramUniform3f(id, at + 5, light.attenuation.x, light.attenuation.y, light.attenuation.z);
        glProgramUniform1i(id, at + 6, light.castsShadow ? 1 : 0);
        glProgramUniformMatrix4fv(id, at + 7, 1, GL_FALSE, glm::value_ptr(light.lightSpaceMatrix));
    }
    glProgramUniform1i(id, static_cast<GLint>(UniformLocation::SpotLightCount),
                       static_cast<GLint>(lights.size()));
}

void ShaderProgram::loadPhong() {
    attachShader(GL_VERTEX_SHADER, "assets/vertex_phong.glsl");
    attachShader(GL_FRAGMENT_SHADER, "assets/fragment_phong.glsl");
}

void ShaderProgram::loadPhongNoTextures() {
    attachShader(GL_VERTEX_SHADER, "assets/vertex_phong_no_textures.glsl");
    attachShader(GL_FRAGMENT_SHADER, "assets/fragment_phong_no_textures.glsl");
}

void ShaderProgram::loadGouraud() {
    attachShader(GL_VERTEX_SHADER, "assets/vertex_gouraud.glsl");
    attachShader(GL_FRAGMENT_SHADER, "assets/fragment_gouraud.glsl");
}

void ShaderProgram::loadParticle() {
    usesLights = false;
    usesAspectRatio = true;
    attachShader(GL_VERTEX_SHADER, "assets/vertex_nop.glsl");
    attachShader(GL_FRAGMENT_SHADER, "assets/fragment_particle.glsl");
    attachShader(GL_GEOMETRY_SHADER, "assets/geometry_particle.glsl");
}

void ShaderProgram::loadText() {
    attachShader(GL_VERTEX_SHADER, "assets/vertex_text.glsl");
    attachShader(GL_FRAGMENT_SHADER, "assets/fragment_text.glsl");
    usesLights = false;
}

void ShaderProgram::loadExplosionCompute() {
    attachShader(GL_COMPUTE_SHADER, "assets/compute_explosion.glsl");
    usesLights = false;
    usesMaterial = false;
    usesAspectRatio = false;
    isCompute = true;
}

void ShaderProgram::loadParticleCannonCompute() {
    attachShader(GL_COMPUTE_SHADER, "assets/compute_pcannon.glsl");
    usesLights = false;
    usesMaterial = false;
    usesAspectRatio = false;
    isCompute = true;
}

std::unique_ptr<ShaderProgram> ShaderProgram::createBlur() {
    auto program = create();
    program->attachShader(GL_VERTEX_SHADER, "assets/vertex_hdr_quad.glsl");
    program->attachShader(GL_FRAGMENT_SHADER, "assets/fragment_gaussian_blur.glsl");
    program->link();
    return program;
}

std::unique_ptr<ShaderProgram> ShaderProgram::createDepth() {
    auto program = create();
    program->attachShader(GL_VERTEX_SHADER, "assets/vertex_depth.glsl");
    program->attachShader(GL_FRAGMENT_SHADER, "assets/fragment_nop.glsl");
    program->link();
    return program;
}

std::unique_ptr<ShaderProgram> ShaderProgram::createHdrComposite() {
    auto program = create();
    program->attachShader(GL_VERTEX_SHADER, "assets/vertex_hdr_quad.glsl");
    program->attachShader(GL_FRAGMENT_SHADER, "assets/fragment_hdr_quad.glsl");
    program->link();
    return program;
}
