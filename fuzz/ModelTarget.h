#pragma once
// One fuzz input: a model file imported by the real import (Model::load: Assimp, the mesh
// tree, hulls, materials with their textures and programs, the upload), then deleted. The
// input is cut at the first line "%%": before it the model, after it "fuzz_model.mtl", the
// material file an OBJ file can name. The model is written as an FBX file when its first
// bytes say so ("Kaydara FBX Binary" or an ASCII FBX file's "; FBX" comment), else as OBJ.
// Needs a current OpenGL context (makeHiddenContext). Shared by the libFuzzer target and by
// the test that replays the kept inputs; runs inside a WorkFolder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <glm/glm.hpp>

#include "fuzz/WorkFolder.h"
#include "render/Model.h"

namespace fuzzing {

// A hidden 4.3 core window made current, once per process; false when there is none.
inline bool makeHiddenContext() {
    if (glfwGetCurrentContext() != nullptr) return true;
    if (glfwInit() != GLFW_TRUE) return false;
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "model fuzz", nullptr, nullptr);
    if (window == nullptr) return false;
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) return false;
    while (glGetError() != GL_NO_ERROR) {
    }
    return true;
}

struct ModelTarget {
    void run(const std::uint8_t* data, std::size_t size) {
        const std::string_view input(reinterpret_cast<const char*>(data), size);
        constexpr std::string_view cut = "\n%%\n";
        const std::size_t end = input.find(cut);
        const std::string_view model = input.substr(0, end);
        const std::string_view materials = end == std::string_view::npos ? std::string_view()
                                                                         : input.substr(end + cut.size());
        const bool fbx = model.starts_with("Kaydara FBX Binary") || model.starts_with("; FBX");
        const std::string path = fbx ? "fuzz_model.fbx" : "fuzz_model.obj";
        std::filesystem::remove(fbx ? "fuzz_model.obj" : "fuzz_model.fbx");
        writeFile(path, std::string(model));
        writeFile("fuzz_model.mtl", std::string(materials));
        std::unique_ptr<Model> loaded(Model::load(path, glm::mat4(1.0f)));
        // Drawing reads what the import built.
        if (loaded) loaded->draw(glm::mat4(1.0f), glm::mat4(1.0f), RenderPass::Color);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
};

} // namespace fuzzing
