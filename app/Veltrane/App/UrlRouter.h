#pragma once

#include "FusionEngine/InstalledApp.h"
#include "SharedModels/Device.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace veltrane {

// The "veltrane" URL scheme: each URL is routed by its host, as written in
// the URL (QUrl lower-cases hosts, and "Setup" must not match "setup").
class UrlRouter {
public:
    // What the hosts lead to; the program's own reach the shared services.
    class Actions {
    public:
        virtual ~Actions();
        virtual void copyDiagnostics() = 0;
        virtual void openSetupWizard() = 0;
        virtual void simulateCall(const QString& name, const QString& detail, bool active) = 0;
        // Mode "mirror": the app opens on the phone's own screen; any other
        // mode: in a window of its own.
        virtual void launch(const QString& mode, const Device& device, const InstalledApp& app) = 0;
        virtual void sendFiles(const QUrl& url) = 0;
        virtual QList<Device> devices() const = 0;
    };

    explicit UrlRouter(Actions& actions) : actions_(actions) {}

    // Each URL by itself, in order; a dropped one does not stop the next.
    // URLs as text: the host is read from the text itself.
    void open(const QStringList& urls);
    void open(const QString& url);

    // The host exactly as the URL text writes it; empty when there is none.
    static QString rawHost(const QString& url);
    // The first item of the name, decoded ("+" stays "+"); empty when it is
    // missing or has no value.
    static QString item(const QUrl& url, const QString& name);

    // The app a "launch" URL names, or nothing when the URL is dropped: no
    // package, a package or component that fails the catalog's rules.
    static std::optional<InstalledApp> launchApp(const QUrl& url);
    // The desktop entry that makes `executable` the handler of veltrane:
    // URLs. The path is quoted only where it must be: xdg-open's generic
    // mode takes the first word of Exec as it stands, quotes included. The
    // quoted path is then escaped as a string value (backslashes doubled,
    // "\n", "\t", "\r"), as the desktop entry rules have it.
    static QString handlerDesktopEntry(const QString& executable);

    // The first online phone whose id is the serial, else the first online one.
    static std::optional<Device> launchTarget(const QList<Device>& devices, const QString& serial);

private:
    Actions& actions_;
};

} // namespace veltrane
