// The mirror window against the emulated phone behind the real adb server:
// the test plays the coordinator (window, serial, session, bindControl()) and
// checks what reaches the phone's shell and its mirror server's control log.
#include "MirrorWindowPhoneFixture.h"

#include "MirrorView/FrameRenderer.h"
#include "MirrorEngine/MirrorSession.h"
#include "MirrorEngine/ScreenRecorder.h"
#include "ScrcpyClient/MirrorOptions.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/Common/ActivityToken.h"
#include "Veltrane/Core/Common/linux/FileManagerReveal.h"
#include "Veltrane/Core/Mirror/ClipboardBridge.h"
#include "Veltrane/Gui/Mirror/GalaxyFoldBezelView.h"
#include "Veltrane/Core/Mirror/HIDKeyboard.h"
#include "Veltrane/Gui/Mirror/MirrorEventView.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"
#include "Veltrane/Gui/Mirror/MirrorWindowControls.h"
#include "Veltrane/Gui/Mirror/RecordingBadgeView.h"
#include "Veltrane/Core/Mirror/UHIDKeyboardManager.h"
#include "phone/MirrorServer.h"
#include "ADBKit/PhoneLedger.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace veltrane::test {
namespace {

using namespace std::chrono_literals;

// Stands in for the system's sleep inhibitor: it records each reason it is asked for and hands
// back a plain token, so a test can count how often the window asked and why.
class NoActivities final : public ActivityInhibitor {
public:
    // Each call appends one reason, so the list length equals the number of activities begun; the
    // first test expects exactly one after a bind.
    std::unique_ptr<ActivityToken> beginActivity(const QString& reason) override {
        reasons << reason;
        return std::make_unique<ActivityToken>();
    }
    QStringList reasons;
};

// Fixture that opens one mirror window against the emulated phone and offers short helpers over
// its control log and shell log.
class MirrorWindowEndToEnd : public MirrorWindowPhoneFixture {
protected:
    // Runs the phone fixture's set-up first, since serial, phone and launcher come from it.
    void SetUp() override {
        MirrorWindowPhoneFixture::SetUp();
        // Folder reveals are collected into `revealed` instead of opening a file manager during
        // the test.
        FileManagerReveal::setFolderOpener([this](const QUrl& folder) { revealed << folder; });
        // Removes the stored mirror preferences, including the saved window frames, so no value
        // set by an earlier test or run changes what binding does.
        for (const char* key : {"mirror.autoScreenOff", "mirror.keepAwake", "mirror.clipboardSync", "mirror.audioOutput",
                                "mirror.window.v3.portrait", "mirror.window.v3.inner", "mirror.window.v3.landscape"})
            UserDefaults::standard().remove(QString::fromLatin1(key));
    }
    // The coordinator's part: a window for the phone, its serial, a started
    // session with control, and the binding.
    void open(const QString& name, const std::function<void(MirrorWindowController&)>& prepare = {}) {
        // Runs first, before the serial or session exist, so `prepare` can replace the window's
        // control steps or attach controls before bindControl() uses them.
        window = std::make_unique<MirrorWindowController>(name, clock, activities);
        // The hook sees the window before it has a serial, a session or any binding.
        if (prepare) prepare(*window);
        window->setDeviceSerial(serial);
        startSession();
        // Clears the phone's logs after the session starts, so the control and shell logs hold
        // only what binding and later steps send.
        phone->clearLog();
        // Waits for the whole binding, so each test begins with control set up.
        runTask(window->bindControl());
    }
    // The launcher's session id, used to find this session's run on the mirror server.
    QString scid() const { return launcher->sessionId(); }
    // Waits until the control log has a line that `matches`.
    bool controlHas(const QString& line) {
        // Spins the event loop until the line appears; returns false if it never does, so callers
        // wrap it in ASSERT or EXPECT.
        return processEventsUntil([&] { return control().contains(line); });
    }
    // Every command the emulated phone's shell has received since its log was last cleared.
    QStringList shell() const { return phone->shellCommands(); }

    // A member, so each window the fixture makes reports its activities to the same recorder.
    NoActivities activities;
    QList<QUrl> revealed;
};

// The exact announcement line for the virtual keyboard. The descriptor is hex-encoded from
// HIDKeyboard itself, so the expectation follows any change to it.
const QString uhidCreate = QStringLiteral("uhid-create id=42 vendor=0 product=0 name= descriptor=")
                           + QString::fromLatin1(HIDKeyboard::descriptor().toHex());

// Binding first sends the power message that keeps the panel on, and only after it announces the
// keyboard. On the shell side it reads the stay-awake setting, then writes it, then touches
// rotation. The session is also held as an activity, and the bridge and bezel are set up.
TEST_F(MirrorWindowEndToEnd, BindingHoldsThePhoneAwakeTurnsRotationOffAndAnnouncesTheKeyboard) {
    open(QStringLiteral("Galaxy Z Fold5"));
    ASSERT_TRUE(controlHas(uhidCreate));
    const QStringList lines = control();
    // indexOf gives -1 when the line is missing, which the ASSERT catches before the order is
    // compared.
    const qsizetype power = lines.indexOf(QStringLiteral("set-screen-power-mode mode=2"));
    ASSERT_GE(power, 0) << lines.join('\n').toStdString();
    EXPECT_LT(power, lines.indexOf(uhidCreate));

    // Keep-awake reads and writes, then the rotation.
    const QStringList commands = shell();
    // Index of the first shell command that contains `text`, or -1 when none does.
    const auto firstWith = [&](const char* text) {
        for (qsizetype i = 0; i < commands.size(); ++i)
            if (commands[i].contains(QLatin1String(text))) return i;
        return qsizetype(-1);
    };
    const qsizetype readAwake = firstWith("settings get global stay_on_while_plugged_in");
    const qsizetype writeAwake = firstWith("svc power stayon true");
    const qsizetype rotation = firstWith("accelerometer_rotation");
    ASSERT_GE(readAwake, 0) << commands.join('\n').toStdString();
    // If the write never happened, writeAwake is -1 and this comparison fails as well.
    EXPECT_LT(readAwake, writeAwake);
    EXPECT_LT(writeAwake, rotation);

    EXPECT_TRUE(window->hasActivity());
    EXPECT_EQ(activities.reasons, QStringList{QStringLiteral("Active phone mirroring session")});
    EXPECT_TRUE(window->foldBezel()->isFoldableDevice());
    EXPECT_GT(window->currentDeviceSize().width(), 0);
    EXPECT_NE(window->clipboardBridge(), nullptr);

    // A rebind while restarting sends no power message, and a new keyboard.
    const auto before = control().count(QStringLiteral("set-screen-power-mode mode=2"));
    // A QPointer becomes null if the bridge is deleted, so the check below covers both a deleted
    // bridge and one that is only stopped.
    QPointer<ClipboardBridge> firstBridge = window->clipboardBridge();
    // While restarting, bindControl skips the power message and clears the flag when it is done.
    window->setIsRestarting(true);
    runTask(window->bindControl());
    // The earlier bridge stopped before the new one came: it polls no more.
    EXPECT_TRUE(!firstBridge || !firstBridge->isRunning());
    EXPECT_NE(window->clipboardBridge(), firstBridge.data());
    EXPECT_FALSE(window->isRestarting());
    // The log was not cleared, so the count includes the keyboard from the first bind: two lines
    // means exactly one new keyboard.
    ASSERT_TRUE(processEventsUntil([&] { return control().count(uhidCreate) == 2; }));
    EXPECT_EQ(control().count(QStringLiteral("set-screen-power-mode mode=2")), before);
}

// The hooks in controlSteps run at fixed points in binding and closing, and on a restart some are
// left out.
TEST_F(MirrorWindowEndToEnd, TheControlsStepsRunInTheirPlaces) {
    QStringList steps;
    // Set before open(), so the first bind reads "phone" and passes it to applyAudioOutput.
    UserDefaults::standard().set(QStringLiteral("mirror.audioOutput"), QStringLiteral("phone"));
    open(QStringLiteral("Pixel"), [&](MirrorWindowController& w) {
        // Records whether the virtual keyboard already exists when the watcher starts.
        w.controlSteps.startPhysicalInputWatcher = [&] {
            steps << QStringLiteral("watcher (keyboard %1)").arg(w.uhidKeyboard() ? "made" : "not yet");
        };
        w.controlSteps.applyAudioOutput = [&](const QString& mode) -> QCoro::Task<void> {
            steps << QStringLiteral("audio %1").arg(mode);
            co_return;
        };
        w.controlSteps.stopPhysicalInputWatcher = [&] { steps << QStringLiteral("watcher stopped"); };
        w.controlSteps.resetForcedOpen = [&]() -> QCoro::Task<void> {
            steps << QStringLiteral("forced open reset (keyboard %1)").arg(w.uhidKeyboard() ? "still there" : "gone");
            co_return;
        };
    });
    // Exactly two steps: on a first bind the watcher starts before the keyboard is made and the
    // audio mode follows. Binding runs neither the stop hook nor the reset hook.
    EXPECT_EQ(steps, (QStringList{"watcher (keyboard not yet)", "audio phone"}));
    // A restart: the watcher starts before the new keyboard, and no audio output is applied.
    const UHIDKeyboardManager* first = window->uhidKeyboard().get();
    const UHIDKeyboardManager* atWatcher = nullptr;
    // Replaced after the first bind, so it captures the keyboard pointer that exists when the
    // restart's watcher starts.
    window->controlSteps.startPhysicalInputWatcher = [&] {
        atWatcher = window->uhidKeyboard().get();
        steps << QStringLiteral("watcher again");
    };
    window->setIsRestarting(true);
    runTask(window->bindControl());
    // Only one new step, so a restart does not run applyAudioOutput again.
    EXPECT_EQ(steps.mid(2), QStringList{"watcher again"});
    // The watcher still saw the old keyboard, and the new one replaced it afterwards.
    EXPECT_EQ(atWatcher, first);
    EXPECT_NE(window->uhidKeyboard().get(), first);
    window->close();
    // Closing stops the watcher first and then resets the forced-open state, while the keyboard
    // still exists.
    EXPECT_EQ(steps.mid(3), (QStringList{"watcher stopped", "forced open reset (keyboard still there)"}));
}

// With auto screen-off set, the Fold's window turns the panel off. A window with an emulator's
// name only keeps it on.
TEST_F(MirrorWindowEndToEnd, AutoScreenOffTurnsThePanelOffExceptOnEmulators) {
    UserDefaults::standard().set(QStringLiteral("mirror.autoScreenOff"), true);
    open(QStringLiteral("Galaxy Z Fold5"));
    EXPECT_TRUE(controlHas(QStringLiteral("set-screen-power-mode mode=0")));
    EXPECT_TRUE(window->isScreenOff());
    // The first window is closed, its closing awaited and the controller destroyed, so the second
    // open() starts with nothing left over.
    window->close();
    runTask(window->closed());
    window.reset();

    // Only the name differs from the first window, so the name is what keeps the panel on here.
    open(QStringLiteral("sdk_gphone64_x86_64"));
    EXPECT_TRUE(controlHas(QStringLiteral("set-screen-power-mode mode=2")));
    // Checked once mode=2 has arrived, so an off message sent with it would already be in the log.
    EXPECT_FALSE(control().contains(QStringLiteral("set-screen-power-mode mode=0")));
    EXPECT_FALSE(window->isScreenOff());
}

// Checks the exact lines sent for a left click, a right click, Ctrl+C, a plain letter and one
// wheel step, all at the view's centre.
TEST_F(MirrorWindowEndToEnd, ClicksKeysAndTheWheelReachThePhoneExactly) {
    open(QStringLiteral("Pixel"));
    ASSERT_TRUE(controlHas(uhidCreate));
    // Coordinates are meaningless until the view is laid out, so this waits for a non-zero width.
    ASSERT_TRUE(processEventsUntil([&] { return window->eventView().width() > 0; }));
    MirrorEventView& view = window->eventView();
    const QSizeF device = view.deviceDimensions;
    const QPoint middle(view.width() / 2, view.height() / 2);
    // devicePoint maps a view point to phone pixels. The centre is assumed to fall on the picture,
    // so the optional is dereferenced directly.
    const QPoint at = *view.devicePoint(middle);
    // The screen field is the device size with both sides cut to integers, e.g. "1080x2400".
    const QString screen = QStringLiteral("%1x%2").arg(int(device.width())).arg(int(device.height()));

    // A left click becomes a touch: down with full pressure 65535, up with pressure 0, both at the
    // mapped point.
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, middle);
    const QString down = QStringLiteral("touch action=down pointer=-1 x=%1 y=%2 screen=%3 pressure=65535 action-button=1 buttons=1")
                             .arg(at.x()).arg(at.y()).arg(screen);
    const QString up = QStringLiteral("touch action=up pointer=-1 x=%1 y=%2 screen=%3 pressure=0 action-button=1 buttons=1")
                           .arg(at.x()).arg(at.y()).arg(screen);
    ASSERT_TRUE(controlHas(up));
    // The up line comes directly after the down line, so nothing was sent between them.
    EXPECT_EQ(control().indexOf(down) + 1, control().indexOf(up));

    // A right click goes as a key press and release with keycode 4, not as a touch.
    QTest::mouseClick(&view, Qt::RightButton, Qt::NoModifier, middle);
    ASSERT_TRUE(controlHas(QStringLiteral("key action=up keycode=4 repeat=0 meta=0")));
    EXPECT_TRUE(control().contains(QStringLiteral("key action=down keycode=4 repeat=0 meta=0")));

    // Ctrl+C, carrying the control character as its text, is sent as a key event with keycode 31
    // and meta 4096, not through the HID keyboard.
    QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, QStringLiteral("\x03"));
    QApplication::sendEvent(&view, &ctrlC);
    ASSERT_TRUE(controlHas(QStringLiteral("key action=up keycode=31 repeat=0 meta=4096")));
    EXPECT_TRUE(control().contains(QStringLiteral("key action=down keycode=31 repeat=0 meta=4096")));

    // A plain letter goes as a report on the virtual keyboard with id 42.
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&view, &a);
    EXPECT_TRUE(controlHas(QStringLiteral("uhid-input id=42 data=0000040000000000")));

    // An angle delta of (0, 120) is one wheel notch upward in Qt's eighths of a degree. It is
    // expected as vscroll=32767 at the mapped point, with no horizontal part.
    QWheelEvent wheel(QPointF(middle), view.mapToGlobal(QPointF(middle)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_TRUE(controlHas(QStringLiteral("scroll x=%1 y=%2 screen=%3 hscroll=0 vscroll=32767 buttons=0")
                               .arg(at.x()).arg(at.y()).arg(screen)));
}

// Clipboard sync goes both ways, and content that came from the other side is not sent back.
TEST_F(MirrorWindowEndToEnd, ClipboardTravelsBothWaysWithoutEchoes) {
    open(QStringLiteral("Pixel"));
    ASSERT_TRUE(controlHas(uhidCreate));
    QClipboard* clipboard = QGuiApplication::clipboard();

    // The phone's copy reaches the desktop, and is not sent back.
    mirror->setClipboard(QStringLiteral("from the phone"));
    ASSERT_TRUE(processEventsUntil([&] { return clipboard->text() == QLatin1String("from the phone"); }));
    // The bridge's checks run on the fixture's clock, so advancing it lets a pending check happen.
    clock.advance(500ms);
    // A condition that never holds makes this spin the event loop for the full 200 ms, giving a
    // stray echo time to appear.
    processEventsUntil([] { return false; }, 200ms);
    for (const QString& line : control()) EXPECT_FALSE(line.startsWith(QLatin1String("set-clipboard"))) << line.toStdString();

    // A desktop copy goes once, sequence 1, not pasted.
    clipboard->setText(QStringLiteral("from the desktop"));
    clock.advance(500ms);
    // The first desktop sync gets sequence 1 and is not pasted.
    ASSERT_TRUE(controlHas(QStringLiteral("set-clipboard sequence=1 paste=false text=from the desktop")));
    // The phone reports it back: the desktop keeps its own, nothing more goes.
    mirror->setClipboard(QStringLiteral("from the desktop"));
    clock.advance(500ms);
    processEventsUntil([] { return false; }, 200ms);
    // Still one line: the phone's report of the same text was not sent back.
    EXPECT_EQ(control().filter(QStringLiteral("set-clipboard")).size(), 1);

    // Content marked as the phone's, or as a secret, never goes.
    auto* marked = new QMimeData;
    marked->setText(QStringLiteral("marked"));
    // Content carrying the from-phone type is treated as the phone's own and is not synced.
    marked->setData(ClipboardBridge::fromPhonePasteboardType, "1");
    clipboard->setMimeData(marked);
    clock.advance(500ms);
    auto* secret = new QMimeData;
    secret->setText(QStringLiteral("hunter2"));
    // Content with the password-manager hint is kept off the phone.
    secret->setData(ClipboardBridge::passwordManagerHintType, "secret");
    clipboard->setMimeData(secret);
    clock.advance(500ms);
    processEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(control().filter(QStringLiteral("set-clipboard")).size(), 1) << control().join('\n').toStdString();

    // A typed paste is known to the bridge: the phone's echo of it does not
    // overwrite the desktop clipboard.
    clipboard->setText(QStringLiteral("desktop keeps this"));
    clock.advance(500ms);
    ASSERT_TRUE(controlHas(QStringLiteral("set-clipboard sequence=2 paste=false text=desktop keeps this")));
    // Typed text goes as a paste with sequence 0, and the bridge remembers it, so the phone's echo
    // is ignored.
    window->eventView().insertText(QStringLiteral("日本語"));
    ASSERT_TRUE(controlHas(QStringLiteral("set-clipboard sequence=0 paste=true text=日本語")));
    mirror->setClipboard(QStringLiteral("日本語"));
    processEventsUntil([] { return false; }, 300ms);
    // The phone's report of the typed text did not replace the desktop clipboard.
    EXPECT_EQ(clipboard->text(), QStringLiteral("desktop keeps this"));
}

// A copied image is pushed to the phone as a PNG, announced to the media scanner, and confirmed
// with a toast.
TEST_F(MirrorWindowEndToEnd, CopiedImageLandsOnThePhoneWithTheMediaScan) {
    open(QStringLiteral("Pixel"));
    ASSERT_TRUE(controlHas(uhidCreate));
    QStringList toasts;
    QObject::connect(window.get(), &MirrorWindowController::toastRequested, [&](const QString& t) { toasts << t; });
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    QGuiApplication::clipboard()->setImage(image);
    clock.advance(500ms);
    // The push goes through adb, so the toast may take longer; hence the 30 s limit.
    ASSERT_TRUE(processEventsUntil([&] { return !toasts.isEmpty(); }, 30s));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("📋 Image copied to phone")});
    const QString onPhone = QDir(phone->filesRoot()).filePath(QStringLiteral("sdcard/Download/.mac_clipboard.png"));
    QImage pushed(onPhone);
    ASSERT_FALSE(pushed.isNull()) << onPhone.toStdString();
    EXPECT_EQ(pushed.size(), image.size());
    // A pixel inside the 16x8 image keeps its colour after the round trip through the phone.
    EXPECT_EQ(pushed.pixelColor(3, 3), QColor(Qt::magenta));
    bool announced = false;
    for (const QString& command : shell())
        announced |= command.contains(QLatin1String("am broadcast -a android.intent.action.MEDIA_SCANNER_SCAN_FILE -d file:///sdcard/Download/.mac_clipboard.png"));
    EXPECT_TRUE(announced) << shell().join('\n').toStdString();
    // An image produces no set-clipboard text message.
    for (const QString& line : control()) EXPECT_FALSE(line.startsWith(QLatin1String("set-clipboard"))) << "an image is no text";
}

// Bytes labelled image/png that are not a real PNG are still pushed exactly as they are.
TEST_F(MirrorWindowEndToEnd, AnImageThatCannotBeReadGoesAsItsBytes) {
    open(QStringLiteral("Pixel"));
    ASSERT_TRUE(controlHas(uhidCreate));
    QStringList toasts;
    QObject::connect(window.get(), &MirrorWindowController::toastRequested, [&](const QString& t) { toasts << t; });
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), QByteArray("not really a PNG"));
    QGuiApplication::clipboard()->setMimeData(data);
    clock.advance(500ms);
    ASSERT_TRUE(processEventsUntil([&] { return !toasts.isEmpty(); }, 30s));
    QFile pushed(QDir(phone->filesRoot()).filePath(QStringLiteral("sdcard/Download/.mac_clipboard.png")));
    ASSERT_TRUE(pushed.open(QIODevice::ReadOnly));
    // The pushed file holds the clipboard's bytes unchanged, not a re-encoded image.
    EXPECT_EQ(pushed.readAll(), QByteArray("not really a PNG"));
}

// The image goes through a private temporary file, does not follow a link planted at the obvious
// name, and is removed after the push.
TEST_F(MirrorWindowEndToEnd, ACopiedImageGoesThroughAPrivateFileThatIsGoneAfterThePush) {
    // A shared temporary folder where someone left a link at the obvious
    // name: the picture must neither follow it nor stay behind.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QTemporaryDir elsewhere;
    const QString victim = QDir(elsewhere.path()).filePath(QStringLiteral("victim"));
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // The link sits at mac_clipboard.png in the folder TMPDIR will name and points to a file
    // outside it.
    ASSERT_TRUE(QFile::link(victim, QDir(tmp.path()).filePath(QStringLiteral("mac_clipboard.png"))));
    const QByteArray oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.path().toLocal8Bit());
    // Restores TMPDIR when the test leaves, even through an early ASSERT return. An old value that
    // was empty or unset ends up unset.
    struct Restore {
        QByteArray value;
        ~Restore() { value.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", value); }
    } restore{oldTmp};

    open(QStringLiteral("Pixel"));
    ASSERT_TRUE(controlHas(uhidCreate));
    QStringList toasts;
    QObject::connect(window.get(), &MirrorWindowController::toastRequested, [&](const QString& t) { toasts << t; });
    auto* data = new QMimeData;
    data->setData(QStringLiteral("image/png"), QByteArray("bytes of this test"));
    QGuiApplication::clipboard()->setMimeData(data);
    clock.advance(500ms);
    ASSERT_TRUE(processEventsUntil([&] { return !toasts.isEmpty(); }, 30s));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("📋 Image copied to phone")});
    QFile pushed(QDir(phone->filesRoot()).filePath(QStringLiteral("sdcard/Download/.mac_clipboard.png")));
    ASSERT_TRUE(pushed.open(QIODevice::ReadOnly));
    EXPECT_EQ(pushed.readAll(), QByteArray("bytes of this test"));
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The planted link's target is unchanged, so the write did not follow the link.
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    // Listing files and system entries shows only the planted link: nothing the bridge wrote is
    // left behind.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("mac_clipboard.png")})
        << "only the planted link is left";
}

// Text of 2 * 1024 * 1024 = 2,097,152 characters from the phone is not taken into the desktop
// clipboard, and sync from the desktop keeps working.
TEST_F(MirrorWindowEndToEnd, AnOversizedPhoneClipboardIsRefusedAndTheDesktopsStillGoes) {
    open(QStringLiteral("Pixel"));
    ASSERT_TRUE(controlHas(uhidCreate));
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    clock.advance(500ms);
    ASSERT_TRUE(controlHas(QStringLiteral("set-clipboard sequence=1 paste=false text=before")));
    mirror->setClipboard(QString(2 * 1024 * 1024, QLatin1Char('x')));
    // There is nothing to wait for when something is refused, so the loop spins the full half
    // second.
    processEventsUntil([] { return false; }, 500ms);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before")) << "two megabytes from the phone are refused";
    clipboard->setText(QStringLiteral("after"));
    clock.advance(500ms);
    // Sequence 2 follows the 1 above: the refusal neither stopped the bridge nor used a number.
    EXPECT_TRUE(controlHas(QStringLiteral("set-clipboard sequence=2 paste=false text=after")));
}

TEST_F(MirrorWindowEndToEnd, AnImageThatDoesNotReachThePhoneSaysSo) {
    // A bridge on its own, on a serial other than the fixture phone's, so the image push cannot
    // land and the failure toast is expected.
    ClipboardBridge bridge(nullptr, nullptr, QStringLiteral("127.0.0.9:5555"), clock);
    QStringList toasts;
    bridge.onToast = [&](const QString& t) { toasts << t; };
    bridge.start();
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::cyan);
    QGuiApplication::clipboard()->setImage(image);
    clock.advance(500ms);
    ASSERT_TRUE(processEventsUntil([&] { return !toasts.isEmpty(); }, 30s));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("❌ Image not copied to phone")});
    // When the push fails, no media scan broadcast is sent.
    for (const QString& command : shell()) EXPECT_FALSE(command.contains(QLatin1String("am broadcast")));
}

// The grabbed window shows the dark bezel and the phone's bars. A screenshot is saved at the
// phone's own resolution.
TEST_F(MirrorWindowEndToEnd, WindowShowsThePhonesPictureInsideTheBezel) {
    open(QStringLiteral("Pixel"));
    FrameRenderer& renderer = window->renderer();
    // Waits both for a decoded frame and for the window to mark its first frame as set, so the
    // grab shows the picture.
    ASSERT_TRUE(processEventsUntil([&] { return !renderer.lastPixelBuffer().isNull() && window->hasSetInitialFrame(); }));
    processEventsUntil([] { return false; }, 300ms);
    const QImage shot = window->grab().toImage();
    // The bezel's chassis below the picture, the picture's colour bars inside.
    const QColor chassis = shot.pixelColor(shot.width() / 2, shot.height() - 3);
    EXPECT_LT(chassis.lightnessF(), 0.2);
    QSet<QRgb> colours;
    // Row derived from the grab height: for 768 pixels, y = 52 + 8 + 350 = 410.
    const int y = 52 + 8 + (shot.height() - 68) / 2;
    // Sampling every fourth pixel, 10 in from each side. The mask drops alpha and the low four
    // bits of each channel, so slight shading differences count as one colour.
    for (int x = 10; x < shot.width() - 10; x += 4) colours.insert(shot.pixel(x, y) & 0xF0F0F0);
    EXPECT_GE(colours.size(), 4) << "the synthetic picture's bars, not a black screen";

    // A screenshot is the last picture, as a PNG in the phone's folder.
    QStringList saved;
    QObject::connect(window.get(), &MirrorWindowController::captureSaved, [&](const QString& path) { saved << path; });
    window->takeScreenshot();
    ASSERT_TRUE(processEventsUntil([&] { return !saved.isEmpty(); }));
    // Screenshots land in a folder named after the window, under Sarnolt.
    EXPECT_TRUE(saved[0].contains(QStringLiteral("/Sarnolt/Pixel/Screenshot-"))) << saved[0].toStdString();
    const QImage png(saved[0]);
    // The PNG matches the last pixel buffer, not the window's size.
    EXPECT_EQ(png.size(), QSize(renderer.lastPixelBuffer().width(), renderer.lastPixelBuffer().height()));
}

// The OpenGL path, read back: only where a display with OpenGL exists (ctest
// runs this under xvfb-run with Mesa when Xvfb is installed).
TEST_F(MirrorWindowEndToEnd, WindowDrawsThePictureWithOpenGLOnADisplay) {
    // The offscreen platform has no OpenGL, so the test is skipped there.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        GTEST_SKIP() << "no display: the OpenGL drawing needs X (ctest runs this under xvfb-run)";
    // Xvfb's OpenGL is Mesa's, drawn on the processor, where the window
    // would take the painter: the shader is what is read back here.
    FrameRenderer::setSoftwareOpenGLAllowed(true);
    open(QStringLiteral("Pixel"));
    FrameRenderer::setSoftwareOpenGLAllowed(false);
    FrameRenderer& renderer = window->renderer();
    // If no context came up, the renderer fell back to QPainter, which the earlier test already
    // covers.
    if (renderer.backend() != FrameRenderer::Backend::openGL)
        GTEST_SKIP() << "no OpenGL context on this display: the window draws with QPainter";
    ASSERT_TRUE(processEventsUntil([&] { return !renderer.lastPixelBuffer().isNull() && window->hasSetInitialFrame(); }));
    processEventsUntil([] { return false; }, 300ms);
    const QImage shot = window->grab().toImage();
    QSet<QRgb> colours;
    // The same row and sampling as the painter test, here read back from the shader's output.
    const int y = 52 + 8 + (shot.height() - 68) / 2;
    for (int x = 10; x < shot.width() - 10; x += 4) colours.insert(shot.pixel(x, y) & 0xF0F0F0);
    EXPECT_GE(colours.size(), 4) << "the synthetic picture's bars, drawn by the shader";
    EXPECT_LT(shot.pixelColor(shot.width() / 2, shot.height() - 3).lightnessF(), 0.2) << "the bezel below";
}

// Closing while recording drops the recording state at once, finishes the file, restores the phone
// and stops the server.
TEST_F(MirrorWindowEndToEnd, ClosingWhileRecordingFinishesTheFileThenUndoesAndStops) {
    open(QStringLiteral("Recorder Phone"));
    ASSERT_TRUE(controlHas(uhidCreate));
    // Recording starts only after a first frame exists.
    ASSERT_TRUE(processEventsUntil([&] { return !window->renderer().lastPixelBuffer().isNull(); }));
    window->toggleRecord();
    ASSERT_TRUE(window->isRecording());
    // Lets frames reach the recorder, so the file has content.
    processEventsUntil([] { return false; }, 500ms);
    // Clearing the logs leaves only what closing sends.
    phone->clearLog();

    window->close();
    EXPECT_FALSE(window->isRecording()) << "the badge goes at once";
    // Finishing the MPEG-4 file can take a while, so closing is awaited for up to 30 s.
    runTask(window->closed(), 30s);

    // The last control message turns the panel back on; then the server ended.
    const QStringList lines = control();
    ASSERT_FALSE(lines.isEmpty());
    // The panel is turned back on as the very last control message.
    EXPECT_EQ(lines.last(), QStringLiteral("set-screen-power-mode mode=2"));
    EXPECT_TRUE(lines.contains(QStringLiteral("uhid-destroy id=42")));
    // The server's run for this session id has ended.
    EXPECT_TRUE(runWhen(scid(), [](const MirrorServer::Run& r) { return !r.running; }));
    // The phone's settings come back in order: awake first, then rotation.
    const QStringList commands = shell();
    // Records only the first command that mentions each setting.
    qsizetype awake = -1, rotation = -1;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (awake < 0 && commands[i].contains(QLatin1String("stay_on_while_plugged_in"))) awake = i;
        if (rotation < 0 && commands[i].contains(QLatin1String("accelerometer_rotation"))) rotation = i;
    }
    EXPECT_GE(awake, 0) << commands.join('\n').toStdString();
    EXPECT_GT(rotation, awake);

    // A finished MPEG-4 file in the phone's folder.
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation))
                               .filePath(QStringLiteral("Sarnolt/Recorder Phone"));
    QDirIterator files(folder, {QStringLiteral("Recording-*.mp4")}, QDir::Files);
    ASSERT_TRUE(files.hasNext()) << folder.toStdString();
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An MPEG-4 file starts with a box size followed by the type "ftyp", so bytes 4 to 7 hold it.
    EXPECT_EQ(bytes.mid(4, 4), QByteArray("ftyp"));
    // The moov box holds the index; without it the file would not play.
    EXPECT_TRUE(bytes.contains("moov")) << "the index is written: the file plays";
    window.reset();
}

// The phone's tone (440 Hz at a quarter of full scale: level 0.6) reaches the
// recording badge's meter through the recorder while a recording runs.
TEST_F(MirrorWindowEndToEnd, ARecordingWithSoundLightsTheBadgesMeter) {
    // The controls are made inside the prepare hook, so they exist before bindControl runs. The
    // adb path points at nothing.
    MirrorWindowControls* controls = nullptr;
    open(QStringLiteral("Loud Phone"), [&](MirrorWindowController& w) {
        controls = new MirrorWindowControls(w, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    });
    ASSERT_TRUE(processEventsUntil([&] { return !window->renderer().lastPixelBuffer().isNull(); }));
    ASSERT_TRUE(window->session()->audioEnabled());
    window->toggleRecord();
    ASSERT_TRUE(window->isRecording());
    EXPECT_TRUE(window->recorder().includesAudio());
    QPointer<RecordingBadgeView> badge = controls->recordingBadge();
    ASSERT_TRUE(badge);
    const auto lit = [&] {
        int n = 0;
        // A bar counts as lit only at full opacity.
        for (const auto& bar : badge->bars()) n += bar.opacity == 1.0;
        return n;
    };
    ASSERT_TRUE(processEventsUntil([&] { return lit() > 0; }));
    // Exactly the first two bars are lit for this tone.
    EXPECT_EQ(lit(), 2);
    EXPECT_EQ(badge->bars()[0].opacity, 1.0);
    EXPECT_EQ(badge->bars()[1].opacity, 1.0);

    window->toggleRecord();
    ASSERT_TRUE(processEventsUntil([&] { return !window->isRecording(); }, 30s));
    // The QPointer is null, so stopping the recording deleted the badge.
    EXPECT_FALSE(badge) << "the badge goes with the recording";
}

// A window hotkey lets go of every key held on the phone before its action
// runs, so nothing stays down while, say, the phone goes home.
TEST_F(MirrorWindowEndToEnd, AHotkeyLetsGoOfTheHeldKeysBeforeItActs) {
    open(QStringLiteral("Pixel"));
    ASSERT_TRUE(controlHas(uhidCreate));
    // The controls must exist, since they act on the window's hotkeyPressed.
    new MirrorWindowControls(*window, privacy, keymaps, clock, [] { return QStringLiteral("/nonexistent/adb"); });
    QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&window->eventView(), &a);
    const QString held = QStringLiteral("uhid-input id=42 data=0000040000000000");
    ASSERT_TRUE(controlHas(held));
    // The signal is emitted directly, as a matched hotkey would emit it.
    emit window->hotkeyPressed(HotkeyAction::builtin(BuiltinHotkey::home));
    const QString homeUp = QStringLiteral("key action=up keycode=3 repeat=0 meta=0");
    ASSERT_TRUE(controlHas(homeUp));
    const QStringList lines = control();
    // The search starts at the held report's index, so only a release after the press counts.
    const qsizetype released = lines.indexOf(QStringLiteral("uhid-input id=42 data=0000000000000000"), lines.indexOf(held));
    ASSERT_GE(released, 0) << "the held key is let go";
    // The release comes before the home key's down, and the down before its up.
    EXPECT_LT(released, lines.indexOf(QStringLiteral("key action=down keycode=3 repeat=0 meta=0")));
    EXPECT_LT(lines.indexOf(QStringLiteral("key action=down keycode=3 repeat=0 meta=0")), lines.indexOf(homeUp));
}

// The window is closed and at once opened again, the phone slow to answer
// the closing window's restore: the new window holds the phone awake after
// that restore, so the journal keeps the person's own values and they come
// back when the new window closes.
TEST_F(MirrorWindowEndToEnd, AWindowClosedAndOpenedAgainAtOnceKeepsThePersonsValues) {
    // The window is closed, its restore is held back, and a new window binds before that restore
    // lands. The journal must still name the person's own values.
    PhoneShell& settings = phone->shell();
    // Reads the two settings that holding the phone awake changes.
    const auto awake = [&] {
        return std::pair(settings.setting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in")),
                         settings.setting(QStringLiteral("system"), QStringLiteral("screen_off_timeout")));
    };
    // The person's own values, set below before any window opens.
    const auto own = std::pair(std::optional<QString>(QStringLiteral("3")), std::optional<QString>(QStringLiteral("30000")));
    // The values a held-awake phone reports.
    const auto held = std::pair(std::optional<QString>(QStringLiteral("7")),
                                std::optional<QString>(QStringLiteral("2147483647")));
    const QString ownRestore = QStringLiteral("svc power stayon false; settings put global stay_on_while_plugged_in 3; "
                                              "settings put system screen_off_timeout 30000");
    // The pending restore commands in the shared ledger for this phone's stay-awake entry.
    const auto journaled = [&] {
        QStringList restores;
        for (const auto& entry : PhoneLedger::shared().allPending())
            if (entry.serial == serial && entry.key == QLatin1String("stay_awake")) restores << entry.restoreCommand;
        return restores;
    };
    settings.setSetting(QStringLiteral("global"), QStringLiteral("stay_on_while_plugged_in"), QStringLiteral("3"));
    settings.setSetting(QStringLiteral("system"), QStringLiteral("screen_off_timeout"), QStringLiteral("30000"));
    open(QStringLiteral("Galaxy Z Fold5"));
    ASSERT_EQ(awake(), held);
    // Binding recorded one restore, back to the person's own values.
    ASSERT_EQ(journaled(), QStringList{ownRestore});

    // The phone's shell holds back the next matching command until release(), making the phone
    // slow to answer.
    const std::shared_ptr<HeldShell> restore = phone->holdNextShell(ownRestore);
    window->close();
    // The closing controller is kept alive in `closing`, so the fixture's window slot is free for
    // the new one.
    std::unique_ptr<MirrorWindowController> closing = std::move(window);
    // The restore has reached the phone's shell but is being held.
    ASSERT_TRUE(processEventsUntil([&] { return restore->arrived(); }));
    // The same steps as open(), but the bind is started without waiting and the logs are not
    // cleared.
    window = std::make_unique<MirrorWindowController>(QStringLiteral("Galaxy Z Fold5"), clock, activities);
    window->setDeviceSerial(serial);
    startSession();
    QCoro::Task<void> bind = window->bindControl();
    // Waits until the new bind is queued on the ledger for this serial, or has already finished.
    ASSERT_TRUE(processEventsUntil([&] { return PhoneLedger::shared().waiting(serial) > 0 || bind.isReady(); }));
    // Only now does the closing window's restore go through, ahead of the new window's stay-awake.
    restore->release();
    runTask(closing->closed());
    runTask(std::move(bind));

    EXPECT_EQ(awake(), held);
    // The journal still holds the person's own values, not the held ones the new bind could have
    // read.
    EXPECT_EQ(journaled(), QStringList{ownRestore});
    closeWindow();
    // Closing the second window brings back the person's own values and empties the journal.
    EXPECT_EQ(awake(), own);
    EXPECT_TRUE(journaled().isEmpty());
}

} // namespace
} // namespace veltrane::test
