#include "Veltrane/Core/Coordinator/PhoneWindows.h"

#include "Veltrane/Core/Coordinator/MirrorWindow.h"

#include <QPointer>
#include <QTimer>

namespace veltrane {

PhoneWindows::PhoneWindows(QObject* parent) : QObject(parent) {}

PhoneWindows::~PhoneWindows() {
    for (const auto& [serial, window] : mirrorWindows())
        if (window) window->onClosedByUser = nullptr;
}

// ---- Every kind ----

std::shared_ptr<WindowHandle> PhoneWindows::window(WindowKind kind, const QString& phone) const {
    return windows_.value(Key{kind, phone});
}

bool PhoneWindows::contains(WindowKind kind, const QString& phone) const { return windows_.contains(Key{kind, phone}); }

OrderedDict<QString, std::shared_ptr<WindowHandle>> PhoneWindows::windows(WindowKind kind) const {
    OrderedDict<QString, std::shared_ptr<WindowHandle>> result;
    for (const auto& [key, window] : windows_)
        if (key.kind == kind) result.insert(key.phone, window);
    return result;
}

QStringList PhoneWindows::phones(WindowKind kind) const {
    QStringList result;
    for (const auto& [key, window] : windows_)
        if (key.kind == kind) result.append(key.phone);
    return result;
}

bool PhoneWindows::isEmpty(WindowKind kind) const {
    for (const auto& [key, window] : windows_)
        if (key.kind == kind) return false;
    return true;
}

void PhoneWindows::insert(WindowKind kind, const QString& phone, std::shared_ptr<WindowHandle> window) {
    windows_.insert(Key{kind, phone}, std::move(window));
}

bool PhoneWindows::remove(WindowKind kind, const QString& phone) { return windows_.remove(Key{kind, phone}); }

void PhoneWindows::clear(WindowKind kind) {
    for (const QString& phone : phones(kind)) remove(kind, phone);
}

std::shared_ptr<WindowHandle> PhoneWindows::raise(WindowKind kind, const QString& phone) {
    const std::shared_ptr<WindowHandle> open = window(kind, phone);
    if (open && open->hasWindow()) open->makeKeyAndOrderFront();
    return open;
}

void PhoneWindows::show(WindowKind kind, const QString& phone, const std::shared_ptr<WindowHandle>& window,
                        std::function<void()> closed) {
    insert(kind, phone, window);
    window->showWindow();
    QPointer<PhoneWindows> self(this);
    std::weak_ptr<WindowHandle> weak = window;
    window->onWindowClosed = [self, kind, phone, weak, closed] {
        if (!self) return;
        // After the close has gone through, not inside it.
        QMetaObject::invokeMethod(
            self,
            [self, kind, phone, weak, closed] {
                if (!self || self->window(kind, phone) != weak.lock()) return;
                if (closed)
                    closed();
                else
                    self->remove(kind, phone);
            },
            Qt::QueuedConnection);
    };
}

// ---- Mirror windows ----

OrderedDict<QString, std::shared_ptr<MirrorWindow>> PhoneWindows::mirrorWindows() const {
    OrderedDict<QString, std::shared_ptr<MirrorWindow>> result;
    for (const auto& [key, window] : windows_)
        if (key.kind == WindowKind::mirror) result.insert(key.phone, std::static_pointer_cast<MirrorWindow>(window));
    return result;
}

std::shared_ptr<MirrorWindow> PhoneWindows::mirror(const QString& serial) const {
    return std::static_pointer_cast<MirrorWindow>(window(WindowKind::mirror, serial));
}

void PhoneWindows::registerMirror(const QString& serial, const std::shared_ptr<MirrorWindow>& window) {
    window->setDeviceSerial(serial);
    std::weak_ptr<MirrorWindow> weak = window;
    window->onClosedByUser = [this, serial, weak] { mirrorClosedFromTitleBar(serial, weak); };
    insert(WindowKind::mirror, serial, window);
}

void PhoneWindows::mirrorClosedFromTitleBar(QString serial, std::weak_ptr<MirrorWindow> closed) {
    const std::shared_ptr<MirrorWindow> window = closed.lock();
    if (!window) return;
    window->onClosedByUser = nullptr;
    // A window the user closed is torn down like one the program closes: its
    // stream, sound and phone-setting changes end with it, and its entry goes
    // so that automatic mirroring and the waiting window are not held off by
    // a window nobody sees. The automatic-start mark stays.
    window->close();
    if (mirror(serial) == window) {
        remove(WindowKind::mirror, serial);
        emit mirrorClosedByUser(serial);
    }
    // The window called us; it goes only after its call has returned.
    QTimer::singleShot(0, this, [window] {});
}

void PhoneWindows::closeMirror(const QString& serial, const std::shared_ptr<MirrorWindow>& window) {
    window->onClosedByUser = nullptr;
    window->close();
    if (mirror(serial) == window) remove(WindowKind::mirror, serial);
}

void PhoneWindows::closeMirror(const QString& serial) {
    if (const std::shared_ptr<MirrorWindow> window = mirror(serial)) {
        window->onClosedByUser = nullptr;
        window->close();
    }
    remove(WindowKind::mirror, serial);
}

void PhoneWindows::forgetMirrors() {
    for (const auto& [serial, window] : mirrorWindows())
        if (window) window->onClosedByUser = nullptr;
    clear(WindowKind::mirror);
}

void PhoneWindows::showToast(const QString& text, const std::optional<QString>& serial) {
    if (serial) {
        if (const std::shared_ptr<MirrorWindow> window = mirror(*serial)) {
            window->showToast(text);
            return;
        }
    }
    for (const std::shared_ptr<MirrorWindow>& window : mirrorWindows().values())
        if (window) window->showToast(text);
}

} // namespace veltrane
