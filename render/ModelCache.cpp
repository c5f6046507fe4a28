#include "render/ModelCache.h"

#include "render/Model.h"

ModelCache::~ModelCache() { clear(); }

void ModelCache::clear() {
    for (auto& entry : models) delete entry.second;
    models.clear();
    for (Model* model : unkeyedModels) delete model;
    unkeyedModels.clear();
}

Model* ModelCache::createExplosion(int /*particleCount*/, int /*speed*/) {
    // No particle systems yet, so no explosion model to hand out.
    return nullptr;
}
