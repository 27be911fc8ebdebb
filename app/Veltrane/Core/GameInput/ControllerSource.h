#pragma once

#include <QObject>
#include <QString>

namespace veltrane {

// Game controllers as the bridge sees them: pads coming and going, and each
// change of the inputs the keymap uses. Stick and direction-pad values run
// from −1 to 1 with y upward; triggers from 0 to 1. SdlControllerSource is
// the program's; tests drive their own.
class ControllerSource : public QObject {
    Q_OBJECT
public:
    enum class Input { leftStick, directionPad, buttonA, buttonB, buttonX, buttonY, leftTrigger, rightTrigger };
    Q_ENUM(Input)

    using QObject::QObject;
    ~ControllerSource() override;

    // Starts watching; pads already connected are announced as they are
    // found. False (and logged) when controllers cannot be watched here.
    virtual bool start() = 0;

signals:
    // `name` is empty when the pad does not tell it.
    void connected(int id, const QString& name);
    void disconnected(int id);
    void directionalChanged(int id, veltrane::ControllerSource::Input input, double x, double y);
    void buttonChanged(int id, veltrane::ControllerSource::Input input, bool pressed);
    void triggerChanged(int id, veltrane::ControllerSource::Input input, double value);
};

} // namespace veltrane
