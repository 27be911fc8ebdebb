#pragma once

#include "DeviceDiscovery/WirelessEndpoint.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace veltrane {

class PairingPaneHost;

// The "QR Code" tab: a code for the phone's "Pair device with QR code"
// scanner carrying a session name and password made here; once the phone
// advertises a pairing service under that name, it pairs and connects by
// itself. The password shows only in the code.
class QRPane : public QWidget {
    Q_OBJECT
public:
    explicit QRPane(PairingPaneHost& window);

    const QString& sessionName() const { return sessionName_; }
    QString qrPayload() const;
    bool pairingTriggered() const { return pairingTriggered_; }
    // The code as drawn (one pixel a module, with its quiet zone).
    const QImage& qrImage() const { return qrImage_; }

    void regenerate();
    void considerPairing(const QList<WirelessEndpoint>& candidates);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void autoPair(const WirelessEndpoint& candidate);
    void refreshCode();
    void refreshWaiting();

    PairingPaneHost& window_;
    QString sessionName_;
    QString sessionPassword_;
    bool pairingTriggered_ = false;
    QImage qrImage_;
    QLabel* code_;
    QStackedWidget* waiting_;
    QPushButton* newCode_;
};

} // namespace veltrane
