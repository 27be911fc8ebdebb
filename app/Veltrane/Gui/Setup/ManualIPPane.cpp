/*
 * Builds the "Manual IP" tab: two numbered instructions, an address row of host and port fields, a
 * code row, and one button. The button's title and enabled state are recomputed after every user
 * edit, every change of the host window's busy flag, and once at the end of construction. As the
 * user types, port and code are cut down by the digit rules to their own lengths, while the host
 * is left as typed. Pressing the button parses the port and hands host, port and code to the
 * manual pairing flow as a detached coroutine, which may clear the code afterwards.
 */
#include "Veltrane/Gui/Setup/ManualIPPane.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "SharedModels/DetachedTask.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Setup/PairingFlows.h"
#include "Veltrane/Core/Setup/PairingRules.h"
#include "Veltrane/Gui/Setup/PairingStepRow.h"
#include "Veltrane/Gui/Setup/PairingPaneHost.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

// A secondary-coloured label at 85% of its font's point size. A width of 0 leaves the width to the
// layout. A positive width fixes it, as with the 40-wide "IP" and "Code" captions that keep the
// two rows aligned.
QLabel* caption(const QString& text, QWidget* parent, int width = 0) {
    auto* label = new QLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    if (width > 0) label->setFixedWidth(width);
    return label;
}

} // namespace

// The pane is a child of its host window and keeps a reference to it, so the host must outlive the
// pane. Every field is created before refreshButton first runs at the end of the constructor.
ManualIPPane::ManualIPPane(PairingPaneHost& window) : QWidget(&window), window_(window) {
    setObjectName(QStringLiteral("manualIPPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(PairingStepRow::make(
        1,
        L10n(QStringLiteral("On Android: **Wireless debugging → Pair device with pairing code**. Read off the IP, port, "
                            "and 6-digit code.")),
        this));
    column->addWidget(PairingStepRow::make(
        2, L10n(QStringLiteral("Type them here — leave code blank if you've already paired this device once.")), this));

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto* fields = new QVBoxLayout;
    fields->setSpacing(10);
    auto* addressRow = new QHBoxLayout;
    addressRow->setSpacing(4);
    addressRow->addWidget(caption(L10n(QStringLiteral("IP")), this, 40));
    host_ = new QLineEdit(this);
    host_->setObjectName(QStringLiteral("host"));
    host_->setPlaceholderText(QStringLiteral("192.168.1.42"));
    addressRow->addWidget(host_, 1);
    auto* colon = new QLabel(QStringLiteral(":"), this);
    colon->setForegroundRole(QPalette::PlaceholderText);
    addressRow->addWidget(colon);
    port_ = new QLineEdit(this);
    port_->setObjectName(QStringLiteral("port"));
    port_->setPlaceholderText(L10n(QStringLiteral("port")));
    port_->setFixedWidth(90);
    port_->setFont(fixed);
    addressRow->addWidget(port_);
    fields->addLayout(addressRow);
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(4);
    codeRow->addWidget(caption(L10n(QStringLiteral("Code")), this, 40));
    code_ = new QLineEdit(this);
    code_->setObjectName(QStringLiteral("pairCode"));
    code_->setPlaceholderText(L10n(QStringLiteral("123456 (optional)")));
    code_->setFixedWidth(180);
    code_->setFont(fixed);
    codeRow->addWidget(code_);
    codeRow->addWidget(caption(L10n(QStringLiteral("required for first-time pairing")), this));
    codeRow->addStretch(1);
    fields->addLayout(codeRow);
    column->addLayout(fields);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    button_ = new QPushButton(this);
    button_->setObjectName(QStringLiteral("defaultButton"));
    button_->setAutoDefault(false);
    buttons->addWidget(button_);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(host_, &QLineEdit::textEdited, this, &ManualIPPane::refreshButton);
    // The port and code fields share one handler, each with its own length limit from the rules.
    // textEdited fires only for user edits, so the setText inside the handler does not re-enter
    // it.
    for (auto [field, limit] : {std::pair{port_, PairingRules::portLength}, std::pair{code_, PairingRules::codeLength}}) {
        // Structured bindings cannot be captured by a lambda before C++20, hence the plain copies.
        QLineEdit* edit = field;
        const int length = limit;
        connect(edit, &QLineEdit::textEdited, this, [this, edit, length](const QString& text) {
            const QString kept = PairingRules::digitsOnly(text, length);
            // The field is rewritten only when digitsOnly returned something other than what was
            // typed, so an unchanged field is left untouched.
            if (kept != text) edit->setText(kept);
            refreshButton();
        });
    }
    connect(button_, &QPushButton::clicked, this, &ManualIPPane::go);
    // Refreshing on the host's busy flag turns the button off while any flow runs and back on when
    // it ends.
    connect(&window_, &PairingPaneHost::workingChanged, this, &ManualIPPane::refreshButton);
    refreshButton();
}

void ManualIPPane::refreshButton() {
    // "&" would mark a shortcut key in a button.
    button_->setText(mnemonicFree(PairingRules::goTitle(code_->text())));
    button_->setEnabled(PairingRules::canGo(host_->text(), port_->text(), code_->text(), window_.working()));
}

// The port is parsed again because go is public and can be called without the button. A text that
// yields no port only sets an error status and starts nothing.
void ManualIPPane::go() {
    const std::optional<qint64> port = PairingRules::port(port_->text());
    if (!port) {
        window_.setStatus(L10n(QStringLiteral("Port must be a number.")), true, false);
        return;
    }
    // The coroutine takes host, port, code and context as by-value parameters, so they are copied
    // into its frame before the fields can change. The pane itself is held only as a QPointer,
    // which goes null if the window replaces this pane while the flow runs.
    detach([](QPointer<ManualIPPane> self, PairingFlows::Context context, QString host, qint64 port,
              QString code) -> QCoro::Task<void> {
        // manualGo's result says whether the code field should be emptied.
        const bool clearCode = co_await PairingFlows::manualGo(std::move(context), host, port, code);
        // Paired, but the connect service was not found: the user types the connect port next, without a code.
        if (clearCode && self) {
            self->code_->clear();
            // clear() does not emit textEdited, so the button title and enabled state have to be
            // refreshed by hand.
            self->refreshButton();
        }
    }(this, window_.flowContext(), host_->text(), *port, code_->text()));
}

} // namespace veltrane
