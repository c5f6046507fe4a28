/*
 * Reads a level's JSON and checks it against a schema, then empties the world and rebuilds it:
 * obstacles, artifacts, enemies, the player with its headlight, the HUD overlay, lights, the
 * ground plane and a floor. A request that comes while a LevelLoadDeferral lives or physics is
 * delivering contacts is queued in pendingLoads, and runDeferredLevelLoad runs the queue in order.
 * Object kinds come from fixed tables that pair a type name with a ModelCache getter and numbers
 * for health, damage and score. The helpers that read values fall back to defaults for anything
 * missing or malformed.
 */
#include "core/LevelLoader.h"

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cfloat>
#include <cstddef>
#include <iostream>
#include <random>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "core/EntityBuilder.h"
#include "core/FileRead.h"
#include "core/PhysicsCore.h"
#include "core/PlayerControls.h"
#include "core/World.h"
#include "render/GlyphCache.h"
#include "render/Hud.h"
#include "render/Model.h"
#include "render/ModelCache.h"

namespace {

using rapidjson::SizeType;
using rapidjson::Value;

const std::string levelFolder = "assets/levels/";

// A file that cannot be opened or read, a folder or a FIFO among them, reads as empty.
std::string readWholeFile(const std::string& path) {
    std::string text;
    readRegularFile(path, text);
    return text;
}

// A missing member, or a parent that is no object, yields one static null Value, so callers can
// chain lookups without checking for absence.
const Value& memberOrNull(const Value& object, const char* key) {
    static const Value null;
    const Value* found = findMember(object, key);
    return found ? *found : null;
}

// An empty list when the value is no array.
std::vector<const Value*> elementsOf(const Value& list) {
    std::vector<const Value*> elements;
    if (!list.IsArray()) return elements;
    for (const Value& element : list.GetArray()) elements.push_back(&element);
    return elements;
}

// Doubles beyond float range are pinned to the largest float instead of being cast; a NaN fails
// both tests and is cast as it is.
float toFloat(double value) {
    if (value > FLT_MAX) return FLT_MAX;
    if (value < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(value);
}

// The first count numbers of an array member; 0 for whatever is missing or no number.
template <int count>
glm::vec<count, float> readNumbers(const Value& object, const char* key) {
    glm::vec<count, float> result(0.0f);
    const Value* list = findMember(object, key);
    if (!list || !list->IsArray()) return result;
    // Stops at count or at the array's length, whichever is smaller: reading 3 numbers from [1,
    // "a"] gives (1, 0, 0).
    for (SizeType i = 0; i < static_cast<SizeType>(count) && i < list->Size(); ++i)
        if ((*list)[i].IsNumber()) result[static_cast<int>(i)] = toFloat((*list)[i].GetDouble());
    return result;
}

// A request kept for later; schema is held by address, so the object it points at must outlive the
// request.
struct PendingLoad {
    std::string name;
    const LevelSchema* schema;
};
std::vector<PendingLoad> pendingLoads;
// Counts the live LevelLoadDeferral objects, so nested deferrals each add one.
int deferralDepth = 0;

// Building a level empties the world, so any live deferral or a contact delivery in progress holds
// every load back.
bool loadsMustWait() { return deferralDepth > 0 || PhysicsCore::instance().isDelivering(); }

std::mt19937& spinGenerator() {
    static std::mt19937 generator; // default seed 5489, never reseeded
    return generator;
}

// The object kinds each list knows.
struct ObjectKind {
    const char* type;
    // A ModelCache member getter, called on the world's cache when the entity is made.
    Model* (ModelCache::*model)();
    int health;
    int damage;
    int score;
    bool armed; // enemies: a torpedo instead of counting as a target
};

const ObjectKind obstacleKinds[] = {
    {"red_blood_cell", &ModelCache::getRedBloodCell, 500, 100, -100, false},
};

// The two tinfoil kinds share a model and differ only in their numbers.
const ObjectKind enemyKinds[] = {
    {"virus_small", &ModelCache::getSmallVirus, 100, 100, 100, false},
    {"virus_large", &ModelCache::getLargeVirus, 200, 200, 200, false},
    {"tinfoil_goon", &ModelCache::getTinfoilHat, 200, 100, 300, true},
    {"tinfoil_boss", &ModelCache::getTinfoilHat, 1000, 500, 1000, true},
};

struct ArtifactKind {
    const char* type;
    Model* (ModelCache::*model)();
    int damage;
    const char* luaEffect;
};
// Only health_boost has a nonzero (negative) collision damage; the other two do none and carry a
// Lua call instead.
const ArtifactKind artifactKinds[] = {
    {"health_boost", &ModelCache::getHealthSphere, -500, ""},
    {"weapon_pcannon", &ModelCache::getBannerCube, 0, "addWeaponAmmoForEntity(2,10)"},
    {"invulnerability", &ModelCache::getTorus, 0, "godModeForEntity()"},
};

// Types are compared exactly; an unknown one gives null.
template <typename Kind, std::size_t count>
const Kind* findKind(const Kind (&kinds)[count], const std::string& type) {
    for (const Kind& kind : kinds)
        if (type == kind.type) return &kind;
    return nullptr;
}

// Obstacles and enemies collide only with the player and with projectiles.
const std::vector<CollisionClass> playerAndProjectile = {CollisionClass::Player, CollisionClass::Projectile};

void loadObstacles(const Value& level, World& world) {
    // An element with an unknown type is skipped and one without an id gets an empty name. The
    // health is the kind's own unless the level gives a valid one.
    for (const Value* element : elementsOf(memberOrNull(level, "obstacles"))) {
        const std::string id = getString(*element, "id");
        const std::string type = getString(*element, "type");
        const glm::mat4 m = transformMatrix(readTransform(memberOrNull(*element, "transform")));
        const ObjectKind* kind = findKind(obstacleKinds, type);
        if (!kind) continue;
        const int health = readHealth(*element, kind->health);
        const ecs::Entity entity = world.createEntity((world.getModelCache().*kind->model)())
                                       ->location(m)
                                       .name(id)
                                       .physics()
                                       .health(health)
                                       .collision(kind->damage, CollisionClass::Obstacle, playerAndProjectile)
                                       .score(kind->score)
                                       .build();
        // Every red blood cell turns.
        const glm::vec3 spin = nextSpin();
        // physics() gave the entity a PhysicsComponent, so get finds it; the spin is added to
        // whatever torque is already accumulated.
        glm::vec3& torque = world.getRegistry().get<PhysicsComponent>(entity).accumulatedTorque;
        torque += spin;
    }
}

void loadArtifacts(const Value& level, World& world) {
    for (const Value* element : elementsOf(memberOrNull(level, "artifacts"))) {
        const std::string id = getString(*element, "id");
        const std::string type = getString(*element, "type");
        const glm::mat4 m = transformMatrix(readTransform(memberOrNull(*element, "transform")));
        const ArtifactKind* kind = findKind(artifactKinds, type);
        if (!kind) continue;
        // Artifacts get no health or score and collide only with the player.
        world.createEntity((world.getModelCache().*kind->model)())
            ->artifact(std::string(kind->luaEffect))
            .location(m)
            .name(id)
            .physics()
            .collision(kind->damage, CollisionClass::Artifact, {CollisionClass::Player})
            .build();
    }
}

void loadEnemies(const Value& level, World& world) {
    for (const Value* element : elementsOf(memberOrNull(level, "enemies"))) {
        const std::string id = getString(*element, "id");
        const std::string type = getString(*element, "type");
        const glm::mat4 m = transformMatrix(readTransform(memberOrNull(*element, "transform")));
        const ObjectKind* kind = findKind(enemyKinds, type);
        if (!kind) continue;
        const int health = readHealth(*element, kind->health);
        // The builder is kept in a variable so that the armed test can add a weapon or mark a
        // target before build().
        std::unique_ptr<EntityBuilder> builder = world.createEntity((world.getModelCache().*kind->model)());
        builder->location(m)
            .name(id)
            .physics()
            .health(health)
            .collision(kind->damage, CollisionClass::Enemy, playerAndProjectile)
            .score(kind->score);
        if (kind->armed) {
            // The same Weapon value as the player's first slot.
            builder->weapons({Weapon{&weaponTemplates[0], -1, true}});
        } else {
            builder->target();
        }
        builder->build();
    }
}

void loadLights(const Value& level, World& world) {
    for (const Value* element : elementsOf(memberOrNull(level, "lights"))) {
        const std::string id = getString(*element, "id");
        const std::string type = getString(*element, "type");
        const glm::vec3 color = getVec3(*element, "color");
        const LevelTransform transform = readTransform(memberOrNull(*element, "transform"));
        // A directional light takes the transform's rotation, already in radians, as its direction
        // and is added before any attenuation is read.
        if (type == "directional") {
            world.addDirectionalLight(DirectionalLight{transform.rotation, color});
            continue;
        }
        // A point or spot light without attenuation is still added, with zero attenuation, after
        // the message. A light of any other type passes this check and is then dropped.
        glm::vec3 attenuation(0.0f);
        if (findMember(*element, "attenuation")) {
            attenuation = getVec3(*element, "attenuation");
        } else {
            std::cerr << "Light " << id << "missing required property attenuation";
        }
        if (type == "point") {
            world.addPointLight(PointLight{color, transform.location, attenuation});
        } else if (type == "spot") {
            // Unlike the transform's rotation, cone angles are taken exactly as written, with no
            // conversion from degrees; a missing cone gives 0 for both.
            const glm::vec2 cone = readNumbers<2>(*element, "cone");
            SpotLight light;
            light.color = color;
            light.position = transform.location;
            light.direction = transform.rotation;
            light.innerConeAngle = cone[0];
            light.outerConeAngle = cone[1];
            light.attenuation = attenuation;
            world.addSpotLight(light);
        }
    }
    // Called once after every light is added, also when the level has none.
    world.updateLights(true, true, true);
}

// The vessel's headlight with its depth-only shadow map of the window's size.
SpotLight makeHeadlight(glm::vec3 p, const SettingsComponent& settings) {
    SpotLight light;
    light.color = glm::vec3(20.0f);
    // Half a unit below the start position and three units ahead of it along z.
    light.position = glm::vec3(p.x, p.y - 0.5f, p.z + 3.0f);
    light.direction = glm::vec3(0.0f, -0.1f, 1.0f);
    light.innerConeAngle = 0.5890486f;
    light.outerConeAngle = 1.1780972f;
    light.attenuation = glm::vec3(0.4f, 0.15f, 0.01f);

    // Without a context (tools, tests, fuzzers) the light has no shadow map to draw into.
    if (glfwGetCurrentContext() == nullptr) return light;
    GLuint framebuffer = 0;
    GLuint texture = 0;
    glGenFramebuffers(1, &framebuffer);
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The depth map has the window's size from the settings copied before the level was cleared.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, settings.width, settings.height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    // With clamp-to-border, a lookup outside the map reads a depth of 1.0.
    const float border[] = {1.0f, 1.0f, 1.0f, 1.0f};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texture, 0);
    // The framebuffer has only a depth attachment, so neither drawing nor reading uses a colour
    // buffer.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
    // The default framebuffer is bound again so that later drawing goes to the screen.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);

    light.shadowFramebuffer = framebuffer;
    light.shadowDepthTexture = texture;
    light.castsShadow = true;
    return light;
}

void buildLevel(const std::string& name, const LevelSchema& schema) {
    rapidjson::Document level;
    // Whether parsing succeeded is not looked at: a failed parse leaves a null document, which the
    // checks below refuse. A missing file reads as empty text and fails to parse.
    parseLevelJson(readWholeFile(levelFolder + name + ".json"), level);

    if (!validateLevel(level, schema)) return;
    // A schema that lets anything through still gives no level without an object to read.
    if (!level.IsObject()) {
        std::cerr << "Invalid element: #\nType of error:   type\nSchema element:  #\n";
        return;
    }

    World& world = World::instance();
    ecs::Registry& registry = world.getRegistry();
    // Copied by value before clearLevel and put on a fresh entity afterwards, so the settings
    // outlast the clearing.
    const SettingsComponent settings = world.getSettings();

    world.clearLevel();
    registry.emplace<SettingsComponent>(registry.create(), settings);

    loadObstacles(level, world);
    loadArtifacts(level, world);
    loadEnemies(level, world);
    world.getModelCache().prepareParticleEffects();

    // A level without player_start puts the player at the origin.
    const glm::vec3 p = getVec3(memberOrNull(level, "player_start"), "location");
    Model* vessel = world.getModelCache().getVessel();
    // The player collides with every other class, holds both weapon slots and has no character
    // handler.
    world.createEntity(vessel)
        ->player()
        .name("Player")
        .location(p.x, p.y, p.z)
        .physics()
        .collision(1, CollisionClass::Player,
                   {CollisionClass::Artifact, CollisionClass::Enemy, CollisionClass::Obstacle,
                    CollisionClass::Projectile})
        .health(1000)
        .userInput(playerKeyCallback, playerMouseButtonCallback, playerScrollCallback, playerCursorCallback, nullptr)
        .weapons({Weapon{&weaponTemplates[0], -1, true}, Weapon{&weaponTemplates[1], 0, false}})
        .build();

    // The new vessel's headlight is the one that casts the shadow. An earlier level's stays
    // lit where that vessel was; its map would only take memory and, being first, the shadow.
    world.retireShadowMaps();
    // The pointer returned is what the vessel model carries, so the light moves with the model.
    SpotLight* headlight = world.addSpotLight(makeHeadlight(p, settings));
    // Without a vessel model the light stays where the vessel started.
    if (vessel) vessel->attachLight(headlight);

    GlyphCache::load();

    const ecs::Entity overlay = world.createEntity(world.getModelCache().getHud())
                                    ->location(0.0f, 0.0f, 0.0f)
                                    .hud(settings.height, settings.width)
                                    .userInput(consoleKeyCallback, nullptr, nullptr, nullptr, consoleCharCallback)
                                    .build();
    // The HUD's health text is written separately from the player's health(1000) above, so the two
    // must be kept equal by hand.
    registry.get<HudComponent>(overlay).health = healthLabel + "1000";

    loadLights(level, world);

    PhysicsCore::instance().addGroundPlane();

    // The floor is a banner cube flattened to 1000 by 0.1 by 1000. It has no PhysicsComponent, so
    // build() gives it no body; the ground plane added above is what collisions meet.
    world.createEntity(world.getModelCache().getBannerCube())
        ->location(glm::scale(glm::mat4(1.0f), glm::vec3(1000.0f, 0.1f, 1000.0f)))
        .name("Floor")
        .build();
}

// Read before main runs, so that no level is ever checked against anything else.
[[maybe_unused]] const LevelSchema& schemaAtStartUp = levelSchema();

} // namespace

void loadLevel(const std::string& name) { loadLevel(name, levelSchema()); }

void loadLevel(const std::string& name, const LevelSchema& schema) {
    if (loadsMustWait()) {
        // Requests queue in the order they arrive. Each is built on its own, so a later one that
        // validates replaces the earlier one's level.
        pendingLoads.push_back({name, &schema});
        return;
    }
    buildLevel(name, schema);
}

LevelLoadDeferral::LevelLoadDeferral() { ++deferralDepth; }

LevelLoadDeferral::~LevelLoadDeferral() { --deferralDepth; }

void runDeferredLevelLoad() {
    // The test is made again before each load, since a build can itself start a deferral. The
    // front is copied out before erase, which would invalidate a reference to it, and it is
    // removed before building so that a load queued during the build is found on a later turn.
    while (!pendingLoads.empty() && !loadsMustWait()) {
        const PendingLoad next = pendingLoads.front();
        pendingLoads.erase(pendingLoads.begin());
        buildLevel(next.name, *next.schema);
    }
}

bool levelLoadPending() { return !pendingLoads.empty(); }

const LevelSchema& levelSchema() {
    // Compiled on the first call, which schemaAtStartUp makes happen during static initialisation;
    // every later call returns the same object.
    static const std::unique_ptr<LevelSchema> schema = loadLevelSchema();
    return *schema;
}

std::string getString(const Value& object, const char* key) {
    const Value* value = findMember(object, key);
    if (!value || !value->IsString()) return "";
    return std::string(value->GetString());
}

glm::vec3 getVec3(const Value& object, const char* key) { return readNumbers<3>(object, key); }

LevelTransform readTransform(const Value& transform) {
    LevelTransform result;
    result.location = getVec3(transform, "location");
    // Degrees in the file become radians here. scale is read only when present, because getVec3
    // would give 0 for a missing one where the default is 1.
    result.rotation = getVec3(transform, "rotation") * 0.017453292f;
    if (findMember(transform, "scale")) result.scale = getVec3(transform, "scale");
    return result;
}

glm::mat4 transformMatrix(const LevelTransform& transform) {
    const glm::mat4 identity(1.0f);
    // Applied to a column vector, the scale acts first, then the x, y and z rotations, then the
    // translation.
    return glm::translate(identity, transform.location) *
           glm::rotate(identity, transform.rotation.z, glm::vec3(0.0f, 0.0f, 1.0f)) *
           glm::rotate(identity, transform.rotation.y, glm::vec3(0.0f, 1.0f, 0.0f)) *
           glm::rotate(identity, transform.rotation.x, glm::vec3(1.0f, 0.0f, 0.0f)) *
           glm::scale(identity, transform.scale);
}

int readHealth(const Value& object, int defaultHealth) {
    const Value* health = findMember(object, "health");
    // IsInt refuses any value an int cannot hold, so GetInt never truncates; 0, negatives, 1.5 and
    // 5e9 all give the default.
    if (health && health->IsInt() && health->GetInt() >= 1) return health->GetInt();
    return defaultHealth;
}

glm::vec3 nextSpin() {
    std::mt19937& generator = spinGenerator();
    // Two 32-bit outputs form one 64-bit fraction u that is mapped onto -5 to 5. For a = 0 and b =
    // 2^31, u = 2^63 / 2^64 = 0.5 and the component is -5 + 5 = 0.
    auto draw = [&generator] {
        const double a = static_cast<double>(generator());
        const double b = static_cast<double>(generator());
        const double u = (a + b * 4294967296.0) / 18446744073709551616.0;
        return static_cast<float>(-5.0 + 10.0 * u);
    };
    glm::vec3 spin;
    spin.z = draw();
    spin.y = draw();
    spin.x = draw();
    return spin;
}
