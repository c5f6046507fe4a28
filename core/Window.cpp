#include "core/Window.h"

#include <iostream>
#include <string>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "render/GlHelpers.h"

namespace {

void makeColorTexture(GLuint texture, int width, int height) {
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

} // namespace

KeyState nextKeyState(KeyState current, bool pressed) {
    switch (current) {
    case KeyState::Up:
        return pressed ? KeyState::Pressed : KeyState::Up;
    case KeyState::Pressed:
    case KeyState::Held:
        return pressed ? KeyState::Held : KeyState::Released;
    case KeyState::Released:
        return pressed ? KeyState::Pressed : KeyState::Up;
    }
    return KeyState::Up;
}

Window& Window::instance() {
    static Window window;
    return window;
}

Window::~Window() {
    shutdownGraphics();
    glfwTerminate();
}

void Window::create(SettingsComponent settings, const char* title) {
    keyStates = {{GLFW_KEY_W, KeyState::Up}, {GLFW_KEY_A, KeyState::Up}, {GLFW_KEY_S, KeyState::Up},
                 {GLFW_KEY_D, KeyState::Up}, {GLFW_KEY_E, KeyState::Up}, {GLFW_KEY_Q, KeyState::Up}};
    cursorDeltaX = 0.0f;
    hadFocus = false;
    cursorDeltaY = 0.0f;
    handle = nullptr;
    framebufferWidth = 0;
    framebufferHeight = 0;
    ok = false;

    // Before anything of GLFW runs, so that a failing start says why (no display, no OpenGL
    // 4.3 core context).
    glfwSetErrorCallback(errorCallback);
    if (glfwInit() != GLFW_TRUE) return;

    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    glfwWindowHint(GLFW_SAMPLES, 4);
    // A rate of 0 (the physics then never steps) or less is no rate a monitor can have.
    glfwWindowHint(GLFW_REFRESH_RATE, settings.refreshRate > 0 ? settings.refreshRate : GLFW_DONT_CARE);

    GLFWmonitor* monitor = settings.fullscreen ? glfwGetPrimaryMonitor() : nullptr;
    // GLFW aborts the process on a negative size; no window of no size can exist anyway.
    if (settings.width <= 0 || settings.height <= 0) {
        const std::string reason = "A window of " + std::to_string(settings.width) + " x " +
                                   std::to_string(settings.height) + " pixels cannot be made";
        errorCallback(0, reason.c_str());
        return;
    }
    handle = glfwCreateWindow(settings.width, settings.height, title, monitor, nullptr);
    if (handle == nullptr) return;
    glfwMakeContextCurrent(handle);

    glfwSetInputMode(handle, GLFW_STICKY_KEYS, GLFW_TRUE);
    glfwSetInputMode(handle, GLFW_CURSOR, GLFW_CURSOR_DISABLED);

    const GLenum loader = glewInit();
    if (loader != GLEW_OK) {
        const std::string reason = std::string("GLEW: ") + reinterpret_cast<const char*>(glewGetErrorString(loader));
        errorCallback(0, reason.c_str());
        return;
    }

    // A full-screen window takes the monitor's closest mode, which need not be the size asked
    // for; the scene targets must cover what the window shows.
    glfwGetFramebufferSize(handle, &framebufferWidth, &framebufferHeight);
    if (framebufferWidth <= 0 || framebufferHeight <= 0) {
        framebufferWidth = settings.width;
        framebufferHeight = settings.height;
    }
    const int width = framebufferWidth;
    const int height = framebufferHeight;

    glDepthMask(GL_TRUE);

    glGenFramebuffers(1, &hdrFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, hdrFramebuffer);
    glGenTextures(2, hdrColorBuffers);
    for (int i = 0; i < 2; ++i) {
        makeColorTexture(hdrColorBuffers[i], width, height);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, hdrColorBuffers[i], 0);
    }
    GLuint depthBuffer = 0;
    glGenRenderbuffers(1, &depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    const GLenum drawBuffers[2] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, drawBuffers);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    glGenFramebuffers(2, pingPongFramebuffers);
    glGenTextures(2, pingPongColorBuffers);
    for (int i = 0; i < 2; ++i) {
        glBindFramebuffer(GL_FRAMEBUFFER, pingPongFramebuffers[i]);
        makeColorTexture(pingPongColorBuffers[i], width, height);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pingPongColorBuffers[i], 0);
    }

    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(handle, &x, &y);
    lastCursorX = static_cast<float>(x);
    lastCursorY = static_cast<float>(y);

    ok = initGraphics();
}

void Window::pollInput() {
    glfwPollEvents();
    for (auto& [key, state] : keyStates) state = nextKeyState(state, glfwGetKey(handle, key) == GLFW_PRESS);

    double x = 0.0;
    double y = 0.0;
    glfwGetCursorPos(handle, &x, &y);
    // GLFW moves a captured cursor to the window's centre when the window gains focus (at
    // start-up and on every return to it). That jump is no movement of the mouse, and taken
    // as one it would turn the camera by wherever the pointer happened to be.
    const bool focused = glfwGetWindowAttrib(handle, GLFW_FOCUSED) == GLFW_TRUE;
    if (focused && !hadFocus) {
        lastCursorX = static_cast<float>(x);
        lastCursorY = static_cast<float>(y);
    }
    hadFocus = focused;
    cursorDeltaX = static_cast<float>(static_cast<double>(lastCursorX) - x);
    cursorDeltaY = static_cast<float>(static_cast<double>(lastCursorY) - y);
    lastCursorX = static_cast<float>(x);
    lastCursorY = static_cast<float>(y);
}

void errorCallback(int /*code*/, const char* description) { std::cerr << "[ERROR] " << description << std::endl; }
