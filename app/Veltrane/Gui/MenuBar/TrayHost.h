#pragma once

#include <QObject>

class QTimer;

namespace veltrane {

// Whether the desktop has a tray to hold the icon. A panel that crashes, is
// removed or comes back changes that while the program runs.
class TrayHost : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isAvailable() const = 0;

signals:
    void availabilityChanged(bool available);
};

// The desktop's tray as Qt finds it (the X11 tray selection, or a
// StatusNotifier host). Qt tells no public signal when it goes or comes, so
// this asks again every second.
class SystemTrayHost final : public TrayHost {
    Q_OBJECT
public:
    explicit SystemTrayHost(QObject* parent = nullptr);
    bool isAvailable() const override { return available_; }

private:
    void check();

    QTimer* poll_ = nullptr;
    bool available_ = false;
};

} // namespace veltrane
