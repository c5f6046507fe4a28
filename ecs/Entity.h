#pragma once
// Entity identifiers: a 20-bit index with a 12-bit version above it.
#include <cstdint>

// The registry's hot lookups are a few instructions each; GCC's unit-growth limits
// would otherwise leave them out of line in large translation units.
#define ECS_INLINE [[gnu::always_inline]] inline

namespace ecs {

enum class Entity : std::uint32_t {};

inline constexpr std::uint32_t indexBits = 20;
inline constexpr std::uint32_t indexMask = 0xFFFFFu;
inline constexpr std::uint32_t versionMask = 0xFFFu;
inline constexpr std::uint32_t nullIndex = 0xFFFFFu;

constexpr std::uint32_t toIntegral(Entity e) { return static_cast<std::uint32_t>(e); }
constexpr std::uint32_t indexOf(Entity e) { return toIntegral(e) & indexMask; }
constexpr std::uint32_t versionOf(Entity e) { return (toIntegral(e) >> indexBits) & versionMask; }
constexpr Entity makeEntity(std::uint32_t index, std::uint32_t version) {
    return Entity{(index & indexMask) | ((version & versionMask) << indexBits)};
}

// Null has the null index; comparisons with it look at the index alone.
struct NullEntity {
    constexpr operator Entity() const { return Entity{0xFFFFFFFFu}; }
    friend constexpr bool operator==(NullEntity, Entity e) { return indexOf(e) == nullIndex; }
    friend constexpr bool operator==(Entity e, NullEntity) { return indexOf(e) == nullIndex; }
    friend constexpr bool operator!=(NullEntity n, Entity e) { return !(n == e); }
    friend constexpr bool operator!=(Entity e, NullEntity n) { return !(n == e); }
};
inline constexpr NullEntity null{};

} // namespace ecs
