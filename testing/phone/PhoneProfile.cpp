/*
 * Turns a phone profile's fields into the text the test phone answers with: the adb device banner,
 * a map of Android property names to values, and a "dumpsys window displays" dump with one block
 * per display. samsungFold() fills a profile with fixed values for one foldable phone with two
 * displays.
 */
#include "phone/PhoneProfile.h"

namespace veltrane::test {

QString PhoneProfile::banner() const {
    // Features are joined with commas; example: product and device "q2q", model "SM-F946B" and
    // features {"shell_v2"} give
    // "device::ro.product.name=q2q;ro.product.model=SM-F946B;ro.product.device=q2q;features=shell_v2".
    return QStringLiteral("device::ro.product.name=%1;ro.product.model=%2;ro.product.device=%3;features=%4")
        .arg(product, model, device, features.join(QLatin1Char(',')));
}

QMap<QString, QString> PhoneProfile::properties() const {
    // The serial number appears under both serial keys; the CPU ABI, an empty ro.kernel.qemu and a
    // finished boot are the same for every profile.
    return {
        {QStringLiteral("ro.product.manufacturer"), manufacturer},
        {QStringLiteral("ro.product.brand"), brand},
        {QStringLiteral("ro.product.model"), model},
        {QStringLiteral("ro.product.name"), product},
        {QStringLiteral("ro.product.device"), device},
        {QStringLiteral("ro.serialno"), serialNumber},
        {QStringLiteral("ro.boot.serialno"), serialNumber},
        {QStringLiteral("ro.build.version.release"), release},
        {QStringLiteral("ro.build.version.sdk"), QString::number(sdk)},
        {QStringLiteral("ro.product.cpu.abi"), QStringLiteral("arm64-v8a")},
        {QStringLiteral("ro.kernel.qemu"), QString()},
        {QStringLiteral("sys.boot_completed"), QStringLiteral("1")},
    };
}

QString PhoneProfile::windowDump() const {
    QString text = QStringLiteral("WINDOW MANAGER DISPLAY CONTENTS (dumpsys window displays)\n");
    for (const Display& d : displays) {
        text += QStringLiteral("  Display: mDisplayId=%1 rootTasks.count=1\n").arg(d.id);
        // %1 and %2 are each used three times, so a display 1812 wide and 2176 high prints
        // "init=1812x2176 420dpi cur=1812x2176 app=1812x2176"; the density is fixed.
        text += QStringLiteral("    init=%1x%2 420dpi cur=%1x%2 app=%1x%2\n").arg(d.width).arg(d.height);
        // The chained arg() calls fill %1 to %5 in order: id, state, width, height, rotation.
        text += QStringLiteral("    mDisplay=Display{#%1 state=%2 size=%3x%4 ROTATION_%5}\n")
                    .arg(d.id)
                    .arg(d.state)
                    .arg(d.width)
                    .arg(d.height)
                    .arg(d.rotationDegrees);
    }
    return text;
}

PhoneProfile PhoneProfile::samsungFold() {
    PhoneProfile profile;
    profile.manufacturer = QStringLiteral("samsung");
    profile.brand = QStringLiteral("samsung");
    profile.model = QStringLiteral("SM-F946B");
    profile.product = QStringLiteral("q2q");
    profile.device = QStringLiteral("q2q");
    profile.serialNumber = QStringLiteral("R5CW70BX3QL");
    profile.release = QStringLiteral("14");
    profile.sdk = 34;
    profile.features = {QStringLiteral("shell_v2")};
    // Two displays with ids 0 and 1, and only display 1 is ON.
    profile.displays = {
        {0, QStringLiteral("OFF"), 904, 2316, 0},
        {1, QStringLiteral("ON"), 1812, 2176, 0},
    };
    profile.foldState = QStringLiteral("OPENED");
    return profile;
}

} // namespace veltrane::test
