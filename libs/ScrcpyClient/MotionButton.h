/*
 * Holds Android mouse buttons as the bits of one 32-bit word, with each named button a single bit.
 * Every set operation is plain bitwise arithmetic on that word.
 */
#pragma once

#include <QtGlobal>

#include <initializer_list>

namespace veltrane {

// A set of Android mouse buttons, as the bits of a touch or scroll message.
struct MotionButton {
    quint32 rawValue = 0;

    static const MotionButton primary;
    static const MotionButton secondary;
    static const MotionButton tertiary;
    static const MotionButton back;
    static const MotionButton forward;

    constexpr MotionButton() = default;
    constexpr explicit MotionButton(quint32 raw) : rawValue(raw) {}
    // ORs the members together: {primary, back} gives 9, and an empty list gives the empty set.
    constexpr MotionButton(std::initializer_list<MotionButton> members) {
        for (MotionButton m : members) rawValue |= m.rawValue;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every bit of other is present, so the empty set is contained in any set.
    constexpr bool contains(MotionButton other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr bool isSubset(MotionButton of) const { return of.contains(*this); }
    constexpr bool isDisjoint(MotionButton with) const { return (rawValue & with.rawValue) == 0; }
    constexpr void insert(MotionButton other) { rawValue |= other.rawValue; }
    // Clears other's bits; bits that were not set stay unset.
    constexpr void remove(MotionButton other) { rawValue &= ~other.rawValue; }

    constexpr MotionButton operator|(MotionButton other) const { return MotionButton(rawValue | other.rawValue); }
    constexpr MotionButton operator&(MotionButton other) const { return MotionButton(rawValue & other.rawValue); }
    // Keeps the buttons that are in exactly one of the two: {primary, secondary} ^ primary leaves
    // secondary.
    constexpr MotionButton operator^(MotionButton other) const { return MotionButton(rawValue ^ other.rawValue); }
    constexpr bool operator==(const MotionButton&) const = default;
};

inline constexpr MotionButton MotionButton::primary{1u};
inline constexpr MotionButton MotionButton::secondary{2u};
inline constexpr MotionButton MotionButton::tertiary{4u};
inline constexpr MotionButton MotionButton::back{8u};
inline constexpr MotionButton MotionButton::forward{16u};

} // namespace veltrane
