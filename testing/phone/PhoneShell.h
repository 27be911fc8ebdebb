#pragma once

#include "phone/PhoneProfile.h"
#include "phone/ShellResponse.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace veltrane::test {

// The emulated phone's command interpreter: a programmable table of
// commands, then a few built-ins (settings, getprop, setprop, echo, true,
// false, exit, dumpsys window, dumpsys activity activities, dumpsys power,
// cmd device_state print-state, svc power stayon, input keyevent, cmd
// media_session volume, cmd notification post|cancel, cmd vibrator_manager
// synced oneshot, am start -a -d; any of them piped into grep, output
// redirected to /dev/null or the other stream), and for
// anything else the answer of a phone's shell to an unknown command.
// Command lists joined by ";", "&&" and "||" run step by step when the
// whole line is not in the table.
//
// Every operation is thread-safe; side effects and responders run on the
// thread that calls run(), outside the lock.
class PhoneShell {
public:
    using Responder = std::function<ShellResponse(const QString& command, const QRegularExpressionMatch& match)>;

    struct Result {
        QByteArray out;
        QByteArray err;
        int exitCode = 0;
    };

    explicit PhoneShell(const PhoneProfile& profile);

    // The exact command text (surrounding blanks ignored). Entries added
    // later win over earlier ones.
    void add(const QString& command, ShellResponse response);
    // A pattern that must match the whole command.
    void addPattern(const QRegularExpression& pattern, ShellResponse response);
    void addPattern(const QRegularExpression& pattern, Responder responder);

    void setSetting(const QString& ns, const QString& key, const QString& value);
    void removeSetting(const QString& ns, const QString& key);
    std::optional<QString> setting(const QString& ns, const QString& key) const;

    void setProperty(const QString& name, const QString& value);
    std::optional<QString> property(const QString& name) const;
    QMap<QString, QString> properties() const;

    void setDisplays(QList<PhoneProfile::Display> displays);
    QList<PhoneProfile::Display> displays() const;
    void setFoldState(const QString& state);
    QString foldState() const;
    // "cmd device_state state N" forces a device state over the physical
    // one; 3 is the unfolded state (the largest display on, the others off).
    // "… state reset" gives the physical state and displays back.
    std::optional<int> forcedDeviceState() const;
    // A virtual display a mirror server made ("new_display=…"): "dumpsys
    // window" lists it after it has answered `hiddenReads` times without it
    // (a phone slow to register it), never when that is negative, until the
    // display is removed.
    void addVirtualDisplay(PhoneProfile::Display display, int hiddenReads);
    void removeVirtualDisplay(qint64 id);
    QList<PhoneProfile::Display> virtualDisplays() const;
    // The density "wm density N [-d DISPLAY]" set on a display (0 without
    // -d); nothing before or after "wm density reset [-d DISPLAY]".
    std::optional<int> density(qint64 displayId) const;
    // The status-bar panel "cmd statusbar expand-notifications|expand-settings"
    // opened ("notifications", "settings"), empty after "collapse" or none.
    QString statusBarPanel() const;

    // The activity in front ("com.example.chat/.MainActivity"), as
    // "dumpsys activity activities" reports it; empty: none resumed.
    void setForegroundActivity(const QString& component);
    QString foregroundActivity() const;
    // "Awake", "Asleep" or "Dozing", as "dumpsys power" reports it.
    void setWakefulness(const QString& wakefulness);
    // The call state "dumpsys telephony.registry" reports: 0 idle, 1 ringing,
    // 2 off the hook. "cmd telecom accept-call" and the call key (5) answer a
    // ringing call unless the phone ignores telecom; the call key on an idle
    // phone dials the last number back (counted); "cmd telecom end-call" and
    // the end-call key (6) hang up.
    void setCallState(int state);
    int callState() const;
    void setTelecomAnswers(bool answers);
    int callKeyRedials() const;

    // What find my phone leaves on the phone: the notifications posted and
    // not cancelled ("cmd notification post|cancel"), by tag; every post
    // counted; the one-shot vibrations ("cmd vibrator_manager synced
    // oneshot"); the intents started ("am start -a ACTION -d DATA", as
    // "ACTION DATA").
    struct PostedNotification {
        QString title;
        QString text;
    };
    QMap<QString, PostedNotification> notifications() const;
    int notificationPosts() const;
    int vibrations() const;
    QStringList startedIntents() const;

    // The folder that stands for the phone's "/" for file commands ("rm").
    void setFilesRoot(const QString& root);

    // What "date +%s" prints: the set seconds since 1970, else the
    // computer's clock.
    void setClockSeconds(std::optional<qint64> seconds);

    // The photo drop's scan loop over the camera and screenshot folders, as
    // the program sends it: for each existing folder the six newest entries
    // ("ls -1t", no hidden names) as "mtime|size|path"; a name with a blank
    // is split by the loop, so its stat prints nothing.
    static const QString photoScanLoop;

    Result run(const QString& commandLine);

    // The words of one simple command after the shell's quoting rules
    // (single quotes, double quotes with backslash escapes, backslashes);
    // nothing when a quote is left open.
    static std::optional<QStringList> splitWords(const QString& text);

    enum class Join { always, ifSuccess, ifFailure };
    struct Step {
        QString text;
        Join join = Join::always; // how this step follows the one before
    };
    static QList<Step> splitCommandList(const QString& text);

private:
    struct Entry {
        std::optional<QString> exact;
        QRegularExpression pattern;
        Responder responder;
    };

    std::optional<ShellResponse> lookUp(const QString& command) const;
    // Runs one simple command; sets `exit` when it was "exit".
    Result runOne(const QString& command, bool& exit);
    // The same once the words are split and the redirections taken out.
    Result runWords(const QStringList& words, bool& exit);
    Result runBuiltin(const QStringList& words);
    Result runSettings(const QStringList& args);
    Result runGetprop(const QStringList& args) const;
    Result runSvc(const QStringList& args);
    Result runMediaSession(const QStringList& args);
    Result runNotification(const QStringList& args);
    Result runRm(const QStringList& args) const;
    Result runDeviceState(const QStringList& args);
    Result runStatusBar(const QStringList& args);
    // "[ -f PATH ]", "stat -c %s PATH" and "chmod MODE PATH…" on the phone's files.
    Result runFileTest(const QStringList& args) const;
    Result runStat(const QStringList& args) const;
    Result runChmod(const QStringList& args) const;
    // toybox's "mv SRC DST" (into DST when it is a folder) and "mkdir [-p] PATH…",
    // with toybox's error lines.
    Result runMv(const QStringList& args) const;
    Result runMkdir(const QStringList& args) const;
    // PATH on this computer, or nothing when it is not an absolute path under the files root.
    std::optional<QString> localPath(const QString& path) const;
    Result runDumpsys(const QStringList& args);
    Result runWindowDump();
    Result runWm(const QStringList& args);
    QByteArray photoScan() const;
    // "… | grep [-m N] [-E] [-i] [-c] PATTERN" over the output of what came before.
    static Result grep(const QStringList& args, const Result& input);

    mutable QMutex mutex_;
    std::vector<Entry> entries_;
    QMap<QString, QMap<QString, QString>> settings_;
    QMap<QString, QString> properties_;
    QList<PhoneProfile::Display> displays_;
    QString foldState_;
    std::optional<int> forcedState_;
    QList<PhoneProfile::Display> physicalDisplays_;
    struct VirtualDisplay {
        PhoneProfile::Display display;
        int hiddenReads = 0;
    };
    QList<VirtualDisplay> virtualDisplays_;
    QMap<qint64, int> densities_;
    QString physicalFoldState_;
    QString statusBarPanel_;
    QString filesRoot_;
    std::optional<qint64> clockSeconds_;
    QString foregroundActivity_ = QStringLiteral("com.sec.android.app.launcher/.activities.LauncherActivity");
    QString wakefulness_ = QStringLiteral("Awake");
    int callState_ = 0;
    bool telecomAnswers_ = true;
    int callKeyRedials_ = 0;
    QMap<QString, PostedNotification> notifications_;
    int notificationPosts_ = 0;
    int vibrations_ = 0;
    QStringList startedIntents_;
};

} // namespace veltrane::test
