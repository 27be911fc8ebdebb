/*
 * Tests for the phone-setup windows: the setup wizard, its step-by-step guide, the markup used in
 * guide text, the pairing window, and how both windows are registered. The Wizard and Pairing
 * fixtures build real views over FakeSetupServices, a ManualClock and a FakeDnsServiceDiscovery.
 * Tests drive the views by pushing device lists through devicesChanged, clicking buttons found by
 * object name and advancing the manual clock, then read back pages, dynamic properties and visible
 * label texts. The guide tests also compare grabbed illustrations with the resource pictures, and
 * those pictures with what the guidescreens drawing code produces.
 */
#include "TestSupport/ShownTexts.h"
#include "TestSupport/PlainTexts.h"
#include "Veltrane/Gui/Setup/SetupWizardView.h"

#include "ADBKit/ADBClient.h"
#include "DeviceDiscovery/DeviceMonitor.h"
#include "DeviceDiscovery/FakeDnsServiceDiscovery.h"
#include "DeviceDiscovery/WirelessBrowser.h"
#include "FakeSetupServices.h"
#include "SharedModels/Clock.h"
#include "SharedModels/UserDefaults.h"
#include "TestSupport/QtPrinters.h"
#include "Veltrane/Core/Common/WindowRegistry.h"
#include "Veltrane/Core/Common/WindowRequest.h"
#include "Veltrane/Core/Coordinator/WindowHandle.h"
#include "Veltrane/Core/Setup/GuideFrame.h"
#include "Veltrane/Core/Setup/GuideStep.h"
#include "Veltrane/Core/Setup/SetupModel.h"
#include "Veltrane/Gui/Setup/GuideIllustration.h"
#include "Veltrane/Gui/Setup/MarkupText.h"
#include "Veltrane/Gui/Setup/PairingWindow.h"
#include "Veltrane/Gui/Setup/SetupGuideView.h"
#include "Veltrane/Gui/Setup/SetupWindows.h"

#include "GuideScreens.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>

using namespace veltrane;
using namespace std::chrono_literals;
using veltrane::test::FakeDnsServiceDiscovery;
using veltrane::test::FakeSetupServices;
using Step = SetupModel::Step;

namespace {

// Builds a USB device with the given serial, online unless told otherwise; every other Device
// field keeps its default. The unauthorized state is used to show that only an online USB phone
// picks the pairing window's first tab.
Device usbPhone(const char* id, Device::State state = Device::State::online) {
    Device device;
    device.id = QString::fromLatin1(id);
    device.transport = Device::Transport::usb;
    device.state = state;
    return device;
}

// Collects the texts of labels with this object name that would show if root were shown. Pages
// share label names, so isVisibleTo filters out copies sitting on hidden pages. Results come in
// findChildren order.
QStringList visibleTexts(QWidget* root, const char* name) {
    QStringList texts;
    for (QLabel* label : root->findChildren<QLabel*>(QString::fromLatin1(name)))
        if (label->isVisibleTo(root)) texts << label->text();
    return texts;
}

// Members are built in declaration order, so dir must come before defaults, whose path is inside
// it. view is declared last, so it is destroyed first, while the clock, services and defaults it
// was built over still exist.
struct Wizard {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    FakeSetupServices services;
    QList<Device> devices;
    QList<Device> mirrored;
    int pairingOpened = 0;
    std::unique_ptr<SetupWizardView> view;

    Wizard() {
        SetupWizardView::Hooks hooks;
        // Reads the fixture's list at each call. These tests leave it empty and push devices
        // through devicesChanged instead.
        hooks.devices = [this] { return devices; };
        hooks.openPairing = [this] { ++pairingOpened; };
        hooks.startMirror = [this](const Device& device) { mirrored << device; };
        // The model is made from the fake services, so whatever a test sets on w.services before a
        // phone arrives decides how the setup rows run.
        view = std::make_unique<SetupWizardView>(SetupModel::make(services, defaults, clock), clock, std::move(hooks));
        view->show();
    }
    // findChild returns null for an unknown name, so a renamed button makes the test crash on the
    // dereference rather than fail cleanly.
    QPushButton* button(const char* name) const { return view->findChild<QPushButton*>(QString::fromLatin1(name)); }
    // Icons are checked through the label's "symbol" dynamic property, not through pixels. An
    // unset property reads as an empty string.
    QString symbol(const QString& name) const {
        return view->findChild<QLabel*>(name)->property("symbol").toString();
    }
};

} // namespace

// Double asterisks become bold and single ones italic. Everything else is HTML-escaped, quotes
// included, and newlines become <br>. A lone asterisk with spaces on both sides, as in "5 * 3",
// stays literal.
TEST(MarkupText, BoldAndItalicSpansAreRichTextAndTheRestIsEscaped) {
    EXPECT_EQ(MarkupText::toRichText(QStringLiteral("Tap **Allow** <now> & *then*")),
              QStringLiteral("Tap <b>Allow</b> &lt;now&gt; &amp; <i>then</i>"));
    EXPECT_EQ(MarkupText::toRichText(QStringLiteral("a\nb")), QStringLiteral("a<br>b"));
    EXPECT_EQ(MarkupText::toRichText(QStringLiteral("5 * 3")), QStringLiteral("5 * 3"));
    EXPECT_EQ(MarkupText::toRichText(QStringLiteral("**\"Quoted\"**")), QStringLiteral("<b>&quot;Quoted&quot;</b>"));
}

// The wizard opens on "connect". Activating the showGuide label's "guide" link switches to the
// guide page.
TEST(SetupWizard, EachStepAndTheGuideFlagShowTheirPage) {
    Wizard w;
    // The wizard has a fixed size; the per-language layout test relies on it.
    EXPECT_EQ(w.view->size(), QSize(560, 520));
    EXPECT_EQ(w.view->windowTitle(), QStringLiteral("Set Up Your Phone"));
    EXPECT_EQ(w.view->currentPage(), QStringLiteral("connect"));
    emit w.view->findChild<QLabel*>(QStringLiteral("showGuide"))->linkActivated(QStringLiteral("guide"));
    EXPECT_EQ(w.view->currentPage(), QStringLiteral("guide"));
    // A phone plugged in while the guide shows runs the rows; the last page replaces the guide.
    w.view->devicesChanged({usbPhone("R5")});
    EXPECT_EQ(w.view->currentPage(), QStringLiteral("done"));
    // "Run Setup Again" brings the guide back: its flag was never cleared.
    w.button("runSetupAgain")->click();
    EXPECT_EQ(w.view->currentPage(), QStringLiteral("guide"));
    EXPECT_TRUE(w.view->guideShown());
    w.view->findChild<QPushButton*>(QStringLiteral("guideBack"))->click(); // Back on the first step closes it
    EXPECT_FALSE(w.view->guideShown());
    EXPECT_EQ(w.view->currentPage(), QStringLiteral("connect"));
}

// The header has four numbered steps. The current one shows a filled circle, later ones an
// outline, and finished ones a filled checkmark. Its title carries the "primary" property.
TEST(SetupWizard, TheHeaderFollowsTheStep) {
    Wizard w;
    EXPECT_EQ(w.symbol(QStringLiteral("headerSymbol0")), QStringLiteral("1.circle.fill"));
    EXPECT_EQ(w.symbol(QStringLiteral("headerSymbol1")), QStringLiteral("2.circle"));
    EXPECT_EQ(w.symbol(QStringLiteral("headerSymbol3")), QStringLiteral("4.circle"));
    EXPECT_TRUE(w.view->findChild<QLabel*>(QStringLiteral("headerTitle0"))->property("primary").toBool());
    // With the default fakes, one online USB phone runs steps 1 to 3 straight through to the last
    // step.
    w.view->devicesChanged({usbPhone("R5")});
    for (const char* name : {"headerSymbol0", "headerSymbol1", "headerSymbol2"})
        EXPECT_EQ(w.symbol(QString::fromLatin1(name)), QStringLiteral("checkmark.circle.fill")) << name;
    EXPECT_EQ(w.symbol(QStringLiteral("headerSymbol3")), QStringLiteral("4.circle.fill"));
    EXPECT_TRUE(w.view->findChild<QLabel*>(QStringLiteral("headerTitle3"))->property("primary").toBool());
    EXPECT_FALSE(w.view->findChild<QLabel*>(QStringLiteral("headerTitle0"))->property("primary").toBool());
}

// Each case changes the fake services before a phone arrives. A skipped row (battery exemption
// refused) shows a reason but keeps the "All Set" result. Only a failed row (no hand-over) turns
// the result to "Almost There".
TEST(SetupWizard, SkippedRowsWarnAndOnlyFailedRowsTurnTheResult) {
    struct Case {
        const char* name;
        std::function<void(FakeSetupServices&)> script;
        QString title;
        QString symbol;
        int reasons;
    };
    const std::vector<Case> cases = {
        {"all done", [](FakeSetupServices&) {}, QStringLiteral("You're All Set!"), QStringLiteral("checkmark.seal.fill"), 0},
        {"skipped", [](FakeSetupServices& s) { s.batteryExempt = false; }, QStringLiteral("You're All Set!"),
         QStringLiteral("checkmark.seal.fill"), 1},
        {"failed", [](FakeSetupServices& s) { s.handOver.reset(); }, QStringLiteral("Almost There"),
         QStringLiteral("exclamationmark.triangle.fill"), 1},
    };
    for (const Case& c : cases) {
        // A fresh wizard for each case, so one case's changes to the services never reach the
        // next.
        Wizard w;
        c.script(w.services);
        // The script must run before this call, because the setup rows run when the phone arrives.
        w.view->devicesChanged({usbPhone("R5")});
        EXPECT_EQ(visibleTexts(w.view.get(), "resultTitle"), QStringList{c.title}) << c.name;
        EXPECT_EQ(w.symbol(QStringLiteral("resultSymbol")), c.symbol) << c.name;
        EXPECT_EQ(visibleTexts(w.view.get(), "rowReason").size(), c.reasons) << c.name;
    }
    // With a failed hand-over, the result text speaks of the cable, yet the finish button keeps
    // its wireless wording.
    Wizard w;
    w.services.handOver.reset();
    w.view->devicesChanged({usbPhone("R5")});
    EXPECT_TRUE(visibleTexts(w.view.get(), "resultText").first().startsWith(QStringLiteral("Your phone is connected via cable.")));
    // A failed hand-over leaves the USB serial: it is mirrored as it is.
    EXPECT_EQ(w.button("finishButton")->text(), QStringLiteral("Start Mirroring Wirelessly"));
    w.button("finishButton")->click();
    // The mirrored device is the USB serial, online, unchanged. Finishing also hides the wizard.
    ASSERT_EQ(w.mirrored.size(), 1);
    EXPECT_EQ(w.mirrored.first().id, QStringLiteral("R5"));
    EXPECT_EQ(w.mirrored.first().state, Device::State::online);
    EXPECT_FALSE(w.view->isVisible());
}

// After a successful hand-over the finish action mirrors the Wi-Fi address the fake hands back,
// not the USB serial R5. Return triggers it as the default button.
TEST(SetupWizard, ReturnOnTheLastPageMirrorsTheWiFiAddress) {
    Wizard w;
    w.view->devicesChanged({usbPhone("R5")});
    // The title names the model that the fake services report for the phone.
    EXPECT_EQ(w.view->findChild<QLabel*>(QStringLiteral("setUpTitle"))->text(), QStringLiteral("Setting up SM S918B"));
    QTest::keyClick(w.view.get(), Qt::Key_Return);
    ASSERT_EQ(w.mirrored.size(), 1);
    EXPECT_EQ(w.mirrored.first().id, QStringLiteral("192.168.1.20:5555"));
}

// The title names the phone by the model it reports, as it stands.
TEST(SetupWizard, ThePhonesModelInTheTitleIsShownAsItStands) {
    // The model holds tags, an entity and underscores. The expected title differs from it only in
    // that the underscores become spaces. labelsReadingAsMarkup must find no label that would
    // render the model as rich text.
    Wizard w;
    w.services.phoneInfo.model = QStringLiteral("<b>Fold</b>_&amp;_<img src=x>");
    w.view->devicesChanged({usbPhone("R5")});
    const QLabel* title = w.view->findChild<QLabel*>(QStringLiteral("setUpTitle"));
    ASSERT_NE(title, nullptr);
    const QString model = QStringLiteral("<b>Fold</b> &amp; <img src=x>");
    EXPECT_EQ(title->text(), QStringLiteral("Setting up ") + model);
    EXPECT_EQ(veltrane::test::labelsReadingAsMarkup(*title, model), QStringList{});
}

// The notification line and the Wi-Fi-phone button both follow the model's state. allowBanners
// stays hidden whether banners are enabled or blocked.
TEST(SetupWizard, TheNotificationBarAndTheWiFiPhoneButton) {
    Wizard w;
    EXPECT_EQ(visibleTexts(w.view.get(), "notificationText"), QStringList{QStringLiteral("Desktop notification banners enabled.")});
    EXPECT_FALSE(w.button("allowBanners")->isVisible());
    w.services.notificationServer = false;
    // The change to the fake takes effect through refreshNotifications; the text is checked after
    // it.
    w.view->model().refreshNotifications();
    EXPECT_EQ(visibleTexts(w.view.get(), "notificationText"),
              QStringList{QStringLiteral("Desktop banners blocked: no notification service is running.")});
    EXPECT_FALSE(w.button("allowBanners")->isVisible());

    // useWifiPhone shows only while the last device list holds an online Wi-Fi device. An empty
    // list hides it again.
    EXPECT_FALSE(w.button("useWifiPhone")->isVisible());
    Device wifi;
    wifi.id = QStringLiteral("192.168.1.20:5555");
    wifi.transport = Device::Transport::wifi;
    wifi.state = Device::State::online;
    w.view->devicesChanged({wifi});
    EXPECT_TRUE(w.button("useWifiPhone")->isVisible());
    w.view->devicesChanged({});
    EXPECT_FALSE(w.button("useWifiPhone")->isVisible());

    // The pair link does not open a window itself. It only calls the openPairing hook, counted
    // here.
    w.button("pairLink")->click();
    EXPECT_EQ(w.pairingOpened, 1);
}

// Every page of the fixed-size wizard, in every offered language, shows its
// texts whole: the footer's Wi-Fi link beside its button among them.
TEST(SetupWizard, EveryLanguageShowsEachPageWhole) {
    // For each language, the language is chosen before a fresh wizard is built, so the view is
    // built in that language.
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        Wizard w;
        // A phone on Wi-Fi: the footer shows its button beside the link.
        Device wifi;
        wifi.id = QStringLiteral("192.168.1.20:5555");
        wifi.transport = Device::Transport::wifi;
        wifi.state = Device::State::online;
        w.view->devicesChanged({wifi});
        // Events are processed so the layout settles before faultsOnScreen inspects the widgets.
        QApplication::processEvents();
        ASSERT_TRUE(w.button("useWifiPhone")->isVisible());
        const QStringList faults = test::faultsOnScreen(*w.view);
        EXPECT_EQ(faults, QStringList()) << code.toStdString() << ": " << faults.join(QStringLiteral("\n")).toStdString();
    }
}

// Pixel is the default maker, with six steps. Five Next clicks reach the last step, where Next
// reads Done and the note shows. Picking Xiaomi (five steps) restarts at index 0. Back on the
// first step and Done on the last both call the close callback, so it reaches 2.
TEST(SetupGuide, StepsMakersAndButtons) {
    ManualClock clock;
    int closed = 0;
    SetupGuideView guide(clock, [&closed] { ++closed; });
    guide.show();
    // Read afresh on each call because the step line changes as the guide moves.
    const auto stepLine = [&] { return guide.findChild<QLabel*>(QStringLiteral("stepLine"))->text(); };
    auto* next = guide.findChild<QPushButton*>(QStringLiteral("guideNext"));
    auto* back = guide.findChild<QPushButton*>(QStringLiteral("guideBack"));
    auto* note = guide.findChild<QLabel*>(QStringLiteral("stepNote"));
    EXPECT_EQ(stepLine(), QStringLiteral("Step 1 of 6"));
    EXPECT_TRUE(guide.findChild<QPushButton*>(QStringLiteral("brand_pixel"))->isChecked());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(next->text(), QStringLiteral("Next"));
        EXPECT_FALSE(note->isVisible());
        next->click();
    }
    EXPECT_EQ(next->text(), QStringLiteral("Done"));
    EXPECT_TRUE(note->isVisible());
    // The shared last step has a screenshot and a dialog: the screenshot shows.
    EXPECT_TRUE(guide.illustration()->isScreenshot());
    EXPECT_TRUE(guide.illustration()->screenshotLoaded());
    guide.findChild<QPushButton*>(QStringLiteral("brand_xiaomi"))->click();
    EXPECT_EQ(stepLine(), QStringLiteral("Step 1 of 5"));
    EXPECT_EQ(guide.progress().index(), 0);
    back->click();
    EXPECT_EQ(closed, 1);
    for (int i = 0; i < 4; ++i) next->click();
    EXPECT_EQ(stepLine(), QStringLiteral("Step 5 of 5"));
    next->click(); // Done
    EXPECT_EQ(closed, 2);
}

// OnePlus step index 2 has a drawn screen named brand plus step id, "oneplus2". Each clock tick
// shows one more tap, from 0 up to 7. It holds at 7 for two more ticks, then restarts at 0, a
// cycle of ten ticks.
TEST(SetupGuide, TheDrawnScreenCountsTapsOnTheClockAndStartsAfreshOnEachStep) {
    ManualClock clock;
    SetupGuideView guide(clock, [] {});
    guide.show();
    guide.findChild<QPushButton*>(QStringLiteral("brand_oneplus"))->click();
    guide.progress().next();
    // progress() is driven directly here, without the buttons.
    guide.progress().next(); // the build-number step: 7 taps on the first row
    GuideIllustration* screen = guide.illustration();
    ASSERT_FALSE(screen->isScreenshot());
    EXPECT_EQ(screen->identity(), QStringLiteral("oneplus2"));
    QList<int> shown;
    for (int tick = 0; tick < 11; ++tick) {
        shown << screen->shownTaps();
        // Only the manual clock moves the animation, so every sample is exact.
        clock.advance(std::chrono::milliseconds(GuideIllustration::tickMilliseconds));
    }
    EXPECT_EQ(shown, (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 7, 7, 0}));
    guide.progress().next();
    // Leaving the step and coming back must leave an illustration whose tap count starts at 0
    // again.
    guide.progress().back();
    EXPECT_NE(guide.illustration(), nullptr);
    EXPECT_EQ(guide.illustration()->tapCount(), 0);
    const QImage picture = guide.illustration()->grab().toImage();
    // The grab is divided by its device pixel ratio, so the size is checked in logical pixels on
    // any screen scale.
    EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(190, 320));
}

namespace {

// The picture frame the highlight fractions are meant for.
constexpr qreal frameHeight = 333;

// Every step of every maker, with its maker's name.
QList<std::pair<QString, GuideStep>> everyStep() {
    // Pairs each step with its maker's raw name, in GuideBrands::all() order. The trace labels
    // built from it read like "pixel2".
    QList<std::pair<QString, GuideStep>> all;
    for (GuideBrand brand : GuideBrands::all())
        for (const GuideStep& step : GuideBrands::steps(brand)) all.append({GuideBrands::rawValue(brand), step});
    return all;
}

} // namespace

// A step without an image must have rows or a dialog to draw. A step with an image must show that
// picture unscaled.
TEST(SetupGuide, EveryStepOfEveryMakerShowsItsPicture) {
    ManualClock clock;
    int screenshots = 0;
    for (const auto& [brand, step] : everyStep()) {
        SCOPED_TRACE((brand + QString::number(step.id)).toStdString());
        if (!step.image) {
            EXPECT_FALSE(step.rows.isEmpty() && !step.dialog) << "a step without a picture has a drawn screen";
            continue;
        }
        ++screenshots;
        // Each illustration is named like the guide names it: maker plus step id.
        GuideIllustration illustration(step, brand + QString::number(step.id), clock);
        ASSERT_TRUE(illustration.screenshotLoaded()) << GuideIllustration::screenshotPath(*step.image).toStdString();
        const QImage shown = illustration.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal ratio = shown.devicePixelRatio();
        const QImage picture(GuideIllustration::screenshotPath(*step.image, ratio));
        // The stored file must match the 150 by 333 frame at the grab's ratio. For example, at
        // ratio 2 it must be 300 by 666.
        ASSERT_EQ(picture.size(), QSize(qRound(150 * ratio), qRound(333 * ratio))) << "drawn for the frame, pixel for pixel";
        // What the guide shows is its picture as drawn, not the placeholder
        // nor a picture scaled to fit (whose small print blurs): away from
        // the border and the highlight box the two agree pixel for pixel.
        const QImage drawn = picture.convertToFormat(QImage::Format_RGB32);
        const QRectF box = step.highlight ? GuideFrame::highlightBox(*step.highlight) : QRectF();
        qint64 differing = 0;
        qint64 pixels = 0;
        // A 24-pixel band at the top and bottom and 12 at the sides, both in logical units, are
        // skipped for the frame border. Row y is scaled back by the ratio to compare with the
        // logical highlight box, skipping 3 units beyond it.
        for (int y = int(24 * ratio); y < shown.height() - int(24 * ratio); ++y) {
            if (step.highlight && y / ratio > box.top() - 3 && y / ratio < box.bottom() + 3) continue;
            for (int x = int(12 * ratio); x < shown.width() - int(12 * ratio); ++x) {
                // A pixel counts as differing when its gray levels are more than 24 apart out of
                // 255. Fewer than one in 500 may differ.
                if (std::abs(qGray(shown.pixel(x, y)) - qGray(drawn.pixel(x, y))) > 24) ++differing;
                ++pixels;
            }
        }
        ASSERT_GT(pixels, 0);
        EXPECT_LT(differing, pixels / 500) << "the grabbed guide shows the picture as drawn";
    }
    // The count of screenshot steps is pinned, so adding or removing a picture step must update
    // it.
    EXPECT_EQ(screenshots, 14) << "every Pixel and Samsung step and the last step of all four makers";
}

// Checks each highlight against the drawing tool's screen: the box sits on the row whose title the
// step's text names in bold.
TEST(SetupGuide, EachHighlightBoxLiesOnTheRowItsStepNames) {
    namespace screens = veltrane::guidescreens;
    // The row each screenshot step asks for, named in bold in its text.
    const QMap<QString, QString> rows{
        {QStringLiteral("pixel1"), QStringLiteral("About phone")},
        {QStringLiteral("pixel2"), QStringLiteral("Build number")},
        {QStringLiteral("pixel4"), QStringLiteral("Developer options")},
        {QStringLiteral("pixel5"), QStringLiteral("USB debugging")},
        {QStringLiteral("samsung1"), QStringLiteral("About phone")},
        {QStringLiteral("samsung2"), QStringLiteral("Software information")},
        {QStringLiteral("samsung3"), QStringLiteral("Build number")},
        {QStringLiteral("samsung4"), QStringLiteral("Developer options")},
        {QStringLiteral("samsung5"), QStringLiteral("USB debugging")},
    };
    // Collects the image names the guide uses, so the end can check that no drawn screen goes
    // unused.
    QSet<QString> named;
    for (const auto& [brand, step] : everyStep()) {
        if (!step.image) continue;
        SCOPED_TRACE(step.image->toStdString());
        named.insert(*step.image);
        const std::optional<screens::Screen> screen = screens::screen(*step.image);
        ASSERT_TRUE(screen.has_value()) << "the drawing tool draws every picture the guide names";
        // A step with no highlight has no expected row, and its drawn screen has target -1.
        if (!step.highlight) {
            EXPECT_FALSE(rows.contains(*step.image));
            EXPECT_EQ(screen->target, -1) << "no box, no row to tap";
            continue;
        }
        ASSERT_TRUE(rows.contains(*step.image));
        const QString word = rows.value(*step.image);
        EXPECT_TRUE(step.text.contains(QStringLiteral("**") + word + QStringLiteral("**"))) << step.text.toStdString();
        // When the step also has its own rows, its target row must carry the same word.
        if (step.target) EXPECT_EQ(step.rows.value(*step.target), word) << "the drawn screen's own target row";
        ASSERT_GE(screen->target, 0);
        const screens::Row& row = screen->rows.at(screen->target);
        EXPECT_EQ(row.title, word);
        // The guide's box: 30 high about the fraction, 5 to 145 across …
        const QRectF box = GuideFrame::highlightBox(*step.highlight);
        // highlightBox makes a 140 by 30 box from left 5. Its vertical span must stay inside the
        // target row's rectangle.
        EXPECT_EQ(box.size(), QSizeF(140, 30));
        EXPECT_EQ(box.left(), 5);
        EXPECT_GE(box.top(), row.rect.top()) << row.rect.top();
        EXPECT_LE(box.bottom(), row.rect.bottom()) << row.rect.bottom();
        // … whole within the frame's border, its rounded bottom corners too
        // (the box's stroke may run under the border as it does at its sides) …
        QPainterPath insideBorder;
        // The allowed area is the frame inset by 5 with corners of radius 19.5. The box is inset
        // by half a unit, as its stroke is, before the rounded-rectangle containment test.
        insideBorder.addRoundedRect(QRectF(QPointF(), GuideFrame::size).adjusted(5, 5, -5, -5), 19.5, 19.5);
        QPainterPath shownBox;
        shownBox.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
        EXPECT_TRUE(insideBorder.contains(shownBox)) << box.top() << " to " << box.bottom();
        // … and at the step's own fraction wherever that shows whole.
        if (*step.highlight * frameHeight + 15 <= 318)
            EXPECT_DOUBLE_EQ(box.center().y(), *step.highlight * frameHeight);
        // The row lies below the screen's list top and crosses x = 75, the middle of the 150-wide
        // picture.
        EXPECT_GE(row.rect.top(), screens::listTop(*screen)) << "the row is in view, below the title bar";
        EXPECT_LT(row.rect.left(), 75);
        EXPECT_GT(row.rect.right(), 75);
    }
    // named is a set, so equal sizes mean each drawn screen's name is used by some step.
    EXPECT_EQ(named.size(), screens::screens().size()) << "no picture is drawn that no step shows";
}

// Each stored resource picture is compared with a fresh drawing at every scale. The file name must
// come from the same fileName helper.
TEST(SetupGuide, TheResourcePicturesAreTheDrawnOnes) {
    // The pictures in the resources are the tool's own (scripts/guide-screens
    // draws them anew), at each scale: a change of the drawing is committed
    // with its pictures.
    for (const veltrane::guidescreens::Screen& screen : veltrane::guidescreens::screens()) {
        for (const qreal scale : veltrane::guidescreens::pictureScales) {
            SCOPED_TRACE(screen.name.toStdString() + " at " + std::to_string(scale));
            const QString path = GuideIllustration::screenshotPath(screen.name, scale);
            EXPECT_TRUE(path.endsWith(QStringLiteral("/") + veltrane::guidescreens::fileName(screen.name, scale)));
            const QImage stored = QImage(path).convertToFormat(QImage::Format_RGB32);
            const QImage drawn = veltrane::guidescreens::draw(screen, scale).convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(stored.size(), drawn.size());
            qint64 differing = 0;
            // Gray differences above 48 count. Fewer than 2% of pixels may differ, leaving room
            // for font rendering to move text slightly.
            for (int y = 0; y < drawn.height(); ++y)
                for (int x = 0; x < drawn.width(); ++x)
                    if (std::abs(qGray(stored.pixel(x, y)) - qGray(drawn.pixel(x, y))) > 48) ++differing;
            // Text drawn by another font version may move a little; the rows may not.
            EXPECT_LT(differing, qint64(drawn.width()) * drawn.height() / 50);
        }
    }
}

namespace {

// Opens pairing windows over the fake services and a fake DNS-SD whose browses the test can fail.
// devices is read through the lambda, so it must be set before open() to decide the first tab.
struct Pairing {
    ManualClock clock;
    FakeSetupServices services;
    QList<Device> devices;
    std::shared_ptr<FakeDnsServiceDiscovery> dnsSd = std::make_shared<FakeDnsServiceDiscovery>();

    // The window deletes itself on close, so tests hold it in a QPointer, which becomes null once
    // the deferred delete runs.
    PairingWindow* open() {
        auto* window = new PairingWindow(
            PairingWindow::Parts{services, clock, QStringLiteral("/nonexistent/adb"), [this] { return devices; }, dnsSd});
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window;
    }
};

} // namespace

// The USB tab is chosen only if an online USB phone is listed when the window opens. An
// unauthorized phone, or one that arrives later, leaves the pairing-code tab.
TEST(PairingWindowView, TheFirstTabIsUSBOnlyWithAUSBPhoneOnline) {
    Pairing p;
    QPointer<PairingWindow> first = p.open();
    EXPECT_EQ(first->mode(), PairingRules::Mode::pairingCode);
    EXPECT_EQ(first->size(), QSize(560, 536));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Pair a wireless device"));
    // A phone plugged in later does not switch the tab.
    first->devicesChanged({usbPhone("R5")});
    EXPECT_EQ(first->mode(), PairingRules::Mode::pairingCode);
    first->close();
    p.devices = {usbPhone("R5", Device::State::unauthorized)};
    QPointer<PairingWindow> second = p.open();
    EXPECT_EQ(second->mode(), PairingRules::Mode::pairingCode);
    second->close();
    p.devices = {usbPhone("R5")};
    QPointer<PairingWindow> third = p.open();
    EXPECT_EQ(third->mode(), PairingRules::Mode::usb);
    EXPECT_EQ(third->pane()->objectName(), QStringLiteral("usbPane"));
    third->close();
}

// The banner starts hidden. It appears on every non-USB tab once the pairing-service browse fails,
// and the code tab's spinner stops.
TEST(PairingWindowView, TheAvahiBannerShowsOnlyOffTheUSBTab) {
    Pairing p;
    QPointer<PairingWindow> window = p.open();
    EXPECT_FALSE(window->bannerShown());
    // The code tab's empty list searches while a search can run …
    window->setMode(PairingRules::Mode::pairingCode);
    auto searching = [&] { return window->pane()->findChild<QWidget*>(QStringLiteral("searchingSpinner"))->isVisible(); };
    auto searchLine = [&] { return window->pane()->findChild<QLabel*>(QStringLiteral("searchingText"))->text(); };
    EXPECT_TRUE(searching());
    EXPECT_EQ(searchLine(), QStringLiteral("Searching for devices\u2026"));
    p.dnsSd->browseOf(QStringLiteral("_adb-tls-pairing._tcp"))
        ->handlers.failed({-65537, QStringLiteral("the Avahi daemon is not running (DNS-SD error -65537)")});
    // Events are processed so any queued update from the failure reaches the pane before it is
    // checked.
    QCoreApplication::processEvents();
    // … and under the banner that says none can, it says so and nothing spins.
    EXPECT_FALSE(searching());
    EXPECT_EQ(searchLine(), QStringLiteral("No search is possible"));
    for (auto mode : {PairingRules::Mode::qr, PairingRules::Mode::pairingCode, PairingRules::Mode::manualIP}) {
        window->setMode(mode);
        EXPECT_TRUE(window->bannerShown()) << static_cast<int>(mode);
    }
    window->setMode(PairingRules::Mode::usb);
    EXPECT_FALSE(window->bannerShown());
    window->close();
}

// Each tab of the pairing window in every offered language, under the banner
// that says no search is possible: the steps, the fields, the buttons and
// the banner are whole in the window's fixed size.
TEST(PairingWindowView, EveryLanguageShowsEachTabWhole) {
    // The online USB phone makes the window open on the USB tab. The failed browse then puts the
    // banner on the other tabs, so every tab is checked in its worst case.
    for (const QString& code : test::offeredLanguages()) {
        test::ChosenLanguage language(QStringLiteral(VELTRANE_RESOURCES_DIR "/Languages"), code);
        Pairing p;
        p.devices = {usbPhone("R5")};
        QPointer<PairingWindow> window = p.open();
        p.dnsSd->browseOf(QStringLiteral("_adb-tls-pairing._tcp"))
            ->handlers.failed({-65537, QStringLiteral("the Avahi daemon is not running (DNS-SD error -65537)")});
        QCoreApplication::processEvents();
        for (auto mode : PairingRules::modes()) {
            window->setMode(mode);
            QApplication::processEvents();
            const QStringList faults = test::faultsOnScreen(*window);
            EXPECT_EQ(faults, QStringList()) << code.toStdString() << ", tab " << static_cast<int>(mode) << ": "
                                             << faults.join(QStringLiteral("\n")).toStdString();
        }
        window->close();
    }
}

// The third setStatus argument marks success. Without it, even "Connected." leaves the window open
// after 2 s. With it, the close comes 1.5 s later on the manual clock: open at 1.1 s, closed by
// 1.2 s.
TEST(PairingWindowView, ASuccessClosesThisWindowAfterASecondAndAHalfAnErrorDoesNot) {
    Pairing p;
    QPointer<PairingWindow> window = p.open();
    window->setStatus(QStringLiteral("Connected."), true, false);
    p.clock.advance(2s);
    EXPECT_TRUE(window && window->isVisible());
    // Translated or not, a success is told by its flag, not by its words.
    window->setStatus(QStringLiteral("Verbunden."), false, true);
    p.clock.advance(1100ms);
    ASSERT_TRUE(window && window->isVisible());
    p.clock.advance(100ms);
    // Events are processed so the close and its deferred delete run. The window is then either
    // gone or hidden.
    QCoreApplication::processEvents();
    EXPECT_TRUE(!window || !window->isVisible());

    // A window reopened at once is another window: the earlier close is not its.
    QPointer<PairingWindow> again = p.open();
    QPointer<PairingWindow> before = p.open();
    before->setStatus(QStringLiteral("Connected."), false, true);
    before->close();
    p.clock.advance(2s);
    EXPECT_TRUE(again && again->isVisible());
    again->close();
}

// Manual IP needs a host and a port before Connect enables. The port drops non-digits ("5555x5"
// gives "55555"). The code keeps six digits at most ("12a34b567" gives "123456"), and entering one
// renames the button.
TEST(PairingWindowView, FieldsKeepDigitsAndButtonsFollowTheBusyFlag) {
    Pairing p;
    QPointer<PairingWindow> window = p.open();
    window->setMode(PairingRules::Mode::manualIP);
    auto* host = window->findChild<QLineEdit*>(QStringLiteral("host"));
    auto* port = window->findChild<QLineEdit*>(QStringLiteral("port"));
    auto* code = window->findChild<QLineEdit*>(QStringLiteral("pairCode"));
    auto* go = window->pane()->findChild<QPushButton*>(QStringLiteral("defaultButton"));
    EXPECT_FALSE(go->isEnabled());
    QTest::keyClicks(host, QStringLiteral("192.168.1.42"));
    QTest::keyClicks(port, QStringLiteral("5555x5"));
    EXPECT_EQ(port->text(), QStringLiteral("55555"));
    EXPECT_TRUE(go->isEnabled());
    EXPECT_EQ(go->text(), QStringLiteral("Connect"));
    QTest::keyClicks(code, QStringLiteral("12a34b567"));
    EXPECT_EQ(code->text(), QStringLiteral("123456"));
    EXPECT_EQ(go->text(), QStringLiteral("Pair && Connect")); // "&&" shows one "&"
    // setWorking disables the default button and restores it when cleared.
    window->setWorking(true);
    EXPECT_FALSE(go->isEnabled());
    window->setWorking(false);
    EXPECT_TRUE(go->isEnabled());

    window->setMode(PairingRules::Mode::pairingCode);
    auto* pairButton = window->pane()->findChild<QPushButton*>(QStringLiteral("defaultButton"));
    auto* pairCode = window->pane()->findChild<QLineEdit*>(QStringLiteral("code"));
    // Full-width digits typed through an input method are numbers, but not ones adb takes.
    QKeyEvent wide(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\uff11\uff12\uff13"));
    QApplication::sendEvent(pairCode, &wide);
    QTest::keyClicks(pairCode, QStringLiteral("123456"));
    EXPECT_EQ(pairCode->text(), QStringLiteral("123456"));
    // A full code is not enough on this tab: with no device chosen from the list, Pair stays
    // disabled.
    EXPECT_FALSE(pairButton->isEnabled()); // nothing selected
    window->close();
}

TEST(SetupWindowsRegistration, BothWindowsAreRegisteredAndOpenByTheirIds) {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    ManualClock clock;
    FakeSetupServices services;
    // The monitor is only needed to build the setup windows' parts; nothing here is expected to
    // reach adb.
    DeviceMonitor monitor(ADBClient(ADBClient::Config{QStringLiteral("127.0.0.1"), 1}), std::nullopt);
    WindowRegistry registry;
    EXPECT_FALSE(registry.has(WindowKind::setup));
    EXPECT_FALSE(registry.has(WindowKind::pairing));
    // install registers both window kinds on the registry, which knows neither before.
    SetupWindows::install(registry, {services, defaults, clock, monitor, QStringLiteral("/nonexistent/adb"),
                                     std::make_shared<FakeDnsServiceDiscovery>()});
    EXPECT_TRUE(registry.has(WindowKind::setup));
    EXPECT_TRUE(registry.has(WindowKind::pairing));
    EXPECT_EQ(windowKindId(WindowKind::setup), QStringLiteral("sarnolt.setup"));
    EXPECT_EQ(windowKindId(WindowKind::pairing), QStringLiteral("sarnolt.pairing"));
    ASSERT_TRUE(registry.open(WindowRequest{.kind = WindowKind::setup}));
    ASSERT_TRUE(registry.open(WindowRequest{.kind = WindowKind::pairing}));
    // Open-or-raise: a second opening brings the same window forward.
    const auto first = registry.window(WindowKind::setup);
    registry.open(WindowRequest{.kind = WindowKind::setup});
    EXPECT_EQ(registry.window(WindowKind::setup), first);
    first->close();
    registry.window(WindowKind::pairing)->close();
    // The close's queued work runs before the locals the windows were built over are destroyed.
    QCoreApplication::processEvents();
}
