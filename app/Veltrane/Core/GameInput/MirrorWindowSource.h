#pragma once

#include <QList>
#include <QStringList>

#include <memory>

namespace veltrane {

class MirrorWindow;

// Where the game-controller and media-key bridges find mirror windows and
// online phones. The program's own answers from the session coordinator;
// tests give their own.
class MirrorWindowSource {
public:
    virtual ~MirrorWindowSource();
    // The open mirror windows, in the application's window order.
    virtual QList<std::shared_ptr<MirrorWindow>> mirrorWindows() const = 0;
    // The serials of the phones online in the last device list, in order.
    virtual QStringList knownOnlineSerials() const = 0;

    // The first mirror window that is on screen; the key window plays no part.
    std::shared_ptr<MirrorWindow> firstVisibleMirrorWindow() const;
    // The mirror window whose window is the active (key) window, if any.
    std::shared_ptr<MirrorWindow> keyMirrorWindow() const;

    // The session coordinator's windows and phones.
    static MirrorWindowSource& coordinator();
};

} // namespace veltrane
