#include "render/ModelCache.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "components/Components.h"
#include "render/Hud.h"
#include "render/Material.h"
#include "render/Mesh.h"
#include "render/Model.h"
#include "render/ParticleSystem.h"

namespace {

const glm::mat4 identity(1.0f);
const glm::vec3 explosionColor(1.0f, 0.0f, 0.0f);
const glm::vec3 cannonColor(0.0f, 1.0f, 0.0f);

// Every model holds OpenGL objects; without a current context none can be made (OpenGL
// calls would jump through null entry points), so the request gives null instead.
bool canBuild() { return glfwGetCurrentContext() != nullptr; }

glm::mat4 scaled(float s) { return glm::scale(identity, glm::vec3(s)); }

// The scale first, the quarter turn about +y multiplied on its right.
glm::mat4 scaledAndTurned(float s) {
    return glm::rotate(scaled(s), glm::half_pi<float>(), glm::vec3(0.0f, 1.0f, 0.0f));
}

// The material list holds the built material twice; every mesh draws with the first.
Model* wrap(Mesh* mesh, const Material& material) {
    auto* model = new Model(mesh, identity, {material});
    model->addMaterial(material);
    return model;
}

// The look shared by explosions and cannon shots: a colour and the sprite texture. Made
// on first use and kept; its texture is uploaded at once, so that every copy draws with
// that one upload.
const Material& particleMaterial(std::unique_ptr<Material>& kept, glm::vec3 color) {
    if (!kept) {
        kept = std::make_unique<Material>();
        kept->setColor(color);
        kept->setPhong(0.1f, 0.7f, 0.3f, 8);
        kept->addTexture("assets/textures/FireSpot.dds");
        ShaderProgram* program = kept->getProgram();
        program->loadParticle();
        program->link();
        // The upload writes the sampler into the program in use; the caller's program and
        // unit 0 are put back.
        GLint previousProgram = 0;
        GLint previousTexture = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previousProgram);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
        program->use();
        kept->bind();
        glUseProgram(static_cast<GLuint>(previousProgram));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
    }
    return *kept;
}

} // namespace

ModelCache::ModelCache() = default;

ModelCache::~ModelCache() { clear(); }

void ModelCache::clear() {
    for (auto& entry : models) delete entry.second;
    models.clear();
    for (Model* model : unkeyedModels) delete model;
    unkeyedModels.clear();
    explosionMaterial.reset();
    cannonMaterial.reset();
    explosionCompute.reset();
    cannonCompute.reset();
}

namespace {

// A keyed request: the stored model, or a new one made now. A null result is stored too,
// so the next request tries again.
template <typename Make>
Model* keyed(std::map<int, Model*>& models, ModelId id, Make make) {
    Model*& entry = models[static_cast<int>(id)];
    if (entry == nullptr && canBuild()) entry = make();
    return entry;
}

} // namespace

Model* ModelCache::getVessel() {
    return keyed(models, ModelId::Vessel, [] { return Model::load("assets/models/sub3.fbx", scaled(0.01f)); });
}

Model* ModelCache::getRedBloodCell() {
    return keyed(models, ModelId::RedBloodCell, [] { return Model::load("assets/models/erythro.fbx", scaled(0.01f)); });
}

Model* ModelCache::getLargeVirus() {
    return keyed(models, ModelId::LargeVirus,
                 [] { return Model::load("assets/models/corona_virus_texture.fbx", scaled(0.075f)); });
}

Model* ModelCache::getSmallVirus() {
    return keyed(models, ModelId::SmallVirus,
                 [] { return Model::load("assets/models/Corona_LowPoly.fbx", scaled(0.05f)); });
}

Model* ModelCache::getTinfoilHat() {
    return keyed(models, ModelId::TinfoilHat,
                 [] { return Model::load("assets/models/Tinfoil_Hat_1.fbx", scaledAndTurned(0.15f)); });
}

Model* ModelCache::getHealthSphere() {
    return keyed(models, ModelId::HealthSphere, [] {
        Material material;
        material.setColor(glm::vec3(0.0f, 1.0f, 0.0f));
        material.setPhong(0.1f, 0.7f, 0.3f, 8);
        material.addTexture("assets/textures/Healz.dds");
        material.setOpacity(0.5f);
        material.getProgram()->loadPhong();
        material.getProgram()->link();
        return wrap(Sphere::create(1.0f, 64, 32), material);
    });
}

Model* ModelCache::getBannerCube() {
    return keyed(models, ModelId::BannerCube, [] {
        Material material;
        // Red 153, as it stands: not scaled into 0 to 1.
        material.setColor(glm::vec3(153.0f, 0.0f, 0.0f));
        material.setPhong(0.7f, 0.7f, 0.1f, 2);
        material.addTexture("assets/textures/blood_vessel_banner.dds");
        material.addTexture("assets/textures/blood_vessel_banner.dds");
        material.setCubeMap("assets/textures/cubemap/posx.dds", "assets/textures/cubemap/negx.dds",
                            "assets/textures/cubemap/posy.dds", "assets/textures/cubemap/negy.dds",
                            "assets/textures/cubemap/posz.dds", "assets/textures/cubemap/negz.dds");
        material.getProgram()->loadPhong();
        material.getProgram()->link();
        return wrap(Cuboid::create(1.0f, 1.0f, 1.0f), material);
    });
}

Model* ModelCache::getTorus() {
    return keyed(models, ModelId::Torus, [] {
        Material material;
        material.setColor(glm::vec3(1.0f, 0.1f, 0.6f));
        material.setPhong(0.05f, 0.8f, 0.5f, 5);
        material.getProgram()->loadGouraud();
        material.getProgram()->link();
        return wrap(Torus::create(1.0f, 0.25f, 32, 8), material);
    });
}

Hud* ModelCache::getHud() {
    Model*& entry = models[static_cast<int>(ModelId::Hud)];
    if (entry == nullptr) entry = Hud::create();
    return static_cast<Hud*>(entry);
}

Model* ModelCache::getWeaponModel(const WeaponTemplate& weaponTemplate, glm::vec3 direction) {
    switch (weaponTemplate.id) {
    case 1:
        return keyed(models, ModelId::Torpedo,
                     [] { return Model::load("assets/models/45-36AN.obj", scaledAndTurned(0.35f)); });
    case 2:
        return createParticleCannon(direction);
    default:
        return nullptr;
    }
}

void ModelCache::prepareParticleEffects() {
    if (!canBuild()) return;
    particleMaterial(explosionMaterial, explosionColor);
    particleMaterial(cannonMaterial, cannonColor);
    if (!explosionCompute) explosionCompute = Explosion::sharedProgram();
    if (!cannonCompute) cannonCompute = ParticleCannon::sharedProgram();
}

Model* ModelCache::createExplosion(int particleCount, int speed) {
    if (!canBuild()) return nullptr;
    const Material& material = particleMaterial(explosionMaterial, explosionColor);
    Model* model = wrap(Explosion::create(particleCount, speed), material);
    unkeyedModels.push_back(model);
    return model;
}

Model* ModelCache::createParticleCannon(glm::vec3 direction) {
    if (!canBuild()) return nullptr;
    const Material& material = particleMaterial(cannonMaterial, cannonColor);
    Model* model = wrap(ParticleCannon::create(direction, 40.0f), material);
    unkeyedModels.push_back(model);
    return model;
}
