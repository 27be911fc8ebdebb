/*
 * Turns Qt pointer, wheel, drag, keyboard and input-method events on this widget into control
 * messages for the mirrored phone. Positions go through pictureRect and devicePoint, which
 * letterbox the picture and undo clientRotation, before sendTouchAt or the scroll message uses
 * them. Mostly horizontal wheel motion goes to the HorizontalSwipe helper instead. Key presses
 * pass through Caps Lock and language-switch handling, game bindings, command shortcuts, the UHID
 * keyboard and the Android key table; whatever is left reaches the text path, where insertText,
 * doCommand and the marked text choose between typing through the virtual keyboard and pasting
 * through the clipboard. Held buttons, the drag start, the scroll origin, pressed game bindings,
 * the pending language modifier and the composition persist between events, so each release is
 * read against the state its press left.
 */
#include "Veltrane/Gui/Mirror/MirrorEventView.h"

#include "MirrorView/FrameRenderer.h"
#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Mirror/HIDKeyboard.h"
#include "Veltrane/Core/Mirror/MirrorKeyMap.h"
#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Shortcuts/HotkeyStore.h"
#include "Veltrane/Core/Shortcuts/KeyCombo.h"
#include "Veltrane/Core/Shortcuts/KeyEventMapper.h"
#include "Veltrane/Core/Mirror/MirrorPreferences.h"

#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace veltrane {

namespace {

// All bits set, the largest quint64: the one pointer id for every touch the mouse makes, kept
// apart from the pointerId a game binding gives its own touches.
constexpr quint64 mousePointerId = static_cast<quint64>(-1);
// Sent down on a right press and up on its release, with no touch at all.
constexpr qint32 backKeycode = 4;

// Keys that keyPressEvent and keyReleaseEvent route to flagsChanged rather than keyDown and keyUp;
// Caps Lock is listed, but both handlers test for it first.
bool isModifierKey(int key) {
    // Keys Qt reports as modifiers; the key table may still know them by scan code.
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock: return true;
    default: return false;
    }
}

// True when any character is a C0 control (below 0x20) or DEL; keyDown keeps such key text out of
// insertText.
bool hasControlCharacters(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
}

} // namespace

// The swipe helper gets the clock and a callback into sendTouchAt, so its touches use the same
// sink, pointer id and pressure rule as the mouse.
MirrorEventView::MirrorEventView(FrameRenderer* renderer, Clock& clock, QWidget* parent)
    : QWidget(parent), renderer_(renderer), clock_(clock),
      swipe_(clock, this, [this](TouchAction action, qint32 x, qint32 y) { sendTouchAt(action, QPoint(x, y)); }) {
    // By default the language key is read from the stored hotkeys at each key event; an owner may
    // replace or clear this function.
    languageSwitchKey = &MirrorEventView::storedLanguageSwitchKey;
    // Strong focus and WA_InputMethodEnabled let keys and input-method events reach this view;
    // mouse tracking delivers moves with no button held, which become hover moves.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setMouseTracking(true);
    setAcceptDrops(true);
    // The renderer becomes a child that takes neither mouse events nor focus, so every pointer and
    // key event lands on this view; it covers the whole view until fitPicture narrows it.
    if (renderer_) {
        renderer_->setParent(this);
        renderer_->setAttribute(Qt::WA_TransparentForMouseEvents);
        renderer_->setFocusPolicy(Qt::NoFocus);
        renderer_->setGeometry(rect());
    }
}

MirrorEventView::~MirrorEventView() = default;

// Also true for empty text, since all_of over no characters holds.
bool MirrorEventView::isAscii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
}

// Scales deviceDimensions to fit inside the view keeping its aspect ratio, then centres it.
// Example: a 1080×2400 device in an 800×800 view scales to 360×800, with left edge (800−360)/2 =
// 220.
QRectF MirrorEventView::pictureRect() const {
    const QRectF all(rect());
    // With no positive device size, or an empty view, the picture is the whole view; the negated
    // comparisons also treat NaN as not positive.
    if (!(deviceDimensions.width() > 0) || !(deviceDimensions.height() > 0) || all.isEmpty()) return all;
    QRectF picture(QPointF(), deviceDimensions.scaled(all.size(), Qt::KeepAspectRatio));
    picture.moveCenter(all.center());
    return picture;
}

void MirrorEventView::fitPicture() {
    if (renderer_) renderer_->setGeometry(pictureRect().toRect());
}

// Normalises the position inside pictureRect to 0..1 (points in the bars clamp to the nearest
// edge), rotates it for clientRotation, then scales to device pixels clamped to 0..W−1.
std::optional<QPoint> MirrorEventView::devicePoint(QPointF position) const {
    const double W = deviceDimensions.width();
    const double H = deviceDimensions.height();
    // No device size yet means no point, and every caller then sends nothing.
    if (!(W > 0) || !(H > 0)) return std::nullopt;
    const QRectF picture = pictureRect();
    const double w = picture.width();
    const double h = picture.height();
    if (!(w > 0) || !(h > 0)) return std::nullopt;
    const double nx = std::clamp((position.x() - picture.left()) / w, 0.0, 1.0);
    const double ny = std::clamp((position.y() - picture.top()) / h, 0.0, 1.0);
    double fx = nx;
    double fy = ny;
    // Rotations 1 to 3 map the view's normalised axes back onto the device's; any other value, 0
    // included, leaves them unchanged. Example: rotation 1 with nx 0.25 and ny 0.5 gives fx 0.5
    // and fy 0.75.
    switch (clientRotation) {
    case 1: fx = ny; fy = 1 - nx; break;
    case 2: fx = 1 - nx; fy = 1 - ny; break;
    case 3: fx = 1 - ny; fy = nx; break;
    default: break;
    }
    const qint32 maxX = static_cast<qint32>(W) - 1;
    const qint32 maxY = static_cast<qint32>(H) - 1;
    // Truncation then clamping keeps the point inside the frame: fx 1.0 with W 1080 gives 1080,
    // clamped to 1079; the max with 0 covers a width below 1.
    const qint32 x = std::clamp(static_cast<qint32>(W * fx), 0, std::max(maxX, 0));
    const qint32 y = std::clamp(static_cast<qint32>(H * fy), 0, std::max(maxY, 0));
    return QPoint(x, y);
}

// The single way out for every message; with no sink the message is dropped.
void MirrorEventView::send(const ControlMessage& message) {
    if (controlSink) controlSink(message);
}

// Returns before building anything when there is no sink. An up carries pressure 0, every other
// action 1; hover moves carry no buttons, the rest carry whatever is held now.
void MirrorEventView::sendTouchAt(TouchAction action, QPoint point) {
    if (!controlSink) return;
    const double pressure = action == TouchAction::up ? 0.0 : 1.0;
    const MotionButton buttons = action == TouchAction::hoverMove ? MotionButton() : currentButtons_;
    // The action button is always primary; the held set goes separately as the button state.
    send(ControlMessage::touch(action, point.x(), point.y(), static_cast<quint16>(deviceDimensions.width()),
                               static_cast<quint16>(deviceDimensions.height()), pressure, mousePointerId,
                               MotionButton::primary, buttons));
}

// MARK: pointer

void MirrorEventView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Refits the renderer whenever the view changes size.
    fitPicture();
}

void MirrorEventView::leftDown(QPointF position, bool doubleClick) {
    // The owner hears of the double click before this press's own touch down goes out.
    if (doubleClick && onDoubleClick) onDoubleClick();
    // Primary is added before the down is sent, so that touch already carries it.
    currentButtons_.insert(MotionButton::primary);
    dragMoved_ = false;
    const auto point = devicePoint(position);
    // A press with no device point sends no down and leaves the previous drag start; leftUp clears
    // it either way.
    if (point) dragStartDevice_ = point;
    if (point) sendTouchAt(TouchAction::down, *point);
}

void MirrorEventView::leftUp(QPointF position) {
    const auto c = devicePoint(position);
    // A drag of at least 9 device pixels (Manhattan distance) gets extra moves carrying on past
    // the release point by three times the drag vector, clamped to the frame, before the up.
    if (dragMoved_ && dragStartDevice_ && c) {
        const qint32 dx = c->x() - dragStartDevice_->x();
        const qint32 dy = c->y() - dragStartDevice_->y();
        const qint32 distance = std::abs(dx) + std::abs(dy);
        if (distance >= 9) {
            const qint32 W = static_cast<qint32>(deviceDimensions.width());
            const qint32 H = static_cast<qint32>(deviceDimensions.height());
            const qint32 tx = std::clamp(c->x() + 3 * dx, 0, std::max(W - 1, 0));
            const qint32 ty = std::clamp(c->y() + 3 * dy, 0, std::max(H - 1, 0));
            // Example: a drag from (500,1000) to (500,900) has dy −100 and distance 100, so the
            // target y is 900−300 = 600 over 100/20 = 5 steps: moves at y 840, 780, 720, 660 and
            // 600.
            const int steps = distance < 60 ? 3 : (distance < 240 ? distance / 20 : 12);
            for (int i = 1; i <= steps; ++i) {
                const double f = static_cast<double>(i) / steps;
                const auto px = static_cast<qint32>(c->x() + f * (tx - c->x()));
                const auto py = static_cast<qint32>(c->y() + f * (ty - c->y()));
                sendTouchAt(TouchAction::move, QPoint(px, py));
            }
        }
    }
    // The up uses the release position; without a device point no up is sent, but the held button
    // and the drag state are cleared all the same.
    if (c) sendTouchAt(TouchAction::up, *c);
    currentButtons_.remove(MotionButton::primary);
    dragStartDevice_.reset();
    dragMoved_ = false;
}

void MirrorEventView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Qt tells a double click only after its second press: the press
        // itself decides, so the owner hears of it before the second down.
        const QPointF position = event->position();
        // A press counts as double when it comes within the platform's double-click interval of
        // the last single press and within the drag-start distance of it (Manhattan). Example:
        // with a 400 ms interval and a 10 px distance, a press 250 ms later and 6 px away counts.
        const bool doubleClick = lastLeftPress_ && event->timestamp() - lastLeftPress_->first
                                                       <= static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval())
                                 && (position - lastLeftPress_->second).manhattanLength()
                                        <= QGuiApplication::styleHints()->startDragDistance();
        // A double press is not remembered, so a third quick press starts a new pair instead of
        // making another double.
        lastLeftPress_ = doubleClick ? std::nullopt : std::optional(std::pair(event->timestamp(), position));
        leftDown(position, doubleClick);
    } else if (event->button() == Qt::RightButton) {
        // Only the back key goes out for the right button; its up waits for the release.
        send(ControlMessage::keycode(backKeycode, KeyEventAction::down, 0, 0));
    }
    event->accept();
}

void MirrorEventView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The press before it did the work.
    event->accept();
}

void MirrorEventView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        // Any move with the left button held marks the drag as moved, so leftUp may add its
        // carry-on moves.
        dragMoved_ = true;
        if (const auto point = devicePoint(event->position())) sendTouchAt(TouchAction::move, *point);
    } else if (event->buttons() == Qt::NoButton && window() && window()->isActiveWindow()) {
        if (const auto point = devicePoint(event->position())) sendTouchAt(TouchAction::hoverMove, *point);
    }
    event->accept();
}

void MirrorEventView::mouseReleaseEvent(QMouseEvent* event) {
    // The right button's release sends the back key's up to pair with the press.
    if (event->button() == Qt::LeftButton) leftUp(event->position());
    else if (event->button() == Qt::RightButton) send(ControlMessage::keycode(backKeycode, KeyEventAction::up, 0, 0));
    event->accept();
}

void MirrorEventView::wheelEvent(QWheelEvent* event) {
    event->accept();
    const auto point = devicePoint(event->position());
    if (!point) return;
    // A non-zero pixel delta marks a precise source such as a touchpad; otherwise the angle delta
    // is counted in wheel notches of 120.
    const bool precise = !event->pixelDelta().isNull();
    const double dx = precise ? event->pixelDelta().x() : event->angleDelta().x() / 120.0;
    const double dy = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    const bool began = event->phase() == Qt::ScrollBegin;
    const bool ended = event->phase() == Qt::ScrollEnd;
    const bool momentum = event->phase() == Qt::ScrollMomentum;

    // Mostly vertical motion, or a tie, becomes a scroll message; mostly horizontal motion goes to
    // the swipe helper.
    if (std::abs(dy) >= std::abs(dx)) {
        // The origin is fixed at the gesture's start, or at the first momentum event when the
        // start was missed, so one gesture scrolls at one place while the cursor moves.
        if (began) scrollOrigin_ = point;
        else if (!scrollOrigin_ && momentum) scrollOrigin_ = point;
        const double speed = UserDefaults::standard().value(MirrorPreferences::scrollSpeed);
        // Example: a precise dy of 20 at speed 1 gives 20/40 = 0.5, or 20/120 ≈ 0.17 with Alt
        // held; one mouse notch gives dy 1, so v equals the speed, clamped to ±1.
        const double divisor = !precise ? 1.0 : ((event->modifiers() & Qt::AltModifier) ? 120.0 : 40.0);
        const double v = std::clamp(speed * dy / divisor, -1.0, 1.0);
        // Values too small to matter send nothing, but the end of the gesture still clears the
        // origin below.
        if (std::abs(v) > 0.0001 && controlSink) {
            const QPoint at = scrollOrigin_.value_or(*point);
            send(ControlMessage::scroll(at.x(), at.y(), static_cast<quint16>(deviceDimensions.width()),
                                        static_cast<quint16>(deviceDimensions.height()), 0.0, v, currentButtons_));
        }
        if (ended) scrollOrigin_.reset();
        return;
    }

    // The swipe helper gets the delta, the phase flags, the device point, and both the device and
    // view widths.
    HorizontalSwipe::Event swipeEvent;
    swipeEvent.deltaX = dx;
    swipeEvent.momentum = momentum;
    swipeEvent.ended = ended;
    swipeEvent.x = point->x();
    swipeEvent.y = point->y();
    swipeEvent.deviceWidth = deviceDimensions.width();
    swipeEvent.viewWidth = width();
    swipe_.handle(swipeEvent);
}

// MARK: drag and drop

QList<QUrl> MirrorEventView::localFiles(const QMimeData* data) {
    // Keeps only local-file URLs; null data or data without URLs gives an empty list.
    QList<QUrl> urls;
    if (!data || !data->hasUrls()) return urls;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) urls << url;
    return urls;
}

void MirrorEventView::dragEnterEvent(QDragEnterEvent* event) {
    // The drag is taken only when it carries at least one local file; the flag makes dragMoveEvent
    // and dragLeaveEvent follow that first decision.
    dragAccepted_ = !localFiles(event->mimeData()).isEmpty();
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    if (onDragHoverChanged) onDragHoverChanged(true);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MirrorEventView::dragMoveEvent(QDragMoveEvent* event) {
    if (!dragAccepted_) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void MirrorEventView::dragLeaveEvent(QDragLeaveEvent* event) {
    // The end of hovering is reported only for a drag that was accepted.
    if (dragAccepted_ && onDragHoverChanged) onDragHoverChanged(false);
    dragAccepted_ = false;
    event->accept();
}

void MirrorEventView::dropEvent(QDropEvent* event) {
    // Hovering is reported over before any check, so the owner hears false even for a drop with no
    // local files.
    if (onDragHoverChanged) onDragHoverChanged(false);
    dragAccepted_ = false;
    const QList<QUrl> urls = localFiles(event->mimeData());
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    if (onFileDrop) onFileDrop(urls);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// MARK: keyboard

bool MirrorEventView::event(QEvent* event) {
    // Every key belongs to the phone: no shortcut of ours takes it first.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key to this view as an ordinary key press
        // instead of firing an application shortcut.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// Returning false stops Tab and Backtab from moving focus, so they reach keyPressEvent like any
// other key.
bool MirrorEventView::focusNextPrevChild(bool) { return false; }

void MirrorEventView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    // Built before the branches so modifiers, Caps Lock and ordinary keys share one translated
    // event.
    const KeyEvent mac = KeyEventMapper::input(*event);
    if (event->key() == Qt::Key_CapsLock) {
        // One switch per press of Caps Lock; its release changes nothing.
        if (!event->isAutoRepeat()) flagsChanged(mac, true);
        return;
    }
    if (isModifierKey(event->key())) {
        // Modifier presses update the flags once per physical press; auto-repeats are ignored,
        // while ordinary keys repeat into keyDown.
        if (!event->isAutoRepeat()) flagsChanged(mac, true);
        return;
    }
    keyDown(mac);
}

void MirrorEventView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    // Auto-repeat releases are dropped, so a held key sends one up; Caps Lock's release is ignored
    // and modifier releases reach flagsChanged with down false.
    if (event->isAutoRepeat()) return;
    const KeyEvent mac = KeyEventMapper::input(*event);
    if (event->key() == Qt::Key_CapsLock) return;
    if (isModifierKey(event->key())) {
        flagsChanged(mac, false);
        return;
    }
    keyUp(mac);
}

MirrorEventView::GameKeymap MirrorEventView::keymapOf(GameKeymapStore& store) {
    GameKeymap keymap;
    keymap.isSessionActive = store.isSessionActive();
    // With no active session only isSessionActive (false) is filled; the profile is read only for
    // an active one.
    if (!keymap.isSessionActive) return keymap;
    const GameProfile profile = store.activeProfile();
    keymap.profileEnabled = profile.isEnabled;
    keymap.bindings = profile.bindings;
    return keymap;
}

std::optional<MirrorEventView::LanguageSwitchKey> MirrorEventView::storedLanguageSwitchKey() {
    // Seeds the stored hotkeys if needed, then returns the first binding for the built-in language
    // switch, or none.
    HotkeyStore::seedIfNeeded();
    const HotkeyAction switchLanguage = HotkeyAction::builtin(BuiltinHotkey::switchLanguage);
    for (const HotkeyBinding& binding : HotkeyStore::loadStored())
        if (binding.action == switchLanguage) return LanguageSwitchKey{binding.combo.keyCode, binding.combo.modifiers};
    return std::nullopt;
}

std::optional<GameKeyBinding> MirrorEventView::gameBindingFor(quint16 keyCode) const {
    // A key is a game key only with a keymap source, an active session, an enabled profile and a
    // device size; the first binding with the key code wins.
    if (!gameKeymap) return std::nullopt;
    const GameKeymap keymap = gameKeymap();
    if (!keymap.isSessionActive || !keymap.profileEnabled) return std::nullopt;
    if (!(deviceDimensions.width() > 0) || !(deviceDimensions.height() > 0)) return std::nullopt;
    for (const GameKeyBinding& binding : keymap.bindings)
        if (binding.keyCode == keyCode) return binding;
    return std::nullopt;
}

std::optional<MirrorEventView::LanguageSwitchKey> MirrorEventView::languageBinding() const {
    // None when the owner cleared the source.
    return languageSwitchKey ? languageSwitchKey() : std::nullopt;
}

void MirrorEventView::keyDown(const KeyEvent& event) {
    // Any ordinary key press cancels a pending solo-modifier switch, so Shift then A then Shift's
    // release types a capital without switching language.
    pendingLanguageModifierKeyCode_.reset();

    // Caps Lock switches language when there is no binding or the binding is Caps Lock itself;
    // otherwise it does nothing.
    if (event.keyCode == KeyCode::capsLock) {
        const auto binding = languageBinding();
        if (!binding || binding->keyCode == KeyCode::capsLock)
            if (onLanguageSwitch) onLanguageSwitch();
        return;
    }

    if (const auto binding = gameBindingFor(event.keyCode)) {
        // The pressed set ignores repeats, so each binding sends one down until its up.
        if (pressedGameBindings_.contains(binding->id)) return;
        pressedGameBindings_.insert(binding->id);
        sendGameTouch(TouchAction::down, *binding);
        return;
    }

    // Command alone, Shift allowed, on a key the shortcut map knows becomes a down and up pair
    // whose meta state differs with Shift.
    if (event.has(ModifierFlag::command) && !event.has(ModifierFlag::control) && !event.has(ModifierFlag::option)) {
        if (const auto keycode = MirrorKeyMap::commandShortcutKeycode(event.charactersIgnoringModifiers.value_or(QString()))) {
            const quint32 meta = event.has(ModifierFlag::shift) ? 0x1001 : 0x1000;
            send(ControlMessage::keycode(*keycode, KeyEventAction::down, 0, meta));
            send(ControlMessage::keycode(*keycode, KeyEventAction::up, 0, meta));
            return;
        }
    }

    // The virtual keyboard gets the next chance; when it handles the key nothing else is sent.
    if (uhidKeyboard && uhidKeyboard->handleKeyDown(event)) return;

    if (const auto keycode = MirrorKeyMap::androidKeycode(event)) {
        // While composing, a key the Android table knows commits the composition and is itself
        // dropped.
        if (hasMarkedText()) {
            commitComposition();
            return;
        }
        send(ControlMessage::keycode(*keycode, KeyEventAction::down, 0, MirrorKeyMap::metaState(event)));
        return;
    }

    // What the input context makes of the key: an editing command or text.
    const bool wasComposing = isComposingIME_;
    // Cleared before insertText may set it, so the check below reads only this key's outcome.
    insertTextSent_ = false;
    // These key codes become editing commands; any other key inserts its characters unless Command
    // or Control is held or the text holds control characters.
    switch (event.keyCode) {
    case 36:
    case 76: doCommand(Command::insertNewline); break;
    case 48: doCommand(Command::insertTab); break;
    case 51: doCommand(Command::deleteBackward); break;
    case 53: doCommand(Command::cancelOperation); break;
    default:
        if (!event.has(ModifierFlag::command) && !event.has(ModifierFlag::control) && !event.characters.isEmpty()
            && !hasControlCharacters(event.characters))
            insertText(event.characters);
        break;
    }
    // Key text is pasted here only when no composition was involved, it is not ASCII and
    // insertText did not already send it.
    if (isComposingIME_ || wasComposing) return;
    if (event.characters.isEmpty()) return;
    if (isAscii(event.characters)) return;
    // The text went out already when the input context inserted it.
    if (insertTextSent_) return;
    paste(event.characters);
}

void MirrorEventView::sendGameTouch(TouchAction action, const GameKeyBinding& binding) {
    const auto point = binding.touchPoint(deviceDimensions);
    // A binding that yields no point for the current device size sends no touch.
    if (!point) return;
    // A game key's touch keeps its full pressure on release too.
    send(ControlMessage::touch(action, point->x(), point->y(), static_cast<quint16>(deviceDimensions.width()),
                               static_cast<quint16>(deviceDimensions.height()), 1.0, binding.pointerId,
                               MotionButton::primary, MotionButton()));
}

void MirrorEventView::keyUp(const KeyEvent& event) {
    if (const auto binding = gameBindingFor(event.keyCode)) {
        // remove reports whether the id was held, so an up with no recorded down sends nothing.
        if (pressedGameBindings_.remove(binding->id)) sendGameTouch(TouchAction::up, *binding);
        return;
    }
    if (uhidKeyboard && uhidKeyboard->handleKeyUp(event)) return;
    // Only keys the Android table knows send an up; text-path keys send none.
    if (const auto keycode = MirrorKeyMap::androidKeycode(event))
        send(ControlMessage::keycode(*keycode, KeyEventAction::up, 0, MirrorKeyMap::metaState(event)));
}

void MirrorEventView::flagsChanged(const KeyEvent& keyEvent, bool down) {
    // Works on a copy whose bit for the changed key is forced on for a press and off for a
    // release.
    KeyEvent event = keyEvent;
    const quint64 bit = KeyEventMapper::modifierBit(event.keyCode);
    if (down) event.modifierFlags |= bit;
    else event.modifierFlags &= ~bit;

    const auto binding = languageBinding();
    // With no language binding Caps Lock is the switch, and other modifiers drop any pending
    // switch and reach the phone.
    if (!binding) {
        if (event.keyCode == KeyCode::capsLock) {
            if (onLanguageSwitch) onLanguageSwitch();
            return;
        }
        pendingLanguageModifierKeyCode_.reset();
    } else if (event.keyCode == KeyCode::capsLock) {
        if (binding->keyCode == KeyCode::capsLock && onLanguageSwitch) onLanguageSwitch();
        return;
    } else {
        // A solo binding is a modifier alone, with no extra modifiers, on this same key code, and
        // one that has a solo label.
        const bool solo = binding->modifiers == 0 && binding->keyCode == event.keyCode && KeyCombo::soloModifierLabel(event.keyCode).has_value();
        if (!solo) {
            pendingLanguageModifierKeyCode_.reset();
        } else {
            const quint64 held = ModifierFlag::shift | ModifierFlag::control | ModifierFlag::option | ModifierFlag::command
                                 | ModifierFlag::function;
            // Pressing pends the key, since its own bit is set; releasing it with no held modifier
            // left switches language instead of reporting. Example: Shift down pends, Shift up
            // switches; Shift down, A down, Shift up does not, since keyDown cleared the pending
            // key.
            if (event.modifierFlags & held) {
                pendingLanguageModifierKeyCode_ = event.keyCode;
            } else if (pendingLanguageModifierKeyCode_ == event.keyCode) {
                pendingLanguageModifierKeyCode_.reset();
                // Keys held on the virtual keyboard are released before the switch.
                if (uhidKeyboard) uhidKeyboard->releaseAll();
                if (onLanguageSwitch) onLanguageSwitch();
                return;
            }
        }
    }
    // Every path that did not return reports the new modifier state to the virtual keyboard, if
    // there is one.
    sendModifierReport(event);
}

void MirrorEventView::sendModifierReport(const KeyEvent& event) {
    if (!uhidKeyboard) return;
    uhidKeyboard->reportModifiers(event);
}

// MARK: text input

bool MirrorEventView::isCJKIMEActive() const {
    // An owner's function wins; otherwise the input method's locale language decides.
    if (cjkInputMethodActive) return cjkInputMethodActive();
    const QLocale::Language language = QGuiApplication::inputMethod()->locale().language();
    return language == QLocale::Chinese || language == QLocale::Japanese || language == QLocale::Korean;
}

void MirrorEventView::setMarkedText(const QString& text) {
    markedText_ = text;
    isComposingIME_ = true;
}

void MirrorEventView::unmarkText() {
    markedText_.reset();
    isComposingIME_ = false;
}

std::pair<int, int> MirrorEventView::markedRange() const {
    // The marked range is the whole composition, from 0 to its length; the selection is an empty
    // range at its end.
    if (hasMarkedText()) return {0, static_cast<int>(markedText_->size())};
    return {0, 0};
}

std::pair<int, int> MirrorEventView::selectedRange() const {
    return {hasMarkedText() ? static_cast<int>(markedText_->size()) : 0, 0};
}

void MirrorEventView::paste(const QString& text) {
    // Each paste both sets the phone's clipboard and reports the text to the owner.
    send(ControlMessage::setClipboard(text, 0, true));
    if (onTextPasted) onTextPasted(text);
}

void MirrorEventView::typeThroughKeyboard(const QString& text) {
    if (!uhidKeyboard) return;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString character(text.at(i));
        // CR followed by LF is looked up as one unit and counts as one character for the loop.
        if (text.at(i) == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            character = QStringLiteral("\r\n");
            ++i;
        }
        if (const auto usage = HIDKeyboard::hidKeycodeForAscii(character)) uhidKeyboard->sendKey(*usage);
    }
}

void MirrorEventView::commitComposition() {
    if (!hasMarkedText()) return;
    // The composition is cleared before sending; with no marked text nothing is committed.
    const QString text = *markedText_;
    markedText_.reset();
    isComposingIME_ = false;
    if (isAscii(text) && uhidKeyboard) typeThroughKeyboard(text);
    else paste(text);
}

void MirrorEventView::insertText(const QString& text) {
    if (text.isEmpty()) return;
    // While composing, holding marked text, or under a CJK input method, ASCII text is dropped;
    // any other text ends the composition and is sent.
    const bool imeContext = isComposingIME_ || markedText_.has_value() || isCJKIMEActive();
    if (imeContext && isAscii(text)) return;
    markedText_.reset();
    isComposingIME_ = false;
    // Marks the text as sent, so keyDown does not paste it a second time.
    insertTextSent_ = true;
    if (isAscii(text) && uhidKeyboard) typeThroughKeyboard(text);
    else paste(text);
}

void MirrorEventView::doCommand(Command command) {
    switch (command) {
    case Command::insertTab:
        // Tab and newline commit any composition first, then go as a virtual-keyboard key or,
        // without one, as a pasted character.
        commitComposition();
        if (uhidKeyboard) uhidKeyboard->sendKey(43);
        else paste(QStringLiteral("\t"));
        break;
    case Command::insertNewline:
        commitComposition();
        if (uhidKeyboard) uhidKeyboard->sendKey(40);
        else paste(QStringLiteral("\n"));
        break;
    case Command::deleteBackward:
        // Backspace trims the composition locally while there is one; otherwise it goes only to
        // the virtual keyboard, so without one nothing happens.
        if (hasMarkedText()) {
            markedText_->chop(1);
            if (markedText_->isEmpty()) unmarkText();
        } else if (uhidKeyboard) {
            uhidKeyboard->sendKey(42);
        }
        break;
    // Drops the composition without sending any of it.
    case Command::cancelOperation: unmarkText(); break;
    case Command::other: break;
    }
}

void MirrorEventView::inputMethodEvent(QInputMethodEvent* event) {
    // The commit string goes first, then the preedit: a non-empty preedit becomes the marked text,
    // an empty one ends any composition.
    if (!event->commitString().isEmpty()) insertText(event->commitString());
    if (!event->preeditString().isEmpty()) setMarkedText(event->preeditString());
    else if (isComposingIME_ || markedText_) unmarkText();
    event->accept();
}

QVariant MirrorEventView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return true;
    // The candidate window opens at the view's origin.
    case Qt::ImCursorRectangle: return QRect();
    // The surrounding text is only the composition, and the cursor and anchor sit at its end.
    case Qt::ImSurroundingText: return markedText_.value_or(QString());
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: return selectedRange().first;
    case Qt::ImHints: return static_cast<int>(Qt::ImhNone);
    default: return QWidget::inputMethodQuery(query);
    }
}

} // namespace veltrane
