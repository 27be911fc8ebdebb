#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace veltrane {

// One app of the phone: its package (also its identity), the name shown, its
// icon as PNG bytes when known, and the component that starts it ("package/
// activity") when known.
struct InstalledApp {
    QString packageName;
    QString label;
    std::optional<QByteArray> iconPNG;
    std::optional<QString> launchComponent;

    friend bool operator==(const InstalledApp& a, const InstalledApp& b) { return a.packageName == b.packageName; }
};

} // namespace veltrane
