#pragma once
// The one game state of the process: registry, camera, model cache, light lists, the
// full-screen quad of the composite and the two rendering switches.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "components/Components.h"
#include "ecs/Registry.h"
#include "render/ModelCache.h"

// Same type as GLEW's; declared here so that this header does not fix the include order of
// the GL headers.
typedef unsigned int GLuint;

class Camera;
class EntityBuilder;
class Model;
class ShaderProgram;

class World {
public:
    static World& instance();

    World(const World&) = delete;
    World& operator=(const World&) = delete;

    ecs::Registry& getRegistry();
    ModelCache& getModelCache();
    Camera* getCamera();
    void setCamera(std::unique_ptr<Camera> camera);

    // Copies of the component of the first entity of its view; a default value when no
    // entity has one (scripts can remove them).
    SettingsComponent getSettings();
    TimeComponent getTime();

    std::vector<DirectionalLight> getDirectionalLights();
    std::vector<PointLight> getPointLights();
    std::vector<SpotLight> getSpotLights();
    void addDirectionalLight(DirectionalLight light);
    void addPointLight(PointLight light);
    // The returned record never moves: models keep pointers to it.
    SpotLight* addSpotLight(SpotLight light);
    // Every spot light stops casting a shadow and its shadow map is deleted; the records stay.
    void retireShadowMaps();

    // A builder whose entity already shows the model.
    std::unique_ptr<EntityBuilder> createEntity(Model* model);

    // True when this call destroyed the entity.
    bool damage(ecs::Entity entity, int amount);
    void destroyEntity(ecs::Entity entity);
    void removeDeadEntities();
    void clearLevel();

    bool allModelsReady();
    void updateLights(bool directional, bool spot, bool point);

    void update(bool stepped, bool gameOver);
    void syncPhysics();
    void updateHud();
    void updateTime();
    // The same with the clock reading `now` (seconds) in place of glfwGetTime().
    void updateTime(double now);

    void render();
    void renderShadowPass(int& count);
    void renderQuad(ShaderProgram* program, GLuint firstTexture, GLuint secondTexture);
    void toggleBloom();
    void toggleFrustumCulling();

private:
    // Tests that share one process start each case from an empty world and no lights.
    friend struct WorldTestAccess;

    World();
    ~World();

    GLuint quadVao = 0;
    GLuint quadBuffers[4] = {0, 0, 0, 0};
    std::uint64_t quadContext = 0; // the context the quad's names belong to
    ModelCache modelCache;
    ecs::Registry registry;
    std::unique_ptr<Camera> camera;
    std::vector<PointLight> pointLights;
    // A deque keeps its elements in place as it grows at the end.
    std::deque<SpotLight> spotLights;
    std::vector<DirectionalLight> directionalLights;
    bool frustumCulling = true;
    bool bloom = true;

    // What a pass draws, in its order, collected before it draws anything: the particle
    // systems among them step together first, so that the pass waits for the graphics card
    // once instead of once per effect.
    struct PassDraw {
        Model* model;
        glm::mat4 location;
    };
    std::vector<PassDraw> passDraws;
    // Fills passDraws with the models of `view` that the camera does not cull, in its order.
    template <typename View>
    void collectPassDraws(View view);
    void stepParticleSystemsOf(const std::vector<PassDraw>& draws);
};

// The composite program, created on the first call.
ShaderProgram* hdrCompositeProgram();
