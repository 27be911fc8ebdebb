#pragma once

#include "Veltrane/ViewModels/WindowHandle.h"

#include <QCoroTask>
#include <QString>
#include <QVariantMap>

namespace veltrane {

class MirrorSession;

// What a freeform activation changed on one phone: each settings key with
// its original value ("null" when it was unset). The coordinator only keeps
// it per serial and hands it back.
struct ActivationToken {
    QString serial;
    QVariantMap restoreSnapshot;
};

// The per-phone freeform activator as the coordinator uses it at quit.
class FreeformActivation {
public:
    virtual ~FreeformActivation();
    // Puts the phone's freeform-window settings back; never throws.
    virtual QCoro::Task<void> deactivate(ActivationToken token) = 0;
};

// A phone-app or desktop window as the coordinator uses it at quit.
class FusionAppWindow : public WindowHandle {
public:
    // The running app or desktop session's stream; null without one.
    virtual MirrorSession* fusionMirrorSession() const = 0;
    // The app's package name, or "desktop".
    virtual QString zoomKey() const = 0;
};

} // namespace veltrane
