#include "Veltrane/Gui/Mirror/MirrorPrivacyCurtain.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"
#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"
#include "Veltrane/Gui/Privacy/PrivacyLockOverlayView.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/HUDShortcutAction.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>

namespace veltrane {

namespace {

constexpr int fadeInMs = 250;
constexpr int fadeOutMs = 200;

bool isPrivacyHotkey(const QKeyEvent& key) {
    const auto action = HotkeyStore::actionMatching(KeyEventMapper::input(key).asKeyDown());
    return action && *action == HotkeyAction::builtin(BuiltinHotkey::privacyLock);
}

bool within(const QWidget* widget, const QWidget* area) {
    return area && (widget == area || area->isAncestorOf(widget));
}

} // namespace

// Installed on the application while a curtain is up (after the window's own
// key monitor, so it sees every event first): the window's keys and typing
// stop here, hotkeys included, except the privacy lock's own shortcut, which
// goes on to the window's hotkey dispatch (and so asks to unlock); the Quick
// Bar takes no click but on its privacy button, and its other buttons show
// as disabled meanwhile. The curtain itself covers
// the mirror, so clicks, wheel turns and drops never reach the input view.
class MirrorPrivacyCurtain::CurtainGuard final : public QObject {
public:
    CurtainGuard(MirrorPrivacyCurtain& curtain) : QObject(&curtain), curtain_(curtain) {
        audio.pause = [this] { curtain_.context_.pauseSessionAudio(); };
        audio.resume = [this] { curtain_.context_.resumeSessionAudio(); };
    }

    void engage() {
        if (installed_) return;
        qApp->installEventFilter(this);
        installed_ = true;
        // The bar's held buttons look it, also after a rebuild.
        if (MirrorOverlayBar* bar = curtain_.context_.quickBar()) {
            dimBar(*bar);
            rebuilds_ = connect(bar, &MirrorOverlayBar::rebuilt, this, [this, bar] { dimBar(*bar); });
        }
    }
    void release() {
        if (!installed_) return;
        qApp->removeEventFilter(this);
        installed_ = false;
        disconnect(rebuilds_);
        for (const QPointer<QToolButton>& button : std::as_const(dimmed_))
            if (button) button->setEnabled(true);
        dimmed_.clear();
    }
    ~CurtainGuard() override { release(); }

    CurtainAudio audio;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        const bool keys = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::InputMethod;
        const bool clicks = type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease
                            || type == QEvent::MouseButtonDblClick || type == QEvent::Wheel
                            || type == QEvent::ContextMenu;
        if ((!keys && !clicks) || !watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->window() != &curtain_.context_.window()) return false;
        if (within(widget, curtain_.privacyLockHosting_)) return false;
        if (keys) {
            if (type == QEvent::KeyPress && isPrivacyHotkey(*static_cast<QKeyEvent*>(event))) return false;
            return true;
        }
        QWidget* bar = curtain_.context_.quickBar();
        if (!within(widget, bar)) return false;
        return !(widget != bar && widget->objectName() == HUDShortcutActions::rawValue(HUDShortcutAction::privacyLock));
    }

private:
    void dimBar(MirrorOverlayBar& bar) {
        const QString privacy = HUDShortcutActions::rawValue(HUDShortcutAction::privacyLock);
        for (QToolButton* button : bar.findChildren<QToolButton*>()) {
            if (button->objectName() == privacy || !button->isEnabled()) continue;
            button->setEnabled(false);
            dimmed_.append(button);
        }
    }

    MirrorPrivacyCurtain& curtain_;
    bool installed_ = false;
    QMetaObject::Connection rebuilds_;
    QList<QPointer<QToolButton>> dimmed_;
};

MirrorPrivacyCurtain::MirrorPrivacyCurtain(Context& context, ProximityPrivacyManager& lock, QObject* parent)
    : QObject(parent), context_(context), lock_(lock) {
    curtainGuard_ = new CurtainGuard(*this);
    connect(&lock_, &ProximityPrivacyManager::isPrivacyLockedChanged, this,
            &MirrorPrivacyCurtain::applyPrivacyLockOverlay);
    connect(&lock_, &ProximityPrivacyManager::changed, this, &MirrorPrivacyCurtain::updateNote);
}

void MirrorPrivacyCurtain::coverIfLocked() {
    if (!lock_.isPrivacyLocked()) return;
    applyPrivacyLockOverlay(true);
    // Should the mirror view not be in place yet, once the window is built.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (lock_.isPrivacyLocked()) applyPrivacyLockOverlay(true);
        },
        Qt::QueuedConnection);
}

void MirrorPrivacyCurtain::updateNote() {
    if (PrivacyLockOverlayView* curtain = privacyLockOverlay())
        curtain->setNote(lock_.authenticationUnavailable() ? PrivacyLockOverlayView::authenticationUnavailableNote()
                                                           : QString());
}

void MirrorPrivacyCurtain::setCurtainAudio(CurtainAudio audio) { curtainGuard_->audio = std::move(audio); }

PrivacyLockOverlayView* MirrorPrivacyCurtain::privacyLockOverlay() const {
    return static_cast<PrivacyLockOverlayView*>(privacyLockHosting_.data());
}

void MirrorPrivacyCurtain::togglePrivacyLock() {
    if (lock_.toggleManually())
        context_.showToast(QString::fromUtf8(ProximityPrivacyManager::engagedToast));
}

void MirrorPrivacyCurtain::applyPrivacyLockOverlay(bool locked) {
    if (locked) {
        QWidget* host = context_.inputView().parentWidget();
        if (privacyLockHosting_ || !host) return;
        if (curtainGuard_->audio.pause) curtainGuard_->audio.pause();
        context_.closeMorePopover();
        // The button goes to the lock, never to this window.
        QPointer<ProximityPrivacyManager> lock(&lock_);
        auto* curtain = new PrivacyLockOverlayView(
            context_.deviceDisplayName(), lock_.lockReason(), lock_.requireTouchID(),
            [lock] {
                if (lock) lock->requestUnlock();
            },
            host);
        // Over the whole mirror; the mirror's view keeps its children at its size.
        curtain->setGeometry(host->rect());
        auto* fade = new QGraphicsOpacityEffect(curtain);
        fade->setOpacity(0.0);
        curtain->setGraphicsEffect(fade);
        curtain->show();
        curtain->raise();
        auto* animation = new QPropertyAnimation(fade, "opacity", curtain);
        animation->setDuration(fadeInMs);
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        // Drawn directly once it is fully in.
        connect(animation, &QAbstractAnimation::finished, fade, [fade] { fade->setEnabled(false); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        privacyLockHosting_ = curtain;
        updateNote();
        curtainGuard_->engage();
        // Keys reach the curtain's button and nothing under it.
        if (context_.window().isActiveWindow()) curtain->unlockButton()->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!privacyLockHosting_) return;
    QWidget* curtain = privacyLockHosting_;
    privacyLockHosting_.clear();
    curtainGuard_->release();
    const bool playsHere = UserDefaults::standard().value(MirrorPreferences::audioOutput) == AudioOutput::computer;
    if (playsHere && curtainGuard_->audio.resume) curtainGuard_->audio.resume();
    if (curtain->hasFocus() || curtain->isAncestorOf(QApplication::focusWidget()))
        context_.inputView().setFocus(Qt::OtherFocusReason);
    // It no longer takes input while it fades.
    curtain->setAttribute(Qt::WA_TransparentForMouseEvents);
    curtain->setEnabled(false);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(curtain->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(curtain);
        curtain->setGraphicsEffect(fade);
    }
    fade->setEnabled(true);
    // Taken away while still fading in, it fades out from where it is: a
    // property animation stops any other one of the same property.
    auto* animation = new QPropertyAnimation(fade, "opacity", curtain);
    animation->setDuration(fadeOutMs);
    animation->setEndValue(0.0);
    connect(animation, &QAbstractAnimation::finished, curtain, &QObject::deleteLater);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    context_.showToast(L10n(QStringLiteral("🔓 Privacy Lock unlocked")));
}

} // namespace veltrane
