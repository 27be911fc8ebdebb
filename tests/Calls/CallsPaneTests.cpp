/*
 * Tests the Calls settings pane as a person uses it: each test builds a CallsPaneBackend over a
 * CallRig's call manager, hands it to a CallsSettings pane, and either clicks the pane's buttons
 * and checks what the rig's call manager recorded, or lays the pane out and checks the screen for
 * faults. The first test covers simulating an incoming call, dialing through the online phone, and
 * the pane built with no phone online. The second test repeats the layout check for every offered
 * language and four hands-free states, and then for the quick dialer in its own window.
 */
#include "CallFakes.h"

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Calls/CallPreferences.h"
#include "Veltrane/Gui/Settings/CallsSettings.h"
#include "Veltrane/Gui/Settings/SettingsView.h"
#include "Veltrane/Gui/Calls/CallWindows.h"
#include "Veltrane/Gui/Calls/QuickDialerView.h"
#include "TestSupport/ShownTexts.h"
#include "Veltrane/Core/Calls/CallsPaneBackend.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace veltrane;
using namespace veltrane::test;

TEST(CallsPane, TheCallsPaneDialsAndSimulatesThroughTheCallManagerAndSaysTheLinkIsMissing) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    // Sets the auto-speakerphone preference to false in the fresh defaults file, so the dial below
    // runs with a known value rather than whatever default the key has.
    defaults.set(CallPreferences::autoSpeakerphone.key, false);
    CallRig rig;
    bool online = true;
    // The predicate captures online by reference, so setting online to false later changes what
    // this same backend reports without rebuilding it.
    CallsPaneBackend backend(*rig.manager, [&online] { return online; });
    CallsSettings pane(defaults, &backend);
    pane.show();

    auto* status = pane.findChild<QLabel*>(QStringLiteral("handsFreeText"));
    ASSERT_NE(status, nullptr);
    // The backend was given no hands-free controller, so the pane's status line shows the
    // backend's handsFreeMissing text.
    EXPECT_EQ(status->text(), CallsPaneBackend::handsFreeMissing);

    auto* incoming = pane.findChild<QPushButton*>(QStringLiteral("simulateIncoming"));
    ASSERT_NE(incoming, nullptr);
    ASSERT_TRUE(incoming->isEnabled());
    QTest::mouseClick(incoming, Qt::LeftButton);
    EXPECT_TRUE(rig.manager->isSimulated());
    EXPECT_EQ(rig.model().name(), CallsSettings::sampleCaller);
    EXPECT_EQ(rig.model().phase(), CallModel::Phase::ringing);
    ASSERT_NE(rig.panel(), nullptr);
    // Empties the rig's record of commands so the dial below is checked against only the commands
    // it produces.
    rig.take();

    auto* number = pane.findChild<QLineEdit*>(QStringLiteral("number"));
    auto* call = pane.findChild<QPushButton*>(QStringLiteral("call"));
    ASSERT_NE(number, nullptr);
    ASSERT_NE(call, nullptr);
    // The typed number holds a space; the expected command carries tel:080012, so the space is
    // dropped before the dial reaches the phone.
    QTest::keyClicks(number, QStringLiteral("0800 12"));
    QTest::mouseClick(call, Qt::LeftButton);
    // A real dial takes the call manager out of the simulated mode the button above put it in.
    EXPECT_FALSE(rig.manager->isSimulated());
    EXPECT_EQ(rig.take(), (QStringList{QStringLiteral("adb -s phone-1 shell am start -a android.intent.action.CALL -d 'tel:080012'"),
                                       QStringLiteral("audio start phone-1")}));

    // A new pane is built because the check is about what a pane lays out when it is made while no
    // phone is online.
    online = false;
    CallsSettings offline(defaults, &backend);
    EXPECT_EQ(offline.findChild<QLineEdit*>(QStringLiteral("number")), nullptr); // no phone, no dial row
}

namespace {

// The pane's link to the computer's hands-free calls in one of the states a
// person meets, with a phone online to dial.
class StandInCalls final : public CallsBackend {
public:
    // Every action is a no-op; only state() and connectBlocked() carry information, which is all
    // the layout check needs from a backend.
    explicit StandInCalls(HandsFreeState shown) : shown_(std::move(shown)) {}
    HandsFreeState state() const override { return shown_; }
    void connectHandsFree() override {}
    void disconnectHandsFree() override {}
    void refresh(const QStringList&) override {}
    void refreshBluetoothCalls() override {}
    void requestMicrophoneAccess() override {}
    void openBluetoothSettings() override {}
    bool hasOnlinePhone() const override { return true; }
    void dial(const QString&, bool) override {}
    void simulate(const QString&, const QString&, bool) override {}
    // Only a failed state blocks Connect, and then its own text is the reason shown, as
    // CallsPaneBackend is checked to do in the hands-free tests.
    std::optional<QString> connectBlocked() const override {
        if (shown_.kind == HandsFreeState::Kind::failed) return shown_.text;
        return std::nullopt;
    }

private:
    HandsFreeState shown_;
};

} // namespace

// The Calls pane as the Settings window shows it, with a phone to dial and a
// call simulated, in each state of the hands-free link (the longest: no
// system bus), and the dialer, in every offered language: whole.
TEST(CallsPane, EveryLanguageShowsThePaneAndTheDialerWhole) {
    // The whole fixture is rebuilt for each language so no widget or defaults file made under one
    // language is measured under the next.
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        QTemporaryDir dir;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
        CallRig rig;
        CallsPaneBackend programs(*rig.manager, [] { return true; });
        // The no-bus text is wrapped in L10n so it is translated like the real message, which is
        // the longest state text the pane must fit.
        StandInCalls noBus(HandsFreeState{HandsFreeState::Kind::failed,
                                          L10n(QStringLiteral("Bluetooth hands-free calls need the system bus, which cannot be reached"))});
        StandInCalls paired(HandsFreeState{HandsFreeState::Kind::ready, QStringLiteral("Galaxy S24 Ultra")});
        StandInCalls unpaired(HandsFreeState{HandsFreeState::Kind::needsPairing, QString()});
        for (CallsBackend* backend : std::initializer_list<CallsBackend*>{&programs, &noBus, &paired, &unpaired}) {
            // Clearing before setMaker leaves only this iteration's Calls maker in place; the
            // maker captures backend by reference, which holds because the view is built and
            // measured within the same iteration.
            SettingsPanes::clear();
            SettingsPanes::setMaker(QStringLiteral("Calls"), [&] { return new CallsSettings(defaults, backend); });
            SettingsView view(defaults, nullptr, GeneralSettings::Hooks{});
            view.show();
            // Selects the page whose widget contains the CallsSettings, so the fault check below
            // measures the Calls pane rather than whichever page the view opens on.
            for (int i = 0; i < view.count(); ++i)
                if (view.findChild<CallsSettings*>() && view.widget(i)->isAncestorOf(view.findChild<CallsSettings*>()))
                    view.setCurrentIndex(i);
            // Lets pending layout and paint events run so the widgets have their final geometry
            // before they are measured.
            QApplication::processEvents();
            const QStringList faults = test::faultsOnScreen(*view.currentWidget());
            EXPECT_TRUE(faults.isEmpty()) << code.toStdString() << ", " << backend->state().display().toStdString()
                                             << ": " << faults.join(QStringLiteral("\n")).toStdString();
        }
        // Clears the maker once more so nothing registered in SettingsPanes still refers to this
        // iteration's backends after they go out of scope.
        SettingsPanes::clear();

        // The dialer in its own window, titled "Quick Dialer — Lumrick Mirror".
        CallWindows windows(CallWindows::Makers{.makeDialer = [&](std::function<void()> dismiss) -> QWidget* {
            return new QuickDialerView(QuickDialerView::Environment{.defaults = &defaults}, std::move(dismiss));
        }});
        // showDialer is given no parent, and the check only needs dialerPanel() to exist
        // afterwards.
        windows.showDialer(nullptr);
        ASSERT_NE(windows.dialerPanel(), nullptr);
        QApplication::processEvents();
        const QStringList dialerFaults = test::faultsOnScreen(*windows.dialerPanel());
        EXPECT_EQ(dialerFaults, QStringList()) << code.toStdString() << ", dialer: " << dialerFaults.join(QStringLiteral("\n")).toStdString();
    }
}
