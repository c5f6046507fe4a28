// Typed and run-time views: leading storage, walk order, exclusion, changes during walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ecs/Registry.h"

namespace {

using ecs::Entity;
using ecs::makeEntity;
using ecs::Registry;
using ecs::TypeId;

struct A {
    int value = 0;
};
struct B {
    int value = 0;
};
struct C {
    int value = 0;
};
struct Unused {};

// Reduces entities to their indices, dropping versions, so expectations can be written as plain
// numbers.
std::vector<std::uint32_t> indices(const std::vector<Entity>& es) {
    std::vector<std::uint32_t> out;
    for (const Entity e : es) {
        out.push_back(ecs::indexOf(e));
    }
    return out;
}

// Collects what a view yields through begin and end, in walk order.
template <typename View>
std::vector<std::uint32_t> walk(const View& view) {
    std::vector<Entity> seen;
    for (const Entity e : view) {
        seen.push_back(e);
    }
    return indices(seen);
}

// Like walk but through each, so a run-time view's callback path is checked apart from its
// iterators.
std::vector<std::uint32_t> walkEach(const ecs::RuntimeView& view) {
    std::vector<Entity> seen;
    view.each([&](Entity e) { seen.push_back(e); });
    return indices(seen);
}

// Entities 0..n-1; A on every listed index, in the listed order; same for B and C.
struct Fixture {
    Registry r;
    // Entities are created before any component, so index i is makeEntity(i, 0) in a fresh
    // registry. A gets the value i and B gets 10 times i, which lets a check tie each B back to
    // its A.
    Fixture(std::uint32_t n, const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
            const std::vector<std::uint32_t>& c = {}) {
        for (std::uint32_t i = 0; i < n; ++i) {
            r.create();
        }
        for (const auto i : a) {
            r.emplace<A>(makeEntity(i, 0), static_cast<int>(i));
        }
        for (const auto i : b) {
            r.emplace<B>(makeEntity(i, 0), static_cast<int>(i) * 10);
        }
        for (const auto i : c) {
            r.emplace<C>(makeEntity(i, 0));
        }
    }
};

TEST(View, SingleTypeWalksFromTheLastAddedToTheFirst) {
    Fixture f(5, {3, 0, 4, 1}, {});
    const auto view = f.r.view<A>();
    // A was added as 3, 0, 4, 1, so the walk yields 1, 4, 0, 3, and front is the newest entity, 1.
    EXPECT_EQ(walk(view), (std::vector<std::uint32_t>{1, 4, 0, 3}));
    EXPECT_EQ(view.size_hint(), 4u);
    EXPECT_EQ(ecs::indexOf(view.front()), 1u);
    std::vector<int> values;
    view.each([&](A& a) { values.push_back(a.value); });
    EXPECT_EQ(values, (std::vector<int>{1, 4, 0, 3}));
}

// One row of the two-type walk: the indices given A and B, the indices expected in walk order, and
// the size hint, which equals the leading storage's size.
struct LeadCase {
    const char* name;
    std::vector<std::uint32_t> a, b;
    std::vector<std::uint32_t> expected;
    std::size_t sizeHint;
};

class TwoTypeView : public ::testing::TestWithParam<LeadCase> {};

TEST_P(TwoTypeView, SmallestLeadsAndFirstWinsTies) {
    const auto& p = GetParam();
    Fixture f(8, p.a, p.b);
    const auto view = f.r.view<A, B>();
    // The smaller storage leads and is walked newest first, keeping only entities the other
    // storage also holds. In ALeadsWhenSmaller, A (5, 1, 2) leads over B's five and yields 2, 1,
    // 5, all of which have B.
    EXPECT_EQ(walk(view), p.expected);
    EXPECT_EQ(view.size_hint(), p.sizeHint);

    std::vector<Entity> seen;
    view.each([&](Entity e, A& a, B& b) {
        // The fixture gives every entity a B of ten times its A, so a mismatch here would mean
        // each paired components of different entities.
        EXPECT_EQ(b.value, a.value * 10);
        seen.push_back(e);
    });
    EXPECT_EQ(indices(seen), p.expected);
    // front is the first entity the walk yields, or the null entity, whose index is nullIndex,
    // when nothing matches.
    EXPECT_EQ(p.expected.empty() ? ecs::nullIndex : p.expected.front(), ecs::indexOf(view.front()));
}

// Disjoint and EmptyLead show that size_hint is only an upper bound: it reads 2 and 0 while the
// walk yields nothing.
INSTANTIATE_TEST_SUITE_P(View, TwoTypeView,
                         ::testing::Values(LeadCase{"ALeadsWhenSmaller", {5, 1, 2}, {0, 1, 2, 3, 5}, {2, 1, 5}, 3},
                                           LeadCase{"BLeadsWhenSmaller", {0, 1, 2, 3, 5}, {5, 1, 2}, {2, 1, 5}, 3},
                                           LeadCase{"TieTakesTheFirstType", {0, 1, 2}, {2, 1, 0}, {2, 1, 0}, 3},
                                           LeadCase{"TieOtherWay", {2, 1, 0}, {0, 1, 2}, {0, 1, 2}, 3},
                                           LeadCase{"Disjoint", {0, 1}, {2, 3, 4}, {}, 2},
                                           LeadCase{"EmptyLead", {}, {2, 3}, {}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(View, ExcludeDropsEntitiesWithExcludedTypes) {
    Fixture f(6, {0, 1, 2, 3, 4}, {1, 3}, {4});
    // A leads with five entries, walked 4, 3, 2, 1, 0. Entity 4 is dropped for C and entities 3
    // and 1 for B, leaving 2, 0. size_hint stays 5 because exclusions are not subtracted.
    const auto view = f.r.view<A>(ecs::exclude<B, C>);
    EXPECT_EQ(walk(view), (std::vector<std::uint32_t>{2, 0}));
    EXPECT_EQ(view.size_hint(), 5u);
    EXPECT_TRUE(view.contains(makeEntity(2, 0)));
    EXPECT_FALSE(view.contains(makeEntity(3, 0)));
    EXPECT_FALSE(view.contains(makeEntity(4, 0)));
    // Entity 5 has no A at all.
    EXPECT_FALSE(view.contains(makeEntity(5, 0)));

    // B, with two entries, leads and is walked 3, 1. Both entities have A and neither has C.
    const auto both = f.r.view<A, B>(ecs::exclude<C>);
    EXPECT_EQ(walk(both), (std::vector<std::uint32_t>{3, 1}));
    // An excluded type that was never used excludes nothing.
    EXPECT_EQ(walk(f.r.view<B>(ecs::exclude<Unused>)), (std::vector<std::uint32_t>{3, 1}));
}

TEST(View, GetContainsAndFront) {
    Fixture f(4, {0, 1, 2}, {1, 2});
    const auto view = f.r.view<A, B>();
    EXPECT_TRUE(view.contains(makeEntity(1, 0)));
    // Only the index is compared: entity 1 with version 5 still counts as in the view.
    EXPECT_TRUE(view.contains(makeEntity(1, 5))); // by index alone
    EXPECT_FALSE(view.contains(makeEntity(0, 0)));
    EXPECT_EQ(view.get<B>(makeEntity(2, 0)).value, 20);
    // get with several types returns references into the storages, so writing a.value changes the
    // registry's component.
    auto [a, b] = view.get<A, B>(makeEntity(1, 0));
    a.value = 7;
    EXPECT_EQ(b.value, 10);
    EXPECT_EQ(f.r.get<A>(makeEntity(1, 0)).value, 7);
    // B has two entries and leads. It was added 1 then 2, so front is 2.
    EXPECT_EQ(ecs::indexOf(view.front()), 2u);

    Registry empty;
    EXPECT_TRUE(empty.view<A>().front() == ecs::null);
    EXPECT_TRUE((empty.view<A, B>().begin() == empty.view<A, B>().end()));
}

TEST(View, EachWithoutTheEntityAndWithConstTypes) {
    Fixture f(3, {0, 1, 2}, {0, 2});
    int sum = 0;
    // B's two entries lead. Entity 1 has no B, so it is skipped and its A keeps the value 1, while
    // entity 0's A becomes 100; sum is 0 + 20.
    f.r.view<A, const B>().each([&](A& a, const B& b) {
        a.value += 100;
        sum += b.value;
    });
    EXPECT_EQ(sum, 20);
    EXPECT_EQ(f.r.get<A>(makeEntity(0, 0)).value, 100);
    EXPECT_EQ(f.r.get<A>(makeEntity(1, 0)).value, 1);
}

TEST(View, MakingAViewCreatesItsStorages) {
    Registry r;
    // A typed view creates storage for every included and excluded type, even one never used. A
    // run-time view creates none.
    r.view<A>(ecs::exclude<B>);
    EXPECT_NE(r.storage(ecs::typeId<A>()), nullptr);
    EXPECT_NE(r.storage(ecs::typeId<B>()), nullptr);
}

// Walks that destroy or strip the entity just visited must see each entity exactly once.
enum class Change { Destroy, RemoveLeading, RemoveOther };

class WalkWithChanges : public ::testing::TestWithParam<Change> {};

// Each change takes e out of the A-and-B view, by destroying it, by dropping the leading A or by
// dropping B.
void change(Registry& r, Entity e, Change c) {
    switch (c) {
    case Change::Destroy:
        r.destroy(e);
        break;
    case Change::RemoveLeading:
        r.remove<A>(e);
        break;
    case Change::RemoveOther:
        r.remove<B>(e);
        break;
    }
}

TEST_P(WalkWithChanges, RangeFor) {
    // A (5 of 8) leads; B is on all.
    Fixture f(8, {6, 0, 3, 5, 1}, {0, 1, 2, 3, 4, 5, 6, 7});
    std::vector<Entity> seen;
    // A's five entries, newest first, are 1, 5, 3, 0, 6. Every change removes the visited entity
    // from the leading storage or from B, and the walk must neither skip nor repeat one.
    for (const Entity e : f.r.view<A, B>()) {
        seen.push_back(e);
        change(f.r, e, GetParam());
    }
    EXPECT_EQ(indices(seen), (std::vector<std::uint32_t>{1, 5, 3, 0, 6}));
    // Every entity was taken out while it was visited, so nothing is left to walk.
    EXPECT_EQ(walk(f.r.view<A, B>()), std::vector<std::uint32_t>{});
}

TEST_P(WalkWithChanges, Each) {
    Fixture f(8, {6, 0, 3, 5, 1}, {0, 1, 2, 3, 4, 5, 6, 7});
    std::vector<Entity> seen;
    f.r.view<A, B>().each([&](Entity e, A&, B&) {
        seen.push_back(e);
        change(f.r, e, GetParam());
    });
    EXPECT_EQ(indices(seen), (std::vector<std::uint32_t>{1, 5, 3, 0, 6}));
}

TEST_P(WalkWithChanges, RuntimeView) {
    Fixture f(8, {6, 0, 3, 5, 1}, {0, 1, 2, 3, 4, 5, 6, 7});
    // B is given first, but A is smaller and leads, so the order matches the typed walks.
    const TypeId ids[] = {ecs::typeId<B>(), ecs::typeId<A>()};
    std::vector<Entity> seen;
    f.r.runtime_view(std::begin(ids), std::end(ids)).each([&](Entity e) {
        seen.push_back(e);
        change(f.r, e, GetParam());
    });
    EXPECT_EQ(indices(seen), (std::vector<std::uint32_t>{1, 5, 3, 0, 6}));
}

INSTANTIATE_TEST_SUITE_P(View, WalkWithChanges,
                         ::testing::Values(Change::Destroy, Change::RemoveLeading, Change::RemoveOther));

// Components added during a walk move the leading storage: the walk goes on over
// the entities it had, each seen once, and its writes reach the moved components.
enum class Walk { Each, EachWithEntity, RangeFor, TwoTypes };

class WalkWhileGrowing : public ::testing::TestWithParam<Walk> {};

TEST_P(WalkWhileGrowing, SeesEachEntityOnceAndWritesLand) {
    Fixture f(4, {0, 1, 2, 3}, {0, 1, 2, 3});
    std::vector<Entity> seen;
    // Each visit adds 64 new entities whose A is -1, growing the leading storage under the walk.
    // None of them may be visited, and none has B.
    auto grow = [&](Entity e) {
        seen.push_back(e);
        for (int i = 0; i < 64; ++i) {
            f.r.emplace<A>(f.r.create(), -1);
        }
    };
    switch (GetParam()) {
    case Walk::Each:
        f.r.view<A>().each([&](A& a) {
            // The fixture's A value equals the entity index, so this rebuilds the entity for grow
            // without asking the view for it.
            const int index = a.value;
            a.value += 100; // before `a` moves
            grow(makeEntity(static_cast<std::uint32_t>(index), 0));
        });
        break;
    case Walk::EachWithEntity:
        f.r.view<A>().each([&](Entity e, A&) {
            grow(e);
            // The component is looked up again after grow, because the reference passed in may
            // point into storage that has since moved.
            f.r.get<A>(e).value += 100;
        });
        break;
    case Walk::RangeFor:
        for (const Entity e : f.r.view<A>()) {
            grow(e);
            f.r.get<A>(e).value += 100;
        }
        break;
    case Walk::TwoTypes:
        // A and B start with four entries each. A, given first, wins the tie, so the growing
        // storage leads here too.
        f.r.view<A, B>().each([&](Entity e, A&, B&) {
            grow(e);
            f.r.get<A>(e).value += 100;
        });
        break;
    }
    // Only the four original entities are visited, newest first.
    EXPECT_EQ(indices(seen), (std::vector<std::uint32_t>{3, 2, 1, 0}));
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(f.r.get<A>(makeEntity(i, 0)).value, static_cast<int>(i) + 100) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(View, WalkWhileGrowing,
                         ::testing::Values(Walk::Each, Walk::EachWithEntity, Walk::RangeFor, Walk::TwoTypes));

TEST(View, DestroyingEverythingFromInsideAWalkStopsSafely) {
    Fixture f(6, {0, 1, 2, 3, 4, 5}, {});
    int visits = 0;
    f.r.view<A>().each([&](Entity, A&) {
        ++visits;
        // clear empties every storage, including the one being walked, so the walk must end after
        // this first visit.
        f.r.clear();
    });
    EXPECT_EQ(visits, 1);
    EXPECT_TRUE(f.r.empty());
}

TEST(View, DestroyingOtherEntitiesKeepsTheWalkInBounds) {
    Fixture f(6, {0, 1, 2, 3, 4, 5}, {});
    std::vector<std::uint32_t> seen;
    for (const Entity e : f.r.view<A>()) {
        seen.push_back(ecs::indexOf(e));
        if (ecs::indexOf(e) == 5) {
            // A holds 0 to 5. Destroying 0 moves 5 into its slot, and destroying 1 moves 4 into
            // its slot, leaving four entries while the walk stands at slot 5.
            f.r.destroy(makeEntity(0, 0));
            f.r.destroy(makeEntity(1, 0));
        }
    }
    // The storage is now 5, 4, 2, 3: the walk goes on from its end and, like any
    // swap-and-pop walk, meets the moved entity 5 again.
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 3, 2, 4, 5}));
}

// --- run-time views ---

TEST(RuntimeView, GivenOrderDoesNotMatterWhenSizesDiffer) {
    // A has six entries and B has four, so B leads in either order. It is walked 7, 4, 2, 6, and 7
    // is dropped for lacking A.
    Fixture f(8, {0, 1, 2, 3, 4, 6}, {6, 2, 4, 7});
    for (const auto& ids : {std::vector<TypeId>{ecs::typeId<A>(), ecs::typeId<B>()},
                            std::vector<TypeId>{ecs::typeId<B>(), ecs::typeId<A>()}}) {
        const auto view = f.r.runtime_view(ids.begin(), ids.end());
        EXPECT_EQ(view.size_hint(), 4u);
        // leading exposes the chosen storage by pointer, here B's.
        EXPECT_EQ(view.leading(), f.r.storage(ecs::typeId<B>()));
        EXPECT_EQ(walkEach(view), (std::vector<std::uint32_t>{4, 2, 6}));
        EXPECT_EQ(walk(view), (std::vector<std::uint32_t>{4, 2, 6}));
        EXPECT_TRUE(view.contains(makeEntity(2, 0)));
        EXPECT_FALSE(view.contains(makeEntity(7, 0)));
        EXPECT_FALSE(view.contains(makeEntity(0, 0)));
    }
}

TEST(RuntimeView, TiesGoToTheFirstGiven) {
    Fixture f(4, {0, 1, 2}, {2, 0, 1});
    const TypeId ab[] = {ecs::typeId<A>(), ecs::typeId<B>()};
    const TypeId ba[] = {ecs::typeId<B>(), ecs::typeId<A>()};
    // Both storages have three entries. With A first, A's order 2, 1, 0 is walked; with B first,
    // B's added order 2, 0, 1 is walked newest first as 1, 0, 2.
    EXPECT_EQ(walkEach(f.r.runtime_view(std::begin(ab), std::end(ab))), (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_EQ(walkEach(f.r.runtime_view(std::begin(ba), std::end(ba))), (std::vector<std::uint32_t>{1, 0, 2}));
}

TEST(RuntimeView, ThreeTypes) {
    // C, with three entries, leads and is walked 4, 3, 1. Entity 4 lacks B, leaving 3 and 1, and
    // front is 3.
    Fixture f(6, {0, 1, 2, 3, 4, 5}, {5, 3, 1, 0}, {1, 3, 4});
    const TypeId ids[] = {ecs::typeId<A>(), ecs::typeId<B>(), ecs::typeId<C>()};
    const auto view = f.r.runtime_view(std::begin(ids), std::end(ids));
    EXPECT_EQ(view.size_hint(), 3u);
    EXPECT_EQ(walkEach(view), (std::vector<std::uint32_t>{3, 1}));
    EXPECT_EQ(ecs::indexOf(view.front()), 3u);
}

struct MissingCase {
    const char* name;
    std::vector<TypeId> ids;
};

class RuntimeViewMissing : public ::testing::TestWithParam<MissingCase> {};

// Any id without a storage, or no ids at all, makes the view empty with no leading storage, even
// when the other ids name populated storages.
TEST_P(RuntimeViewMissing, IsEmpty) {
    Fixture f(4, {0, 1, 2, 3}, {1, 2});
    const auto& ids = GetParam().ids;
    const auto view = f.r.runtime_view(ids.begin(), ids.end());
    EXPECT_EQ(view.size_hint(), 0u);
    EXPECT_EQ(view.leading(), nullptr);
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_FALSE(view.contains(makeEntity(i, 0)));
    }
    int calls = 0;
    view.each([&](Entity) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(view.begin() == view.end());
    EXPECT_TRUE(view.front() == ecs::null);
    // Asking for it creates no storage.
    EXPECT_EQ(f.r.storage(ecs::typeId<Unused>()), nullptr);
}

// NoSuchType and NamesNoType pass plain numbers that name no stored type.
INSTANTIATE_TEST_SUITE_P(
    RuntimeView, RuntimeViewMissing,
    ::testing::Values(MissingCase{"NoIds", {}}, MissingCase{"OnlyUnused", {ecs::typeId<Unused>()}},
                      MissingCase{"UnusedFirst", {ecs::typeId<Unused>(), ecs::typeId<A>()}},
                      MissingCase{"UnusedLast", {ecs::typeId<A>(), ecs::typeId<B>(), ecs::typeId<Unused>()}},
                      MissingCase{"NoSuchType", {7}}, MissingCase{"NamesNoType", {ecs::typeId<A>(), 0xFFFFFFFFu}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RuntimeView, EmptyStorageLeadsToAnEmptyWalk) {
    Fixture f(3, {0, 1, 2}, {1});
    // B's storage still exists after the removal but is empty. As the smallest, with size 0, it
    // leads, so the walk is empty without B being treated as missing.
    f.r.remove<B>(makeEntity(1, 0));
    const TypeId ids[] = {ecs::typeId<A>(), ecs::typeId<B>()};
    const auto view = f.r.runtime_view(std::begin(ids), std::end(ids));
    EXPECT_EQ(view.size_hint(), 0u);
    EXPECT_EQ(view.leading(), f.r.storage(ecs::typeId<B>()));
    EXPECT_EQ(walkEach(view), std::vector<std::uint32_t>{});
}

TEST(RuntimeView, StaysBoundToItsStoragesAndSeesLaterChanges) {
    Fixture f(4, {0, 1}, {0, 1, 2});
    const TypeId ids[] = {ecs::typeId<A>(), ecs::typeId<B>()};
    // The view is built while A has two entries. A component added afterwards still shows up
    // because the view refers to the storages, not to a copy of their entities: size_hint becomes
    // 3, and A, added 0, 1, 2, is walked 2, 1, 0.
    const auto view = f.r.runtime_view(std::begin(ids), std::end(ids));
    f.r.emplace<A>(makeEntity(2, 0));
    EXPECT_EQ(view.size_hint(), 3u);
    EXPECT_EQ(walkEach(view), (std::vector<std::uint32_t>{2, 1, 0}));
}

} // namespace
