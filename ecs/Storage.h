#pragma once
// Sparse-set storages: a paged sparse array from entity index to a position in
// the dense arrays, which hold the entities and their components contiguously.
// Removal moves the last element into the freed place, so pointers and
// references to components move on removal and on growth.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/Entity.h"
#include "ecs/Signal.h"
#include "ecs/TrivialArray.h"
#include "ecs/TypeId.h"

namespace ecs {

class Registry;

namespace detail {

// Aggregates take braces: not every compiler has parenthesised aggregate initialisation.
template <typename T, typename... Args>
T makeValue(Args&&... args) {
    if constexpr (std::is_constructible_v<T, Args&&...>) {
        return T(std::forward<Args>(args)...);
    } else {
        return T{std::forward<Args>(args)...};
    }
}

[[noreturn, gnu::noinline, gnu::cold]] inline void throwMissing() {
    throw std::out_of_range("entity has no component of this type");
}

inline constexpr std::uint32_t sparsePageSize = 4096;
// Pages for every index up to the null index: a lookup needs no bounds test.
inline constexpr std::uint32_t sparsePageCount = (indexMask + 1) / sparsePageSize;

// Every page of the sparse array that holds nothing points here, and a storage
// that never held anything shares one page table whose every entry does. Neither
// is ever written: a storage makes its own table and page before it sets a slot.
struct AbsentPage {
    std::uint32_t slots[sparsePageSize];
    constexpr AbsentPage() : slots{} {
        for (std::uint32_t& slot : slots) {
            slot = 0xFFFFFFFFu;
        }
    }
};
inline constexpr AbsentPage absentPage{};

struct AbsentTable {
    const std::uint32_t* pages[sparsePageCount];
    constexpr AbsentTable() : pages{} {
        for (const std::uint32_t*& page : pages) {
            page = absentPage.slots;
        }
    }
};
inline constexpr AbsentTable absentTable{};

} // namespace detail

class StorageBase {
public:
    static constexpr std::uint32_t pageSize = detail::sparsePageSize;
    static constexpr std::uint32_t absent = 0xFFFFFFFFu;

    StorageBase(const StorageBase&) = delete;
    StorageBase& operator=(const StorageBase&) = delete;
    virtual ~StorageBase() {
        if (ownsTable()) {
            for (std::uint32_t i = 0; i < detail::sparsePageCount; ++i) {
                if (!isAbsentPage(pages_[i])) {
                    delete[] pages_[i];
                }
            }
            delete[] pages_;
        }
    }

    TypeId type() const { return type_; }

    // Found by the index part alone; the stored version is never compared.
    ECS_INLINE bool contains(Entity entity) const { return position(indexOf(entity)) != absent; }
    ECS_INLINE std::size_t size() const { return packed_.size(); }
    ECS_INLINE bool empty() const { return packed_.empty(); }

    // Dense entities as stored; walks go from data()[size() - 1] down to data()[0].
    ECS_INLINE const Entity* data() const { return packed_.data(); }
    ECS_INLINE Entity at(std::size_t pos) const { return pos < packed_.size() ? packed_[pos] : Entity{null}; }

    // Position in the dense arrays, or `absent`.
    ECS_INLINE std::uint32_t index(Entity entity) const { return position(indexOf(entity)); }

    // Announces the removal to destruction listeners first; 0 when there was nothing.
    std::size_t remove(Entity entity) {
        const std::uint32_t pos = index(entity);
        if (pos == absent) {
            return 0;
        }
        erase(entity, pos);
        return 1;
    }
    // Announces every removal first, then removes all at once.
    virtual void clear() = 0;

protected:
    friend class Registry;

    StorageBase(Registry& owner, TypeId type) : owner_(&owner), type_(type) {}

    // Removes the entity found at `pos`, announcing it first.
    virtual void erase(Entity entity, std::uint32_t pos) = 0;

    // `idx` is an index part: below 2^20, so always within the page table.
    ECS_INLINE std::uint32_t position(std::uint32_t idx) const { return pages_[idx / pageSize][idx % pageSize]; }

    // The sparse slot of an index, its page made on first use.
    ECS_INLINE std::uint32_t& slotFor(std::uint32_t idx) {
        std::uint32_t* page = pages_[idx / pageSize];
        if (isAbsentPage(page)) [[unlikely]] {
            return makeSlot(idx);
        }
        return page[idx % pageSize];
    }

    // Sparse slot of an index known to be stored.
    ECS_INLINE std::uint32_t& storedSlot(std::uint32_t idx) { return pages_[idx / pageSize][idx % pageSize]; }

    // Swap-and-pop of the entity list; the caller moves the components alike.
    ECS_INLINE void popEntity(std::uint32_t pos) {
        const Entity removed = packed_[pos];
        const Entity last = packed_.back();
        packed_[pos] = last;
        storedSlot(indexOf(last)) = pos;
        storedSlot(indexOf(removed)) = absent;
        packed_.pop_back();
    }

    TrivialArray<Entity>& packed() { return packed_; }

    void reserveEntities(std::size_t capacity) { packed_.reserve(capacity); }

    void dropAllEntities() {
        for (const Entity e : packed_) {
            storedSlot(indexOf(e)) = absent;
        }
        packed_.clear();
    }

    Registry* owner_;

private:
    static bool isAbsentPage(const std::uint32_t* page) { return page == detail::absentPage.slots; }
    bool ownsTable() const { return pages_ != const_cast<std::uint32_t**>(detail::absentTable.pages); }

    [[gnu::noinline]] std::uint32_t& makeSlot(std::uint32_t idx) {
        if (!ownsTable()) {
            auto* table = new std::uint32_t*[detail::sparsePageCount];
            std::copy_n(pages_, detail::sparsePageCount, table);
            pages_ = table;
        }
        std::uint32_t*& page = pages_[idx / pageSize];
        if (isAbsentPage(page)) {
            auto* made = new std::uint32_t[pageSize];
            std::fill_n(made, pageSize, absent);
            page = made;
        }
        return page[idx % pageSize];
    }

    // The shared tables are only read through these pointers.
    std::uint32_t** pages_ = const_cast<std::uint32_t**>(detail::absentTable.pages);
    TypeId type_;
    TrivialArray<Entity> packed_;
};

template <typename T>
class Storage final : public StorageBase {
    static_assert(!std::is_const_v<T> && !std::is_reference_v<T>, "storages hold plain values");

public:
    using value_type = T;

    explicit Storage(Registry& owner) : StorageBase(owner, ecs::typeId<T>()) {}

    // Components parallel to data().
    ECS_INLINE T* raw() { return components_.data(); }
    ECS_INLINE const T* raw() const { return components_.data(); }

    ECS_INLINE T* try_get(Entity entity) {
        const std::uint32_t pos = index(entity);
        return pos == absent ? nullptr : components_.data() + pos;
    }
    ECS_INLINE const T* try_get(Entity entity) const {
        const std::uint32_t pos = index(entity);
        return pos == absent ? nullptr : components_.data() + pos;
    }

    // Throws std::out_of_range when the entity has no T.
    ECS_INLINE T& get(Entity entity) {
        const std::uint32_t pos = index(entity);
        if (pos == absent) [[unlikely]] {
            detail::throwMissing();
        }
        return components_[pos];
    }
    ECS_INLINE const T& get(Entity entity) const {
        const std::uint32_t pos = index(entity);
        if (pos == absent) [[unlikely]] {
            detail::throwMissing();
        }
        return components_[pos];
    }

    // Adding to an index that already has a T replaces it (an update), so a
    // double emplace can never leave two entries for one index.
    template <typename... Args>
    T& emplace(Entity entity, Args&&... args) {
        std::uint32_t& slot = slotFor(indexOf(entity));
        if (slot != absent) [[unlikely]] {
            return replace(entity, std::forward<Args>(args)...);
        }
        const std::size_t pos = components_.size();
        if constexpr (fitsTrivialArray<T>) {
            // The entity list never has less room than the components, so one test
            // covers both appends.
            if (pos == components_.capacity()) [[unlikely]] {
                // The arguments may refer into this storage: build the value before it moves.
                const T value = detail::makeValue<T>(std::forward<Args>(args)...);
                growBoth();
                components_.emplace_back_reserved(value);
            } else if constexpr (std::is_constructible_v<T, Args&&...>) {
                components_.emplace_back_reserved(std::forward<Args>(args)...);
            } else {
                components_.emplace_back_reserved(T{std::forward<Args>(args)...});
            }
            packed().emplace_back_reserved(entity);
        } else {
            if constexpr (std::is_constructible_v<T, Args&&...>) {
                components_.emplace_back(std::forward<Args>(args)...);
            } else {
                components_.push_back(T{std::forward<Args>(args)...});
            }
            try {
                packed().push_back(entity);
            } catch (...) {
                components_.pop_back();
                throw;
            }
        }
        slot = static_cast<std::uint32_t>(pos);
        if (!construction_.empty()) [[unlikely]] {
            construction_.publish(*owner_, entity);
            // Listeners may have moved the component; find it again.
            return get(entity);
        }
        return components_.back();
    }

    template <typename... Args>
    T& emplace_or_replace(Entity entity, Args&&... args) {
        return emplace(entity, std::forward<Args>(args)...);
    }

    // Builds the new value before overwriting, so the arguments may refer to the
    // component being replaced.
    template <typename... Args>
    T& replace(Entity entity, Args&&... args) {
        T& component = get(entity);
        component = detail::makeValue<T>(std::forward<Args>(args)...);
        return updated(entity, component);
    }

    template <typename... Func>
    T& patch(Entity entity, Func&&... func) {
        T& component = get(entity);
        (std::forward<Func>(func)(component), ...);
        return updated(entity, component);
    }

    // The typed path: no virtual call.
    std::size_t remove(Entity entity) {
        const std::uint32_t pos = index(entity);
        if (pos == absent) {
            return 0;
        }
        Storage::erase(entity, pos);
        return 1;
    }

    void clear() override {
        if (!destruction_.empty()) {
            // Counting down and re-checking the bounds, since listeners may change the storage.
            for (std::size_t pos = size(); pos > 0;) {
                --pos;
                if (pos >= size()) {
                    pos = size();
                    continue;
                }
                destruction_.publish(*owner_, data()[pos]);
            }
        }
        dropAllEntities();
        components_.clear();
    }

    void reserve(std::size_t capacity) {
        reserveEntities(capacity);
        components_.reserve(capacity);
    }

    Signal& onConstruct() { return construction_; }
    Signal& onUpdate() { return update_; }
    Signal& onDestroy() { return destruction_; }

protected:
    void erase(Entity entity, std::uint32_t pos) final {
        if (!destruction_.empty()) [[unlikely]] {
            destruction_.publish(*owner_, entity);
            // A listener may already have taken it away, or moved it.
            pos = index(entity);
            if (pos == absent) {
                return;
            }
        }
        if (pos + 1 != components_.size()) {
            components_[pos] = std::move(components_.back());
        }
        components_.pop_back();
        popEntity(pos);
    }

private:
    // The entities first: should the components' growth fail, the entity list
    // still has at least their room.
    [[gnu::noinline]] void growBoth() {
        const std::size_t capacity = components_.grown_capacity();
        reserveEntities(capacity);
        components_.reserve(capacity);
    }

    T& updated(Entity entity, T& component) {
        if (update_.empty()) {
            return component;
        }
        update_.publish(*owner_, entity);
        return get(entity);
    }

    // Plain values grow in place; others need their constructors run when they move.
    std::conditional_t<fitsTrivialArray<T>, TrivialArray<T>, std::vector<T>> components_;
    Signal construction_;
    Signal update_;
    Signal destruction_;
};

} // namespace ecs
