#pragma once
// Builds the game world from a level file "assets/levels/<name>.json", after checking it
// against the level schema "assets/levels/level.schema.json" (read once before main runs).
// A level that does not parse or validate is reported on standard error and the world
// stays exactly as it was.
#include <memory>
#include <string>

#include <glm/glm.hpp>
#include <rapidjson/document.h>

#include "core/LevelSchema.h"

// "transform" of a level object; rotation already in radians.
struct LevelTransform {
    glm::vec3 location{0.0f};
    glm::vec3 rotation{0.0f};
    glm::vec3 scale{1.0f};
};

// Loads now, unless a frame, an input handler or the contact delivery is running: the World
// must not be emptied under them. Such a request is kept and carried out, in order with any
// others, by runDeferredLevelLoad at the end of the frame (or, when no frame runs, of the
// handler or of the physics fetch in World::update).
void loadLevel(const std::string& name);
// The same against another schema, which must outlive a kept request.
void loadLevel(const std::string& name, const LevelSchema& schema);

// While one of these lives, loads are kept instead of run.
class LevelLoadDeferral {
public:
    LevelLoadDeferral();
    ~LevelLoadDeferral();
    LevelLoadDeferral(const LevelLoadDeferral&) = delete;
    LevelLoadDeferral& operator=(const LevelLoadDeferral&) = delete;
};
// Carries out the kept loads, unless loads must still wait.
void runDeferredLevelLoad();
bool levelLoadPending();

// The process-wide schema every level is checked against (loadLevelSchema).
const LevelSchema& levelSchema();

// Member text when it is a string (up to its first NUL), else "".
std::string getString(const rapidjson::Value& object, const char* key);
// The member's first three elements when it is an array; anything missing or not a number
// reads as 0, and numbers beyond float range as the largest float.
glm::vec3 getVec3(const rapidjson::Value& object, const char* key);
// Takes a null or any other non-object value as the identity transform.
LevelTransform readTransform(const rapidjson::Value& transform);
// T x Rz x Ry x Rx x S, in floats.
glm::mat4 transformMatrix(const LevelTransform& transform);
// The starting health: "health" when it is an integer that an int holds and at least 1.
int readHealth(const rapidjson::Value& object, int defaultHealth);
// A red blood cell's spin, from the generator shared by every load: each component is
// -5 + 10 x (a + b x 2^32) / 2^64 for two successive outputs a, b; z first, then y, then x.
glm::vec3 nextSpin();
