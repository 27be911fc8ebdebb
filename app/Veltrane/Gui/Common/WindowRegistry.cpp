/*
 * Keeps one maker and at most one live window per id. open() reuses the window held in windows_
 * while its QPointer is set, and calls the maker again once that window is destroyed.
 */
#include "Veltrane/Gui/Common/WindowRegistry.h"

#include <QApplication>

namespace veltrane {

WindowRegistry& WindowRegistry::shared() {
    static WindowRegistry registry;
    return registry;
}

void WindowRegistry::registerWindow(const QString& id, Maker maker) {
    makers_.insert(id, std::move(maker));
    emit registrationChanged(id);
}

void WindowRegistry::unregisterWindow(const QString& id) {
    if (makers_.remove(id) > 0) emit registrationChanged(id);
}

bool WindowRegistry::isRegistered(const QString& id) const { return makers_.contains(id); }

bool WindowRegistry::open(const QString& id) {
    const auto maker = makers_.constFind(id);
    // An id registered with an empty maker counts as not registered.
    if (maker == makers_.constEnd() || !*maker) return false;
    QPointer<QWidget>& slot = windows_[id];
    // operator[] adds an empty slot for a new id; a maker that returns null leaves the slot empty,
    // and open() returns false.
    if (!slot) slot = (*maker)();
    if (!slot) return false;
    slot->show();
    slot->raise();
    slot->activateWindow();
    emit opened(id);
    return true;
}

QWidget* WindowRegistry::window(const QString& id) const { return windows_.value(id); }

} // namespace veltrane
