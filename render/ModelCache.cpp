#include "render/ModelCache.h"

#include "components/Components.h"
#include "render/Hud.h"
#include "render/Model.h"

ModelCache::~ModelCache() { clear(); }

void ModelCache::clear() {
    for (auto& entry : models) delete entry.second;
    models.clear();
    for (Model* model : unkeyedModels) delete model;
    unkeyedModels.clear();
}

// Models are not made yet: every getter hands out null, which callers must already expect
// from a model file that fails to import.
Model* ModelCache::getVessel() { return nullptr; }
Model* ModelCache::getRedBloodCell() { return nullptr; }
Model* ModelCache::getLargeVirus() { return nullptr; }
Model* ModelCache::getSmallVirus() { return nullptr; }
Model* ModelCache::getTinfoilHat() { return nullptr; }
Model* ModelCache::getHealthSphere() { return nullptr; }
Model* ModelCache::getBannerCube() { return nullptr; }
Model* ModelCache::getTorus() { return nullptr; }

Hud* ModelCache::getHud() {
    Model*& entry = models[static_cast<int>(ModelId::Hud)];
    if (entry == nullptr) entry = Hud::create();
    return static_cast<Hud*>(entry);
}

Model* ModelCache::getWeaponModel(const WeaponTemplate& /*weaponTemplate*/, glm::vec3 /*direction*/) { return nullptr; }

Model* ModelCache::createExplosion(int /*particleCount*/, int /*speed*/) { return nullptr; }

Model* ModelCache::createParticleCannon(glm::vec3 /*direction*/) { return nullptr; }
