// Entry point: settings, window, scripting, physics, fixed OpenGL state, camera, callbacks,
// the first level, the frame loop, then the release of everything that holds OpenGL names
// while the context still exists.
#include <memory>

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "core/App.h"
#include "core/PhysicsCore.h"
#include "core/Settings.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/GlyphCache.h"
#include "render/ModelCache.h"

int main() {
    keepFreedMemory();
    StartupSettings startup = readSettings();
    SettingsComponent settings = startup.settings;

    glewExperimental = GL_TRUE;
    Window& window = Window::instance();
    window.create(settings, startup.title.c_str());

    if (window.isOk()) {
        startScripting();
        appPhysics->init(settings);

        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glViewport(0, 0, settings.width, settings.height);

        float aspect = static_cast<float>(settings.width) / static_cast<float>(settings.height);
        appWorld->setCamera(
            std::make_unique<Camera>(startup.fieldOfView, settings.nearPlane, settings.farPlane, aspect));

        GLFWwindow* handle = window.getHandle();
        glfwSetKeyCallback(handle, keyCallback);
        glfwSetMouseButtonCallback(handle, mouseButtonCallback);
        glfwSetScrollCallback(handle, scrollCallback);
        glfwSetCharCallback(handle, charCallback);

        if (startLevel(settings)) {
            while (!glfwWindowShouldClose(handle)) runFrame(window);
        }
    }

    appPhysics->release();
    appWorld->getModelCache().clear();
    // After the models: the overlay's text boxes point at the glyphs.
    GlyphCache::clear();
    return 0;
}
