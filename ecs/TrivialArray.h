#pragma once
// A growable array of trivially copyable values. It grows with realloc, which
// extends a block in place, or remaps its pages, where it can: unlike std::vector
// it need not copy every element into fresh memory each time it grows, so a
// registry's arrays grow far more cheaply and touch far fewer new pages.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "ecs/Entity.h"

namespace ecs {

template <typename T>
inline constexpr bool fitsTrivialArray = std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t);

template <typename T>
class TrivialArray {
    static_assert(fitsTrivialArray<T>, "a TrivialArray holds trivially copyable values");

public:
    using value_type = T;
    using iterator = T*;
    using const_iterator = const T*;

    TrivialArray() = default;
    TrivialArray(const TrivialArray&) = delete;
    TrivialArray& operator=(const TrivialArray&) = delete;
    ~TrivialArray() { std::free(data_); }

    ECS_INLINE std::size_t size() const { return size_; }
    ECS_INLINE bool empty() const { return size_ == 0; }
    std::size_t capacity() const { return capacity_; }

    ECS_INLINE T* data() { return data_; }
    ECS_INLINE const T* data() const { return data_; }
    ECS_INLINE T& operator[](std::size_t pos) { return data_[pos]; }
    ECS_INLINE const T& operator[](std::size_t pos) const { return data_[pos]; }
    ECS_INLINE T& back() { return data_[size_ - 1]; }
    ECS_INLINE const T& back() const { return data_[size_ - 1]; }

    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }

    // Reads as the std::vector it stands in for.
    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }
    friend bool operator==(const TrivialArray& a, const std::vector<T>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

    template <typename... Args>
    ECS_INLINE T& emplace_back(Args&&... args) {
        if (size_ == capacity_) [[unlikely]] {
            // The arguments may refer into this array: build the value before it moves.
            T value(std::forward<Args>(args)...);
            grow(size_ + 1);
            T* made = ::new (static_cast<void*>(data_ + size_)) T(value);
            ++size_;
            return *made;
        }
        // Counted only once built, in case building throws.
        T* made = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
        ++size_;
        return *made;
    }

    ECS_INLINE void push_back(const T& value) { emplace_back(value); }

    // For a caller that has reserved room already: no capacity test.
    template <typename... Args>
    ECS_INLINE T& emplace_back_reserved(Args&&... args) {
        T* made = ::new (static_cast<void*>(data_ + size_)) T(std::forward<Args>(args)...);
        ++size_;
        return *made;
    }

    // Grows to `size` elements, the new ones copies of `value`; never shrinks.
    void grow_to(std::size_t size, const T& value) {
        reserve(size);
        std::fill(data_ + size_, data_ + std::max(size, size_), value);
        size_ = std::max(size, size_);
    }

    ECS_INLINE void pop_back() { --size_; }
    void clear() { size_ = 0; }

    void reserve(std::size_t capacity) {
        if (capacity > capacity_) {
            resizeBlock(capacity);
        }
    }

    // The capacity the next growth gives when the array is full.
    std::size_t grown_capacity() const { return capacity_ == 0 ? 8 : capacity_ * 2; }

private:
    [[gnu::noinline]] void grow(std::size_t needed) { resizeBlock(std::max(grown_capacity(), needed)); }

    // The old block stays as it was when this throws.
    void resizeBlock(std::size_t capacity) {
        // T may itself be a pointer, whose size is the one meant here.
        constexpr std::size_t elementSize = sizeof(T); // NOLINT(bugprone-sizeof-expression)
        if (capacity > static_cast<std::size_t>(-1) / elementSize / 2) {
            throw std::bad_alloc();
        }
        void* block = std::realloc(data_, capacity * elementSize);
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<T*>(block);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace ecs
