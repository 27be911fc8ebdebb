#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"
#include "Veltrane/Core/Shortcuts/QuickBarPreferences.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

namespace veltrane {
namespace {

// The enum settings read and write the texts the settings file has always
// held, and read what they do not know one way.
class Preferences : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};

    // The key and default, and each value written as its text and read back
    // from it.
    template <class E>
    void storesAs(const Setting<E>& setting, const char* key, E defaultValue,
                  std::initializer_list<std::pair<E, const char*>> texts) {
        EXPECT_EQ(setting.key, QString::fromLatin1(key));
        EXPECT_EQ(setting.defaultValue, defaultValue);
        for (const auto& [value, text] : texts) {
            SCOPED_TRACE(text);
            ASSERT_TRUE(defaults.setValue(setting, value));
            EXPECT_EQ(defaults.string(setting.key), QString::fromLatin1(text));
            ASSERT_TRUE(defaults.remove(setting));
            ASSERT_TRUE(defaults.set(setting.key, QString::fromLatin1(text)));
            EXPECT_EQ(defaults.value(setting), value);
        }
    }

    // Absent and of another type read as the default, texts it does not
    // know as `unknownReadsAs`.
    template <class E>
    void fallsBack(const Setting<E>& setting, const QVariant& otherType, const QStringList& unknown, E unknownReadsAs) {
        defaults.remove(setting);
        EXPECT_EQ(defaults.value(setting), setting.defaultValue) << "absent";
        defaults.set(setting.key, otherType);
        EXPECT_EQ(defaults.value(setting), setting.defaultValue) << "of another type";
        for (const QString& text : unknown) {
            defaults.set(setting.key, text);
            EXPECT_EQ(defaults.value(setting), unknownReadsAs) << text.toStdString();
        }
    }
};

TEST_F(Preferences, TheAudioOutputIsStoredAsMacPhoneOrNone) {
    using A = AudioOutput;
    const auto& audio = MirrorPreferences::audioOutput;
    storesAs(audio, "mirror.audioOutput", A::computer, {{A::computer, "mac"}, {A::phone, "phone"}, {A::mute, "none"}});
    // A text it does not know plays nowhere, as the session always took it.
    fallsBack(audio, 7, {QStringLiteral("Mac"), QString(), QStringLiteral("speakers")}, A::mute);
}

TEST_F(Preferences, TheCodecIsStoredByItsShortName) {
    using C = VideoCodec;
    const auto& codec = MirrorPreferences::codec;
    storesAs(codec, "mirror.codec", C::h265, {{C::h264, "h264"}, {C::h265, "h265"}, {C::av1, "av1"}});
    fallsBack(codec, 264, {QStringLiteral("vp9"), QStringLiteral("H264")}, C::h265);
}

TEST_F(Preferences, TheQuickBarDockIsStoredByItsName) {
    using D = HUDDockPosition;
    const auto& dock = QuickBarPreferences::dockPosition;
    storesAs(dock, "hud.dockPosition", D::top, {{D::top, "top"}, {D::left, "left"}, {D::right, "right"}});
    fallsBack(dock, true, {QStringLiteral("bottom")}, D::top);
    // The dock's own raw names are the same table.
    for (HUDDockPosition position : HUDDockPositions::allCases())
        EXPECT_EQ(HUDDockPositions::fromRawValue(dock.text(position)), position);
}

} // namespace
} // namespace veltrane
