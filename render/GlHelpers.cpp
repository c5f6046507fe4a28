/*
 * Sets up a fallback shader program and a small built-in mesh once a GL context is current, and
 * frees them at shutdown. initGraphics checks for a context and GL 3.0 through GLEW, links
 * DefaultProgram from the two sources here only when no program is in use, makes it current, then
 * uploads the mesh; shutdownGraphics deletes mesh, then program. Any shader or link failure prints
 * the source or log, waits for Enter and exits with status 1, so link never returns a failed
 * program. The mesh names and defaultProgram are globals shared by these functions.
 */
#include "render/GlHelpers.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <vector>

#include <GLFW/glfw3.h>

// Passes x and y through and flips the sign of z, with w 1, so positions need no matrix.
const std::string defaultVertexSource =
    "#version 330 core\n"
    "layout(location = 0) in vec3 position;\n"
    "void main() {\n"
    "\tgl_Position = vec4(position.xy, -position.z, 1);\n"
    "}";

// Draws red unless fragColor is set.
const std::string defaultFragmentSource =
    "#version 330 core \n"
    "uniform vec3 fragColor = vec3(1, 0, 0); \n"
    "out vec4 color; \n"
    "void main() {  \n"
    "\tcolor = vec4(fragColor, 1); \n"
    "}";

// Null unless initGraphics found no program in use; reset by shutdownGraphics.
std::unique_ptr<DefaultProgram> defaultProgram;
// Zero means no mesh is uploaded; deleteBuiltinMesh uses it as the flag.
GLuint builtinMeshVao = 0;
GLuint builtinMeshVertexBuffer = 0;
GLuint builtinMeshIndexBuffer = 0;

namespace {

// There is no console command to rely on; waiting for Enter gives the player the same
// chance to read the message. At end of input it returns at once.
[[noreturn]] void pauseAndExit() {
    // std::endl flushes, so the prompt shows before the wait.
    std::cout << "Press Enter to continue . . ." << std::endl;
    std::string line;
    std::getline(std::cin, line);
    std::exit(1);
}

std::string shaderLog(GLuint shader) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the closing NUL, which is popped below: a log "err" reports 4. A
    // length of 0 gives an empty string.
    std::string log(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) glGetShaderInfoLog(shader, length, nullptr, log.data());
    if (!log.empty() && log.back() == '\0') log.pop_back();
    return log;
}

std::string programLog(GLuint program) {
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) glGetProgramInfoLog(program, length, nullptr, log.data());
    if (!log.empty() && log.back() == '\0') log.pop_back();
    return log;
}

} // namespace

DefaultProgram::~DefaultProgram() {
    // One that never linked owns nothing and may live where no context (or loader) is.
    if (id == 0) return;
    // GL defers deleting a program that is in use; unbinding first lets it go now.
    glUseProgram(0);
    glDeleteProgram(id);
}

bool DefaultProgram::compileShader(GLenum type, GLuint& shader, const std::string& source) {
    shader = glCreateShader(type);
    if (shader == 0) {
        // The type is printed as its enum number.
        std::cout << "Failed to create " << type << std::endl;
        pauseAndExit();
    }
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // Failure never returns: every path that does not return true ends in pauseAndExit.
    if (compiled == GL_TRUE && glIsShader(shader) == GL_TRUE) return true;

    std::string log = shaderLog(shader);
    std::cout << "Failed to compile shader: " << source << std::endl << log << std::endl;
    glDeleteShader(shader);
    pauseAndExit();
}

GLuint DefaultProgram::link() {
    GLuint vertex = 0;
    GLuint fragment = 0;
    compileShader(GL_VERTEX_SHADER, vertex, vertexSource);
    compileShader(GL_FRAGMENT_SHADER, fragment, fragmentSource);

    GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    // Once linked, the program keeps its code, so the shaders can be detached and deleted.
    if (linked == GL_TRUE) {
        glDetachShader(program, vertex);
        glDetachShader(program, fragment);
        glDeleteShader(vertex);
        glDeleteShader(fragment);
        return program;
    }

    std::string log = programLog(program);
    std::cout << "Failed to link shader program:" << std::endl << log << std::endl;
    glDeleteProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    pauseAndExit();
}

bool initGraphics() {
    if (glfwGetCurrentContext() == nullptr) {
        std::cout << "No context available. Exiting." << std::endl;
        return false;
    }
    // GLEW_VERSION_3_0 is only true once glewInit has run.
    if (!GLEW_VERSION_3_0) {
        std::cout << "GLEW not available. Exiting." << std::endl;
        return false;
    }

    GLint current = 0;
    // A program already in use is kept, and defaultProgram then stays null.
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    if (current == 0) {
        auto program = std::make_unique<DefaultProgram>();
        program->id = program->link();
        defaultProgram = std::move(program);
        glUseProgram(defaultProgram->id);
    }

    // Runs on every call, replacing any earlier mesh.
    uploadBuiltinMesh();
    return true;
}

namespace {
void deleteBuiltinMesh() {
    if (builtinMeshVao == 0) return;
    glDeleteBuffers(1, &builtinMeshVertexBuffer);
    glDeleteBuffers(1, &builtinMeshIndexBuffer);
    glDeleteVertexArrays(1, &builtinMeshVao);
    // Zeroed so a second call does nothing.
    builtinMeshVertexBuffer = 0;
    builtinMeshIndexBuffer = 0;
    builtinMeshVao = 0;
}
} // namespace

void uploadBuiltinMesh() {
    // A second start-up check would otherwise lose the first mesh's names.
    deleteBuiltinMesh();
    // An 8 x 8 x 8 lattice in [-1, 1]; nothing draws it, it only has to be valid.
    std::vector<float> positions;
    positions.reserve(builtinMeshPositionCount * 3);
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y)
            for (int z = 0; z < 8; ++z) {
                // Steps of 2/7: x = 0 gives -1, x = 7 gives 1; the loops push 512 points, three
                // floats each.
                positions.push_back(-1.0f + x * (2.0f / 7.0f));
                positions.push_back(-1.0f + y * (2.0f / 7.0f));
                positions.push_back(-1.0f + z * (2.0f / 7.0f));
            }
    // A band of consecutive lattice points, wrapping round so that every point is used.
    std::vector<GLuint> indices;
    indices.reserve(builtinMeshIndexCount);
    // Triangle t uses points t, t + 1 and t + 2 modulo the position count; with 512 points,
    // triangle 511 uses 511, 0 and 1.
    for (GLuint t = 0; t < builtinMeshIndexCount / 3; ++t)
        for (GLuint corner = 0; corner < 3; ++corner) indices.push_back((t + corner) % builtinMeshPositionCount);

    glGenVertexArrays(1, &builtinMeshVao);
    // Attribute 0 (layout location 0 in the default vertex shader, three packed floats) and the
    // element buffer are recorded in this VAO while it is bound.
    glBindVertexArray(builtinMeshVao);
    glGenBuffers(1, &builtinMeshVertexBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, builtinMeshVertexBuffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)), positions.data(),
                 GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glGenBuffers(1, &builtinMeshIndexBuffer);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, builtinMeshIndexBuffer);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)), indices.data(),
                 GL_STATIC_DRAW);
    // The VAO is unbound first: unbinding the element buffer while it is bound would remove the
    // buffer from it.
    glBindVertexArray(0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void shutdownGraphics() {
    // Both steps do nothing when the mesh or program was never made.
    deleteBuiltinMesh();
    defaultProgram.reset();
}
