/*
 * Translates key presses into a boot keyboard's terms: a fixed report descriptor, lookups from Mac
 * virtual key codes or single typed characters to HID usages, and the 8-byte input report built
 * from a modifier byte and up to six usages. The Mac table is built on first use from a list of
 * pairs and is only read after that. The character lookup uses arithmetic for letters and digits
 * and a switch for the rest.
 */
#include "Veltrane/Core/Mirror/HIDKeyboard.h"

#include <array>

namespace veltrane::HIDKeyboard {

namespace {

// Two parallel arrays indexed by Mac key code 0–126; `present` marks which slots the pair list
// filled, so an unmapped code is told apart from a filled slot.
struct KeyTable {
    std::array<bool, 127> present{};
    std::array<quint8, 127> usage{};
};

const KeyTable& macKeyTable() {
    // A function-local static, so the lambda runs once, on the first call.
    static const KeyTable table = [] {
        KeyTable t;
        const std::pair<int, int> pairs[] = {
            // letters
            {0, 4}, {1, 22}, {2, 7}, {3, 9}, {4, 11}, {5, 10}, {6, 29}, {7, 27}, {8, 6}, {9, 25}, {11, 5},
            {12, 20}, {13, 26}, {14, 8}, {15, 21}, {16, 28}, {17, 23}, {31, 18}, {32, 24}, {34, 12}, {35, 19},
            {37, 15}, {38, 13}, {40, 14}, {45, 17}, {46, 16},
            // digits
            {18, 30}, {19, 31}, {20, 32}, {21, 33}, {22, 35}, {23, 34}, {25, 38}, {26, 36}, {28, 37}, {29, 39},
            // punctuation
            {24, 46}, {27, 45}, {30, 48}, {33, 47}, {39, 52}, {41, 51}, {42, 49}, {43, 54}, {44, 56}, {47, 55},
            {50, 53},
            // editing
            {36, 40}, {48, 43}, {49, 44}, {51, 42}, {53, 41}, {117, 76},
            // function keys
            {122, 58}, {120, 59}, {99, 60}, {118, 61}, {96, 62}, {97, 63}, {98, 64}, {100, 65}, {101, 66},
            {109, 67}, {103, 68}, {111, 69},
            // arrows
            {124, 79}, {123, 80}, {125, 81}, {126, 82},
        };
        // Every code in the list is below 127, so the index stays in range; a code listed twice
        // would keep its last usage.
        for (const auto& [code, usage] : pairs) {
            t.present[static_cast<std::size_t>(code)] = true;
            t.usage[static_cast<std::size_t>(code)] = static_cast<quint8>(usage);
        }
        return t;
    }();
    return table;
}

} // namespace

const QByteArray& descriptor() {
    static const QByteArray bytes = QByteArray::fromHex(
        "05010906A101050719E029E71500250175019508810295017508810395067508150025650507190029658100C0");
    return bytes;
}

std::optional<quint8> hidKeycode(quint16 macKeyCode) {
    // Checked before indexing because the arrays hold 127 entries; 127 and above give none.
    if (macKeyCode >= 127) return std::nullopt;
    const KeyTable& table = macKeyTable();
    if (!table.present[macKeyCode]) return std::nullopt;
    return table.usage[macKeyCode];
}

std::optional<quint8> hidKeycodeForAscii(const QString& character) {
    // Tested before the size check, since "\r\n" is two characters and would otherwise be
    // rejected.
    if (character == QLatin1String("\r\n")) return 40;
    if (character.size() != 1) return std::nullopt;
    const char16_t c = character.at(0).unicode();
    // Case is not carried: 'c' and 'C' both give 4 + 2 = 6.
    if (c >= u'a' && c <= u'z') return static_cast<quint8>(4 + (c - u'a'));
    if (c >= u'A' && c <= u'Z') return static_cast<quint8>(4 + (c - u'A'));
    // '1' to '9' run from 30 to 38, and '0' follows at 39, so '5' gives 30 + 4 = 34.
    if (c >= u'1' && c <= u'9') return static_cast<quint8>(30 + (c - u'1'));
    switch (c) {
    case u'0': return 39;
    case u'\n':
    case u'\r': return 40;
    case u'\t': return 43;
    case u' ': return 44;
    case u'-': return 45;
    case u'=': return 46;
    case u'[': return 47;
    case u']': return 48;
    case u'\\': return 49;
    case u';': return 51;
    case u'\'': return 52;
    case u'`': return 53;
    case u',': return 54;
    case u'.': return 55;
    case u'/': return 56;
    default: return std::nullopt;
    }
}

QByteArray makeReport(quint8 modifiers, const std::vector<quint8>& keycodes) {
    QByteArray report(8, '\0');
    report[0] = static_cast<char>(modifiers);
    // Keycodes past the sixth are dropped, and unused slots keep the constructor's zeros;
    // modifiers 0x02 with {4} give 02 00 04 00 00 00 00 00.
    for (std::size_t i = 0; i < keycodes.size() && i < 6; ++i) report[static_cast<qsizetype>(2 + i)] = static_cast<char>(keycodes[i]);
    return report;
}

} // namespace veltrane::HIDKeyboard
