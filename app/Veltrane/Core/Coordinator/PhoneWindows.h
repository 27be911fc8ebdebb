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
class WindowRegistry;

// The phones' windows as the session coordinator sees them: a typed view
// over the program's window registry, whose one table keeps each phone's
// mirror window under its serial, its files, logcat and camera windows under
// its serial, its app and desktop windows under "serial|package"
// ("serial|desktop"). The mirror windows' own rules live here. Main thread
// only.
class PhoneWindows : public QObject {
    Q_OBJECT
public:
    explicit PhoneWindows(WindowRegistry& registry, QObject* parent = nullptr);
    // A mirror window may outlive the view in someone else's hands: it stops
    // reporting to it.
    ~PhoneWindows() override;

    WindowRegistry& registry() const { return registry_; }

    // ---- Every kind (the registry's table) ----
    std::shared_ptr<WindowHandle> window(WindowKind kind, const QString& phone) const;
    bool contains(WindowKind kind, const QString& phone) const;
    OrderedDict<QString, std::shared_ptr<WindowHandle>> windows(WindowKind kind) const;
    QStringList phones(WindowKind kind) const;
    bool isEmpty(WindowKind kind) const;
    void insert(WindowKind kind, const QString& phone, std::shared_ptr<WindowHandle> window);
    bool remove(WindowKind kind, const QString& phone);
    void clear(WindowKind kind);
    // Open-or-raise, in the registry's two halves.
    std::shared_ptr<WindowHandle> raise(WindowKind kind, const QString& phone);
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
    // The session of the mirror window kept under the serial ended by itself
    // (its stream closed or failed); the window is still registered.
    void mirrorSessionEnded(const QString& serial, const QString& reason);

private:
    // By value: the caller is the window's onClosedByUser, whose captures go
    // when it is cleared here.
    void mirrorClosedFromTitleBar(QString serial, std::weak_ptr<MirrorWindow> window);

    WindowRegistry& registry_;
};

} // namespace veltrane
