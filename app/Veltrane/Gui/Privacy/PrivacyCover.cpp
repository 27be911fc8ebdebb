/*
 * Keeps a curtain widget over a host window in step with the privacy lock. The lock's locked
 * signal creates or removes the curtain, its changed signal refreshes the curtain's note, and an
 * event filter on the host keeps the curtain at the host's size and on top. The cover is a child
 * of the host, so it goes when the host does.
 */
#include "Veltrane/Gui/Privacy/PrivacyCover.h"

#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Gui/Privacy/PrivacyLockOverlayView.h"

#include <QEvent>
#include <QWidget>

namespace veltrane {

PrivacyCover::PrivacyCover(QWidget& host, ProximityPrivacyManager& lock, QString deviceName,
                           std::function<void(bool locked)> onLocked)
    : QObject(&host), host_(host), lock_(lock), deviceName_(std::move(deviceName)), onLocked_(std::move(onLocked)) {
    host_.installEventFilter(this);
    connect(&lock_, &ProximityPrivacyManager::isPrivacyLockedChanged, this, &PrivacyCover::apply);
    connect(&lock_, &ProximityPrivacyManager::changed, this, &PrivacyCover::updateNote);
    // Made while locked: nothing of the phone shows, not even for a moment.
    if (lock_.isPrivacyLocked()) apply(true);
}

PrivacyLockOverlayView* PrivacyCover::curtain() const {
    return static_cast<PrivacyLockOverlayView*>(curtain_.data());
}

void PrivacyCover::apply(bool locked) {
    // Acts only on a real change: a repeated lock, or an unlock with no curtain, returns without
    // calling onLocked.
    if (locked == bool(curtain_)) return;
    if (locked) {
        // The pointer is guarded, so a click after the lock object is gone does nothing.
        QPointer<ProximityPrivacyManager> lock(&lock_);
        auto* curtain = new PrivacyLockOverlayView(
            deviceName_, lock_.lockReason(), lock_.requireTouchID(),
            [lock] {
                if (lock) lock->requestUnlock();
            },
            &host_);
        curtain->setGeometry(host_.rect());
        curtain->show();
        curtain->raise();
        curtain_ = curtain;
        updateNote();
    } else {
        curtain_->deleteLater();
        curtain_.clear();
    }
    if (onLocked_) onLocked_(locked);
}

void PrivacyCover::updateNote() {
    if (PrivacyLockOverlayView* curtain = this->curtain())
        curtain->setNote(lock_.authenticationUnavailable() ? PrivacyLockOverlayView::authenticationUnavailableNote()
                                                           : QString());
}

bool PrivacyCover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &host_ && curtain_) {
        if (event->type() == QEvent::Resize) curtain_->setGeometry(host_.rect());
        // Children added later (the picture once it starts) stay under it.
        if (event->type() == QEvent::ChildAdded) curtain_->raise();
    }
    // Returning false lets the host handle every event as usual; the filter only watches.
    return false;
}

} // namespace veltrane
