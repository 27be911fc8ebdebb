#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>
#include <type_traits>

namespace veltrane {

// One value of an enum with the text it is stored as.
template <class E>
struct EnumText {
    E value;
    const char* text;
};

// The text `value` is stored as; empty when the table lacks it.
template <class E>
QString enumText(std::span<const EnumText<E>> table, E value) {
    for (const EnumText<E>& entry : table)
        if (entry.value == value) return QString::fromLatin1(entry.text);
    return {};
}

// The value stored as `text` (compared exactly), or nothing.
template <class E>
std::optional<E> enumValue(std::span<const EnumText<E>> table, QStringView text) {
    for (const EnumText<E>& entry : table)
        if (text == QLatin1String(entry.text)) return entry.value;
    return std::nullopt;
}

// A setting as its feature declares it, once: the key it is stored under and
// the value it reads as while nothing of its type is stored. UserDefaults
// reads and writes through it.
template <class T>
struct Setting {
    QString key;
    T defaultValue;
};

// An enum setting, stored as the texts of its table. A stored text that is
// not in the table reads as `unknownValue` when one is given, else as the
// default.
template <class E>
    requires std::is_enum_v<E>
struct Setting<E> {
    QString key;
    E defaultValue;
    std::span<const EnumText<E>> texts;
    std::optional<E> unknownValue = std::nullopt;

    QString text(E value) const { return enumText(texts, value); }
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
