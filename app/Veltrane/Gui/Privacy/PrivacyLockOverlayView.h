#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace veltrane {

// The privacy curtain: a dark frosted layer over the whole mirrored screen
// with a lock badge, "<phone> Locked", the lock's reason and one unlock
// button. It keeps no state and knows nothing of the lock: what it shows is
// fixed when it is made (but for the note, which the host updates), and the
// button only runs `onUnlock` (whether the curtain goes is the lock's
// decision). It takes every click, wheel turn and
// drop aimed at what it covers. Main thread only.
class PrivacyLockOverlayView : public QWidget {
    Q_OBJECT
public:
    static constexpr int badgeSize = 72;
    static constexpr int symbolPointSize = 34;
    static constexpr int spacing = 16;
    static constexpr int textSpacing = 5;
    static constexpr int inset = 24;
    // The badge's and button's colour.
    static QColor accentColor();
    // The note while the lock asks for a password nobody can be asked for.
    static QString authenticationUnavailableNote();
    // A lock's reason in the chosen language: the reasons the program itself
    // gives are looked up, any other is shown as it was given.
    static QString shownReason(const QString& reason);

    PrivacyLockOverlayView(const QString& deviceName, const QString& reason, bool requireTouchID,
                           std::function<void()> onUnlock, QWidget* parent = nullptr);

    const QString& deviceName() const { return deviceName_; }
    const QString& reason() const { return reason_; }
    bool requireTouchID() const { return requireTouchID_; }
    // The badge's symbol: "touchid" when the owner is asked, else "lock.shield.fill".
    QString badgeSymbol() const;
    // The button's symbol: "touchid" or "lock.open.fill".
    QString buttonSymbol() const;
    QLabel* titleLabel() const { return title_; }
    QLabel* reasonLabel() const { return reasonLabel_; }
    QPushButton* unlockButton() const { return button_; }
    // A line under the button saying why the button cannot work now (no
    // password prompt can be shown); empty hides it.
    void setNote(const QString& note);
    QLabel* noteLabel() const { return note_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    const QString deviceName_;
    const QString reason_;
    const bool requireTouchID_;
    const std::function<void()> onUnlock_;
    QLabel* title_ = nullptr;
    QLabel* reasonLabel_ = nullptr;
    QPushButton* button_ = nullptr;
    QLabel* note_ = nullptr;
};

} // namespace veltrane
