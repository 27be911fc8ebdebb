#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace veltrane {

class PrivacyLockOverlayView;
class ProximityPrivacyManager;

// The privacy curtain for a window that shows the phone but is no mirror
// window (a phone app's window, the camera window): while the lock is
// engaged a curtain covers `host` (kept at its size), and a window made while
// it is engaged is covered at once. `onLocked` runs with the new state (to
// pause and resume sound, say). Goes with `host`.
class PrivacyCover : public QObject {
    Q_OBJECT
public:
    PrivacyCover(QWidget& host, ProximityPrivacyManager& lock, QString deviceName,
                 std::function<void(bool locked)> onLocked = {});

    PrivacyLockOverlayView* curtain() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply(bool locked);
    void updateNote();

    QWidget& host_;
    ProximityPrivacyManager& lock_;
    QString deviceName_;
    std::function<void(bool)> onLocked_;
    QPointer<QWidget> curtain_;
};

} // namespace veltrane
