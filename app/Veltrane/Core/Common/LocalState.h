#pragma once

#include "Veltrane/Core/Common/StateBox.h"

#include <functional>
#include <memory>
#include <utility>

namespace veltrane {

// A view's private, mutable state: the value lives in a StateBox made on
// first use from the initial value and kept for the view's life; writes
// announce themselves, and projectedValue() binds a control two-way.
template <typename Value>
class LocalState {
public:
    // Reads and writes the box's current value; never outlives the view's state.
    struct Binding {
        std::function<Value()> get;
        std::function<void(Value)> set;
    };

    explicit LocalState(Value initialValue)
        : makeBox_([initial = std::move(initialValue)] { return std::make_shared<StateBox<Value>>(initial); }) {}

    StateBox<Value>& box() const {
        if (!box_) box_ = makeBox_();
        return *box_;
    }

    Value wrappedValue() const { return box().value(); }
    void setWrappedValue(Value value) { box().setValue(std::move(value)); }
    // An in-place change: read, change the copy, write back once.
    template <typename Change>
    void modify(Change change) {
        Value value = wrappedValue();
        change(value);
        setWrappedValue(std::move(value));
    }

    Binding projectedValue() const {
        box();
        std::weak_ptr<StateBox<Value>> weak = box_;
        return Binding{[weak] {
                           auto box = weak.lock();
                           return box ? box->value() : Value{};
                       },
                       [weak](Value value) {
                           if (auto box = weak.lock()) box->setValue(std::move(value));
                       }};
    }

private:
    std::function<std::shared_ptr<StateBox<Value>>()> makeBox_;
    mutable std::shared_ptr<StateBox<Value>> box_;
};

} // namespace veltrane
