#pragma once

#include <QWidget>

class QVBoxLayout;

namespace veltrane {

class PairingPaneHost;
struct Device;

// The "USB" tab: each phone online on the cable, with a button that moves it
// to Wi-Fi through the coordinator (no code, no QR).
class USBPane : public QWidget {
    Q_OBJECT
public:
    explicit USBPane(PairingPaneHost& window);

    void go(const Device& device);

private:
    void refreshRows();

    PairingPaneHost& window_;
    QVBoxLayout* rows_;
};

} // namespace veltrane
