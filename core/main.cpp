// Entry point: the start-up (settings, window, scripting, physics, fixed OpenGL state, camera,
// callbacks, the first level), the frame loop, then the release of everything that holds
// OpenGL names while the context still exists.
#include <iostream>

#include <GLFW/glfw3.h>

#include "core/App.h"
#include "core/Window.h"

int main() {
    const StartResult start = startGame();
    if (start == StartResult::Running) {
        Window& window = Window::instance();
        while (!glfwWindowShouldClose(window.getHandle())) runFrame(window);
    }
    shutDownGame();
    // The reasons themselves were printed where they arose.
    if (start == StartResult::NoWindow) {
        std::cerr << "ERROR: The game window could not be opened. The game needs a display with OpenGL 4.3 core."
                  << std::endl;
        return 1;
    }
    if (start == StartResult::NoLevel) {
        std::cerr << "ERROR: The game cannot start: the shader programs of its models did not link." << std::endl;
        return 1;
    }
    return 0;
}
