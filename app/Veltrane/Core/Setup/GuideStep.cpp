/*
 * Builds each phone maker's step-by-step guide for turning on USB debugging from constant tables,
 * converting each table entry into a GuideStep and appending one shared final step where the phone
 * asks to trust the computer. The lists are built once, on first request, and handed out by
 * reference. GuideBrands maps the brand enum to its stored raw string, label and step list, and
 * GuideProgress holds the chosen brand and the current step index, emitting changed() on every
 * move.
 */
#include "Veltrane/Core/Setup/GuideStep.h"

#include <QtGlobal>

#include <array>

namespace veltrane {

namespace {

// A step as data: a screenshot (`image`, with `highlight` where to look) or a
// drawn settings screen (`screenTitle`, `rows`, the `target` row, tapped
// `taps` times); Samsung's screenshots carry the drawn screen as well. The
// rows end at the first empty slot.
struct StepData {
    // Kept as untranslated source text; QT_TR_NOOP only marks the literals for extraction.
    const char* title;
    const char* text;
    const char* image = nullptr;
    // Fraction of the frame's height where the highlight box is centred, passed on to
    // GuideFrame::highlightBox; absent means no box.
    std::optional<double> highlight = std::nullopt;
    const char* screenTitle = nullptr;
    // Sixteen slots; a full table, like the first step of samsungSteps, has no empty slot, and the
    // copy then stops at the array's end.
    std::array<const char*, 16> rows{};
    // Index into rows of the row to tap.
    std::optional<int> target = std::nullopt;
    // Defaults to a single tap; the build-number steps set 7.
    int taps = 1;
};

// Each entry has both a screenshot and a drawn screen. In the first, target 15 is the last of its
// 16 rows; highlight 0.95 puts the box's top at 0.95 × 333 − 15 = 301.35, lower than the lowest
// allowed top of 318.5 − 30 = 288.5, so highlightBox moves it up to 288.5.
constexpr StepData samsungSteps[] = {
    {QT_TR_NOOP("Open Settings → About phone"),
     QT_TR_NOOP("Scroll to the bottom of the Settings app and tap **About phone**."), "samsung1", 0.95, "Settings",
     {"Connections", "Sounds and vibration", "Display", "Wallpaper and style", "Themes", "Home screen", "Lock screen",
      "Security and privacy", "Biometrics and security", "Battery", "Device care", "Apps", "General management",
      "Accessibility", "Software update", "About phone"},
     15},
    {QT_TR_NOOP("Tap Software information"),
     QT_TR_NOOP("On Samsung Galaxy phones, the build number is inside **Software information** — it "
                "is not shown directly on the About phone screen."),
     "samsung2", 0.37, "About phone",
     {"Status information", "Legal information", "Software information", "Battery information", "Device name",
      "Model name", "Serial number", "IMEI information"},
     2},
    {QT_TR_NOOP("Tap Build number seven times"),
     QT_TR_NOOP("Tap **Build number** quickly, seven times in a row. Enter your PIN or biometric if "
                "prompted. You'll see **\"Developer mode has been turned on.\"**"),
     "samsung3", 0.72, "Software information",
     {"One UI version", "Android version", "Android security patch level", "Baseband version", "Kernel version",
      "Build number", "SE for Android status"},
     5, 7},
    {QT_TR_NOOP("Open Developer options"),
     QT_TR_NOOP("Go back to the main **Settings** screen. **Developer options** now appears at the "
                "very bottom, below **About phone**."),
     "samsung4", 0.97, "Settings", {"Software update", "Tips and user manual", "About phone", "Developer options"}, 3},
    {QT_TR_NOOP("Turn on USB debugging"),
     QT_TR_NOOP("Scroll down to the **Debugging** section, switch on **USB debugging**, and confirm "
                "with **OK** when the warning dialog appears."),
     "samsung5", 0.55, "Developer options",
     {"Select mock location app", "Enable View attribute inspection", "Enable GPU debug layers", "USB debugging",
      "Revoke USB debugging authorizations", "Wireless debugging", "Install via USB"},
     3},
};

// Screenshots only: no drawn screen or rows, so target stays empty; the third step has no
// highlight box.
constexpr StepData pixelSteps[] = {
    {QT_TR_NOOP("Open Settings → About phone"),
     QT_TR_NOOP("Scroll to the bottom of the Settings app and tap **About phone** (on some phones: **About "
                "emulated device** or **About device**)."),
     "pixel1", 0.83},
    {QT_TR_NOOP("Tap Build number seven times"),
     QT_TR_NOOP("Scroll to the bottom and tap **Build number** quickly, seven times. Enter your PIN if asked."),
     "pixel2", 0.92},
    {QT_TR_NOOP("“You are now a developer!”"),
     QT_TR_NOOP("When this message appears, Developer options are unlocked. Go back to Settings."), "pixel3"},
    {QT_TR_NOOP("Settings → System → Developer options"),
     QT_TR_NOOP("Open **System**, then **Developer options** (on some phones it's right in the main Settings "
                "list)."),
     "pixel4", 0.87},
    {QT_TR_NOOP("Turn on USB debugging"),
     QT_TR_NOOP("Scroll to **Debugging** and switch on **USB debugging**. Confirm with **OK**."), "pixel5", 0.75},
};

// Drawn screens only: image is null and highlight is empty, so these steps have no screenshot to
// show.
constexpr StepData oneplusSteps[] = {
    {QT_TR_NOOP("Open Settings → About device"),
     QT_TR_NOOP("Scroll down to the bottom of the Settings app and tap **About device**."), nullptr, {}, "Settings",
     {"Bluetooth", "Connection & sharing", "Display & brightness", "Battery", "About device"}, 4},
    {QT_TR_NOOP("Tap Version"), QT_TR_NOOP("Inside About device, tap **Version** to view build information."), nullptr,
     {}, "About device", {"Device name", "Storage", "Processor", "Version", "Status"}, 3},
    {QT_TR_NOOP("Tap Build number seven times"),
     QT_TR_NOOP("Tap **Build number** rapidly 7 times. Enter your lockscreen PIN when prompted."), nullptr, {},
     "Version", {"Build number", "Baseband version", "Kernel version", "ColorOS version"}, 0, 7},
    {QT_TR_NOOP("Settings → Additional settings → Developer options"),
     QT_TR_NOOP("Go back to **Settings**, open **Additional settings** (or System), and tap **Developer "
                "options**."),
     nullptr, {}, "Additional settings",
     {"System navigation", "Date & time", "Keyboard & input", "Developer options"}, 3},
    {QT_TR_NOOP("Turn on USB debugging"),
     QT_TR_NOOP("Switch on **USB debugging**. If prompted, also switch on **Disable permission monitoring**."),
     nullptr, {}, "Developer options", {"Memory", "Stay awake", "USB debugging", "Disable permission monitoring"}, 2},
};

// Four steps, given ids 0 to 3; the appended final step still carries id 5.
constexpr StepData xiaomiSteps[] = {
    {QT_TR_NOOP("Open Settings → About phone"), QT_TR_NOOP("Open the Settings app and tap **About phone** at the top."),
     nullptr, {}, "Settings",
     {"About phone", "System apps updater", "Security status", "Display", "Sound & vibration"}, 0},
    {QT_TR_NOOP("Tap OS version seven times"),
     QT_TR_NOOP("Tap **Xiaomi HyperOS version** (or **MIUI version**) rapidly 7 times until you see “You are now "
                "a developer!”."),
     nullptr, {}, "About phone",
     {"Device name", "Storage", "OS version (HyperOS / MIUI)", "Android version", "All specs"}, 2, 7},
    {QT_TR_NOOP("Settings → Additional settings → Developer options"),
     QT_TR_NOOP("Go back to main Settings, scroll down to **Additional settings**, and tap **Developer "
                "options**."),
     nullptr, {}, "Additional settings", {"Date & time", "Languages & input", "Region", "Developer options"}, 3},
    {QT_TR_NOOP("Turn on USB debugging & Install via USB"),
     QT_TR_NOOP("Switch on **USB debugging**. Also switch on **Install via USB** so Lumrick can install the "
                "companion notification app."),
     nullptr, {}, "Developer options",
     {"Memory extension", "Stay awake", "USB debugging", "Install via USB", "USB debugging (Security settings)"}, 2},
};

// A null pointer becomes a null QString rather than text, which is how missing titles and screen
// titles come through.
QString text(const char* utf8) { return utf8 ? QString::fromUtf8(utf8) : QString(); }

GuideStep step(int id, const StepData& data) {
    GuideStep step;
    step.id = id;
    step.title = text(data.title);
    step.text = text(data.text);
    // image is left at its default when the table has none.
    if (data.image) step.image = text(data.image);
    step.highlight = data.highlight;
    step.screenTitle = text(data.screenTitle);
    // Rows are copied up to the first null slot.
    for (const char* row : data.rows) {
        if (!row) break;
        step.rows.append(text(row));
    }
    step.target = data.target;
    step.taps = data.taps;
    return step;
}

// Every maker's list ends with the same step: the phone's own prompt to
// trust this computer.
GuideStep allowStep() {
    // Its id is fixed at 5 whatever the brand's table length, and every brand shows the same
    // image.
    GuideStep allow = step(5, {QT_TR_NOOP("Plug in and tap Allow"),
                               QT_TR_NOOP("Connect the cable and unlock the phone. When **\"Allow USB debugging?\"** "
                                          "appears, tick **Always allow from this computer** and tap **Allow**."),
                               "samsung6"});
    allow.dialog = GuideStep::Dialog{QStringLiteral("Allow USB debugging?"),
                                     QStringLiteral("The computer's RSA key fingerprint is:\nA1:B2:C3\u2026"),
                                     {QStringLiteral("Cancel"), QStringLiteral("Allow")}, 1};
    return allow;
}

template <std::size_t N>
QList<GuideStep> steps(const StepData (&table)[N]) {
    QList<GuideStep> list;
    // Ids follow table order from 0.
    for (std::size_t i = 0; i < N; ++i) list << step(int(i), table[i]);
    list << allowStep();
    return list;
}

} // namespace

// Built on the first call only; later calls return the same list.
const QList<GuideStep>& GuideStep::samsung() {
    static const QList<GuideStep> list = steps(samsungSteps);
    return list;
}

const QList<GuideStep>& GuideStep::pixel() {
    static const QList<GuideStep> list = steps(pixelSteps);
    return list;
}

const QList<GuideStep>& GuideStep::oneplus() {
    static const QList<GuideStep> list = steps(oneplusSteps);
    return list;
}

const QList<GuideStep>& GuideStep::xiaomi() {
    static const QList<GuideStep> list = steps(xiaomiSteps);
    return list;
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
    // Reached only for a value outside the enum, giving an empty string.
    return {};
}

// Exact, case-sensitive match against rawValue of each brand; any other string gives no brand.
std::optional<GuideBrand> GuideBrands::fromRaw(const QString& raw) {
    for (GuideBrand brand : all())
        if (rawValue(brand) == raw) return brand;
    return std::nullopt;
}

QString GuideBrands::label(GuideBrand brand) {
    switch (brand) {
    // QT_TR_NOOP leaves the text as is, so these labels come out in the source language here.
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
    // The pixel list is also the fallback for any value outside the enum.
    case GuideBrand::pixel: break;
    }
    return GuideStep::pixel();
}

void GuideProgress::choose(GuideBrand brand) {
    // Re-choosing the current brand while on the first step changes nothing and emits nothing; any
    // other choice restarts at step 0.
    if (brand == brand_ && index_ == 0) return;
    brand_ = brand;
    index_ = 0;
    emit changed();
}

bool GuideProgress::back() {
    // Returns true, without moving or emitting, when there is no earlier step; otherwise steps
    // back and returns false.
    if (index_ == 0) return true;
    --index_;
    emit changed();
    return false;
}

void GuideProgress::next() {
    // Does nothing on the step isLast() reports.
    if (isLast()) return;
    ++index_;
    emit changed();
}

// With taps below 2 the count never moves. Otherwise it climbs one per call and wraps to 0 after
// reaching taps + 2: for taps 7 it goes 0, 1, …, 9, then back to 0.
int nextTapCount(int tapCount, int taps) {
    if (taps < 2) return tapCount;
    return tapCount < taps + 2 ? tapCount + 1 : 0;
}

} // namespace veltrane
