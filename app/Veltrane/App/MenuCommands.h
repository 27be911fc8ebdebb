#pragma once

#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/WindowCommand.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QAction;
class QMenu;
class QMenuBar;

namespace veltrane {

// A window the phone commands may act on, as the window list shows it.
struct CommandWindow {
    enum class Kind { mirror, app, other };
    QPointer<QObject> controller;
    Kind kind = Kind::other;
    std::optional<QString> serial;
    QString deviceName;
    bool operator==(const CommandWindow& other) const {
        return controller == other.controller && kind == other.kind && serial == other.serial;
    }
};

// Which window a command acts on, from the key window and the window list.
struct CommandTargets {
    static std::optional<CommandWindow> key(const std::optional<CommandWindow>& keyWindow);
    static std::optional<CommandWindow> keyElseFirst(const std::optional<CommandWindow>& keyWindow,
                                                     const QList<CommandWindow>& windows);
    static std::optional<CommandWindow> keyMirrorOrApp(const std::optional<CommandWindow>& keyWindow);
    // "Disconnect Phone": the listed phones with the key mirror window's
    // serial, or every listed phone when no mirror window with a serial is key.
    static QList<Device> disconnectTargets(const std::optional<CommandWindow>& keyWindow, const QList<Device>& devices);
    // The phone record built from a window (and the bare one, empty name).
    static Device record(const QString& serial, const QString& model);
    // The first online phone of the list.
    static std::optional<Device> firstOnline(const QList<Device>& devices);
};

// The program's commands as one set of actions, shown in the tray's menu
// and in the menu bar of the windows that install them.
class MenuCommands : public QObject {
    Q_OBJECT
public:
    // What the commands read and call; the program's own reach the
    // coordinator and the shared services.
    class Host {
    public:
        virtual ~Host();
        virtual std::optional<CommandWindow> keyWindow() const = 0;
        virtual QList<CommandWindow> windows() const = 0;
        virtual QList<Device> devices() const = 0;
        // Has the window carry out one of its commands; false when it has
        // no such command.
        virtual bool perform(const CommandWindow& window, WindowCommand command) = 0;
        virtual void refreshActiveDisplay(const Device& device) = 0;
        virtual void openFiles(const Device& device) = 0;
        virtual void openLogcat(const Device& device) = 0;
        // One phone after another: stop its mirror, then its Wi-Fi link.
        virtual void disconnectPhones(const QList<Device>& devices) = 0;
        virtual void openSettings() = 0;
        virtual void openSetupWizard() = 0;
        virtual void quit() = 0;
        // The calls are part of every build: their commands are always there.
        virtual void showDialer() = 0;
        virtual void simulateCall(const QString& name, const QString& detail, bool active) = 0;
        // False: the service is not in this build; the command is disabled.
        virtual bool hasPrivacyLock() const = 0;
        virtual bool isPrivacyLocked() const = 0;
        virtual void engagePrivacyLock(const QString& reason, bool manual) = 0;
        virtual void requestUnlock() = 0;
        virtual bool hasFindMyPhone() const = 0;
        virtual void toggleRing(const QString& serial, const QString& name) = 0;
        virtual bool hasDiagnostics() const = 0;
        virtual void copyDiagnostics() = 0;
        virtual bool hasUpdates() const = 0;
        virtual void checkForUpdates() = 0;
        virtual void openUrl(const QString& url) = 0;
        virtual void showAbout() = 0;
    };

    static inline const QString sampleCaller = QStringLiteral("Alex Sample");
    static inline const QString supportAddress = QStringLiteral("support@lumrick.example");

    explicit MenuCommands(Host& host, QObject* parent = nullptr);
    // The tray's menu is a top-level widget, which no QObject parent can own.
    ~MenuCommands() override;

    QAction* action(const QString& title) const;
    const QList<QAction*>& phoneCommands() const { return phone_; }
    // The tray's menu: the phone commands, Settings…, Help, About, Quit.
    QMenu* contextMenu() const { return menu_; }
    // Adds the commands to a window's menu bar.
    void fillMenuBar(QMenuBar* bar) const;
    // The "Contact Support…" address.
    static QString supportMailto();
    // The About box's text: the program's name, the version it was built as, what it does.
    static QString aboutText();

private:
    QAction* add(QList<QAction*>& into, const QString& title, const QString& shortcut, std::function<void()> effect);

    Host& host_;
    QList<QAction*> phone_;
    QList<QAction*> app_;
    QList<QAction*> help_;
    QMenu* menu_ = nullptr;
};

} // namespace veltrane
