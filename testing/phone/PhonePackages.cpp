/*
 * Plays the phone's package manager, launcher queries and app starts by registering shell handlers
 * on the test phone: regex handlers for single commands, and one shell hook for the
 * install-multiple session commands, which read their splits from standard input. Each handler
 * holds only a weak pointer to the shared State, so once this object is destroyed the regex
 * handlers answer "error" with status 1 and the hook declines every command. State's mutex guards
 * the app table, installs, sessions and recorded starts; the foreground activity on the shell is
 * set only after that lock is released.
 */
#include "phone/PhonePackages.h"

#include "phone/PhoneShell.h"
#include "phone/ShellSession.h"
#include "phone/TestPhone.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>

namespace veltrane::test {

namespace {

// Tag that apk() writes into package bytes and packageIn() looks for; the package name follows it
// up to the next line feed.
const QByteArray marker = "VELTRANE-TEST-APK package=";

// Takes the name after the marker's first occurrence up to the next line feed, or to the end when
// there is none, and gives an empty name when the marker is missing; for the bytes of apk("com.a")
// this is "com.a".
QString packageIn(const QByteArray& bytes) {
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0) return {};
    const qsizetype end = bytes.indexOf('\n', at);
    return QString::fromUtf8(bytes.mid(at + marker.size(), end < 0 ? -1 : end - at - marker.size()));
}

// "pkg/.Main" and "pkg/pkg.Main" name one activity.
QString fullClass(const QString& packageName, const QString& activity) {
    // Example: with package "pkg", ".Main" becomes "pkg.Main" and "pkg.Main" stays as it is, so
    // both forms compare equal.
    return activity.startsWith(QLatin1Char('.')) ? packageName + activity : activity;
}

// Anchors the pattern so it must match the whole command, not just part of it.
QRegularExpression whole(const QString& pattern) { return QRegularExpression(QStringLiteral("^") + pattern + QStringLiteral("$")); }

} // namespace

// Shared by the public object and every handler; the handlers keep only weak pointers to it.
struct PhonePackages::State {
    TestPhone* phone = nullptr;
    // mutable so the const query helpers can lock it.
    mutable QMutex mutex;
    QStringList installed;
    QList<App> apps;
    QList<Start> starts;
    bool queryFails = false;

    // Under the lock.
    const App* app(const QString& packageName) const {
        // Linear search by package name; the pointer points into apps, so it is only usable while
        // the lock is held and apps is not changed.
        for (const App& a : apps)
            if (a.packageName == packageName) return &a;
        return nullptr;
    }
    // Replaces in place to keep the table order, so queries still list the app where it was first
    // added; a new package goes to the end.
    void put(const App& app) {
        for (App& a : apps)
            if (a.packageName == app.packageName) {
                a = app;
                return;
            }
        apps.append(app);
    }

    ShellResponse query(const QString& command) const;
    ShellResponse listPackages(bool thirdPartyOnly) const;
    ShellResponse resolve(const QString& packageName) const;
    ShellResponse amStart(const QString& options, const QString& componentWords);
    ShellResponse monkey(const QStringList& args);
    // Package name to refusal code, set by refuse() and checked before a package is installed.
    QMap<QString, QString> refusals;
    // Counts every verdict asked for, refused and invalid ones included.
    int requests = 0;
    // install-multiple sessions: id → the packages named by their splits.
    QMap<int, QStringList> sessions;
    // Session ids only grow from here, so none is handed out twice.
    int nextSession = 1000;

    // The answer pm gives for one package file's bytes.
    QByteArray verdict(const QByteArray& bytes) {
        // Reads the name before locking; an empty name (no marker, an unreadable file or an empty
        // session) is answered as an invalid package.
        const QString name = packageIn(bytes);
        QMutexLocker lock(&mutex);
        ++requests;
        if (name.isEmpty()) return "Failure [INSTALL_FAILED_INVALID_APK: Failed to parse package]\n";
        // A refused package is counted but neither installed nor added to the table.
        if (refusals.contains(name)) return "Failure [" + refusals.value(name).toUtf8() + ": refused by the test]\n";
        // Repeat installs keep one entry, in first-install order.
        if (!installed.contains(name)) installed << name;
        // An app already in the table keeps its activities; only an unknown package joins as a
        // user app.
        if (!app(name)) put(App{name, {QStringLiteral(".MainActivity")}, {}, false});
        return "Success\n";
    }
};

ShellResponse PhonePackages::State::query(const QString& command) const {
    // Words are split before locking; a command that cannot be split gives no words and so finds
    // nothing.
    const auto words = PhoneShell::splitWords(command);
    QMutexLocker lock(&mutex);
    // Checked before the command's words, so while set every query fails regardless of what it
    // asks.
    if (queryFails) return ShellResponse::failure("cmd: Failure calling service package: Broken pipe (32)\n", 255);
    // Both the MAIN action and the LAUNCHER category must appear as words; any other query finds
    // nothing.
    const bool launcherQuery = words && words->contains(QStringLiteral("android.intent.action.MAIN")) &&
                               words->contains(QStringLiteral("android.intent.category.LAUNCHER"));
    QStringList components;
    if (launcherQuery)
        for (const App& a : apps)
            for (const QString& activity : a.launcherActivities) components << a.packageName + QLatin1Char('/') + activity;
    if (components.isEmpty()) return ShellResponse::output("No activities found\n");
    // Example: two components give "2 activities found:", then Activity #0 and Activity #1, each
    // followed by the fixed priority line and its component.
    QByteArray out = QByteArray::number(components.size()) + " activities found:\n";
    for (qsizetype i = 0; i < components.size(); ++i)
        out += "  Activity #" + QByteArray::number(i) + ":\n    priority=0 preferredOrder=0 match=0x108000 "
               "specificIndex=-1 isDefault=false\n    " + components[i].toUtf8() + '\n';
    return ShellResponse::output(out);
}

ShellResponse PhonePackages::State::listPackages(bool thirdPartyOnly) const {
    QMutexLocker lock(&mutex);
    QByteArray out;
    for (const App& a : apps)
        if (!thirdPartyOnly || !a.system) out += "package:" + a.packageName.toUtf8() + '\n';
    return ShellResponse::output(out);
}

ShellResponse PhonePackages::State::resolve(const QString& packageWord) const {
    const auto words = PhoneShell::splitWords(packageWord);
    QMutexLocker lock(&mutex);
    // The argument must be exactly one word after unquoting; anything else is answered like an
    // unknown package, "No activity found".
    const App* a = words && words->size() == 1 ? app(words->first()) : nullptr;
    if (!a || a->launcherActivities.isEmpty()) return ShellResponse::output("No activity found\n");
    // Only the first launcher activity is reported.
    return ShellResponse::output("priority=0 preferredOrder=0 match=0x108000 specificIndex=-1 isDefault=true\n" +
                                 a->packageName.toUtf8() + '/' + a->launcherActivities.first().toUtf8() + '\n');
}

ShellResponse PhonePackages::State::amStart(const QString& options, const QString& componentWords) {
    const auto optionWords = PhoneShell::splitWords(options);
    const auto words = PhoneShell::splitWords(componentWords);
    // Quoting that cannot be split, or more than one component word, fails with status 1 before
    // anything is recorded.
    if (!optionWords || !words || words->size() != 1)
        return ShellResponse::failure("Error: Bad component name: " + componentWords.toUtf8() + '\n', 1);
    Start start{QStringLiteral("am"), words->first(), std::nullopt, {}, {}, false};
    for (qsizetype i = 0; i < optionWords->size(); ++i) {
        const QString& word = optionWords->at(i);
        // A value word is consumed together with its option; --display goes through
        // QString::toInt, which gives 0 for a non-number, so "--display x" counts as the phone's
        // own display.
        if (word == QLatin1String("-W")) start.wait = true;
        else if (word == QLatin1String("--display") && i + 1 < optionWords->size()) start.display = optionWords->at(++i).toInt();
        else if (word == QLatin1String("-f") && i + 1 < optionWords->size()) start.flags = optionWords->at(++i);
    }
    const QString component = start.target;
    const QString packageName = component.section(QLatin1Char('/'), 0, 0);
    const QString activity = component.section(QLatin1Char('/'), 1);
    // Built before the checks because both the missing-activity answer and the successful ones
    // begin with it.
    const QByteArray starting = "Starting: Intent { cmp=" + component.toUtf8() + " }\n";
    // A component without "/" or with an empty side gets the error text as ordinary output, not as
    // a failure.
    if (!component.contains(QLatin1Char('/')) || packageName.isEmpty() || activity.isEmpty())
        return ShellResponse::output("Error: Bad component name: " + component.toUtf8() + '\n');
    bool found = false;
    {
        QMutexLocker lock(&mutex);
        if (const App* a = app(packageName)) {
            // Launcher and other activities are both compared in full-class form, so
            // "pkg/pkg.Main" finds a table entry ".Main".
            for (const QString& known : a->launcherActivities + a->otherActivities)
                if (fullClass(packageName, known) == fullClass(packageName, activity)) found = true;
        }
        // Recorded only when the activity exists, while still under the lock.
        if (found) starts.append(start);
    }
    if (!found)
        return ShellResponse::output(starting + "Error type 3\nError: Activity class {" + packageName.toUtf8() + '/' +
                                     fullClass(packageName, activity).toUtf8() + "} does not exist.\n");
    // Outside the lock; only a start without --display or with display 0 moves the component, as
    // given, to the front.
    if (!start.display || *start.display == 0) phone->shell().setForegroundActivity(component);
    if (!start.wait) return ShellResponse::output(starting);
    // -W adds fixed launch timings after the Starting line.
    return ShellResponse::output(starting + "Status: ok\nLaunchState: COLD\nActivity: " + component.toUtf8() +
                                 "\nTotalTime: 312\nWaitTime: 318\nComplete\n");
}

ShellResponse PhonePackages::State::monkey(const QStringList& args) {
    // COUNT and unknown words are ignored; the value of --pct-syskeys is skipped so it is not read
    // as an option.
    Start start{QStringLiteral("monkey"), {}, std::nullopt, {}, {}, false};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& word = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (word == QLatin1String("-p") && hasValue) start.target = args.at(++i);
        else if (word == QLatin1String("-c") && hasValue) start.category = args.at(++i);
        else if (word == QLatin1String("--display") && hasValue) start.display = args.at(++i).toInt();
        else if (word == QLatin1String("--pct-syskeys") && hasValue) ++i;
    }
    const QByteArray aborted = "  bash arg: -p\n** No activities found to run, monkey aborted.\n";
    QString component;
    {
        QMutexLocker lock(&mutex);
        // Without -p the target stays empty and no app matches, so monkey aborts.
        const App* a = app(start.target);
        if (!a) return ShellResponse::output(aborted);
        // Monkey looks for MAIN with LAUNCHER or MONKEY, and -c narrows it.
        const QStringList& candidates = a->launcherActivities;
        // With no launcher activity, the app falls back to its first other activity only when no
        // -c was given; with -c it aborts.
        if (candidates.isEmpty() && (start.category.isEmpty() ? a->otherActivities.isEmpty() : true))
            return ShellResponse::output(aborted);
        // Launcher activities win over other ones, and only the first is started.
        component = a->packageName + QLatin1Char('/') + (candidates.isEmpty() ? a->otherActivities.first() : candidates.first());
        // Recorded under the lock, before the foreground changes.
        starts.append(start);
    }
    if (!start.display || *start.display == 0) phone->shell().setForegroundActivity(component);
    // Echoes the target, but the seed, count and category lines are fixed text whatever was asked.
    return ShellResponse::output("  bash arg: -p\n  bash arg: " + start.target.toUtf8() +
                                 "\n:Monkey: seed=1 count=1\n:IncludeCategory: android.intent.category.LAUNCHER\n"
                                 "Events injected: 1\n## Network stats: elapsed time=12ms (0ms mobile, 0ms wifi, 12ms not connected)\n");
}

// The State keeps a raw pointer to the phone, which the handlers use for its files root and its
// shell's foreground activity.
PhonePackages::PhonePackages(TestPhone& phone) : state_(std::make_shared<State>()) {
    state_->phone = &phone;
    std::weak_ptr<State> weak = state_;
    // The answer of each regex handler that captures it once the State is gone.
    const auto gone = ShellResponse::failure("error\n", 1);
    phone.onShellMatching(whole(QStringLiteral("cmd package query-activities (.*)")),
                          [weak, gone](const QString&, const QRegularExpressionMatch& match) {
                              auto s = weak.lock();
                              return s ? s->query(match.captured(1)) : gone;
                          });
    phone.onShellMatching(whole(QStringLiteral("pm list packages( -3)?")),
                          [weak, gone](const QString&, const QRegularExpressionMatch& match) {
                              auto s = weak.lock();
                              // Group 1 holds " -3" only when that flag was given.
                              return s ? s->listPackages(!match.captured(1).isEmpty()) : gone;
                          });
    phone.onShellMatching(whole(QStringLiteral("cmd package resolve-activity --brief (.+)")),
                          [weak, gone](const QString&, const QRegularExpressionMatch& match) {
                              auto s = weak.lock();
                              return s ? s->resolve(match.captured(1)) : gone;
                          });
    // Only the start of a named component: other "am start" forms (an
    // intent by action) belong to whoever answers them.
    phone.onShellMatching(whole(QStringLiteral("am start((?: (?:-W|--display \\S+|-f \\S+))*) -n (.+)")),
                          [weak, gone](const QString&, const QRegularExpressionMatch& match) {
                              auto s = weak.lock();
                              return s ? s->amStart(match.captured(1), match.captured(2)) : gone;
                          });
    phone.onShellMatching(whole(QStringLiteral("monkey (.+)")),
                          [weak, gone](const QString&, const QRegularExpressionMatch& match) {
                              auto s = weak.lock();
                              if (!s) return gone;
                              const auto words = PhoneShell::splitWords(match.captured(1));
                              // Quoting that cannot be split fails as the shell does on an
                              // unterminated string.
                              if (!words) return ShellResponse::failure("/system/bin/sh: syntax error: unterminated quoted string\n", 1);
                              return s->monkey(*words);
                          });
    // Unlike the commands above, this pattern and the rm one are not wrapped in whole(); the
    // captured path lies under /data/local/tmp and is read below the phone's files root.
    phone.onShellMatching(QRegularExpression(QStringLiteral("pm 'install' (?:'-r' )?'(/data/local/tmp/[^']+)'")),
                          [weak](const QString&, const QRegularExpressionMatch& match) -> ShellResponse {
                              auto s = weak.lock();
                              if (!s) return ShellResponse::failure("error\n", 1);
                              QFile file(s->phone->filesRoot() + match.captured(1));
                              // A file that cannot be opened gives empty bytes, which verdict()
                              // answers as an invalid package.
                              const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                              const QByteArray answer = s->verdict(bytes);
                              // Status 0 only for a Success answer, 1 for every failure.
                              return ShellResponse::output(answer, answer.startsWith("Success") ? 0 : 1);
                          });
    phone.onShellMatching(QRegularExpression(QStringLiteral("rm '(/data/local/tmp/[^']+)' </dev/null")),
                          [weak](const QString&, const QRegularExpressionMatch& match) -> ShellResponse {
                              auto s = weak.lock();
                              if (!s) return ShellResponse::failure("error\n", 1);
                              return removePushed(*s->phone, match.captured(1));
                          });
    // install-multiple: the splits come on the command's standard input.
    phone.addShellHook([weak](ShellSession& session) {
        auto s = weak.lock();
        // Returning false declines the command; true means this hook has taken it and will finish
        // the session.
        if (!s) return false;
        // Function-local statics, built once for all calls; each pattern is anchored and allows
        // trailing whitespace.
        static const QRegularExpression create(QStringLiteral("^pm install-create(?: -r)? -S (\\d+)\\s*$"));
        static const QRegularExpression write(QStringLiteral("^pm install-write -S (\\d+) (\\d+) (\\S+) -\\s*$"));
        static const QRegularExpression commit(QStringLiteral("^pm install-commit (\\d+)\\s*$"));
        const QString command = session.command();
        if (const auto m = create.match(command); m.hasMatch()) {
            int id = 0;
            {
                QMutexLocker lock(&s->mutex);
                // Ids start at 1000 and grow by one per create, so the first session prints
                // "[1000]".
                id = s->nextSession++;
                s->sessions.insert(id, {});
            }
            session.writeStdout("Success: created install session [" + QByteArray::number(id) + "]\n");
            session.finish(0);
            return true;
        }
        if (const auto m = write.match(command); m.hasMatch()) {
            // Group 1 is the split's byte count and group 2 the session id; the split name in
            // group 3 is not used.
            const qint64 size = m.captured(1).toLongLong();
            const int id = m.captured(2).toInt();
            // Standard input may arrive in pieces, so bytes collect here until at least size of
            // them have come; example: apk("com.a") is 2084 bytes, so "-S 2084" finishes once the
            // pieces add up to 2084.
            auto received = std::make_shared<QByteArray>();
            auto* target = &session;
            // The session is the connection's context, so the handler is dropped together with the
            // session that target points to.
            QObject::connect(&session, &ShellSession::stdinReceived, &session,
                             [weak, target, received, size, id](const QByteArray& bytes) {
                                 received->append(bytes);
                                 if (received->size() < size) return;
                                 auto s = weak.lock();
                                 if (!s) return;
                                 {
                                     QMutexLocker lock(&s->mutex);
                                     // Adds the split's package name, or an empty one when it has
                                     // no marker; an id never created gets a new entry here.
                                     s->sessions[id].append(packageIn(*received));
                                 }
                                 target->writeStdout("Success: streamed " + QByteArray::number(size) + " bytes\n");
                                 target->finish(0);
                             });
            // A zero-size split is answered at once instead of waiting for input.
            if (size == 0) {
                session.writeStdout("Success: streamed 0 bytes\n");
                session.finish(0);
            }
            return true;
        }
        if (const auto m = commit.match(command); m.hasMatch()) {
            QStringList names;
            {
                QMutexLocker lock(&s->mutex);
                // take() removes the session, so committing the same id again finds an empty list.
                names = s->sessions.take(m.captured(1).toInt());
            }
            // The base package names the whole set.
            const QString base = names.isEmpty() ? QString() : names.first();
            // The name is wrapped back in the marker so verdict() applies the same refusal,
            // counting and table rules as a single install; no names or an empty first name become
            // an invalid package.
            const QByteArray answer = s->verdict(base.isEmpty() ? QByteArray() : marker + base.toUtf8() + '\n');
            session.writeStdout(answer);
            session.finish(answer.startsWith("Success") ? 0 : 1);
            return true;
        }
        // Any other command is not this hook's.
        return false;
    });
}

PhonePackages::~PhonePackages() = default;

ShellResponse PhonePackages::removePushed(TestPhone& phone, const QString& path) {
    // A path with ".." is refused without touching the file system; a file that cannot be removed
    // gets the same "No such file" answer with status 1.
    if (path.contains(QLatin1String("..")) || !QFile::remove(phone.filesRoot() + path))
        return ShellResponse::failure("rm: " + path.toUtf8() + ": No such file or directory\n", 1);
    return ShellResponse{};
}

// Size: 4 magic bytes, the 26-byte marker, the name, a line feed and 2048 filler bytes, so "com.a"
// gives 2084 bytes.
QByteArray PhonePackages::apk(const QString& packageName) {
    // A zip's magic first, as a real package has.
    return "PK\x03\x04" + marker + packageName.toUtf8() + "\n" + QByteArray(2048, 'x');
}

void PhonePackages::refuse(const QString& packageName, const QString& code) {
    // Takes effect from the next verdict; a code already set for the package is replaced.
    QMutexLocker lock(&state_->mutex);
    state_->refusals.insert(packageName, code);
}

// Package names in first-install order, each once; removeApp() does not take a name out.
QStringList PhonePackages::installed() const {
    QMutexLocker lock(&state_->mutex);
    return state_->installed;
}

QList<PhonePackages::App> PhonePackages::sampleApps() {
    // Defaults make a user app with no other activities.
    auto app = [](const char* package, QStringList launchers, bool system = false, QStringList others = {}) {
        return App{QString::fromLatin1(package), std::move(launchers), std::move(others), system};
    };
    return {
        app("com.android.settings", {QStringLiteral(".Settings")}, true),
        app("com.sec.android.app.camera", {QStringLiteral(".Camera")}, true),
        app("com.samsung.android.messaging", {QStringLiteral("com.android.mms.ui.ConversationComposer")}, true),
        app("com.google.android.apps.maps", {QStringLiteral("com.google.android.maps.MapsActivity")}),
        app("com.spotify.music", {QStringLiteral(".MainActivity")}),
        app("org.telegram.messenger", {QStringLiteral("org.telegram.ui.LaunchActivity")}),
        app("com.whatsapp", {QStringLiteral(".Main"), QStringLiteral(".HomeActivity")}),
        app("com.netflix.mediaclient", {QStringLiteral(".ui.launch.UIWebViewActivity")}),
        app("com.duolingo", {QStringLiteral(".app.LoginActivity")}),
        app("de.komoot.android", {QStringLiteral(".app.KomootMainActivity")}),
        app("com.example.widgetonly", {}, false, {QStringLiteral(".ConfigActivity")}),
    };
}

void PhonePackages::addApp(const App& app) {
    QMutexLocker lock(&state_->mutex);
    state_->put(app);
}

void PhonePackages::removeApp(const QString& packageName) {
    QMutexLocker lock(&state_->mutex);
    // Only the table changes: the package stays in installed() and its recorded starts remain.
    state_->apps.removeIf([&](const App& a) { return a.packageName == packageName; });
}

QList<PhonePackages::App> PhonePackages::apps() const {
    QMutexLocker lock(&state_->mutex);
    return state_->apps;
}

void PhonePackages::setQueryFails(bool fails) {
    QMutexLocker lock(&state_->mutex);
    state_->queryFails = fails;
}

QList<PhonePackages::Start> PhonePackages::starts() const {
    QMutexLocker lock(&state_->mutex);
    // A copy, so later starts do not change what the caller holds.
    return state_->starts;
}

void PhonePackages::clearStarts() {
    QMutexLocker lock(&state_->mutex);
    state_->starts.clear();
}

int PhonePackages::installRequests() const {
    QMutexLocker lock(&state_->mutex);
    // Includes refused and invalid installs and every install-multiple commit.
    return state_->requests;
}

} // namespace veltrane::test
