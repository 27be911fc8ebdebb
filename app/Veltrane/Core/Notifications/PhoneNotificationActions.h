#pragma once

class QString;

namespace veltrane {

// What the user's answer to a phone notification on the computer asks of the
// phone. The notification presenter calls it and the companion bridge carries
// it out, so the presenter needs nothing else of the bridge.
class PhoneNotificationActions {
public:
    virtual ~PhoneNotificationActions() = default;

    virtual void reply(const QString& serial, const QString& key, const QString& text) = 0;
    // Clears the notification on the phone.
    virtual void dismiss(const QString& serial, const QString& key) = 0;
    virtual void setAppAllowed(const QString& package, bool allowed) = 0;
};

} // namespace veltrane
