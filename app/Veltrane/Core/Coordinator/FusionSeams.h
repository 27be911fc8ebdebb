#pragma once

#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include "FusionEngine/InstalledApp.h"
#include "MirrorEngine/MediaTime.h"

#include <QCoroTask>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace veltrane {

class MirrorSession;
class PixelBuffer;

// What a freeform activation changed on one phone: each settings key with
// its original value ("null" when it was unset). The coordinator only keeps
// it per serial and hands it back.
struct ActivationToken {
    QString serial;
    QVariantMap restoreSnapshot;
};

// The per-phone freeform activator as the coordinator uses it.
class FreeformActivation {
public:
    virtual ~FreeformActivation();
    // Switches the phone's freeform-window settings on (each recorded in the
    // phone-state ledger first); throws when the phone cannot have them.
    virtual QCoro::Task<ActivationToken> activate(QString serial) = 0;
    // Puts the phone's freeform-window settings back; never throws.
    virtual QCoro::Task<void> deactivate(ActivationToken token) = 0;
};

// A running app or desktop stream on its own virtual display.
class FusionSession {
public:
    virtual ~FusionSession();
    virtual MirrorSession& mirrorSession() = 0;
    // The app's package name, or "desktop".
    virtual QString packageName() const = 0;
    // The Android id of the session's virtual display.
    virtual qint64 virtualDisplayId() const = 0;
};

// Decoded pictures of an app or desktop stream, handed to its window.
using FusionFrameSink = std::function<void(const PixelBuffer& picture, MediaTime pts)>;

// Starts an app, or the desktop, on a new virtual display of the phone.
class FusionLaunching {
public:
    virtual ~FusionLaunching();
    virtual QCoro::Task<std::shared_ptr<FusionSession>> launch(QString packageName, QString serial, QSize size,
                                                               int dpi, bool desktopStyle, bool audio,
                                                               FusionFrameSink frameSink) = 0;
    virtual QCoro::Task<std::shared_ptr<FusionSession>> openDesktop(QString serial, QSize size, int dpi, bool audio,
                                                                    FusionFrameSink frameSink) = 0;
};

// A phone-app or desktop window as the coordinator uses it at quit.
class FusionAppWindow : public WindowHandle {
public:
    // The running app or desktop session's stream; null without one.
    virtual MirrorSession* fusionMirrorSession() const = 0;
    // The app's package name, or "desktop".
    virtual QString zoomKey() const = 0;
    // Whether the window is on screen now.
    virtual bool isVisible() const = 0;
    // Draws one decoded picture (called on the decoder's thread).
    virtual void render(const PixelBuffer& picture) = 0;
    // Binds the window to its running session.
    virtual QCoro::Task<void> attach(std::shared_ptr<FusionSession> session) = 0;
};

} // namespace veltrane
