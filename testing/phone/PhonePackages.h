#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "phone/ShellResponse.h"

#include <memory>
#include <optional>

namespace veltrane::test {

class TestPhone;

// The phone's package manager as Debian's adb 29 reaches it: "adb install"
// pushes the package to /data/local/tmp and runs "pm 'install' ['-r'] '<path>'"
// (then "rm '<path>' </dev/null"); "adb install-multiple" streams each split
// through "pm install-create", "pm install-write" and "pm install-commit".
// A package made by apk() installs ("Success") unless the test refused its
// name, which answers "Failure [INSTALL_FAILED_…]"; anything else is not a
// package ("Failure [INSTALL_FAILED_INVALID_APK: …]").
//
// It also keeps the phone's table of apps and answers what a launcher asks
// of it: "cmd package query-activities --brief -a android.intent.action.MAIN
// -c android.intent.category.LAUNCHER" (a count line, then per activity an
// "Activity #N:" line, a priority line and the component), "pm list packages
// [-3]", "cmd package resolve-activity --brief PACKAGE", "am start [-W]
// [--display N] [-f FLAGS] -n COMPONENT" ("Status: ok", or "Error: Activity
// class {…} does not exist.") and "monkey [--pct-syskeys N] -p PACKAGE [-c
// CATEGORY] [--display N] COUNT" ("Events injected: 1", or "** No activities
// found to run, monkey aborted."). Every start that ran is recorded with the
// display and flags it was given; a start on the phone's own display (none
// given, or 0) brings the activity to the front of "dumpsys activity
// activities". A package installed through "adb install" joins the table as
// a user app with the launcher activity ".MainActivity".
//
// Every member may be called from any thread.
class PhonePackages {
public:
    // One app of the table. Activity classes are written as the package
    // manager prints them: ".Main" inside the package, or a full class name.
    struct App {
        QString packageName;
        QStringList launcherActivities; // MAIN/LAUNCHER, in the order queries list them
        QStringList otherActivities;    // startable by name, but not from a launcher
        bool system = false;            // left out of "pm list packages -3"
    };

    // One start the phone carried out.
    struct Start {
        QString tool;      // "am" or "monkey"
        QString target;    // the component ("package/.Class") for am, the package for monkey
        std::optional<int> display;
        QString flags;     // am's -f value, as given
        QString category;  // monkey's -c value
        bool wait = false; // am's -W
    };

    // A table of a few everyday apps (system ones among them, one with two
    // launcher activities, one without any), for the phone run by hand.
    static QList<App> sampleApps();

    explicit PhonePackages(TestPhone& phone);
    ~PhonePackages();

    // Adds the app, or replaces the one of the same package.
    void addApp(const App& app);
    void removeApp(const QString& packageName);
    QList<App> apps() const;
    // The launcher query fails from now on ("cmd: Failure calling service
    // package", status 255), as on a phone whose package service is busy.
    void setQueryFails(bool fails);
    // Starts that ran, in order.
    QList<Start> starts() const;
    void clearStarts();

    // The bytes of a package file of that name.
    static QByteArray apk(const QString& packageName);
    // Installs of the package answer "Failure [<code>]" from now on.
    void refuse(const QString& packageName, const QString& code);
    QStringList installed() const;
    // How many installs were asked for (single and multiple).
    int installRequests() const;
    // adb's clean-up after an install: "rm '<path>' </dev/null" of the pushed
    // package, below /data/local/tmp only.
    static ShellResponse removePushed(TestPhone& phone, const QString& path);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane::test
