// Programs built from the real asset files (CTest runs from the build folder, which
// holds a copy of assets/): every preset compiles and links, the GLSL declares the fixed
// locations, and the writes land where they must.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gmock/gmock.h>

#include "components/Components.h"
#include "core/World.h"
#include "gl_fixture.h"
#include "render/Material.h"
#include "render/ShaderProgram.h"

namespace {

using gltest::GlTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Returns the location the linker gave the named uniform, or -1 when the name is not an active
// uniform, so comparing it with a number checks the shader's explicit location declarations.
GLint uniformLocation(const ShaderProgram& p, const char* name) { return glGetUniformLocation(p.getId(), name); }

// Reads the value straight from the program object, so the program does not have to be current.
// The zero start stays in place if nothing is read.
glm::vec3 getVec3(const ShaderProgram& p, GLint location) {
    glm::vec3 v(0.0f);
    glGetUniformfv(p.getId(), location, glm::value_ptr(v));
    return v;
}

float getFloat(const ShaderProgram& p, GLint location) {
    float v = 0.0f;
    glGetUniformfv(p.getId(), location, &v);
    return v;
}

// Integer and boolean uniforms read back through the integer query; e.g. shininess at 23 and the
// toggles at 119 and 76.
int getInt(const ShaderProgram& p, GLint location) {
    int v = 0;
    glGetUniformiv(p.getId(), location, &v);
    return v;
}

// Fills all 16 floats of the glm matrix in column order. Comparing with a glm matrix therefore
// checks every element.
glm::mat4 getMat4(const ShaderProgram& p, GLint location) {
    glm::mat4 m(0.0f);
    glGetUniformfv(p.getId(), location, glm::value_ptr(m));
    return m;
}

// Converts the location enum to the raw GLint that plain glUniform calls take.
constexpr GLint at(UniformLocation l) { return static_cast<GLint>(l); }

// The facts expected of one program: `stages` is compared with the number of attached shaders, and
// the four flags with the program's fields of the same names.
struct Preset {
    const char* name;
    std::function<std::unique_ptr<ShaderProgram>()> make;
    bool usesLights, usesMaterial, usesAspectRatio, isCompute;
    std::size_t stages;
};

// Calls the given load method on a fresh program and then links it. Programs made this way belong
// to no Material, which the compile test expects as a null `material`.
std::unique_ptr<ShaderProgram> withPreset(void (ShaderProgram::*preset)()) {
    auto program = ShaderProgram::create();
    ((*program).*preset)();
    program->link();
    return program;
}

// Built once on first call and shared by every test that loops over it. The particle program has
// three stages and each compute program one.
const std::vector<Preset>& presets() {
    static const std::vector<Preset> all = {
        {"phong", [] { return withPreset(&ShaderProgram::loadPhong); }, true, true, false, false, 2},
        {"phong without textures", [] { return withPreset(&ShaderProgram::loadPhongNoTextures); }, true, true, false,
         false, 2},
        {"gouraud", [] { return withPreset(&ShaderProgram::loadGouraud); }, true, true, false, false, 2},
        {"particle", [] { return withPreset(&ShaderProgram::loadParticle); }, false, true, true, false, 3},
        {"text", [] { return withPreset(&ShaderProgram::loadText); }, false, true, false, false, 2},
        {"explosion compute", [] { return withPreset(&ShaderProgram::loadExplosionCompute); }, false, false, false,
         true, 1},
        {"particle cannon compute", [] { return withPreset(&ShaderProgram::loadParticleCannonCompute); }, false, false,
         false, true, 1},
        {"blur", [] { return ShaderProgram::createBlur(); }, true, true, false, false, 2},
        {"bloom tiles", [] { return ShaderProgram::createBloomTiles(); }, true, true, false, false, 2},
        {"depth", [] { return ShaderProgram::createDepth(); }, true, true, false, false, 2},
        {"hdr composite", [] { return ShaderProgram::createHdrComposite(); }, true, true, false, false, 2},
    };
    return all;
}

// Compile and link failures are printed on stderr (see the failure tests below), so empty captured
// output means every stage compiled and the program linked.
TEST_F(GlTest, EveryPresetCompilesAndLinksFromTheAssetFiles) {
    for (const Preset& preset : presets()) {
        SCOPED_TRACE(preset.name);
        testing::internal::CaptureStderr();
        auto program = preset.make();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(program->isLinked());
        EXPECT_EQ(program->shaders.size(), preset.stages);
        EXPECT_EQ(program->usesLights, preset.usesLights);
        EXPECT_EQ(program->usesMaterial, preset.usesMaterial);
        EXPECT_EQ(program->usesAspectRatio, preset.usesAspectRatio);
        EXPECT_EQ(program->isCompute, preset.isCompute);
        EXPECT_EQ(program->material, nullptr);
    }
}

// The GLSL side of the location table, name by name.
TEST_F(GlTest, LitProgramsDeclareTheFixedLocations) {
    // Array elements step by a fixed stride: directional light i sits at 30 + 2i, so [4].direction
    // is 38; point light i sits at 50 + 5i, so [3].color is 65 and [3].quadratic is 69.
    const std::vector<std::pair<const char*, GLint>> lit = {
        {"color", 1},
        {"opacity", 3},
        {"brightness", 4},
        {"viewProjection", 5},
        {"modelMatrix", 15},
        {"ka", 20},
        {"kd", 21},
        {"ks", 22},
        {"shininess", 23},
        {"directionalLights[0].direction", 30},
        {"directionalLights[0].color", 31},
        {"directionalLights[4].direction", 38},
        {"directionalLights[4].color", 39},
        {"cameraPosition", 40},
        {"shadowMap", 45},
        {"pointLights[0].color", 50},
        {"pointLights[0].position", 51},
        {"pointLights[0].constant", 52},
        {"pointLights[0].linear", 53},
        {"pointLights[0].quadratic", 54},
        {"pointLights[3].color", 65},
        {"pointLights[3].quadratic", 69},
        {"spotLight.color", 70},
        {"spotLight.position", 71},
        {"spotLight.direction", 72},
        {"spotLight.innerConeAngle", 73},
        {"spotLight.outerConeAngle", 74},
        {"spotLight.attenuation", 75},
        {"spotLight.castsShadow", 76},
        {"spotLight.lightSpaceMatrix", 77},
        {"directionalLightCount", 100},
        {"pointLightCount", 101},
        {"spotLightCount", 102},
    };
    // Each lit preset is linked separately and checked against the whole table.
    for (auto preset : {&ShaderProgram::loadPhong, &ShaderProgram::loadPhongNoTextures, &ShaderProgram::loadGouraud}) {
        auto program = withPreset(preset);
        ASSERT_TRUE(program->isLinked());
        for (const auto& [name, location] : lit) {
            EXPECT_EQ(uniformLocation(*program, name), location) << name;
        }
    }
    // Only textured Phong declares the sampler and cube-map locations, so only that preset is
    // checked for them.
    auto phong = withPreset(&ShaderProgram::loadPhong);
    EXPECT_EQ(uniformLocation(*phong, "diffuseMap"), 110);
    EXPECT_EQ(uniformLocation(*phong, "specularMap"), 111);
    EXPECT_EQ(uniformLocation(*phong, "hasCubeMap"), 119);
    EXPECT_EQ(uniformLocation(*phong, "environmentMap"), 120);
}

// Unlit programs reuse the shared numbers: 1 and 3 for colour and opacity, 5 and 15 for the
// matrices, and 110 for the first sampler.
TEST_F(GlTest, OtherProgramsDeclareTheFixedLocations) {
    auto particle = withPreset(&ShaderProgram::loadParticle);
    EXPECT_EQ(uniformLocation(*particle, "color"), 1);
    EXPECT_EQ(uniformLocation(*particle, "opacity"), 3);
    EXPECT_EQ(uniformLocation(*particle, "viewProjection"), 5);
    EXPECT_EQ(uniformLocation(*particle, "aspectRatio"), 6);
    EXPECT_EQ(uniformLocation(*particle, "modelMatrix"), 15);
    EXPECT_EQ(uniformLocation(*particle, "sprite"), 110);

    auto text = withPreset(&ShaderProgram::loadText);
    EXPECT_EQ(uniformLocation(*text, "color"), 1);
    EXPECT_EQ(uniformLocation(*text, "opacity"), 3);
    EXPECT_EQ(uniformLocation(*text, "viewProjection"), 5);
    EXPECT_EQ(uniformLocation(*text, "modelMatrix"), 15);
    EXPECT_EQ(uniformLocation(*text, "glyph"), 110);

    auto explosion = withPreset(&ShaderProgram::loadExplosionCompute);
    EXPECT_EQ(uniformLocation(*explosion, "deltaTime"), 8);
    EXPECT_EQ(uniformLocation(*explosion, "particleCount"), 9);
    auto cannon = withPreset(&ShaderProgram::loadParticleCannonCompute);
    EXPECT_EQ(uniformLocation(*cannon, "deltaTime"), 8);
    EXPECT_EQ(uniformLocation(*cannon, "particleCount"), 9);
    EXPECT_EQ(uniformLocation(*cannon, "cannonDirection"), 10);
    EXPECT_EQ(uniformLocation(*cannon, "cannonSpeed"), 11);
    // The compute programs must declare a local size of 128 by 1; the third dimension is not
    // checked.
    for (const auto& compute : {explosion.get(), cannon.get()}) {
        GLint size[3] = {0, 0, 0};
        glGetProgramiv(compute->getId(), GL_COMPUTE_WORK_GROUP_SIZE, size);
        EXPECT_EQ(size[0], 128);
        EXPECT_EQ(size[1], 1);
    }

    // The full-screen programs keep the same layout: the first sampler is at 110, the second at
    // 111, and the integer toggle at 119.
    auto blur = ShaderProgram::createBlur();
    EXPECT_EQ(uniformLocation(*blur, "image"), 110);
    EXPECT_EQ(uniformLocation(*blur, "horizontal"), 119);
    auto composite = ShaderProgram::createHdrComposite();
    EXPECT_EQ(uniformLocation(*composite, "scene"), 110);
    EXPECT_EQ(uniformLocation(*composite, "bloom"), 111);
    EXPECT_EQ(uniformLocation(*composite, "bloomEnabled"), 119);
    auto depth = ShaderProgram::createDepth();
    EXPECT_EQ(uniformLocation(*depth, "viewProjection"), 5);
    EXPECT_EQ(uniformLocation(*depth, "modelMatrix"), 15);
}

// Vertex inputs: position at 0, normal at 2 and texture coordinates at 3. Location 1 is not
// checked.
TEST_F(GlTest, AttributesAreAtZeroTwoAndThree) {
    auto phong = withPreset(&ShaderProgram::loadPhong);
    EXPECT_EQ(glGetAttribLocation(phong->getId(), "position"), 0);
    EXPECT_EQ(glGetAttribLocation(phong->getId(), "normal"), 2);
    EXPECT_EQ(glGetAttribLocation(phong->getId(), "texCoordIn"), 3);
    auto quad = ShaderProgram::createHdrComposite();
    EXPECT_EQ(glGetAttribLocation(quad->getId(), "position"), 0);
    EXPECT_EQ(glGetAttribLocation(quad->getId(), "texCoordIn"), 3);
    auto particle = withPreset(&ShaderProgram::loadParticle);
    EXPECT_EQ(glGetAttribLocation(particle->getId(), "particle"), 0);
}

// Material binds, model draws and the shadow-map binding write these into every material
// program, whether it uses them or not; none of the writes may raise an error.
TEST_F(GlTest, EveryMaterialProgramTakesTheWritesOfTheDrawCode) {
    // Each program here is owned by a Material, so its link also uploads the material values
    // before the writes below.
    for (auto preset : {&ShaderProgram::loadPhong, &ShaderProgram::loadPhongNoTextures, &ShaderProgram::loadGouraud,
                        &ShaderProgram::loadParticle, &ShaderProgram::loadText}) {
        Material material;
        ShaderProgram* program = material.getProgram();
        ((*program).*preset)();
        program->link();
        // A write to a location the program does not declare raises an error, so each setter must
        // either hit a declared location of the right type or skip the write.
        program->setCameraPosition({1.0f, 2.0f, 3.0f});
        program->setAspectRatio(1.5f);
        program->setModelMatrix(glm::mat4(1.0f));
        program->setViewProjection(glm::mat4(1.0f));
        program->uploadDirectionalLights({}, 1.0f);
        program->uploadPointLights({}, 1.0f);
        program->uploadSpotLights({}, 1.0f);
        // The raw glUniform1i calls that follow write into the current program, unlike the
        // setters, so the program must be made current first.
        program->use();
        // The shadow-map sampler is set to texture unit 9 in every material program.
        glUniform1i(at(UniformLocation::ShadowMap), 9);
        // Only the presets of textured materials see the texture writes of a bind.
        if (preset != &ShaderProgram::loadPhongNoTextures && preset != &ShaderProgram::loadGouraud) {
            glUniform1i(at(UniformLocation::Textures), 0);
            glUniform1i(at(UniformLocation::Toggle), 0);
            glUniform1i(at(UniformLocation::CubeMap), 10);
        }
        // Streams the stage count so that a failure shows which preset raised the error.
        EXPECT_EQ(gltest::pendingErrors(), "") << program->shaders.size();
    }
    // Leaves no program current for the tests that follow.
    glUseProgram(0);
}

// Material values set before the program is loaded reach the GPU at link: colour at 1, opacity at
// 3, ka, kd and ks at 20 to 22, shininess at 23 and brightness at 4.
TEST_F(GlTest, LinkUploadsTheMaterialValues) {
    Material material;
    material.setColor({0.25f, 0.5f, 0.75f});
    material.setPhong(0.2f, 0.6f, 0.4f, 16);
    material.setOpacity(0.5f);
    ShaderProgram* program = material.getProgram();
    // `link` finds the values through this pointer back to the owning Material.
    ASSERT_EQ(program->material, &material);
    program->loadPhongNoTextures();
    program->link();
    ASSERT_TRUE(program->isLinked());
    EXPECT_EQ(getVec3(*program, 1), glm::vec3(0.25f, 0.5f, 0.75f));
    EXPECT_FLOAT_EQ(getFloat(*program, 3), 0.5f);
    EXPECT_FLOAT_EQ(getFloat(*program, 20), 0.2f);
    EXPECT_FLOAT_EQ(getFloat(*program, 21), 0.6f);
    EXPECT_FLOAT_EQ(getFloat(*program, 22), 0.4f);
    EXPECT_EQ(getInt(*program, 23), 16);
    EXPECT_FLOAT_EQ(getFloat(*program, 4), World::instance().getSettings().brightness);
}

// A SettingsComponent added to the registry becomes what `getSettings` returns, as the assert
// confirms.
TEST_F(GlTest, LinkWritesTheSettingsBrightness) {
    ecs::Registry& registry = World::instance().getRegistry();
    SettingsComponent settings;
    settings.brightness = 2.5f;
    const ecs::Entity holder = registry.create();
    registry.emplace<SettingsComponent>(holder, settings);
    ASSERT_FLOAT_EQ(World::instance().getSettings().brightness, 2.5f);
    Material material;
    material.getProgram()->loadGouraud();
    material.getProgram()->link();
    // The holder is destroyed before the read, so 2.5 can only be the value stored at link. This
    // also returns the shared registry to its earlier state.
    registry.destroy(holder);
    EXPECT_FLOAT_EQ(getFloat(*material.getProgram(), 4), 2.5f);
}

// Text declares no lighting values, so link writes only colour and opacity.
TEST_F(GlTest, TextLinkWritesOnlyColourAndOpacity) {
    Material material;
    material.setColor({1.0f, 0.5f, 0.0f});
    material.setOpacity(0.25f);
    ShaderProgram* program = material.getProgram();
    program->loadText();
    program->link();
    EXPECT_EQ(getVec3(*program, 1), glm::vec3(1.0f, 0.5f, 0.0f));
    EXPECT_FLOAT_EQ(getFloat(*program, 3), 0.25f);

    // The particle program declares no lighting values either; only 1 and 3 change.
    Material particles;
    // Opacity is never set here, yet 1.0 is expected at 3. A program without a material keeps 0
    // there, so the 1.0 comes from the material's own opacity.
    particles.setColor({0.0f, 1.0f, 0.0f});
    particles.getProgram()->loadParticle();
    particles.getProgram()->link();
    EXPECT_EQ(getVec3(*particles.getProgram(), 1), glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(getFloat(*particles.getProgram(), 3), 1.0f);
}

// With no owning material, link writes nothing, and every uniform keeps OpenGL's initial value of
// zero.
TEST_F(GlTest, LinkWithoutMaterialWritesNothing) {
    auto program = ShaderProgram::create();
    program->loadPhongNoTextures();
    program->link();
    EXPECT_EQ(getVec3(*program, 1), glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(getFloat(*program, 3), 0.0f);
    EXPECT_FLOAT_EQ(getFloat(*program, 21), 0.0f);
}

// Per-draw setters write through program-uniform calls. Toggle is read back at 119.
TEST_F(GlTest, PerDrawWritesLandAtTheirLocations) {
    auto program = withPreset(&ShaderProgram::loadPhong);
    const glm::mat4 model = glm::translate(glm::mat4(1.0f), {1.0f, 2.0f, 3.0f});
    const glm::mat4 viewProjection = glm::perspective(1.0f, 1.5f, 0.1f, 100.0f);
    program->setModelMatrix(model);
    program->setViewProjection(viewProjection);
    program->setCameraPosition({4.0f, 5.0f, 6.0f});
    program->setInt(UniformLocation::Toggle, 1);
    EXPECT_EQ(getMat4(*program, 15), model);
    EXPECT_EQ(getMat4(*program, 5), viewProjection);
    EXPECT_EQ(getVec3(*program, 40), glm::vec3(4.0f, 5.0f, 6.0f));
    EXPECT_EQ(getInt(*program, 119), 1);
    // Program-uniform writes: the program never had to be current.
    GLint current = -1;
    // No program is current after the earlier tests, so a current program here could only have
    // been set by the setters.
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_NE(static_cast<GLuint>(current), program->getId());

    auto composite = ShaderProgram::createHdrComposite();
    // The integer overload takes a raw location and writes it both ways.
    composite->setInt(119, 1);
    EXPECT_EQ(getInt(*composite, 119), 1);
    composite->setInt(119, 0);
    EXPECT_EQ(getInt(*composite, 119), 0);
}

// Clearing `usesAspectRatio` turns `setAspectRatio` into a no-op: the second write of 2.5 is
// dropped and 1.5 remains.
TEST_F(GlTest, AspectRatioIsWrittenOnlyByProgramsThatUseIt) {
    auto particle = withPreset(&ShaderProgram::loadParticle);
    particle->setAspectRatio(1.5f);
    EXPECT_FLOAT_EQ(getFloat(*particle, 6), 1.5f);
    particle->usesAspectRatio = false;
    particle->setAspectRatio(2.5f);
    EXPECT_FLOAT_EQ(getFloat(*particle, 6), 1.5f);
}

// Every field is scaled by x so that each light can be told apart; e.g. x = 2 gives colour (2, 4,
// 6), cone angles 0.2 and 0.4, and attenuation (1, 0.2, 0.02).
SpotLight spot(float x, bool shadow) {
    SpotLight light;
    light.color = {x, 2.0f * x, 3.0f * x};
    light.position = {x, 0.0f, 1.0f};
    light.direction = {0.0f, -1.0f, x};
    light.innerConeAngle = 0.1f * x;
    light.outerConeAngle = 0.2f * x;
    light.attenuation = {1.0f, 0.1f * x, 0.01f * x};
    light.castsShadow = shadow;
    light.lightSpaceMatrix = glm::scale(glm::mat4(1.0f), glm::vec3(x));
    return light;
}

// Only the colour at 70 is multiplied by brightness. Position, direction, angles, attenuation,
// shadow flag and matrix at 71 to 77 must arrive unchanged.
void expectSpotBlock(const ShaderProgram& program, float x, bool shadow, float brightness) {
    EXPECT_EQ(getVec3(program, 70), brightness * glm::vec3(x, 2.0f * x, 3.0f * x));
    EXPECT_EQ(getVec3(program, 71), glm::vec3(x, 0.0f, 1.0f));
    EXPECT_EQ(getVec3(program, 72), glm::vec3(0.0f, -1.0f, x));
    EXPECT_FLOAT_EQ(getFloat(program, 73), 0.1f * x);
    EXPECT_FLOAT_EQ(getFloat(program, 74), 0.2f * x);
    EXPECT_EQ(getVec3(program, 75), glm::vec3(1.0f, 0.1f * x, 0.01f * x));
    EXPECT_EQ(getInt(program, 76), shadow ? 1 : 0);
    EXPECT_EQ(getMat4(program, 77), glm::scale(glm::mat4(1.0f), glm::vec3(x)));
}

// The block holds the light whose shadow map is drawn, so that its shadow matrix is used.
TEST_F(GlTest, SpotLightBlockHoldsTheFirstShadowCasterElseTheLastAndCountsAll) {
    // An empty list sets the count at 102 to zero.
    auto program = withPreset(&ShaderProgram::loadPhong);
    program->uploadSpotLights({}, 1.0f);
    EXPECT_EQ(getInt(*program, 102), 0);

    // `shown` is the x of the light expected in the single block, and `shadow` is its castsShadow.
    struct Case {
        const char* name;
        std::vector<SpotLight> lights;
        float shown;
        bool shadow;
    };
    // Traced: the first caster wins wherever it stands, so the two-caster case shows x = 4, not
    // the later x = 1. With no caster the last light, x = 2, is shown.
    const std::vector<Case> cases = {
        {"headlight first, level lights after", {spot(1.0f, true), spot(2.0f, false), spot(3.0f, false)}, 1.0f, true},
        {"caster in the middle", {spot(2.0f, false), spot(1.0f, true), spot(3.0f, false)}, 1.0f, true},
        {"two casters: the first", {spot(3.0f, false), spot(4.0f, true), spot(1.0f, true)}, 4.0f, true},
        {"no caster: the last", {spot(1.0f, false), spot(2.0f, false)}, 2.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Brightness 0.5 halves only the colour; e.g. x = 1 expects (0.5, 1, 1.5) at 70. The count
        // always reports every light.
        program->uploadSpotLights(c.lights, 0.5f);
        EXPECT_EQ(getInt(*program, 102), static_cast<int>(c.lights.size()));
        expectSpotBlock(*program, c.shown, c.shadow, 0.5f);
    }

    // With no spot light the block keeps what it held.
    program->uploadSpotLights({}, 1.0f);
    // The empty upload resets the count but not the block, which still holds the last case: x = 2,
    // no shadow, colour scaled by 0.5.
    EXPECT_EQ(getInt(*program, 102), 0);
    expectSpotBlock(*program, 2.0f, false, 0.5f);
}

// Six directional and five point lights overflow blocks of five and four. The counts at 100 and
// 101 still report 6 and 5.
TEST_F(GlTest, DirectionalAndPointLightsFillTheirBlocks) {
    auto program = withPreset(&ShaderProgram::loadPhong);
    std::vector<DirectionalLight> directional;
    for (int i = 0; i < 6; ++i) {
        directional.push_back({glm::vec3(float(i), 0.0f, -1.0f), glm::vec3(1.0f, float(i), 0.0f)});
    }
    std::vector<PointLight> point;
    for (int i = 0; i < 5; ++i) {
        point.push_back({glm::vec3(float(i)), glm::vec3(0.0f, float(i), 0.0f), glm::vec3(1.0f, 0.5f, float(i))});
    }
    program->setCameraPosition({7.0f, 8.0f, 9.0f});
    program->uploadSpotLights({spot(3.0f, true)}, 1.0f);
    program->uploadDirectionalLights(directional, 2.0f);
    program->uploadPointLights(point, 2.0f);

    EXPECT_EQ(getInt(*program, 100), 6);
    EXPECT_EQ(getInt(*program, 101), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(getVec3(*program, 30 + 2 * i), glm::vec3(float(i), 0.0f, -1.0f));
        // The first field of a DirectionalLight is direction, written as is; the second is colour,
        // scaled by brightness 2.
        EXPECT_EQ(getVec3(*program, 31 + 2 * i), 2.0f * glm::vec3(1.0f, float(i), 0.0f));
    }
    for (int i = 0; i < 4; ++i) {
        // The first field of a PointLight is colour, scaled by 2; then position, then attenuation
        // split into constant, linear and quadratic.
        EXPECT_EQ(getVec3(*program, 50 + 5 * i), 2.0f * glm::vec3(float(i)));
        EXPECT_EQ(getVec3(*program, 51 + 5 * i), glm::vec3(0.0f, float(i), 0.0f));
        EXPECT_FLOAT_EQ(getFloat(*program, 52 + 5 * i), 1.0f);
        EXPECT_FLOAT_EQ(getFloat(*program, 53 + 5 * i), 0.5f);
        EXPECT_FLOAT_EQ(getFloat(*program, 54 + 5 * i), float(i));
    }
    // Lights beyond the blocks do not spill into the camera position or the spot light.
    EXPECT_EQ(getVec3(*program, 40), glm::vec3(7.0f, 8.0f, 9.0f));
    // A sixth directional light would land at 30 + 2·5 = 40, the camera position, and a fifth
    // point light at 50 + 5·4 = 70, the spot colour. Both must keep their values, which for the
    // spot light with x = 3 is (3, 6, 9).
    EXPECT_EQ(getVec3(*program, 70), glm::vec3(3.0f, 6.0f, 9.0f));
}

// The argument-free uploads read the shared World's lights and brightness. Counts are taken from
// whatever the world holds, since earlier tests may have added lights.
TEST_F(GlTest, UploadsReadTheWorldsLightsAndBrightness) {
    World& world = World::instance();
    const std::size_t spotsBefore = world.getSpotLights().size();
    world.addDirectionalLight({glm::vec3(0.0f, -1.0f, 0.0f), glm::vec3(0.5f, 0.25f, 1.0f)});
    world.addPointLight({glm::vec3(1.0f, 1.0f, 0.0f), glm::vec3(0.0f, 3.0f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f)});
    SpotLight* added = world.addSpotLight(spot(4.0f, true));
    const float b = world.getSettings().brightness;

    auto program = withPreset(&ShaderProgram::loadGouraud);
    program->uploadDirectionalLights();
    program->uploadPointLights();
    program->uploadSpotLights();
    const auto directional = world.getDirectionalLights();
    const auto point = world.getPointLights();
    EXPECT_EQ(getInt(*program, 100), static_cast<int>(directional.size()));
    EXPECT_EQ(getInt(*program, 101), static_cast<int>(point.size()));
    EXPECT_EQ(getInt(*program, 102), static_cast<int>(spotsBefore + 1));
    // The added directional light is last in the list, so its colour sits at 31 + 2(n - 1); e.g.
    // with n = 1 it is at 31. Its colour is scaled by the settings brightness.
    EXPECT_EQ(getVec3(*program, 31 + 2 * (static_cast<int>(directional.size()) - 1)), b * glm::vec3(0.5f, 0.25f, 1.0f));
    // The position of spot(4) is (4, 0, 1).
    EXPECT_EQ(getVec3(*program, 71), glm::vec3(4.0f, 0.0f, 1.0f));

    // A program that does not light uploads nothing.
    auto text = withPreset(&ShaderProgram::loadText);
    // There are no expectations here: text declares none of the light locations, so these calls
    // only have to return.
    text->uploadSpotLights();
    text->uploadDirectionalLights({{glm::vec3(1.0f), glm::vec3(1.0f)}}, 1.0f);

    // Lights are never removed: retire this one, so that no later frame of this process
    // draws a shadow pass into its framebuffer 0 or lights with it.
    added->castsShadow = false;
    // Zero colour means the light adds nothing to any later lighting.
    added->color = glm::vec3(0.0f);
}

// A shader that fails to compile is reported on stderr and never enters `shaders`.
TEST_F(GlTest, CompileFailureIsReportedAndNothingAttached) {
    const auto dir = std::filesystem::temp_directory_path() / "klav_shader_fail";
    std::filesystem::create_directories(dir);
    const std::string broken = (dir / "broken.glsl").string();
    std::ofstream(broken) << "#version 430 core\nvoid main() { this is not glsl }\n";
    auto program = ShaderProgram::create();
    testing::internal::CaptureStderr();
    program->attachShader(GL_FRAGMENT_SHADER, broken.c_str());
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, StartsWith("Shader compilation failed: "));
    // The output must be longer than the prefix, so the compiler's log has to follow it.
    EXPECT_GT(errors.size(), std::string("Shader compilation failed: ").size());
    EXPECT_TRUE(program->shaders.empty());
    std::filesystem::remove_all(dir);
}

TEST_F(GlTest, LinkFailureIsReportedAndTheProgramDeleted) {
    const auto dir = std::filesystem::temp_directory_path() / "klav_link_fail";
    std::filesystem::create_directories(dir);
    const std::string a = (dir / "a.glsl").string();
    const std::string b = (dir / "b.glsl").string();
    // Two fragment stages that both define main.
    std::ofstream(a) << "#version 430 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    std::ofstream(b) << "#version 430 core\nout vec4 c;\nvoid main() { c = vec4(0.0); }\n";
    // Owned through a Material, so the failing link also reaches the material upload.
    auto material = std::make_unique<Material>();
    ShaderProgram* program = material->getProgram();
    program->attachShader(GL_FRAGMENT_SHADER, a.c_str());
    program->attachShader(GL_FRAGMENT_SHADER, b.c_str());
    ASSERT_EQ(program->shaders.size(), 2u);
    testing::internal::CaptureStderr();
    program->link();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errors, StartsWith("Shader linking failed: "));
    EXPECT_FALSE(program->isLinked());
    // After a failed link the program name is deleted and the id reads 0.
    EXPECT_EQ(program->getId(), 0u) << "the deleted name is forgotten";
    // Neither the link's material upload, later writes nor the destruction touch a name.
    program->setInt(UniformLocation::Toggle, 1);
    program->setModelMatrix(glm::mat4(1.0f));
    program->uploadSpotLights({}, 1.0f);
    EXPECT_EQ(gltest::pendingErrors(), "");
    // The names are copied first, because resetting the material destroys the program and its
    // list.
    const std::vector<GLuint> shaders = program->shaders;
    material.reset();
    EXPECT_EQ(gltest::pendingErrors(), "");
    for (GLuint shader : shaders) {
        // The shader objects are deleted along with the failed program.
        EXPECT_EQ(glIsShader(shader), GL_FALSE);
    }
    std::filesystem::remove_all(dir);
}

// Leaving the scope destroys the program, after which neither its name nor any shader name is
// valid.
TEST_F(GlTest, DestructionDeletesShadersAndProgram) {
    GLuint id = 0;
    std::vector<GLuint> shaders;
    {
        auto program = withPreset(&ShaderProgram::loadPhong);
        id = program->getId();
        shaders = program->shaders;
        EXPECT_EQ(glIsProgram(id), GL_TRUE);
    }
    EXPECT_EQ(glIsProgram(id), GL_FALSE);
    for (GLuint shader : shaders) {
        EXPECT_EQ(glIsShader(shader), GL_FALSE);
    }
}

// With the driver made to hand out freed names at once, the failed program's name goes to the
// very next program. Destroying the failed one must leave that program alone. Run in a child
// process, whose fresh display reads the driver option from the environment.
int destroyFailedProgramUnderNameReuse(const std::string& a, const std::string& b) {
    // Drops the inherited context so that the new display is created after the environment
    // variable is set, and reads it.
    glfwTerminate();
    setenv("force_gl_names_reuse", "true", 1);
    // Exit codes: 2 for no context, 3 for no name reuse, 1 for the program deleted, 0 for the
    // program alive. The parent accepts only 0.
    if (!gltest::ensureContext()) return 2;
    auto failed = ShaderProgram::create();
    const GLuint oldName = failed->getId();
    failed->attachShader(GL_FRAGMENT_SHADER, a.c_str());
    failed->attachShader(GL_FRAGMENT_SHADER, b.c_str());
    failed->link();
    auto composite = ShaderProgram::createHdrComposite();
    // Without reuse the two programs have different names and the case cannot be shown; returning
    // 3 fails the parent's expectation.
    if (composite->getId() != oldName) return 3; // no reuse: the case cannot be shown here
    failed.reset();
    const bool alive = glIsProgram(composite->getId()) == GL_TRUE;
    std::cerr << (alive ? "alive" : "deleted") << std::endl;
    return alive ? 0 : 1;
}

// A suite name ending in DeathTest makes Google Test run these tests before the others.
class ShaderProgramDeathTest : public GlTest {};

TEST_F(ShaderProgramDeathTest, AFailedProgramNeverDeletesTheProgramThatReusedItsName) {
    // The threadsafe style re-runs the test binary for the child, so the child starts from a fresh
    // process rather than a fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto dir = std::filesystem::temp_directory_path() / "klav_name_reuse";
    std::filesystem::create_directories(dir);
    const std::string a = (dir / "a.glsl").string();
    const std::string b = (dir / "b.glsl").string();
    std::ofstream(a) << "#version 430 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    std::ofstream(b) << "#version 430 core\nout vec4 c;\nvoid main() { c = vec4(0.0); }\n";
    // `_Exit` ends the child at once with the returned code, running no destructors or exit
    // handlers. The child's stderr must contain "alive".
    EXPECT_EXIT(std::_Exit(destroyFailedProgramUnderNameReuse(a, b)), testing::ExitedWithCode(0), "alive");
    std::filesystem::remove_all(dir);
}

// `attachShader` prints the unreadable path and exits with code 1. The relative path is resolved
// from the working folder.
TEST_F(ShaderProgramDeathTest, UnreadableSourceEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto program = ShaderProgram::create();
            program->attachShader(GL_VERTEX_SHADER, "assets/no_such_shader.glsl");
        },
        testing::ExitedWithCode(1), "Could not read assets/no_such_shader.glsl\n");
}

} // namespace
