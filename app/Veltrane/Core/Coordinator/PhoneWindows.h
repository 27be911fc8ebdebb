#pragma once

#include "Veltrane/Core/Common/OrderedDict.h"
#include "Veltrane/Core/Common/WindowKind.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane {

class MirrorWindow;
class WindowHandle;

// The windows of the phones, in one table keyed by kind and phone: each
// phone's mirror window under its serial, its files, logcat and camera
// windows under its serial, its app and desktop windows under
// "serial|package" ("serial|desktop"). Opening is open-or-raise: a kept
// window comes forward instead of a second being made. Kept in the order
// they were added, so every walk over them is the same from run to run.
// Main thread only.
class PhoneWindows : public QObject {
    Q_OBJECT
public:
    explicit PhoneWindows(QObject* parent = nullptr);
    // A window may outlive the table in someone else's hands: it stops
    // reporting to it.
    ~PhoneWindows() override;

    // ---- Every kind ----
    std::shared_ptr<WindowHandle> window(WindowKind kind, const QString& phone) const;
    bool contains(WindowKind kind, const QString& phone) const;
    // The kind's windows by phone key, in the order they were added.
    OrderedDict<QString, std::shared_ptr<WindowHandle>> windows(WindowKind kind) const;
    QStringList phones(WindowKind kind) const;
    bool isEmpty(WindowKind kind) const;
    // Keeps `window` (replacing what was kept under kind and phone).
    void insert(WindowKind kind, const QString& phone, std::shared_ptr<WindowHandle> window);
    bool remove(WindowKind kind, const QString& phone);
    void clear(WindowKind kind);

    // Open-or-raise, the first half: the kept window of kind and phone comes
    // forward (when it has a window on screen) and is returned; null when
    // none is kept.
    std::shared_ptr<WindowHandle> raise(WindowKind kind, const QString& phone);
    // The second half: keeps a newly made window, puts it on screen and
    // follows its closing. Once it has closed (and the close has gone
    // through), `closed` runs, or, without one, its entry goes; either only
    // while it is still the one kept.
    void show(WindowKind kind, const QString& phone, const std::shared_ptr<WindowHandle>& window,
              std::function<void()> closed = {});

    // ---- Mirror windows ----
    OrderedDict<QString, std::shared_ptr<MirrorWindow>> mirrorWindows() const;
    std::shared_ptr<MirrorWindow> mirror(const QString& serial) const;
    // Keeps the window under the serial. When its user closes it from its
    // title bar it is torn down like one the program closes and its entry
    // goes (mirrorClosedByUser tells).
    void registerMirror(const QString& serial, const std::shared_ptr<MirrorWindow>& window);
    // Closes the window without a user-close report and forgets it, when it
    // is still the one kept under the serial.
    void closeMirror(const QString& serial, const std::shared_ptr<MirrorWindow>& window);
    // The same for whatever is kept under the serial.
    void closeMirror(const QString& serial);
    // Forgets every mirror window without closing it (at quit).
    void forgetMirrors();
    // A one-line notice on the phone's mirror window, or on every open one.
    void showToast(const QString& text, const std::optional<QString>& serial);

signals:
    // A mirror window's user closed it; its entry is gone.
    void mirrorClosedByUser(const QString& serial);

private:
    struct Key {
        WindowKind kind;
        QString phone;
        bool operator==(const Key&) const = default;
    };
    // By value: the caller is the window's onClosedByUser, whose captures go
    // when it is cleared here.
    void mirrorClosedFromTitleBar(QString serial, std::weak_ptr<MirrorWindow> window);

    OrderedDict<Key, std::shared_ptr<WindowHandle>> windows_;
};

} // namespace veltrane
