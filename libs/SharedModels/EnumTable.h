#pragma once

#include <QList>
#include <QString>
#include <QAnyStringView>
#include <QStringView>

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace veltrane {

// One value of an enum and the text it is stored or shown as.
template <typename E>
struct EnumText {
    E value;
    const char* text;
};

// The text of `value` among `rows`; nothing when no row has it.
template <typename E>
std::optional<QString> enumText(std::span<const EnumText<E>> rows, E value) {
    for (const EnumText<E>& row : rows)
        if (row.value == value) return QString::fromUtf8(row.text);
    return std::nullopt;
}

// The value whose text among `rows` is `text`, compared exactly; nothing
// when no row has it.
template <typename E>
std::optional<E> enumValue(std::span<const EnumText<E>> rows, QStringView text) {
    for (const EnumText<E>& row : rows)
        if (QAnyStringView::compare(text, QUtf8StringView(row.text)) == 0) return row.value;
    return std::nullopt;
}

// The texts of an enum's values, in the table's order: the one way an enum
// stored as text is written and read back. A value the table lacks has no
// text; a text no value has reads as nothing.
template <typename E, std::size_t N>
struct EnumTable {
    std::array<EnumText<E>, N> rows;

    std::optional<QString> toText(E value) const { return enumText<E>(rows, value); }
    std::optional<E> fromText(QStringView text) const { return enumValue<E>(rows, text); }
    // Every value, in the table's order.
    QList<E> values() const {
        QList<E> list;
        list.reserve(qsizetype(N));
        for (const EnumText<E>& row : rows) list.append(row.value);
        return list;
    }
};

// enumTable<Colour>({{Colour::red, "red"}, {Colour::blue, "blue"}})
template <typename E, std::size_t N>
constexpr EnumTable<E, N> enumTable(const EnumText<E> (&rows)[N]) {
    EnumTable<E, N> table{};
    for (std::size_t i = 0; i < N; ++i) table.rows[i] = rows[i];
    return table;
}

} // namespace veltrane
