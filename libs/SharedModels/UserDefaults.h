#pragma once

#include "SharedModels/Setting.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <type_traits>

namespace veltrane {

// The program's settings store: typed values under string keys, kept in one
// JSON file that is rewritten atomically on every change. Value types are kept
// exactly (Bool, integer, double, string, data, arrays and dictionaries of
// those), so a typed read returns nothing when the key is absent or holds a
// value of another type, and the caller's default applies.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    // Loads the file when it exists. A file that cannot be read as a settings
    // file is moved aside (".damaged") and the store starts empty; when it
    // cannot be moved, the store refuses to write over it.
    explicit UserDefaults(QString filePath, QObject* parent = nullptr);

    // The user's store: <config folder>/Veltrane/defaults.json.
    static UserDefaults& standard();

    QString filePath() const { return filePath_; }

    bool contains(const QString& key) const;
    // The stored value as it is (invalid when absent).
    QVariant object(const QString& key) const;

    std::optional<bool> boolValue(const QString& key) const;
    std::optional<qint64> integer(const QString& key) const;
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> string(const QString& key) const;
    std::optional<QByteArray> data(const QString& key) const;
    std::optional<QVariantList> array(const QString& key) const;
    std::optional<QVariantMap> dictionary(const QString& key) const;

    // Stores a value of a supported type (bool, any integer type, double,
    // QString, QByteArray, QVariantList, QVariantMap, nested) and writes the
    // file. Returns false, storing nothing, for any other type, for NaN or an
    // infinity (JSON has no form for them) or when the file cannot be written.
    // Setting the value already stored, of the same types throughout, writes
    // nothing and announces nothing.
    bool set(const QString& key, const QVariant& value);
    // Returns false when the file could not be written (the key then stays).
    bool remove(const QString& key);

    // Through a feature's declaration: the stored value when it is of the
    // declared type (for an enum, one of its texts), else the default.
    template <class T>
    T value(const Setting<T>& setting) const {
        return stored(setting).value_or(setting.defaultValue);
    }
    // The same, but nothing where value() falls back to the default.
    template <class T>
    std::optional<T> stored(const Setting<T>& setting) const;
    // Stores the value as the declared type (an enum as its text).
    template <class T>
    bool setValue(const Setting<T>& setting, const std::type_identity_t<T>& value) {
        if constexpr (std::is_enum_v<T>)
            return set(setting.key, setting.text(value));
        else if constexpr (std::is_same_v<T, QVariant>)
            return set(setting.key, value);
        else
            return set(setting.key, QVariant::fromValue(value));
    }
    template <class T>
    bool remove(const Setting<T>& setting) {
        return remove(setting.key);
    }
    // Whether anything is stored under the key, of whatever type.
    template <class T>
    bool contains(const Setting<T>& setting) const {
        return contains(setting.key);
    }

signals:
    // Emitted after a key's value changed or was removed.
    void valueChanged(const QString& key);

private:
    bool writeLocked(const QVariantMap& values) const;

    QString filePath_;
    mutable QMutex mutex_;
    QVariantMap values_;
    bool writable_ = true;
};

template <class T>
std::optional<T> UserDefaults::stored(const Setting<T>& setting) const {
    const QVariant value = object(setting.key);
    if constexpr (std::is_enum_v<T>) {
        if (value.typeId() != QMetaType::QString) return std::nullopt;
        if (const auto known = enumValue(setting.texts, value.toString())) return known;
        return setting.unknownValue;
    } else if constexpr (std::is_same_v<T, QVariant>) {
        // A value kept as it is, of whatever type.
        if (!value.isValid()) return std::nullopt;
        return value;
    } else {
        static_assert(std::is_same_v<T, bool> || std::is_same_v<T, qint64> || std::is_same_v<T, double>
                          || std::is_same_v<T, QString> || std::is_same_v<T, QByteArray>
                          || std::is_same_v<T, QVariantList> || std::is_same_v<T, QVariantMap>,
                      "a setting holds one of the stored types");
        // The stored types are kept exactly: 1 is no double and 1.0 no integer.
        if (value.metaType() != QMetaType::fromType<T>()) return std::nullopt;
        return value.value<T>();
    }
}

} // namespace veltrane
