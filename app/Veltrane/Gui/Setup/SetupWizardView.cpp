/*
 * Drives the setup wizard window from a SetupModel: a header with one symbol and title per step,
 * over a stack of four pages (connect, guide, set-up progress, done). The constructor builds all
 * pages once, then ties each model signal to a refresh method that rewrites only its own part.
 * Step changes pick the page, cable changes pick one of three prebuilt cable cards, and row or
 * result changes rebuild the task rows on both the set-up and done pages. The guide page is filled
 * only when setGuideShown asks for it. Hooks let the view read devices, open pairing and start
 * mirroring.
 */
#include "Veltrane/Gui/Setup/SetupWizardView.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Setup/SetupModel.h"
#include "Veltrane/Core/Setup/SetupRules.h"
#include "Veltrane/Gui/Setup/BusySpinner.h"
#include "Veltrane/Gui/Setup/MarkupText.h"
#include "Veltrane/Gui/Setup/SetupGuideView.h"
#include "Veltrane/Gui/Setup/SetupSymbols.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltrane {

namespace {

using Step = SetupModel::Step;
using Kind = SetupModel::TaskState::Kind;

// Formats a colour for style sheets: SetupSymbols::red() at 0.08 gives "rgba(255, 59, 48, 0.08)".
QString rgba(const QColor& colour, qreal alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

// A scale of 1 leaves the inherited font untouched. Secondary text uses the placeholder role for
// its dimmer colour.
QLabel* wrapped(const QString& text, QWidget* parent, qreal scale = 1, bool secondary = false) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (scale != 1) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * scale);
        label->setFont(font);
    }
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFont weighted(QFont font, qreal scale, QFont::Weight weight) {
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    return font;
}

// Empties a layout depth first: widgets are deleted, and nested layouts are cleared and then freed
// with their own item.
void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) delete widget;
        if (QLayout* inner = item->layout()) {
            clear(inner);
        }
        delete item;
    }
}

// The connect page's badge: a blue-to-cyan rounded square with a bolt.
class BoltBadge final : public QWidget {
public:
    // The 46 px side matches the gradient's diagonal and centres the 24 px bolt drawn at offset 11
    // ((46 − 24) / 2).
    explicit BoltBadge(QWidget* parent) : QWidget(parent) { setFixedSize(46, 46); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 46, 46);
        gradient.setColorAt(0, QColor(0x0a, 0x84, 0xff));
        gradient.setColorAt(1, QColor(0x32, 0xad, 0xe6));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(rect(), 12, 12);
        painter.drawPixmap(11, 11, SetupSymbols::pixmap(QStringLiteral("bolt.fill"), 24, Qt::white, devicePixelRatioF()));
    }
};

// The done page's badge: the result symbol on a tinted circle.
class ResultBadge final : public QLabel {
public:
    explicit ResultBadge(QWidget* parent) : QLabel(parent) { setFixedSize(54, 54); }
    // This two-argument show hides QWidget::show and does not make the badge visible. It only
    // stores the symbol and colour, tags the "symbol" property and schedules a repaint.
    void show(const QString& symbol, const QColor& colour) {
        symbol_ = symbol;
        colour_ = colour;
        setProperty("symbol", symbol);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor disc = colour_;
        // The disc is the symbol colour at 15 % opacity. The 30 px symbol at offset 12 is centred
        // in the 54 px badge ((54 − 30) / 2).
        disc.setAlphaF(0.15);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(rect());
        painter.drawPixmap(12, 12, SetupSymbols::pixmap(symbol_, 30, colour_, devicePixelRatioF()));
    }

private:
    QString symbol_;
    QColor colour_;
};

} // namespace

SetupWizardView::SetupWizardView(std::shared_ptr<SetupModel> model, Clock& clock, Hooks hooks, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), clock_(clock), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("setupWizard"));
    setWindowTitle(L10n(QStringLiteral("Set Up Your Phone")));
    // makeConnectPage reads this fixed width through maximumWidth() to decide the footer layout,
    // so it must be set before the pages are built.
    setFixedSize(560, 520);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    pages_ = new QStackedWidget(this);
    connectPage_ = makeConnectPage();
    guidePage_ = new QWidget(this);
    auto* guideColumn = new QVBoxLayout(guidePage_);
    // The guide's picture is tall: a little less margin above and below.
    guideColumn->setContentsMargins(24, 12, 24, 12);
    // The guide itself is created only when shown. setGuideShown builds it and tears it down.
    guide_ = nullptr;
    setUpPage_ = makeSetUpPage();
    donePage_ = makeDonePage();
    // Pages are always chosen and compared by widget, never by index, so this order only fixes the
    // stacking.
    for (QWidget* page : {connectPage_, guidePage_, setUpPage_, donePage_}) pages_->addWidget(page);
    column->addWidget(pages_, 1);

    // A step change redraws the header and picks the page. Rows and result share refreshRows and
    // refreshDone because the set-up and done pages list the same rows.
    connect(model_.get(), &SetupModel::stepChanged, this, [this] {
        refreshHeader();
        refreshPage();
    });
    connect(model_.get(), &SetupModel::cableChanged, this, &SetupWizardView::refreshCable);
    connect(model_.get(), &SetupModel::wifiPhoneAvailableChanged, this,
            [this] { useWifiPhone_->setVisible(model_->wifiPhoneAvailable()); });
    connect(model_.get(), &SetupModel::notificationsChanged, this, &SetupWizardView::refreshNotifications);
    connect(model_.get(), &SetupModel::rowsChanged, this, [this] {
        refreshRows();
        refreshDone();
    });
    connect(model_.get(), &SetupModel::resultChanged, this, [this] {
        refreshRows();
        refreshDone();
    });
    // Coming back to the program shows a permission granted meanwhile.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) model_->refreshNotifications();
    });
    // Each part is drawn once by hand, since the model may already hold state before any signal
    // fires. refreshPage comes last so it sees the filled pages.
    refreshHeader();
    refreshCable();
    refreshNotifications();
    refreshRows();
    refreshDone();
    useWifiPhone_->setVisible(model_->wifiPhoneAvailable());
    refreshPage();
}

SetupWizardView::~SetupWizardView() = default;

// Any page other than the three listed, which means connectPage_, reads as "connect".
QString SetupWizardView::currentPage() const {
    QWidget* page = pages_->currentWidget();
    if (page == guidePage_) return QStringLiteral("guide");
    if (page == setUpPage_) return QStringLiteral("setUp");
    if (page == donePage_) return QStringLiteral("done");
    return QStringLiteral("connect");
}

void SetupWizardView::devicesChanged(const QList<Device>& devices) { model_->devicesChanged(devices); }

void SetupWizardView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show seeds the model with the current devices and permission. Later updates
    // come from the monitor's signal and from application activation.
    if (appeared_) return;
    appeared_ = true;
    if (hooks_.devices) model_->devicesChanged(hooks_.devices());
    model_->refreshNotifications();
}

void SetupWizardView::keyPressEvent(QKeyEvent* event) {
    // The guide's Next is found by the object name SetupGuideView gives it, so renaming it there
    // stops Return from working here. Any other key, or Return on other pages, goes to QWidget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return is the page's default action: the finishing button, or the guide's Next and Done.
        QPushButton* action = nullptr;
        if (pages_->currentWidget() == donePage_) action = finishButton_;
        else if (pages_->currentWidget() == guidePage_ && guide_)
            action = guide_->findChild<QPushButton*>(QStringLiteral("guideNext"));
        if (action) {
            action->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

QWidget* SetupWizardView::makeHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("stepHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 14, 24, 14);
    row->setSpacing(14);
    // Symbols and titles are appended in allSteps order, so list index i is the step position that
    // refreshHeader passes to SetupRules::headerItem.
    for (Step step : SetupModel::allSteps) {
        auto* item = new QHBoxLayout;
        item->setSpacing(6);
        auto* symbol = new QLabel(header);
        symbol->setObjectName(QStringLiteral("headerSymbol%1").arg(static_cast<int>(step)));
        auto* title = new QLabel(SetupModel::title(step), header);
        title->setObjectName(QStringLiteral("headerTitle%1").arg(static_cast<int>(step)));
        item->addWidget(symbol);
        item->addWidget(title);
        row->addLayout(item);
        headerSymbols_.append(symbol);
        headerTitles_.append(title);
    }
    row->addStretch(1);
    return header;
}

void SetupWizardView::refreshHeader() {
    const int current = static_cast<int>(model_->step());
    for (qsizetype i = 0; i < headerSymbols_.size(); ++i) {
        // headerItem maps (index, current step) to a symbol, an accent flag and a title weight.
        // Accent draws in the palette highlight; otherwise the symbol uses text colour at 0.6
        // opacity.
        const SetupRules::HeaderItem item = SetupRules::headerItem(static_cast<int>(i), current);
        SetupSymbols::set(headerSymbols_[i], item.symbol, 16,
                          item.accent ? SetupSymbols::accent(this) : SetupSymbols::label(this, 0.6));
        headerTitles_[i]->setForegroundRole(item.primaryTitle ? QPalette::WindowText : QPalette::PlaceholderText);
        headerTitles_[i]->setProperty("primary", item.primaryTitle);
    }
}

QWidget* SetupWizardView::makeConnectPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(14);
    titleRow->addWidget(new BoltBadge(page), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QLabel(L10n(QStringLiteral("Connect in 3 Seconds")), page);
    title->setFont(weighted(title->font(), 1.45, QFont::Bold));
    titles->addWidget(title);
    titles->addWidget(wrapped(L10n(QStringLiteral("Plug your Android phone in once (Pixel, Samsung Galaxy, OnePlus, "
                                                  "Xiaomi). When configured, unplug and go completely wireless.")),
                              page, 0.95, true));
    titleRow->addLayout(titles, 1);
    column->addLayout(titleRow);

    cableCards_ = new QStackedWidget(page);
    // Cards are added as 0, 1, 2, so a card's index equals the Cable value that makeCableCard
    // compares and refreshCable selects by.
    for (int cable = 0; cable < 3; ++cable) cableCards_->addWidget(makeCableCard(cable));
    column->addWidget(cableCards_);

    // The desktop notification bar.
    auto* bar = new QFrame(page);
    bar->setObjectName(QStringLiteral("notificationBar"));
    bar->setStyleSheet(QStringLiteral("#notificationBar { background: %1; border-radius: 8px; }")
                           .arg(rgba(palette().color(QPalette::WindowText), 0.06)));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 12, 8);
    barRow->setSpacing(10);
    notificationSymbol_ = new QLabel(bar);
    notificationText_ = wrapped(QString(), bar, 0.85, true);
    notificationText_->setObjectName(QStringLiteral("notificationText"));
    notificationButton_ = new QPushButton(L10n(QStringLiteral("Allow Banners")), bar);
    notificationButton_->setObjectName(QStringLiteral("allowBanners"));
    notificationButton_->setFlat(true);
    notificationButton_->setAutoDefault(false);
    notificationButton_->setCursor(Qt::PointingHandCursor);
    notificationButton_->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; }"));
    // The button only asks the model. The bar changes when the model emits notificationsChanged.
    connect(notificationButton_, &QPushButton::clicked, this, [this] { model_->requestNotifications(); });
    barRow->addWidget(notificationSymbol_);
    barRow->addWidget(notificationText_, 1);
    barRow->addWidget(notificationButton_);
    column->addWidget(bar);
    column->addStretch(1);

    auto* footerLine = new QFrame(page);
    footerLine->setFrameShape(QFrame::HLine);
    footerLine->setFrameShadow(QFrame::Sunken);
    column->addWidget(footerLine);
    auto* footer = new QHBoxLayout;
    auto* pair = new QPushButton(L10n(QStringLiteral("Don't have a cable? Pair over Wi-Fi instead…")), page);
    pair->setObjectName(QStringLiteral("pairLink"));
    pair->setIcon(QIcon(SetupSymbols::pixmap(QStringLiteral("wifi"), 16, palette().color(QPalette::Link))));
    pair->setFlat(true);
    pair->setAutoDefault(false);
    pair->setCursor(Qt::PointingHandCursor);
    pair->setStyleSheet(QStringLiteral("QPushButton { color: palette(link); border: none; text-align: left; }"));
    connect(pair, &QPushButton::clicked, this, [this] {
        // An unset hook leaves the link without effect.
        if (hooks_.openPairing) hooks_.openPairing();
    });
    useWifiPhone_ = new QPushButton(L10n(QStringLiteral("Use Phone on Wi-Fi")), page);
    useWifiPhone_->setObjectName(QStringLiteral("useWifiPhone"));
    useWifiPhone_->setAutoDefault(false);
    // This button is visible only while the model reports a Wi-Fi phone, through the
    // wifiPhoneAvailableChanged connection.
    connect(useWifiPhone_, &QPushButton::clicked, this, [this] { model_->useConnectedPhone(); });
    footer->addWidget(pair);
    footer->addStretch(1);
    footer->addWidget(useWifiPhone_);
    // Where the link and the button do not fit side by side (long words),
    // the button goes below the link, at the right.
    const QMargins margins = column->contentsMargins();
    // Example: link 380 + spacing 6 + button 150 = 536 exceeds 560 − 24 − 24 = 512, so the footer
    // stacks the button under the link.
    if (pair->sizeHint().width() + footer->spacing() + useWifiPhone_->sizeHint().width() >
        maximumWidth() - margins.left() - margins.right()) {
        footer->setDirection(QBoxLayout::TopToBottom);
        footer->setAlignment(pair, Qt::AlignLeft);
        footer->setAlignment(useWifiPhone_, Qt::AlignRight);
    }
    column->addLayout(footer);
    return page;
}

QWidget* SetupWizardView::makeCableCard(int cable) {
    const QColor accent = SetupSymbols::accent(this);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("cableCard%1").arg(cable));
    auto* column = new QVBoxLayout(card);
    column->setAlignment(Qt::AlignHCenter);
    const auto centred = [](QLabel* label) {
        label->setAlignment(Qt::AlignHCenter);
        return label;
    };
    // Cable none gets the waiting card with the guide link, unauthorized gets the orange prompt
    // card, and any other value gets the green configuring card with a spinner.
    if (cable == static_cast<int>(SetupModel::Cable::none)) {
        card->setStyleSheet(QStringLiteral("#cableCard0 { background: %1; border: 1px solid %2; border-radius: 12px; }")
                                .arg(rgba(accent, 0.06), rgba(accent, 0.2)));
        column->setContentsMargins(16, 20, 16, 20);
        column->setSpacing(14);
        auto* icons = new QHBoxLayout;
        icons->setSpacing(16);
        icons->addStretch(1);
        icons->addWidget(SetupSymbols::label(QStringLiteral("cable.connector.horizontal"), 32, accent, card));
        icons->addWidget(SetupSymbols::label(QStringLiteral("arrow.right"), 16, SetupSymbols::label(this, 0.35), card));
        icons->addWidget(SetupSymbols::label(QStringLiteral("smartphone"), 34, SetupSymbols::label(this, 0.6), card));
        icons->addStretch(1);
        column->addSpacing(4);
        column->addLayout(icons);
        auto* waiting = centred(new QLabel(L10n(QStringLiteral("Waiting for USB-C Cable…")), card));
        waiting->setFont(weighted(waiting->font(), 1.05, QFont::DemiBold));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        texts->addWidget(waiting);
        texts->addWidget(centred(wrapped(L10n(QStringLiteral("Connect your phone to your computer using any USB-C cable.")),
                                         card, 0.95, true)));
        column->addLayout(texts);
        // A capsule whose words wrap: long translations stay whole.
        auto* guide = new QFrame(card);
        guide->setObjectName(QStringLiteral("guideCapsule"));
        guide->setCursor(Qt::PointingHandCursor);
        guide->setStyleSheet(QStringLiteral("#guideCapsule { background: %1; border: 1px solid %2; border-radius: 14px; }")
                                 .arg(rgba(accent, 0.12), rgba(accent, 0.3)));
        auto* capsule = new QHBoxLayout(guide);
        capsule->setContentsMargins(14, 7, 14, 7);
        capsule->setSpacing(8);
        capsule->addStretch(0);
        capsule->addWidget(SetupSymbols::label(QStringLiteral("sparkles"), 16, QColor(0xff, 0xcc, 0x00), guide));
        // The translated text is HTML-escaped because it is placed inside markup and contains "&"
        // in English.
        auto* link = new QLabel(QStringLiteral("<a href=\"guide\" style=\"color: %1; text-decoration: none;\">%2</a>")
                                    .arg(palette().color(QPalette::WindowText).name(),
                                         L10n(QStringLiteral("First time? Show 60-Second Setup Guide (Build Number & "
                                                             "USB Debugging)"))
                                             .toHtmlEscaped()),
                                guide);
        link->setObjectName(QStringLiteral("showGuide"));
        link->setTextFormat(Qt::RichText);
        link->setWordWrap(true);
        link->setAlignment(Qt::AlignCenter);
        link->setFont(weighted(link->font(), 1.0, QFont::Medium));
        // Any activated link on this label opens the guide; the href is not checked.
        connect(link, &QLabel::linkActivated, this, [this] { setGuideShown(true); });
        capsule->addWidget(link, 1);
        column->addWidget(guide);
    } else if (cable == static_cast<int>(SetupModel::Cable::unauthorized)) {
        const QColor orange = SetupSymbols::orange();
        card->setStyleSheet(QStringLiteral("#cableCard1 { background: %1; border: 1.5px solid %2; border-radius: 12px; }")
                                .arg(rgba(orange, 0.08), rgba(orange, 0.35)));
        column->setContentsMargins(16, 20, 16, 20);
        column->setSpacing(12);
        column->addWidget(SetupSymbols::label(QStringLiteral("hand.tap.fill"), 34, orange, card), 0, Qt::AlignHCenter);
        auto* look = centred(new QLabel(L10n(QStringLiteral("👀 Look at Your Phone!")), card));
        look->setFont(weighted(look->font(), 1.2, QFont::Bold));
        look->setStyleSheet(QStringLiteral("color: %1;").arg(orange.name()));
        // MarkupText turns the ** and * marks into rich text, which is why the label is switched
        // to rich text format.
        auto* tap = centred(wrapped(MarkupText::toRichText(L10n(QStringLiteral(
                                        "Tap **Allow** on the “Allow USB debugging?” prompt on your phone screen.\n"
                                        "*(Tip: check “Always allow from this computer”)*"))),
                                    card, 0.95, true));
        tap->setTextFormat(Qt::RichText);
        column->addWidget(look);
        column->addWidget(tap);
    } else {
        card->setStyleSheet(QStringLiteral("#cableCard2 { background: %1; border-radius: 12px; }")
                                .arg(rgba(SetupSymbols::green(), 0.08)));
        column->setContentsMargins(16, 24, 16, 24);
        column->setSpacing(10);
        column->addWidget(new BusySpinner(24, card), 0, Qt::AlignHCenter);
        auto* found = centred(new QLabel(L10n(QStringLiteral("Phone Found! Configuring Wireless Mode…")), card));
        found->setFont(weighted(found->font(), 1.05, QFont::DemiBold));
        column->addWidget(found);
    }
    return card;
}

QWidget* SetupWizardView::makeSetUpPage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    setUpTitle_ = new QLabel(page);
    setUpTitle_->setObjectName(QStringLiteral("setUpTitle"));
    setUpTitle_->setFont(weighted(setUpTitle_->font(), 1.45, QFont::DemiBold));
    setUpTitle_->setWordWrap(true);
    // It names the phone by its model, as the phone reports it.
    setUpTitle_->setTextFormat(Qt::PlainText);
    column->addWidget(setUpTitle_);
    setUpRows_ = new QVBoxLayout;
    setUpRows_->setSpacing(14);
    column->addLayout(setUpRows_);
    column->addStretch(1);
    column->addWidget(wrapped(L10n(QStringLiteral("Keep the phone unlocked and plugged in.")), page, 0.85, true));
    return page;
}

QWidget* SetupWizardView::makeDonePage() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    auto* result = new QHBoxLayout;
    result->setSpacing(14);
    resultSymbol_ = new ResultBadge(page);
    resultSymbol_->setObjectName(QStringLiteral("resultSymbol"));
    result->addWidget(resultSymbol_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    resultTitle_ = new QLabel(page);
    resultTitle_->setObjectName(QStringLiteral("resultTitle"));
    resultTitle_->setFont(weighted(resultTitle_->font(), 1.45, QFont::Bold));
    resultText_ = wrapped(QString(), page, 0.95, true);
    resultText_->setObjectName(QStringLiteral("resultText"));
    resultText_->setTextFormat(Qt::RichText);
    texts->addWidget(resultTitle_);
    texts->addWidget(resultText_);
    result->addLayout(texts, 1);
    column->addLayout(result);

    auto* summary = new QFrame(page);
    summary->setObjectName(QStringLiteral("taskSummary"));
    summary->setStyleSheet(QStringLiteral("#taskSummary { background: %1; border-radius: 10px; }")
                               .arg(rgba(palette().color(QPalette::WindowText), 0.05)));
    summaryRows_ = new QVBoxLayout(summary);
    summaryRows_->setContentsMargins(14, 14, 14, 14);
    summaryRows_->setSpacing(10);
    column->addWidget(summary);

    notificationAccess_ = new QPushButton(L10n(QStringLiteral("Open Notification Access on Phone")), page);
    notificationAccess_->setObjectName(QStringLiteral("openNotificationAccess"));
    notificationAccess_->setAutoDefault(false);
    // Visibility is decided by refreshDone from needsNotificationToggle each time rows or result
    // change.
    connect(notificationAccess_, &QPushButton::clicked, this, [this] { model_->openNotificationAccess(); });
    column->addWidget(notificationAccess_, 0, Qt::AlignLeft);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    auto* again = new QPushButton(L10n(QStringLiteral("Run Setup Again")), page);
    again->setObjectName(QStringLiteral("runSetupAgain"));
    again->setAutoDefault(false);
    connect(again, &QPushButton::clicked, this, [this] { model_->runSetupAgain(); });
    // Text and icon are set by refreshDone, depending on whether finishing will start mirroring.
    finishButton_ = new QPushButton(page);
    finishButton_->setObjectName(QStringLiteral("finishButton"));
    finishButton_->setDefault(true);
    finishButton_->setMinimumHeight(32);
    finishButton_->setFont(weighted(finishButton_->font(), 1.0, QFont::DemiBold));
    connect(finishButton_, &QPushButton::clicked, this, &SetupWizardView::finish);
    buttons->addWidget(again);
    buttons->addStretch(1);
    buttons->addWidget(finishButton_);
    column->addLayout(buttons);
    return page;
}

void SetupWizardView::setGuideShown(bool shown) {
    // Passing the current value does nothing, so the guide is neither rebuilt nor the page
    // refreshed.
    if (guideShown_ == shown) return;
    guideShown_ = shown;
    if (shown && !guide_) {
        // A guide opened anew starts on the Pixel list's first step.
        guide_ = new SetupGuideView(clock_, [this] { setGuideShown(false); }, guidePage_);
        // Goes into the guideColumn layout made in the constructor, with its reduced margins.
        guidePage_->layout()->addWidget(guide_);
    } else if (!shown && guide_) {
        guide_->hide();
        // deleteLater rather than delete: this path is reached from the guide's own button handler
        // through onClose, and the guide must survive until that handler returns.
        guide_->deleteLater();
        guide_ = nullptr;
    }
    refreshPage();
}

void SetupWizardView::refreshPage() {
    switch (model_->step()) {
    case Step::prepare:
    // Both early steps share the connect page, or the guide while it is shown. guideShown_
    // survives a move to setUp, so the guide returns if the step goes back.
    case Step::plugIn: pages_->setCurrentWidget(guideShown_ ? guidePage_ : connectPage_); break;
    case Step::setUp: pages_->setCurrentWidget(setUpPage_); break;
    case Step::done: pages_->setCurrentWidget(donePage_); break;
    }
    // Focus goes to the finish button so Return and Space act on it at once.
    if (pages_->currentWidget() == donePage_) finishButton_->setFocus();
}

// Relies on the Cable values matching the card order 0 to 2 set up in makeConnectPage.
void SetupWizardView::refreshCable() { cableCards_->setCurrentIndex(static_cast<int>(model_->cable())); }

void SetupWizardView::refreshNotifications() {
    using N = SetupModel::Notifications;
    switch (model_->notifications()) {
    case N::authorized:
        SetupSymbols::set(notificationSymbol_, QStringLiteral("bell.badge.fill"), 16, SetupSymbols::green());
        notificationText_->setText(L10n(QStringLiteral("Desktop notification banners enabled.")));
        // Authorized and denied hide Allow Banners; only notDetermined shows it.
        notificationButton_->hide();
        break;
    case N::denied:
        // No settings page grants it here: a notification service has to run.
        SetupSymbols::set(notificationSymbol_, QStringLiteral("exclamationmark.circle.fill"), 16, SetupSymbols::orange());
        notificationText_->setText(L10n(QStringLiteral("Desktop banners blocked: no notification service is running.")));
        notificationButton_->hide();
        break;
    case N::notDetermined:
        SetupSymbols::set(notificationSymbol_, QStringLiteral("bell.badge"), 16, SetupSymbols::accent(this));
        notificationText_->setText(L10n(QStringLiteral("Enable banners to see phone calls & texts.")));
        notificationButton_->show();
        break;
    }
}

void SetupWizardView::fillRows(QVBoxLayout* layout, bool summary) {
    // Every refresh rebuilds the rows from scratch, deleting the old row widgets and spinners.
    clear(layout);
    // A layout with no parent widget yet would leave rows unowned, so they fall back to
    // setUpPage_.
    QWidget* owner = layout->parentWidget() ? layout->parentWidget() : setUpPage_;
    for (const SetupModel::TaskRow& row : model_->rows()) {
        auto* line = new QWidget(owner);
        line->setObjectName(QStringLiteral("row_") + row.id);
        // The state kind is stored as an int property on the row, next to the object name row_
        // plus the row id.
        line->setProperty("state", static_cast<int>(row.state.kind));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(summary ? 8 : 10);
        QWidget* symbol = nullptr;
        switch (row.state.kind) {
        case Kind::pending:
            symbol = SetupSymbols::label(QStringLiteral("circle"), 16, SetupSymbols::label(this, 0.35), line);
            break;
        case Kind::running: symbol = new BusySpinner(16, line); break;
        case Kind::done:
            symbol = SetupSymbols::label(QStringLiteral("checkmark.circle.fill"), 16, SetupSymbols::green(), line);
            break;
        case Kind::skipped:
            symbol = SetupSymbols::label(QStringLiteral("exclamationmark.circle.fill"), 16, SetupSymbols::orange(), line);
            break;
        case Kind::failed:
            symbol = SetupSymbols::label(QStringLiteral("xmark.circle.fill"), 16, SetupSymbols::red(), line);
            break;
        }
        symbol->setObjectName(QStringLiteral("stateSymbol"));
        h->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* title = new QLabel(row.title, line);
        title->setObjectName(QStringLiteral("rowTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        texts->addWidget(title);
        // Only skipped and failed rows get a reason line. It is plain text so model text is never
        // read as markup.
        if (row.state.kind == Kind::skipped || row.state.kind == Kind::failed) {
            auto* reason = wrapped(row.state.reason, line, 0.85, true);
            reason->setObjectName(QStringLiteral("rowReason"));
            reason->setTextFormat(Qt::PlainText);
            texts->addWidget(reason);
        }
        h->addLayout(texts, 1);
        layout->addWidget(line);
    }
}

void SetupWizardView::refreshRows() {
    // An empty phone name falls back to a translated "your phone". The title label is plain text,
    // so a reported model name shows as is.
    const QString name = model_->phoneName().isEmpty() ? L10n(QStringLiteral("your phone")) : model_->phoneName();
    setUpTitle_->setText(L10n(QStringLiteral("Setting up %1")).arg(name));
    fillRows(setUpRows_, false);
}

void SetupWizardView::refreshDone() {
    bool failed = false;
    // One failed row is enough to switch the badge and title to the orange "Almost There".
    for (const SetupModel::TaskRow& row : model_->rows()) failed = failed || row.state.kind == Kind::failed;
    static_cast<ResultBadge*>(resultSymbol_)
        ->show(failed ? QStringLiteral("exclamationmark.triangle.fill") : QStringLiteral("checkmark.seal.fill"),
               failed ? SetupSymbols::orange() : SetupSymbols::green());
    resultTitle_->setText(failed ? L10n(QStringLiteral("Almost There")) : L10n(QStringLiteral("You're All Set!")));
    resultText_->setText(MarkupText::toRichText(
        model_->wifiAddress() ? L10n(QStringLiteral("🎉 Your phone is connected over Wi-Fi. **You can unplug the cable now**."))
                              : L10n(QStringLiteral("Your phone is connected via cable. Wi-Fi setup had an issue, but "
                                                    "you can mirror over USB."))));
    fillRows(summaryRows_, true);
    notificationAccess_->setVisible(model_->needsNotificationToggle());
    // finish asks SetupRules::finishingTarget the same question, so the button label and what the
    // click does stay in step.
    const bool mirrors = SetupRules::finishingTarget(model_->finalDeviceSerial(), model_->wifiAddress()).has_value();
    finishButton_->setText(mirrors ? L10n(QStringLiteral("Start Mirroring Wirelessly")) : L10n(QStringLiteral("Finish")));
    finishButton_->setIcon(mirrors ? QIcon(SetupSymbols::pixmap(QStringLiteral("play.fill"), 14,
                                                                palette().color(QPalette::ButtonText)))
                                   : QIcon());
}

void SetupWizardView::finish() {
    const std::optional<QString> target =
        SetupRules::finishingTarget(model_->finalDeviceSerial(), model_->wifiAddress());
    // The target and the hook are read into locals before close(), so nothing after it reads the
    // closing window's members.
    const auto startMirror = hooks_.startMirror;
    window()->close();
    // Without a target or a mirror hook, finishing only closes the window.
    if (!target || !startMirror) return;
    // A minimal Device: only the id from finishingTarget, an unknown transport and an online state
    // are set before the hook receives it.
    Device device;
    device.id = *target;
    device.transport = Device::Transport::unknown;
    device.state = Device::State::online;
    startMirror(device);
}

} // namespace veltrane
