#pragma once

#include "SharedModels/Device.h"
#include "Veltrane/Core/Setup/PairingFlows.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace veltrane {

class WirelessBrowser;

// What a tab of the pairing window sees of it: the Bonjour browser, the busy
// flag, the status line, the phones on the cable and the context its work
// runs in.
class PairingPaneHost : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual WirelessBrowser& browser() const = 0;
    virtual bool working() const = 0;
    virtual void setStatus(const std::optional<QString>& text, bool isError, bool success) = 0;
    virtual const QList<Device>& usbDevices() const = 0;
    virtual PairingFlows::Context flowContext() = 0;

signals:
    void workingChanged(bool working);
    void usbDevicesChanged();
};

} // namespace veltrane
