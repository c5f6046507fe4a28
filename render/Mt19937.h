#pragma once
// The 32-bit Mersenne Twister with the standard parameters: the same outputs, seeding and
// state as std::mt19937, which is the reference its tests compare it with. It can also
// hand out many outputs at once, made eight at a time. std::mt19937 gives one output per
// call and hides its state, which cost an explosion's velocities about 100 instructions a
// value; drawn in bulk here they take about 17.
#include <array>
#include <cstddef>
#include <cstdint>

class Mt19937 {
public:
    using result_type = std::uint32_t;
    static constexpr std::uint32_t defaultSeed = 5489u;
    static constexpr int stateSize = 624;

    Mt19937() { seed(defaultSeed); }
    explicit Mt19937(std::uint32_t value) { seed(value); }
    void seed(std::uint32_t value);

    static constexpr result_type min() { return 0u; }
    static constexpr result_type max() { return 0xffffffffu; }
    result_type operator()() {
        if (next >= stateSize) twist();
        std::uint32_t word = state[static_cast<std::size_t>(next++)];
        temper(word);
        return word;
    }
    // The next count outputs, in the order count calls would give them.
    void generate(std::uint32_t* out, std::size_t count);

    friend bool operator==(const Mt19937&, const Mt19937&) = default;

    // Turns state words into outputs: one word, or a vector of them.
    template <typename Words>
    static void temper(Words& y) {
        y ^= y >> 11;
        y ^= (y << 7) & 0x9d2c5680u;
        y ^= (y << 15) & 0xefc60000u;
        y ^= y >> 18;
    }

private:
    std::array<std::uint32_t, stateSize> state{};
    int next = stateSize;

    void twist();
};
