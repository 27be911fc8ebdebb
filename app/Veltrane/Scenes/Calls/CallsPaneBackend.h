#pragma once

#include "Veltrane/Scenes/Settings/CallsSettings.h"

#include <functional>

namespace veltrane {

class CallManager;

// What the Calls settings pane drives in this build: dialling and the two
// made-up calls go to the call manager. The Bluetooth hands-free link is not
// part of this build, so its state says so and its commands only log.
class CallsPaneBackend : public CallsBackend {
    Q_OBJECT
public:
    static inline const QString handsFreeMissing =
        QStringLiteral("Bluetooth hands-free calls are not available in this build");

    // `onlinePhone` tells whether any phone is online (the session coordinator's list).
    CallsPaneBackend(CallManager& manager, std::function<bool()> onlinePhone, QObject* parent = nullptr);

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

private:
    CallManager& manager_;
    std::function<bool()> onlinePhone_;
};

} // namespace veltrane
