#pragma once
// Sparse-set storages: a sparse array from entity index to a position in the
// dense arrays, which hold the entities and their components contiguously.
// Removal moves the last element into the freed place, so pointers and
// references to components move on removal and on growth.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include <sys/mman.h>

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

// The sparse array has a word for every index up to the null index, so a lookup is
// one load with no bounds or page test. Its block is only reserved: the system gives
// a page the first time it is written, and an untouched page reads as zeros, which
// is "absent" in the stored form (position + 1). Memory in use grows with the pages
// written, 4 KiB for every 1024 indices, as a paged array's would.
inline constexpr std::size_t sparseBytes = std::size_t{indexMask + 1} * sizeof(std::uint32_t);

// Blocks of storages that are gone, all words unmarked again, for the next storages:
// a fresh block would take a page fault for every 1024 indices it is written at. The
// pages the few kept blocks have taken stay in use, as freed heap memory would.
// Never destroyed, so that storages destroyed at exit still find it.
struct SparseCache {
    static constexpr std::size_t capacity = 4;
    std::mutex lock;
    std::uint32_t* blocks[capacity] = {};
    std::size_t count = 0;
};
inline SparseCache& sparseCache() {
    static SparseCache* const cache = new SparseCache();
    return *cache;
}

inline std::uint32_t* reserveSparse() {
    {
        SparseCache& cache = sparseCache();
        const std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.count > 0) {
            return cache.blocks[--cache.count];
        }
    }
    void* block =
        mmap(nullptr, sparseBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<std::uint32_t*>(block);
}

// `block` must have every word unmarked.
inline void releaseSparse(std::uint32_t* block) {
    {
        SparseCache& cache = sparseCache();
        const std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.count < SparseCache::capacity) {
            cache.blocks[cache.count++] = block;
            return;
        }
    }
    munmap(block, sparseBytes);
}

} // namespace detail

class StorageBase {
public:
    static constexpr std::uint32_t absent = 0xFFFFFFFFu;

    StorageBase(const StorageBase&) = delete;
    StorageBase& operator=(const StorageBase&) = delete;
    virtual ~StorageBase() {
        for (const Entity e : packed_) {
            mark(indexOf(e)) = unmarked;
        }
        detail::releaseSparse(sparse_);
    }

    TypeId type() const { return type_; }

    // Found by the index part alone; the stored version is never compared.
    ECS_INLINE bool contains(Entity entity) const { return sparse_[indexOf(entity)] != unmarked; }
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

    // The word of an index that holds no component; any other holds position + 1.
    static constexpr std::uint32_t unmarked = 0;

    StorageBase(Registry& owner, TypeId type) : owner_(&owner), type_(type), sparse_(detail::reserveSparse()) {}

    // Removes the entity found at `pos`, announcing it first.
    virtual void erase(Entity entity, std::uint32_t pos) = 0;

    // `idx` is an index part: below 2^20, so always within the sparse array. An
    // unmarked word wraps to `absent`.
    ECS_INLINE std::uint32_t position(std::uint32_t idx) const { return sparse_[idx] - 1u; }

    // The sparse word of an index: `unmarked`, or position + 1.
    ECS_INLINE std::uint32_t& mark(std::uint32_t idx) { return sparse_[idx]; }
    ECS_INLINE std::uint32_t markAt(std::uint32_t idx) const { return sparse_[idx]; }
    ECS_INLINE static std::uint32_t markOf(std::size_t pos) { return static_cast<std::uint32_t>(pos + 1); }

    // Swap-and-pop of the entity list; the caller moves the components alike.
    ECS_INLINE void popEntity(std::uint32_t pos) {
        const Entity removed = packed_[pos];
        const Entity last = packed_.back();
        packed_[pos] = last;
        mark(indexOf(last)) = markOf(pos);
        mark(indexOf(removed)) = unmarked;
        packed_.pop_back();
    }

    TrivialArray<Entity>& packed() { return packed_; }

    void reserveEntities(std::size_t capacity) { packed_.reserve(capacity); }

    void dropAllEntities() {
        for (const Entity e : packed_) {
            mark(indexOf(e)) = unmarked;
        }
        packed_.clear();
    }

    Registry* owner_;

private:
    TypeId type_;
    std::uint32_t* sparse_;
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

    // These add the stored mark (position + 1) to the array and step back one
    // element, which the compiler folds into the address.
    ECS_INLINE T* try_get(Entity entity) {
        const std::size_t m = markAt(indexOf(entity));
        return m == unmarked ? nullptr : components_.data() + m - 1;
    }
    ECS_INLINE const T* try_get(Entity entity) const {
        const std::size_t m = markAt(indexOf(entity));
        return m == unmarked ? nullptr : components_.data() + m - 1;
    }

    // Throws std::out_of_range when the entity has no T.
    ECS_INLINE T& get(Entity entity) {
        const std::size_t m = markAt(indexOf(entity));
        if (m == unmarked) [[unlikely]] {
            detail::throwMissing();
        }
        return *(components_.data() + m - 1);
    }
    ECS_INLINE const T& get(Entity entity) const {
        const std::size_t m = markAt(indexOf(entity));
        if (m == unmarked) [[unlikely]] {
            detail::throwMissing();
        }
        return *(components_.data() + m - 1);
    }

    // Adding to an index that already has a T replaces it (an update), so a
    // double emplace can never leave two entries for one index.
    template <typename... Args>
    T& emplace(Entity entity, Args&&... args) {
        std::uint32_t& slot = mark(indexOf(entity));
        if (slot != unmarked) [[unlikely]] {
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
        slot = markOf(pos);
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
