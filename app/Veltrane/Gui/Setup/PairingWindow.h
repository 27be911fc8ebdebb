#pragma once

#include "Veltrane/Core/Setup/PairingRules.h"
#include "Veltrane/Gui/Setup/PairingPaneHost.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace veltrane {

class BusySpinner;
class CancellableWait;
class Clock;
class DnsServiceDiscovery;
class SetupServices;
class WirelessBrowser;

// The "Pair a wireless device" window, 560 × 560: four tabs (USB hand-over,
// QR code, pairing code, typed address) over one status line and one busy
// flag that every tab reports through. It browses for phones with a
// Bonjour browser of its own while it is shown. A success closes it 1.2 s
// later, this window only and only while it is still open.
class PairingWindow : public PairingPaneHost {
    Q_OBJECT
public:
    using Mode = PairingRules::Mode;
    static constexpr int closeDelayMilliseconds = 1200;

    struct Parts {
        SetupServices& services;
        Clock& clock;
        QString adbBinary;
        std::function<QList<Device>()> devices;
        // Nothing: Avahi's.
        std::shared_ptr<DnsServiceDiscovery> dnsSd;
    };

    explicit PairingWindow(Parts parts, QWidget* parent = nullptr);
    ~PairingWindow() override;

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    WirelessBrowser& browser() const override { return *browser_; }
    bool working() const override { return working_; }
    void setWorking(bool working);
    void setStatus(const std::optional<QString>& text, bool isError, bool success) override;
    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    bool statusIsError() const { return statusIsError_; }
    const QList<Device>& usbDevices() const override { return usbDevices_; }
    QWidget* pane() const { return pane_; }
    bool bannerShown() const;
    // What a tab's work needs: the browser, the client, the services and
    // the status line of this window, held weakly.
    PairingFlows::Context flowContext() override;

public slots:
    void devicesChanged(const QList<Device>& devices);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showPane();
    void refreshBanner();

    Parts parts_;
    WirelessBrowser* browser_;
    std::shared_ptr<CancellableWait> wait_;
    Mode mode_ = Mode::pairingCode;
    bool didPickInitialMode_ = false;
    bool working_ = false;
    std::optional<QString> statusMessage_;
    bool statusIsError_ = false;
    QList<Device> usbDevices_;

    QButtonGroup* tabs_;
    QFrame* banner_;
    QVBoxLayout* paneArea_;
    QWidget* pane_ = nullptr;
    QLabel* statusSymbol_;
    QLabel* statusText_;
    BusySpinner* spinner_;
    QPushButton* done_;
};

} // namespace veltrane
