#pragma once

#include <QObject>

#include <utility>

namespace veltrane {

// The signals of every StateBox; a template cannot carry signals itself.
class StateBoxSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~StateBoxSignals() override;

signals:
    // Before every write, also of an equal value, as views redraw on it.
    void objectWillChange();
    // After every write, for controls that mirror the new value.
    void valueChanged();
};

// A view's private value in an observable box that the view owns.
template <typename Value>
class StateBox : public StateBoxSignals {
public:
    explicit StateBox(Value value, QObject* parent = nullptr) : StateBoxSignals(parent), value_(std::move(value)) {}

    const Value& value() const { return value_; }
    void setValue(Value value) {
        emit objectWillChange();
        value_ = std::move(value);
        emit valueChanged();
    }

private:
    Value value_;
};

} // namespace veltrane
