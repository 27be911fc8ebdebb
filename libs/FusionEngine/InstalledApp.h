#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace veltrane {

// One app of the phone: its package (also its identity), the name shown, its
// icon as PNG bytes when known, and the component that starts it ("package/
// activity") when known. Two values are equal when all four fields are; the
// identity is the package alone.
struct InstalledApp {
    QString packageName;
    QString label;
    std::optional<QByteArray> iconPNG;
    std::optional<QString> launchComponent;

    const QString& id() const { return packageName; }

    friend bool operator==(const InstalledApp& a, const InstalledApp& b) {
        return a.packageName == b.packageName && a.label == b.label && a.iconPNG == b.iconPNG &&
               a.launchComponent == b.launchComponent;
    }
    friend size_t qHash(const InstalledApp& app, size_t seed = 0) {
        // An absent field hashes apart from a present empty one.
        return qHashMulti(seed, app.packageName, app.label, app.iconPNG.has_value(), app.iconPNG.value_or(QByteArray()),
                          app.launchComponent.has_value(), app.launchComponent.value_or(QString()));
    }
};

} // namespace veltrane
