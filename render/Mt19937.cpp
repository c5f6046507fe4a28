#include "render/Mt19937.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int shift = 397; // the twist's middle distance, m
constexpr std::uint32_t upperBit = 0x80000000u;
constexpr std::uint32_t lowerBits = 0x7fffffffu;
constexpr std::uint32_t twistMatrix = 0x9908b0dfu;

// Eight words at a time: one AVX2 register where the processor has it (picked when the
// program starts), two SSE2 ones otherwise.
using Lanes = std::uint32_t __attribute__((vector_size(32)));
constexpr int laneCount = 8;

std::uint32_t twisted(std::uint32_t word, std::uint32_t following, std::uint32_t far) {
    const std::uint32_t y = (word & upperBit) | (following & lowerBits);
    return far ^ (y >> 1) ^ ((0u - (y & 1u)) & twistMatrix);
}

// Words i to i + 7 from those after them and those `far` words on (by pointer: a vector
// passed by value would take another calling convention in each clone).
inline void twistLanes(std::uint32_t* x, int i, int far) {
    Lanes word, following, farWords;
    std::memcpy(&word, x + i, sizeof word);
    std::memcpy(&following, x + i + 1, sizeof following);
    std::memcpy(&farWords, x + i + far, sizeof farWords);
    const Lanes y = (word & upperBit) | (following & lowerBits);
    const Lanes made = farWords ^ (y >> 1) ^ ((Lanes{} - (y & 1u)) & twistMatrix);
    std::memcpy(x + i, &made, sizeof made);
}

constexpr int stateWords = Mt19937::stateSize;

// Word i takes words i and i + 1 and the word `shift` further on, modulo the state: the
// words from 227 on take words made in this twist, at least 227 back, so eight at a time
// is the same as one at a time.
[[gnu::target_clones("avx2", "default")]] void twistState(std::uint32_t* x) {
    constexpr int ahead = stateWords - shift; // 227
    int i = 0;
    for (; i + laneCount <= ahead; i += laneCount) twistLanes(x, i, shift);
    for (; i < ahead; ++i) x[i] = twisted(x[i], x[i + 1], x[i + shift]);
    for (; i + laneCount <= stateWords - 1; i += laneCount) twistLanes(x, i, -ahead);
    for (; i < stateWords - 1; ++i) x[i] = twisted(x[i], x[i + 1], x[i - ahead]);
    x[stateWords - 1] = twisted(x[stateWords - 1], x[0], x[shift - 1]);
}

[[gnu::target_clones("avx2", "default")]] void temperWords(const std::uint32_t* in, std::uint32_t* out,
                                                           std::size_t count) {
    std::size_t i = 0;
    for (; i + laneCount <= count; i += laneCount) {
        Lanes y;
        std::memcpy(&y, in + i, sizeof y);
        Mt19937::temper(y);
        std::memcpy(out + i, &y, sizeof y);
    }
    for (; i < count; ++i) {
        std::uint32_t y = in[i];
        Mt19937::temper(y);
        out[i] = y;
    }
}

} // namespace

void Mt19937::seed(std::uint32_t value) {
    state[0] = value;
    for (std::size_t i = 1; i < state.size(); ++i)
        state[i] = 1812433253u * (state[i - 1] ^ (state[i - 1] >> 30)) + static_cast<std::uint32_t>(i);
    next = stateSize;
}

void Mt19937::twist() {
    twistState(state.data());
    next = 0;
}

void Mt19937::generate(std::uint32_t* out, std::size_t count) {
    while (count > 0) {
        if (next >= stateSize) twist();
        const std::size_t take = std::min(count, static_cast<std::size_t>(stateSize - next));
        temperWords(state.data() + next, out, take);
        next += static_cast<int>(take);
        out += take;
        count -= take;
    }
}
