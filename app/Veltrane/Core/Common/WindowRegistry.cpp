/*
 * Keeps the program's window makers by kind and the open windows by kind and phone key. open()
 * first tries raise() on a kept window, and only when none is kept does it call make() and then
 * show(), which keeps the window, puts it on screen and hooks its close. A close removes the entry
 * later, on the event loop, and only while that same window is still kept. make() throws for a
 * kind without a maker; open() checks has() first and returns null instead.
 */
#include "Veltrane/Core/Common/WindowRegistry.h"

#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"

#include "SharedModels/SarnoltError.h"

#include <QPointer>

namespace veltrane {

namespace {

// The window the error of a missing maker names, as the program has always
// named it.
QString makerName(WindowKind kind) {
    // Setup and pairing have no maker name here and fall through to their kind id.
    switch (kind) {
    case WindowKind::mirror: return QStringLiteral("MirrorWindowController");
    case WindowKind::waiting: return QStringLiteral("WaitingMirrorWindowController");
    case WindowKind::files: return QStringLiteral("FilesWindowController");
    case WindowKind::logcat: return QStringLiteral("LogcatWindowController");
    case WindowKind::camera: return QStringLiteral("CameraWindowController");
    case WindowKind::appWindow: return QStringLiteral("FusionAppWindowController");
    case WindowKind::appLauncher: return QStringLiteral("AppLauncherView");
    case WindowKind::setup:
    case WindowKind::pairing: break;
    }
    return windowKindId(kind);
}

} // namespace

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {}

WindowRegistry::~WindowRegistry() = default;

// ---- Makers ----

void WindowRegistry::setMaker(WindowKind kind, Maker maker) {
    // An empty std::function removes the kind, so has() turns false and open() returns null for
    // it.
    if (maker)
        makers_.insert(static_cast<int>(kind), std::move(maker));
    else
        makers_.remove(static_cast<int>(kind));
    // Emitted on every call, even when the maker removed was not there.
    emit registrationChanged(windowKindId(kind));
}

bool WindowRegistry::has(WindowKind kind) const { return makers_.contains(static_cast<int>(kind)); }

std::shared_ptr<WindowHandle> WindowRegistry::make(const WindowRequest& request) const {
    const auto maker = makers_.constFind(static_cast<int>(request.kind));
    if (maker == makers_.constEnd())
        throw SarnoltError::unimplemented(makerName(request.kind) + QStringLiteral(" is not available in this build"));
    return (*maker)(request);
}

// ---- Open-or-raise ----

std::shared_ptr<WindowHandle> WindowRegistry::open(const WindowRequest& request) {
    // A kept window is brought forward and reused; no second window is made for the same kind and
    // phone.
    std::shared_ptr<WindowHandle> window = raise(request.kind, request.phone);
    if (!window) {
        // Checked first so a missing kind gives null here, where make() would throw.
        if (!has(request.kind)) return nullptr;
        window = make(request);
        // A maker that returns null leaves nothing kept and nothing shown.
        if (!window) return nullptr;
        show(request.kind, request.phone, window);
    }
    // Emitted for both a raised window and a new one.
    emit opened(windowKindId(request.kind), request.phone);
    return window;
}

std::shared_ptr<WindowHandle> WindowRegistry::raise(WindowKind kind, const QString& phone) {
    const std::shared_ptr<WindowHandle> open = window(kind, phone);
    // A kept handle without a window on screen is still returned, just not brought forward.
    if (open && open->hasWindow()) open->makeKeyAndOrderFront();
    return open;
}

void WindowRegistry::show(WindowKind kind, const QString& phone, const std::shared_ptr<WindowHandle>& window,
                          std::function<void()> closed) {
    // Kept before showWindow(), so a close that comes at once finds its entry.
    insert(kind, phone, window);
    window->showWindow();
    // The registry may be gone by the time the window closes; the QPointer turns the callback into
    // a no-op then.
    QPointer<WindowRegistry> self(this);
    // Weak, because the window stores this callback, and a strong pointer inside it would keep the
    // window alive forever.
    std::weak_ptr<WindowHandle> weak = window;
    window->onWindowClosed = [self, kind, phone, weak, closed] {
        if (!self) return;
        // After the close has gone through, not inside it.
        QMetaObject::invokeMethod(
            self,
            [self, kind, phone, weak, closed] {
                // If another window was kept under the same kind and phone in the meantime, this
                // stale close leaves the newer one alone.
                if (!self || self->window(kind, phone) != weak.lock()) return;
                if (closed)
                    closed();
                else
                    self->remove(kind, phone);
            },
            Qt::QueuedConnection);
    };
}

// ---- The open windows ----

std::shared_ptr<WindowHandle> WindowRegistry::window(WindowKind kind, const QString& phone) const {
    return windows_.value(Key{kind, phone});
}

bool WindowRegistry::contains(WindowKind kind, const QString& phone) const {
    return windows_.contains(Key{kind, phone});
}

OrderedDict<QString, std::shared_ptr<WindowHandle>> WindowRegistry::windows(WindowKind kind) const {
    OrderedDict<QString, std::shared_ptr<WindowHandle>> result;
    // Walks the table in the order windows were added, so the result keeps that order.
    for (const auto& [key, window] : windows_)
        if (key.kind == kind) result.insert(key.phone, window);
    return result;
}

QStringList WindowRegistry::phones(WindowKind kind) const {
    QStringList result;
    for (const auto& [key, window] : windows_)
        if (key.kind == kind) result.append(key.phone);
    return result;
}

bool WindowRegistry::isEmpty(WindowKind kind) const {
    for (const auto& [key, window] : windows_)
        if (key.kind == kind) return false;
    return true;
}

void WindowRegistry::insert(WindowKind kind, const QString& phone, std::shared_ptr<WindowHandle> window) {
    windows_.insert(Key{kind, phone}, std::move(window));
}

// Returns what the table's remove reports, so callers can tell whether an entry was there.
bool WindowRegistry::remove(WindowKind kind, const QString& phone) { return windows_.remove(Key{kind, phone}); }

void WindowRegistry::clear(WindowKind kind) {
    // Walks a list copied from phones() first, so removing entries does not disturb the loop.
    for (const QString& phone : phones(kind)) remove(kind, phone);
}

} // namespace veltrane
