#include "core/World.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <btBulletDynamicsCommon.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "core/EntityBuilder.h"
#include "core/FrameTiming.h"
#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/Window.h"
#include "render/Camera.h"
#include "render/GlContext.h"
#include "render/Hud.h"
#include "render/Material.h"
#include "render/Model.h"
#include "render/ParticleSystem.h"
#include "render/ShaderProgram.h"

namespace {

int clampToInt(std::int64_t value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// Truncation toward zero that stays defined for values an int cannot hold.
int truncateToInt(double value) {
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

// Each overlay gets a copy of its component; an entity whose model is not an overlay (a
// script can hand a HudComponent to any entity) is passed over.
void updateOverlays(ecs::Registry& registry, bool gameOver) {
    for (ecs::Entity entity : registry.view<RenderComponent, HudComponent>()) {
        if (auto* hud = dynamic_cast<Hud*>(registry.get<RenderComponent>(entity).model))
            hud->update(registry.get<HudComponent>(entity), gameOver);
    }
}

} // namespace

World& World::instance() {
    static World world;
    return world;
}

World::World() { registry.emplace<TimeComponent>(registry.create(), TimeComponent{}); }

World::~World() = default;

ecs::Registry& World::getRegistry() { return registry; }

ModelCache& World::getModelCache() { return modelCache; }

Camera* World::getCamera() { return camera.get(); }

void World::setCamera(std::unique_ptr<Camera> newCamera) { camera = std::move(newCamera); }

SettingsComponent World::getSettings() {
    for (ecs::Entity entity : registry.view<SettingsComponent>()) return registry.get<SettingsComponent>(entity);
    return SettingsComponent{};
}

TimeComponent World::getTime() {
    for (ecs::Entity entity : registry.view<TimeComponent>()) return registry.get<TimeComponent>(entity);
    return TimeComponent{};
}

std::vector<DirectionalLight> World::getDirectionalLights() { return directionalLights; }

std::vector<PointLight> World::getPointLights() { return pointLights; }

std::vector<SpotLight> World::getSpotLights() { return {spotLights.begin(), spotLights.end()}; }

void World::addDirectionalLight(DirectionalLight light) { directionalLights.push_back(light); }

void World::addPointLight(PointLight light) { pointLights.push_back(light); }

SpotLight* World::addSpotLight(SpotLight light) {
    spotLights.push_back(light);
    return &spotLights.back();
}

void World::retireShadowMaps() {
    for (SpotLight& light : spotLights) {
        if (!light.castsShadow) continue;
        if (glfwGetCurrentContext() != nullptr) {
            glDeleteFramebuffers(1, &light.shadowFramebuffer);
            glDeleteTextures(1, &light.shadowDepthTexture);
        }
        light.shadowFramebuffer = light.shadowDepthTexture = 0;
        light.castsShadow = false;
    }
}

std::unique_ptr<EntityBuilder> World::createEntity(Model* model) {
    auto builder = std::make_unique<EntityBuilder>(&registry);
    builder->render(model);
    return builder;
}

bool World::damage(ecs::Entity entity, int amount) {
    if (!registry.valid(entity)) return false;
    auto* health = registry.try_get<HealthComponent>(entity);
    if (!health) return false;
    if (health->health > 0 && !health->invincible) {
        // Saturate: a script may heal or hit by any amount.
        health->health = clampToInt(static_cast<std::int64_t>(health->health) - amount);
        if (health->health <= 0) {
            health->destroyed = true;
            return true;
        }
    }
    return false;
}

void World::destroyEntity(ecs::Entity entity) {
    if (!registry.valid(entity)) return;

    const auto* score = registry.try_get<ScoreComponent>(entity);
    const bool scores = score != nullptr;
    const int points = scores ? score->score : 0;
    if (scores) {
        if (const auto* location = registry.try_get<LocationComponent>(entity)) {
            const glm::mat4 where = location->globalTransform; // the builder below may move the storage
            const std::int64_t size = std::llabs(static_cast<long long>(points));
            Model* explosion = modelCache.createExplosion(clampToInt(size * 100), static_cast<int>(size / 2));
            if (explosion) EntityBuilder(&registry).render(explosion).location(where).build();
        }
    }

    // The body is freed here; the component holds no pointer to it afterwards.
    if (auto* physics = registry.try_get<PhysicsComponent>(entity); physics && physics->actor) {
        PhysicsCore::instance().removeActor(physics->actor);
        physics->actor = nullptr;
    }

    if (scores) {
        for (ecs::Entity player : registry.view<PlayerComponent>()) {
            auto& component = registry.get<PlayerComponent>(player);
            component.score = clampToInt(static_cast<std::int64_t>(component.score) + points);
        }
    }

    registry.destroy(entity);
}

void World::removeDeadEntities() {
    // Collected first: destroying may add entities (explosions) while we look.
    std::vector<ecs::Entity> doomed;
    for (ecs::Entity entity : registry.view<HealthComponent>())
        if (registry.get<HealthComponent>(entity).destroyed) doomed.push_back(entity);
    for (ecs::Entity entity : doomed) destroyEntity(entity);

    doomed.clear();
    for (ecs::Entity entity : registry.view<ArtifactComponent>())
        if (registry.get<ArtifactComponent>(entity).uses < 1) doomed.push_back(entity);
    for (ecs::Entity entity : doomed) destroyEntity(entity);
}

void World::clearLevel() {
    registry.clear();
    // Bodies go before the models: in Bullet a body refers to its model's shape, so the shape
    // must outlive it.
    PhysicsCore::instance().removeAllActors();
    modelCache.clear();
    registry.emplace<TimeComponent>(registry.create(), TimeComponent{});
}

bool World::allModelsReady() {
    for (ecs::Entity entity : registry.view<RenderComponent>()) {
        Model* model = registry.get<RenderComponent>(entity).model;
        if (model && !model->allProgramsLinked()) return false;
    }
    return true;
}

void World::updateLights(bool directional, bool spot, bool point) {
    for (ecs::Entity entity : registry.view<RenderComponent>()) {
        Model* model = registry.get<RenderComponent>(entity).model;
        if (model) model->updateLights(directional, spot, point);
    }
}

void World::update(bool stepped, bool gameOver) {
    if (stepped) {
        PhysicsCore::instance().fetchResults();
        // A level an effect asked for is built only now that no report refers to a body
        // (inside a frame, once the frame is over).
        runDeferredLevelLoad();
        syncPhysics();
        updateHud();
        removeDeadEntities();
        updateOverlays(registry, gameOver);
    } else if (gameOver) {
        // So that the overlay shows the end text the win or loss check wrote.
        updateOverlays(registry, gameOver);
    }
    // Collected first: destroying changes the storage the view walks.
    std::vector<ecs::Entity> finished;
    for (ecs::Entity entity : registry.view<RenderComponent>()) {
        const Model* model = registry.get<RenderComponent>(entity).model;
        const auto* particles = model ? dynamic_cast<const ParticleSystem*>(model->getMesh()) : nullptr;
        if (particles && particles->isFinished()) finished.push_back(entity);
    }
    for (ecs::Entity entity : finished) destroyEntity(entity);
}

void World::syncPhysics() {
    bool lightMoved = false;
    const PhysicsCore& physics = PhysicsCore::instance();
    for (ecs::Entity entity : registry.view<LocationComponent, PhysicsComponent>()) {
        btRigidBody* body = registry.get<PhysicsComponent>(entity).actor;
        // A script can leave a removed, freed body's handle in a component.
        if (!physics.isLive(body)) continue;
        const btTransform& pose = body->getWorldTransform();
        const btQuaternion q = pose.getRotation();
        const btVector3& p = pose.getOrigin();
        glm::mat4 m = glm::mat4_cast(glm::quat(q.w(), q.x(), q.y(), q.z()));
        m[3] = glm::vec4(p.x(), p.y(), p.z(), 1.0f);
        registry.get<LocationComponent>(entity).globalTransform = m;

        const auto* render = registry.try_get<RenderComponent>(entity);
        if (!render || !render->model) continue;
        const glm::mat3 normalMatrix = glm::mat3(glm::transpose(glm::inverse(m)));
        for (SpotLight* light : render->model->lights) {
            if (!light) continue;
            glm::vec4 position = m * glm::vec4(light->localPosition, 1.0f);
            if (position.w != 0.0f) position /= position.w;
            light->position = glm::vec3(position);
            const glm::vec3 direction = normalMatrix * light->localDirection;
            // A zero direction stays zero rather than becoming NaN.
            light->direction = glm::length(direction) > 0.0f ? glm::normalize(direction) : direction;
            if (camera) {
                const glm::mat4 projection = camera->makeProjection(light->outerConeAngle, camera->nearPlane,
                                                                    camera->farPlane, camera->getAspect());
                const glm::mat4 view = glm::lookAt(light->position, light->position + 5.0f * light->direction,
                                                   glm::vec3(0.0f, 1.0f, 0.0f));
                light->lightSpaceMatrix = projection * view;
            }
            lightMoved = true;
        }
    }
    if (lightMoved) updateLights(false, true, false);
}

void World::updateHud() {
    for (ecs::Entity entity : registry.view<LocationComponent, PlayerComponent, HealthComponent, WeaponsComponent>()) {
        const auto& player = registry.get<PlayerComponent>(entity);
        if (camera && camera->followedPlayer == player.playerNumber) {
            camera->target = registry.get<LocationComponent>(entity).globalTransform;
            camera->dirty = true;
        }
        const auto& weapons = registry.get<WeaponsComponent>(entity).weapons;
        for (ecs::Entity overlay : registry.view<HudComponent>()) {
            auto& hud = registry.get<HudComponent>(overlay);
            if (hud.forPlayer != player.playerNumber) continue;
            hud.score = scoreLabel + std::to_string(player.score);
            for (const Weapon& weapon : weapons)
                if (weapon.active) hud.ammo = ammoLabel + (weapon.ammo < 0 ? "Inf" : std::to_string(weapon.ammo));
        }
    }
}

void World::updateTime() { updateTime(glfwGetTime()); }

void World::updateTime(double now) {
    float rate = 0.0f;
    for (ecs::Entity entity : registry.view<TimeComponent>()) {
        auto& time = registry.get<TimeComponent>(entity);
        const double delta = now - static_cast<double>(time.elapsedTimeTotal);
        rate = static_cast<float>(1.0 / delta);
        time.elapsedTimeSinceLastFrame = static_cast<float>(delta);
        time.elapsedTimeTotal = static_cast<float>(now);
    }
    const std::string fps = fpsLabel + std::to_string(truncateToInt(rate));
    for (ecs::Entity overlay : registry.view<HudComponent>()) registry.get<HudComponent>(overlay).fps = fps;
}

void World::toggleBloom() {
    bloom = !bloom;
    std::cout << "Bloom is now " << (bloom ? "enabled" : "disabled") << std::endl;
}

void World::toggleFrustumCulling() {
    frustumCulling = !frustumCulling;
    std::cout << "View Frustum Culling is now " << (frustumCulling ? "enabled" : "disabled") << std::endl;
}

namespace {

// Full-screen quad of the composite: positions, texture coordinates, strip indices.
constexpr float quadPositions[] = {-1.0f, 1.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f, -1.0f, 0.0f};
constexpr float quadTexCoords[] = {0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f};
constexpr GLuint quadIndices[] = {0, 1, 2, 3};

constexpr int bloomPasses = 10;

} // namespace

ShaderProgram* hdrCompositeProgram() {
    static ContextBound<ShaderProgram> program(&ShaderProgram::createHdrComposite);
    return program.get();
}

namespace {

ShaderProgram* blurProgram() {
    static ContextBound<ShaderProgram> program(&ShaderProgram::createBlur);
    return program.get();
}

ShaderProgram* bloomTilesProgram() {
    static ContextBound<ShaderProgram> program(&ShaderProgram::createBloomTiles);
    return program.get();
}

// Texels a side of the tiles in the map of the bright parts (tileSize in
// assets/fragment_bloom_tiles.glsl).
constexpr int bloomTileSize = 8;
// How far, along each axis, the ten passes together carry a bright texel: five passes each
// way, four texels a pass.
constexpr int bloomReach = 20;

// A rectangle of pixels, lower left corner and size.
struct PixelBox {
    GLint x = 0, y = 0;
    GLsizei width = 0, height = 0;
};

// Which tiles of the bright parts bloom, one texel per tile, read back to bound where the
// blur has work: everything farther from a bright texel than the passes reach stays black.
// Remade when the bright parts change size.
class BloomTiles {
public:
    static std::unique_ptr<BloomTiles> create() { return std::make_unique<BloomTiles>(); }
    BloomTiles() = default;
    ~BloomTiles() {
        if (texture == 0) return;
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &texture);
    }
    BloomTiles(const BloomTiles&) = delete;
    BloomTiles& operator=(const BloomTiles&) = delete;
    void abandon() {
        framebuffer = texture = 0;
        width = height = 0;
    }

    // The box of the window holding every texel that any of the passes over `image` can make
    // other than black, the passes drawing `image` onto `viewport`. Leaves the tiles'
    // framebuffer bound and the viewport at the tiles' size.
    PixelBox reach(GLuint image, const GLint viewport[4], ShaderProgram* program, World& world) {
        GLint imageWidth = 0, imageHeight = 0;
        glBindTexture(GL_TEXTURE_2D, image);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &imageWidth);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &imageHeight);
        if (imageWidth <= 0 || imageHeight <= 0) return {};
        fit((imageWidth + bloomTileSize - 1) / bloomTileSize, (imageHeight + bloomTileSize - 1) / bloomTileSize);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, width, height);
        world.renderQuad(program, image, 0);

        bright.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        GLint alignment = 4;
        glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RED, GL_UNSIGNED_BYTE, bright.data());
        glPixelStorei(GL_PACK_ALIGNMENT, alignment);
        int left = width, right = -1, bottom = height, top = -1;
        for (int y = 0; y < height; ++y) {
            const unsigned char* row = bright.data() + static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
            for (int x = 0; x < width; ++x) {
                if (row[x] == 0) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::min(bottom, y);
                top = std::max(top, y);
            }
        }
        if (right < 0) return {};
        // In texels of the image, then in pixels of the viewport, rounded outwards.
        const std::int64_t x0 = std::max(left * bloomTileSize - bloomReach, 0);
        const std::int64_t y0 = std::max(bottom * bloomTileSize - bloomReach, 0);
        const std::int64_t x1 = std::min((right + 1) * bloomTileSize + bloomReach, imageWidth);
        const std::int64_t y1 = std::min((top + 1) * bloomTileSize + bloomReach, imageHeight);
        const std::int64_t w = std::max(viewport[2], 0), h = std::max(viewport[3], 0);
        const GLint left0 = viewport[0] + clampToInt(x0 * w / imageWidth);
        const GLint bottom0 = viewport[1] + clampToInt(y0 * h / imageHeight);
        const GLint right1 = viewport[0] + clampToInt((x1 * w + imageWidth - 1) / imageWidth);
        const GLint top1 = viewport[1] + clampToInt((y1 * h + imageHeight - 1) / imageHeight);
        return {left0, bottom0, right1 - left0, top1 - bottom0};
    }

private:
    void fit(int w, int h) {
        if (w == width && h == height) return;
        if (texture == 0) {
            glGenFramebuffers(1, &framebuffer);
            glGenTextures(1, &texture);
        }
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        width = w;
        height = h;
    }

    GLuint framebuffer = 0;
    GLuint texture = 0;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bright;
};

BloomTiles* bloomTiles() {
    static ContextBound<BloomTiles> tiles(&BloomTiles::create);
    return tiles.get();
}

// F1's wireframe is for the scene; the overlay and the full-screen passes always fill.
class FillWhileAlive {
public:
    FillWhileAlive() {
        glGetIntegerv(GL_POLYGON_MODE, mode);
        if (mode[0] != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    }
    ~FillWhileAlive() {
        if (mode[0] != GL_FILL) glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(mode[0]));
    }
    FillWhileAlive(const FillWhileAlive&) = delete;
    FillWhileAlive& operator=(const FillWhileAlive&) = delete;

private:
    GLint mode[2] = {GL_FILL, GL_FILL};
};

} // namespace

void World::render() {
    int count = 0;
    beginFramePhase(FramePhase::Shadow);
    renderShadowPass(count);

    beginFramePhase(FramePhase::Scene);
    // Without a camera there is nothing to cull against; draw untransformed.
    const glm::mat4 viewProjection = camera ? camera->getViewProjection() : glm::mat4(1.0f);
    collectPassDraws(registry.view<RenderComponent, LocationComponent>(ecs::exclude<HudComponent>));
    stepParticleSystemsOf(passDraws);

    Window& window = Window::instance();
    glBindFramebuffer(GL_FRAMEBUFFER, window.hdrFramebuffer);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The background is no bright part: translucent objects would blend its red into the
    // bloom and the vessel would glow through them.
    const GLfloat notBright[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    glClearBufferfv(GL_COLOR, 1, notBright);

    for (const PassDraw& draw : passDraws) {
        draw.model->draw(draw.location, viewProjection, RenderPass::Color);
        ++count;
    }

    beginFramePhase(FramePhase::Overlay);
    const FillWhileAlive fill;
    for (ecs::Entity entity : registry.view<RenderComponent, LocationComponent, HudComponent>()) {
        Model* model = registry.get<RenderComponent>(entity).model;
        if (!model || !registry.get<HudComponent>(entity).visible) continue;
        model->draw(registry.get<LocationComponent>(entity).globalTransform, viewProjection, RenderPass::Color);
    }

    beginFramePhase(FramePhase::Bloom);
    ShaderProgram* composite = hdrCompositeProgram();
    if (composite) composite->setInt(UniformLocation::Toggle, bloom ? 1 : 0);

    GLuint bloomTexture = 0;
    if (bloom) {
        if (ShaderProgram* blur = blurProgram()) {
            // Full-screen passes replace what they draw over; blending would only read it.
            const bool blending = glIsEnabled(GL_BLEND) == GL_TRUE;
            if (blending) glDisable(GL_BLEND);
            const bool scissoring = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
            if (scissoring) glDisable(GL_SCISSOR_TEST);
            GLint viewport[4] = {0, 0, 0, 0};
            glGetIntegerv(GL_VIEWPORT, viewport);
            GLint scissor[4] = {0, 0, 0, 0};
            glGetIntegerv(GL_SCISSOR_BOX, scissor);

            GLuint input = window.hdrColorBuffers[1];
            // Without the map of bright tiles the passes cover every texel: the same result,
            // more slowly.
            ShaderProgram* tilesProgram = bloomTilesProgram();
            BloomTiles* tiles = bloomTiles();
            const bool bounded = tilesProgram && tilesProgram->isLinked() && tiles;
            PixelBox work;
            if (bounded) {
                work = tiles->reach(input, viewport, tilesProgram, *this);
                glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
                // The passes leave what lies outside the box as it is: black, from here. The
                // target of the first pass last, so that it stays bound for it.
                const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
                for (GLuint framebuffer : {window.pingPongFramebuffers[1], window.pingPongFramebuffers[0]}) {
                    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
                    glClearBufferfv(GL_COLOR, 0, black);
                }
                glScissor(work.x, work.y, work.width, work.height);
                glEnable(GL_SCISSOR_TEST);
            }

            blur->use();
            int horizontal = 1;
            // Alternate the two blur directions, each pass reading what the one before wrote.
            for (int pass = 0; pass < bloomPasses; ++pass) {
                blur->setInt(UniformLocation::Toggle, horizontal);
                horizontal = 1 - horizontal;
                glBindFramebuffer(GL_FRAMEBUFFER, window.pingPongFramebuffers[horizontal]);
                renderQuad(blur, input, 0);
                input = window.pingPongColorBuffers[horizontal];
            }
            bloomTexture = window.pingPongColorBuffers[1];

            glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
            if (scissoring)
                glEnable(GL_SCISSOR_TEST);
            else if (bounded)
                glDisable(GL_SCISSOR_TEST);
            if (blending) glEnable(GL_BLEND);
        }
    }

    beginFramePhase(FramePhase::Composite);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (composite) renderQuad(composite, window.hdrColorBuffers[0], bloomTexture);

    // Nothing of this frame's targets stays bound where the next frame's draws could sample
    // them while rendering into them.
    for (GLenum unit :
         {GLenum(GL_TEXTURE1), GL_TEXTURE0 + static_cast<GLenum>(shadowMapTextureUnit), GLenum(GL_TEXTURE0)}) {
        glActiveTexture(unit);
        glBindTexture(GL_TEXTURE_2D, 0);
    }

    const std::string objectsDrawn = objectsDrawnLabel + std::to_string(count);
    for (ecs::Entity overlay : registry.view<HudComponent>())
        registry.get<HudComponent>(overlay).objectsDrawn = objectsDrawn;
}

void World::renderShadowPass(int& count) {
    const std::vector<SpotLight> lights = getSpotLights();
    const SpotLight* caster = nullptr;
    for (const SpotLight& light : lights) {
        if (light.castsShadow) {
            caster = &light;
            break;
        }
    }
    if (!caster) return;

    // The player's vessel casts no shadow; culling is the camera's, not the light's.
    collectPassDraws(registry.view<RenderComponent, LocationComponent>(ecs::exclude<HudComponent, PlayerComponent>));
    stepParticleSystemsOf(passDraws);

    glBindFramebuffer(GL_FRAMEBUFFER, caster->shadowFramebuffer);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_DEPTH_BUFFER_BIT);
    for (const PassDraw& draw : passDraws) {
        draw.model->draw(draw.location, caster->lightSpaceMatrix, RenderPass::Depth);
        ++count;
    }
}

template <typename View>
void World::collectPassDraws(View view) {
    passDraws.clear();
    for (ecs::Entity entity : view) {
        Model* model = registry.get<RenderComponent>(entity).model;
        if (!model) continue;
        const glm::mat4 location = registry.get<LocationComponent>(entity).globalTransform;
        // Culling is the camera's in every pass.
        if (frustumCulling && camera && !camera->isVisible(*model, location)) continue;
        passDraws.push_back({model, location});
    }
}

void World::stepParticleSystemsOf(const std::vector<PassDraw>& draws) {
    std::vector<ParticleSystem*> systems;
    for (const PassDraw& draw : draws) {
        if (auto* system = dynamic_cast<ParticleSystem*>(draw.model->getMesh())) systems.push_back(system);
    }
    if (!systems.empty()) ParticleSystem::stepTogether(systems);
}

void World::renderQuad(ShaderProgram* program, GLuint firstTexture, GLuint secondTexture) {
    program->use();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, firstTexture);
    program->setInt(static_cast<GLint>(UniformLocation::Textures), 0);
    if (secondTexture != 0) {
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, secondTexture);
        program->setInt(static_cast<GLint>(UniformLocation::Textures) + 1, 1);
    }

    // The quad's names belong to the context they were made in; in another one they name
    // nothing, or someone else's objects.
    const std::uint64_t context = currentGlContext();
    if (quadVao != 0 && quadContext != context) {
        quadVao = 0;
        for (GLuint& buffer : quadBuffers) buffer = 0;
    }
    if (quadVao == 0) {
        quadContext = context;
        glGenVertexArrays(1, &quadVao);
        glGenBuffers(4, quadBuffers);
        glBindVertexArray(quadVao);
        glBindBuffer(GL_ARRAY_BUFFER, quadBuffers[0]);
        glBufferData(GL_ARRAY_BUFFER, sizeof quadPositions, quadPositions, GL_STATIC_DRAW);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, quadBuffers[1]);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof quadIndices, quadIndices, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, quadBuffers[3]);
        glBufferData(GL_ARRAY_BUFFER, sizeof quadTexCoords, quadTexCoords, GL_STATIC_DRAW);
        glVertexAttribPointer(3, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
        glEnableVertexAttribArray(3);
    }

    glBindVertexArray(quadVao);
    glDrawElements(GL_TRIANGLE_STRIP, 4, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
}
