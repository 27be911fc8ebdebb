#pragma once

#include <QWidget>

class QVBoxLayout;

namespace veltrane {

class PairingWindow;
struct Device;

// The "USB" tab: each phone online on the cable, with a button that moves it
// to Wi-Fi through the coordinator (no code, no QR).
class USBPane : public QWidget {
    Q_OBJECT
public:
    explicit USBPane(PairingWindow& window);

    void go(const Device& device);

private:
    void refreshRows();

    PairingWindow& window_;
    QVBoxLayout* rows_;
};

} // namespace veltrane
