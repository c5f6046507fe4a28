#include "render/GlContext.h"

#include <cstring>
#include <string>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

namespace {

// The marker is a buffer labelled with its context's serial: a name that exists in the
// current context and carries the label can only be the marker made in this very context.
std::uint64_t lastSerial = 0;
std::uint64_t markedSerial = 0;
GLuint marker = 0;

std::string labelFor(std::uint64_t serial) { return "klav context " + std::to_string(serial); }

bool anyContextCurrent() {
    // Also asked at process exit, when GLFW may be gone already; that is no error to report.
    GLFWerrorfun previous = glfwSetErrorCallback(nullptr);
    const bool current = glfwGetCurrentContext() != nullptr;
    glfwSetErrorCallback(previous);
    return current;
}

bool markerIsCurrent() {
    if (marker == 0 || glIsBuffer(marker) != GL_TRUE) return false;
    const std::string expected = labelFor(markedSerial);
    char label[64] = {};
    GLsizei length = 0;
    glGetObjectLabel(GL_BUFFER, marker, sizeof label, &length, label);
    return static_cast<std::size_t>(length) == expected.size() &&
           std::memcmp(label, expected.data(), expected.size()) == 0;
}

} // namespace

std::uint64_t currentGlContext() {
    if (!anyContextCurrent()) return 0;
    // Without labels (no 4.3 context) nothing can be told apart; assume one context.
    if (glObjectLabel == nullptr || glGetObjectLabel == nullptr) return lastSerial == 0 ? ++lastSerial : lastSerial;
    if (markerIsCurrent()) return markedSerial;

    GLint previous = 0;
    glGetIntegerv(GL_COPY_READ_BUFFER_BINDING, &previous);
    glGenBuffers(1, &marker);
    glBindBuffer(GL_COPY_READ_BUFFER, marker); // a name exists only once bound
    glBindBuffer(GL_COPY_READ_BUFFER, static_cast<GLuint>(previous));
    markedSerial = ++lastSerial;
    const std::string label = labelFor(markedSerial);
    glObjectLabel(GL_BUFFER, marker, static_cast<GLsizei>(label.size()), label.c_str());
    return markedSerial;
}
