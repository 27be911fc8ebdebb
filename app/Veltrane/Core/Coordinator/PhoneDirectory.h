#pragma once

#include "DeviceDiscovery/ConnectionStatus.h"
#include "SharedModels/Device.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace veltrane {

class MirrorWindow;

// What the program's features see of the session coordinator: the phones
// online now, their open mirror windows, the menu bar's connection status,
// and a ringing call that brings its phone up. The coordinator implements it;
// a feature is handed it (by its constructor or its environment) and never
// reaches for the coordinator itself. Main thread only.
class PhoneDirectory {
public:
    virtual ~PhoneDirectory();

    // The phones of the last device list that are online, in its order.
    virtual QList<Device> onlinePhones() const = 0;
    // The open mirror windows, in the order they were opened.
    virtual QList<std::shared_ptr<MirrorWindow>> openMirrorWindows() const = 0;
    virtual const ConnectionStatus& connectionStatus() const = 0;
    // A call rings on the phone: its mirror window opens, unless it has one
    // or the phone is not online.
    virtual void incomingCall(const QString& serial) = 0;

    QStringList onlineSerials() const;
    // The first online phone's serial; nothing while none is online.
    std::optional<QString> firstOnlinePhone() const;

    // The program's directory, for the services that fill their environment
    // themselves: installed by the program's wiring before they are first
    // used; null until then (they then see no phone).
    static void install(PhoneDirectory* directory);
    static PhoneDirectory* installed();
};

} // namespace veltrane
