#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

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

} // namespace veltrane
