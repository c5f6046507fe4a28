// The explosions' random velocity components: two 32-bit outputs of the process's one
// MT19937 make one double u = (x1 + x2 * 2^32) / 2^64, and the value is -speed + u * 2 speed.
// The game's generator and its many-at-once draws are checked against std::mt19937 and
// std::uniform_real_distribution<double>, bit for bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "render/ParticleSystem.h"

namespace {

TEST(ExplosionRandom, TheGeneratorStartsFromTheDefaultSeed) {
    // A copy, so that the process's sequence is not moved on.
    Mt19937 generator = explosionRandom();
    EXPECT_EQ(generator, Mt19937(5489u)) << "nothing in this program has drawn from it yet";
    EXPECT_EQ(Mt19937(), Mt19937(5489u));
}

// Single outputs and runs of outputs of every length around the state's size, in turns,
// give what std::mt19937 gives one call at a time.
TEST(ExplosionRandom, GivesTheOutputsOfTheStandardMt19937) {
    const std::vector<std::size_t> runs = {0, 1, 3, 4, 5, 7, 223, 227, 228, 396, 623, 624, 625, 1247, 1248, 3001};
    for (std::uint32_t seed : {5489u, 0u, 1u, 0xffffffffu}) {
        Mt19937 ours(seed);
        std::mt19937 standard(seed);
        std::vector<std::uint32_t> words;
        for (std::size_t run : runs) {
            ASSERT_EQ(ours(), standard()) << seed << " single before a run of " << run;
            words.assign(run + 1, 0xdeadbeefu);
            ours.generate(words.data(), run);
            for (std::size_t i = 0; i < run; ++i) ASSERT_EQ(words[i], standard()) << seed << " run " << run << " " << i;
            EXPECT_EQ(words[run], 0xdeadbeefu) << "nothing written past the run";
        }
        Mt19937 copy = ours;
        EXPECT_EQ(copy, ours);
        copy();
        EXPECT_FALSE(copy == ours);
    }
}

TEST(ExplosionRandom, TheSameAsTheStandardUniformRealDistributionOfDoubles) {
    Mt19937 ours(5489u);
    std::mt19937 standard(5489u);
    std::uniform_real_distribution<double> distribution(-50.0, 50.0);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(explosionVelocityComponent(ours, 50), static_cast<float>(distribution(standard))) << i;
}

TEST(ExplosionRandom, TheFirstValueOfTheDefaultSequence) {
    Mt19937 generator(5489u);
    // 3499211612 and 581869302 are the first two outputs of the default MT19937.
    const double u = (3499211612.0 + 581869302.0 * 4294967296.0) / 18446744073709551616.0;
    EXPECT_EQ(explosionVelocityComponent(generator, 10), static_cast<float>(-10.0 + u * 20.0));
    EXPECT_NEAR(u, 0.13547700429678, 1e-12);
}

// Hands out the given words, as a generator would: the standard distribution then makes
// its value from exactly these.
struct Replay {
    using result_type = std::uint32_t;
    static constexpr result_type min() { return 0u; }
    static constexpr result_type max() { return 0xffffffffu; }
    const std::vector<std::uint32_t>* words = nullptr;
    std::size_t next = 0;
    result_type operator()() { return (*words)[next++]; }
};

// Words the generator rarely gives: the top pair rounds u up to 1, which the interval's
// open end turns into the double below 1.
TEST(ExplosionRandom, ValuesOfGivenWordsAreTheStandardDistributions) {
    std::vector<std::uint32_t> words = {0xffffffffu, 0xffffffffu, 0u,          0u,          0xfffffc00u, 0xffffffffu,
                                        0xfffff800u, 0xffffffffu, 0x00000001u, 0x80000000u, 0xffffffffu, 0u,
                                        0u,          0xffffffffu, 0x7fffffffu, 0x80000000u};
    std::mt19937 more(7u);
    for (int i = 0; i < 1000; ++i) words.push_back(more());
    // 2^24 + 3 is halfway between two floats: there the top pair gives another float
    // than a u of exactly 1 would.
    for (int speed : {0, 1, 50, 1000, (1 << 24) + 3, 1 << 30}) {
        // Odd and even counts: the values are made two at a time, the last one alone.
        for (std::size_t count : {words.size() / 2, words.size() / 2 - 1, std::size_t{1}}) {
            std::vector<float> values(count + 1, -7.0f);
            explosionVelocityValues(words.data(), count, speed, values.data());
            Replay replay{&words};
            std::uniform_real_distribution<double> distribution(-static_cast<double>(speed), speed);
            for (std::size_t k = 0; k < count; ++k)
                ASSERT_EQ(values[k], static_cast<float>(distribution(replay))) << speed << " " << count << " " << k;
            EXPECT_EQ(values[count], -7.0f) << "nothing written past the count";
        }
    }
}

// An explosion's velocities, appended after what the vector holds, are the standard
// distribution's values in the order x, y, z, particle after particle, and the generator
// goes on from where they end.
TEST(ExplosionRandom, AppendedVelocitiesAreTheStandardDistributionsInOrder) {
    struct Case {
        int speed;
        std::size_t drawnBefore; // outputs taken from the generator first
        std::size_t count;
    };
    const Case cases[] = {{10, 0, 1000}, {150, 1, 16000}, {1000, 5, 255}, {1, 623, 256},
                          {0, 3, 257},   {50, 0, 0},      {1 << 30, 2, 3}};
    for (const Case& c : cases) {
        Mt19937 ours;
        std::mt19937 standard;
        for (std::size_t i = 0; i < c.drawnBefore; ++i) ASSERT_EQ(ours(), standard());
        const glm::vec4 before(1.0f, 2.0f, 3.0f, 4.0f);
        std::vector<glm::vec4> velocities = {before};
        appendExplosionVelocities(ours, c.speed, velocities, c.count);
        ASSERT_EQ(velocities.size(), c.count + 1);
        EXPECT_EQ(velocities[0], before);
        std::uniform_real_distribution<double> distribution(-static_cast<double>(c.speed), c.speed);
        for (std::size_t i = 0; i < c.count; ++i) {
            const glm::vec4 v = velocities[i + 1];
            for (int axis = 0; axis < 3; ++axis)
                ASSERT_EQ(v[axis], static_cast<float>(distribution(standard))) << c.speed << " " << i << " " << axis;
            ASSERT_EQ(v.w, 0.0f);
        }
        EXPECT_EQ(ours(), standard()) << "the sequence goes on after the last particle";
    }
}

} // namespace
