/*
 * Builds the "Pairing Code" tab: a stacked area that shows either a searching line or the list of
 * pairing candidates from the host's wireless browser, a code field, and a "Pair & Connect"
 * button. The chosen candidate is kept as an id in selection_ rather than as a list row. That lets
 * refreshList rebuild the list from the browser on every endpoint or error change and reselect the
 * row with that id. Pressing the button looks the id up among the current candidates and hands
 * that endpoint and the typed code to the pairing flow, detached.
 */
#include "Veltrane/Gui/Setup/PairingCodePane.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "DeviceDiscovery/WirelessBrowser.h"
#include "SharedModels/DetachedTask.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Setup/PairingFlows.h"
#include "Veltrane/Core/Setup/PairingRules.h"
#include "Veltrane/Gui/Setup/BusySpinner.h"
#include "Veltrane/Gui/Setup/PairingStepRow.h"
#include "Veltrane/Gui/Setup/PairingPaneHost.h"
#include "Veltrane/Gui/Setup/SetupSymbols.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veltrane {

PairingCodePane::PairingCodePane(PairingPaneHost& window) : QWidget(&window), window_(window) {
    setObjectName(QStringLiteral("pairingCodePane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(PairingStepRow::make(1, L10n(QStringLiteral("On Android: **Pair device with pairing code**.")), this));
    column->addWidget(
        PairingStepRow::make(2, L10n(QStringLiteral("Pick the device below, type the 6-digit code shown on it.")), this));

    // Page 0 is the searching line and page 1 the list. refreshList picks between them by index,
    // so the order of the two addWidget calls below matters.
    listArea_ = new QStackedWidget(this);
    auto* searching = new QWidget(listArea_);
    searching->setObjectName(QStringLiteral("searching"));
    searching->setMinimumHeight(100);
    auto* searchingBox = new QVBoxLayout(searching);
    searchingBox->setSpacing(6);
    searchingBox->addStretch(1);
    searchingSpinner_ = new BusySpinner(20, searching);
    searchingSpinner_->setObjectName(QStringLiteral("searchingSpinner"));
    searchingBox->addWidget(searchingSpinner_, 0, Qt::AlignHCenter);
    searchingText_ = new QLabel(searching);
    searchingText_->setObjectName(QStringLiteral("searchingText"));
    searchingText_->setForegroundRole(QPalette::PlaceholderText);
    searchingBox->addWidget(searchingText_, 0, Qt::AlignHCenter);
    searchingBox->addStretch(1);
    list_ = new QListWidget(listArea_);
    list_->setObjectName(QStringLiteral("candidates"));
    list_->setMinimumHeight(120);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    listArea_->addWidget(searching);
    listArea_->addWidget(list_);
    column->addWidget(listArea_, 1);

    auto* entry = new QHBoxLayout;
    code_ = new QLineEdit(this);
    code_->setObjectName(QStringLiteral("code"));
    code_->setPlaceholderText(QStringLiteral("123456"));
    code_->setFixedWidth(140);
    code_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // "&" would mark a shortcut key in a button.
    button_ = new QPushButton(mnemonicFree(L10n(QStringLiteral("Pair & Connect"))), this);
    button_->setObjectName(QStringLiteral("defaultButton"));
    button_->setAutoDefault(false);
    entry->addWidget(code_);
    entry->addWidget(button_);
    entry->addStretch(1);
    column->addLayout(entry);

    connect(code_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString kept = PairingRules::digitsOnly(text, PairingRules::codeLength);
        if (kept != text) code_->setText(kept);
        refreshButton();
    });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = list_->selectedItems();
        // An empty selection leaves selection_ as it was; only a newly selected row replaces it.
        if (!chosen.isEmpty()) selection_ = chosen.first()->data(Qt::UserRole).toString();
        refreshButton();
    });
    connect(button_, &QPushButton::clicked, this, &PairingCodePane::pair);
    connect(&window_, &PairingPaneHost::workingChanged, this, &PairingCodePane::refreshButton);
    // On each endpoint change the rules decide which selection survives, and only then is the list
    // rebuilt.
    connect(&window_.browser(), &WirelessBrowser::endpointsChanged, this, [this] {
        // Not on the first showing: only a change picks a lone candidate.
        selection_ = PairingRules::keptSelection(selection_, window_.browser().pairingCandidates());
        refreshList();
    });
    // Under the window's banner that says no search is possible, nothing spins.
    connect(&window_.browser(), &WirelessBrowser::lastErrorChanged, this, &PairingCodePane::refreshList);
    // The first fill, with no selection yet.
    refreshList();
}

QString PairingCodePane::code() const { return code_->text(); }

// The id is kept even if no current candidate has it; such an id selects no row until a candidate
// with that id appears.
void PairingCodePane::select(const std::optional<QString>& id) {
    selection_ = id;
    refreshList();
}

void PairingCodePane::refreshList() {
    const QList<WirelessEndpoint> candidates = window_.browser().pairingCandidates();
    // With no candidates the searching page shows, whatever the browser's error.
    listArea_->setCurrentIndex(candidates.isEmpty() ? 0 : 1);
    const bool impossible = PairingRules::browsingImpossible(window_.browser().lastError());
    searchingSpinner_->setVisible(!impossible);
    searchingText_->setText(impossible ? L10n(QStringLiteral("No search is possible")) : L10n(QStringLiteral("Searching for devices…")));
    // Blocking signals keeps the clear and the reselection below from running the selection
    // handler for every row during the rebuild.
    const QSignalBlocker blocker(list_);
    list_->clear();
    bool selected = false;
    for (const WirelessEndpoint& candidate : candidates) {
        auto* item = new QListWidgetItem(list_);
        item->setData(Qt::UserRole, candidate.id);
        // Each candidate is a custom widget set into its item. The item's size hint is copied from
        // that widget so the list gives the row its full height.
        auto* row = new QWidget(list_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(6, 4, 6, 4);
        line->addWidget(SetupSymbols::label(QStringLiteral("iphone.gen3"), 18, SetupSymbols::accent(this), row));
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        auto* name = new QLabel(candidate.serviceName, row);
        name->setTextFormat(Qt::PlainText);
        auto* address = new QLabel(candidate.host + QLatin1Char(':') + QString::number(candidate.port), row);
        address->setTextFormat(Qt::PlainText);
        address->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        address->setForegroundRole(QPalette::PlaceholderText);
        names->addWidget(name);
        names->addWidget(address);
        line->addLayout(names, 1);
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
        // Duplicate ids: the first of them carries the selection.
        if (!selected && selection_ && candidate.id == *selection_) {
            item->setSelected(true);
            selected = true;
        }
    }
    // The rebuild may have changed which row is selected, so the button state is recomputed from
    // it.
    refreshButton();
}

void PairingCodePane::refreshButton() {
    button_->setEnabled(PairingRules::canPair(selection_, code_->text(), window_.working()));
}

void PairingCodePane::pair() {
    // Nothing happens without a selection, or when the selected id is no longer among the
    // browser's current candidates.
    if (!selection_) return;
    std::optional<WirelessEndpoint> candidate;
    for (const WirelessEndpoint& endpoint : window_.browser().pairingCandidates())
        if (endpoint.id == *selection_) {
            candidate = endpoint;
            break;
        }
    if (!candidate) return;
    // The endpoint found at this moment and the code as typed go to the flow, which runs detached
    // from the pane.
    detach(PairingFlows::codePair(window_.flowContext(), *candidate, code_->text()));
}

} // namespace veltrane
