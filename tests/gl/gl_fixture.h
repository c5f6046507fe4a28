#pragma once
// Shared fixture of the GL tests: a hidden 4.3 core window whose context is current for
// every test. Run the tests under Xvfb (xvfb-run -a -s "-screen 0 1280x1024x24").
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace gltest {

inline constexpr int windowWidth = 256;
inline constexpr int windowHeight = 256;

// Makes a context current unless one already is (a test may have made its own, or
// terminated GLFW and with it ours). Returns false when no 4.3 core context can be had.
inline bool ensureContext() {
    if (glfwGetCurrentContext() != nullptr) {
        return true;
    }
    if (glfwInit() != GLFW_TRUE) {
        return false;
    }
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(windowWidth, windowHeight, "gl test", nullptr, nullptr);
    if (window == nullptr) {
        return false;
    }
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        return false;
    }
    // GLEW's start-up may leave an error behind; tests start from a clean slate.
    while (glGetError() != GL_NO_ERROR) {
    }
    return true;
}

// Every GL error pending, as hex codes ("" when none).
inline std::string pendingErrors() {
    std::string errors;
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%04X ", e);
        errors += buf;
    }
    return errors;
}

class GlTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ensureContext()) << "no OpenGL 4.3 core context; run under xvfb-run";
        pendingErrors();
    }
    void TearDown() override { EXPECT_EQ(pendingErrors(), "") << "OpenGL errors left by the test"; }
};

} // namespace gltest
