#pragma once

#include "ScrcpyClient/ControlMessage.h"
#include "Veltrane/Core/Mirror/HorizontalSwipe.h"
#include "Veltrane/Core/Shortcuts/KeyEvent.h"
#include "Veltrane/Core/GameInput/GameProfile.h"

#include <QList>
#include <QMimeData>
#include <QPoint>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veltrane {

class Clock;
class FrameRenderer;
class GameKeymapStore;
class UHIDKeyboardManager;

// The view over the mirrored picture: turns the pointer, the wheel, the
// keyboard and the input method into control messages for the phone and
// hands dropped files to its owner. It holds the frame renderer as its one
// child, which takes no mouse events. Every message goes to `controlSink`
// at once, in the order produced; while there is no sink nothing is sent
// (the state still changes).
class MirrorEventView : public QWidget {
    Q_OBJECT
public:
    using ControlSink = std::function<void(const ControlMessage& message)>;

    // The keymap as it stands at a key event.
    struct GameKeymap {
        bool isSessionActive = false;
        bool profileEnabled = false;
        QList<GameKeyBinding> bindings;
    };
    // The key bound to the phone keyboard's language switch.
    struct LanguageSwitchKey {
        quint16 keyCode = 0;
        quint64 modifiers = 0;
    };
    // The editing commands an input method or a key asks for.
    enum class Command { insertTab, insertNewline, deleteBackward, cancelOperation, other };

    explicit MirrorEventView(FrameRenderer* renderer, Clock& clock, QWidget* parent = nullptr);
    ~MirrorEventView() override;

    FrameRenderer* renderer() const { return renderer_; }

    // Set by the owner.
    ControlSink controlSink;
    QSizeF deviceDimensions;
    std::shared_ptr<UHIDKeyboardManager> uhidKeyboard;
    int clientRotation = 0;
    std::function<void()> onLanguageSwitch;
    std::function<void()> onDoubleClick;
    std::function<void(const QList<QUrl>& urls)> onFileDrop;
    std::function<void(bool hovering)> onDragHoverChanged;
    // Text the view pasted through the phone's clipboard (the clipboard sync
    // must know it, or the phone's echo overwrites the desktop clipboard).
    std::function<void(const QString& text)> onTextPasted;
    // The game keymap and the language-switch key, asked at each key event;
    // no keymap unless given (the window's controls give their store's), and
    // by default the stored hotkeys.
    std::function<GameKeymap()> gameKeymap;
    std::function<std::optional<LanguageSwitchKey>()> languageSwitchKey;
    static GameKeymap keymapOf(GameKeymapStore& store);
    static std::optional<LanguageSwitchKey> storedLanguageSwitchKey();
    // Whether a Chinese, Japanese or Korean input method is in use; by
    // default the input method's locale decides.
    std::function<bool()> cjkInputMethodActive;

    // Where the picture is drawn: the whole view, less bars on two sides
    // where the view's shape is not the picture's (deviceDimensions), so that
    // the picture is never stretched.
    QRectF pictureRect() const;
    // Puts the renderer on pictureRect(); after a change of deviceDimensions.
    void fitPicture();

    // Pointer input, as the window system delivers it (positions in the
    // view; in the bars, the picture's nearest edge).
    std::optional<QPoint> devicePoint(QPointF position) const;
    MotionButton currentButtons() const { return currentButtons_; }
    const HorizontalSwipe& horizontalSwipe() const { return swipe_; }

    // Keyboard input in the key tables' terms.
    void keyDown(const KeyEvent& event);
    void keyUp(const KeyEvent& event);
    // A modifier key or Caps Lock changed; `down` tells which way.
    void flagsChanged(const KeyEvent& event, bool down);

    // The text-input client.
    void setMarkedText(const QString& text);
    void unmarkText();
    void insertText(const QString& text);
    void doCommand(Command command);
    bool hasMarkedText() const { return markedText_ && !markedText_->isEmpty(); }
    std::pair<int, int> markedRange() const;
    std::pair<int, int> selectedRange() const;
    bool isComposingIME() const { return isComposingIME_; }
    std::optional<QString> markedText() const { return markedText_; }
    bool isCJKIMEActive() const;
    std::optional<quint16> pendingLanguageModifierKeyCode() const { return pendingLanguageModifierKeyCode_; }
    const QSet<QUuid>& pressedGameBindings() const { return pressedGameBindings_; }

    // A character, or the pair CR LF, below 128.
    static bool isAscii(const QString& text);

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void send(const ControlMessage& message);
    void sendTouchAt(TouchAction action, QPoint point);
    void sendGameTouch(TouchAction action, const GameKeyBinding& binding);
    void leftDown(QPointF position, bool doubleClick);
    void leftUp(QPointF position);
    void paste(const QString& text);
    // Types a text through the virtual keyboard, character by character;
    // characters without a HID usage are dropped.
    void typeThroughKeyboard(const QString& text);
    // Ends the composition and sends its text: typed when it is all ASCII and
    // a virtual keyboard is there, else pasted.
    void commitComposition();
    std::optional<GameKeyBinding> gameBindingFor(quint16 keyCode) const;
    std::optional<LanguageSwitchKey> languageBinding() const;
    void sendModifierReport(const KeyEvent& event);
    static QList<QUrl> localFiles(const QMimeData* data);

    FrameRenderer* renderer_;
    Clock& clock_;
    QSet<QUuid> pressedGameBindings_;
    std::optional<QString> markedText_;
    bool isComposingIME_ = false;
    MotionButton currentButtons_;
    std::optional<QPoint> dragStartDevice_;
    bool dragMoved_ = false;
    std::optional<QPoint> scrollOrigin_;
    HorizontalSwipe swipe_;
    std::optional<quint16> pendingLanguageModifierKeyCode_;
    bool dragAccepted_ = false;
    // Time and place of the last single left press.
    std::optional<std::pair<quint64, QPointF>> lastLeftPress_;
    // Whether insertText sent the text it was given (so a key's own text is
    // not sent a second time).
    bool insertTextSent_ = false;
};

} // namespace veltrane
