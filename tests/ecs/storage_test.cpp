// Component storages: lookup by index, swap-and-pop, type-erased access and signals.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ecs/Registry.h"

namespace {

using ecs::Entity;
using ecs::makeEntity;
using ecs::Registry;

// Its default member values show what emplace without arguments produces.
struct Health {
    int health = 1;
    bool destroyed = false;
};
// Holds a std::string, so moves and copies of a non-trivial type get exercised.
struct Label {
    std::string text;
};
// An empty type, so storing a component without data gets exercised.
struct Marker {};

// Copies the storage's entity array in stored order, from data() to data() + size().
std::vector<Entity> dense(const ecs::StorageBase& s) { return {s.data(), s.data() + s.size()}; }

TEST(Storage, EmplaceGetTryGetRemove) {
    Registry r;
    const Entity e = r.create();
    EXPECT_EQ(r.try_get<Health>(e), nullptr);
    EXPECT_FALSE(r.all_of<Health>(e));
    EXPECT_EQ(r.emplace<Health>(e, 5).health, 5);
    EXPECT_TRUE(r.all_of<Health>(e));
    EXPECT_EQ(r.get<Health>(e).health, 5);
    ASSERT_NE(r.try_get<Health>(e), nullptr);
    EXPECT_EQ(r.size<Health>(), 1u);

    // remove returns how many components it removed: 1 the first time, 0 once the component is
    // gone.
    EXPECT_EQ(r.remove<Health>(e), 1u);
    EXPECT_EQ(r.remove<Health>(e), 0u);
    EXPECT_EQ(r.try_get<Health>(e), nullptr);
    EXPECT_EQ(r.size<Health>(), 0u);
}

TEST(Storage, DefaultsWhenEmplacedWithoutArguments) {
    Registry r;
    const Entity e = r.create();
    // With no arguments, the default member values apply: health 1, destroyed false.
    const Health& h = r.emplace<Health>(e);
    EXPECT_EQ(h.health, 1);
    EXPECT_FALSE(h.destroyed);
    r.emplace<Marker>(e);
    EXPECT_TRUE((r.all_of<Health, Marker>(e)));
}

TEST(Storage, FoundByIndexAloneAndKeepsTheGivenEntity) {
    Registry r;
    // Not alive: scripts may attach components to any index.
    const Entity stored = makeEntity(5, 2);
    // Lookup uses the index alone, but the storage keeps the entity exactly as given, version 2.
    r.emplace<Health>(stored, 9);
    EXPECT_TRUE(r.all_of<Health>(makeEntity(5, 0)));
    EXPECT_EQ(r.get<Health>(makeEntity(5, 7)).health, 9);
    EXPECT_EQ(r.remove<Health>(makeEntity(5, 1)), 1u);
    EXPECT_FALSE(r.all_of<Health>(stored));

    r.emplace<Health>(stored);
    // The dense array still holds version 2, not the version used in the lookup.
    EXPECT_EQ(dense(r.storage<Health>()), std::vector<Entity>{stored});
    // Far indices land on their own page.
    r.emplace<Health>(makeEntity(ecs::indexMask - 1, 0), 4);
    EXPECT_EQ(r.get<Health>(makeEntity(ecs::indexMask - 1, 3)).health, 4);
    EXPECT_FALSE(r.all_of<Health>(makeEntity(ecs::indexMask - 2, 0)));
    // Even the null index is just an index to a storage.
    r.emplace<Health>(ecs::null, 6);
    EXPECT_EQ(r.get<Health>(ecs::null).health, 6);
    // Indices 5, indexMask - 1 and null each hold one Health.
    EXPECT_EQ(r.size<Health>(), 3u);
}

TEST(Storage, RemovalMovesTheLastIntoTheFreedPlace) {
    Registry r;
    std::vector<Entity> e;
    for (int i = 0; i < 4; ++i) {
        e.push_back(r.create());
        r.emplace<Label>(e.back(), std::to_string(i));
    }
    // Removing e[1] moves the last entry, e[3], into position 1, so only one element moves.
    r.remove<Label>(e[1]);
    EXPECT_EQ(dense(r.storage<Label>()), (std::vector<Entity>{e[0], e[3], e[2]}));
    // raw() is the component array, kept parallel to the entity array, so position 1 now holds
    // e[3]'s "3".
    EXPECT_EQ(r.storage<Label>().raw()[1].text, "3");
    EXPECT_EQ(r.storage<Label>().index(e[3]), 1u);
    r.remove<Label>(e[2]); // the last one: nothing moves
    EXPECT_EQ(dense(r.storage<Label>()), (std::vector<Entity>{e[0], e[3]}));
    EXPECT_EQ(r.get<Label>(e[0]).text, "0");
    EXPECT_EQ(r.get<Label>(e[3]).text, "3");
}

TEST(Storage, EmplaceOrReplaceAndReplace) {
    Registry r;
    const Entity e = r.create();
    // The second call constructs a whole new Health{7}, so destroyed goes back to its default of
    // false.
    r.emplace_or_replace<Health>(e, 3, true);
    r.emplace_or_replace<Health>(e, 7);
    EXPECT_EQ(r.size<Health>(), 1u);
    EXPECT_EQ(r.get<Health>(e).health, 7);
    EXPECT_FALSE(r.get<Health>(e).destroyed); // the whole value is replaced

    r.replace<Health>(e, 2, true);
    EXPECT_EQ(r.get<Health>(e).health, 2);
    EXPECT_TRUE(r.get<Health>(e).destroyed);

    // patch edits the stored value in place through the function, with no new value built.
    r.patch<Health>(e, [](Health& h) { h.health += 10; });
    EXPECT_EQ(r.get<Health>(e).health, 12);
}

TEST(Storage, ReplacingFromTheStoredValueItselfIsSafe) {
    Registry r;
    const Entity a = r.create();
    const Entity b = r.create();
    r.emplace<Label>(a, std::string(64, 'x'));
    // The argument is a reference into the very element being replaced.
    r.emplace_or_replace<Label>(a, r.get<Label>(a));
    EXPECT_EQ(r.get<Label>(a).text, std::string(64, 'x'));
    // Copying into another entity may grow the array under the source.
    r.emplace<Label>(b, r.get<Label>(a));
    EXPECT_EQ(r.get<Label>(b).text, std::string(64, 'x'));
    // Plain values grow by another path: copy the first into enough entities to grow it several times.
    r.emplace<Health>(a, 7, true);
    for (int i = 0; i < 100; ++i) {
        const Entity next = r.create();
        // Each emplace copies from a reference into the same storage, even on the calls that make
        // the array grow.
        const Health& copied = r.emplace<Health>(next, r.get<Health>(a));
        EXPECT_EQ(copied.health, 7);
        EXPECT_TRUE(copied.destroyed);
    }
}

TEST(Storage, EmplaceOnAnIndexThatHasOneReplacesIt) {
    Registry r;
    const Entity e = r.create();
    r.emplace<Health>(e, 3);
    // A second emplace on the same index overwrites it, so the count stays at 1.
    r.emplace<Health>(e, 4);
    EXPECT_EQ(r.size<Health>(), 1u);
    EXPECT_EQ(r.get<Health>(e).health, 4);
}

TEST(Storage, MissingComponentsThrowWhereAReferenceIsDue) {
    Registry r;
    const Entity e = r.create();
    // get throws std::out_of_range both when no storage exists and when the storage lacks the
    // index.
    EXPECT_THROW(r.get<Health>(e), std::out_of_range); // no storage yet
    r.emplace<Health>(r.create());
    EXPECT_THROW(r.get<Health>(e), std::out_of_range);
    EXPECT_THROW(r.replace<Health>(e, 1), std::out_of_range);
    EXPECT_THROW(r.patch<Health>(e, [](Health&) {}), std::out_of_range);
    const Registry& cr = r;
    EXPECT_THROW(cr.get<Label>(e), std::out_of_range);
    EXPECT_EQ(cr.try_get<Label>(e), nullptr);
    // The failed replace and patch added nothing, so only the other entity's Health remains.
    EXPECT_EQ(r.size<Health>(), 1u);
}

TEST(Storage, MultiGetAllOfAnyOf) {
    Registry r;
    const Entity e = r.create();
    r.emplace<Health>(e, 2);
    r.emplace<Label>(e, "x");
    // The multi-type get returns references, so writing through h changes the stored value.
    auto [h, l] = r.get<Health, Label>(e);
    h.health = 8;
    EXPECT_EQ(l.text, "x");
    EXPECT_EQ(r.get<Health>(e).health, 8);
    EXPECT_TRUE((r.all_of<Health, Label>(e)));
    EXPECT_FALSE((r.all_of<Health, Marker>(e)));
    EXPECT_TRUE((r.any_of<Marker, Label>(e)));
    EXPECT_FALSE((r.any_of<Marker>(e)));
    // The count covers only the components actually removed. Marker was absent, so it is 2.
    EXPECT_EQ((r.remove<Health, Label, Marker>(e)), 2u);
}

TEST(Storage, ClearOfOneTypeKeepsTheOthers) {
    Registry r;
    for (int i = 0; i < 3; ++i) {
        const Entity e = r.create();
        r.emplace<Health>(e);
        r.emplace<Label>(e);
    }
    // clear<Health> empties a single storage and leaves entities and other types alone.
    r.clear<Health>();
    EXPECT_EQ(r.size<Health>(), 0u);
    EXPECT_EQ(r.size<Label>(), 3u);
    EXPECT_EQ(r.alive(), 3u);
    EXPECT_NE(r.storage(ecs::typeId<Health>()), nullptr); // the storage stays
    r.clear<Marker>();                                    // never used: nothing happens
    EXPECT_EQ(r.storage(ecs::typeId<Marker>()), nullptr);
}

// Each call below only reads, and the test checks that none of them creates a Health storage.
TEST(Storage, QueriesCreateNoStorage) {
    Registry r;
    const Entity e = r.create();
    EXPECT_EQ(r.size<Health>(), 0u);
    EXPECT_EQ(r.try_get<Health>(e), nullptr);
    EXPECT_EQ(r.remove<Health>(e), 0u);
    EXPECT_FALSE(r.all_of<Health>(e));
    EXPECT_TRUE(r.orphan(e));
    EXPECT_EQ(r.storage(ecs::typeId<Health>()), nullptr);
    EXPECT_TRUE(r.storages().empty());
}

// The type-erased StorageBase seen through storage(typeId) is the same object as
// storage<Health>().
TEST(Storage, ByTypeId) {
    Registry r;
    const Entity a = r.create();
    const Entity b = r.create();
    EXPECT_EQ(r.storage(ecs::typeId<Health>()), nullptr);
    r.emplace<Health>(a, 3);
    r.emplace<Health>(b, 4);
    ecs::StorageBase* s = r.storage(ecs::typeId<Health>());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, &r.storage<Health>());
    EXPECT_EQ(s->type(), ecs::typeId<Health>());
    EXPECT_EQ(s->size(), 2u);
    // contains ignores the version, as the typed lookups do.
    EXPECT_TRUE(s->contains(makeEntity(0, 9)));
    EXPECT_EQ(s->at(0), a);
    // at past the stored size returns null rather than throwing.
    EXPECT_TRUE(s->at(2) == ecs::null);
    EXPECT_EQ(s->remove(a), 1u);
    EXPECT_EQ(s->remove(a), 0u);
    EXPECT_EQ(r.get<Health>(b).health, 4);
    s->clear();
    EXPECT_EQ(r.size<Health>(), 0u);
    // An id with no storage gives nullptr, and the const overload returns the same pointer.
    EXPECT_EQ(r.storage(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(std::as_const(r).storage(ecs::typeId<Health>()), s);
}

// --- signals ---

struct Counts {
    // One counter per signal. The defaulted == lets a whole expectation be compared at once.
    int constructed = 0;
    int updated = 0;
    int destroyed = 0;
    bool operator==(const Counts&) const = default;
};

// Lets gtest print Counts when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Counts& c) {
    return os << "{" << c.constructed << ", " << c.updated << ", " << c.destroyed << "}";
}

struct SignalCase {
    const char* name;
    // Runs on entity e, which holds a Health. Index 1 is alive and holds none.
    std::function<void(Registry&, Entity)> act; // on an entity that has a Health
    Counts expected;
};

class Signals : public ::testing::TestWithParam<SignalCase> {};

// Listeners connect after the first emplace, so that construction is not counted.
TEST_P(Signals, FireForEachOperation) {
    Registry r;
    const Entity e = r.create();
    const Entity other = r.create();
    r.emplace<Health>(e, 1);
    Counts counts;
    r.on_construct<Health>().connect([&](Registry&, Entity) { ++counts.constructed; });
    r.on_update<Health>().connect([&](Registry&, Entity) { ++counts.updated; });
    r.on_destroy<Health>().connect([&](Registry&, Entity) { ++counts.destroyed; });
    (void)other;
    // Only what act does is counted against the expected signals.
    GetParam().act(r, e);
    EXPECT_EQ(counts, GetParam().expected);
}

// Each case names an operation and the construct, update and destroy counts it should fire.
INSTANTIATE_TEST_SUITE_P(
    Storage, Signals,
    ::testing::Values(
        SignalCase{"EmplaceNew", [](Registry& r, Entity) { r.emplace<Health>(makeEntity(1, 0)); }, {1, 0, 0}},
        SignalCase{"EmplaceOrReplaceNew",
                   [](Registry& r, Entity) { r.emplace_or_replace<Health>(makeEntity(1, 0)); },
                   {1, 0, 0}},
        SignalCase{"EmplaceOrReplaceExisting",
                   [](Registry& r, Entity e) { r.emplace_or_replace<Health>(e, 3); },
                   {0, 1, 0}},
        SignalCase{"Replace", [](Registry& r, Entity e) { r.replace<Health>(e, 3); }, {0, 1, 0}},
        SignalCase{"Patch", [](Registry& r, Entity e) { r.patch<Health>(e, [](Health&) {}); }, {0, 1, 0}},
        SignalCase{"Remove", [](Registry& r, Entity e) { r.remove<Health>(e); }, {0, 0, 1}},
        SignalCase{"RemoveAbsent", [](Registry& r, Entity) { r.remove<Health>(makeEntity(1, 0)); }, {0, 0, 0}},
        SignalCase{"RemoveByTypeId",
                   [](Registry& r, Entity e) { r.storage(ecs::typeId<Health>())->remove(e); },
                   {0, 0, 1}},
        SignalCase{"Destroy", [](Registry& r, Entity e) { r.destroy(e); }, {0, 0, 1}},
        SignalCase{"DestroyOther", [](Registry& r, Entity) { r.destroy(makeEntity(1, 0)); }, {0, 0, 0}},
        SignalCase{"ClearOfType",
                   [](Registry& r, Entity) {
                       // Fires one construction. Clearing then announces two removals, one for e
                       // and one for index 1.
                       r.emplace<Health>(makeEntity(1, 0));
                       r.clear<Health>();
                   },
                   {1, 0, 2}},
        SignalCase{"ClearAll",
                   [](Registry& r, Entity) {
                       r.emplace<Health>(makeEntity(1, 0));
                       // A full clear announces the same two removals as clearing the type.
                       r.clear();
                   },
                   {1, 0, 2}},
        SignalCase{"ClearByTypeId", [](Registry& r, Entity) { r.storage(ecs::typeId<Health>())->clear(); }, {0, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// A destruction listener can still read the component, so removal is announced before the value
// goes.
TEST(Storage, DestructionListenersStillReadTheComponent) {
    Registry r;
    std::vector<int> seen;
    r.on_destroy<Health>().connect([&](Registry& reg, Entity e) { seen.push_back(reg.get<Health>(e).health); });
    std::vector<Entity> e;
    for (int i = 0; i < 4; ++i) {
        e.push_back(r.create());
        r.emplace<Health>(e.back(), i * 10);
    }
    // Stored order starts as e0, e1, e2, e3. Removing e0 moves e3 to the front, and destroying e1
    // moves e2 after it, leaving e3, e2.
    r.remove<Health>(e[0]);
    r.destroy(e[1]);
    EXPECT_EQ(seen, (std::vector<int>{0, 10}));
    r.clear();
    // Announced from the last stored to the first: e[2], then e[3], which took e[0]'s place.
    EXPECT_EQ(seen, (std::vector<int>{0, 10, 20, 30}));
}

// Each listener call still sees size 3, so all removals are announced first. The order runs from
// the last stored entry down.
TEST(Storage, ClearAnnouncesEveryRemovalBeforeRemovingAny) {
    Registry r;
    for (int i = 0; i < 3; ++i) {
        r.emplace<Health>(r.create(), i);
    }
    std::vector<std::size_t> sizes;
    std::vector<Entity> order;
    r.on_destroy<Health>().connect([&](Registry& reg, Entity e) {
        sizes.push_back(reg.size<Health>());
        order.push_back(e);
    });
    r.clear<Health>();
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 3, 3}));
    EXPECT_EQ(order, (std::vector<Entity>{makeEntity(2, 0), makeEntity(1, 0), makeEntity(0, 0)}));
}

TEST(Storage, ConstructionAndUpdateListenersSeeTheNewValue) {
    Registry r;
    std::vector<int> seen;
    r.on_construct<Health>().connect([&](Registry& reg, Entity e) { seen.push_back(reg.get<Health>(e).health); });
    // Update values are negated so the test can tell them apart from construction values.
    r.on_update<Health>().connect([&](Registry& reg, Entity e) { seen.push_back(-reg.get<Health>(e).health); });
    const Entity e = r.create();
    r.emplace<Health>(e, 4);
    r.replace<Health>(e, 5);
    r.patch<Health>(e, [](Health& h) { h.health = 6; });
    EXPECT_EQ(seen, (std::vector<int>{4, -5, -6}));
}

// During the first announcement the listener removes e[0]'s Label and destroys e[1], both entries
// that clear still has to reach.
TEST(Storage, ListenerThatShrinksTheStorageDuringClear) {
    Registry r;
    std::vector<Entity> e;
    for (int i = 0; i < 4; ++i) {
        e.push_back(r.create());
        r.emplace<Health>(e.back());
        r.emplace<Label>(e.back());
    }
    bool once = false;
    int announced = 0;
    r.on_destroy<Label>().connect([&](Registry& reg, Entity) {
        ++announced;
        if (!once) {
            once = true;
            reg.remove<Label>(e[0]);
            reg.destroy(e[1]);
        }
    });
    r.clear();
    // At least four announcements, one per Label present when clear began. The exact count is left
    // open.
    EXPECT_GE(announced, 4);
    EXPECT_EQ(r.size<Health>(), 0u);
    EXPECT_EQ(r.size<Label>(), 0u);
    EXPECT_TRUE(r.empty());
    // clear releases every slot but keeps them, so size() stays 4.
    EXPECT_EQ(r.size(), 4u);
}

// A listener connected during a publish misses the current one and runs from the next publish on.
TEST(Storage, ListenerConnectedDuringPublishRunsNextTime) {
    Registry r;
    int late = 0;
    int early = 0;
    r.on_construct<Health>().connect([&](Registry& reg, Entity) {
        ++early;
        reg.on_construct<Health>().connect([&](Registry&, Entity) { ++late; });
    });
    r.emplace<Health>(r.create());
    EXPECT_EQ(early, 1);
    EXPECT_EQ(late, 0);
    r.emplace<Health>(r.create());
    EXPECT_EQ(early, 2);
    EXPECT_EQ(late, 1);
}

// Storages that are gone hand their sparse blocks on; the next storage must find none
// of the old entries.
TEST(Storage, AStorageMadeAfterOneWasDestroyedHoldsNothing) {
    // More registries than blocks are kept, so that every kept block has held these.
    std::vector<Entity> entities;
    // Each round's registry is destroyed at the end of the iteration. entities keeps the last
    // round's eight entities, all on indices 0 to 7.
    for (int round = 0; round < 6; ++round) {
        Registry old;
        entities.clear();
        for (int i = 0; i < 8; ++i) {
            entities.push_back(old.create());
            old.emplace<Health>(entities.back(), i);
        }
    }
    Registry r;
    for (int i = 0; i < 8; ++i) {
        r.create();
    }
    // Creates the Health storage without putting anything in it.
    r.storage<Health>();
    for (const Entity e : entities) {
        EXPECT_FALSE(r.all_of<Health>(e));
        EXPECT_EQ(r.try_get<Health>(e), nullptr);
    }
    // An emplace still works on an index that earlier registries used.
    r.emplace<Health>(entities[3], 30);
    EXPECT_EQ(r.size<Health>(), 1u);
    EXPECT_EQ(r.get<Health>(entities[3]).health, 30);
}

} // namespace
