#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"

#include "Veltrane/Core/Mirror/HIDKeyboard.h"

#include <QLoggingCategory>

#include <algorithm>

namespace veltrane {

namespace {
Q_LOGGING_CATEGORY(uhidLog, "com.sarnolt.app.uhid")
} // namespace

UHIDKeyboardManager::UHIDKeyboardManager(Sink sink) : sink_(std::move(sink)) {
    qCInfo(uhidLog) << "UHIDKeyboard init";
}

void UHIDKeyboardManager::create() {
    if (created_) return;
    created_ = true;
    qCInfo(uhidLog, "UHID create: sending descriptor (%ld bytes)", static_cast<long>(HIDKeyboard::descriptor().size()));
    if (sink_) sink_(ControlMessage::uhidCreate(deviceId_, HIDKeyboard::descriptor()));
    qCInfo(uhidLog) << "UHID create: sent";
}

void UHIDKeyboardManager::destroy() {
    qCInfo(uhidLog) << "UHID destroy";
    if (sink_) sink_(ControlMessage::uhidDestroy(deviceId_));
}

bool UHIDKeyboardManager::handleKeyDown(const KeyEvent& event) {
    if (event.keyCode == KeyCode::capsLock) return true;
    const auto usage = HIDKeyboard::hidKeycode(event.keyCode);
    if (!usage) return false;
    if (std::find(pressedKeys_.begin(), pressedKeys_.end(), *usage) == pressedKeys_.end()) pressedKeys_.push_back(*usage);
    sync(event);
    sendReport();
    return true;
}

bool UHIDKeyboardManager::handleKeyUp(const KeyEvent& event) {
    if (event.keyCode == KeyCode::capsLock) return true;
    const auto usage = HIDKeyboard::hidKeycode(event.keyCode);
    if (!usage) return false;
    pressedKeys_.erase(std::remove(pressedKeys_.begin(), pressedKeys_.end(), *usage), pressedKeys_.end());
    sync(event);
    sendReport();
    return true;
}

void UHIDKeyboardManager::sendKey(quint8 usage) {
    send(HIDKeyboard::makeReport(activeModifiers_, {usage}));
    send(HIDKeyboard::makeReport(activeModifiers_, {}));
}

void UHIDKeyboardManager::releaseAll() {
    if (!created_ || (pressedKeys_.empty() && activeModifiers_ == 0)) return;
    activeModifiers_ = 0;
    pressedKeys_.clear();
    send(HIDKeyboard::makeReport(0, {}));
}

void UHIDKeyboardManager::sync(const KeyEvent& event) { activeModifiers_ = modifierByte(event.modifierFlags); }

void UHIDKeyboardManager::sendReport() { send(HIDKeyboard::makeReport(activeModifiers_, pressedKeys_)); }

void UHIDKeyboardManager::reportModifiers(const KeyEvent& event) {
    sync(event);
    // A modifier pressed on its own waits for the key it goes with: that
    // key's report carries it. So the modifier of a window hotkey, whose key
    // never reaches the phone, is never seen there. What the phone was told
    // is held is always released.
    const bool releasesReported = (reportedModifiers_ & ~activeModifiers_) != 0;
    if (pressedKeys_.empty() && !releasesReported) return;
    sendReport();
}

quint8 UHIDKeyboardManager::modifierByte(quint64 flags) {
    quint8 byte = 0;
    // The desktop's Ctrl key (the command flag) is the phone's Ctrl, its
    // Super key (the control flag) the phone's GUI key.
    if (flags & ModifierFlag::command) byte |= 0x01;
    if (flags & ModifierFlag::shift) byte |= 0x02;
    if (flags & ModifierFlag::option) byte |= 0x04;
    if (flags & ModifierFlag::control) byte |= 0x08;
    return byte;
}

void UHIDKeyboardManager::send(const QByteArray& report) {
    reportedModifiers_ = report.isEmpty() ? 0 : static_cast<quint8>(report.at(0));
    if (sink_) sink_(ControlMessage::uhidInput(deviceId_, report));
}

} // namespace veltrane
