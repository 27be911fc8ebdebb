/*
 * Checks the pure rule functions behind setup and wireless pairing. These cover reading a Wi-Fi
 * host from a serial, choosing the finishing target, the step header icons, each maker's guide
 * content and its translations, guide progress and the tap counter. On the pairing side they cover
 * error wording, session names and passwords, candidate choice, digit filtering, button state and
 * the starting tab. None of these needs a model or services; most tests are case tables compared
 * with EXPECT_EQ. Two tests load translation tables from the resources folder named by a
 * compile-time macro.
 */
#include "Veltrane/Core/Setup/GuideStep.h"
#include "Veltrane/Core/Setup/PairingRules.h"
#include "Veltrane/Core/Setup/SetupRules.h"

#include "SharedModels/Device.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/TestEnvironment.h"
#include "Veltrane/Core/Common/LanguageBundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace veltrane;
using WirelessError = ADBWirelessClient::WirelessError;
using Kind = WirelessEndpoint::Kind;
using veltrane::test::ScopedEnvironmentVariable;

// A serial yields a host only when it is a host with an optional valid port. host:port gives the
// host, a bracketed IPv6 address with a port loses its brackets, and a bare IPv6 literal or bare
// address is kept as is. USB serials, service-style names, the emulator serial, an empty host,
// port 0, port 70000, brackets without a port and a bare number all give an empty string.
TEST(SetupRules, TheWiFiHostOfASerial) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"192.168.1.20:5555", "192.168.1.20"}, {"192.168.1.20", "192.168.1.20"}, {"[fe80::1]:5555", "fe80::1"},
        {"fe80::1", "fe80::1"},                {"phone.local:37011", "phone.local"}, {"R58N12345", ""},
        {"adb-R5CT1-AbCdEf._adb-tls-connect._tcp", ""}, {"emulator-5554", ""}, {"", ""}, {":5555", ""},
        {"host:0", ""}, {"host:70000", ""}, {"[fe80::1]", ""}, {"12345", ""},
    };
    for (const auto& [serial, host] : cases)
        EXPECT_EQ(SetupRules::wifiHostOfSerial(QString::fromLatin1(serial)), QString::fromLatin1(host)) << serial;
}

// The final serial is used as given, except that a bare address gets :5555 appended. A USB-style
// final serial wins over a known Wi-Fi address. With no final serial the Wi-Fi address is used
// with :5555, and an IPv6 address is bracketed first, so fe80::1 becomes [fe80::1]:5555. With
// neither value there is no target.
TEST(SetupRules, TheFinishingTargetGetsAPortOnlyWhenItIsABareAddress) {
    using O = std::optional<QString>;
    struct Case {
        O finalSerial, wifiAddress, target;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("h:5555"), {}, QStringLiteral("h:5555")},
        {QStringLiteral("192.168.1.20"), {}, QStringLiteral("192.168.1.20:5555")},
        {QStringLiteral("R58N12345"), QStringLiteral("10.0.0.2"), QStringLiteral("R58N12345")},
        {QStringLiteral("[fe80::1]:5555"), {}, QStringLiteral("[fe80::1]:5555")},
        {QStringLiteral("adb-R5CT1-AbCdEf._adb-tls-connect._tcp"), {}, QStringLiteral("adb-R5CT1-AbCdEf._adb-tls-connect._tcp")},
        {{}, QStringLiteral("192.168.1.20"), QStringLiteral("192.168.1.20:5555")},
        {{}, QStringLiteral("fe80::1"), QStringLiteral("[fe80::1]:5555")},
        {{}, {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SetupRules::finishingTarget(c.finalSerial, c.wifiAddress), c.target)
            << c.finalSerial.value_or(QStringLiteral("-")).toStdString();
}

// Each header item is an icon name and two flags. On page 0, step 0 gets a filled "1" with both
// flags set, and later steps get outline numbers with both flags clear. On the last page, earlier
// steps become filled checkmarks with only the first flag set, and step 3 shows its filled number
// with both flags set.
TEST(SetupRules, HeaderItemsFollowTheCurrentStep) {
    using H = SetupRules::HeaderItem;
    // On the first page.
    EXPECT_EQ(SetupRules::headerItem(0, 0), (H{QStringLiteral("1.circle.fill"), true, true}));
    EXPECT_EQ(SetupRules::headerItem(1, 0), (H{QStringLiteral("2.circle"), false, false}));
    EXPECT_EQ(SetupRules::headerItem(3, 0), (H{QStringLiteral("4.circle"), false, false}));
    // On the last page.
    EXPECT_EQ(SetupRules::headerItem(0, 3), (H{QStringLiteral("checkmark.circle.fill"), true, false}));
    EXPECT_EQ(SetupRules::headerItem(2, 3), (H{QStringLiteral("checkmark.circle.fill"), true, false}));
    EXPECT_EQ(SetupRules::headerItem(3, 3), (H{QStringLiteral("4.circle.fill"), true, true}));
}

// Every maker's list has six steps except one with five. Every list ends with the same allow step,
// whose dialog has two buttons and targets the second. The five-step list skips id 4, so there ids
// are not positions: its last step sits at index 4 but has id 5.
TEST(GuideContent, ListsEndWithSamsungsAllowStep) {
    EXPECT_EQ(GuideStep::samsung().size(), 6);
    EXPECT_EQ(GuideStep::pixel().size(), 6);
    EXPECT_EQ(GuideStep::oneplus().size(), 6);
    EXPECT_EQ(GuideStep::xiaomi().size(), 5);
    const GuideStep& allow = GuideStep::samsung().at(5);
    EXPECT_EQ(allow.id, 5);
    EXPECT_EQ(allow.title, QStringLiteral("Plug in and tap Allow"));
    EXPECT_EQ(allow.image, QStringLiteral("samsung6"));
    ASSERT_TRUE(allow.dialog);
    EXPECT_EQ(allow.dialog->buttons, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Allow")}));
    EXPECT_EQ(allow.dialog->target, 1);
    EXPECT_TRUE(allow.dialog->body.startsWith(QStringLiteral("The computer's RSA key fingerprint is:\n")));
    EXPECT_TRUE(allow.dialog->body.endsWith(QChar(0x2026)));
    for (GuideBrand brand : GuideBrands::all()) EXPECT_EQ(GuideBrands::steps(brand).last(), allow);
    QList<int> xiaomiIds;
    for (const GuideStep& step : GuideStep::xiaomi()) xiaomiIds << step.id;
    EXPECT_EQ(xiaomiIds, (QList<int>{0, 1, 2, 3, 5}));
}

// Checks each step's image, highlight fraction, target row index and tap count. Some steps have an
// image without a target and others a target without an image. None of the steps listed here
// carries a dialog.
TEST(GuideContent, StepsCarryTheirPicturesTargetsAndTaps) {
    struct Case {
        GuideBrand brand;
        int index;
        std::optional<QString> image;
        std::optional<double> highlight;
        std::optional<int> target;
        int taps;
        QString targetRow;
    };
    const std::vector<Case> cases = {
        {GuideBrand::samsung, 0, QStringLiteral("samsung1"), 0.95, 15, 1, QStringLiteral("About phone")},
        {GuideBrand::samsung, 2, QStringLiteral("samsung3"), 0.72, 5, 7, QStringLiteral("Build number")},
        {GuideBrand::samsung, 4, QStringLiteral("samsung5"), 0.55, 3, 1, QStringLiteral("USB debugging")},
        {GuideBrand::pixel, 2, QStringLiteral("pixel3"), std::nullopt, std::nullopt, 1, {}},
        {GuideBrand::pixel, 4, QStringLiteral("pixel5"), 0.75, std::nullopt, 1, {}},
        {GuideBrand::oneplus, 2, std::nullopt, std::nullopt, 0, 7, QStringLiteral("Build number")},
        {GuideBrand::oneplus, 4, std::nullopt, std::nullopt, 2, 1, QStringLiteral("USB debugging")},
        {GuideBrand::xiaomi, 0, std::nullopt, std::nullopt, 0, 1, QStringLiteral("About phone")},
        {GuideBrand::xiaomi, 1, std::nullopt, std::nullopt, 2, 7, QStringLiteral("OS version (HyperOS / MIUI)")},
    };
    for (const Case& c : cases) {
        const GuideStep& step = GuideBrands::steps(c.brand).at(c.index);
        const std::string name = GuideBrands::rawValue(c.brand).toStdString() + std::to_string(c.index);
        EXPECT_EQ(step.id, c.index) << name;
        EXPECT_EQ(step.image, c.image) << name;
        EXPECT_EQ(step.highlight, c.highlight) << name;
        EXPECT_EQ(step.target, c.target) << name;
        EXPECT_EQ(step.taps, c.taps) << name;
        if (c.target) {
            // target is an index into the step's rows, so the row at that index must be the entry
            // the step asks the user to tap.
            EXPECT_EQ(step.rows.at(*c.target), c.targetRow) << name;
        }
        EXPECT_FALSE(step.dialog) << name;
    }
    EXPECT_EQ(GuideStep::pixel().at(2).title, QStringLiteral("“You are now a developer!”"));
    EXPECT_EQ(GuideStep::oneplus().at(3).title, QStringLiteral("Settings → Additional settings → Developer options"));
    EXPECT_TRUE(GuideStep::samsung().at(1).text.contains(QStringLiteral("Samsung Galaxy")));
    EXPECT_TRUE(GuideStep::samsung().at(1).text.contains(QStringLiteral("**Software information** — it is not shown")));
}

// A first step's title names the settings entry to open ("Open Settings →
// About phone"), and its text asks to tap that entry in bold: in every
// language both use the same word for it.
TEST(GuideContent, EveryLanguageNamesTheFirstStepsEntryAlikeInTitleAndText) {
    for (const char* code : {"ko", "ja", "de", "fr", "es", "zh-Hans"}) {
        const auto table = LanguageBundle::load(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QString::fromLatin1(code));
        ASSERT_TRUE(table) << code;
        for (const GuideBrand brand : GuideBrands::all()) {
            const GuideStep& first = GuideBrands::steps(brand).first();
            const QString title = table->value(first.title, first.title);
            const QString text = table->value(first.text, first.text);
            // The entry is whatever follows the last arrow in the title. Because value is given
            // the English text as its fallback, an untranslated title is compared against an
            // untranslated text.
            const QString entry = title.section(QStringLiteral("→"), -1).trimmed();
            ASSERT_FALSE(entry.isEmpty()) << code << " " << title.toStdString();
            EXPECT_TRUE(text.contains(QStringLiteral("**") + entry + QStringLiteral("**")))
                << code << " " << GuideBrands::rawValue(brand).toStdString() << ": " << title.toStdString() << " / "
                << text.toStdString();
        }
    }
}

// Makers come in a fixed order, each raw value round-trips, and an unknown raw value gives
// nullopt. Progress starts at the first maker's first step, stops at the last index however often
// next is called, and resets to 0 when another maker is chosen.
TEST(GuideContent, BrandsAndProgress) {
    EXPECT_EQ(GuideBrands::all(),
              (QList<GuideBrand>{GuideBrand::pixel, GuideBrand::samsung, GuideBrand::oneplus, GuideBrand::xiaomi}));
    for (GuideBrand brand : GuideBrands::all()) EXPECT_EQ(GuideBrands::fromRaw(GuideBrands::rawValue(brand)), brand);
    EXPECT_EQ(GuideBrands::fromRaw(QStringLiteral("nokia")), std::nullopt);
    EXPECT_EQ(GuideBrands::label(GuideBrand::oneplus), QStringLiteral("OnePlus / Oppo"));

    GuideProgress progress;
    EXPECT_EQ(progress.brand(), GuideBrand::pixel);
    EXPECT_EQ(progress.index(), 0);
    // Ten next calls on a six-step list stop at index 5: next never moves past the last step.
    for (int i = 0; i < 10; ++i) progress.next();
    EXPECT_EQ(progress.index(), 5);
    EXPECT_TRUE(progress.isLast());
    // A new maker starts at its first step, never at the old index.
    progress.choose(GuideBrand::xiaomi);
    EXPECT_EQ(progress.index(), 0);
    EXPECT_EQ(progress.current().title, QStringLiteral("Open Settings → About phone"));
    progress.next();
    // Back from index 1 moves to 0 and returns false, because the guide stays open.
    EXPECT_FALSE(progress.back());
    EXPECT_EQ(progress.index(), 0);
    EXPECT_TRUE(progress.back()); // on the first step Back closes the guide
    EXPECT_EQ(progress.index(), 0);
}

// The caller shows min(count, 7), so with limit 7 the display runs 0 to 7. The count then rises to
// 8 and 9 while the display holds at 7, and the eleventh tick shows 0 again. The single calls pin
// further edges: limit 1 keeps 0 at 0, limit 0 leaves 3 unchanged, and with limit 2 the value 3
// becomes 4 and 4 wraps to 0.
TEST(GuideContent, TheTapCounterCountsHoldsAndStartsAgain) {
    QList<int> shown;
    int count = 0;
    for (int tick = 0; tick < 11; ++tick) {
        shown << std::min(count, 7);
        count = nextTapCount(count, 7);
    }
    EXPECT_EQ(shown, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 0}));
    EXPECT_EQ(nextTapCount(0, 1), 0);
    EXPECT_EQ(nextTapCount(3, 0), 3);
    EXPECT_EQ(nextTapCount(3, 2), 4);
    EXPECT_EQ(nextTapCount(4, 2), 0);
}

// Each wireless error maps to fixed text. Invalid-address and adb errors carry their detail into
// the text, and an adb error with empty detail gets a generic sentence instead.
TEST(PairingRules, HumanErrorWordsEveryCase) {
    const std::vector<std::pair<WirelessError, QString>> cases = {
        {WirelessError::clientIsolationSuspected(QStringLiteral("connection refused")),
         QStringLiteral("Wi-Fi Client Isolation detected: This network (hotel, university, or corporate Wi-Fi) blocks "
                        "direct device connections. Connect via USB-C cable for instant mirroring, or switch to a "
                        "personal hotspot.")},
        {WirelessError::addressInvalid(QStringLiteral("host empty")), QStringLiteral("Invalid address: host empty")},
        {WirelessError::addressInvalid(QStringLiteral("port 70000 out of range")),
         QStringLiteral("Invalid address: port 70000 out of range")},
        {WirelessError::adb(QStringLiteral("adb: usage: unknown command pair")),
         QStringLiteral("adb: usage: unknown command pair")},
        {WirelessError::adb(QString()), QStringLiteral("adb returned an unknown error.")},
        {WirelessError::missingMDNS(), QStringLiteral("No wireless ADB service found on this network.")},
        {WirelessError::pairingTimeout(), QStringLiteral("Pairing timed out — keep the pair screen open on the device.")},
        {WirelessError::pairingInvalidCode(), QStringLiteral("Wrong pairing code — try again.")},
        {WirelessError::pairingSwitchFailed(), QStringLiteral("Device rejected the pairing.")},
        {WirelessError::connectUnverified(), QStringLiteral("Device is not authorized — accept the prompt on Android.")},
        {WirelessError::adbMissing(), QStringLiteral("Bundled adb is missing — reinstall Lumrick Mirror.")},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(PairingRules::humanError(error), text);
}

// The message names the given adb path, the adb file inside the folder set by VELTRANE_RESOURCES,
// and the search order. The test points that variable at a temporary folder so the expected path
// can be built with arg.
TEST(PairingRules, AnAdbWithoutPairIsToldWhatToInstallAndWhereAdbIsLookedFor) {
    QTemporaryDir resources;
    ScopedEnvironmentVariable folder("VELTRANE_RESOURCES", resources.path().toUtf8());
    const QString text =
        PairingRules::humanError(ADBWirelessClient::WirelessError::pairUnsupported(QStringLiteral("/usr/bin/adb")));
    EXPECT_EQ(text, QStringLiteral("The adb at /usr/bin/adb is too old to pair with a code: pairing needs adb 30 or "
                                   "newer. Install a newer adb (on Debian 12 the adb package from bookworm-backports, "
                                   "or Android's platform-tools), then enter its path under Settings → Advanced → "
                                   "Custom adb path. Lumrick Mirror looks for adb there first, then at %1, then in "
                                   "each folder of PATH, then at /usr/bin/adb.")
                        .arg(QDir(resources.path()).filePath(QStringLiteral("adb"))));
    // Nothing of adb's own answer is shown.
    EXPECT_FALSE(text.contains(QStringLiteral("unknown command")));

    // In the chosen language.
    auto table = LanguageBundle::load(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), QStringLiteral("de"));
    ASSERT_TRUE(table);
    LanguageBundle german(table);
    // With the translator installed the message comes out translated; it is removed right after so
    // later tests see English text again.
    QCoreApplication::installTranslator(&german);
    const QString translated =
        PairingRules::humanError(ADBWirelessClient::WirelessError::pairUnsupported(QStringLiteral("/usr/bin/adb")));
    QCoreApplication::removeTranslator(&german);
    EXPECT_NE(translated, text);
    EXPECT_TRUE(translated.contains(QStringLiteral("/usr/bin/adb")));
}

// Draws 5000 name and password pairs from the system generator. Names are the fixed prefix
// followed by four digits from 1000 to 9999, and passwords are six digits with zero-padding. More
// than 4900 distinct passwords shows that they vary. A seeded generator then draws 100000 names to
// reach both ends of the range.
TEST(PairingRules, SessionNamesAndPasswordsOverManyDraws) {
    QRandomGenerator& generator = *QRandomGenerator::system();
    const QRegularExpression name(QStringLiteral("^Sarnolt-[1-9][0-9]{3}$"));
    const QRegularExpression password(QStringLiteral("^[0-9]{6}$"));
    QSet<QString> passwords;
    bool sawLeadingZero = false;
    for (int i = 0; i < 5000; ++i) {
        const QString n = PairingRules::newSessionName(generator);
        const QString p = PairingRules::newSessionPassword(generator);
        ASSERT_TRUE(name.match(n).hasMatch()) << n.toStdString();
        ASSERT_TRUE(password.match(p).hasMatch()) << p.toStdString();
        sawLeadingZero = sawLeadingZero || p.startsWith(QLatin1Char('0'));
        passwords.insert(p);
    }
    EXPECT_TRUE(sawLeadingZero); // below 100,000 the password is zero-filled
    EXPECT_GT(passwords.size(), 4900);
    // The edges of the ranges, from a generator with a fixed seed.
    QRandomGenerator seeded(7);
    int lowest = 10000, highest = 0;
    for (int i = 0; i < 100000; ++i) {
        // mid(8) skips the eight-character prefix and its dash, leaving only the four digits.
        const int number = PairingRules::newSessionName(seeded).mid(8).toInt();
        lowest = std::min(lowest, number);
        highest = std::max(highest, number);
    }
    EXPECT_EQ(lowest, 1000);
    EXPECT_EQ(highest, 9999);
    // The QR payload uses the WIFI: form, with type ADB, the session name as S and the password as
    // P.
    EXPECT_EQ(PairingRules::qrPayload(QStringLiteral("Sarnolt-1234"), QStringLiteral("012345")),
              QStringLiteral("WIFI:T:ADB;S:Sarnolt-1234;P:012345;;"));
}

// An endpoint whose service name equals the session wins even when an endpoint that merely
// contains it comes earlier. Without an exact match, one that contains the session name is taken.
// Matching is case-sensitive, empty names never match, and another session's name is ignored.
TEST(PairingRules, ConsiderPairingPrefersTheExactName) {
    const auto pairing = [](const char* name) {
        return WirelessEndpoint::make(Kind::tlsPairing, QString::fromUtf8(name), QStringLiteral("127.0.0.2"), 37001);
    };
    const QString session = QStringLiteral("Sarnolt-1234");
    struct Case {
        const char* name;
        QList<WirelessEndpoint> candidates;
        std::optional<QString> taken;
    };
    const std::vector<Case> cases = {
        {"none", {}, {}},
        {"exact beats an earlier substring", {pairing("Sarnolt-12345"), pairing("Sarnolt-1234")}, "Sarnolt-1234"},
        {"only a containing one", {pairing("adb-x"), pairing("Sarnolt-1234-abc")}, "Sarnolt-1234-abc"},
        {"case matters", {pairing("sarnolt-1234")}, {}},
        {"empty names never match", {pairing(""), pairing("adb-XYZ")}, {}},
        {"another session", {pairing("Sarnolt-9999")}, {}},
    };
    for (const Case& c : cases) {
        const auto taken = PairingRules::considerPairing(c.candidates, session);
        EXPECT_EQ(taken ? std::optional<QString>(taken->serviceName) : std::nullopt, c.taken) << c.name;
    }
}

// Only ASCII 0–9 survive, cut at the limit: "12a34b567" with limit 6 keeps 123456. Full-width
// digits, Arabic-Indic digits and the one-half sign are all dropped.
TEST(PairingRules, FieldsKeepOnlyAsciiDigits) {
    struct Case {
        QString typed;
        int limit;
        QString kept;
    };
    const std::vector<Case> cases = {
        {QStringLiteral("12a34b567"), 6, QStringLiteral("123456")},
        {QStringLiteral("5555x5"), 5, QStringLiteral("55555")},
        {QStringLiteral("123456"), 5, QStringLiteral("12345")},
        {QStringLiteral("\uff11\uff12\uff13"), 6, QString()},            // full-width digits
        {QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666"), 6, QString()}, // Arabic-Indic digits
        {QStringLiteral("12\u00bd34"), 6, QStringLiteral("1234")},
        {QString(), 6, QString()},
    };
    for (const Case& c : cases) EXPECT_EQ(PairingRules::digitsOnly(c.typed, c.limit), c.kept) << c.typed.toStdString();
}

TEST(PairingRules, ButtonsAndSelectionFollowTheirRules) {
    using O = std::optional<QString>;
    // Pairing needs a selected endpoint, a six-digit code and no work already in progress.
    EXPECT_TRUE(PairingRules::canPair(QStringLiteral("p"), QStringLiteral("123456"), false));
    EXPECT_FALSE(PairingRules::canPair(std::nullopt, QStringLiteral("123456"), false));
    EXPECT_FALSE(PairingRules::canPair(QStringLiteral("p"), QStringLiteral("12345"), false));
    EXPECT_FALSE(PairingRules::canPair(QStringLiteral("p"), QStringLiteral("123456"), true));

    struct Go {
        const char* host;
        const char* port;
        const char* code;
        bool working;
        bool enabled;
    };
    const std::vector<Go> goes = {
        {"192.168.1.42", "5555", "", false, true},   {"192.168.1.42", "5555", "123456", false, true},
        {"192.168.1.42", "5555", "123", false, false}, {"", "5555", "", false, false},
        {"h", "", "", false, false},                 {"h", "0", "", false, true},
        {"h", "70000", "", false, true},             {"h", "5555", "", true, false},
    };
    // Go needs a host, a port that parses and no work in progress, and the code must be empty or
    // complete. Port 0 and 70000 still enable the button, so no range check happens here.
    for (const Go& g : goes)
        EXPECT_EQ(PairingRules::canGo(QString::fromLatin1(g.host), QString::fromLatin1(g.port),
                                      QString::fromLatin1(g.code), g.working),
                  g.enabled)
            << g.host << ":" << g.port << " " << g.code;
    EXPECT_EQ(PairingRules::goTitle(QString()), QStringLiteral("Connect"));
    EXPECT_EQ(PairingRules::goTitle(QStringLiteral("1")), QStringLiteral("Pair & Connect"));
    // port parses only ASCII digits, so two full-width fives give nullopt.
    EXPECT_EQ(PairingRules::port(QStringLiteral("\uff15\uff15")), std::nullopt);

    const auto pairing = [](const char* name) {
        return WirelessEndpoint::make(Kind::tlsPairing, QString::fromUtf8(name), QStringLiteral("h"), 1);
    };
    // With nothing selected, a lone candidate is picked and two candidates pick nothing. A
    // selection that is still listed is kept. A selection that disappeared stays while two or more
    // candidates remain, and gives way to the last candidate when only one is left.
    const QString a = pairing("a").id, b = pairing("b").id;
    EXPECT_EQ(PairingRules::keptSelection(std::nullopt, {pairing("a")}), O(a));
    EXPECT_EQ(PairingRules::keptSelection(std::nullopt, {pairing("a"), pairing("b")}), std::nullopt);
    EXPECT_EQ(PairingRules::keptSelection(O(b), {pairing("a"), pairing("b")}), O(b));
    // A candidate that went stays selected while others remain.
    EXPECT_EQ(PairingRules::keptSelection(O(b), {pairing("a"), pairing("c")}), O(b));
    EXPECT_EQ(PairingRules::keptSelection(O(b), {pairing("a")}), O(a));
    // Duplicate ids count as two candidates: nothing is picked by itself.
    EXPECT_EQ(PairingRules::keptSelection(std::nullopt, {pairing("a"), pairing("a")}), std::nullopt);
}

// The first tab is USB only when an online USB phone is listed. An unauthorized USB phone, an
// online Wi-Fi phone or an empty list open the pairing-code tab.
TEST(PairingRules, TheFirstTabIsUSBOnlyWithAUSBPhoneOnline) {
    Device device;
    device.id = QStringLiteral("R5");
    device.transport = Device::Transport::usb;
    device.state = Device::State::unauthorized;
    EXPECT_EQ(PairingRules::initialMode({}), PairingRules::Mode::pairingCode);
    EXPECT_EQ(PairingRules::initialMode({device}), PairingRules::Mode::pairingCode);
    device.state = Device::State::online;
    EXPECT_EQ(PairingRules::initialMode({device}), PairingRules::Mode::usb);
    device.transport = Device::Transport::wifi;
    EXPECT_EQ(PairingRules::initialMode({device}), PairingRules::Mode::pairingCode);
}
