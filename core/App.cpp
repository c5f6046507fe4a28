/*
 * Starts and runs the game. startGame sets up the settings, the window, scripting, physics, the
 * fixed OpenGL state, the camera and the callbacks, then builds level1. runFrame then takes one
 * frame through input, physics, enemy fire, camera motion, world update and render, the buffer
 * swap and the end-of-game rules, and marks each phase with beginFramePhase. The win and loss
 * state lives in file-scope globals: checkGameOver sets them and advanceEndTimers counts them
 * down. The GLFW callbacks handle fixed debug keys, then pass each event to every entity's
 * UserInputComponent handlers while level loads wait.
 */
#include "core/App.h"

#include <climits>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <btBulletDynamicsCommon.h>
#include <glm/glm.hpp>

#include "core/EntityBuilder.h"
#include "core/FrameTiming.h"
#include "core/LevelLoader.h"
#include "core/PhysicsCore.h"
#include "core/PlayerControls.h"
#include "core/Settings.h"
#include "core/Weapons.h"
#include "core/Window.h"
#include "core/World.h"
#include "render/Camera.h"
#include "render/GlyphCache.h"
#include "render/ModelCache.h"
#include "scripting/LuaCore.h"

// These are taken from the singletons during static initialisation, before main runs.
World* appWorld = &World::instance();
PhysicsCore* appPhysics = &PhysicsCore::instance();

bool gameWon = false;
bool playerDead = false;
// Once the game is won or lost, the window closes after 20 seconds of summed frame time.
float closeTimer = 20.0f;
// The first firework comes 0.5 seconds after a win, and one follows every 2 seconds after that.
float fireworkTimer = 0.5f;
bool wireframe = false;
bool faceCulling = true;
bool rightMouseDown = false;

namespace {

// enemyRange is a distance in world units to the camera target. enemyFireInterval is seconds
// between shots.
constexpr float enemyRange = 50.0f;
constexpr float enemyFireInterval = 2.0f;

// Where the followed player is (the identity before there is a camera).
glm::mat4 cameraTarget() {
    Camera* camera = appWorld->getCamera();
    return camera != nullptr ? camera->target : glm::mat4(1.0f);
}

void setEveryHudHealth(const std::string& text) {
    ecs::Registry& registry = appWorld->getRegistry();
    for (ecs::Entity entity : registry.view<HudComponent>()) registry.get<HudComponent>(entity).health = text;
}

// Without a model (the cache makes none without an OpenGL context) there is nothing to show.
void explodeAt(int particleCount, int speed, const glm::mat4& location) {
    // particleCount and speed go straight to createExplosion, and each call makes a new model.
    Model* model = appWorld->getModelCache().createExplosion(particleCount, speed);
    if (model == nullptr) return;
    appWorld->createEntity(model)->location(location).build();
}

// A handler may run Lua (the console line), and a script may destroy any entity or clear
// the whole level. So the entities are listed before the first call, and each one's handlers
// are looked up again right before every call: a destroyed entity gets no call, and one
// made meanwhile, even on a reused index, waits for the next event. A level a handler asks
// for is built after the loop (or after the frame, inside one).
std::vector<ecs::Entity> inputEntities() {
    ecs::Registry& registry = appWorld->getRegistry();
    std::vector<ecs::Entity> entities;
    // This copies the entities so that handlers may add or remove components without disturbing a
    // live view.
    for (ecs::Entity entity : registry.view<UserInputComponent>()) entities.push_back(entity);
    return entities;
}

UserInputComponent* liveInput(ecs::Entity entity) {
    ecs::Registry& registry = appWorld->getRegistry();
    // valid is checked first, so the stale handle of a destroyed entity is never passed to
    // try_get.
    return registry.valid(entity) ? registry.try_get<UserInputComponent>(entity) : nullptr;
}

template <typename Call>
void forEveryInputHandler(Call call) {
    {
        // The inner braces end the deferral before runDeferredLevelLoad is reached.
        LevelLoadDeferral deferLoads;
        for (ecs::Entity entity : inputEntities()) {
            if (UserInputComponent* input = liveInput(entity)) call(entity, *input);
        }
    }
    runDeferredLevelLoad();
}

void stopPlayerBodies() {
    ecs::Registry& registry = appWorld->getRegistry();
    for (ecs::Entity entity : registry.view<PlayerComponent, PhysicsComponent>()) {
        PhysicsComponent& physics = registry.get<PhysicsComponent>(entity);
        btRigidBody* body = physics.actor;
        // A script can leave a removed, freed body's handle in a component.
        if (!appPhysics->isLive(body)) continue;
        // Both velocities are zeroed so that the body stays where it is put.
        body->setLinearVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
        btTransform pose = body->getWorldTransform();
        btQuaternion rotation = pose.getRotation();
        // Dropping the quaternion's z part and renormalising removes the rotation about z and
        // keeps the rest. For example, (x 0, y 0.2, z 0.3, w 0.93) becomes (0, 0.2, 0, 0.93) and
        // is then scaled back to unit length.
        rotation.setZ(0);
        // A pure half turn about z has nothing left once z is gone; upright is the
        // nearest sensible pose then.
        if (rotation.length2() > SIMD_EPSILON) {
            rotation.normalize();
        } else {
            rotation = btQuaternion::getIdentity();
        }
        pose.setRotation(rotation);
        body->setWorldTransform(pose);
        // The interpolation transform is set too, so that the drawn pose does not blend from the
        // old one. activate(true) wakes a sleeping body so the new pose is simulated.
        body->setInterpolationWorldTransform(pose);
        body->activate(true);
        physics.propulsionPower = 0.0f;
        showPropulsion(physics);
    }
}

void runFrameSteps(Window& window, double now);

// Everything sized by the window (viewport, camera aspect, overlay, scene targets) takes the
// size the window really has.
void takeFramebufferSize(const Window& window, SettingsComponent& settings) {
    const int width = window.framebufferWidth;
    const int height = window.framebufferHeight;
    // A zero or negative size (no usable framebuffer) or one equal to the settings leaves them
    // untouched. A 2560 x 1440 framebuffer against settings of 1280 x 720 replaces them with 2560
    // x 1440.
    if (width <= 0 || height <= 0 || (width == settings.width && height == settings.height)) return;
    std::cout << "ERROR: The window shows " << width << " x " << height << " pixels, not the " << settings.width
              << " x " << settings.height << " the settings ask for. Using " << width << " x " << height << " instead."
              << std::endl;
    settings.width = width;
    settings.height = height;
}

} // namespace

void keepFreedMemory() {
#if defined(__GLIBC__)
    // The driver allocates and frees large blocks every frame (a software renderer more than
    // most). Returned to the system, each block comes back as fresh pages, and in a virtual
    // machine a fresh page can cost tens of microseconds: a frame then spends most of its
    // time on page faults. Kept in the heap, the blocks are reused.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
#endif
}

void startScripting() { LuaCore::instance(); }

StartResult startGame(const StartupHooks& hooks) {
    // This runs first, so that every allocation made during start-up already follows the
    // kept-memory policy.
    keepFreedMemory();
    StartupSettings startup = readSettings();
    SettingsComponent settings = startup.settings;
    // The hook runs before the window is created, so an adjusted size or mode reaches the window.
    if (hooks.adjustSettings) hooks.adjustSettings(settings);

    // GLEW reads this flag when it loads its entry points, so it must be set before the window
    // initialises it.
    glewExperimental = GL_TRUE;
    Window& window = Window::instance();
    window.create(settings, startup.title.c_str());
    if (!window.isOk()) return StartResult::NoWindow;
    if (hooks.openGlReady) hooks.openGlReady();
    // This runs before physics, the viewport and the camera aspect, so that all of them use the
    // real size.
    takeFramebufferSize(window, settings);

    startScripting();
    appPhysics->init(settings);

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport(0, 0, settings.width, settings.height);

    float aspect = static_cast<float>(settings.width) / static_cast<float>(settings.height);
    appWorld->setCamera(std::make_unique<Camera>(startup.fieldOfView, settings.nearPlane, settings.farPlane, aspect));

    GLFWwindow* handle = window.getHandle();
    // No cursor callback is registered. runFrameSteps reads the cursor deltas from the window
    // after polling.
    glfwSetKeyCallback(handle, keyCallback);
    glfwSetMouseButtonCallback(handle, mouseButtonCallback);
    glfwSetScrollCallback(handle, scrollCallback);
    glfwSetCharCallback(handle, charCallback);

    return startLevel(settings) ? StartResult::Running : StartResult::NoLevel;
}

void shutDownGame() {
    // Physics goes first, then the models, while the OpenGL context still exists.
    appPhysics->release();
    appWorld->getModelCache().clear();
    // After the models: the overlay's text boxes point at the glyphs.
    GlyphCache::clear();
}

bool startLevel(SettingsComponent settings) {
    // When the models are not ready, this returns before creating anything.
    if (!appWorld->allModelsReady()) return false;
    ecs::Registry& registry = appWorld->getRegistry();
    // The settings entity exists before loadLevel runs, so the level can find it.
    registry.emplace<SettingsComponent>(registry.create(), settings);
    loadLevel("level1");
    appWorld->updateLights(true, true, true);
    return true;
}

void initEnemyFireTimers(std::map<ecs::Entity, float>& timers) {
    ecs::Registry& registry = appWorld->getRegistry();
    for (ecs::Entity entity : registry.view<WeaponsComponent, LocationComponent>(ecs::exclude<PlayerComponent>))
        timers[entity] = static_cast<float>(ecs::toIntegral(entity));
}

void updateEnemyFire(std::map<ecs::Entity, float>& timers, float dt) {
    ecs::Registry& registry = appWorld->getRegistry();
    // Collected first: firing creates projectile entities.
    std::vector<ecs::Entity> enemies;
    for (ecs::Entity entity : registry.view<WeaponsComponent, LocationComponent>(ecs::exclude<PlayerComponent>))
        enemies.push_back(entity);

    glm::vec3 aimPoint(cameraTarget()[3]);
    for (ecs::Entity entity : enemies) {
        // operator[] adds a zero timer for an enemy that was not seeded, such as one spawned after
        // the first frame.
        float& timer = timers[entity];
        timer += dt;
        // This is looked up afresh for each enemy, because fireWeapon, called for earlier ones,
        // adds entities and components to the registry.
        const LocationComponent* location = registry.try_get<LocationComponent>(entity);
        if (location == nullptr) continue;
        glm::vec3 position(location->globalTransform[3]);
        // A timer keeps counting while its enemy is out of range, so the enemy fires on the first
        // frame it comes within 50 units.
        if (glm::distance(position, aimPoint) <= enemyRange && timer >= enemyFireInterval) {
            fireWeapon(entity, aimPoint);
            timer = 0.0f;
        }
    }
}

void checkGameOver() {
    if (gameWon || playerDead) return;
    ecs::Registry& registry = appWorld->getRegistry();

    // Targets are checked first, so a frame in which the last target goes and the player dies
    // counts as a win.
    bool targetLeft = false;
    for (ecs::Entity entity : registry.view<TargetComponent>())
        if (registry.get<TargetComponent>(entity).enabled) targetLeft = true;
    if (!targetLeft) {
        gameWon = true;
        setEveryHudHealth("You win!");
        return;
    }

    // With no player entity at all the loop returns nothing and the game is lost.
    for (ecs::Entity entity : registry.view<PlayerComponent, HealthComponent>())
        if (!registry.get<HealthComponent>(entity).destroyed) return;

    glm::mat4 lastPlayerPlace = cameraTarget();
    // Three explosions of 1024 particles each at speeds 10, 100 and 1000 mark the last camera
    // target.
    explodeAt(1024, 10, lastPlayerPlace);
    explodeAt(1024, 100, lastPlayerPlace);
    explodeAt(1024, 1000, lastPlayerPlace);
    setEveryHudHealth("You are dead.");
    playerDead = true;
}

void launchFirework() {
    Model* model = appWorld->getModelCache().createExplosion(1024, 100);
    if (model == nullptr) return;
    std::unique_ptr<EntityBuilder> builder = appWorld->createEntity(model);
    // These statics are never seeded, so the offsets repeat in the same order on every run.
    static std::mt19937 generator;
    static std::uniform_real_distribution<float> offset(-5.0f, 5.0f);
    float u1 = offset(generator);
    float u2 = offset(generator);
    float u3 = offset(generator);
    glm::mat4 location = cameraTarget();
    // Multiplying by the target matrix puts the firework up to 5 units along each of the target's
    // own axes from its position.
    location[3] = location * glm::vec4(u3, u2, u1, 1.0f);
    builder->location(location).build();
}

bool advanceEndTimers(float dt) {
    if (!gameWon && !playerDead) return false;
    closeTimer -= dt;
    // At 60 frames a second (dt about 0.0167) the 20 seconds run out after about 1200 frames.
    bool close = closeTimer < 0.0f;
    if (gameWon) {
        fireworkTimer -= dt;
        if (fireworkTimer <= 0.0f) {
            launchFirework();
            // The timer is reset to 2.0 rather than increased, so any overshoot below zero is
            // dropped.
            fireworkTimer = 2.0f;
        }
    }
    return close;
}

// This uses the GLFW clock in seconds since initialisation.
void runFrame(Window& window) { runFrame(window, glfwGetTime()); }

void runFrame(Window& window, double now) {
    {
        // A level asked for during the frame (a console line, an artifact effect) would empty
        // the World under the loops below; it is built once the frame is done.
        LevelLoadDeferral deferLoads;
        runFrameSteps(window, now);
    }
    runDeferredLevelLoad();
}

namespace {

void runFrameSteps(Window& window, double now) {
    // The timers persist across frames and levels. While the map stays empty (a level without
    // armed enemies), seeding is tried again every frame.
    static std::map<ecs::Entity, float> enemyFireTimers;

    beginFramePhase(FramePhase::Input);
    appWorld->updateTime(now);

    // The default framebuffer is bound first, so the clear reaches the window rather than a scene
    // target that is still bound.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    window.pollInput();

    for (ecs::Entity entity : inputEntities()) {
        // Every key that is not Up reaches onKey once per frame, with scan code and modifiers 0
        // and the KeyState value as the action. This adds to the calls made by the key callback.
        for (const auto& [key, state] : window.keyStates) {
            if (state == KeyState::Up) continue;
            UserInputComponent* input = liveInput(entity);
            if (input != nullptr && input->onKey != nullptr) input->onKey(entity, key, 0, static_cast<int>(state), 0);
        }
    }

    float dt = appWorld->getTime().elapsedTimeSinceLastFrame;
    bool gameOver = gameWon || playerDead;
    beginFramePhase(FramePhase::Physics);
    // Once the game is won or lost, physics no longer steps, and update is told so through
    // stepped.
    bool stepped = gameOver ? false : appPhysics->step(dt);

    beginFramePhase(FramePhase::Rules);
    if (enemyFireTimers.empty()) initEnemyFireTimers(enemyFireTimers);
    updateEnemyFire(enemyFireTimers, dt);

    beginFramePhase(FramePhase::Input);
    float dx = window.cursorDeltaX;
    float dy = window.cursorDeltaY;
    if (dx != 0.0f || dy != 0.0f) {
        Camera* camera = appWorld->getCamera();
        // Vertical motion feeds the first orbit argument and negated horizontal motion the second.
        if (camera != nullptr) camera->orbit(dy, -dx);
        forEveryInputHandler([&](ecs::Entity entity, const UserInputComponent& input) {
            if (input.onCursor != nullptr) input.onCursor(entity, dx, dy);
        });
        // The camera is fetched again because a handler may have run Lua that replaced it.
        camera = appWorld->getCamera();
        if (rightMouseDown && camera != nullptr) camera->pan(dx, dy);
    }

    beginFramePhase(FramePhase::Update);
    appWorld->update(stepped, gameOver);
    appWorld->render();
    beginFramePhase(FramePhase::Swap);
    glfwSwapBuffers(window.getHandle());

    beginFramePhase(FramePhase::Rules);
    checkGameOver();
    // Game-over is checked after the swap, so the frame that decides it is drawn before the
    // messages appear.
    if (advanceEndTimers(dt)) glfwSetWindowShouldClose(window.getHandle(), GLFW_TRUE);
    beginFramePhase(FramePhase::Done);
}

} // namespace

void keyCallback(GLFWwindow* window, int key, int scanCode, int action, int modifiers) {
    // The built-in keys react only to presses. Every event, including releases and repeats of
    // these same keys, still goes to the handlers below.
    if (action == GLFW_PRESS) {
        ecs::Registry& registry = appWorld->getRegistry();
        switch (key) {
        case GLFW_KEY_ESCAPE:
            // A null window (a call that did not come from GLFW) skips the close.
            if (window != nullptr) glfwSetWindowShouldClose(window, GLFW_TRUE);
            break;
        case GLFW_KEY_F1:
            wireframe = !wireframe;
            glPolygonMode(GL_FRONT_AND_BACK, wireframe ? GL_LINE : GL_FILL);
            break;
        case GLFW_KEY_F2:
            faceCulling = !faceCulling;
            if (faceCulling) {
                glEnable(GL_CULL_FACE);
            } else {
                glDisable(GL_CULL_FACE);
            }
            break;
        case GLFW_KEY_F8:
            appWorld->toggleFrustumCulling();
            break;
        case GLFW_KEY_F9:
            for (ecs::Entity entity : registry.view<HudComponent>()) {
                HudComponent& hud = registry.get<HudComponent>(entity);
                hud.visible = !hud.visible;
            }
            break;
        case GLFW_KEY_F10:
            appWorld->toggleBloom();
            break;
        case GLFW_KEY_APOSTROPHE:
            for (ecs::Entity entity : registry.view<HudComponent>()) {
                HudComponent& hud = registry.get<HudComponent>(entity);
                hud.consoleVisible = !hud.consoleVisible;
            }
            break;
        case GLFW_KEY_BACKSPACE:
            // Backspace stops and straightens every player body and resets its propulsion.
            stopPlayerBodies();
            break;
        default:
            break;
        }
    }
    forEveryInputHandler([&](ecs::Entity entity, const UserInputComponent& input) {
        if (input.onKey != nullptr) input.onKey(entity, key, scanCode, action, modifiers);
    });
}

void mouseButtonCallback(GLFWwindow* window, int button, int action, int modifiers) {
    if (button == GLFW_MOUSE_BUTTON_RIGHT) {
        // runFrameSteps pans the camera while this stays true.
        if (action == GLFW_PRESS) rightMouseDown = true;
        if (action == GLFW_RELEASE) rightMouseDown = false;
    }
    double x = 0.0;
    double y = 0.0;
    // Without a window the handlers get the position 0, 0.
    if (window != nullptr) glfwGetCursorPos(window, &x, &y);
    float cursorX = static_cast<float>(x);
    float cursorY = static_cast<float>(y);
    forEveryInputHandler([&](ecs::Entity entity, const UserInputComponent& input) {
        if (input.onMouseButton != nullptr) input.onMouseButton(entity, button, action, modifiers, cursorX, cursorY);
    });
}

void scrollCallback(GLFWwindow* /*window*/, double xOffset, double yOffset) {
    forEveryInputHandler([&](ecs::Entity entity, const UserInputComponent& input) {
        if (input.onScroll != nullptr) input.onScroll(entity, xOffset, yOffset);
    });
}

void charCallback(GLFWwindow* /*window*/, unsigned int codePoint) {
    forEveryInputHandler([&](ecs::Entity entity, const UserInputComponent& input) {
        if (input.onChar != nullptr) input.onChar(entity, codePoint);
    });
}
