#pragma once
// Owner of every Model of the game. Models are looked up by id or made one per request
// (explosions, particle-cannon shots); the returned pointers stay valid until clear().
#include <map>
#include <vector>

class Model;

class ModelCache {
public:
    ModelCache() = default;
    ~ModelCache();
    ModelCache(const ModelCache&) = delete;
    ModelCache& operator=(const ModelCache&) = delete;

    // Deletes every model the cache owns, keyed ones in key order first.
    void clear();

    // A new explosion model kept by the cache. Null until particle systems exist; callers
    // then leave the explosion out.
    Model* createExplosion(int particleCount, int speed);

private:
    std::map<int, Model*> models;
    std::vector<Model*> unkeyedModels;
};
