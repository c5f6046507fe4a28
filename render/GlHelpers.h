#pragma once
// Checks the OpenGL context once the window exists, makes a minimal program current when
// none is, and uploads a small fixed mesh. The window releases both before the windowing
// library terminates.
#include <memory>
#include <string>

#include <GL/glew.h>

extern const std::string defaultVertexSource;
extern const std::string defaultFragmentSource;

class DefaultProgram {
public:
    DefaultProgram() = default;
    ~DefaultProgram();
    DefaultProgram(const DefaultProgram&) = delete;
    DefaultProgram& operator=(const DefaultProgram&) = delete;

    // Compiles both sources and links them. Any failure ends the process with status 1.
    GLuint link();
    // Creates and compiles one shader into `shader`; returns true, as failures end the process.
    bool compileShader(GLenum type, GLuint& shader, const std::string& source);

    GLuint id = 0;
    std::string vertexSource = defaultVertexSource;
    std::string fragmentSource = defaultFragmentSource;
};

extern std::unique_ptr<DefaultProgram> defaultProgram;
extern GLuint builtinMeshVao;
extern GLuint builtinMeshVertexBuffer;
extern GLuint builtinMeshIndexBuffer;

inline constexpr int builtinMeshPositionCount = 512;
inline constexpr int builtinMeshIndexCount = 1728;

// True when the context is usable.
bool initGraphics();
void uploadBuiltinMesh();
// Deletes only what exists, so it makes no OpenGL call when nothing was set up.
void shutdownGraphics();
