// The app catalog's rules on their own, and its listing and launch chain
// against the real adb server and the emulated phone's package manager.
#include "EndToEnd/PhoneFixture.h"
#include "TestSupport/RunTask.h"

#include "phone/PhonePackages.h"

#include "FusionEngine/AppCatalog.h"
#include "SharedModels/SarnoltError.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace veltrane {
namespace {

using test::PhonePackages;
using test::runTask;

// Package names in list order, so lists of apps compare by name.
QStringList packagesOf(const QList<InstalledApp>& apps) {
    QStringList names;
    for (const InstalledApp& app : apps) names << app.packageName;
    return names;
}

TEST(AppCatalogRules, PrettifyPicksTheLastTellingPart) {
    // As the cases show, the last telling part is capitalised: generic or one-letter parts are
    // passed over (com.example.app gives Example, org.x.y gives Org), empty parts from doubled or
    // trailing dots are ignored, a name with only one part keeps it, and a name with no part at
    // all comes back as it is; when nothing after the first part is telling, the first part is
    // used, as com.Google.Android.UI gives Com.
    const QList<std::pair<QString, QString>> cases{
        {QStringLiteral("com.example.app"), QStringLiteral("Example")},
        {QStringLiteral("org.x.y"), QStringLiteral("Org")},
        {QStringLiteral("android.app"), QStringLiteral("App")},
        {QString(), QString()},
        {QStringLiteral("..."), QStringLiteral("...")},
        {QStringLiteral("com.spotify.music"), QStringLiteral("Music")},
        {QStringLiteral("com.google.android.apps.maps"), QStringLiteral("Maps")},
        {QStringLiteral("com.whatsapp"), QStringLiteral("Whatsapp")},
        {QStringLiteral("com.Google.Android.UI"), QStringLiteral("Com")},
        {QStringLiteral("de.komoot.android.free.lite"), QStringLiteral("Komoot")},
        {QStringLiteral("com..zoom."), QStringLiteral("Zoom")},
        {QStringLiteral("com.example.éclair"), QStringLiteral("Éclair")},
        {QStringLiteral("single"), QStringLiteral("Single")},
        {QStringLiteral("x"), QStringLiteral("X")},
    };
    for (const auto& [package, label] : cases)
        EXPECT_EQ(AppCatalog::prettify(package), label) << package.toStdString();
}

TEST(AppCatalogRules, ParseLaunchableKeepsOneComponentPerPackageSortedByLabel) {
    // The default locale is pinned for the label comparison and put back to C at the end of the
    // test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The output mixes CRLF, a lone CR, tabs and a no-break space with a header, settings lines
    // and malformed components, so only trimmed lines that are valid components may count.
    const QString output = QStringLiteral(
        "5 activities found:\r\n"
        "  Activity #0:\n"
        "    priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=false\n"
        "    com.zz.aD/.Main\n"
        "\t com.zz.ab/com.zz.ab.Home$Inner \u00a0\n"
        "com.zz.ab/.Second\r"
        "com.zz.aC/.Main\n"
        "not a component\n"
        "com.bad/\n"
        "/.Main\n"
        "com.a/b/c\n"
        "com x/.Main\n"
        "com.\u00fc/.Main\n"
        "com.dup.first.same/.One\n"
        "org.other.same/.Two\n");
    // com.zz.ab appears twice and keeps its first component, Home$Inner, not .Second; malformed
    // lines and the non-ASCII package are dropped without stopping the parse.
    const QList<InstalledApp> apps = AppCatalog::parseLaunchable(output);
    // Ab before AC and AD (case ignored), then the two "Same" in the output's order.
    EXPECT_EQ(packagesOf(apps), (QStringList{QStringLiteral("com.zz.ab"), QStringLiteral("com.zz.aC"), QStringLiteral("com.zz.aD"),
                                             QStringLiteral("com.dup.first.same"), QStringLiteral("org.other.same")}));
    ASSERT_EQ(apps.size(), 5);
    EXPECT_EQ(apps[0], (InstalledApp{QStringLiteral("com.zz.ab"), QStringLiteral("Ab"), std::nullopt,
                                     QStringLiteral("com.zz.ab/com.zz.ab.Home$Inner")}))
        << "the first component of a package, trimmed";
    // Output with no valid component line, or none at all, gives an empty list.
    EXPECT_TRUE(AppCatalog::parseLaunchable(QStringLiteral("No activities found\n")).isEmpty());
    EXPECT_TRUE(AppCatalog::parseLaunchable(QString()).isEmpty());
    QLocale::setDefault(QLocale::c());
}

TEST(AppCatalogRules, InstalledAppEqualityUsesEveryFieldButIdentityOnlyThePackage) {
    const InstalledApp a{QStringLiteral("com.x"), QStringLiteral("X"), std::nullopt, std::nullopt};
    // Each entry differs from a in one field, an empty QByteArray against no icon and an empty
    // string against no component among them, so both == and qHash must take every field into
    // account.
    const QList<InstalledApp> others{
        {QStringLiteral("com.y"), QStringLiteral("X"), std::nullopt, std::nullopt},
        {QStringLiteral("com.x"), QStringLiteral("Other"), std::nullopt, std::nullopt},
        {QStringLiteral("com.x"), QStringLiteral("X"), QByteArray(), std::nullopt},
        {QStringLiteral("com.x"), QStringLiteral("X"), std::nullopt, QString()},
    };
    for (const InstalledApp& other : others) {
        EXPECT_NE(a, other);
        EXPECT_NE(qHash(a), qHash(other)) << other.packageName.toStdString() << other.label.toStdString();
    }
    // The id depends on the package only, so a different label keeps the same id.
    EXPECT_EQ(a.id(), others[1].id());
    EXPECT_EQ(a, (InstalledApp{QStringLiteral("com.x"), QStringLiteral("X"), std::nullopt, std::nullopt}));
}

// A catalog over a scripted shell: each command's answer, or a throw.
struct ScriptedShell {
    QMap<QString, std::optional<QString>> answers; // nothing: the command throws
    QStringList sent;
    AppCatalog catalog() {
        return AppCatalog([this](QString command, QString serial) -> QCoro::Task<QString> {
            EXPECT_EQ(serial, QStringLiteral("S1"));
            sent << command;
            // A command missing from the map answers an empty string; only a mapped empty optional
            // throws the adb protocol error.
            const std::optional<QString> answer = answers.value(command, QString());
            if (!answer) throw SarnoltError::adbProtocol(QStringLiteral("device offline"));
            co_return *answer;
        });
    }
};

// The first command listLaunchable sends; its components decide the result unless it fails or
// lists nothing valid.
const QString launcherQuery = QStringLiteral(
    "cmd package query-activities --brief -a android.intent.action.MAIN -c android.intent.category.LAUNCHER");

TEST(AppCatalogRules, ListLaunchableFallsBackToThePackageList) {
    struct Case {
        const char* name;
        std::optional<QString> query;
        std::optional<QString> packages;
        QStringList expected;
        bool throws;
    };
    // Only trimmed lines starting with package: count, so the CR, blank line, padding and warning
    // line are dropped; the fallback sorts by package name with upper case first, as Zeta.app
    // before a.B shows.
    const QString packages = QStringLiteral("package:org.b\r\npackage:Zeta.app\n\n  package:com.a.maps  \nwarning\npackage:a.B\n");
    const QList<Case> cases{
        {"query lists apps", QStringLiteral("com.a.maps/.Main\n"), packages, {QStringLiteral("com.a.maps")}, false},
        {"query fails", std::nullopt, packages,
         {QStringLiteral("Zeta.app"), QStringLiteral("a.B"), QStringLiteral("com.a.maps"), QStringLiteral("org.b")}, false},
        {"query lists no valid line", QStringLiteral("No activities found\n"), packages,
         {QStringLiteral("Zeta.app"), QStringLiteral("a.B"), QStringLiteral("com.a.maps"), QStringLiteral("org.b")}, false},
        {"both empty", QString(), QString(), {}, false},
        {"package list throws", std::nullopt, std::nullopt, {}, true},
    };
    // A failing query and a query with no valid line both fall back to the package list; when the
    // package list itself throws, the error reaches the caller.
    for (const Case& c : cases) {
        ScriptedShell shell;
        shell.answers.insert(launcherQuery, c.query);
        shell.answers.insert(QStringLiteral("pm list packages -3"), c.packages);
        AppCatalog catalog = shell.catalog();
        if (c.throws) {
            EXPECT_THROW(runTask(catalog.listLaunchable(QStringLiteral("S1"))), SarnoltError) << c.name;
            continue;
        }
        const QList<InstalledApp> apps = runTask(catalog.listLaunchable(QStringLiteral("S1")));
        EXPECT_EQ(packagesOf(apps), c.expected) << c.name;
        // Two commands sent means the package list was asked after the query.
        const bool fellBack = shell.sent.size() == 2;
        for (const InstalledApp& app : apps) {
            EXPECT_EQ(app.label, AppCatalog::prettify(app.packageName)) << c.name;
            EXPECT_EQ(app.launchComponent.has_value(), !fellBack) << c.name << " components come only from the query";
        }
    }
}

// ---- Against the emulated phone ----

class AppCatalogOnPhone : public test::PhoneFixture {
protected:
    // Three packages have launcher activities, one has only a non-launcher activity and one has
    // none; settings is the one flagged as a system package, which keeps it out of the user
    // package list.
    void SetUp() override {
        PhoneFixture::SetUp();
        packages = std::make_unique<PhonePackages>(*phone);
        packages->addApp({QStringLiteral("com.whatsapp"), {QStringLiteral(".Main"), QStringLiteral(".Home")}, {}, false});
        packages->addApp({QStringLiteral("com.android.settings"), {QStringLiteral(".Settings")}, {}, true});
        packages->addApp({QStringLiteral("com.google.android.apps.maps"),
                          {QStringLiteral("com.google.android.maps.MapsActivity")}, {}, false});
        packages->addApp({QStringLiteral("com.example.widgetonly"), {}, {QStringLiteral(".Config")}, false});
        packages->addApp({QStringLiteral("com.example.service"), {}, {}, false});
    }
    void TearDown() override {
        packages.reset();
        PhoneFixture::TearDown();
    }
    std::unique_ptr<PhonePackages> packages;
};

TEST_F(AppCatalogOnPhone, ListsTheLauncherAppsOnceEachInLabelOrder) {
    AppCatalog catalog(client());
    // The package with two launcher activities keeps only its first, and the two without a
    // launcher activity are left out; order follows the prettified labels Maps, Settings,
    // Whatsapp.
    const QList<InstalledApp> apps = runTask(catalog.listLaunchable(serial));
    EXPECT_EQ(apps, (QList<InstalledApp>{
                        {QStringLiteral("com.google.android.apps.maps"), QStringLiteral("Maps"), std::nullopt,
                         QStringLiteral("com.google.android.apps.maps/com.google.android.maps.MapsActivity")},
                        {QStringLiteral("com.android.settings"), QStringLiteral("Settings"), std::nullopt,
                         QStringLiteral("com.android.settings/.Settings")},
                        {QStringLiteral("com.whatsapp"), QStringLiteral("Whatsapp"), std::nullopt,
                         QStringLiteral("com.whatsapp/.Main")},
                    }));
    // A busy package service: the user's packages, by name, without components.
    packages->setQueryFails(true);
    // The fallback is the user package list: settings, a system package, drops out, while the two
    // packages without launcher activities now appear.
    const QList<InstalledApp> fallback = runTask(catalog.listLaunchable(serial));
    EXPECT_EQ(packagesOf(fallback), (QStringList{QStringLiteral("com.example.service"), QStringLiteral("com.example.widgetonly"),
                                                 QStringLiteral("com.google.android.apps.maps"), QStringLiteral("com.whatsapp")}));
    for (const InstalledApp& app : fallback) EXPECT_FALSE(app.launchComponent);
}

TEST_F(AppCatalogOnPhone, LaunchTakesTheFirstWayThatStartsTheApp) {
    struct Case {
        const char* name;
        InstalledApp app;
        QStringList commands;   // what reaches the phone
        QString started;        // the foreground activity afterwards
        bool throws;
    };
    const QString monkeyLauncher = QStringLiteral(" -c android.intent.category.LAUNCHER 1");
    // A component is tried with am start first; a gone activity falls through to the launcher
    // monkey, which starts the package's first launcher activity. With no launcher activity the
    // plain monkey starts any activity, and with none at all both monkeys are sent and the launch
    // throws. A component holding $(...) fails validation, so am start is skipped and only monkey
    // runs.
    const QList<Case> cases{
        {"by component", {QStringLiteral("com.whatsapp"), QStringLiteral("W"), std::nullopt, QStringLiteral("com.whatsapp/.Home")},
         {QStringLiteral("am start -n 'com.whatsapp/.Home'")}, QStringLiteral("com.whatsapp/.Home"), false},
        {"a gone activity goes the monkey way",
         {QStringLiteral("com.whatsapp"), QStringLiteral("W"), std::nullopt, QStringLiteral("com.whatsapp/.Gone")},
         {QStringLiteral("am start -n 'com.whatsapp/.Gone'"), QStringLiteral("monkey -p 'com.whatsapp'") + monkeyLauncher},
         QStringLiteral("com.whatsapp/.Main"), false},
        {"no component", {QStringLiteral("com.android.settings"), QStringLiteral("S"), std::nullopt, std::nullopt},
         {QStringLiteral("monkey -p 'com.android.settings'") + monkeyLauncher}, QStringLiteral("com.android.settings/.Settings"), false},
        {"no launcher activity: plain monkey",
         {QStringLiteral("com.example.widgetonly"), QStringLiteral("W"), std::nullopt, std::nullopt},
         {QStringLiteral("monkey -p 'com.example.widgetonly'") + monkeyLauncher, QStringLiteral("monkey -p 'com.example.widgetonly' 1")},
         QStringLiteral("com.example.widgetonly/.Config"), false},
        {"nothing to start", {QStringLiteral("com.example.service"), QStringLiteral("S"), std::nullopt, std::nullopt},
         {QStringLiteral("monkey -p 'com.example.service'") + monkeyLauncher, QStringLiteral("monkey -p 'com.example.service' 1")},
         {}, true},
        {"a hostile package never reaches the phone", {QStringLiteral("com.x;reboot"), QStringLiteral("X"), std::nullopt, std::nullopt},
         {}, {}, true},
        {"$(cmd) in a component is not run",
         {QStringLiteral("com.whatsapp"), QStringLiteral("W"), std::nullopt, QStringLiteral("com.whatsapp/$(reboot)")},
         {QStringLiteral("monkey -p 'com.whatsapp'") + monkeyLauncher}, QStringLiteral("com.whatsapp/.Main"), false},
    };
    for (const Case& c : cases) {
        // The command log and the foreground activity are cleared per case, so each case sees only
        // its own commands and start.
        phone->clearLog();
        phone->shell().setForegroundActivity(QString());
        AppCatalog catalog(client());
        bool threw = false;
        try {
            runTask(catalog.launch(c.app, serial));
        } catch (const AppLaunchError& error) {
            threw = true;
            // No command sent means the package was refused before reaching the phone; otherwise
            // the chain ran out of ways to start it.
            EXPECT_EQ(error.kind(), c.commands.isEmpty() ? AppLaunchError::Kind::invalidPackage
                                                         : AppLaunchError::Kind::noLauncherActivity)
                << c.name;
        }
        EXPECT_EQ(threw, c.throws) << c.name;
        EXPECT_EQ(phone->shellCommands(), c.commands) << c.name;
        EXPECT_EQ(phone->shell().foregroundActivity(), c.started) << c.name;
    }
    EXPECT_EQ(AppLaunchError(AppLaunchError::Kind::noLauncherActivity, QStringLiteral("com.x")).description(),
              QStringLiteral("com.x has no launchable activity."));
    EXPECT_EQ(AppLaunchError(AppLaunchError::Kind::invalidPackage, QStringLiteral("a b")).description(),
              QStringLiteral("Invalid package name: a b"));
}

TEST_F(AppCatalogOnPhone, ThePhoneAnswersDisplayStartsAndRecordsThem) {
    // What the app windows send: a start on a virtual display, with flags.
    ADBClient adb = client();
    // -W makes the start wait for the result, which reports Status: ok.
    const QString started = runTask(adb.shell(
        QStringLiteral("am start -W --display 7 -f 0x10008000 -n 'com.whatsapp/com.whatsapp.Main'"), serial));
    EXPECT_TRUE(started.contains(QStringLiteral("Status: ok"))) << started.toStdString();
    // The short class name is expanded to the full one in the error text.
    const QString missing = runTask(adb.shell(QStringLiteral("am start --display 7 -n com.whatsapp/.Nope"), serial));
    EXPECT_TRUE(missing.contains(QStringLiteral("Error: Activity class {com.whatsapp/com.whatsapp.Nope} does not exist.")))
        << missing.toStdString();
    const QString monkey =
        runTask(adb.shell(QStringLiteral("monkey --pct-syskeys 0 -p com.whatsapp --display 7 1"), serial));
    EXPECT_TRUE(monkey.contains(QStringLiteral("Events injected: 1"))) << monkey.toStdString();
    // The brief output has the resolved component on its second line.
    EXPECT_EQ(runTask(adb.shell(QStringLiteral("cmd package resolve-activity --brief 'com.whatsapp'"), serial))
                  .split(QLatin1Char('\n'))
                  .value(1),
              QStringLiteral("com.whatsapp/.Main"));
    EXPECT_TRUE(runTask(adb.shell(QStringLiteral("cmd package resolve-activity --brief com.example.service"), serial))
                    .contains(QStringLiteral("No activity found")));
    // The start that waited and the monkey start are recorded; the missing activity is not.
    const QList<PhonePackages::Start> starts = packages->starts();
    ASSERT_EQ(starts.size(), 2) << "the missing activity is not a start";
    EXPECT_EQ(starts[0].tool, QStringLiteral("am"));
    EXPECT_EQ(starts[0].target, QStringLiteral("com.whatsapp/com.whatsapp.Main"));
    EXPECT_EQ(starts[0].display, 7);
    EXPECT_EQ(starts[0].flags, QStringLiteral("0x10008000"));
    EXPECT_TRUE(starts[0].wait);
    EXPECT_EQ(starts[1].tool, QStringLiteral("monkey"));
    EXPECT_EQ(starts[1].target, QStringLiteral("com.whatsapp"));
    EXPECT_EQ(starts[1].display, 7);
    EXPECT_TRUE(phone->shell().foregroundActivity().startsWith(QStringLiteral("com.sec.android.app.launcher")))
        << "starts on another display leave the phone's own screen alone";
    // An installed package joins the table as a user app.
    EXPECT_TRUE(runTask(adb.shell(QStringLiteral("pm list packages"), serial)).contains(QStringLiteral("package:com.android.settings")));
    // Settings was added as a system package, so the -3 list of user packages leaves it out while
    // the full list keeps it.
    EXPECT_FALSE(runTask(adb.shell(QStringLiteral("pm list packages -3"), serial)).contains(QStringLiteral("settings")));
}

} // namespace
} // namespace veltrane
