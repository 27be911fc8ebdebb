#pragma once

#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QString>
#include <QUuid>
#include <QtGlobal>

#include <optional>

class QSizeF;

namespace veltrane {

// One key of a game keymap: the key (by macOS virtual key code and the name
// shown in its target) and the point of the phone screen it touches, as
// fractions of the width and height from the top-left corner, with the
// touch pointer id every touch of it carries.
struct GameKeyBinding {
    QUuid id;
    QString label;
    QString keyLabel;
    quint16 keyCode = 0;
    double normalizedX = 0;
    double normalizedY = 0;
    quint64 pointerId = 0;

    // Every key; the id in upper-case text form.
    QJsonObject toJson() const;
    // Nothing when a key is missing or of the wrong type. A stored position
    // off the screen is brought back onto its edge.
    static std::optional<GameKeyBinding> fromJson(const QJsonValue& value);

    // The pixel of a screen of `size` that this key touches, always on the
    // screen; nothing for a position that is not a number, which no stored
    // or dragged value should be but an added one may be.
    std::optional<QPoint> touchPoint(const QSizeF& size) const;

    friend bool operator==(const GameKeyBinding&, const GameKeyBinding&) = default;
};

// A named keymap; the keymap plays while the store is in use and the active
// profile is enabled. Binding order matters: the controller takes the first
// binding of a key name, the overlay picks the last target under the pointer.
struct GameProfile {
    QString id;
    QString name;
    bool isEnabled = false;
    QList<GameKeyBinding> bindings;

    QJsonObject toJson() const;
    static std::optional<GameProfile> fromJson(const QJsonValue& value);

    friend bool operator==(const GameProfile&, const GameProfile&) = default;
};

} // namespace veltrane
