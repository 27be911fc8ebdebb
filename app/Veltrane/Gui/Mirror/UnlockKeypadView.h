#pragma once

#include <QFrame>
#include <QList>
#include <QString>

#include <functional>

class QCheckBox;
class QPushButton;

namespace veltrane {

// The PIN pad laid over the mirrored screen while the phone is still locked.
// It only collects the PIN (at most 16 characters, digits of any script) and
// reports it; typing it on the phone and storing it are the window's.
class UnlockKeypadView : public QFrame {
    Q_OBJECT
public:
    using OnUnlock = std::function<void(const QString& pin, bool remember)>;
    static constexpr int maxLength = 16;
    static const QList<QStringList>& rows();

    UnlockKeypadView(OnUnlock onUnlock, std::function<void()> onCancel, QWidget* parent = nullptr);

    void handleKey(const QString& key);
    void submit();

    const QString& pin() const { return pin_; }
    bool isSubmitting() const { return isSubmitting_; }
    int dotCount() const;
    QPushButton* key(const QString& text) const;
    QCheckBox* rememberBox() const { return remember_; }
    QPushButton* cancelButton() const { return cancel_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    OnUnlock onUnlock_;
    std::function<void()> onCancel_;
    QString pin_;
    bool isSubmitting_ = false;
    QWidget* dots_;
    QList<QPushButton*> keys_;
    QCheckBox* remember_;
    QPushButton* cancel_;
};

} // namespace veltrane
