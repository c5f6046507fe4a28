// Drawing a model in both passes: which program runs, which uniforms each pass writes, the
// shadow-map binding, material choice, lights, and the pixels that come out.
#include "gl_fixture.h"

#include "core/World.h"
#include "render/Camera.h"
#include "render/Model.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <cstdlib>
#include <iostream>

namespace {

// Edge length in pixels of the offscreen target; the tests sample its centre at (32, 32) and a
// corner pixel at (1, 1).
constexpr int size = 64;

// An offscreen target with a colour and a depth texture.
struct Target {
    GLuint fbo = 0, color = 0, depth = 0;
    // The constructor leaves the framebuffer bound and the viewport set, so any draw after it
    // lands here. It clears colour to opaque black and depth to 1.0, which are the values the
    // corner checks compare against. Each texture gets a nearest min filter, so it is complete
    // without mipmaps.
    Target() {
        glGenFramebuffers(1, &fbo);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glGenTextures(1, &color);
        glBindTexture(GL_TEXTURE_2D, color);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
        glGenTextures(1, &depth);
        glBindTexture(GL_TEXTURE_2D, depth);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, size, size, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, depth, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glViewport(0, 0, size, size);
        glEnable(GL_DEPTH_TEST);
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // Rebinds the default framebuffer before deleting, so the next test does not draw into a
    // deleted object.
    ~Target() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &color);
        glDeleteTextures(1, &depth);
    }
    // Reads from the bound read framebuffer, with the origin at the bottom left. A value of 1.0
    // means nothing was drawn there. The -1 stays only if the read writes nothing.
    float depthAt(int x, int y) const {
        float d = -1;
        glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &d);
        return d;
    }
    // Alpha is dropped, so (0, 0, 0) means the cleared background.
    glm::ivec3 colorAt(int x, int y) const {
        unsigned char p[4] = {0, 0, 0, 0};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
};

// Reads the value stored in the program, which need not be the current program. A failed read
// leaves the zero matrix, which no expected value equals.
glm::mat4 uniformMat4(GLuint program, GLint location) {
    glm::mat4 m(0.0f);
    glGetUniformfv(program, location, glm::value_ptr(m));
    return m;
}

glm::vec3 uniformVec3(GLuint program, GLint location) {
    glm::vec3 v(0.0f);
    glGetUniformfv(program, location, glm::value_ptr(v));
    return v;
}

// A failed read returns -1, which differs from every value the tests expect.
GLint uniformInt(GLuint program, GLint location) {
    GLint v = -1;
    glGetUniformiv(program, location, &v);
    return v;
}

// Returns 0 when no program is in use.
GLuint currentProgram() {
    GLint id = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &id);
    return static_cast<GLuint>(id);
}

// Loads the textureless Phong shader and links it, so the program id is valid before a Model
// copies the material.
Material phongMaterial(glm::vec3 color) {
    Material material;
    material.setColor(color);
    material.getProgram()->loadPhongNoTextures();
    material.getProgram()->link();
    return material;
}

// The World is a process-wide singleton, so lights added elsewhere in this process would make a
// colour pass rebind the shadow map.
bool anyShadowLight() {
    for (const SpotLight& light : World::instance().getSpotLights())
        if (light.castsShadow) return true;
    return false;
}

// Fixed uniform locations taken from the enum, used with glGetUniform* and glProgramUniform*
// without a lookup by name.
constexpr GLint modelMatrix = static_cast<GLint>(UniformLocation::ModelMatrix);
constexpr GLint viewProjection = static_cast<GLint>(UniformLocation::ViewProjection);
constexpr GLint cameraPosition = static_cast<GLint>(UniformLocation::CameraPosition);
constexpr GLint shadowMap = static_cast<GLint>(UniformLocation::ShadowMap);

class ModelDrawTest : public gltest::GlTest {
protected:
    // Clears the camera so that the next test starts without one;
    // WithoutCameraOrMaterialsDrawingStillWorks asserts this.
    void TearDown() override {
        World::instance().setCamera(nullptr);
        gltest::GlTest::TearDown();
    }
};

// Maps x and y from -2 to 2 onto the 64-pixel target. Pixel (1, 1) lies near x = y = -1.9, outside
// a cube 2 units wide, while the centre pixel falls inside it.
const glm::mat4 ortho = glm::ortho(-2.0f, 2.0f, -2.0f, 2.0f, -10.0f, 10.0f);

// Runs in a child process: adds lights to that process's World only.
int drawWithShadowLights() {
    Material material = phongMaterial({1, 1, 1});
    Model model(Cuboid::create(1, 1, 1), glm::mat4(1.0f), {material});
    const GLuint program = model.materials[0].getProgram()->getId();
    // A sentinel unit, so that a change to 9 shows the draw wrote the uniform.
    glProgramUniform1i(program, shadowMap, 3);
    GLuint textures[2];
    glGenTextures(2, textures);
    for (GLuint t : textures) {
        glBindTexture(GL_TEXTURE_2D, t);
        // 4×4 depth textures with no data: only valid texture names are needed.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, 4, 4, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // A non-casting light comes first and two casters follow. Expecting textures[0] therefore
    // shows that the first caster's map is chosen, not the first light's and not the last
    // caster's.
    SpotLight plain;
    World::instance().addSpotLight(plain);
    for (GLuint t : textures) {
        SpotLight caster;
        caster.castsShadow = true;
        caster.shadowDepthTexture = t;
        World::instance().addSpotLight(caster);
    }
    Target target;
    model.draw(glm::mat4(1.0f), ortho, RenderPass::Color);
    // After the draw, unit 9 must still be active with the caster's texture bound on it.
    GLint unit = 0, bound = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    const bool ok = uniformInt(program, shadowMap) == 9 && unit == GL_TEXTURE9 &&
                    static_cast<GLuint>(bound) == textures[0] && gltest::pendingErrors().empty();
    std::cerr << (ok ? "bound" : "not bound") << std::endl;
    return ok ? 0 : 1;
}

} // namespace

// The material's camera position is preset to (7, 7, 7) and a camera is set. If the value is
// unchanged afterwards, the depth pass wrote nothing to the material program, rather than skipping
// it for lack of a camera.
TEST_F(ModelDrawTest, DepthPassUsesTheDepthProgramAndTouchesNoMaterial) {
    std::vector<Material> materials{phongMaterial({1, 0, 0})};
    Model model(Cuboid::create(1, 1, 1), glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), materials);
    const GLuint materialProgram = model.materials[0].getProgram()->getId();
    glProgramUniform3f(materialProgram, cameraPosition, 7, 7, 7);
    World::instance().setCamera(std::make_unique<Camera>(45.0f, 0.1f, 100.0f, 1.0f));

    Target target;
    const glm::mat4 location = glm::translate(glm::mat4(1.0f), glm::vec3(0.1f, 0, 0));
    model.draw(location, ortho, RenderPass::Depth);
    const GLuint depthProgram = currentProgram();
    ASSERT_NE(depthProgram, 0u);
    EXPECT_NE(depthProgram, materialProgram);
    // The depth program receives the placement times the model's scale, for example a move of 0.1
    // in x times a scale of 2.
    EXPECT_EQ(uniformMat4(depthProgram, modelMatrix), location * model.scaleMatrix);
    EXPECT_EQ(uniformMat4(depthProgram, viewProjection), ortho);
    EXPECT_EQ(uniformVec3(materialProgram, cameraPosition), glm::vec3(7, 7, 7));
    // The scaled cube (2 units wide) covers the centre, not the corner.
    EXPECT_LT(target.depthAt(size / 2, size / 2), 1.0f);
    EXPECT_EQ(target.depthAt(1, 1), 1.0f);

    // One depth program for the whole process.
    Model other(Sphere::create(1, 8, 4), glm::mat4(1.0f), {});
    // A second model, with no materials and a different mesh, ends with the same program current,
    // so that program is shared.
    other.draw(glm::mat4(1.0f), ortho, RenderPass::Depth);
    EXPECT_EQ(currentProgram(), depthProgram);
}

TEST_F(ModelDrawTest, ColourPassSetsEyeMatricesAndDrawsTheMaterialColour) {
    std::vector<Material> materials{phongMaterial({1, 1, 1})};
    materials[0].setPhong(1.0f, 0.0f, 0.0f, 2); // all ambient: lit without any light
    materials[0].getProgram()->link();
    Model model(Cuboid::create(1, 1, 1), glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), materials);
    const GLuint program = model.materials[0].getProgram()->getId();
    World::instance().setCamera(std::make_unique<Camera>(45.0f, 0.1f, 100.0f, 1.0f));
    Camera* camera = World::instance().getCamera();
    camera->getView();
    // The sentinel is set only when no shadow caster exists, because otherwise the draw rebinds
    // the uniform to 9.
    if (!anyShadowLight()) glProgramUniform1i(program, shadowMap, 3);

    Target target;
    const glm::mat4 location = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.1f, 0));
    model.draw(location, ortho, RenderPass::Color);
    EXPECT_EQ(currentProgram(), program);
    EXPECT_EQ(uniformVec3(program, cameraPosition), camera->getPosition());
    EXPECT_EQ(uniformMat4(program, modelMatrix), location * model.scaleMatrix);
    EXPECT_EQ(uniformMat4(program, viewProjection), ortho);
    if (!anyShadowLight()) {
        EXPECT_EQ(uniformInt(program, shadowMap), 3); // no shadow light: untouched
    }
    const glm::ivec3 centre = target.colorAt(size / 2, size / 2);
    // Full ambient light makes the covered centre non-black, while the uncovered corner keeps the
    // clear colour.
    EXPECT_NE(centre, glm::ivec3(0, 0, 0));
    EXPECT_EQ(target.colorAt(1, 1), glm::ivec3(0, 0, 0));
}

TEST_F(ModelDrawTest, ColourPassBindsTheFirstShadowCastersMapOnUnitNine) {
    // Threadsafe style re-runs the test binary in the child, and std::_Exit skips destructors and
    // exit handlers there. The exit code carries the verdict, because "not bound" also matches the
    // pattern.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a child process, so that the World's light list of this one stays as it is.
    EXPECT_EXIT(std::_Exit(drawWithShadowLights()), ::testing::ExitedWithCode(0), "bound");
}

TEST_F(ModelDrawTest, WithoutCameraOrMaterialsDrawingStillWorks) {
    ASSERT_EQ(World::instance().getCamera(), nullptr);
    std::vector<Material> materials{phongMaterial({1, 1, 1})};
    Model lit(Cuboid::create(1, 1, 1), glm::mat4(1.0f), materials);
    const GLuint program = lit.materials[0].getProgram()->getId();
    // Sentinel values: without a camera, the colour pass must leave the camera position as it was.
    glProgramUniform3f(program, cameraPosition, 5, 6, 7);
    Target target;
    lit.draw(glm::mat4(1.0f), ortho, RenderPass::Color);
    EXPECT_EQ(uniformVec3(program, cameraPosition), glm::vec3(5, 6, 7));

    // A model without materials draws with whatever program is current.
    Model bare(Cuboid::create(1, 1, 1), glm::mat4(1.0f), {});
    // With no materials, no material is found for the mesh.
    EXPECT_EQ(bare.materialFor(bare.getMesh()), nullptr);
    // The program is made current by hand, and the draw must leave it current.
    glUseProgram(program);
    bare.draw(glm::mat4(1.0f), ortho, RenderPass::Color);
    EXPECT_EQ(currentProgram(), program);
    // Resets the current program so that it does not leak into later tests.
    glUseProgram(0);
}

TEST_F(ModelDrawTest, MaterialChoiceLinkStateAndLights) {
    std::vector<Material> materials{phongMaterial({1, 0, 0}), phongMaterial({0, 1, 0})};
    Cuboid* cuboid = Cuboid::create(1, 1, 1);
    auto child = std::shared_ptr<Cuboid>(Cuboid::create(1, 1, 1));
    cuboid->children.push_back(child);
    Model model(cuboid, glm::mat4(1.0f), materials);
    // The root mesh, with its default index, maps to the first material.
    EXPECT_EQ(model.materialFor(cuboid), &model.materials[0]);
    child->materialIndex = 1;
    EXPECT_EQ(model.materialFor(child.get()), &model.materials[1]);
    child->materialIndex = 3; // beyond the list: the first one
    EXPECT_EQ(model.materialFor(child.get()), &model.materials[0]);
    // Both materials were linked by phongMaterial; the default-constructed one added next is not.
    EXPECT_TRUE(model.allProgramsLinked());
    model.addMaterial(Material()); // a program that was never linked
    EXPECT_EQ(model.materials.size(), 3u);
    EXPECT_FALSE(model.allProgramsLinked());

    SpotLight light;
    light.position = {1, 2, 3};
    light.direction = {0, -1, 0};
    model.attachLight(&light);
    // A null light is ignored, so the list keeps one entry. Attaching copies the world position
    // and direction into the light's local fields.
    model.attachLight(nullptr);
    ASSERT_EQ(model.lights.size(), 1u);
    EXPECT_EQ(model.lights[0], &light);
    EXPECT_EQ(light.localPosition, glm::vec3(1, 2, 3));
    EXPECT_EQ(light.localDirection, glm::vec3(0, -1, 0));

    // Each kind is uploaded only when asked for; its count lands in the program.
    const GLuint program = model.materials[1].getProgram()->getId();
    // Sentinel 77 at locations 100 to 102. The middle flag writes only location 102, the spot
    // count. The outer two flags write 100 and 101, the directional and point counts.
    for (GLint location : {100, 101, 102}) glProgramUniform1i(program, location, 77);
    model.updateLights(false, true, false);
    EXPECT_EQ(uniformInt(program, 100), 77);
    EXPECT_EQ(uniformInt(program, 101), 77);
    EXPECT_EQ(uniformInt(program, 102), static_cast<GLint>(World::instance().getSpotLights().size()));
    model.updateLights(true, false, true);
    EXPECT_EQ(uniformInt(program, 100), static_cast<GLint>(World::instance().getDirectionalLights().size()));
    EXPECT_EQ(uniformInt(program, 101), static_cast<GLint>(World::instance().getPointLights().size()));
    Target target;
    model.draw(glm::mat4(1.0f), ortho, RenderPass::Color); // parent and child, both drawn
}
