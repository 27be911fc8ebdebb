#include "Veltrane/Gui/Calls/CallWindows.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Gui/Calls/CallPillView.h"
#include "Veltrane/Gui/Calls/QuickDialerView.h"
#include "Veltrane/Gui/Common/WindowPlacement.h"

#include <QApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace veltrane {

CallWindows::Makers CallWindows::standardMakers(CallManager& calls) {
    Makers makers;
    makers.makePanel = [](CallModel& model) -> QWidget* { return CallPillView::makePanel(model); };
    makers.makeDialer = [&calls](std::function<void()> onDismiss) -> QWidget* {
        return new QuickDialerView(QuickDialerView::environmentFor(calls), std::move(onDismiss));
    };
    makers.placementArea = []() -> QRect {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->inherits("veltrane::MirrorWindowController") && window->screen())
                return window->screen()->availableGeometry();
        }
        if (QScreen* screen = QGuiApplication::primaryScreen()) return screen->availableGeometry();
        return QRect();
    };
    return makers;
}

CallWindows::CallWindows(Makers makers) : makers_(std::move(makers)) {}

CallWindows::~CallWindows() {
    if (panel_) delete panel_.data();
    if (dialerPopup_) delete dialerPopup_.data();
    if (dialerPanel_) delete dialerPanel_.data();
}

void CallWindows::showPanel(CallModel& model, QSize size) {
    if (!panel_ && makers_.makePanel) {
        panel_ = makers_.makePanel(model);
        if (panel_) {
            resizePanel(size);
            positionPanel(size.width());
        }
    }
    if (panel_) {
        // The panel's window keeps itself on every desktop as it is mapped.
        panel_->show();
        panel_->raise();
    }
}

void CallWindows::resizePanel(QSize size) {
    if (!panel_) return;
    // A panel widened for its status line keeps that width (not narrowed
    // here and widened again around its middle, creeping sideways).
    if (const auto* pill = panel_->isVisible() ? panel_->findChild<CallPillView*>() : nullptr)
        size.setWidth(std::max(size.width(), std::min(pill->panelWidthShowingStatus(), panel_->width())));
    // The top edge stays where it is; the panel grows or shrinks downwards.
    const QPoint topLeft = panel_->pos();
    panel_->setFixedSize(size);
    panel_->move(topLeft);
    panel_->update();
}

void CallWindows::positionPanel(int width) {
    const QRect area = makers_.placementArea ? makers_.placementArea() : QRect();
    // Centred, 12 points below the top of the usable screen area.
    const int x = area.x() + area.width() / 2 - width / 2;
    const int y = area.y() + 12;
    panel_->move(x, y);
}

void CallWindows::discardPanel() {
    if (!panel_) return;
    panel_->hide();
    panel_->deleteLater();
    panel_ = nullptr;
}

void CallWindows::showDialer(QWidget* anchor) {
    if (!makers_.makeDialer) return;
    if (anchor) {
        if (dialerPopup_ && dialerPopup_->isVisible()) {
            dialerPopup_->close();
            return;
        }
        if (dialerPopup_) dialerPopup_->deleteLater();
        // A popup closes by itself when the user clicks elsewhere.
        auto* popup = new QWidget(nullptr, Qt::Popup);
        popup->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QWidget> weak(popup);
        auto* layout = new QVBoxLayout(popup);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makers_.makeDialer([weak] { if (weak) weak->close(); }));
        popup->adjustSize();
        // Above the anchor, centred on it (below it when there is no room above).
        const QPoint topCentre = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
        QPoint at(topCentre.x() - popup->width() / 2, topCentre.y() - popup->height());
        if (QScreen* screen = anchor->screen(); screen && at.y() < screen->availableGeometry().top())
            at.setY(anchor->mapToGlobal(QPoint(0, anchor->height())).y());
        popup->move(at);
        popup->show();
        dialerPopup_ = popup;
        return;
    }
    if (dialerPanel_ && dialerPanel_->isVisible()) {
        dialerPanel_->raise();
        dialerPanel_->activateWindow();
        return;
    }
    if (dialerPanel_) dialerPanel_->deleteLater();
    auto* window = new QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    window->setWindowTitle(L10n(QStringLiteral("Quick Dialer")));
    QPointer<QWidget> weak(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* dialer = makers_.makeDialer([weak] { if (weak) weak->hide(); });
    layout->addWidget(dialer, 0, Qt::AlignHCenter | Qt::AlignTop);
    // Room around the dialer, and for the title bar's title whole ("Schnellwahl
    // — Lumrick Mirror" beside the window manager's buttons).
    const int width = std::max({280, dialer ? dialer->minimumWidth() + 30 : 0, WindowPlacement::titleBarWidth(*window)});
    window->setFixedSize(width, 430);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(width / 2, 215));
    }
    window->show();
    window->raise();
    window->activateWindow();
    dialerPanel_ = window;
}

} // namespace veltrane
