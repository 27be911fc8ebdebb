/*
 * Checks the bytes each control-message factory serialises to, the fixed lengths of touch and
 * scroll messages, and how pressure and scroll amounts are clamped and scaled into 16-bit fields.
 * Raw type numbers are mapped back to message types, and the button set is checked as a bit set.
 * The expectations are written as spaced hex, grouped by field.
 */
#include "ScrcpyClient/ControlMessage.h"
#include "TestSupport/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veltrane;

namespace {

// Strips the spaces before decoding, so expectations can be grouped field by field.
QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

// Pressure sits at offset 22: 1 type byte, 1 action byte, an 8-byte pointer, two 4-byte
// coordinates and two 2-byte sizes come first (1+1+8+4+4+2+2).
QByteArray touchPressureBytes(double pressure) {
    return ControlMessage::touch(TouchAction::move, 0, 0, 0, 0, pressure, 0, {}, {}).serialize().mid(22, 2);
}

// The horizontal amount starts at offset 13, after 1 type byte, two 4-byte coordinates and two
// 2-byte sizes. The vertical amount is the negation, so the field written next holds the opposite
// sign.
QByteArray scrollBytes(double amount) {
    const QByteArray bytes = ControlMessage::scroll(0, 0, 0, 0, amount, -amount, {}).serialize();
    return bytes.mid(13, 2);
}

} // namespace

// For each factory, the type, the whole serialised bytes and the payload are checked. The payload
// is always the bytes after the leading type byte. Fields are big-endian, and negatives are two's
// complement: -2 is fffffffe and -5 is fffffffb. Text lengths count UTF-8 bytes, so "hé" is 3.
TEST(ControlMessage, SerialisesEveryFactoryToTheServersBytes) {
    // 45 bytes, which the UHID-create expectation writes as the length 002d ahead of the
    // descriptor.
    const QByteArray descriptor(45, '\x05');
    struct Case {
        const char* name;
        ControlMessage message;
        ControlMessageType type;
        QByteArray bytes;
    } cases[] = {
        {"key code 4 up", ControlMessage::keycode(4, KeyEventAction::up, 0, 0), ControlMessageType::injectKeycode,
         hex("00 01 00000004 00000000 00000000")},
        {"negative key code, repeat and meta state",
         ControlMessage::keycode(-2, KeyEventAction::down, 3, 0x1000), ControlMessageType::injectKeycode,
         hex("00 00 fffffffe 00000003 00001000")},
        {"empty text", ControlMessage::text(QString()), ControlMessageType::injectText, hex("01 00000000")},
        {"text counts UTF-8 bytes", ControlMessage::text(QStringLiteral("hé")), ControlMessageType::injectText,
         hex("01 00000003 68c3a9")},
        {"mouse touch with all-ones pointer",
         ControlMessage::touch(TouchAction::down, 100, -5, 1080, 2340, 1.0, ~quint64(0), MotionButton::primary,
                               MotionButton::primary | MotionButton::secondary),
         ControlMessageType::injectTouchEvent,
         hex("02 00 ffffffffffffffff 00000064 fffffffb 0438 0924 ffff 00000001 00000003")},
        {"scroll", ControlMessage::scroll(540, 1170, 1080, 2340, 0.25, -1.0, MotionButton::tertiary),
         ControlMessageType::injectScrollEvent, hex("03 0000021c 00000492 0438 0924 1fff 8001 00000004")},
        {"back or screen on", ControlMessage::backOrScreenOn(KeyEventAction::down), ControlMessageType::backOrScreenOn,
         hex("04 00")},
        {"get clipboard", ControlMessage::getClipboard(1), ControlMessageType::getClipboard, hex("08 01")},
        {"set clipboard ok, sequence 1, paste",
         ControlMessage::setClipboard(QStringLiteral("ok"), 1, true), ControlMessageType::setClipboard,
         hex("09 0000000000000001 01 00000002 6f6b")},
        {"set clipboard with a two-byte letter, no paste",
         ControlMessage::setClipboard(QStringLiteral("ü"), 0x0102030405060708, false),
         ControlMessageType::setClipboard, hex("09 0102030405060708 00 00000002 c3bc")},
        {"screen off", ControlMessage::setScreenPowerMode(0), ControlMessageType::setScreenPowerMode, hex("0a 00")},
        {"screen on", ControlMessage::setScreenPowerMode(2), ControlMessageType::setScreenPowerMode, hex("0a 02")},
        {"rotate", ControlMessage::rotateDevice(), ControlMessageType::rotateDevice, hex("0b")},
        {"UHID create", ControlMessage::uhidCreate(1, descriptor), ControlMessageType::uhidCreate,
         hex("0c 0001 0000 0000 00 002d") + descriptor},
        {"UHID input", ControlMessage::uhidInput(0x0203, hex("0000040000000000")), ControlMessageType::uhidInput,
         hex("0d 0203 0008 0000040000000000")},
        {"UHID destroy", ControlMessage::uhidDestroy(1), ControlMessageType::uhidDestroy, hex("0e 0001")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message.type(), c.type);
        EXPECT_EQ(c.message.serialize(), c.bytes);
        EXPECT_EQ(c.message.payload(), c.bytes.mid(1));
    }
}

// Touch is 22 bytes before pressure, plus 2 for pressure and two 4-byte button fields, making 32.
// Scroll is 13 plus two 2-byte amounts and one 4-byte button field, making 21.
TEST(ControlMessage, TouchAndScrollHaveFixedLengths) {
    EXPECT_EQ(ControlMessage::touch(TouchAction::buttonRelease, 1, 2, 3, 4, 0.5, 7, {}, {}).serialize().size(), 32);
    EXPECT_EQ(ControlMessage::scroll(1, 2, 3, 4, 0.1, 0.2, {}).serialize().size(), 21);
}

TEST(ControlMessage, PressureIsClampedAndScaledBy65535) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double pressure;
        QByteArray bytes;
    } cases[] = {{0.5, hex("7fff")}, {1.0, hex("ffff")}, {2.0, hex("ffff")}, {0.0, hex("0000")},
                 {-0.3, hex("0000")}, {nan, hex("ffff")}, {0.25, hex("3fff")}, {0.99999, hex("fffe")}};
    for (const auto& c : cases) EXPECT_EQ(touchPressureBytes(c.pressure), c.bytes) << c.pressure;
}

TEST(ControlMessage, ScrollIsClampedAndScaledBy32767) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double amount;
        QByteArray bytes;
    } cases[] = {{1.0, hex("7fff")},   {-1.0, hex("8001")},  {0.25, hex("1fff")}, {0.5, hex("3fff")},
                 {-0.5, hex("c001")},  {3.0, hex("7fff")},   {-7.0, hex("8001")}, {0.0, hex("0000")},
                 {nan, hex("7fff")}};
    for (const auto& c : cases) EXPECT_EQ(scrollBytes(c.amount), c.bytes) << c.amount;
    // The vertical field is written after the horizontal one.
    EXPECT_EQ(ControlMessage::scroll(0, 0, 0, 0, 0.5, -0.5, {}).serialize().mid(15, 2), hex("c001"));
}

// Raw numbers 0 to 17 map to message types, and 18 or more give no type.
TEST(ControlMessage, TypesOutsideTheTableAreNone) {
    EXPECT_EQ(controlMessageType(0), ControlMessageType::injectKeycode);
    EXPECT_EQ(controlMessageType(14), ControlMessageType::uhidDestroy);
    EXPECT_EQ(controlMessageType(17), ControlMessageType::resetVideo);
    EXPECT_EQ(controlMessageType(18), std::nullopt);
    EXPECT_EQ(controlMessageType(255), std::nullopt);
}

// From the sums checked here, primary is 1 and forward is 16, so together they make 17. Adding
// back and removing primary leaves 24, so back is 8. Secondary with tertiary makes 6.
TEST(MotionButton, BehavesAsASetOfButtonBits) {
    MotionButton set{MotionButton::primary, MotionButton::forward};
    EXPECT_EQ(set.rawValue, 17u);
    EXPECT_TRUE(set.contains(MotionButton::forward));
    EXPECT_FALSE(set.contains(MotionButton::back));
    EXPECT_TRUE(MotionButton::primary.isSubset(set));
    EXPECT_TRUE(set.isDisjoint(MotionButton::secondary | MotionButton::tertiary));
    EXPECT_EQ((set & MotionButton(0x11)).rawValue, 17u);
    EXPECT_EQ((set ^ MotionButton::primary), MotionButton::forward);
    set.insert(MotionButton::back);
    set.remove(MotionButton::primary);
    EXPECT_EQ(set.rawValue, 24u);
    EXPECT_TRUE(MotionButton().isEmpty());
    EXPECT_EQ((MotionButton{MotionButton::secondary, MotionButton::tertiary}).rawValue, 6u);
}
