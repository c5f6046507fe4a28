#include "render/ShaderProgram.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <unordered_map>

#include <glm/gtc/type_ptr.hpp>

#include "components/Components.h"
#include "core/FileRead.h"
#include "core/World.h"
#include "render/Material.h"

namespace {

constexpr std::string_view importPrefix = "#import ";
constexpr std::string_view assetsFolder = "assets/";
// Shader sources are a few kilobytes; anything near this is an expansion gone wild
// (a file imported many times over, nested many times), not a shader.
constexpr std::size_t maxSourceSize = 16u << 20;
// Real shaders nest imports two or three deep; each level costs stack.
constexpr std::size_t maxImportDepth = 64;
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
    if (!readRegularFile(path, text, maxSourceSize)) {
        return false;
    }
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        text[out++] = text[i];
    }
    text.resize(out);
    return true;
}

// "./a.glsl", ".//a.glsl" and "a.glsl" are one file.
std::string normalised(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().generic_string();
}

// The names of a file's import lines, each once, in the order their lines first appear, and
// what to replace at any point of the text that follows "#import ".
class ImportNames {
public:
    explicit ImportNames(const std::string& text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            const std::string_view line(text.data() + start, end - start);
            if (line.starts_with(importPrefix) && line.find('\r') == std::string_view::npos) {
                // Views into the text, which outlives this object.
                const std::string_view name = line.substr(importPrefix.size());
                if (whole.emplace(name, names.size()).second) {
                    add(name);
                }
            }
            if (end == text.size()) {
                break;
            }
            start = end + 1;
        }
        // A line's own name is the usual match; an earlier name that is a prefix of it wins
        // over it, as the earlier line is replaced first.
        for (std::size_t i = 0; i < names.size(); ++i) {
            longest = std::max(longest, names[i].size());
            std::size_t length = 0;
            const int index = walk(names[i], 0, names[i].size(), length);
            firstMatch.emplace_back(index, length);
        }
    }

    const std::vector<std::string>& list() const { return names; }

    // The name that the literal rule replaces at `at` (just after "#import ", in a line that
    // ends at `lineEnd`): of the names that follow there, the one whose line comes first.
    // Returns its index, or -1.
    int match(const std::string& text, std::size_t at, std::size_t lineEnd, std::size_t& length) const {
        const std::size_t rest = lineEnd - at;
        if (rest <= longest) {
            const auto found = whole.find(std::string_view(text).substr(at, rest));
            if (found != whole.end()) {
                length = firstMatch[found->second].second;
                return firstMatch[found->second].first;
            }
        }
        // Inside a line: no walk goes deeper than the longest name.
        return walk(text, at, lineEnd, length);
    }

private:
    static std::uint64_t key(std::size_t node, char c) {
        return (static_cast<std::uint64_t>(node) << 8) | static_cast<unsigned char>(c);
    }

    template <typename Text>
    int walk(const Text& text, std::size_t at, std::size_t end, std::size_t& length) const {
        int best = terminal[0];
        length = 0;
        std::size_t node = 0;
        for (std::size_t i = at; i < end; ++i) {
            const auto edge = edges.find(key(node, text[i]));
            if (edge == edges.end()) {
                break;
            }
            node = edge->second;
            if (terminal[node] >= 0 && (best < 0 || terminal[node] < best)) {
                best = terminal[node];
                length = i + 1 - at;
            }
        }
        return best;
    }

    void add(std::string_view name) {
        std::size_t node = 0;
        for (char c : name) {
            const auto [edge, added] = edges.try_emplace(key(node, c), terminal.size());
            if (added) {
                terminal.push_back(-1);
            }
            node = edge->second;
        }
        terminal[node] = static_cast<int>(names.size());
        names.emplace_back(name);
    }

    std::vector<std::string> names;
    // A trie over the names: edges by (node, character), and per node the index of the name
    // ending there, or -1.
    std::unordered_map<std::uint64_t, std::size_t> edges;
    std::vector<int> terminal{-1};
    std::unordered_map<std::string_view, std::size_t> whole;
    std::vector<std::pair<int, std::size_t>> firstMatch; // per name: what replaces its own line
    std::size_t longest = 0;
};

struct Expansion {
    // Finished files by normalised path: each is read and expanded once.
    std::unordered_map<std::string, std::string> done;
    // The files being expanded, outermost first: as named, and normalised.
    std::vector<std::pair<std::string, std::string>> chain;
    std::string root;

    std::string describe(const std::string& last) const {
        std::string text;
        for (const auto& open : chain) {
            text += open.first + " -> ";
        }
        return text + last;
    }
};

const std::string& expand(const std::string& path, Expansion& state) {
    const std::string key = normalised(path);
    for (const auto& open : state.chain) {
        if (open.second == key) {
            fail("Shader import cycle: " + state.describe(path));
        }
    }
    if (const auto found = state.done.find(key); found != state.done.end()) {
        return found->second;
    }
    if (state.chain.size() > maxImportDepth) {
        fail("Shader imports nested too deeply: " + state.describe(path));
    }
    std::string text;
    if (!readText(path, text)) {
        fail("Could not read " + path);
    }

    state.chain.emplace_back(path, key);
    const ImportNames imports(text);
    // Expanded in the order their lines come, each followed by the line feed it brings.
    std::vector<const std::string*> inserted;
    for (const std::string& name : imports.list()) {
        inserted.push_back(&expand(std::string(assetsFolder) + name, state));
    }

    // One pass: every occurrence of an import line's text, wherever it stands, becomes that
    // file's text and a line feed; the inserted text is complete and not searched again.
    std::string result;
    std::size_t from = 0;
    auto append = [&](std::string_view piece) {
        if (result.size() + piece.size() > maxSourceSize) {
            fail("Shader source too large: " + state.root);
        }
        result.append(piece);
    };
    std::size_t lineEnd = 0;
    for (std::size_t at = text.find(importPrefix); at != std::string::npos; at = text.find(importPrefix, at)) {
        if (at >= lineEnd) {
            lineEnd = text.find('\n', at);
            if (lineEnd == std::string::npos) {
                lineEnd = text.size();
            }
        }
        std::size_t length = 0;
        const int index = imports.match(text, at + importPrefix.size(), lineEnd, length);
        if (index < 0) {
            ++at;
            continue;
        }
        append(std::string_view(text).substr(from, at - from));
        append(*inserted[static_cast<std::size_t>(index)]);
        append("\n");
        at += importPrefix.size() + length;
        from = at;
    }
    append(std::string_view(text).substr(from));
    state.chain.pop_back();
    return state.done.emplace(key, std::move(result)).first->second;
}

} // namespace

ShaderProgram::ShaderProgram() : id(glCreateProgram()) {}

ShaderProgram::~ShaderProgram() {
    // A failed link has deleted the program already (its name is 0 then), and with it the
    // attachments.
    for (GLuint shader : shaders) {
        if (id != 0) {
            glDetachShader(id, shader);
        }
        glDeleteShader(shader);
    }
    if (id != 0) {
        glDeleteProgram(id);
    }
}

void ShaderProgram::abandon() {
    id = 0;
    shaders.clear();
    linked = false;
}

std::unique_ptr<ShaderProgram> ShaderProgram::create() { return std::make_unique<ShaderProgram>(); }

std::string ShaderProgram::preprocess(const std::string& path) {
    Expansion state;
    state.root = path;
    return expand(path, state);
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
        // The name may go to the next program made; this one must never touch it again.
        id = 0;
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

// A program whose link failed has no name left; writes to it have no effect.
void ShaderProgram::setInt(GLint location, int value) {
    if (id != 0) {
        glProgramUniform1i(id, location, value);
    }
}

void ShaderProgram::setAspectRatio(float aspect) {
    if (usesAspectRatio && id != 0) {
        glProgramUniform1f(id, static_cast<GLint>(UniformLocation::AspectRatio), aspect);
    }
}

void ShaderProgram::setCameraPosition(glm::vec3 p) {
    if (id == 0) {
        return;
    }
    glProgramUniform3f(id, static_cast<GLint>(UniformLocation::CameraPosition), p.x, p.y, p.z);
}

void ShaderProgram::setModelMatrix(glm::mat4 m) {
    if (id == 0) {
        return;
    }
    glProgramUniformMatrix4fv(id, static_cast<GLint>(UniformLocation::ModelMatrix), 1, GL_FALSE, glm::value_ptr(m));
}

void ShaderProgram::setViewProjection(glm::mat4 m) {
    if (id == 0) {
        return;
    }
    glProgramUniformMatrix4fv(id, static_cast<GLint>(UniformLocation::ViewProjection), 1, GL_FALSE, glm::value_ptr(m));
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
    if (!usesLights || id == 0) {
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
    if (!usesLights || id == 0) {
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
    glProgramUniform1i(id, static_cast<GLint>(UniformLocation::PointLightCount), static_cast<GLint>(lights.size()));
}

void ShaderProgram::uploadSpotLights(const std::vector<SpotLight>& lights, float b) {
    if (!usesLights || id == 0) {
        return;
    }
    // One block for all spot lights. It holds the light whose shadow map the shadow pass
    // draws (the first that casts shadows, as there), so that lighting and shadow agree;
    // without one, the last light.
    const SpotLight* shown = nullptr;
    for (const SpotLight& light : lights) {
        if (light.castsShadow) {
            shown = &light;
            break;
        }
    }
    if (shown == nullptr && !lights.empty()) {
        shown = &lights.back();
    }
    if (shown != nullptr) {
        const SpotLight& light = *shown;
        const GLint at = static_cast<GLint>(UniformLocation::SpotLight);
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
    glProgramUniform1i(id, static_cast<GLint>(UniformLocation::SpotLightCount), static_cast<GLint>(lights.size()));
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

std::unique_ptr<ShaderProgram> ShaderProgram::createBloomTiles() {
    auto program = create();
    program->attachShader(GL_VERTEX_SHADER, "assets/vertex_hdr_quad.glsl");
    program->attachShader(GL_FRAGMENT_SHADER, "assets/fragment_bloom_tiles.glsl");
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
