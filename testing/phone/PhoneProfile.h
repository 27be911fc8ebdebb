#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace veltrane::test {

// Who the emulated phone says it is: the handshake banner, the getprop table,
// its displays in "dumpsys window" and its fold state in
// "cmd device_state print-state".
struct PhoneProfile {
    struct Display {
        qint64 id = 0;
        QString state; // "ON", "OFF", "DOZE", …
        int width = 0;
        int height = 0;
        int rotationDegrees = 0;
    };

    QString manufacturer;
    QString brand;
    QString model;
    QString product;
    QString device;
    QString serialNumber; // ro.serialno, the hardware serial
    QString release;      // ro.build.version.release
    int sdk = 0;
    // Listed in the handshake; they steer the adb server and executable.
    QStringList features;
    // The longest message the phone's adb daemon takes, said in the
    // handshake: 4 KiB before Android 7 (whose daemons came with
    // "shell_v2"). A longer one makes it drop the connection.
    std::uint32_t maxPayload = 256 * 1024;
    QList<Display> displays;
    QString foldState;

    // "device::ro.product.name=…;ro.product.model=…;ro.product.device=…;features=…"
    QString banner() const;
    // The getprop table the profile implies.
    QMap<QString, QString> properties() const;
    // The text of "dumpsys window" as far as display lines go.
    QString windowDump() const;

    // A Samsung Galaxy Z Fold5, unfolded: the cover display (0) off and the
    // inner display (1) on.
    static PhoneProfile samsungFold();
};

} // namespace veltrane::test
