#pragma once

#include "Veltrane/Core/Calls/CallsBackend.h"

#include <functional>

namespace veltrane {

class CallManager;
class HFPController;

// What the Calls settings pane drives: dialling and the two made-up calls go
// to the call manager, the hands-free status and buttons to the hands-free
// controller, the Bluetooth refresh to `refreshCalls`. Without a controller
// the status says the link is missing and its commands only log.
class CallsPaneBackend : public CallsBackend {
    Q_OBJECT
public:
    static inline const QString handsFreeMissing =
        QStringLiteral("Bluetooth hands-free calls are not available in this build");

    // `onlinePhone` tells whether any phone is online (the session coordinator's list).
    CallsPaneBackend(CallManager& manager, std::function<bool()> onlinePhone, QObject* parent = nullptr);
    // With the hands-free controller and the coordinator's Bluetooth-calls refresh.
    CallsPaneBackend(CallManager& manager, std::function<bool()> onlinePhone, HFPController* handsFree,
                     std::function<void()> refreshCalls, QObject* parent = nullptr);

    HandsFreeState state() const override;
    void connectHandsFree() override;
    void disconnectHandsFree() override;
    void refresh(const QStringList& phoneNames) override;
    void refreshBluetoothCalls() override;
    void requestMicrophoneAccess() override;
    void openBluetoothSettings() override;
    bool hasOnlinePhone() const override;
    void dial(const QString& number, bool speakerphone) override;
    void simulate(const QString& name, const QString& detail, bool active) override;
    std::optional<QString> connectBlocked() const override;

private:
    CallManager& manager_;
    std::function<bool()> onlinePhone_;
    HFPController* handsFree_ = nullptr;
    std::function<void()> refreshCalls_;
};

} // namespace veltrane
