/*
 * Lists the phones the host window reports on USB, one row each with a **Connect over Wi-Fi**
 * button, below two numbered step rows and above a note about the shared network. When the list is
 * empty, a single waiting placeholder takes the rows' place. The rows are rebuilt from scratch on
 * every usbDevicesChanged from the host. Each button follows the host's working state, and a click
 * hands that device's id to the pairing flow.
 */
#include "Veltrane/Gui/Setup/USBPane.h"

#include "SharedModels/DetachedTask.h"
#include "SharedModels/Device.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Gui/Setup/PairingStepRow.h"
#include "Veltrane/Gui/Setup/PairingPaneHost.h"
#include "Veltrane/Gui/Setup/SetupSymbols.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

USBPane::USBPane(PairingPaneHost& window) : QWidget(&window), window_(window) {
    setObjectName(QStringLiteral("usbPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(PairingStepRow::make(
        1, L10n(QStringLiteral("Plug the phone into this computer with USB and allow USB debugging on it.")), this));
    column->addWidget(PairingStepRow::make(
        2, L10n(QStringLiteral("Click **Connect over Wi-Fi**. No pairing code, no QR — then you can unplug.")), this));
    // rows_ sits between the step rows and the note, so each rebuild lands in the same spot in the
    // column.
    rows_ = new QVBoxLayout;
    rows_->setSpacing(8);
    column->addLayout(rows_);
    auto* note = new QLabel(L10n(QStringLiteral("The phone and computer must be on the same Wi-Fi network. Wi-Fi mode "
                                                "lasts until the phone restarts.")),
                            this);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    note->setFont(small);
    column->addWidget(note);
    column->addStretch(1);
    // Connected before the first refresh, so a list change after construction also rebuilds the
    // rows.
    connect(&window_, &PairingPaneHost::usbDevicesChanged, this, &USBPane::refreshRows);
    refreshRows();
}

void USBPane::refreshRows() {
    // takeAt(0) until null empties the layout. Deleting each widget also drops its workingChanged
    // and clicked connections. Spacer items have no widget, and deleting that null is harmless.
    while (QLayoutItem* item = rows_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<Device> devices = window_.usbDevices();
    // No phones: only the placeholder is added, and the loop below is skipped.
    if (devices.isEmpty()) {
        auto* waiting = new QWidget(this);
        waiting->setObjectName(QStringLiteral("usbWaiting"));
        waiting->setMinimumHeight(120);
        auto* box = new QVBoxLayout(waiting);
        box->setSpacing(6);
        box->addStretch(1);
        box->addWidget(SetupSymbols::label(QStringLiteral("cable.connector"), 28, SetupSymbols::label(this, 0.6), waiting), 0,
                       Qt::AlignHCenter);
        auto* text = new QLabel(L10n(QStringLiteral("Waiting for a phone on USB…")), waiting);
        text->setForegroundRole(QPalette::PlaceholderText);
        box->addWidget(text, 0, Qt::AlignHCenter);
        box->addStretch(1);
        rows_->addWidget(waiting);
        return;
    }
    for (const Device& device : devices) {
        auto* row = new QFrame(this);
        row->setObjectName(QStringLiteral("usbRow"));
        row->setStyleSheet(QStringLiteral("#usbRow { background: rgba(127, 127, 127, 0.1); border-radius: 8px; }"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(10, 10, 10, 10);
        line->addWidget(SetupSymbols::label(QStringLiteral("iphone.gen3"), 20, SetupSymbols::accent(this), row));
        auto* names = new QVBoxLayout;
        names->setSpacing(0);
        // A device with an empty model shows its id on both lines.
        auto* model = new QLabel(device.model.isEmpty() ? device.id : device.model, row);
        // Plain text, so names reported by the device are never read as rich text.
        model->setTextFormat(Qt::PlainText);
        auto* serial = new QLabel(device.id, row);
        serial->setTextFormat(Qt::PlainText);
        serial->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        serial->setForegroundRole(QPalette::PlaceholderText);
        names->addWidget(model);
        names->addWidget(serial);
        line->addLayout(names, 1);
        auto* button = new QPushButton(L10n(QStringLiteral("Connect over Wi-Fi")), row);
        button->setObjectName(QStringLiteral("connectOverWifi"));
        button->setAutoDefault(false);
        // The button starts from the host's current state and then tracks workingChanged. The
        // connection's context is the button, so it ends when the row is rebuilt.
        button->setEnabled(!window_.working());
        connect(&window_, &PairingPaneHost::workingChanged, button, [button](bool working) { button->setEnabled(!working); });
        // The lambda keeps its own Device copy, so a click acts on the device this row was built
        // for.
        connect(button, &QPushButton::clicked, this, [this, device] { go(device); });
        line->addWidget(button);
        rows_->addWidget(row);
    }
}

// Passes the host's flow context and the device id to PairingFlows::handOver, and hands the result
// to detach, so the pane does not wait on it.
void USBPane::go(const Device& device) { detach(PairingFlows::handOver(window_.flowContext(), device.id)); }

} // namespace veltrane
