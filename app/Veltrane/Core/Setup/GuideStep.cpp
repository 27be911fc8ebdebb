#include "Veltrane/Core/Setup/GuideStep.h"

#include <QtGlobal>

namespace veltrane {

namespace {

GuideStep pictured(int id, const char* title, const char* text, const char* image, std::optional<double> highlight) {
    GuideStep step;
    step.id = id;
    step.title = QString::fromUtf8(title);
    step.text = QString::fromUtf8(text);
    step.image = QString::fromUtf8(image);
    step.highlight = highlight;
    return step;
}

GuideStep drawn(int id, const char* title, const char* text, const char* screenTitle, QStringList rows, int target,
                int taps = 1) {
    GuideStep step;
    step.id = id;
    step.title = QString::fromUtf8(title);
    step.text = QString::fromUtf8(text);
    step.screenTitle = QString::fromUtf8(screenTitle);
    step.rows = std::move(rows);
    step.target = target;
    step.taps = taps;
    return step;
}

QStringList words(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* word : list) out.append(QString::fromUtf8(word));
    return out;
}

// The same last step closes every list.
const GuideStep& allowStep() { return GuideStep::samsung().at(5); }

} // namespace

const QList<GuideStep>& GuideStep::samsung() {
    static const QList<GuideStep> steps = [] {
        QList<GuideStep> list;
        GuideStep s0 = pictured(0, QT_TR_NOOP("Open Settings → About phone"),
                                QT_TR_NOOP("Scroll to the bottom of the Settings app and tap **About phone**."), "samsung1", 0.95);
        s0.screenTitle = QStringLiteral("Settings");
        s0.rows = words({"Connections", "Sounds and vibration", "Display", "Wallpaper and style", "Themes", "Home screen",
                         "Lock screen", "Security and privacy", "Biometrics and security", "Battery", "Device care",
                         "Apps", "General management", "Accessibility", "Software update", "About phone"});
        s0.target = 15;
        GuideStep s1 = pictured(1, QT_TR_NOOP("Tap Software information"),
                                QT_TR_NOOP("On Samsung Galaxy phones, the build number is inside **Software information** — it "
                                "is not shown directly on the About phone screen."),
                                "samsung2", 0.37);
        s1.screenTitle = QStringLiteral("About phone");
        s1.rows = words({"Status information", "Legal information", "Software information", "Battery information",
                         "Device name", "Model name", "Serial number", "IMEI information"});
        s1.target = 2;
        GuideStep s2 = pictured(2, QT_TR_NOOP("Tap Build number seven times"),
                                QT_TR_NOOP("Tap **Build number** quickly, seven times in a row. Enter your PIN or biometric if "
                                "prompted. You'll see **\"Developer mode has been turned on.\"**"),
                                "samsung3", 0.72);
        s2.screenTitle = QStringLiteral("Software information");
        s2.rows = words({"One UI version", "Android version", "Android security patch level", "Baseband version",
                         "Kernel version", "Build number", "SE for Android status"});
        s2.target = 5;
        s2.taps = 7;
        GuideStep s3 = pictured(3, QT_TR_NOOP("Open Developer options"),
                                QT_TR_NOOP("Go back to the main **Settings** screen. **Developer options** now appears at the "
                                "very bottom, below **About phone**."),
                                "samsung4", 0.97);
        s3.screenTitle = QStringLiteral("Settings");
        s3.rows = words({"Software update", "Tips and user manual", "About phone", "Developer options"});
        s3.target = 3;
        GuideStep s4 = pictured(4, QT_TR_NOOP("Turn on USB debugging"),
                                QT_TR_NOOP("Scroll down to the **Debugging** section, switch on **USB debugging**, and confirm "
                                "with **OK** when the warning dialog appears."),
                                "samsung5", 0.55);
        s4.screenTitle = QStringLiteral("Developer options");
        s4.rows = words({"Select mock location app", "Enable View attribute inspection", "Enable GPU debug layers",
                         "USB debugging", "Revoke USB debugging authorizations", "Wireless debugging",
                         "Install via USB"});
        s4.target = 3;
        GuideStep s5 = pictured(5, QT_TR_NOOP("Plug in and tap Allow"),
                                QT_TR_NOOP("Connect the cable and unlock the phone. When **\"Allow USB debugging?\"** appears, "
                                "tick **Always allow from this computer** and tap **Allow**."),
                                "samsung6", std::nullopt);
        s5.dialog = Dialog{QStringLiteral("Allow USB debugging?"),
                           QStringLiteral("The computer's RSA key fingerprint is:\nA1:B2:C3\u2026"),
                           words({"Cancel", "Allow"}), 1};
        list << s0 << s1 << s2 << s3 << s4 << s5;
        return list;
    }();
    return steps;
}

const QList<GuideStep>& GuideStep::pixel() {
    static const QList<GuideStep> steps = [] {
        QList<GuideStep> list;
        list << pictured(0, QT_TR_NOOP("Open Settings → About phone"),
                         QT_TR_NOOP("Scroll to the bottom of the Settings app and tap **About phone** (on some phones: **About "
                         "emulated device** or **About device**)."),
                         "pixel1", 0.83)
             << pictured(1, QT_TR_NOOP("Tap Build number seven times"),
                         QT_TR_NOOP("Scroll to the bottom and tap **Build number** quickly, seven times. Enter your PIN if asked."),
                         "pixel2", 0.92)
             << pictured(2, QT_TR_NOOP("“You are now a developer!”"),
                         QT_TR_NOOP("When this message appears, Developer options are unlocked. Go back to Settings."), "pixel3",
                         std::nullopt)
             << pictured(3, QT_TR_NOOP("Settings → System → Developer options"),
                         QT_TR_NOOP("Open **System**, then **Developer options** (on some phones it's right in the main Settings "
                         "list)."),
                         "pixel4", 0.87)
             << pictured(4, QT_TR_NOOP("Turn on USB debugging"),
                         QT_TR_NOOP("Scroll to **Debugging** and switch on **USB debugging**. Confirm with **OK**."), "pixel5", 0.75)
             << allowStep();
        return list;
    }();
    return steps;
}

const QList<GuideStep>& GuideStep::oneplus() {
    static const QList<GuideStep> steps = [] {
        QList<GuideStep> list;
        list << drawn(0, QT_TR_NOOP("Open Settings → About device"),
                      QT_TR_NOOP("Scroll down to the bottom of the Settings app and tap **About device**."), "Settings",
                      words({"Bluetooth", "Connection & sharing", "Display & brightness", "Battery", "About device"}), 4)
             << drawn(1, QT_TR_NOOP("Tap Version"), QT_TR_NOOP("Inside About device, tap **Version** to view build information."),
                      "About device", words({"Device name", "Storage", "Processor", "Version", "Status"}), 3)
             << drawn(2, QT_TR_NOOP("Tap Build number seven times"),
                      QT_TR_NOOP("Tap **Build number** rapidly 7 times. Enter your lockscreen PIN when prompted."), "Version",
                      words({"Build number", "Baseband version", "Kernel version", "ColorOS version"}), 0, 7)
             << drawn(3, QT_TR_NOOP("Settings → Additional settings → Developer options"),
                      QT_TR_NOOP("Go back to **Settings**, open **Additional settings** (or System), and tap **Developer "
                      "options**."),
                      "Additional settings",
                      words({"System navigation", "Date & time", "Keyboard & input", "Developer options"}), 3)
             << drawn(4, QT_TR_NOOP("Turn on USB debugging"),
                      QT_TR_NOOP("Switch on **USB debugging**. If prompted, also switch on **Disable permission monitoring**."),
                      "Developer options",
                      words({"Memory", "Stay awake", "USB debugging", "Disable permission monitoring"}), 2)
             << allowStep();
        return list;
    }();
    return steps;
}

const QList<GuideStep>& GuideStep::xiaomi() {
    static const QList<GuideStep> steps = [] {
        QList<GuideStep> list;
        list << drawn(0, QT_TR_NOOP("Open Settings → About phone"), QT_TR_NOOP("Open the Settings app and tap **About phone** at the top."),
                      "Settings",
                      words({"About phone", "System apps updater", "Security status", "Display", "Sound & vibration"}),
                      0)
             << drawn(1, QT_TR_NOOP("Tap OS version seven times"),
                      QT_TR_NOOP("Tap **Xiaomi HyperOS version** (or **MIUI version**) rapidly 7 times until you see “You are now "
                      "a developer!”."),
                      "About phone",
                      words({"Device name", "Storage", "OS version (HyperOS / MIUI)", "Android version", "All specs"}),
                      2, 7)
             << drawn(2, QT_TR_NOOP("Settings → Additional settings → Developer options"),
                      QT_TR_NOOP("Go back to main Settings, scroll down to **Additional settings**, and tap **Developer "
                      "options**."),
                      "Additional settings", words({"Date & time", "Languages & input", "Region", "Developer options"}),
                      3)
             << drawn(3, QT_TR_NOOP("Turn on USB debugging & Install via USB"),
                      QT_TR_NOOP("Switch on **USB debugging**. Also switch on **Install via USB** so Lumrick can install the "
                      "companion notification app."),
                      "Developer options",
                      words({"Memory extension", "Stay awake", "USB debugging", "Install via USB",
                             "USB debugging (Security settings)"}),
                      2)
             << allowStep();
        return list;
    }();
    return steps;
}

QList<GuideBrand> GuideBrands::all() {
    return {GuideBrand::pixel, GuideBrand::samsung, GuideBrand::oneplus, GuideBrand::xiaomi};
}

QString GuideBrands::rawValue(GuideBrand brand) {
    switch (brand) {
    case GuideBrand::pixel: return QStringLiteral("pixel");
    case GuideBrand::samsung: return QStringLiteral("samsung");
    case GuideBrand::oneplus: return QStringLiteral("oneplus");
    case GuideBrand::xiaomi: return QStringLiteral("xiaomi");
    }
    return {};
}

std::optional<GuideBrand> GuideBrands::fromRaw(const QString& raw) {
    for (GuideBrand brand : all())
        if (rawValue(brand) == raw) return brand;
    return std::nullopt;
}

QString GuideBrands::label(GuideBrand brand) {
    switch (brand) {
    case GuideBrand::pixel: return QStringLiteral(QT_TR_NOOP("Pixel / Stock Android"));
    case GuideBrand::samsung: return QStringLiteral(QT_TR_NOOP("Samsung Galaxy"));
    case GuideBrand::oneplus: return QStringLiteral(QT_TR_NOOP("OnePlus / Oppo"));
    case GuideBrand::xiaomi: return QStringLiteral(QT_TR_NOOP("Xiaomi / Poco"));
    }
    return {};
}

const QList<GuideStep>& GuideBrands::steps(GuideBrand brand) {
    switch (brand) {
    case GuideBrand::samsung: return GuideStep::samsung();
    case GuideBrand::oneplus: return GuideStep::oneplus();
    case GuideBrand::xiaomi: return GuideStep::xiaomi();
    case GuideBrand::pixel: break;
    }
    return GuideStep::pixel();
}

void GuideProgress::choose(GuideBrand brand) {
    if (brand == brand_ && index_ == 0) return;
    brand_ = brand;
    index_ = 0;
    emit changed();
}

bool GuideProgress::back() {
    if (index_ == 0) return true;
    --index_;
    emit changed();
    return false;
}

void GuideProgress::next() {
    if (isLast()) return;
    ++index_;
    emit changed();
}

int nextTapCount(int tapCount, int taps) {
    if (taps < 2) return tapCount;
    return tapCount < taps + 2 ? tapCount + 1 : 0;
}

} // namespace veltrane
