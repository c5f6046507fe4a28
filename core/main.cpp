// Entry point: the start-up (settings, window, scripting, physics, fixed OpenGL state, camera,
// callbacks, the first level), the frame loop, then the release of everything that holds
// OpenGL names while the context still exists.
#include <GLFW/glfw3.h>

#include "core/App.h"
#include "core/Window.h"

int main() {
    if (startGame() == StartResult::Running) {
        Window& window = Window::instance();
        while (!glfwWindowShouldClose(window.getHandle())) runFrame(window);
    }
    shutDownGame();
    return 0;
}
