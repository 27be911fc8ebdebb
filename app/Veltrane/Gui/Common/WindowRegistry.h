#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace veltrane {

// The program's single windows by id ("sarnolt.setup", "sarnolt.pairing" …):
// each id names one maker, and opening an id whose window exists brings that
// window forward instead of making a second. Main thread only.
class WindowRegistry : public QObject {
    Q_OBJECT
public:
    // Makes the top-level window of an id; the registry keeps it until it is
    // destroyed.
    using Maker = std::function<QWidget*()>;

    static WindowRegistry& shared();

    // Replaces an earlier maker of the id.
    void registerWindow(const QString& id, Maker maker);
    // Forgets the id's maker; its open window stays until it is closed.
    void unregisterWindow(const QString& id);
    bool isRegistered(const QString& id) const;
    // Shows the id's window, key and front, making it first when it does
    // not exist. False (nothing happens) when no window is registered.
    bool open(const QString& id);
    // The id's window while it exists.
    QWidget* window(const QString& id) const;

signals:
    // A maker was registered or forgotten.
    void registrationChanged(const QString& id);
    // A window was brought up through open().
    void opened(const QString& id);

private:
    QHash<QString, Maker> makers_;
    QHash<QString, QPointer<QWidget>> windows_;
};

} // namespace veltrane
