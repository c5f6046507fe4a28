// The GL tests share one process-wide World. Lights only ever accumulate in the game, and
// a case that loads a level leaves entities, bodies and switches behind; each case
// therefore starts from what a fresh process would hold, so a case passes alike alone or
// after the others.
#include <gtest/gtest.h>

#include "core/World.h"
#include "render/Camera.h"

struct WorldTestAccess {
    static void reset() {
        World& world = World::instance();
        // Models point into the spot light list: they go first.
        world.clearLevel();
        world.pointLights.clear();
        world.spotLights.clear();
        world.directionalLights.clear();
        world.camera.reset();
        world.frustumCulling = true;
        world.bloom = true;
    }
};

namespace {

class FreshWorld : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { WorldTestAccess::reset(); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshWorld);
    return true;
}();

} // namespace
