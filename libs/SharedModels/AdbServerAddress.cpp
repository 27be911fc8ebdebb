#include "SharedModels/AdbServerAddress.h"

#include <QByteArray>
#include <QtGlobal>

namespace veltrane {

AdbServerAddress AdbServerAddress::current() {
    AdbServerAddress address{QStringLiteral("127.0.0.1"), defaultPort};
    const QByteArray value = qgetenv("ANDROID_ADB_SERVER_PORT").trimmed();
    if (!value.isEmpty()) {
        bool ok = false;
        const int port = value.toInt(&ok, 10);
        // A value that does not parse, is zero or is above 65535 (e.g. "70000") leaves 5037 in
        // place.
        if (ok && port > 0 && port <= 65535) address.port = port;
    }
    return address;
}

} // namespace veltrane
