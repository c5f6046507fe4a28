#pragma once
// Builds the game world from a level file. Until levels exist it builds nothing and
// reports false, so the world stays empty (and an empty world is won at once).
#include <string>

// A load asked for while contact reports are being delivered (an artifact effect) would
// clear bodies under the delivery loop; it is kept and run by runDeferredLevelLoad().
bool loadLevel(const std::string& name);
// Runs the load kept during delivery, if any.
void runDeferredLevelLoad();
