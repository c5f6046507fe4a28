#pragma once
// Component lifecycle notifications: construction, update, destruction.
#include <cstddef>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ecs/Entity.h"

namespace ecs {

class Registry;

using Listener = std::function<void(Registry&, Entity)>;

// Most storages never get a listener, so an empty signal holds no memory and
// costs its callers one test.
class Signal {
public:
    ECS_INLINE bool empty() const { return listeners_.empty(); }
    std::size_t size() const { return listeners_.size(); }

    // Kept out of line: callers test empty() first.
    [[gnu::noinline]] void publish(Registry& registry, Entity entity) const {
        // Each listener sits in its own heap block, so one that connects another while
        // it runs stays in place; those added during a publish run from the next one.
        const std::size_t count = listeners_.size();
        for (std::size_t i = 0; i < count && i < listeners_.size(); ++i) {
            (*listeners_[i])(registry, entity);
        }
    }

private:
    friend class Sink;
    std::vector<std::unique_ptr<Listener>> listeners_;
};

class Sink {
public:
    explicit Sink(Signal& signal) : signal_(&signal) {}

    void connect(Listener listener) {
        if (listener) {
            signal_->listeners_.push_back(std::make_unique<Listener>(std::move(listener)));
        }
    }

private:
    Signal* signal_;
};

} // namespace ecs
