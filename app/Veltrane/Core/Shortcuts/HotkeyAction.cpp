/*
 * A hotkey action is one of three cases: a built-in hotkey, launching an app by package, or
 * opening the app launcher. The factories fill the fields of one case. toJson writes an object
 * whose single key names the case and whose value is an object payload; fromJson reads that shape
 * back and rejects anything else. Equality and hashing compare only the fields of the case the two
 * actions share.
 */
#include "Veltrane/Core/Shortcuts/HotkeyAction.h"

#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QJsonValue>

namespace veltrane {

HotkeyAction HotkeyAction::builtin(BuiltinHotkey hotkey) {
    HotkeyAction action;
    action.kind = Kind::builtin;
    action.hotkey = hotkey;
    return action;
}

HotkeyAction HotkeyAction::launchApp(QString package, QString label, std::optional<QString> component) {
    HotkeyAction action;
    action.kind = Kind::launchApp;
    action.package = std::move(package);
    action.label = std::move(label);
    action.component = std::move(component);
    return action;
}

HotkeyAction HotkeyAction::openLauncher() { return HotkeyAction{}; }

QString HotkeyAction::displayName() const {
    switch (kind) {
    case Kind::builtin: return BuiltinHotkeys::title(hotkey);
    // The translated word "Launch", a space, then the stored label.
    case Kind::launchApp: return L10n(QStringLiteral("Launch")) + QLatin1Char(' ') + label;
    case Kind::openLauncher: return L10n(QStringLiteral("Apps…"));
    }
    return {};
}

QJsonObject HotkeyAction::toJson() const {
    switch (kind) {
    case Kind::builtin:
        // For example {"builtin": {"_0": "home"}}; fromJson reads the name back from the _0 key.
        return {{QStringLiteral("builtin"), QJsonObject{{QStringLiteral("_0"), BuiltinHotkeys::rawValue(hotkey)}}}};
    case Kind::launchApp: {
        QJsonObject payload{{QStringLiteral("package"), package}, {QStringLiteral("label"), label}};
        // The component key is written only when one is set.
        if (component) payload.insert(QStringLiteral("component"), *component);
        return {{QStringLiteral("launchApp"), payload}};
    }
    // The empty payload object is still needed, because fromJson requires an object payload for
    // every case.
    case Kind::openLauncher: return {{QStringLiteral("openLauncher"), QJsonObject{}}};
    }
    return {};
}

std::optional<HotkeyAction> HotkeyAction::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    // Exactly one key names the case.
    if (object.size() != 1) return std::nullopt;
    const QString name = object.begin().key();
    const QJsonValue payloadValue = object.begin().value();
    // A payload that is not an object, such as {"openLauncher": null}, is rejected.
    if (!payloadValue.isObject()) return std::nullopt;
    const QJsonObject payload = payloadValue.toObject();
    if (name == QLatin1String("builtin")) {
        const QJsonValue raw = payload.value(QStringLiteral("_0"));
        if (!raw.isString()) return std::nullopt;
        auto hotkey = BuiltinHotkeys::fromRawValue(raw.toString());
        // An unknown hotkey name rejects the whole action.
        if (!hotkey) return std::nullopt;
        return builtin(*hotkey);
    }
    if (name == QLatin1String("launchApp")) {
        const QJsonValue package = payload.value(QStringLiteral("package"));
        const QJsonValue label = payload.value(QStringLiteral("label"));
        if (!package.isString() || !label.isString()) return std::nullopt;
        std::optional<QString> component;
        // An absent or null component both read as no component; any other non-string value
        // rejects the action.
        if (payload.contains(QStringLiteral("component"))) {
            const QJsonValue c = payload.value(QStringLiteral("component"));
            if (c.isString())
                component = c.toString();
            else if (!c.isNull())
                return std::nullopt;
        }
        return launchApp(package.toString(), label.toString(), component);
    }
    if (name == QLatin1String("openLauncher")) return openLauncher();
    return std::nullopt;
}

bool operator==(const HotkeyAction& a, const HotkeyAction& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case HotkeyAction::Kind::builtin: return a.hotkey == b.hotkey;
    case HotkeyAction::Kind::launchApp:
        // An action with a component differs from one without, even when package and label match.
        return a.package == b.package && a.label == b.label && a.component == b.component;
    case HotkeyAction::Kind::openLauncher: return true;
    }
    return false;
}

size_t qHash(const HotkeyAction& action, size_t seed) {
    switch (action.kind) {
    // The leading 0, 1 or 2 keeps the cases apart in the hash input. A missing component hashes
    // like an empty string, though equality still tells the two apart.
    case HotkeyAction::Kind::builtin: return qHashMulti(seed, 0, static_cast<int>(action.hotkey));
    case HotkeyAction::Kind::launchApp:
        return qHashMulti(seed, 1, action.package, action.label, action.component.value_or(QString()));
    case HotkeyAction::Kind::openLauncher: return qHashMulti(seed, 2);
    }
    return seed;
}

} // namespace veltrane
