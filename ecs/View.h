#pragma once
// Views over storages. Every walk takes the leading storage (the smallest, chosen
// when the view is made) from its last element to its first, so the first entity
// seen is the one added last. Walks count positions down and check the bounds
// again whenever the storage changed during a step: removing components of, or
// destroying, the entity just visited is safe (the element moved into its place
// was already visited).
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/Entity.h"
#include "ecs/Storage.h"

namespace ecs {

template <typename... T>
struct exclude_t {
    explicit constexpr exclude_t() = default;
};
template <typename... T>
inline constexpr exclude_t<T...> exclude{};

template <typename... T>
struct get_t {
    explicit constexpr get_t() = default;
};

template <typename T>
using StorageFor = Storage<std::remove_const_t<T>>;

namespace detail {

// Entity iterator over the leading storage, last element first. `pos` is one past
// the current element; 0 is the end.
template <typename Owner>
class WalkIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entity;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Entity;

    WalkIterator() = default;
    WalkIterator(const Owner* owner, std::size_t pos) : owner_(owner), lead_(owner->leading()), pos_(pos) {
        if constexpr (Owner::matchesAll) {
            size_ = lead_->size();
            pos_ = std::min(pos_, size_);
        } else {
            settle();
        }
    }

    // The bounds were checked when the iterator last moved. Dense arrays never give
    // memory back, so even a storage changed since then is read within its block.
    Entity operator*() const { return lead_->data()[pos_ - 1]; }

    WalkIterator& operator++() {
        if (pos_ > 0) {
            --pos_;
            settle();
        }
        return *this;
    }
    WalkIterator operator++(int) {
        WalkIterator copy = *this;
        ++*this;
        return copy;
    }

    friend bool operator==(const WalkIterator& a, const WalkIterator& b) { return a.pos_ == b.pos_; }

private:
    // The bounds are read again at each step: the loop body may change the storage.
    ECS_INLINE void settle() {
        if constexpr (Owner::matchesAll) {
            // Every position below the current one is in bounds while the size is the
            // one last seen; a loop body that cannot change it costs no test at all.
            const std::size_t size = lead_->size();
            if (size != size_) [[unlikely]] {
                // Keeps this a branch: a conditional move here would cost every step.
                asm volatile("");
                size_ = size;
                pos_ = std::min(pos_, size);
            }
        } else {
            while (pos_ > 0) {
                const std::size_t size = lead_->size();
                if (pos_ > size) {
                    pos_ = size;
                    continue;
                }
                if (owner_->matches(lead_->data()[pos_ - 1])) {
                    return;
                }
                --pos_;
            }
        }
    }

    const Owner* owner_ = nullptr;
    const StorageBase* lead_ = nullptr; // fixed when the view is made
    std::size_t pos_ = 0;
    std::size_t size_ = 0; // of the leading storage as last seen, when every element matches
};

// Calls visit(entity, pos) from the last element to the first. The bounds are
// checked again whenever the storage changed during a visit; when nothing the
// visit does can change it, the compiler drops those checks.
template <typename Func>
ECS_INLINE void walkDown(const StorageBase& lead, Func&& visit) {
    std::size_t size = lead.size();
    const Entity* entities = lead.data();
    for (std::size_t pos = size; pos > 0;) {
        --pos;
        visit(entities[pos], pos);
        if (lead.size() != size || lead.data() != entities) [[unlikely]] {
            size = lead.size();
            entities = lead.data();
            pos = std::min(pos, size);
        }
    }
}

// The same over one storage's components.
template <typename T, typename Func>
ECS_INLINE void walkComponentsDown(Storage<T>& pool, Func&& visit) {
    std::size_t size = pool.size();
    const Entity* entities = pool.data();
    T* components = pool.raw();
    for (std::size_t pos = size; pos > 0;) {
        --pos;
        visit(entities[pos], components[pos]);
        if (pool.size() != size || pool.data() != entities || pool.raw() != components) [[unlikely]] {
            size = pool.size();
            entities = pool.data();
            components = pool.raw();
            pos = std::min(pos, size);
        }
    }
}

} // namespace detail

template <typename Get, typename Exclude>
class View;

template <typename... Inc, typename... Exc>
class View<get_t<Inc...>, exclude_t<Exc...>> {
    static_assert(sizeof...(Inc) > 0, "a view needs at least one component type");

    static constexpr bool single = sizeof...(Inc) == 1 && sizeof...(Exc) == 0;

public:
    using iterator = detail::WalkIterator<View>;
    // Every element of the leading storage is in the view.
    static constexpr bool matchesAll = single;

    View(StorageFor<Inc>&... included, StorageFor<Exc>&... excluded) : pools_(&included...), filter_(&excluded...) {
        // The first of the smallest leads.
        const StorageBase* candidates[] = {&included...};
        lead_ = candidates[0];
        for (const StorageBase* s : candidates) {
            if (s->size() < lead_->size()) {
                lead_ = s;
            }
        }
    }

    iterator begin() const { return iterator(this, lead_->size()); }
    iterator end() const { return iterator(this, 0); }

    // The first entity of the walk, or null.
    Entity front() const {
        const iterator it = begin();
        return it == end() ? Entity{null} : *it;
    }

    // Components in the leading storage: an upper bound of what a walk visits.
    std::size_t size_hint() const { return lead_->size(); }

    bool contains(Entity entity) const {
        return std::apply([&](auto*... p) { return (p->contains(entity) && ...); }, pools_) &&
               std::apply([&](auto*... p) { return (!p->contains(entity) && ...); }, filter_);
    }

    // Throws std::out_of_range when the entity lacks the component.
    template <typename... T>
    decltype(auto) get(Entity entity) const {
        if constexpr (sizeof...(T) == 1) {
            using U = std::tuple_element_t<0, std::tuple<T...>>;
            U& component = std::get<StorageFor<U>*>(pools_)->get(entity);
            return component;
        } else {
            return std::forward_as_tuple(get<T>(entity)...);
        }
    }

    // fn(Entity, Inc&...) or fn(Inc&...).
    template <typename Func>
    void each(Func fn) const {
        static_assert(std::is_invocable_v<Func&, Entity, Inc&...> || std::is_invocable_v<Func&, Inc&...>,
                      "each takes fn(Entity, Components&...) or fn(Components&...)");
        if constexpr (single) {
            // Every element matches: walk the arrays themselves.
            detail::walkComponentsDown(*std::get<0>(pools_), [&](Entity e, auto& component) {
                if constexpr (std::is_invocable_v<Func&, Entity, Inc&...>) {
                    fn(e, component);
                } else {
                    (void)e;
                    fn(component);
                }
            });
        } else {
            eachMatching(fn, std::index_sequence_for<Inc...>{});
        }
    }

    const StorageBase* leading() const { return lead_; }

    ECS_INLINE bool matches(Entity e) const {
        if constexpr (single) {
            (void)e;
            return true;
        } else {
            return std::apply([&](auto*... p) { return ((p == lead_ || p->contains(e)) && ...); }, pools_) &&
                   outside(e);
        }
    }

private:
    ECS_INLINE bool outside(Entity e) const {
        return std::apply([&](auto*... p) { return (!p->contains(e) && ...); }, filter_);
    }

    // Each storage is looked up once per entity: the position found is the one used.
    template <typename Func, std::size_t... I>
    void eachMatching(Func& fn, std::index_sequence<I...>) const {
        detail::walkDown(*lead_, [&](Entity e, std::size_t pos) {
            std::uint32_t where[sizeof...(Inc)] = {};
            const bool found = (((where[I] = std::get<I>(pools_) == lead_ ? static_cast<std::uint32_t>(pos)
                                                                          : std::get<I>(pools_)->index(e)),
                                 where[I] != StorageBase::absent) &&
                                ...);
            if (!found || !outside(e)) {
                return;
            }
            if constexpr (std::is_invocable_v<Func&, Entity, Inc&...>) {
                fn(e, std::get<I>(pools_)->raw()[where[I]]...);
            } else {
                fn(std::get<I>(pools_)->raw()[where[I]]...);
            }
        });
    }

    std::tuple<StorageFor<Inc>*...> pools_;
    std::tuple<StorageFor<Exc>*...> filter_;
    const StorageBase* lead_ = nullptr;
};

// A view over storages chosen at run time by type id. A missing storage counts as
// smaller than any, so it makes the view empty; among equal sizes the first given leads.
class RuntimeView {
public:
    using iterator = detail::WalkIterator<RuntimeView>;
    static constexpr bool matchesAll = false;

    RuntimeView() = default;
    explicit RuntimeView(std::vector<const StorageBase*> pools) : pools_(std::move(pools)) {
        for (const StorageBase* s : pools_) {
            if (s == nullptr) {
                lead_ = nullptr;
                return;
            }
            if (lead_ == nullptr || s->size() < lead_->size()) {
                lead_ = s;
            }
        }
    }

    std::size_t size_hint() const { return lead_ ? lead_->size() : 0; }

    bool contains(Entity entity) const {
        if (lead_ == nullptr) {
            return false;
        }
        for (const StorageBase* s : pools_) {
            if (!s->contains(entity)) {
                return false;
            }
        }
        return true;
    }

    iterator begin() const { return iterator(this, size_hint()); }
    iterator end() const { return iterator(this, 0); }

    Entity front() const {
        const iterator it = begin();
        return it == end() ? Entity{null} : *it;
    }

    // fn(Entity), in walk order.
    template <typename Func>
    void each(Func fn) const {
        if (lead_ == nullptr) {
            return;
        }
        detail::walkDown(*lead_, [&](Entity e, std::size_t) {
            if (matches(e)) {
                fn(e);
            }
        });
    }

    const StorageBase* leading() const { return lead_; }

    bool matches(Entity e) const {
        for (const StorageBase* s : pools_) {
            if (s != lead_ && !s->contains(e)) {
                return false;
            }
        }
        return true;
    }

private:
    std::vector<const StorageBase*> pools_;
    const StorageBase* lead_ = nullptr;
};

} // namespace ecs
