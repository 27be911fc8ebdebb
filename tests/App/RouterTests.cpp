/*
 * Exercises URL routing and menu command rules against recorders in place of real actions.
 * RecordingActions turns each action UrlRouter calls into one text line and hands back a fixed
 * device list, so a case states its whole effect as at most one string. The AppCatalog cases check
 * package and component validity and the launch chain of am start then two monkey tries against a
 * scripted shell that logs every command. The CommandTargets cases pick a window or phones from a
 * list, and the last test checks the support mail address.
 */
#include "FusionEngine/AppCatalog.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/App/MenuCommands.h"
#include "Veltrane/App/UrlRouter.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace veltrane;

namespace {

// The model is derived from the id, and the phone is online unless a state is given.
Device phone(const QString& id, Device::State state = Device::State::online) {
    Device d;
    d.id = id;
    d.model = QStringLiteral("Model ") + id;
    d.state = state;
    return d;
}

// Each override appends one line joined by '|', so the order and arguments of every call compare
// as a string list.
class RecordingActions final : public UrlRouter::Actions {
public:
    QStringList calls;
    QList<Device> list;
    void copyDiagnostics() override { calls << QStringLiteral("diagnostics"); }
    void openSetupWizard() override { calls << QStringLiteral("setup"); }
    void simulateCall(const QString& name, const QString& detail, bool active) override {
        // The bool goes through arg as a number, so the active flag shows as 1 or 0.
        calls << QStringLiteral("call|%1|%2|%3").arg(name, detail).arg(active);
    }
    void launch(const QString& mode, const Device& device, const InstalledApp& app) override {
        calls << QStringLiteral("launch|%1|%2|%3|%4|%5")
                     .arg(mode, device.id, app.packageName, app.label, app.launchComponent.value_or(QStringLiteral("-")));
    }
    void sendFiles(const QUrl& url) override { calls << QStringLiteral("send|") + url.toString(); }
    QList<Device> devices() const override { return list; }
};

} // namespace

TEST(UrlRouter, RoutesEachUrlByTheHostAsWritten) {
    struct Case {
        QString url;
        QString expected; // empty: nothing happens
    };
    // Only a host written exactly in lower case with "//" is a command; "Setup", "SETUP" and
    // "veltrane:setup" go to sendFiles with the URL as QUrl normalises it, as do unknown hosts and
    // an empty one. For simulate-call only active=1 sets the flag (true gives 0), an empty name
    // keeps Test Caller, the first of repeated names wins, '+' stays as written, %C3%BC decodes to
    // ü and a broken escape is kept as it is.
    const QList<Case> cases{
        {QStringLiteral("veltrane://diagnostics"), QStringLiteral("diagnostics")},
        {QStringLiteral("veltrane://setup"), QStringLiteral("setup")},
        {QStringLiteral("veltrane://Setup"), QStringLiteral("send|veltrane://setup")},
        {QStringLiteral("veltrane://SETUP?x=1"), QStringLiteral("send|veltrane://setup?x=1")},
        {QStringLiteral("veltrane:setup"), QStringLiteral("send|veltrane:setup")},
        {QStringLiteral("veltrane://simulate-call"), QStringLiteral("call|Test Caller|Mobile|0")},
        {QStringLiteral("veltrane://simulate-call?active=true"), QStringLiteral("call|Test Caller|Mobile|0")},
        {QStringLiteral("veltrane://simulate-call?active=1&name=&detail=Work"), QStringLiteral("call|Test Caller|Work|1")},
        {QStringLiteral("veltrane://simulate-call?name=Ann+Lee&name=Bob"), QStringLiteral("call|Ann+Lee|Mobile|0")},
        {QStringLiteral("veltrane://simulate-call?name=J%C3%BCrgen%20K"), QStringLiteral("call|J\u00fcrgen K|Mobile|0")},
        {QStringLiteral("veltrane://simulate-call?name=bad%zzescape"), QStringLiteral("call|bad%zzescape|Mobile|0")},
        {QStringLiteral("veltrane://launch?package=com.example.app"),
         QStringLiteral("launch||A|com.example.app|com.example.app|-")},
        {QStringLiteral("veltrane://launch?package=com.example.app&label=&mode=popup&serial=B"),
         QStringLiteral("launch|popup|B|com.example.app|com.example.app|-")},
        {QStringLiteral("veltrane://launch?package=com.example.app&label=Example&mode=mirror&serial=nope"),
         QStringLiteral("launch|mirror|A|com.example.app|Example|-")},
        {QStringLiteral("veltrane://launch?package=com.example.app&serial=X"),
         QStringLiteral("launch||A|com.example.app|com.example.app|-")},
        {QStringLiteral("veltrane://launch?package=com.example.app&component=com.example.app/.Main$Inner"),
         QStringLiteral("launch||A|com.example.app|com.example.app|com.example.app/.Main$Inner")},
        {QStringLiteral("veltrane://launch?package="), QString()},
        {QStringLiteral("veltrane://launch?label=x"), QString()},
        {QStringLiteral("veltrane://launch?package=com.x;reboot"), QString()},
        {QStringLiteral("veltrane://launch?package=com.x%20y"), QString()},
        {QStringLiteral("veltrane://launch?package=com.x&component=com.x/.A;reboot"), QString()},
        {QStringLiteral("veltrane://launch?package=com.x&component=com.x/a/b"), QString()},
        {QStringLiteral("veltrane://send?path=/tmp/a"), QStringLiteral("send|veltrane://send?path=/tmp/a")},
        {QStringLiteral("veltrane://"), QStringLiteral("send|veltrane://")},
    };
    // Fresh actions and router per case, so no call from one case shows up in the next.
    for (const Case& c : cases) {
        RecordingActions actions;
        // An offline X comes before online A and B, so a launch with no serial, an unknown serial
        // or serial X lands on A, the first online phone, while serial B is honoured; an empty
        // label is replaced by the package name and mode is passed as written.
        actions.list = {phone(QStringLiteral("X"), Device::State::offline), phone(QStringLiteral("A")), phone(QStringLiteral("B"))};
        UrlRouter router(actions);
        router.open(c.url);
        // An empty expected string means no action was called at all; a launch with an empty,
        // missing or invalid package or an invalid component is dropped.
        EXPECT_EQ(actions.calls, c.expected.isEmpty() ? QStringList() : QStringList{c.expected}) << c.url.toStdString();
    }
}

TEST(UrlRouter, LaunchWithoutAnOnlinePhoneDoesNothingAndTheNextUrlStillRuns) {
    RecordingActions actions;
    actions.list = {phone(QStringLiteral("X"), Device::State::unauthorized)};
    UrlRouter router(actions);
    // All four URLs go in one call; the launch with only an unauthorized phone and the one with a
    // space in its package are dropped without stopping the URLs after them.
    router.open(QStringList{QStringLiteral("veltrane://launch?package=com.a"), QStringLiteral("veltrane://setup"),
                            QStringLiteral("veltrane://launch?package=bad pkg"), QStringLiteral("veltrane://diagnostics")});
    EXPECT_EQ(actions.calls, (QStringList{QStringLiteral("setup"), QStringLiteral("diagnostics")}));
}

TEST(AppCatalog, ValidityRules) {
    struct Case {
        QString text;
        bool package;
        bool component;
    };
    // As the cases show, a package name takes ASCII letters, digits, underscores and dots only; a
    // component is a valid package, exactly one slash and a non-empty class that may hold '$', and
    // no text is both.
    const QList<Case> cases{
        {QStringLiteral("com.example.app"), true, false},
        {QStringLiteral("a_b.9"), true, false},
        {QStringLiteral(""), false, false},
        {QStringLiteral("com.x y"), false, false},
        {QStringLiteral("com.x;rm"), false, false},
        {QStringLiteral("com.\u00e9x"), false, false},
        {QStringLiteral("com.x/.Main"), false, true},
        {QStringLiteral("com.x/com.x.Main$1"), false, true},
        {QStringLiteral("com.x/"), false, false},
        {QStringLiteral("/.Main"), false, false},
        {QStringLiteral("com.x/a/b"), false, false},
        {QStringLiteral("com x/.Main"), false, false},
        {QStringLiteral("com.x/.M\u00e4in"), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppCatalog::isValidPackageName(c.text), c.package) << c.text.toStdString();
        EXPECT_EQ(AppCatalog::isValidComponent(c.text), c.component) << c.text.toStdString();
    }
}

TEST(AppCatalog, LaunchChain) {
    struct Case {
        const char* name;
        std::optional<QString> component;
        QStringList outputs;  // the phone's answers in order
        QStringList expected; // the commands sent
        bool throws;
    };
    // The package is single-quoted in each monkey command; the first asks for the launcher
    // category, the second for any activity.
    const QString monkeyLauncher = QStringLiteral("monkey -p 'com.x' -c android.intent.category.LAUNCHER 1");
    const QString monkeyPlain = QStringLiteral("monkey -p 'com.x' 1");
    const QString none = QStringLiteral("** No activities found to run, monkey aborted.");
    // A valid component is tried with am start first; an answer starting with Error moves on to
    // the launcher monkey, and an invalid component skips am start. The "No activities found"
    // answer moves from the launcher monkey to the plain one, and after both give it the launch
    // throws.
    const QList<Case> cases{
        {"component starts", QStringLiteral("com.x/.Main$A"), {QStringLiteral("Starting: Intent")},
         {QStringLiteral("am start -n 'com.x/.Main$A'")}, false},
        {"failed start goes the monkey way", QStringLiteral("com.x/.Main"),
         {QStringLiteral("Error: Activity class does not exist"), QStringLiteral("Events injected: 1")},
         {QStringLiteral("am start -n 'com.x/.Main'"), monkeyLauncher}, false},
        {"invalid component is skipped", QStringLiteral("com.x/.A;b"), {QStringLiteral("Events injected: 1")}, {monkeyLauncher}, false},
        {"second monkey", std::nullopt, {none, QStringLiteral("Events injected: 1")}, {monkeyLauncher, monkeyPlain}, false},
        {"no launcher activity", std::nullopt, {none, none}, {monkeyLauncher, monkeyPlain}, true},
    };
    for (const Case& c : cases) {
        QStringList sent;
        // Each case takes its own copy of the answers; once they run out the shell answers an
        // empty string.
        QStringList answers = c.outputs;
        // The shell checks the serial is passed through, logs the command and answers with the
        // next scripted output.
        AppCatalog catalog([&](QString command, QString serial) -> QCoro::Task<QString> {
            EXPECT_EQ(serial, QStringLiteral("S1"));
            sent << command;
            co_return answers.isEmpty() ? QString() : answers.takeFirst();
        });
        InstalledApp app{QStringLiteral("com.x"), QStringLiteral("X"), std::nullopt, c.component};
        bool threw = false;
        try {
            test::runTask(catalog.launch(app, QStringLiteral("S1")));
        } catch (const AppLaunchError& e) {
            threw = true;
            EXPECT_EQ(e.description(), QStringLiteral("com.x has no launchable activity."));
        }
        EXPECT_EQ(threw, c.throws) << c.name;
        EXPECT_EQ(sent, c.expected) << c.name;
    }
    QStringList sent;
    AppCatalog refusing([&](QString command, QString) -> QCoro::Task<QString> {
        sent << command;
        co_return QString();
    });
    // Brace initialisation sets only the package; the label, icon and component are empty.
    EXPECT_THROW(test::runTask(refusing.launch({QStringLiteral("com.x;reboot"), {}, {}, {}}, QStringLiteral("S1"))),
                 AppLaunchError);
    EXPECT_TRUE(sent.isEmpty()) << "nothing is sent for an invalid package";
}

TEST(CommandTargets, PickTheWindowByRule) {
    QObject a, b, app, settings;
    const CommandWindow mirrorA{&a, CommandWindow::Kind::mirror, QStringLiteral("A"), QStringLiteral("Pixel")};
    const CommandWindow mirrorB{&b, CommandWindow::Kind::mirror, QStringLiteral("B"), {}};
    const CommandWindow appWindow{&app, CommandWindow::Kind::app, QStringLiteral("A"), {}};
    const CommandWindow other{&settings, CommandWindow::Kind::other, std::nullopt, {}};
    const QList<CommandWindow> list{appWindow, mirrorA, mirrorB};

    // key keeps a window only when it is a mirror window; an app window, another kind or no window
    // give nothing.
    EXPECT_EQ(CommandTargets::key(mirrorB), mirrorB);
    EXPECT_FALSE(CommandTargets::key(other));
    EXPECT_FALSE(CommandTargets::key(appWindow));
    EXPECT_FALSE(CommandTargets::key(std::nullopt));
    // keyElseFirst falls back to the first mirror in the list, skipping the app window ahead of
    // it, and gives nothing when the list holds no mirror.
    EXPECT_EQ(CommandTargets::keyElseFirst(mirrorB, list), mirrorB);
    EXPECT_EQ(CommandTargets::keyElseFirst(other, list), mirrorA);
    EXPECT_EQ(CommandTargets::keyElseFirst(appWindow, list), mirrorA);
    EXPECT_FALSE(CommandTargets::keyElseFirst(other, {appWindow}));
    // keyMirrorOrApp takes app windows as well as mirrors, but not other kinds.
    EXPECT_EQ(CommandTargets::keyMirrorOrApp(appWindow), appWindow);
    EXPECT_EQ(CommandTargets::keyMirrorOrApp(mirrorA), mirrorA);
    EXPECT_FALSE(CommandTargets::keyMirrorOrApp(other));

    const QList<Device> devices{phone(QStringLiteral("A")), phone(QStringLiteral("B"), Device::State::offline)};
    // For a key mirror window only the phone with its serial is a target, whatever its state (B is
    // offline); a serial not in the list gives no target.
    EXPECT_EQ(CommandTargets::disconnectTargets(mirrorB, devices), QList<Device>{devices[1]});
    EXPECT_EQ(CommandTargets::disconnectTargets(other, devices), devices) << "no key mirror window: every listed phone";
    EXPECT_TRUE(CommandTargets::disconnectTargets(CommandWindow{&a, CommandWindow::Kind::mirror, QStringLiteral("Z"), {}}, devices)
                    .isEmpty());
    // firstOnline skips the offline X and gives Y.
    EXPECT_EQ(CommandTargets::firstOnline({phone(QStringLiteral("X"), Device::State::offline), phone(QStringLiteral("Y"))})->id,
              QStringLiteral("Y"));
    // record builds a phone from an id and model alone: online, unknown transport and SDK 0.
    const Device record = CommandTargets::record(QStringLiteral("A"), QStringLiteral("Pixel"));
    EXPECT_EQ(record.state, Device::State::online);
    EXPECT_EQ(record.transport, Device::Transport::unknown);
    EXPECT_EQ(record.androidSDK, 0);
}

TEST(MenuCommands, SupportAddressEncodesTheSubjectOnce) {
    const QUrl url(MenuCommands::supportMailto());
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    // The subject decodes to its plain text, and no "%25" in the raw string means the percent
    // signs of the encoded spaces were not themselves encoded again.
    EXPECT_EQ(QUrlQuery(url).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Lumrick Mirror Support"));
    EXPECT_FALSE(MenuCommands::supportMailto().contains(QStringLiteral("%25")));
}
