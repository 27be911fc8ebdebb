#pragma once

#include <QString>

#include <optional>

namespace veltrane {

class ADBClient;

// What every control of a mirror window needs of it: the phone's serial
// (none while no phone is bound), the window's notice and the way to the
// phone's shell. Each control's own context adds only what that control
// needs besides.
class MirrorControlContext {
public:
    virtual ~MirrorControlContext() = default;
    virtual std::optional<QString> deviceSerial() const = 0;
    virtual void showToast(const QString& text) = 0;
    virtual ADBClient& adb() = 0;
    // The adb executable, for what runs it directly.
    virtual QString adbBinary() const = 0;
};

} // namespace veltrane
