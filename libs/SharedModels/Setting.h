#pragma once

#include "SharedModels/EnumTable.h"

#include <QString>

#include <optional>
#include <span>
#include <type_traits>

namespace veltrane {

// A setting as its feature declares it, once: the key it is stored under and
// the value it reads as while nothing of its type is stored. UserDefaults
// reads and writes through it.
template <class T>
struct Setting {
    QString key;
    T defaultValue;
};

// An enum setting, stored as the texts of its table (an EnumTable's rows). A
// stored text that is not in the table reads as `unknownValue` when one is
// given, else as the default.
template <class E>
    requires std::is_enum_v<E>
struct Setting<E> {
    QString key;
    E defaultValue;
    std::span<const EnumText<E>> texts;
    std::optional<E> unknownValue = std::nullopt;

    QString text(E value) const { return enumText(texts, value).value_or(QString()); }
};

// Settings of one kind whose keys end in a name given at use (a phone's
// serial, a window shape …), all with the same default.
template <class T>
struct SettingFamily {
    QString prefix;
    T defaultValue;

    Setting<T> operator[](const QString& name) const { return {prefix + name, defaultValue}; }
};

} // namespace veltrane
