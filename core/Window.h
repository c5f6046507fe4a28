#pragma once
// The one window of the game: GLFW window with an OpenGL 4.3 core context, the
// floating-point framebuffers the scene and the bloom blur draw into, the keys polled once
// per frame and the cursor movement between frames.
#include <map>

#include "components/Components.h"

// Same type as GLEW's; declared here so that this header does not fix the include order of
// the GL headers.
typedef unsigned int GLuint;
struct GLFWwindow;

// Above GLFW's own actions (0 release, 1 press, 2 repeat), so that a key handler can tell a
// polled state from a key event.
enum class KeyState { Pressed = 100, Held, Released, Up };

// One step of a polled key, given whether GLFW reads it as pressed now.
KeyState nextKeyState(KeyState current, bool pressed);

class Window {
public:
    static Window& instance();

    Window() = default;
    // Releases the start-up helpers' objects, then terminates GLFW.
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void create(SettingsComponent settings, const char* title);
    bool isOk() const { return ok; }
    GLFWwindow* getHandle() const { return handle; }
    // Runs the event callbacks, advances the polled keys and takes the cursor deltas.
    void pollInput();

    std::map<int, KeyState> keyStates;
    float lastCursorX = 0.0f;
    float lastCursorY = 0.0f;
    // Previous minus current position: moving right or down gives negative values.
    float cursorDeltaX = 0.0f;
    float cursorDeltaY = 0.0f;
    GLuint hdrFramebuffer = 0;
    // [0] scene colour, [1] the bright parts that feed bloom.
    GLuint hdrColorBuffers[2] = {0, 0};
    GLuint pingPongFramebuffers[2] = {0, 0};
    GLuint pingPongColorBuffers[2] = {0, 0};
    GLFWwindow* handle = nullptr;
    // The size of what the window shows, in pixels, which the scene targets take; a full-screen
    // window may get another than the settings ask for.
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    bool ok = false;
    // Whether the window had the focus at the last poll.
    bool hadFocus = false;
};

void errorCallback(int code, const char* description);
