/*
 * Turns desktop key events into Android input values for the mirror: key codes for a fixed set of
 * keys, a meta-state bit mask for the held modifiers, and key codes for a few command shortcuts.
 * Each lookup uses a static hash table built on first use. A key outside its table yields no
 * value.
 */
#include "Veltrane/Core/Mirror/MirrorKeyMap.h"

#include <QHash>

namespace veltrane::MirrorKeyMap {

std::optional<qint32> androidKeycode(quint16 macKeyCode) {
    // Some Android codes have two source codes (29 and 82 both give 7), so either key sends the
    // same thing to the phone.
    static const QHash<quint16, qint32> table = {
        {29, 7}, {82, 7}, {18, 8}, {83, 8}, {19, 9}, {84, 9}, {20, 10}, {85, 10}, {21, 11}, {86, 11},
        {23, 12}, {87, 12}, {22, 13}, {88, 13}, {26, 14}, {89, 14}, {28, 15}, {91, 15}, {25, 16}, {92, 16},
        {36, 66}, {76, 66}, {48, 61}, {49, 62}, {51, 67}, {53, 111}, {115, 122}, {116, 92}, {117, 112},
        {119, 123}, {121, 93}, {123, 21}, {124, 22}, {125, 20}, {126, 19},
    };
    const auto found = table.constFind(macKeyCode);
    if (found == table.constEnd()) return std::nullopt;
    return *found;
}

quint32 metaState(quint64 flags) {
    // Each held flag ORs its own bit into the mask, so shift and option together give 0x3, and no
    // flags give 0.
    quint32 meta = 0;
    if (flags & ModifierFlag::shift) meta |= 0x1;
    if (flags & ModifierFlag::option) meta |= 0x2;
    if (flags & ModifierFlag::function) meta |= 0x8;
    // The desktop's Ctrl key (the command flag) is the phone's Ctrl, its
    // Super key (the control flag) the phone's Meta.
    if (flags & ModifierFlag::command) meta |= 0x1000;
    if (flags & ModifierFlag::control) meta |= 0x10000;
    return meta;
}

std::optional<qint32> commandShortcutKeycode(const QString& key) {
    static const QHash<QString, qint32> table = {
        {QStringLiteral("a"), 29}, {QStringLiteral("c"), 31}, {QStringLiteral("v"), 50},
        {QStringLiteral("x"), 52}, {QStringLiteral("z"), 54},
    };
    // Lowercased before the lookup, so "C" and "c" both give 31.
    const auto found = table.constFind(key.toLower());
    if (found == table.constEnd()) return std::nullopt;
    return *found;
}

} // namespace veltrane::MirrorKeyMap
