#pragma once
// The frame loop and what it drives: one frame, the window callbacks, the win and loss
// rules, the armed enemies' fire timing, the closing timer and the victory fireworks.
// Everything here runs on the main thread.
#include <functional>
#include <map>

#include "components/Components.h"
#include "ecs/Entity.h"

struct GLFWwindow;
class PhysicsCore;
class Window;
class World;

// Both exist before main runs, so that they outlive the window.
extern World* appWorld;
extern PhysicsCore* appPhysics;

extern bool gameWon;
extern bool playerDead;
extern float closeTimer;    // seconds of frame time left once the game is won or lost
extern float fireworkTimer; // seconds to the next firework once the game is won
extern bool wireframe;
extern bool faceCulling;
extern bool rightMouseDown;

// Freed memory stays with the process instead of going back to the system. Called first
// thing at start-up.
void keepFreedMemory();

// Starts the Lua state and its start-up script.
void startScripting();

// What a measuring program (the frame benchmark) changes in the start-up; the game passes
// none of it.
struct StartupHooks {
    // Gets the settings read from the file before anything takes them.
    std::function<void(SettingsComponent&)> adjustSettings;
    // Runs once the window and OpenGL's entry points exist, before anything calls them.
    std::function<void()> openGlReady;
};

enum class StartResult {
    NoWindow, // no usable window: nothing else was started
    NoLevel,  // startLevel returned false
    Running,  // level1 is built; the frames can run
};

// The start-up of main, up to the first level: settings, window, scripting, physics, the
// fixed OpenGL state, the camera, the callbacks and level1.
StartResult startGame(const StartupHooks& hooks = {});
// The shut-down of main, whatever startGame returned: everything that holds OpenGL names
// goes while the context still exists.
void shutDownGame();

// False when the models already in the registry are not ready.
bool startLevel(SettingsComponent settings);
void runFrame(Window& window);
// The same frame with the clock reading `now` (seconds) in place of glfwGetTime(), so that
// a measuring program can run frames of a fixed length.
void runFrame(Window& window, double now);
void checkGameOver();
// Armed enemies start with their identifier's value as seconds since they last fired.
void initEnemyFireTimers(std::map<ecs::Entity, float>& timers);
// Adds dt to every armed enemy's timer and fires those within range whose time has come.
void updateEnemyFire(std::map<ecs::Entity, float>& timers, float dt);
// Counts the closing timer and the fireworks down; true when the window should close.
bool advanceEndTimers(float dt);
void launchFirework();

void keyCallback(GLFWwindow* window, int key, int scanCode, int action, int modifiers);
void mouseButtonCallback(GLFWwindow* window, int button, int action, int modifiers);
void scrollCallback(GLFWwindow* window, double xOffset, double yOffset);
void charCallback(GLFWwindow* window, unsigned int codePoint);
