/*
 * Builds the Advanced settings pane. It holds a custom adb path field, saved on every edit, with a
 * note on whether the path is usable. Two tool buttons run asynchronous actions and report in a
 * result line, and a third button copies a diagnostics report. Button labels, icons and enabled
 * states are all set in refresh from the flags restarting_, cleaning_ and copied_, so every change
 * of state is followed by a refresh call. runTool serves both tools and writes through the flag it
 * is handed.
 */
#include "Veltrane/Gui/Settings/AdvancedSettings.h"

#include "Veltrane/Gui/Common/ShownText.h"

#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/Gui/Settings/FormParts.h"

#include "Veltrane/Gui/Settings/SettingsView.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"
#include "Veltrane/Core/Common/ResourceLocator.h"
#include "Veltrane/Core/Common/SymbolIcon.h"

#include "SharedModels/Clock.h"
#include "SharedModels/DetachedTask.h"
#include "SharedModels/ErrorDescription.h"
#include "SharedModels/UserDefaults.h"

#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

namespace veltrane {

using namespace std::chrono_literals;

namespace {

// A hidden monospace line at 0.85 of the default size, for one tool's outcome; showResult fills it
// in and shows it.
QLabel* resultLine(QWidget* parent, const char* name) {
    auto* line = new QLabel(parent);
    line->setObjectName(QString::fromLatin1(name));
    QFont mono(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    mono.setPointSizeF(line->font().pointSizeF() * 0.85);
    line->setFont(mono);
    line->setWordWrap(true);
    line->setContentsMargins(0, 2, 0, 0);
    line->hide();
    return line;
}

} // namespace

void AdvancedSettings::install(Actions actions) {
    // Each time the pane is asked for, a new page is built on the standard defaults and the system
    // clock, with its own copy of the actions.
    SettingsPanes::setMaker(QStringLiteral("Advanced"), [actions] {
        return new AdvancedSettings(UserDefaults::standard(), actions, Clock::system());
    });
}

void AdvancedSettings::showResult(QLabel* line, const QString& text) {
    line->setText(text);
    // The colour follows the prefix runTool adds: text starting with the check mark takes the
    // success colour, and anything else takes the failure colour.
    line->setStyleSheet(text.startsWith(QStringLiteral("\u2705")) ? QStringLiteral("color: #2e9d4a;")
                                                                   : QStringLiteral("color: #d0342c;"));
    line->setVisible(!text.isEmpty());
}

AdvancedSettings::AdvancedSettings(UserDefaults& defaults, Actions actions, Clock& clock, QWidget* parent)
    : QWidget(parent), defaults_(defaults), actions_(std::move(actions)), clock_(clock) {
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(16, 12, 16, 12);
    form->setSpacing(12);

    QVBoxLayout* custom = settingsSection(form, L10n(QStringLiteral("Custom ADB")), this, 6);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(L10n(QStringLiteral("Custom adb path")), this));
    auto* path = new QLineEdit(this);
    path->setObjectName(AppPreferences::adbPath.key);
    path->setPlaceholderText(L10n(QStringLiteral("Leave empty to find adb automatically")));
    path->setText(defaults_.value(AppPreferences::adbPath));
    row->addWidget(path, 1);
    custom->addLayout(row);
    adbPathNote_ = settingsCaption(QString(), this);
    adbPathNote_->setObjectName(QStringLiteral("adbPathNote"));
    custom->addWidget(adbPathNote_);
    // Every keystroke is stored and checked at once, with no separate save step.
    connect(path, &QLineEdit::textChanged, this, [this](const QString& text) {
        defaults_.setValue(AppPreferences::adbPath, text);
        showAdbPathNote(text);
    });
    // Shows the note for the stored value as soon as the page opens.
    showAdbPathNote(path->text());

    QVBoxLayout* server = settingsSection(form, L10n(QStringLiteral("ADB Server Management")), this, 6);
    restartButton_ = new QPushButton(this);
    restartButton_->setObjectName(QStringLiteral("restart"));
    server->addWidget(restartButton_, 0, Qt::AlignLeft);
    restartResult_ = resultLine(this, "restartResult");
    server->addWidget(restartResult_);
    server->addWidget(settingsCaption(L10n(QStringLiteral("Kills conflicting background ADB daemons (e.g. from Android Studio or VS "
                                                  "Code) and starts the adb server Lumrick Mirror uses again.")),
                              this));
    // The coroutine is handed to detach, so the click handler returns while the restart runs. The
    // busy flag set in runTool keeps out a second click.
    connect(restartButton_, &QPushButton::clicked, this, [this] { detach(restart()); });

    QVBoxLayout* tools = settingsSection(form, L10n(QStringLiteral("Troubleshooting & Diagnostics")), this, 10);
    cleanButton_ = new QPushButton(this);
    cleanButton_->setObjectName(QStringLiteral("clean"));
    tools->addWidget(cleanButton_, 0, Qt::AlignLeft);
    connect(cleanButton_, &QPushButton::clicked, this, [this] { detach(cleanUp()); });
    cleanResult_ = resultLine(this, "cleanResult");
    tools->addWidget(cleanResult_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    tools->addWidget(divider);
    copyButton_ = new QPushButton(this);
    copyButton_->setObjectName(QStringLiteral("copy"));
    tools->addWidget(copyButton_, 0, Qt::AlignLeft);
    tools->addWidget(settingsCaption(L10n(QStringLiteral("Creates a privacy-sanitized diagnostic snapshot of connection states, "
                                                 "display dimensions, and ADB logs ready to paste into support tickets.")),
                             this));
    connect(copyButton_, &QPushButton::clicked, this, &AdvancedSettings::copy);
    form->addStretch(1);
    // The buttons were created without text; this first refresh gives them their labels, icons and
    // enabled states.
    refresh();
}

void AdvancedSettings::showAdbPathNote(const QString& path) {
    // The locator takes a custom adb only when the path names an executable
    // file; anything else is stored but not used, and the pane says so.
    QString note;
    // The check runs on the trimmed path, so blank or spaces-only input shows no note.
    if (!path.trimmed().isEmpty()) {
        note = ResourceLocator::isUsableAdbPath(path.trimmed())
                   ? L10n(QStringLiteral("This adb is used from the next start of the program."))
                   : L10n(QStringLiteral("Not used: this path does not name an executable file."));
    }
    adbPathNote_->setText(note);
    adbPathNote_->setVisible(!note.isEmpty());
}

void AdvancedSettings::refresh() {
    restartButton_->setEnabled(!restarting_);
    // Only this label contains an ampersand, which a button would take as a shortcut marker, and
    // it alone goes through mnemonicFree.
    restartButton_->setText(restarting_ ? L10n(QStringLiteral("Restarting ADB\u2026"))
                                        : mnemonicFree(L10n(QStringLiteral("Restart ADB Server & Clean Ports"))));
    restartButton_->setIcon(SymbolIcon::icon(restarting_ ? QStringLiteral("arrow.triangle.2.circlepath")
                                                         : QStringLiteral("arrow.clockwise")));
    cleanButton_->setEnabled(!cleaning_);
    cleanButton_->setText(cleaning_ ? L10n(QStringLiteral("Cleaning\u2026"))
                                    : L10n(QStringLiteral("Clean up old helper files on devices")));
    cleanButton_->setIcon(SymbolIcon::icon(cleaning_ ? QStringLiteral("arrow.triangle.2.circlepath")
                                                     : QStringLiteral("trash")));
    copyButton_->setText(copied_ ? L10n(QStringLiteral("Report Copied to Clipboard!"))
                                 : L10n(QStringLiteral("Copy Diagnostics Report for Support")));
    copyButton_->setIcon(SymbolIcon::icon(copied_ ? QStringLiteral("checkmark.circle.fill")
                                                  : QStringLiteral("doc.on.clipboard")));
    copyButton_->setStyleSheet(copied_ ? QStringLiteral("QPushButton { background: #2e9d4a; color: white; padding: 4px 10px; }")
                                       : QStringLiteral("QPushButton { background: palette(highlight); color: "
                                                        "palette(highlighted-text); padding: 4px 10px; }"));
    // When no copy action was given, the copy button stays disabled with a tooltip, so copy()
    // cannot be reached by a click.
    if (!actions_.copyDiagnostics) {
        copyButton_->setEnabled(false);
        copyButton_->setToolTip(L10n(QStringLiteral("The support report is not available in this build")));
    }
}

QCoro::Task<void> AdvancedSettings::restart() {
    co_await runTool(restarting_, restartResult_, actions_.restartAdbServer,
                     L10n(QStringLiteral("ADB server restarted cleanly and devices refreshed.")));
}

QCoro::Task<void> AdvancedSettings::cleanUp() {
    co_await runTool(cleaning_, cleanResult_, actions_.cleanupScrcpyServers,
                     L10n(QStringLiteral("Cleaned up old helper files from all connected devices.")));
}

// `busy` refers to restarting_ or cleaning_, so restart and cleanup each block only their own
// button and can run side by side.
QCoro::Task<void> AdvancedSettings::runTool(bool& busy, QLabel* result, std::function<QCoro::Task<void>()> action,
                                            QString doneText) {
    // A call while the same tool is still running returns without touching the result line.
    if (busy) co_return;
    QPointer<AdvancedSettings> self(this);
    showResult(result, QString());
    busy = true;
    refresh();
    QString text;
    try {
        // An empty action throws std::bad_function_call here, which lands in the catch and is
        // shown as a failure.
        co_await action();
        text = QStringLiteral("\u2705 ") + doneText;
    } catch (...) {
        // This gives the cross mark followed by the translated "Failed: " and the error's
        // description.
        text = QStringLiteral("\u274C ") +
               L10n(QStringLiteral("%1: %2")).arg(L10n(QStringLiteral("Failed")), errorDescription(std::current_exception()));
    }
    // `busy` and `result` belong to this page: untouched once it is gone.
    if (!self) co_return;
    showResult(result, text);
    busy = false;
    // Clearing the flag and refreshing re-enables the button and restores its normal label.
    refresh();
}

void AdvancedSettings::copy() {
    // The label switches before the copy starts, whether or not the copy later succeeds.
    copied_ = true;
    refresh();
    if (actions_.copyDiagnostics) detach(actions_.copyDiagnostics());
    // Each press turns the label back 3.0 s after itself.
    QPointer<AdvancedSettings> self(this);
    // Presses at 0 s and 2 s turn the label back at 3 s, by the first timer; the second timer, at
    // 5 s, only refreshes again. The guarded pointer makes a timer that fires after the page is
    // gone do nothing.
    clock_.singleShot(3s, this, [self] {
        if (!self) return;
        self->copied_ = false;
        self->refresh();
    });
}

} // namespace veltrane
