#pragma once

#include "ScrcpyClient/ControlMessage.h"
#include "Veltrane/Core/Shortcuts/KeyEvent.h"

#include <functional>
#include <vector>

namespace veltrane {

// The virtual USB keyboard of one mirror session: announces the device to
// the phone, keeps the held keys and the modifier byte, and sends one boot
// report whenever they change. Main thread only; the sink is called at once.
class UHIDKeyboardManager {
public:
    using Sink = std::function<void(const ControlMessage& message)>;
    static constexpr quint16 deviceIdValue = 42;

    explicit UHIDKeyboardManager(Sink sink);

    quint16 deviceId() const { return deviceId_; }
    const std::vector<quint8>& pressedKeys() const { return pressedKeys_; }
    quint8 activeModifiers() const { return activeModifiers_; }
    bool isCreated() const { return created_; }

    // Announces the keyboard once per manager.
    void create();
    void destroy();
    // Whether the key was taken (every key with a HID usage, and Caps Lock,
    // which is never passed on).
    bool handleKeyDown(const KeyEvent& event);
    bool handleKeyUp(const KeyEvent& event);
    // Types one key with the modifiers held now.
    void sendKey(quint8 usage);
    void releaseAll();
    // Takes the modifier byte from the event's flags.
    void sync(const KeyEvent& event);
    // The report of the held keys and modifiers.
    void sendReport();
    // A change of the held modifiers alone (a modifier key pressed or let
    // go): taken, and reported only while a key is held or when it lets go
    // of a modifier the phone was told about.
    void reportModifiers(const KeyEvent& event);

    static quint8 modifierByte(quint64 macModifierFlags);

private:
    void send(const QByteArray& report);

    Sink sink_;
    quint16 deviceId_ = deviceIdValue;
    std::vector<quint8> pressedKeys_;
    quint8 activeModifiers_ = 0;
    // The modifier byte of the last report sent.
    quint8 reportedModifiers_ = 0;
    bool created_ = false;
};

} // namespace veltrane
