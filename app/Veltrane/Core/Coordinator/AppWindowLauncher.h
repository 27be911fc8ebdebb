#pragma once

#include "FusionEngine/InstalledApp.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/OrderedDict.h"
#include "Veltrane/Core/Coordinator/FusionSeams.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane {

class CoordinatorContext;
class MirrorLauncher;
class PhoneWindows;

// Phone apps and the phone's desktop in windows of their own on the
// computer, each on a virtual display of the phone, with the phone's
// freeform-window settings switched on while any of its app windows is open
// and handed back after; and the pop-up of the phone's foreground app.
// Main thread only.
class AppWindowLauncher : public QObject {
    Q_OBJECT
public:
    AppWindowLauncher(CoordinatorContext& context, PhoneWindows& windows, MirrorLauncher& mirrors,
                      QObject* parent = nullptr);

    QCoro::Task<void> launchFusionApp(Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                      bool desktopStyle);
    // The same, telling whether the app's window stands open at the end (a
    // failed launch, or one already on its way, gives false).
    QCoro::Task<bool> launchFusionAppOpened(Device device, InstalledApp app, QSize size, std::optional<int> dpi,
                                            bool desktopStyle);
    QCoro::Task<void> openDesktop(Device device, QSize size, std::optional<int> dpi);
    QCoro::Task<void> fusionWindowDidClose(QString deviceSerial, QString packageName);
    // The phone's foreground app in a window of its own; without one, the app
    // launcher on the phone's mirror window, or a mirror window first.
    QCoro::Task<void> enterSeamlessMode(Device device);

    // Whether a new app or desktop window of the phone carries its sound.
    bool fusionAudio(const QString& serial) const;
    // The density saved for a zoom key (a package name or "desktop").
    int savedDPI(const QString& zoomKey) const;
    // A Java package name: dot-separated identifiers of letters, digits and "_".
    static bool isPackageName(const QString& text);
    // The label of a desktop window.
    static QString desktopLabel(const Device& device);
    // The user-0 foreground package named in dumpsys output.
    static std::optional<QString> foregroundPackage(const QString& output);
    // "com.example.mediaclient" → "Mediaclient".
    static QString fallbackAppLabel(const QString& packageName);

    // Closes the phone's app and desktop windows; true when one was open.
    bool closeAppWindows(const QString& serial);
    // Hands the phone's freeform settings back, when they are switched on.
    QCoro::Task<void> releaseFreeformToken(QString serial);
    // At quit: the stops of every app session and the hand-back of every
    // activation, to run beside the others; then forgetAll() empties the
    // app-window, token and activator tables.
    void addShutdownSteps(std::vector<QCoro::Task<void>>& group);
    void forgetAll();

    const OrderedDict<QString, std::shared_ptr<FreeformActivation>>& freeformActivators() const {
        return freeformActivators_;
    }
    const OrderedDict<QString, ActivationToken>& freeformTokens() const { return freeformTokens_; }

private:
    QCoro::Task<bool> isAppPortrait(QString serial, QString packageName);
    // The shared road of app and desktop windows; true when the window opened.
    QCoro::Task<bool> openFusionWindow(Device device, QString zoomKey, QString label, QSize size, int dpi,
                                       bool desktopStyle, bool logFailure);
    // The error as an alert; returns once it is answered (or dropped).
    QCoro::Task<void> showErrorAlert(std::exception_ptr error);

    CoordinatorContext& context_;
    PhoneWindows& windows_;
    MirrorLauncher& mirrors_;
    OrderedDict<QString, std::shared_ptr<FreeformActivation>> freeformActivators_;
    OrderedDict<QString, ActivationToken> freeformTokens_;
    // App and desktop window keys whose launch runs (before the window is registered).
    QSet<QString> fusionLaunching_;

    friend class SessionCoordinatorTestAccess;
};

} // namespace veltrane
