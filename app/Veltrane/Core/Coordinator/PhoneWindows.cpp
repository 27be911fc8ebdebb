/*
 * Wraps the window registry for one phone per kind. The generic calls pass straight through. The
 * mirror calls cast the entries of WindowKind::mirror to MirrorWindow and connect each registered
 * window's title-bar close and failed session to signals. They also close windows while clearing
 * their callbacks first. The static casts assume every mirror entry is a MirrorWindow.
 */
#include "Veltrane/Core/Coordinator/PhoneWindows.h"

#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Coordinator/MirrorWindow.h"

#include "MirrorEngine/MirrorSession.h"

#include <QTimer>

namespace veltrane {

PhoneWindows::PhoneWindows(WindowRegistry& registry, QObject* parent) : QObject(parent), registry_(registry) {}

// Callbacks capture this, so they are cleared on windows that may outlive this object.
PhoneWindows::~PhoneWindows() {
    for (const auto& [serial, window] : mirrorWindows())
        if (window) window->onClosedByUser = nullptr;
}

// ---- Every kind ----

std::shared_ptr<WindowHandle> PhoneWindows::window(WindowKind kind, const QString& phone) const {
    return registry_.window(kind, phone);
}
bool PhoneWindows::contains(WindowKind kind, const QString& phone) const { return registry_.contains(kind, phone); }
OrderedDict<QString, std::shared_ptr<WindowHandle>> PhoneWindows::windows(WindowKind kind) const {
    return registry_.windows(kind);
}
QStringList PhoneWindows::phones(WindowKind kind) const { return registry_.phones(kind); }
bool PhoneWindows::isEmpty(WindowKind kind) const { return registry_.isEmpty(kind); }
void PhoneWindows::insert(WindowKind kind, const QString& phone, std::shared_ptr<WindowHandle> window) {
    registry_.insert(kind, phone, std::move(window));
}
bool PhoneWindows::remove(WindowKind kind, const QString& phone) { return registry_.remove(kind, phone); }
void PhoneWindows::clear(WindowKind kind) { registry_.clear(kind); }
std::shared_ptr<WindowHandle> PhoneWindows::raise(WindowKind kind, const QString& phone) {
    return registry_.raise(kind, phone);
}
void PhoneWindows::show(WindowKind kind, const QString& phone, const std::shared_ptr<WindowHandle>& window,
                        std::function<void()> closed) {
    registry_.show(kind, phone, window, std::move(closed));
}

// ---- Mirror windows ----

OrderedDict<QString, std::shared_ptr<MirrorWindow>> PhoneWindows::mirrorWindows() const {
    // Builds a new dict on every call, with keys in the registry's order.
    OrderedDict<QString, std::shared_ptr<MirrorWindow>> result;
    for (const auto& [serial, window] : registry_.windows(WindowKind::mirror))
        result.insert(serial, std::static_pointer_cast<MirrorWindow>(window));
    return result;
}

std::shared_ptr<MirrorWindow> PhoneWindows::mirror(const QString& serial) const {
    return std::static_pointer_cast<MirrorWindow>(window(WindowKind::mirror, serial));
}

void PhoneWindows::registerMirror(const QString& serial, const std::shared_ptr<MirrorWindow>& window) {
    // The serial is set before the window is inserted, so the entry and the window agree from the
    // start.
    window->setDeviceSerial(serial);
    // The callback captures a weak pointer, because a shared one would make the window keep itself
    // alive through its own member.
    std::weak_ptr<MirrorWindow> weak = window;
    window->onClosedByUser = [this, serial, weak] { mirrorClosedFromTitleBar(serial, weak); };
    insert(WindowKind::mirror, serial, window);
    // Only a running stream turns failed, and stops never do: this is a
    // stream that ended on its own.
    MirrorSession* session = window->session();
    // With no session there is no failure to watch; the window is still registered.
    if (!session) return;
    connect(session, &MirrorSession::stateChanged, this,
            [this, serial, weak](const MirrorSession::State& state) {
                if (state.kind != MirrorSession::State::Kind::failed) return;
                const std::shared_ptr<MirrorWindow> ended = weak.lock();
                // A failure from a window that was replaced under the same serial, or already
                // released, is ignored.
                if (!ended || mirror(serial) != ended) return;
                emit mirrorSessionEnded(serial, state.message);
            });
}

void PhoneWindows::mirrorClosedFromTitleBar(QString serial, std::weak_ptr<MirrorWindow> closed) {
    const std::shared_ptr<MirrorWindow> window = closed.lock();
    if (!window) return;
    // Cleared before close(), so the window cannot call back a second time.
    window->onClosedByUser = nullptr;
    // A window the user closed is torn down like one the program closes: its
    // stream, sound and phone-setting changes end with it, and its entry goes
    // so that automatic mirroring and the waiting window are not held off by
    // a window nobody sees. The automatic-start mark stays.
    window->close();
    // The entry is removed and announced only while it still holds this window; a newer window for
    // the serial stays.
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
    // Removes the entry only if it still holds this window.
    if (mirror(serial) == window) remove(WindowKind::mirror, serial);
}

// Closes whatever is registered for the serial; the entry is removed even when there is no window.
void PhoneWindows::closeMirror(const QString& serial) {
    if (const std::shared_ptr<MirrorWindow> window = mirror(serial)) {
        window->onClosedByUser = nullptr;
        window->close();
    }
    remove(WindowKind::mirror, serial);
}

// Drops every mirror entry without closing its window; the callbacks are cleared so the windows no
// longer report back here.
void PhoneWindows::forgetMirrors() {
    for (const auto& [serial, window] : mirrorWindows())
        if (window) window->onClosedByUser = nullptr;
    clear(WindowKind::mirror);
}

void PhoneWindows::showToast(const QString& text, const std::optional<QString>& serial) {
    // A serial with a window gets the toast alone. No serial, or a serial without a window, sends
    // it to every mirror window.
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
