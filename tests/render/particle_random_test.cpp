// The explosions' random velocity components: two 32-bit outputs of the process's one
// MT19937 make one double u = (x1 + x2 * 2^32) / 2^64, and the value is -speed + u * 2 speed.
#include <gtest/gtest.h>

#include <random>

#include "render/ParticleSystem.h"

namespace {

TEST(ExplosionRandom, TheGeneratorStartsFromTheDefaultSeed) {
    // A copy, so that the process's sequence is not moved on.
    std::mt19937 generator = explosionRandom();
    EXPECT_EQ(generator, std::mt19937(5489u)) << "nothing in this program has drawn from it yet";
}

TEST(ExplosionRandom, TheSameAsTheStandardUniformRealDistributionOfDoubles) {
    std::mt19937 ours(5489u), standard(5489u);
    std::uniform_real_distribution<double> distribution(-50.0, 50.0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(explosionVelocityComponent(ours, 50), static_cast<float>(distribution(standard))) << i;
}

TEST(ExplosionRandom, TheFirstValueOfTheDefaultSequence) {
    std::mt19937 generator(5489u);
    // 3499211612 and 581869302 are the first two outputs of the default MT19937.
    const double u = (3499211612.0 + 581869302.0 * 4294967296.0) / 18446744073709551616.0;
    EXPECT_EQ(explosionVelocityComponent(generator, 10), static_cast<float>(-10.0 + u * 20.0));
    EXPECT_NEAR(u, 0.13547700429678, 1e-12);
}

} // namespace
