#pragma once
// The entity registry. Slots and the released list behave as EnTT 3.7's: the slot
// of an alive index holds the entity itself; the slot of a released index holds
// the next released index in its low 20 bits (0xFFFFF ends the list) and the
// version the index will be reused with in its high 12 bits. The head of the
// list is kept beside the slots; the last released index is reused first.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/Entity.h"
#include "ecs/Signal.h"
#include "ecs/Storage.h"
#include "ecs/TrivialArray.h"
#include "ecs/TypeId.h"
#include "ecs/View.h"

namespace ecs {

namespace detail {

// Process-wide slot number per component type, so typed lookups need no hashing.
inline std::size_t nextStorageSlot() {
    static std::atomic<std::size_t> next{0};
    return next.fetch_add(1, std::memory_order_relaxed);
}

template <typename T>
ECS_INLINE std::size_t storageSlot() {
    static const std::size_t slot = nextStorageSlot();
    return slot;
}

} // namespace detail

class Registry {
public:
    Registry() = default;
    // Storages keep a pointer to their registry for their signals.
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;
    Registry(Registry&&) = delete;
    Registry& operator=(Registry&&) = delete;
    ~Registry() {
        for (StorageBase* s : order_) {
            delete s;
        }
    }

    // ----- entities -----

    // Reuses the last released index with the version its slot holds; otherwise a
    // new slot with version 0. When all 2^20 - 1 indices are alive, returns null and
    // changes nothing.
    Entity create() {
        if (head_ != nullIndex) {
            const std::uint32_t idx = head_;
            const std::uint32_t slot = toIntegral(slots_[idx]);
            head_ = slot & indexMask;
            const Entity entity = makeEntity(idx, slot >> indexBits);
            slots_[idx] = entity;
            --released_;
            return entity;
        }
        const std::size_t idx = slots_.size();
        if (idx >= nullIndex) [[unlikely]] {
            return null;
        }
        const Entity entity{static_cast<std::uint32_t>(idx)}; // version 0
        slots_.push_back(entity);
        return entity;
    }

    // Removes every component of the entity, announcing each removal to destruction
    // listeners, then releases the index with the entity's version + 1 (4095 wraps
    // to 0). An entity that is not valid is ignored and false returned, since
    // releasing it would corrupt the released list.
    bool destroy(Entity entity) { return destroy(entity, versionOf(entity) + 1); }

    // As above, but the index is released with the given version.
    bool destroy(Entity entity, std::uint32_t version) {
        if (!valid(entity)) {
            return false;
        }
        const std::uint32_t idx = indexOf(entity);
        // A destruction listener may have destroyed it already; slots never shrink.
        if (removeFromAll(entity) && slots_[idx] != entity) {
            return true;
        }
        release(idx, version);
        return true;
    }

    ECS_INLINE bool valid(Entity entity) const {
        const std::uint32_t idx = indexOf(entity);
        return idx < slots_.size() && slots_[idx] == entity;
    }

    // The version in the slot of the entity's index: the entity's own while alive,
    // the one it will be reused with once released. 0xFFF (versionMask) for an
    // index beyond the slots.
    std::uint32_t current(Entity entity) const {
        const std::uint32_t idx = indexOf(entity);
        return idx < slots_.size() ? versionOf(slots_[idx]) : versionMask;
    }

    // Read-only look at the slot array and the head of the released list.
    const TrivialArray<Entity>& slots() const { return slots_; }
    std::uint32_t releasedHead() const { return head_; }

    // Slots: entities ever created, alive or released.
    std::size_t size() const { return slots_.size(); }
    std::size_t alive() const { return slots_.size() - released_; }
    bool empty() const { return alive() == 0; }

    // clear(): every storage cleared (announcing each removal), then every alive
    // entity released from the highest index down with its version + 1.
    // clear<T...>(): every component of those types removed.
    template <typename... T>
    void clear() {
        if constexpr (sizeof...(T) == 0) {
            for (std::size_t i = order_.size(); i > 0; --i) {
                order_[i - 1]->clear();
            }
            for (std::size_t pos = slots_.size(); pos > 0; --pos) {
                const Entity entity = slots_[pos - 1];
                if (indexOf(entity) == pos - 1) {
                    release(static_cast<std::uint32_t>(pos - 1), versionOf(entity) + 1);
                }
            }
        } else {
            (clearOne<T>(), ...);
        }
    }

    // No storage holds a component for the entity's index.
    bool orphan(Entity entity) const {
        for (const StorageBase* s : order_) {
            if (s->contains(entity)) {
                return false;
            }
        }
        return true;
    }

    // fn(Entity) for every alive entity, from the highest index down.
    template <typename Func>
    void each(Func fn) const {
        for (std::size_t pos = slots_.size(); pos > 0; --pos) {
            if (pos > slots_.size()) {
                continue;
            }
            const Entity entity = slots_[pos - 1];
            if (indexOf(entity) == pos - 1) {
                fn(entity);
            }
        }
    }

    // fn(Entity) for every alive orphan, from the highest index down.
    template <typename Func>
    void orphans(Func fn) const {
        each([&](Entity entity) {
            if (orphan(entity)) {
                fn(entity);
            }
        });
    }

    // ----- components -----
    // Components are found by the index part alone and are not checked against
    // the entity being alive, as scripts rely on.

    template <typename T, typename... Args>
    T& emplace(Entity entity, Args&&... args) {
        return storage<T>().emplace(entity, std::forward<Args>(args)...);
    }

    template <typename T, typename... Args>
    T& emplace_or_replace(Entity entity, Args&&... args) {
        return storage<T>().emplace_or_replace(entity, std::forward<Args>(args)...);
    }

    // Throws std::out_of_range when the entity has no T.
    template <typename T, typename... Args>
    T& replace(Entity entity, Args&&... args) {
        return storage<T>().replace(entity, std::forward<Args>(args)...);
    }

    // Throws std::out_of_range when the entity has no T.
    template <typename T, typename... Func>
    T& patch(Entity entity, Func&&... func) {
        return storage<T>().patch(entity, std::forward<Func>(func)...);
    }

    // T& for one type, a tuple of references for several. Throws std::out_of_range
    // when a component is missing.
    template <typename... T>
    decltype(auto) get(Entity entity) {
        if constexpr (sizeof...(T) == 1) {
            using U = std::tuple_element_t<0, std::tuple<T...>>;
            U& component = getOne<U>(entity);
            return component;
        } else {
            return std::forward_as_tuple(getOne<T>(entity)...);
        }
    }
    template <typename... T>
    decltype(auto) get(Entity entity) const {
        if constexpr (sizeof...(T) == 1) {
            using U = std::tuple_element_t<0, std::tuple<T...>>;
            const U& component = getOne<U>(entity);
            return component;
        } else {
            return std::forward_as_tuple(getOne<T>(entity)...);
        }
    }

    template <typename T>
    T* try_get(Entity entity) {
        auto* s = find<T>();
        return s ? s->try_get(entity) : nullptr;
    }
    template <typename T>
    const T* try_get(Entity entity) const {
        const auto* s = find<T>();
        return s ? s->try_get(entity) : nullptr;
    }

    // Number of components removed; removing an absent one is fine.
    template <typename... T>
    std::size_t remove(Entity entity) {
        return (removeOne<T>(entity) + ... + std::size_t{0});
    }

    template <typename... T>
    bool all_of(Entity entity) const {
        return (hasOne<T>(entity) && ...);
    }
    template <typename... T>
    bool any_of(Entity entity) const {
        return (hasOne<T>(entity) || ...);
    }

    // Components of T; 0 when T was never used.
    template <typename T>
    std::size_t size() const {
        const auto* s = find<T>();
        return s ? s->size() : 0;
    }

    // ----- views -----

    template <typename... T>
    View<get_t<T...>, exclude_t<>> view() {
        (storage<T>(), ...);
        return View<get_t<T...>, exclude_t<>>(storage<T>()...);
    }

    template <typename... T, typename... X>
    View<get_t<T...>, exclude_t<X...>> view(exclude_t<X...>) {
        (storage<T>(), ...);
        (storage<X>(), ...);
        return View<get_t<T...>, exclude_t<X...>>(storage<T>()..., storage<X>()...);
    }

    // Over the storages of the given type ids, in the given order. An id without a
    // storage makes the view empty.
    template <typename It>
    RuntimeView runtime_view(It first, It last) const {
        std::vector<const StorageBase*> pools;
        for (; first != last; ++first) {
            pools.push_back(storage(static_cast<TypeId>(*first)));
        }
        return RuntimeView(std::move(pools));
    }

    // ----- storages and signals -----

    // nullptr when no storage of that type id exists yet. Ids come from unqualified
    // names, so two types of one name in different scopes share an id: the first
    // storage made answers.
    StorageBase* storage(TypeId type) {
        for (StorageBase* s : order_) {
            if (s->type() == type) {
                return s;
            }
        }
        return nullptr;
    }
    const StorageBase* storage(TypeId type) const {
        for (const StorageBase* s : order_) {
            if (s->type() == type) {
                return s;
            }
        }
        return nullptr;
    }

    // Created on first use.
    template <typename T>
    ECS_INLINE StorageFor<T>& storage() {
        using U = std::remove_const_t<T>;
        const std::size_t slot = detail::storageSlot<U>();
        if (slot < bySlot_.size()) [[likely]] {
            if (StorageBase* s = bySlot_[slot]) [[likely]] {
                return static_cast<Storage<U>&>(*s);
            }
        }
        return makeStorage<U>(slot);
    }

    // Existing storages in the order they were created.
    const std::vector<StorageBase*>& storages() const { return order_; }

    template <typename T>
    Sink on_construct() {
        return Sink(storage<T>().onConstruct());
    }
    template <typename T>
    Sink on_update() {
        return Sink(storage<T>().onUpdate());
    }
    template <typename T>
    Sink on_destroy() {
        return Sink(storage<T>().onDestroy());
    }

private:
    template <typename U>
    [[gnu::noinline]] Storage<U>& makeStorage(std::size_t slot) {
        // Room first, so that a failed allocation changes nothing.
        if (order_.size() == order_.capacity()) {
            order_.reserve(order_.empty() ? 8 : order_.size() * 2);
        }
        bySlot_.grow_to(slot + 1, nullptr);
        auto made = std::make_unique<Storage<U>>(*this);
        Storage<U>& storage = *made;
        order_.push_back(made.release());
        bySlot_[slot] = &storage;
        return storage;
    }

    template <typename T>
    StorageFor<T>* find() {
        const std::size_t slot = detail::storageSlot<std::remove_const_t<T>>();
        return slot < bySlot_.size() ? static_cast<StorageFor<T>*>(bySlot_[slot]) : nullptr;
    }
    template <typename T>
    const StorageFor<T>* find() const {
        const std::size_t slot = detail::storageSlot<std::remove_const_t<T>>();
        return slot < bySlot_.size() ? static_cast<const StorageFor<T>*>(bySlot_[slot]) : nullptr;
    }

    template <typename T>
    T& getOne(Entity entity) {
        if (auto* s = find<T>()) {
            return s->get(entity);
        }
        throw std::out_of_range("entity has no component of this type");
    }
    template <typename T>
    const T& getOne(Entity entity) const {
        if (const auto* s = find<T>()) {
            return s->get(entity);
        }
        throw std::out_of_range("entity has no component of this type");
    }

    template <typename T>
    std::size_t removeOne(Entity entity) {
        auto* s = find<T>();
        return s ? s->remove(entity) : 0;
    }

    template <typename T>
    bool hasOne(Entity entity) const {
        const auto* s = find<T>();
        return s && s->contains(entity);
    }

    template <typename T>
    void clearOne() {
        if (auto* s = find<T>()) {
            s->clear();
        }
    }

    // Latest storages first; listeners may add storages, which land at the end.
    // Membership is tested here, so storages without the entity cost no call.
    // True when anything was removed.
    bool removeFromAll(Entity entity) {
        bool removed = false;
        StorageBase* const* pools = order_.data();
        for (std::size_t i = order_.size(); i > 0; --i) {
            StorageBase* s = pools[i - 1];
            if (s->empty()) {
                continue; // one load, where a lookup would be a chain of them
            }
            const std::uint32_t pos = s->index(entity);
            if (pos != StorageBase::absent) {
                s->erase(entity, pos);
                removed = true;
                pools = order_.data(); // a listener may have added storages
            }
        }
        return removed;
    }

    void release(std::uint32_t idx, std::uint32_t version) {
        slots_[idx] = Entity{head_ | ((version & versionMask) << indexBits)};
        head_ = idx;
        ++released_;
    }

    TrivialArray<Entity> slots_;
    std::uint32_t head_ = nullIndex;
    std::size_t released_ = 0;
    // A plain table with its size beside it: the typed lookup is one bounds test and
    // one load. The registry owns the storages through order_.
    TrivialArray<StorageBase*> bySlot_; // by storage slot, null where none was made
    std::vector<StorageBase*> order_;   // by creation
};

} // namespace ecs
