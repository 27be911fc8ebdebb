/*
 * Emulates the phone's shell for tests. run() first tries canned responses for the whole line,
 * then cuts the line at ;, newline, && and ||, splits each step into words with quotes and
 * redirections, and dispatches to builtins modelling getprop, settings, dumpsys, wm, cmd, input,
 * am and file commands. Canned responses are searched newest first, by exact trimmed text or by
 * anchored pattern, and are run after the lock is released. The shell's state sits behind one
 * mutex_, which accessors and builtins hold only briefly. File commands map absolute phone paths
 * under a host directory set by setFilesRoot and act on it with POSIX calls.
 */
#include "phone/PhoneShell.h"

#include "phone/PhoneBytes.h"
#include "phone/PhoneStorage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace veltrane::test {

namespace {

// lstat rather than stat: a symlink is reported as itself, so rm unlinks the link and mv renames
// the link instead of its target.
std::optional<struct stat> lstatOf(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return std::nullopt;
    return st;
}

// Only space, tab and newline separate words; other whitespace stays inside a word.
bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n'); }

// Output on stdout, empty stderr, exit code 0.
PhoneShell::Result printed(QByteArray out) { return {std::move(out), {}, 0}; }

// The only namespaces runSettings accepts; any other gets the invalid-namespace message and exit
// 255.
const QStringList settingsNamespaces{QStringLiteral("system"), QStringLiteral("secure"), QStringLiteral("global")};

} // namespace

// Starts from the profile's getprop table, displays and fold state; later setters change these
// copies, not the profile.
PhoneShell::PhoneShell(const PhoneProfile& profile)
    : properties_(profile.properties()), displays_(profile.displays), foldState_(profile.foldState) {}

void PhoneShell::add(const QString& command, ShellResponse response) {
    QMutexLocker lock(&mutex_);
    // Exact entries store the trimmed command and lookUp compares it to the trimmed input, so
    // surrounding blanks never matter; the same response is returned on every match.
    entries_.push_back({command.trimmed(), {}, [response](const QString&, const QRegularExpressionMatch&) {
                            return response;
                        }});
}

void PhoneShell::addPattern(const QRegularExpression& pattern, ShellResponse response) {
    addPattern(pattern, [response](const QString&, const QRegularExpressionMatch&) { return response; });
}

void PhoneShell::addPattern(const QRegularExpression& pattern, Responder responder) {
    // Anchored so the pattern must match the whole trimmed command: a pattern "getprop" no longer
    // matches "getprop ro.x".
    QRegularExpression anchored(QRegularExpression::anchoredPattern(pattern.pattern()), pattern.patternOptions());
    QMutexLocker lock(&mutex_);
    entries_.push_back({std::nullopt, std::move(anchored), std::move(responder)});
}

void PhoneShell::setSetting(const QString& ns, const QString& key, const QString& value) {
    QMutexLocker lock(&mutex_);
    // operator[] creates the namespace map when it is absent.
    settings_[ns][key] = value;
}

void PhoneShell::removeSetting(const QString& ns, const QString& key) {
    QMutexLocker lock(&mutex_);
    // An absent key leaves the map unchanged, though operator[] still creates an empty namespace.
    settings_[ns].remove(key);
}

std::optional<QString> PhoneShell::setting(const QString& ns, const QString& key) const {
    QMutexLocker lock(&mutex_);
    // Uses constFind so a read never creates a namespace, unlike the setters.
    const auto space = settings_.constFind(ns);
    if (space == settings_.cend()) return std::nullopt;
    const auto it = space->constFind(key);
    if (it == space->cend()) return std::nullopt;
    return it.value();
}

void PhoneShell::setProperty(const QString& name, const QString& value) {
    QMutexLocker lock(&mutex_);
    properties_[name] = value;
}

std::optional<QString> PhoneShell::property(const QString& name) const {
    QMutexLocker lock(&mutex_);
    const auto it = properties_.constFind(name);
    if (it == properties_.cend()) return std::nullopt;
    return it.value();
}

QMap<QString, QString> PhoneShell::properties() const {
    QMutexLocker lock(&mutex_);
    return properties_;
}

void PhoneShell::setDisplays(QList<PhoneProfile::Display> displays) {
    QMutexLocker lock(&mutex_);
    displays_ = std::move(displays);
}

QList<PhoneProfile::Display> PhoneShell::displays() const {
    QMutexLocker lock(&mutex_);
    return displays_;
}

// hiddenReads is how many window dumps skip this display before it appears; a negative count keeps
// it out of every dump.
void PhoneShell::addVirtualDisplay(PhoneProfile::Display display, int hiddenReads) {
    QMutexLocker lock(&mutex_);
    virtualDisplays_.append({std::move(display), hiddenReads});
}

void PhoneShell::removeVirtualDisplay(qint64 id) {
    QMutexLocker lock(&mutex_);
    virtualDisplays_.removeIf([id](const VirtualDisplay& v) { return v.display.id == id; });
    // The density override leaves with the display, so a later display with the same id starts
    // without one.
    densities_.remove(id);
}

QList<PhoneProfile::Display> PhoneShell::virtualDisplays() const {
    QMutexLocker lock(&mutex_);
    QList<PhoneProfile::Display> list;
    for (const VirtualDisplay& v : virtualDisplays_) list.append(v.display);
    return list;
}

std::optional<int> PhoneShell::density(qint64 displayId) const {
    QMutexLocker lock(&mutex_);
    const auto found = densities_.constFind(displayId);
    if (found == densities_.constEnd()) return std::nullopt;
    return *found;
}

// Builds a throwaway profile only to reuse windowDump's formatting over physical displays plus
// visible virtual ones. Each call uses up one hidden read of every still-hidden display: with
// hiddenReads 2 the display is absent from two dumps and present from the third on.
PhoneShell::Result PhoneShell::runWindowDump() {
    PhoneProfile view;
    {
        QMutexLocker lock(&mutex_);
        view.displays = displays_;
        for (VirtualDisplay& v : virtualDisplays_) {
            if (v.hiddenReads == 0) view.displays.append(v.display);
            else if (v.hiddenReads > 0) --v.hiddenReads;
        }
    }
    return printed(view.windowDump().toUtf8());
}

// "wm density [N|reset] [-d DISPLAY]", as Android's window manager takes it.
PhoneShell::Result PhoneShell::runWm(const QStringList& args) {
    QStringList rest = args;
    // Without -d the command acts on display 0.
    qint64 display = 0;
    const qsizetype flag = rest.indexOf(QStringLiteral("-d"));
    if (flag >= 0) {
        bool number = false;
        // A trailing -d or a non-numeric id leaves number false and fails with exit 255.
        display = flag + 1 < rest.size() ? rest[flag + 1].toLongLong(&number) : 0;
        if (!number) return {{}, "Error: invalid display id\n", 255};
        // Removes the flag and its value so rest holds only the density words.
        rest.remove(flag, 2);
    }
    QMutexLocker lock(&mutex_);
    // A virtual display still hidden from window dumps counts as known here.
    const bool known = std::any_of(displays_.cbegin(), displays_.cend(), [display](const auto& d) { return d.id == display; })
                       || std::any_of(virtualDisplays_.cbegin(), virtualDisplays_.cend(),
                                      [display](const VirtualDisplay& v) { return v.display.id == display; });
    if (!known) return {{}, QByteArray("Error: no such display ") + QByteArray::number(display) + '\n', 255};
    // No density words: the physical line is fixed text, and the override line appears only once
    // an override was set for this display.
    if (rest.isEmpty()) {
        QByteArray out = "Physical density: 420\n";
        if (densities_.contains(display)) out += "Override density: " + QByteArray::number(densities_.value(display)) + '\n';
        return printed(out);
    }
    // reset drops the override and prints nothing, also when none was set.
    if (rest == QStringList{QStringLiteral("reset")}) {
        densities_.remove(display);
        return {};
    }
    bool number = false;
    // Exactly one word that parses to a positive int is accepted; "wm density 0" and "wm density
    // 400 500" both give the format error.
    const int density = rest.size() == 1 ? rest[0].toInt(&number) : 0;
    if (!number || density <= 0) return {{}, "Error: wrong number format\n", 255};
    densities_.insert(display, density);
    return {};
}

void PhoneShell::setFoldState(const QString& state) {
    QMutexLocker lock(&mutex_);
    foldState_ = state;
}

QString PhoneShell::foldState() const {
    QMutexLocker lock(&mutex_);
    return foldState_;
}

void PhoneShell::setForegroundActivity(const QString& component) {
    QMutexLocker lock(&mutex_);
    foregroundActivity_ = component;
}

QString PhoneShell::foregroundActivity() const {
    QMutexLocker lock(&mutex_);
    return foregroundActivity_;
}

void PhoneShell::setWakefulness(const QString& wakefulness) {
    QMutexLocker lock(&mutex_);
    wakefulness_ = wakefulness;
}

void PhoneShell::setCallState(int state) {
    QMutexLocker lock(&mutex_);
    callState_ = state;
}

int PhoneShell::callState() const {
    QMutexLocker lock(&mutex_);
    return callState_;
}

void PhoneShell::setTelecomAnswers(bool answers) {
    QMutexLocker lock(&mutex_);
    telecomAnswers_ = answers;
}

int PhoneShell::callKeyRedials() const {
    QMutexLocker lock(&mutex_);
    return callKeyRedials_;
}

// Walks entries newest first, so a later add or addPattern overrides an earlier one for the same
// command. The responder is copied under the lock and called after it is released, with an empty
// match for exact entries.
std::optional<ShellResponse> PhoneShell::lookUp(const QString& command) const {
    const QString text = command.trimmed();
    Responder responder;
    QRegularExpressionMatch match;
    {
        QMutexLocker lock(&mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if (it->exact) {
                if (*it->exact == text) {
                    responder = it->responder;
                    break;
                }
                continue;
            }
            QRegularExpressionMatch m = it->pattern.match(text);
            if (m.hasMatch()) {
                responder = it->responder;
                match = std::move(m);
                break;
            }
        }
    }
    if (!responder) return std::nullopt;
    return responder(text, match);
}

PhoneShell::Result PhoneShell::run(const QString& commandLine) {
    // A canned response for the whole line wins before any splitting, so tests can answer a
    // compound command as one.
    if (auto response = lookUp(commandLine)) {
        if (response->sideEffect) response->sideEffect(commandLine.trimmed());
        return {response->out, response->err, response->exitCode};
    }
    // The scan loop is one compound command; what stands before it runs first.
    const QString line = commandLine.trimmed();
    // The scan loop is recognised by its exact text at the end of the line; its for/if syntax is
    // never parsed but replaced by photoScan().
    if (line.endsWith(photoScanLoop)) {
        QString before = line.left(line.size() - photoScanLoop.size()).trimmed();
        // Drops the separator, so "echo a; <loop>" leaves "echo a" to run first.
        if (before.endsWith(QLatin1Char(';'))) before.chop(1);
        // Whatever precedes the loop runs through run() recursively, its output comes before the
        // scan, and the loop's exit code 0 replaces its status.
        Result total = before.trimmed().isEmpty() ? Result{} : run(before);
        total.out += photoScan();
        total.exitCode = 0;
        return total;
    }
    Result total;
    bool first = true;
    // The first step always runs; later steps test the code of the last step that ran, as sh does:
    // in "false && a || b", a is skipped and b runs because the status is still 1.
    for (const Step& step : splitCommandList(commandLine)) {
        if (!first) {
            if (step.join == Join::ifSuccess && total.exitCode != 0) continue;
            if (step.join == Join::ifFailure && total.exitCode == 0) continue;
        }
        first = false;
        bool exit = false;
        Result one = runOne(step.text, exit);
        total.out += one.out;
        total.err += one.err;
        total.exitCode = one.exitCode;
        // exit ends the list at once; its code stays as the list's code.
        if (exit) break;
    }
    return total;
}

PhoneShell::Result PhoneShell::runOne(const QString& command, bool& exit) {
    // Each step gets its own lookUp, so a canned response can answer one step of a compound line.
    if (auto response = lookUp(command)) {
        if (response->sideEffect) response->sideEffect(command.trimmed());
        return {response->out, response->err, response->exitCode};
    }
    auto words = splitWords(command);
    // splitWords fails only on an unterminated quote.
    if (!words) return {{}, "/system/bin/sh: syntax error: unterminated quoted string\n", 1};
    // Output redirections (">/dev/null", "2>/dev/null", "2>&1", ">&2"), in
    // the shell's order: each names where that stream goes from then on.
    enum class Sink { out, err, null };
    Sink outSink = Sink::out;
    Sink errSink = Sink::err;
    // Matches only a redirection that stands as a word of its own; "2> /dev/null" with a space, or
    // redirections to other files, stay ordinary words.
    static const QRegularExpression redirection(QStringLiteral(R"(^([12]?)>(/dev/null|&[12])$)"));
    for (qsizetype i = 0; i < words->size();) {
        const QRegularExpressionMatch match = redirection.match(words->at(i));
        if (!match.hasMatch()) {
            ++i;
            continue;
        }
        const QString target = match.captured(2);
        // &1 and &2 copy that stream's current sink, so order matters: "2>&1 >/dev/null" sends err
        // to the old stdout and discards out, while ">/dev/null 2>&1" discards both.
        const Sink sink = target == QLatin1String("/dev/null") ? Sink::null
                          : target == QLatin1String("&1")      ? outSink
                                                               : errSink;
        (match.captured(1) == QLatin1String("2") ? errSink : outSink) = sink;
        // i is not advanced because the next word shifts into this slot.
        words->removeAt(i);
    }
    const Result inner = runWords(*words, exit);
    // With no redirection, the inner result passes through unchanged.
    if (outSink == Sink::out && errSink == Sink::err) return inner;
    Result routed{{}, {}, inner.exitCode};
    // Both streams can land in one output; out is appended before err, so with 2>&1 stderr follows
    // stdout instead of interleaving.
    for (const auto& [bytes, sink] : {std::pair{&inner.out, outSink}, std::pair{&inner.err, errSink}}) {
        if (sink == Sink::out) routed.out += *bytes;
        if (sink == Sink::err) routed.err += *bytes;
    }
    return routed;
}

PhoneShell::Result PhoneShell::runWords(const QStringList& given, bool& exit) {
    const QStringList* words = &given;
    // A step made only of redirections ends here with empty output and exit 0.
    if (words->isEmpty()) return {};
    if (words->first() == QLatin1String("exit")) {
        exit = true;
        // A non-numeric argument gives exit code 0 through toInt.
        return {{}, {}, words->size() > 1 ? words->at(1).toInt() : 0};
    }
    // A pipeline: the first command, then each grep over what came before.
    if (words->contains(QStringLiteral("|"))) {
        // Only a word equal to "|" splits stages; "a|b" without blanks stays one word.
        QList<QStringList> stages{QStringList()};
        for (const QString& word : *words) {
            if (word == QLatin1String("|")) stages.append(QStringList());
            else stages.last().append(word);
        }
        // "| grep x" has no first command and is a syntax error with exit 2.
        if (stages.first().isEmpty()) return {{}, "/system/bin/sh: syntax error: unexpected '|'\n", 2};
        Result result;
        // The first stage is looked up as a canned response by its words rejoined with single
        // spaces.
        if (auto response = lookUp(stages.first().join(QLatin1Char(' ')))) {
            if (response->sideEffect) response->sideEffect(stages.first().join(QLatin1Char(' ')));
            result = {response->out, response->err, response->exitCode};
        } else {
            result = runBuiltin(stages.first());
        }
        // Every later stage must be grep; each filters the previous stage's stdout, and its exit
        // code replaces the earlier one.
        for (const QStringList& stage : stages.mid(1)) {
            if (stage.isEmpty() || stage.first() != QLatin1String("grep"))
                return {{}, "/system/bin/sh: syntax error: unsupported pipe\n", 2};
            result = grep(stage.mid(1), result);
        }
        return result;
    }
    return runBuiltin(*words);
}

PhoneShell::Result PhoneShell::runBuiltin(const QStringList& words) {
    // words is never empty here: runWords returns early on an empty list and rejects an empty
    // first stage.
    const QString& name = words.first();
    const QStringList args = words.mid(1);
    if (name == QLatin1String("true")) return {};
    if (name == QLatin1String("false")) return {{}, {}, 1};
    if (name == QLatin1String("echo")) {
        // -n counts only as the first argument; words are rejoined with single spaces whatever the
        // original spacing.
        if (!args.isEmpty() && args.first() == QLatin1String("-n")) return printed(args.mid(1).join(QLatin1Char(' ')).toUtf8());
        return printed(args.join(QLatin1Char(' ')).toUtf8() + '\n');
    }
    if (name == QLatin1String("getprop")) return runGetprop(args);
    if (name == QLatin1String("setprop")) {
        if (args.size() != 2) return {{}, "usage: setprop NAME VALUE\n", 1};
        setProperty(args[0], args[1]);
        return {};
    }
    if (name == QLatin1String("settings")) return runSettings(args);
    // "dumpsys window" goes to the window dump and other services to runDumpsys; a bare "dumpsys"
    // falls through to not found.
    if (name == QLatin1String("dumpsys") && !args.isEmpty() && args.first() != QLatin1String("window"))
        return runDumpsys(args);
    if (name == QLatin1String("dumpsys") && !args.isEmpty() && args.first() == QLatin1String("window"))
        return runWindowDump();
    if (name == QLatin1String("svc")) return runSvc(args);
    if (name == QLatin1String("input")) {
        // Key events have no state to keep; only the form is checked
        // ("input [-d DISPLAY] keyevent CODE").
        QStringList rest = args;
        bool number = true;
        // The display after -d is only checked for being numeric, never looked up.
        if (rest.size() >= 2 && rest[0] == QLatin1String("-d")) {
            rest[1].toInt(&number);
            rest = rest.mid(2);
        }
        bool code = false;
        int key = 0;
        if (number && rest.size() == 2 && rest[0] == QLatin1String("keyevent")) key = rest[1].toInt(&code);
        if (code) {
            QMutexLocker lock(&mutex_);
            if (key == 5) {
                // The call key answers a ringing call and dials back from an idle phone.
                if (callState_ == 0) ++callKeyRedials_;
                callState_ = 2;
            } else if (key == 6) {
                callState_ = 0;
            }
            return {};
        }
        return {{}, "Error: Unknown command: " + args.join(QLatin1Char(' ')).toUtf8() + '\n', 1};
    }
    // Always succeeds without output.
    if (name == QLatin1String("wm") && args == QStringList{QStringLiteral("dismiss-keyguard")}) return {};
    if (name == QLatin1String("wm") && !args.isEmpty() && args.first() == QLatin1String("density"))
        return runWm(args.mid(1));
    if (name == QLatin1String("date") && args == QStringList{QStringLiteral("+%s")}) {
        QMutexLocker lock(&mutex_);
        // A clock fixed with setClockSeconds wins over the host's current time.
        const qint64 seconds = clockSeconds_.value_or(QDateTime::currentSecsSinceEpoch());
        return printed(QByteArray::number(seconds) + '\n');
    }
    if (name == QLatin1String("rm")) return runRm(args);
    if (name == QLatin1String("[")) return runFileTest(args);
    if (name == QLatin1String("stat")) return runStat(args);
    if (name == QLatin1String("chmod")) return runChmod(args);
    if (name == QLatin1String("mv")) return runMv(args);
    if (name == QLatin1String("mkdir")) return runMkdir(args);
    if (name == QLatin1String("am") && !args.isEmpty() && args.first() == QLatin1String("broadcast")) {
        // The media scanner's announcement and the like: Android's own answer.
        return printed("Broadcasting: Intent { " + args.mid(1).join(QLatin1Char(' ')).toUtf8()
                       + " }\nBroadcast completed: result=0\n");
    }
    // Only the exact form "am start -a ACTION -d DATA" is recorded, as "ACTION DATA" in
    // startedIntents_.
    if (name == QLatin1String("am") && args.size() == 5 && args[0] == QLatin1String("start") && args[1] == QLatin1String("-a")
        && args[3] == QLatin1String("-d")) {
        QMutexLocker lock(&mutex_);
        startedIntents_.append(args[2] + QLatin1Char(' ') + args[4]);
        return printed("Starting: Intent { act=" + args[2].toUtf8() + " dat=" + args[4].toUtf8() + " }\n");
    }
    if (name == QLatin1String("cmd") && !args.isEmpty()) {
        // Reads the fold state through foldState(), which takes the lock itself.
        if (args == QStringList{QStringLiteral("device_state"), QStringLiteral("print-state")})
            return printed(foldState().toUtf8() + '\n');
        if (args.size() == 3 && args[0] == QLatin1String("device_state") && args[1] == QLatin1String("state"))
            return runDeviceState(args.mid(2));
        if (args.first() == QLatin1String("statusbar")) return runStatusBar(args.mid(1));
        // With telecomAnswers_ off both verbs still succeed but leave the call state alone;
        // accept-call only moves state 1 to 2.
        if (args.size() == 2 && args[0] == QLatin1String("telecom")) {
            QMutexLocker lock(&mutex_);
            if (args[1] == QLatin1String("accept-call")) {
                if (telecomAnswers_ && callState_ == 1) callState_ = 2;
                return {};
            }
            if (args[1] == QLatin1String("end-call")) {
                if (telecomAnswers_) callState_ = 0;
                return {};
            }
        }
        if (args.first() == QLatin1String("media_session")) return runMediaSession(args.mid(1));
        if (args.first() == QLatin1String("notification")) return runNotification(args.mid(1));
        if (args.size() == 5 && args[0] == QLatin1String("vibrator_manager") && args[1] == QLatin1String("synced")
            && args[2] == QLatin1String("oneshot")) {
            QMutexLocker lock(&mutex_);
            ++vibrations_;
            return {};
        }
        // Anything else under cmd, including other telecom verbs, names its first word as a
        // missing service with exit 20.
        return {{}, "cmd: Can't find service: " + args.first().toUtf8() + '\n', 20};
    }
    return {{}, "/system/bin/sh: " + name.toUtf8() + ": not found\n", 127};
}

// args holds exactly one word, since runBuiltin calls this only for "cmd device_state state X".
// The first forcing snapshots the displays and fold state; later forcings keep that snapshot, so
// reset restores the state from before any forcing. Only state 3 rewrites what is shown; other
// states are merely recorded.
PhoneShell::Result PhoneShell::runDeviceState(const QStringList& args) {
    // Forcing and resetting print nothing, as on a phone.
    QMutexLocker lock(&mutex_);
    // reset without a forced state succeeds and changes nothing.
    if (args.first() == QLatin1String("reset")) {
        if (forcedState_) {
            displays_ = physicalDisplays_;
            foldState_ = physicalFoldState_;
            forcedState_.reset();
        }
        return {};
    }
    bool ok = false;
    const int state = args.first().toInt(&ok);
    if (!ok || state < 0) return {{}, "Error: Invalid device state: " + args.first().toUtf8() + '\n', 1};
    if (!forcedState_) {
        physicalDisplays_ = displays_;
        physicalFoldState_ = foldState_;
    }
    forcedState_ = state;
    if (state == 3 && !displays_.isEmpty()) {
        // Unfolded: the inner (largest) display is the one that is on.
        qsizetype inner = 0;
        // Picks the largest area, the first one on ties, with products widened to 64 bits:
        // displays of 720x1600 (1152000) and 1800x2000 (3600000) leave the second ON and the first
        // OFF.
        for (qsizetype i = 1; i < displays_.size(); ++i)
            if (qint64(displays_[i].width) * displays_[i].height > qint64(displays_[inner].width) * displays_[inner].height)
                inner = i;
        for (qsizetype i = 0; i < displays_.size(); ++i)
            displays_[i].state = i == inner ? QStringLiteral("ON") : QStringLiteral("OFF");
        foldState_ = QStringLiteral("OPENED");
    }
    return {};
}

PhoneShell::Result PhoneShell::runStatusBar(const QStringList& args) {
    // collapse maps to an empty name, so statusBarPanel() is empty afterwards.
    static const QMap<QString, QString> panels{{QStringLiteral("expand-notifications"), QStringLiteral("notifications")},
                                               {QStringLiteral("expand-settings"), QStringLiteral("settings")},
                                               {QStringLiteral("collapse"), QString()}};
    if (args.size() != 1 || !panels.contains(args.first()))
        return {{}, "Error: unknown command: " + args.join(QLatin1Char(' ')).toUtf8() + '\n', 1};
    QMutexLocker lock(&mutex_);
    statusBarPanel_ = panels.value(args.first());
    return {};
}

std::optional<int> PhoneShell::forcedDeviceState() const {
    QMutexLocker lock(&mutex_);
    return forcedState_;
}

QString PhoneShell::statusBarPanel() const {
    QMutexLocker lock(&mutex_);
    return statusBarPanel_;
}

PhoneShell::Result PhoneShell::runDumpsys(const QStringList& args) {
    // The ids in this text are fixed; the package is the component's part before '/'. With no
    // foreground activity only the header and the last-paused line are printed.
    if (args == QStringList{QStringLiteral("activity"), QStringLiteral("activities")}) {
        const QString front = foregroundActivity();
        QByteArray out = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\n"
                         "Display #0 (activities from top to bottom):\n";
        if (!front.isEmpty()) {
            const QByteArray record = "ActivityRecord{5e1f2a8 u0 " + front.toUtf8() + " t4127}";
            const QByteArray package = front.section(QLatin1Char('/'), 0, 0).toUtf8();
            out += "  * Task{8c0d51 #4127 type=standard A=10231:" + package + " U=0 visible=true mode=fullscreen}\n"
                   "    mResumedActivity: " + record + "\n"
                   "    * Hist  #0: " + record + "\n"
                   "  ResumedActivity: " + record + "\n"
                   "  topResumedActivity=" + record + "\n";
        }
        out += "  mLastPausedActivity: ActivityRecord{a01b2c3 u0 com.android.systemui/.recents.RecentsActivity t3}\n";
        return printed(out);
    }
    if (args == QStringList{QStringLiteral("telephony.registry")}) {
        int state = 0;
        {
            QMutexLocker lock(&mutex_);
            state = callState_;
        }
        return printed("last known state:\n  Phone Id=0\n  mCallState=" + QByteArray::number(state)
                       + "\n  mRingingCallState=0\n  mForegroundCallState=0\n");
    }
    if (args == QStringList{QStringLiteral("power")}) {
        QString wakefulness;
        {
            QMutexLocker lock(&mutex_);
            wakefulness = wakefulness_;
        }
        return printed("POWER MANAGER (dumpsys power)\n\nPower Manager State:\n  mDirty=0x0\n  mWakefulness="
                       + wakefulness.toUtf8() + "\n  mWakefulnessChanging=false\n  mIsPowered=true\n");
    }
    // An unknown service reports on stderr yet exits 0, so a following && step still runs.
    return {{}, "Can't find service: " + args.first().toUtf8() + '\n', 0};
}

// Options are read only until the pattern and later words are ignored, so grep reads no files. -m
// takes its count joined ("-m2") or as the next word.
PhoneShell::Result PhoneShell::grep(const QStringList& args, const Result& input) {
    int limit = -1;
    bool extended = false, ignoreCase = false, count = false;
    QString pattern;
    bool havePattern = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!havePattern && arg.startsWith(QLatin1String("-m"))) {
            bool ok = false;
            // -m as the last word leaves ok false and gives the invalid-count error.
            limit = arg.size() > 2 ? arg.mid(2).toInt(&ok) : (i + 1 < args.size() ? args[++i].toInt(&ok) : 0);
            if (!ok) return {{}, "grep: invalid max count\n", 2};
        } else if (!havePattern && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            for (const QChar flag : arg.mid(1)) {
                if (flag == QLatin1Char('E')) extended = true;
                else if (flag == QLatin1Char('i')) ignoreCase = true;
                else if (flag == QLatin1Char('c')) count = true;
                else return {{}, "grep: unknown option -- " + QString(flag).toUtf8() + '\n', 2};
            }
        } else if (!havePattern) {
            pattern = arg;
            havePattern = true;
        }
    }
    if (!havePattern) return {{}, "usage: grep [-cEi] [-m NUM] PATTERN\n", 2};
    // A basic pattern: ".", "*", "^", "$" and brackets as in a regular
    // expression, "|", "+", "?", parentheses and braces as themselves.
    QString basic;
    // Escaping turns these characters into literals: "a|b" becomes "a\|b" and matches the text a|b
    // unless -E is given.
    for (const QChar c : pattern) {
        if (QStringLiteral("|+?(){}").contains(c)) basic += QLatin1Char('\\');
        basic += c;
    }
    const QRegularExpression expression(extended ? pattern : basic,
                                        ignoreCase ? QRegularExpression::CaseInsensitiveOption
                                                   : QRegularExpression::NoPatternOption);
    QByteArray out;
    int matched = 0;
    // Only stdout is searched; stderr passes through untouched.
    for (const QByteArray& line : input.out.split('\n')) {
        // -m stops after that many matching lines, so -m 0 matches nothing and exits 1.
        if (limit >= 0 && matched >= limit) break;
        if (!expression.match(QString::fromUtf8(line)).hasMatch()) continue;
        ++matched;
        if (!count) out += line + '\n';
    }
    // -c prints the count even when it is zero, and the exit code is still 1 then.
    if (count) out = QByteArray::number(matched) + '\n';
    return {out, input.err, matched > 0 ? 0 : 1};
}

PhoneShell::Result PhoneShell::runSvc(const QStringList& args) {
    // "svc power stayon" writes the stay-on setting itself, as Android's
    // power manager does: true means every kind of charger (AC 1 | USB 2 |
    // wireless 4).
    static const QMap<QString, QString> stayOnValues{
        {QStringLiteral("false"), QStringLiteral("0")}, {QStringLiteral("true"), QStringLiteral("7")},
        {QStringLiteral("ac"), QStringLiteral("1")},    {QStringLiteral("usb"), QStringLiteral("2")},
        {QStringLiteral("wireless"), QStringLiteral("4")},
    };
    if (args.size() == 3 && args[0] == QLatin1String("power") && args[1] == QLatin1String("stayon")
        && stayOnValues.contains(args[2])) {
        // Goes through setSetting, so the value is visible to "settings get global".
        setSetting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in"), stayOnValues.value(args[2]));
        return {};
    }
    // Any other svc form prints usage on stdout with exit 0.
    return printed("usage: svc power stayon [true|false|usb|ac|wireless]\n");
}

// Each post replaces an earlier notification with the same tag yet still counts in
// notificationPosts_.
PhoneShell::Result PhoneShell::runNotification(const QStringList& args) {
    // "post [-S STYLE] [-t TITLE] TAG TEXT" and "cancel TAG", as the phone's
    // notification service takes them.
    const QByteArray usage = "usage: cmd notification SUBCMD [args]\n";
    if (args.size() == 2 && args[0] == QLatin1String("cancel")) {
        QMutexLocker lock(&mutex_);
        notifications_.remove(args[1]);
        return {};
    }
    if (args.isEmpty() || args[0] != QLatin1String("post")) return {{}, usage, 255};
    QString title;
    qsizetype i = 1;
    // Options come in pairs; -S's value is skipped and -t's value becomes the title. The loop
    // stops at the first word not starting with '-' or when fewer than two words remain, and then
    // exactly TAG and TEXT must be left.
    while (i + 1 < args.size() && args[i].startsWith(QLatin1Char('-'))) {
        if (args[i] == QLatin1String("-t")) title = args[i + 1];
        else if (args[i] != QLatin1String("-S")) return {{}, usage, 255};
        i += 2;
    }
    if (args.size() - i != 2) return {{}, usage, 255};
    QMutexLocker lock(&mutex_);
    notifications_.insert(args[i], PostedNotification{title, args[i + 1]});
    ++notificationPosts_;
    return printed("Notification posted: tag=" + args[i].toUtf8() + "\n");
}

QMap<QString, PhoneShell::PostedNotification> PhoneShell::notifications() const {
    QMutexLocker lock(&mutex_);
    return notifications_;
}

int PhoneShell::notificationPosts() const {
    QMutexLocker lock(&mutex_);
    return notificationPosts_;
}

int PhoneShell::vibrations() const {
    QMutexLocker lock(&mutex_);
    return vibrations_;
}

QStringList PhoneShell::startedIntents() const {
    QMutexLocker lock(&mutex_);
    return startedIntents_;
}

// The stream index, 0 to 5, picks the key: "volume --stream 3 --set 20" clamps 20 to 15 and stores
// "15" as system/volume_music.
PhoneShell::Result PhoneShell::runMediaSession(const QStringList& args) {
    // "volume --stream N --get | --set V"; stream volumes live in the system
    // settings under their Android names, so tests see them as settings.
    static const QStringList streamSettings{QStringLiteral("volume_voice"), QStringLiteral("volume_system"),
                                            QStringLiteral("volume_ring"),  QStringLiteral("volume_music"),
                                            QStringLiteral("volume_alarm"), QStringLiteral("volume_notification")};
    constexpr int maxVolume = 15;
    const QByteArray usage = "usage: cmd media_session volume [--stream STREAM] [--get | --set INDEX]\n";
    bool streamOk = false;
    const int stream = args.size() >= 3 ? args[2].toInt(&streamOk) : -1;
    if (args.size() < 4 || args[0] != QLatin1String("volume") || args[1] != QLatin1String("--stream") || !streamOk
        || stream < 0 || stream >= streamSettings.size())
        return {{}, usage, 255};
    const QString& key = streamSettings[stream];
    // The verb is args[3] without its first two characters, so "--get" prints "get".
    const QByteArray header = "[V] will " + args[3].mid(2).toUtf8() + " volume for stream " + args[2].toUtf8() + '\n';
    if (args.size() == 4 && args[3] == QLatin1String("--get")) {
        // A stream never set reads as 8.
        const QString level = setting(QStringLiteral("system"), key).value_or(QStringLiteral("8"));
        return printed(header + "[V] volume is " + level.toUtf8() + " in range [0.." + QByteArray::number(maxVolume)
                       + "]\n");
    }
    bool levelOk = false;
    const int level = args.size() == 5 ? args[4].toInt(&levelOk) : -1;
    if (args[3] == QLatin1String("--set") && levelOk) {
        setSetting(QStringLiteral("system"), key, QString::number(std::clamp(level, 0, maxVolume)));
        return printed(header);
    }
    return {{}, usage, 255};
}

PhoneShell::Result PhoneShell::runGetprop(const QStringList& args) const {
    // Lists every property in key order, since QMap keeps keys sorted.
    if (args.isEmpty()) {
        QByteArray out;
        const QMap<QString, QString> all = properties();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            out += QStringLiteral("[%1]: [%2]\n").arg(it.key(), it.value()).toUtf8();
        return printed(out);
    }
    const auto value = property(args[0]);
    if (value) return printed(value->toUtf8() + '\n');
    // A missing property prints the second argument as its default, or an empty line.
    return printed((args.size() > 1 ? args[1].toUtf8() : QByteArray()) + '\n');
}

PhoneShell::Result PhoneShell::runSettings(const QStringList& given) {
    QStringList args = given;
    // "--user N" picks a user; the phone has only one.
    const qsizetype user = args.indexOf(QStringLiteral("--user"));
    // Removes --user and its value, or just --user when it is the last word; the id itself is
    // never checked.
    if (user >= 0) args.remove(user, std::min<qsizetype>(2, args.size() - user));
    const QByteArray usage = "usage:  settings [--user <USER_ID> | current] get namespace key\n"
                             "        settings [--user <USER_ID> | current] put namespace key value\n"
                             "        settings [--user <USER_ID> | current] delete namespace key\n"
                             "        settings [--user <USER_ID> | current] list namespace\n";
    if (args.size() < 2) return {{}, usage, 255};
    const QString& verb = args[0];
    const QString& ns = args[1];
    if (!settingsNamespaces.contains(ns)) return {{}, "Invalid namespace '" + ns.toUtf8() + "'\n" + usage, 255};
    // Words after the key are ignored for get and delete; for put only the fourth word is stored,
    // so "put global k a b" stores "a".
    if (verb == QLatin1String("get") && args.size() >= 3) {
        const auto value = setting(ns, args[2]);
        // A missing key prints "null" with exit 0.
        return printed((value ? value->toUtf8() : QByteArray("null")) + '\n');
    }
    if (verb == QLatin1String("put") && args.size() >= 4) {
        setSetting(ns, args[2], args[3]);
        return {};
    }
    if (verb == QLatin1String("delete") && args.size() >= 3) {
        // Reads before removing so the row count reflects whether the key existed.
        const bool existed = setting(ns, args[2]).has_value();
        removeSetting(ns, args[2]);
        return printed(existed ? QByteArray("Deleted 1 rows\n") : QByteArray("Deleted 0 rows\n"));
    }
    if (verb == QLatin1String("list")) {
        QMap<QString, QString> values;
        {
            QMutexLocker lock(&mutex_);
            values = settings_.value(ns);
        }
        QByteArray out;
        for (auto it = values.cbegin(); it != values.cend(); ++it) out += (it.key() + '=' + it.value()).toUtf8() + '\n';
        return printed(out);
    }
    return {{}, usage, 255};
}

std::optional<QStringList> PhoneShell::splitWords(const QString& text) {
    QStringList words;
    QString word;
    bool inWord = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (isBlank(c)) {
            if (inWord) words.append(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == QLatin1Char('\'')) {
            const qsizetype end = text.indexOf(QLatin1Char('\''), i + 1);
            if (end < 0) return std::nullopt;
            word += text.mid(i + 1, end - i - 1);
            i = end;
        } else if (c == QLatin1Char('"')) {
            qsizetype j = i + 1;
            for (; j < text.size() && text[j] != QLatin1Char('"'); ++j) {
                if (text[j] == QLatin1Char('\\') && j + 1 < text.size()
                    && QStringLiteral("\"\\$`").contains(text[j + 1]))
                    ++j;
                word += text[j];
            }
            if (j >= text.size()) return std::nullopt;
            i = j;
        } else if (c == QLatin1Char('\\')) {
            if (i + 1 < text.size()) word += text[++i];
        } else {
            word += c;
        }
    }
    if (inWord) words.append(word);
    return words;
}

// Cuts at ;, newline, && and || outside quotes, keeping quotes and backslashes in the text for
// splitWords. A single | or & stays in the step. Blank steps are dropped, so "a;;b" yields two
// steps.
QList<PhoneShell::Step> PhoneShell::splitCommandList(const QString& text) {
    QList<Step> steps;
    Step current;
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            if (c == QLatin1Char('\\') && quote == QLatin1Char('"') && i + 1 < text.size()) {
                current.text += c;
                current.text += text[++i];
                continue;
            }
            if (c == quote) quote = QChar();
            current.text += c;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            current.text += c;
            continue;
        }
        if (c == QLatin1Char('\\') && i + 1 < text.size()) {
            current.text += c;
            current.text += text[++i];
            continue;
        }
        Join next = Join::always;
        qsizetype skip = 0;
        if (c == QLatin1Char(';') || c == QLatin1Char('\n')) {
            skip = 1;
        } else if (text.mid(i, 2) == QLatin1String("&&")) {
            next = Join::ifSuccess;
            skip = 2;
        } else if (text.mid(i, 2) == QLatin1String("||")) {
            next = Join::ifFailure;
            skip = 2;
        }
        if (skip == 0) {
            current.text += c;
            continue;
        }
        if (!current.text.trimmed().isEmpty()) steps.append(current);
        // The next step records the operator that preceded it; the first step keeps the default
        // join.
        current = Step{QString(), next};
        // skip - 1 because the loop adds one, so "&&" moves past both characters.
        i += skip - 1;
    }
    if (!current.text.trimmed().isEmpty()) steps.append(current);
    return steps;
}

} // namespace veltrane::test

namespace veltrane::test {

void PhoneShell::setFilesRoot(const QString& root) {
    QMutexLocker lock(&mutex_);
    filesRoot_ = root;
}

void PhoneShell::setClockSeconds(std::optional<qint64> seconds) {
    QMutexLocker lock(&mutex_);
    clockSeconds_ = seconds;
}

// run takes the emulated scan only when a command ends with exactly this text, spacing included.
const QString PhoneShell::photoScanLoop = QStringLiteral(
    "for d in /sdcard/DCIM/Camera /sdcard/Pictures/Screenshots /sdcard/DCIM/Screenshots; do   if [ -d \"$d\" ]; "
    "then     for f in $(ls -1t \"$d\" 2>/dev/null | head -n 6); do       stat -c \"%Y|%s|$d/$f\" \"$d/$f\" "
    "2>/dev/null;     done;   fi; done");

// For each folder that maps to a host directory, prints up to six entries as "mtime|size|phone
// path", newest first, in folder order.
QByteArray PhoneShell::photoScan() const {
    QByteArray out;
    for (const QString& folder : {QStringLiteral("/sdcard/DCIM/Camera"), QStringLiteral("/sdcard/Pictures/Screenshots"),
                                  QStringLiteral("/sdcard/DCIM/Screenshots")}) {
        const std::optional<QString> local = localPath(folder);
        if (!local || !QFileInfo(*local).isDir()) continue;
        // "ls -1t": newest first, then by name; no hidden names.
        QFileInfoList entries = QDir(*local).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
            const qint64 ta = a.lastModified().toSecsSinceEpoch();
            const qint64 tb = b.lastModified().toSecsSinceEpoch();
            return ta != tb ? ta > tb : a.fileName() < b.fileName();
        });
        // The six are taken before names with blanks are dropped, so such a name still uses up a
        // slot, as head -n 6 does before the split.
        for (const QFileInfo& entry : entries.mid(0, 6)) {
            // "$(ls …)" splits at blanks: no piece names a file.
            if (entry.fileName().contains(QRegularExpression(QStringLiteral("\\s")))) continue;
            out += QByteArray::number(entry.lastModified().toSecsSinceEpoch()) + '|' + QByteArray::number(entry.size())
                   + '|' + (folder + QLatin1Char('/') + entry.fileName()).toUtf8() + '\n';
        }
    }
    return out;
}

// Flags count only before the first path and are tested letter by letter, so "-rf" and "-fr" both
// work. Every path is tried even after a failure, and the exit code stays 1 once any fails.
PhoneShell::Result PhoneShell::runRm(const QStringList& args) const {
    bool force = false;
    bool recursive = false;
    QStringList paths;
    for (const QString& arg : args) {
        if (paths.isEmpty() && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            force = force || arg.contains(QLatin1Char('f'));
            recursive = recursive || arg.contains(QLatin1Char('r')) || arg.contains(QLatin1Char('R'));
            continue;
        }
        paths << arg;
    }
    if (paths.isEmpty()) return {{}, "usage: rm [-fiRrv] FILE...\n", 1};
    Result result;
    for (const QString& path : paths) {
        const std::optional<QString> local = localPath(path);
        // Relative paths, paths when no root is set, and the phone's root itself are refused.
        if (!local || QDir::cleanPath(path) == QLatin1String("/")) {
            result.err += "rm: " + phoneBytes(path) + ": Permission denied\n";
            result.exitCode = 1;
            continue;
        }
        // Globs in the last part of the path, as the phone's shell expands them.
        const QFileInfo info(*local);
        QList<QByteArray> matches;
        const QString pattern = info.fileName();
        // Only the last component may hold * or ?; matches include hidden names. With -f a missing
        // name reports nothing.
        if (pattern.contains(QLatin1Char('*')) || pattern.contains(QLatin1Char('?'))) {
            const QDir folder = info.dir();
            for (const QString& entry :
                 folder.entryList({pattern}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                matches << QFile::encodeName(folder.filePath(entry));
        } else if (lstatOf(phoneBytes(*local))) {
            // The name's own bytes, also when they are not UTF-8.
            matches << phoneBytes(*local);
        }
        if (matches.isEmpty() && !force) {
            result.err += "rm: " + phoneBytes(path) + ": No such file or directory\n";
            result.exitCode = 1;
        }
        for (const QByteArray& match : matches) {
            const auto st = lstatOf(match);
            const bool isDir = st && S_ISDIR(st->st_mode);
            bool removed = false;
            if (isDir) {
                std::error_code error;
                // A directory is removed only with -r; otherwise "Is a directory" is reported.
                removed = recursive && std::filesystem::remove_all(std::filesystem::path(match.toStdString()), error)
                          && !error;
            } else {
                removed = ::unlink(match.constData()) == 0;
            }
            if (!removed) {
                result.err += "rm: " + phoneBytes(path) + (isDir ? ": Is a directory\n" : ": Permission denied\n");
                result.exitCode = 1;
            }
        }
    }
    return result;
}

// Gives nullopt when no root is set or the cleaned path is not absolute. Components are split as
// bytes with empty ones dropped, then storagePath maps them under the root.
std::optional<QString> PhoneShell::localPath(const QString& path) const {
    QString root;
    {
        QMutexLocker lock(&mutex_);
        root = filesRoot_;
    }
    const QString clean = QDir::cleanPath(path);
    if (root.isEmpty() || !clean.startsWith(QLatin1Char('/'))) return std::nullopt;
    QList<QByteArray> parts = phoneBytes(clean).split('/');
    parts.removeAll(QByteArray());
    return phoneText(storagePath(phoneBytes(root), parts));
}

PhoneShell::Result PhoneShell::runFileTest(const QStringList& args) const {
    // "[ [!] -e|-f|-d|-L PATH ]" and "[ [!] PATH -ef PATH ]", as toybox's test.
    const Result unsupported{{}, "/system/bin/sh: [: unsupported test\n", 2};
    if (args.isEmpty() || args.last() != QLatin1String("]")) return unsupported;
    QStringList test = args.mid(0, args.size() - 1);
    // A leading "!" inverts the result: "[ ! -d /x ]" with /x missing exits 0.
    const bool negated = !test.isEmpty() && test.first() == QLatin1String("!");
    if (negated) test.removeFirst();
    const auto found = [this](const QString& path, bool follow) -> std::optional<struct stat> {
        const std::optional<QString> local = localPath(path);
        if (!local) return std::nullopt;
        const QByteArray bytes = phoneBytes(*local);
        struct stat st {};
        if ((follow ? ::stat(bytes.constData(), &st) : ::lstat(bytes.constData(), &st)) != 0) return std::nullopt;
        return st;
    };
    bool holds = false;
    // -L uses lstat to see the link itself; -e, -f, -d and -ef follow links.
    if (test.size() == 2 && test[0] == QLatin1String("-L")) {
        const auto st = found(test[1], false);
        holds = st && S_ISLNK(st->st_mode);
    } else if (test.size() == 2 && (test[0] == QLatin1String("-e") || test[0] == QLatin1String("-f")
                                    || test[0] == QLatin1String("-d"))) {
        const auto st = found(test[1], true);
        holds = st
                && (test[0] == QLatin1String("-e") || (test[0] == QLatin1String("-f") ? S_ISREG(st->st_mode)
                                                                                       : S_ISDIR(st->st_mode)));
    } else if (test.size() == 3 && test[1] == QLatin1String("-ef")) {
        const auto a = found(test[0], true);
        const auto b = found(test[2], true);
        // Equal device and inode mean the same file, so two spellings of one file pass -ef.
        holds = a && b && a->st_dev == b->st_dev && a->st_ino == b->st_ino;
    } else {
        return unsupported;
    }
    return {{}, {}, holds != negated ? 0 : 1};
}

PhoneShell::Result PhoneShell::runStat(const QStringList& args) const {
    // Only "stat -c %s FILE" is handled, printing the size in bytes.
    if (args.size() != 3 || args[0] != QLatin1String("-c") || args[1] != QLatin1String("%s"))
        return {{}, "usage: stat [-c FORMAT] FILE...\n", 1};
    const std::optional<QString> local = localPath(args[2]);
    if (!local || !QFileInfo::exists(*local))
        return {{}, "stat: '" + args[2].toUtf8() + "': No such file or directory\n", 1};
    return printed(QByteArray::number(QFileInfo(*local).size()) + '\n');
}

PhoneShell::Result PhoneShell::runChmod(const QStringList& args) const {
    bool octal = false;
    // MODE is parsed as octal: 640 grants owner read and write and group read.
    const uint mode = args.isEmpty() ? 0 : args[0].toUInt(&octal, 8);
    if (args.size() < 2 || !octal) return {{}, "usage: chmod MODE FILE...\n", 1};
    Result result;
    for (const QString& path : args.mid(1)) {
        const std::optional<QString> local = localPath(path);
        if (!local || !QFileInfo::exists(*local)) {
            result.err += "chmod: " + path.toUtf8() + ": No such file or directory\n";
            result.exitCode = 1;
            continue;
        }
        QFileDevice::Permissions permissions;
        const QFileDevice::Permission bits[] = {QFileDevice::ExeOther,  QFileDevice::WriteOther, QFileDevice::ReadOther,
                                                QFileDevice::ExeGroup,  QFileDevice::WriteGroup, QFileDevice::ReadGroup,
                                                QFileDevice::ExeOwner,  QFileDevice::WriteOwner, QFileDevice::ReadOwner};
        // Bit i of the mode maps to bits[i], from other-execute at bit 0 to owner-read at bit 8;
        // higher bits are ignored.
        for (int i = 0; i < 9; ++i)
            if (mode & (1u << i)) permissions |= bits[i];
        // The owner keeps what the test needs to clean up.
        QFile::setPermissions(*local, permissions | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return result;
}

namespace {

// A memory card ("/storage/XXXX-XXXX", FAT) refuses these in a name, as
// Windows does; shared storage takes them.
bool cardRefuses(const QString& phonePath) {
    static const QRegularExpression card(QStringLiteral("^/storage/[0-9A-F]{4}-[0-9A-F]{4}/"));
    static const QRegularExpression refused(QStringLiteral("[\"*:<>?\\\\|]"));
    const QString clean = QDir::cleanPath(phonePath);
    // Only the last component is checked, and only under a card-style path.
    return card.match(clean).hasMatch() && refused.match(clean.section(QLatin1Char('/'), -1)).hasMatch();
}

} // namespace

PhoneShell::Result PhoneShell::runMv(const QStringList& args) const {
    QStringList paths;
    for (const QString& arg : args)
        if (!(paths.isEmpty() && arg.startsWith(QLatin1Char('-')) && arg.size() > 1)) paths << arg;
    if (paths.size() != 2) return {{}, "usage: mv [-fin] SOURCE... DEST\n", 1};
    const std::optional<QString> from = localPath(paths[0]);
    std::optional<QString> to = localPath(paths[1]);
    if (!from || !to) return {{}, "mv: '" + phoneBytes(paths[1]) + "': Permission denied\n", 1};
    // The names' own bytes, also when they are not UTF-8.
    const QByteArray source = phoneBytes(*from);
    QByteArray target = phoneBytes(*to);
    if (!lstatOf(source))
        return {{}, "mv: bad '" + phoneBytes(paths[0]) + "': No such file or directory\n", 1};
    if (cardRefuses(paths[1]))
        return {{}, "mv: rename '" + phoneBytes(paths[0]) + "' to '" + phoneBytes(paths[1]) + "': Invalid argument\n", 1};
    const auto isFolder = [](const QByteArray& path) {
        const auto st = lstatOf(path);
        return st && S_ISDIR(st->st_mode);
    };
    // Shared storage finds the source under its new spelling: a new spelling
    // of the same file renames it. A folder's new spelling names an existing
    // folder, the source itself, and mv moves into that (and so fails).
    if (target == source && !isFolder(source)) {
        const QByteArray typed = phoneBytes(QDir::cleanPath(paths[1]));
        // Keeps the source's folder and takes the last component as typed: source folder/x with a
        // typed name y gives folder/y.
        target = source.left(source.lastIndexOf('/') + 1) + typed.mid(typed.lastIndexOf('/') + 1);
    }
    // Onto a folder, in any spelling: into it, as toybox does.
    if (isFolder(target)) target += '/' + source.mid(source.lastIndexOf('/') + 1);
    // Moving a folder into itself or below it is refused.
    if (target.startsWith(source + '/'))
        return {{}, "mv: '" + phoneBytes(paths[0]) + "' to '" + phoneBytes(paths[1]) + "': Invalid argument\n", 1};
    if (isFolder(target)) {
        std::error_code error;
        // A non-empty folder target is refused; an empty one is replaced by rename.
        if (!std::filesystem::is_empty(std::filesystem::path(target.toStdString()), error))
            return {{}, "mv: '" + phoneBytes(paths[1]) + "': Directory not empty\n", 1};
    }
    if (::rename(source.constData(), target.constData()) != 0)
        return {{}, "mv: '" + phoneBytes(paths[1]) + "': " + QByteArray(std::strerror(errno)) + "\n", 1};
    return {};
}

PhoneShell::Result PhoneShell::runMkdir(const QStringList& args) const {
    bool parents = false;
    QStringList paths;
    for (const QString& arg : args) {
        if (paths.isEmpty() && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            parents = parents || arg.contains(QLatin1Char('p'));
            continue;
        }
        paths << arg;
    }
    if (paths.isEmpty()) return {{}, "usage: mkdir [-vp] [-m MODE] [DIR...]\n", 1};
    Result result;
    for (const QString& path : paths) {
        const std::optional<QString> local = localPath(path);
        const QByteArray quoted = "mkdir: '" + phoneBytes(path) + "': ";
        // Card names with refused characters fail first; then paths outside the root get
        // "Permission denied" and "/" gets "File exists".
        if (local && cardRefuses(path)) {
            result.err += quoted + "Invalid argument\n";
            result.exitCode = 1;
            continue;
        }
        if (!local || QDir::cleanPath(path) == QLatin1String("/")) {
            result.err += quoted + (local ? "File exists\n" : "Permission denied\n");
            result.exitCode = 1;
            continue;
        }
        // The name's own bytes, also when they are not UTF-8.
        const QByteArray bytes = phoneBytes(*local);
        const auto st = lstatOf(bytes);
        // With -p an existing directory passes, an existing non-directory is "File exists", and a
        // failed creation is reported as "Not a directory".
        if (parents) {
            if (st && S_ISDIR(st->st_mode)) continue;
            std::error_code error;
            if (st || !std::filesystem::create_directories(std::filesystem::path(bytes.toStdString()), error)) {
                result.err += quoted + (st ? "File exists\n" : "Not a directory\n");
                result.exitCode = 1;
            }
            continue;
        }
        // Without -p the text before the last '/' must already be a directory.
        const auto parent = lstatOf(bytes.left(bytes.lastIndexOf('/')));
        if (st) {
            result.err += quoted + "File exists\n";
            result.exitCode = 1;
        } else if (!parent || !S_ISDIR(parent->st_mode)) {
            result.err += quoted + "No such file or directory\n";
            result.exitCode = 1;
        } else if (::mkdir(bytes.constData(), 0777) != 0) {
            result.err += quoted + "Permission denied\n";
            result.exitCode = 1;
        }
    }
    return result;
}

} // namespace veltrane::test
