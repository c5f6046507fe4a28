// Slots, the released list, versions and the walks over alive entities.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "ecs/Registry.h"

namespace {

using ecs::Entity;
using ecs::makeEntity;
using ecs::Registry;

// One step of the version field is worth 1 << 20 in the raw value, since version 1 at index 1
// reads as 1 + versionStep. So a slot released with version 1 and link L reads L | versionStep.
constexpr std::uint32_t versionStep = 1u << 20;

// Carries an int so that emplace<Tag>(e, i) can store a value and size<Tag>() can count the
// entities holding one.
struct Tag {
    int value = 0;
};
// A second component type, so the tests can tell whether something reaches every storage or only
// one.
struct Other {
    float value = 0.0f;
};

// Tests compare raw integers so that a mismatch prints both the index and the version bits as one
// number.
std::uint32_t raw(Entity e) { return ecs::toIntegral(e); }

// Copies the registry's slot array in index order. An alive slot holds its own entity. A released
// slot holds the next released index below its version bits.
std::vector<std::uint32_t> rawSlots(const Registry& r) {
    std::vector<std::uint32_t> out;
    for (const Entity e : r.slots()) {
        out.push_back(raw(e));
    }
    return out;
}

// Null is told by its index alone, whatever the version above it.
TEST(Entity, NullComparesByTheIndexAlone) {
    // One entity with its expected nullness. The test checks all four comparisons against
    // ecs::null for it.
    struct NullCase {
        Entity entity;
        bool isNull;
    };
    // The null index stays null even with the largest version, 0xFFF. One index below it, or index
    // 0, is never null.
    const NullCase cases[] = {
        {makeEntity(ecs::nullIndex, 0), true},
        {makeEntity(ecs::nullIndex, 1), true},
        {makeEntity(ecs::nullIndex, 0xFFF), true},
        {makeEntity(ecs::nullIndex - 1, 0xFFF), false},
        {makeEntity(0, 0xFFF), false},
        {makeEntity(0, 0), false},
    };
    // Each case runs == and != with null on both sides, so an asymmetric operator would fail here.
    for (const NullCase& c : cases) {
        // Prints the raw entity on failure, so the failing case can be found.
        SCOPED_TRACE(raw(c.entity));
        EXPECT_EQ(c.entity == ecs::null, c.isNull);
        EXPECT_EQ(ecs::null == c.entity, c.isNull);
        EXPECT_EQ(c.entity != ecs::null, !c.isNull);
        EXPECT_EQ(ecs::null != c.entity, !c.isNull);
    }
}

// A releasedHead of nullIndex marks an empty released list.
TEST(Registry, NewRegistryIsEmpty) {
    Registry r;
    EXPECT_EQ(r.size(), 0u);
    EXPECT_EQ(r.alive(), 0u);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.releasedHead(), ecs::nullIndex);
}

// New slots are appended in order at version 0, so each raw value equals its index.
TEST(Registry, CreateAppendsSlotsWithVersionZero) {
    Registry r;
    EXPECT_EQ(raw(r.create()), 0u);
    EXPECT_EQ(raw(r.create()), 1u);
    EXPECT_EQ(raw(r.create()), 2u);
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(r.alive(), 3u);
    EXPECT_FALSE(r.empty());
    EXPECT_EQ(rawSlots(r), (std::vector<std::uint32_t>{0, 1, 2}));
}

// The entity destroyed sits in the middle, so the test can check that only slot 1 changes.
TEST(Registry, DestroyReleasesWithNextVersionAndCreateReusesIt) {
    Registry r;
    r.create();
    const Entity one = r.create();
    r.create();

    EXPECT_TRUE(r.destroy(one));
    EXPECT_EQ(r.alive(), 2u);
    EXPECT_EQ(r.size(), 3u);
    EXPECT_FALSE(r.valid(one));
    // current reads the slot's version, now 1, while one still carries 0; that mismatch is why
    // valid(one) is false.
    EXPECT_EQ(r.current(one), 1u);
    // Released slot: end of list below, reuse version above.
    EXPECT_EQ(raw(r.slots()[1]), ecs::nullIndex | versionStep);
    EXPECT_EQ(r.releasedHead(), 1u);

    const Entity again = r.create();
    // Index 1 at version 1: 1 + (1 << 20).
    EXPECT_EQ(raw(again), 1u + versionStep);
    EXPECT_TRUE(r.valid(again));
    EXPECT_EQ(ecs::versionOf(again), 1u);
    EXPECT_EQ(r.current(again), 1u);
    // Popping the only released slot leaves the list empty again.
    EXPECT_EQ(r.releasedHead(), ecs::nullIndex);
    EXPECT_EQ(r.alive(), 3u);
}

// The released list behaves as a stack. Destroying e0 and then e2 leaves 2 on top, linked to 0.
TEST(Registry, LastReleasedIsReusedFirst) {
    Registry r;
    const Entity e0 = r.create();
    r.create();
    const Entity e2 = r.create();
    r.destroy(e0);
    r.destroy(e2);

    // Slot 2 links to 0, slot 0 ends the list.
    EXPECT_EQ(r.releasedHead(), 2u);
    EXPECT_EQ(raw(r.slots()[2]), 0u | versionStep);
    EXPECT_EQ(raw(r.slots()[0]), ecs::nullIndex | versionStep);
    EXPECT_EQ(r.alive(), 1u);

    // Reuse pops 2 first, then 0.
    EXPECT_EQ(raw(r.create()), raw(makeEntity(2, 1)));
    EXPECT_EQ(raw(r.create()), raw(makeEntity(0, 1)));
    // Once the list is empty, create appends a fresh index 3 at version 0.
    EXPECT_EQ(raw(r.create()), raw(makeEntity(3, 0)));
}

// Each entity gets a Tag so the test can check that clear also empties the component storages.
TEST(Registry, ClearReleasesEveryAliveEntityFromTheHighestIndexDown) {
    Registry r;
    for (int i = 0; i < 3; ++i) {
        r.emplace<Tag>(r.create(), i);
    }
    r.clear();
    EXPECT_EQ(r.alive(), 0u);
    EXPECT_EQ(r.size(), 3u);
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.size<Tag>(), 0u);
    // Released 2, then 1, then 0: the list runs 0 -> 1 -> 2.
    EXPECT_EQ(r.releasedHead(), 0u);
    // Slot 0 links to 1, slot 1 to 2, and slot 2 ends the list; all three carry version 1.
    EXPECT_EQ(rawSlots(r),
              (std::vector<std::uint32_t>{1 | versionStep, 2 | versionStep, ecs::nullIndex | versionStep}));
    EXPECT_EQ(raw(r.create()), raw(makeEntity(0, 1)));
    EXPECT_EQ(raw(r.create()), raw(makeEntity(1, 1)));
    EXPECT_EQ(raw(r.create()), raw(makeEntity(2, 1)));
}

// Index 1 is already released before clear runs.
TEST(Registry, ClearSkipsReleasedSlots) {
    Registry r;
    r.create();
    const Entity e1 = r.create();
    r.create();
    r.destroy(e1); // slot 1 now waits with version 1
    r.clear();
    EXPECT_EQ(r.alive(), 0u);
    // 2 then 0 released on top of 1: head 0 -> 2 -> 1.
    EXPECT_EQ(raw(r.create()), raw(makeEntity(0, 1)));
    EXPECT_EQ(raw(r.create()), raw(makeEntity(2, 1)));
    // Index 1 comes back at version 1 rather than 2, so clear did not bump its version or link it
    // a second time.
    EXPECT_EQ(raw(r.create()), raw(makeEntity(1, 1)));
}

// Pairs a version with the version that one plain destroy leaves behind.
struct VersionCase {
    std::uint32_t version;      // version the entity carries
    std::uint32_t releasedWith; // version its slot holds after destroy(e)
};

class VersionWrap : public ::testing::TestWithParam<VersionCase> {};

// destroy with an explicit version sets the slot's version directly. That lets the test reach any
// version, such as 4095, without thousands of cycles.
TEST_P(VersionWrap, DestroyAddsOneKeptToTwelveBits) {
    Registry r;
    const Entity first = r.create();
    r.destroy(first, GetParam().version);
    const Entity e = r.create();
    ASSERT_EQ(ecs::versionOf(e), GetParam().version);
    r.destroy(e);
    EXPECT_EQ(r.current(e), GetParam().releasedWith);
    EXPECT_EQ(raw(r.create()), raw(makeEntity(0, GetParam().releasedWith)));
}

// 4095 + 1 wraps to 0, because the version keeps twelve bits.
INSTANTIATE_TEST_SUITE_P(Registry, VersionWrap,
                         ::testing::Values(VersionCase{0, 1}, VersionCase{1, 2}, VersionCase{4094, 4095},
                                           VersionCase{4095, 0}));

// The version passed to destroy, and what the slot keeps after masking to twelve bits.
struct GivenVersionCase {
    std::uint32_t given;
    std::uint32_t stored;
};

class DestroyWithVersion : public ::testing::TestWithParam<GivenVersionCase> {};

// Index 0 stays alive, so the released index checked is 1.
TEST_P(DestroyWithVersion, ReleasesWithTheGivenVersion) {
    Registry r;
    r.create();
    const Entity e = r.create();
    EXPECT_TRUE(r.destroy(e, GetParam().given));
    EXPECT_EQ(r.current(e), GetParam().stored);
    EXPECT_EQ(raw(r.create()), raw(makeEntity(1, GetParam().stored)));
}

// 4096 & 0xFFF = 0, and 5000 & 0xFFF = 904: bits above twelve are dropped.
INSTANTIATE_TEST_SUITE_P(Registry, DestroyWithVersion,
                         ::testing::Values(GivenVersionCase{0, 0}, GivenVersionCase{7, 7}, GivenVersionCase{4095, 4095},
                                           GivenVersionCase{4096, 0}, GivenVersionCase{5000, 5000 & 0xFFF}));

// 4095 destroy/create cycles carry index 0 from version 0 up to 4095. One more destroy wraps it to
// 0, so the next create returns raw 0, the very first entity again.
TEST(Registry, VersionWrapsAfterRepeatedReuse) {
    Registry r;
    Entity e = r.create();
    for (int i = 0; i < 4095; ++i) {
        r.destroy(e);
        e = r.create();
    }
    EXPECT_EQ(ecs::versionOf(e), 4095u);
    r.destroy(e);
    EXPECT_EQ(r.current(e), 0u);
    EXPECT_EQ(raw(r.create()), 0u);
}

// What a broken destroy would damage: the slots, the head, the counts and the components.
struct Snapshot {
    // Raw slot values, so both links and versions are compared.
    std::vector<std::uint32_t> slots;
    std::uint32_t head;
    std::size_t alive;
    std::size_t tags;
    // The defaulted == compares every field, so any stray change to the registry fails the test.
    bool operator==(const Snapshot&) const = default;
};

// Captures slots, head, alive count and Tag count in a single comparable value.
Snapshot snapshot(const Registry& r) { return {rawSlots(r), r.releasedHead(), r.alive(), r.size<Tag>()}; }

struct InvalidCase {
    const char* name;
    Entity entity;
};

class InvalidDestroy : public ::testing::TestWithParam<InvalidCase> {};

// After setup, head is 1 (version 1) with nothing behind it. Index 2 was destroyed and recreated,
// so the stale (2, 0) exists. Tags sit on the three alive entities.
TEST_P(InvalidDestroy, LeavesTheRegistryIntact) {
    // 0 alive, 1 released (version 1), 2 reused at version 1, 3 alive.
    Registry r;
    const Entity e0 = r.create();
    const Entity e1 = r.create();
    const Entity e2 = r.create();
    const Entity e3 = r.create();
    r.destroy(e2);
    ASSERT_EQ(raw(r.create()), raw(makeEntity(2, 1)));
    r.destroy(e1);
    // The Tags let the snapshot catch a destroy that strips components from the wrong index.
    for (const Entity e : {e0, makeEntity(2, 1), e3}) {
        r.emplace<Tag>(e, 1);
    }
    const Snapshot before = snapshot(r);

    // Each bad entity is tried twice, and with an explicit version too. A failed attempt must not
    // change the outcome of the next one.
    for (const Entity e : {GetParam().entity, GetParam().entity}) {
        EXPECT_FALSE(r.valid(e));
        EXPECT_FALSE(r.destroy(e));
        EXPECT_FALSE(r.destroy(e, 9));
    }
    EXPECT_EQ(snapshot(r), before);
    // The list still hands out 1 and then appends 4, so neither the head nor the slot count moved.
    EXPECT_EQ(raw(r.create()), raw(makeEntity(1, 1)));
    EXPECT_EQ(raw(r.create()), raw(makeEntity(4, 0)));
}

// The cases cover a stale version, the released slot's own next version, a newer version than the
// slot, indices past the end, and null. The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Registry, InvalidDestroy,
                         ::testing::Values(InvalidCase{"AlreadyDestroyed", makeEntity(1, 0)},
                                           InvalidCase{"ReleasedWithItsNextVersion", makeEntity(1, 1)},
                                           InvalidCase{"OlderVersionOfReusedIndex", makeEntity(2, 0)},
                                           InvalidCase{"NewerVersionOfAliveIndex", makeEntity(3, 5)},
                                           InvalidCase{"IndexBeyondSlots", makeEntity(4, 0)},
                                           InvalidCase{"FarBeyondSlots", makeEntity(70000, 3)},
                                           InvalidCase{"Null", ecs::null}),
                         [](const auto& info) { return std::string(info.param.name); });

// Any index past the end, null included, reports versionMask instead of reading a slot.
TEST(Registry, CurrentBeyondTheSlotsIsTheVersionMask) {
    Registry r;
    EXPECT_EQ(r.current(makeEntity(0, 0)), ecs::versionMask);
    r.create();
    EXPECT_EQ(r.current(makeEntity(0, 3)), 0u); // the slot's version, not the argument's
    EXPECT_EQ(r.current(makeEntity(1, 0)), ecs::versionMask);
    EXPECT_EQ(r.current(ecs::null), ecs::versionMask);
}

// valid needs an index inside the slots and a version exactly equal to the slot's.
TEST(Registry, ValidNeedsTheExactVersion) {
    Registry r;
    const Entity e = r.create();
    EXPECT_TRUE(r.valid(e));
    EXPECT_FALSE(r.valid(makeEntity(0, 1)));
    EXPECT_FALSE(r.valid(makeEntity(1, 0)));
    EXPECT_FALSE(r.valid(ecs::null));
}

// Fills every index below nullIndex, so the slot array cannot grow any further.
TEST(Registry, CreateReturnsNullOnceEveryIndexIsTaken) {
    Registry r;
    for (std::uint32_t i = 0; i < ecs::nullIndex; ++i) {
        r.create();
    }
    EXPECT_EQ(r.size(), std::size_t{ecs::nullIndex});
    // When full, create returns null and leaves size and alive unchanged.
    const Entity none = r.create();
    EXPECT_TRUE(none == ecs::null);
    EXPECT_FALSE(r.valid(none));
    EXPECT_EQ(r.size(), std::size_t{ecs::nullIndex});
    EXPECT_EQ(r.alive(), std::size_t{ecs::nullIndex});

    // A single destroy frees index 12345, and the next create reuses it at version 1.
    r.destroy(makeEntity(12345, 0));
    EXPECT_EQ(raw(r.create()), raw(makeEntity(12345, 1)));
}

// Released indices 1 and 3 are skipped, and the walk runs downward.
TEST(Registry, EachVisitsAliveEntitiesFromTheHighestIndexDown) {
    Registry r;
    for (int i = 0; i < 5; ++i) {
        r.create();
    }
    r.destroy(makeEntity(1, 0));
    r.destroy(makeEntity(3, 0));
    std::vector<std::uint32_t> seen;
    r.each([&](Entity e) { seen.push_back(raw(e)); });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{4, 2, 0}));
}

// Destroying the entity being visited neither skips nor repeats one. Indices 3 to 0 are each seen
// once, and every Tag goes with them.
TEST(Registry, EachToleratesDestroyingTheVisitedEntity) {
    Registry r;
    for (int i = 0; i < 4; ++i) {
        r.emplace<Tag>(r.create());
    }
    std::vector<std::uint32_t> seen;
    r.each([&](Entity e) {
        seen.push_back(raw(e));
        r.destroy(e);
    });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{3, 2, 1, 0}));
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(r.size<Tag>(), 0u);
}

// An orphan is an alive entity that no storage holds. Entity 2 has two components, and 3 and 4
// have none.
TEST(Registry, OrphanAndOrphans) {
    Registry r;
    for (int i = 0; i < 6; ++i) {
        r.create();
    }
    r.emplace<Tag>(makeEntity(0, 0));
    r.emplace<Other>(makeEntity(1, 0));
    r.emplace<Tag>(makeEntity(2, 0));
    r.emplace<Other>(makeEntity(2, 0));
    r.destroy(makeEntity(5, 0));

    EXPECT_FALSE(r.orphan(makeEntity(0, 0)));
    EXPECT_FALSE(r.orphan(makeEntity(2, 0)));
    EXPECT_TRUE(r.orphan(makeEntity(3, 0)));
    std::vector<std::uint32_t> seen;
    r.orphans([&](Entity e) { seen.push_back(raw(e)); });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{4, 3})); // released 5 is no orphan

    // Removing its only component turns entity 1 into an orphan.
    r.remove<Other>(makeEntity(1, 0));
    seen.clear();
    r.orphans([&](Entity e) { seen.push_back(raw(e)); });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{4, 3, 1}));
}

// The only orphan is the highest index, the first one the walk reaches.
TEST(Registry, OrphansWhenOnlyTheLastHasNoComponent) {
    Registry r;
    for (int i = 0; i < 4; ++i) {
        const Entity e = r.create();
        if (i < 3) {
            r.emplace<Tag>(e);
        }
    }
    std::vector<std::uint32_t> seen;
    r.orphans([&](Entity e) { seen.push_back(raw(e)); });
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{3}));
}

// Entity b shares the Tag storage with a, so the test can check that only a's entry goes.
TEST(Registry, DestroyRemovesTheIndexFromEveryStorage) {
    Registry r;
    const Entity a = r.create();
    const Entity b = r.create();
    r.emplace<Tag>(a, 1);
    r.emplace<Other>(a, 2.0f);
    r.emplace<Tag>(b, 3);
    r.destroy(a);
    EXPECT_FALSE((r.any_of<Tag, Other>(a)));
    EXPECT_EQ(r.size<Tag>(), 1u);
    EXPECT_EQ(r.size<Other>(), 0u);
    EXPECT_EQ(r.get<Tag>(b).value, 3);
    // The reused index starts without components.
    const Entity reused = r.create();
    EXPECT_EQ(ecs::indexOf(reused), ecs::indexOf(a));
    // A reused index inherits no components from its earlier owner.
    EXPECT_TRUE(r.orphan(reused));
}

// A destruction listener that destroys the same entity: its index is released once.
TEST(Registry, DestroyFromItsOwnDestructionListenerReleasesOnce) {
    // A second entity keeps the registry from being empty. It also makes the next fresh index 2.
    Registry r;
    const Entity e = r.create();
    r.create();
    r.emplace<Tag>(e);
    int calls = 0;
    // The inner destroy returns true, so x is still valid while the listener runs. Its slot is
    // released only after the listener returns.
    r.on_destroy<Tag>().connect([&](Registry& reg, Entity x) {
        if (++calls == 1) {
            EXPECT_TRUE(reg.destroy(x)); // announces the removal again, from inside
        }
    });
    EXPECT_TRUE(r.destroy(e));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(r.alive(), 1u);
    EXPECT_EQ(raw(r.create()), raw(makeEntity(0, 1)));
    // Index 0 was reused once; if it had been linked twice, this create would hand it out again
    // instead of appending 2.
    EXPECT_EQ(raw(r.create()), 2u); // a new slot: index 0 was on the released list once
}

template <int I>
struct Extra {};

// The fold expression calls storage<Extra<I>>() once per I, creating each storage as a side
// effect.
template <int... I>
void addStorages(Registry& r, std::integer_sequence<int, I...>) {
    (r.storage<Extra<I>>(), ...);
}

// Storages made by a listener during destroy land after those still to be visited.
TEST(Registry, DestroyGoesOnWhenAListenerAddsStorages) {
    // The Tag must still be removed even though the storage list grows while destroy walks it.
    Registry r;
    const Entity e = r.create();
    r.emplace<Tag>(e, 1);
    r.emplace<Other>(e);
    int calls = 0;
    r.on_destroy<Other>().connect([&](Registry& reg, Entity) {
        ++calls;
        addStorages(reg, std::make_integer_sequence<int, 40>{});
    });
    EXPECT_TRUE(r.destroy(e));
    EXPECT_EQ(calls, 1);
    // Tag, Other and the 40 Extra storages give 42.
    EXPECT_EQ(r.storages().size(), 42u);
    EXPECT_EQ(r.size<Tag>(), 0u);
    EXPECT_FALSE(r.valid(e));
}

} // namespace
