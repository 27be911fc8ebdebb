#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QToolButton;

namespace veltrane {

// The files window's path bar: the root button, then each folder of the
// path after a chevron, then the tip. However deep the path, the bar never
// asks for more width than a short path needs: the folders nearest the root
// give way to a "…" button that lists them, the current folder stays whole
// where any room allows (else it is shortened in the middle, whole in its
// tooltip), and the tip goes first when the room runs out.
class PathBar : public QWidget {
    Q_OBJECT
public:
    explicit PathBar(QWidget* parent = nullptr);

    // The folders of the path, without empty parts ("/" has none).
    void setComponents(const QStringList& components);

    QAbstractButton* rootButton() const;
    // Every folder's button, left to right, shown or given way to "…".
    QList<QAbstractButton*> folderButtons() const { return folders_; }
    // The "…" button; shown only while some folders give way to it.
    QToolButton* overflowButton() const { return overflow_; }
    // The paths that the "…" button's menu offers, nearest the root first.
    QStringList overflowPaths() const;
    bool isTipShown() const;
    QLabel* tip() const { return tip_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // A folder of the path (or "/") was chosen.
    void chosen(const QString& path);
    // The current folder's own button: the folder shown again.
    void currentChosen(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    QString pathTo(qsizetype index) const;
    int chevronWidth() const;
    int barHeight() const;
    QLabel* makeChevron();

    QStringList components_;
    QHBoxLayout* row_ = nullptr;
    QToolButton* root_ = nullptr;
    QLabel* overflowChevron_ = nullptr;
    QToolButton* overflow_ = nullptr;
    QList<QLabel*> chevrons_;
    QList<QAbstractButton*> folders_;
    QLabel* tip_ = nullptr;
    qsizetype hidden_ = 0; // how many folders give way to "…"
    bool fitting_ = false;
};

} // namespace veltrane
