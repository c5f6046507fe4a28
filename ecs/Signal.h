#pragma once
// Component lifecycle notifications: construction, update, destruction.
#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

#include "ecs/Entity.h"

namespace ecs {

class Registry;

using Listener = std::function<void(Registry&, Entity)>;

class Signal {
public:
    bool empty() const { return listeners_.empty(); }
    std::size_t size() const { return listeners_.size(); }

    void publish(Registry& registry, Entity entity) const {
        // A deque keeps listeners in place when one connects another while it runs;
        // those added during a publish run from the next one.
        const std::size_t count = listeners_.size();
        for (std::size_t i = 0; i < count && i < listeners_.size(); ++i) {
            listeners_[i](registry, entity);
        }
    }

private:
    friend class Sink;
    std::deque<Listener> listeners_;
};

class Sink {
public:
    explicit Sink(Signal& signal) : signal_(&signal) {}

    void connect(Listener listener) {
        if (listener) {
            signal_->listeners_.push_back(std::move(listener));
        }
    }

private:
    Signal* signal_;
};

} // namespace ecs
