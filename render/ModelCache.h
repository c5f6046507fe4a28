#pragma once
// Owner of every Model of the game. Models are looked up by id or made one per request
// (explosions, particle-cannon shots); the returned pointers stay valid until clear().
#include <map>
#include <memory>
#include <vector>

#include <glm/glm.hpp>

class Hud;
class Material;
class Model;
class ShaderProgram;
struct WeaponTemplate;

// Keys of the keyed models; 7 is not used.
enum class ModelId : int {
    Vessel = 0,
    RedBloodCell = 1,
    LargeVirus = 2,
    SmallVirus = 3,
    Torpedo = 4,
    TinfoilHat = 5,
    HealthSphere = 6,
    BannerCube = 8,
    Torus = 9,
    Hud = 10,
};

class ModelCache {
public:
    ModelCache();
    ~ModelCache();
    ModelCache(const ModelCache&) = delete;
    ModelCache& operator=(const ModelCache&) = delete;

    // Keyed models, made on the first request. Null when an imported file fails; the null
    // stays and the import is tried again on the next request.
    Model* getVessel();
    Model* getRedBloodCell();
    Model* getLargeVirus();
    Model* getSmallVirus();
    Model* getTinfoilHat();
    Model* getHealthSphere();
    Model* getBannerCube();
    Model* getTorus();
    Hud* getHud();

    // Torpedo (template 1): the shared torpedo model. Particle cannon (template 2): a new
    // shot pointing along direction. Any other template: null.
    Model* getWeaponModel(const WeaponTemplate& weaponTemplate, glm::vec3 direction);

    // New models, one per request, kept until clear().
    Model* createExplosion(int particleCount, int speed);
    Model* createParticleCannon(glm::vec3 direction);
    // Builds what every explosion and shot shares (their materials with the sprite texture
    // uploaded, and the compute programs) now, at the level's load, so that the frame of
    // the first explosion compiles and uploads nothing. Kept until clear().
    void prepareParticleEffects();

    // Deletes every model the cache owns, keyed ones in key order first.
    void clear();

    // What the cache holds (a keyed entry may be null), for inspection.
    const std::map<int, Model*>& getModels() const { return models; }
    const std::vector<Model*>& getUnkeyedModels() const { return unkeyedModels; }

private:
    std::map<int, Model*> models;
    std::vector<Model*> unkeyedModels;
    // The particle materials, built once a level and copied into every explosion or shot:
    // the copies share one compiled drawing program and one sprite image.
    std::unique_ptr<Material> explosionMaterial;
    std::unique_ptr<Material> cannonMaterial;
    // Held so that a level's later explosions do not build them again once the earlier
    // ones are gone.
    std::shared_ptr<ShaderProgram> explosionCompute;
    std::shared_ptr<ShaderProgram> cannonCompute;
};
