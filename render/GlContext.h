#pragma once
// OpenGL names belong to the context that made them and are handed out again once freed, so
// a name kept in a static cannot tell by itself whether its context still exists. Objects made
// lazily are therefore tied to a context serial and made again when the serial changes.
#include <cstdint>
#include <memory>

// A number for the context current on this thread, the same for as long as that context
// lives and never given to another; 0 when no context is current.
std::uint64_t currentGlContext();

// One T per context, made on first use. T provides abandon(), which forgets its names without
// calling OpenGL (they died with their context, or may now name someone else's objects).
template <typename T>
class ContextBound {
public:
    using Factory = std::unique_ptr<T> (*)();
    explicit ContextBound(Factory make) : make(make) {}
    ~ContextBound() {
        // Deleted normally only while its own context is current.
        if (value && context != currentGlContext()) value->abandon();
    }
    ContextBound(const ContextBound&) = delete;
    ContextBound& operator=(const ContextBound&) = delete;

    // Null when no context is current.
    T* get() {
        const std::uint64_t now = currentGlContext();
        if (now == 0) return nullptr;
        if (!value || context != now) {
            if (value) value->abandon();
            value = make();
            context = now;
        }
        return value.get();
    }

private:
    Factory make;
    std::unique_ptr<T> value;
    std::uint64_t context = 0;
};
