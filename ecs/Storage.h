#pragma once
// Sparse-set storages: a paged sparse array from entity index to a position in
// the dense arrays, which hold the entities and their components contiguously.
// Removal moves the last element into the freed place, so pointers and
// references to components move on removal and on growth.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/Entity.h"
#include "ecs/Signal.h"
#include "ecs/TypeId.h"

namespace ecs {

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

} // namespace detail

class StorageBase {
public:
    static constexpr std::uint32_t pageSize = 4096;
    static constexpr std::uint32_t absent = 0xFFFFFFFFu;

    StorageBase(const StorageBase&) = delete;
    StorageBase& operator=(const StorageBase&) = delete;
    virtual ~StorageBase() = default;

    TypeId type() const { return type_; }

    // Found by the index part alone; the stored version is never compared.
    bool contains(Entity entity) const { return position(indexOf(entity)) != absent; }
    std::size_t size() const { return packed_.size(); }
    bool empty() const { return packed_.empty(); }

    // Dense entities as stored; walks go from data()[size() - 1] down to data()[0].
    const Entity* data() const { return packed_.data(); }
    Entity at(std::size_t pos) const { return pos < packed_.size() ? packed_[pos] : Entity{null}; }

    // Position in the dense arrays, or `absent`.
    std::uint32_t index(Entity entity) const { return position(indexOf(entity)); }

    // Announces the removal to destruction listeners first; 0 when there was nothing.
    virtual std::size_t remove(Entity entity) = 0;
    // Announces every removal first, then removes all at once.
    virtual void clear() = 0;

protected:
    StorageBase(Registry& owner, TypeId type) : owner_(&owner), type_(type) {}

    std::uint32_t position(std::uint32_t idx) const {
        const std::size_t page = idx / pageSize;
        if (page >= sparse_.size() || !sparse_[page]) {
            return absent;
        }
        return sparse_[page][idx % pageSize];
    }

    std::uint32_t& slotFor(std::uint32_t idx) {
        const std::size_t page = idx / pageSize;
        if (page >= sparse_.size()) {
            sparse_.resize(page + 1);
        }
        if (!sparse_[page]) {
            sparse_[page] = std::make_unique<std::uint32_t[]>(pageSize);
            std::fill_n(sparse_[page].get(), pageSize, absent);
        }
        return sparse_[page][idx % pageSize];
    }

    // The caller has already appended the component at the back.
    void pushEntity(Entity entity) {
        std::uint32_t& slot = slotFor(indexOf(entity));
        packed_.push_back(entity);
        slot = static_cast<std::uint32_t>(packed_.size() - 1);
    }

    // Swap-and-pop of the entity list; returns the freed position.
    std::uint32_t popEntity(std::uint32_t pos) {
        const Entity removed = packed_[pos];
        const Entity last = packed_.back();
        packed_[pos] = last;
        sparse_[indexOf(last) / pageSize][indexOf(last) % pageSize] = pos;
        sparse_[indexOf(removed) / pageSize][indexOf(removed) % pageSize] = absent;
        packed_.pop_back();
        return pos;
    }

    void reserveEntities(std::size_t capacity) { packed_.reserve(capacity); }

    void dropAllEntities() {
        for (const Entity e : packed_) {
            sparse_[indexOf(e) / pageSize][indexOf(e) % pageSize] = absent;
        }
        packed_.clear();
    }

    Registry* owner_;

private:
    TypeId type_;
    std::vector<std::unique_ptr<std::uint32_t[]>> sparse_;
    std::vector<Entity> packed_;
};

template <typename T>
class Storage final : public StorageBase {
    static_assert(!std::is_const_v<T> && !std::is_reference_v<T>, "storages hold plain values");

public:
    using value_type = T;

    explicit Storage(Registry& owner) : StorageBase(owner, ecs::typeId<T>()) {}

    // Components parallel to data().
    T* raw() { return components_.data(); }
    const T* raw() const { return components_.data(); }

    T* try_get(Entity entity) {
        const std::uint32_t pos = index(entity);
        return pos == absent ? nullptr : &components_[pos];
    }
    const T* try_get(Entity entity) const {
        const std::uint32_t pos = index(entity);
        return pos == absent ? nullptr : &components_[pos];
    }

    T& get(Entity entity) {
        if (T* component = try_get(entity)) {
            return *component;
        }
        throw std::out_of_range("entity has no component of this type");
    }
    const T& get(Entity entity) const {
        if (const T* component = try_get(entity)) {
            return *component;
        }
        throw std::out_of_range("entity has no component of this type");
    }

    // Adding to an index that already has a T replaces it (an update), so a
    // double emplace can never leave two entries for one index.
    template <typename... Args>
    T& emplace(Entity entity, Args&&... args) {
        if (contains(entity)) {
            return replace(entity, std::forward<Args>(args)...);
        }
        if constexpr (std::is_constructible_v<T, Args&&...>) {
            components_.emplace_back(std::forward<Args>(args)...);
        } else {
            components_.push_back(T{std::forward<Args>(args)...});
        }
        try {
            pushEntity(entity);
        } catch (...) {
            components_.pop_back();
            throw;
        }
        construction_.publish(*owner_, entity);
        return componentFor(entity);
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
        update_.publish(*owner_, entity);
        return componentFor(entity);
    }

    template <typename... Func>
    T& patch(Entity entity, Func&&... func) {
        T& component = get(entity);
        (std::forward<Func>(func)(component), ...);
        update_.publish(*owner_, entity);
        return componentFor(entity);
    }

    std::size_t remove(Entity entity) override {
        if (!contains(entity)) {
            return 0;
        }
        destruction_.publish(*owner_, entity);
        // A listener may already have taken it away.
        const std::uint32_t pos = index(entity);
        if (pos != absent) {
            if (pos + 1 != components_.size()) {
                components_[pos] = std::move(components_.back());
            }
            components_.pop_back();
            popEntity(pos);
        }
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
        components_.reserve(capacity);
        reserveEntities(capacity);
    }

    Signal& onConstruct() { return construction_; }
    Signal& onUpdate() { return update_; }
    Signal& onDestroy() { return destruction_; }

private:
    // Listeners may have moved the component; find it again.
    T& componentFor(Entity entity) { return get(entity); }

    std::vector<T> components_;
    Signal construction_;
    Signal update_;
    Signal destruction_;
};

} // namespace ecs
