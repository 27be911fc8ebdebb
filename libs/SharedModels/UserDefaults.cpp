/*
 * Keeps settings in a key-to-value map in memory, mirrored to a JSON file in which each value is
 * tagged with its type. canonical() normalizes a value before it is stored, encode() writes it and
 * decode() reads it back. set() and remove() write the whole new map to disk under the mutex
 * first, and only then replace the map in memory and emit valueChanged. A file that cannot be
 * parsed is moved aside, or, if that fails, every later write is refused.
 */
#include "SharedModels/UserDefaults.h"

#include "SharedModels/AppPaths.h"
#include "SharedModels/DamagedFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSaveFile>

namespace veltrane {

// Carries this file's warnings: an unreadable file and refused or failed writes.
Q_LOGGING_CATEGORY(defaultsLog, "com.sarnolt.app.defaults")

// On disk every value is an object of one member whose name is its type, so
// that an integer stays an integer and data stays data across a reload:
// {"bool": true}, {"int": 3}, {"double": 0.5}, {"string": "x"},
// {"data": "<base64>"}, {"array": [...]}, {"dict": {...}}.
namespace {

// Reduces a value to the types the file can hold: every integer kind becomes qlonglong and float
// becomes double. Nothing comes back for an unsupported type, nested ones included, so set()
// refuses the whole value.
std::optional<QVariant> canonical(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        // For example, 2^63 cannot be held by qint64 and is refused rather than wrapped negative.
        if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return QVariant(static_cast<qlonglong>(v));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        // JSON has no NaN or infinity: written, they would come back as null
        // and cost the whole file at the next start.
        const double d = value.toDouble();
        if (!std::isfinite(d)) return std::nullopt;
        return QVariant(d);
    }
    case QMetaType::QString: return value;
    case QMetaType::QByteArray: return value;
    case QMetaType::QStringList: {
        QVariantList list;
        // Becomes a plain QVariantList of strings, so it reads back through array(), not as a
        // QStringList.
        for (const QString& s : value.toStringList()) list.append(s);
        return QVariant(list);
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant& item : value.toList()) {
            auto c = canonical(item);
            // One unsupported element refuses the whole list; the same holds for a map below.
            if (!c) return std::nullopt;
            list.append(*c);
        }
        return QVariant(list);
    }
    case QMetaType::QVariantMap: {
        QVariantMap map;
        const QVariantMap source = value.toMap();
        for (auto it = source.begin(); it != source.end(); ++it) {
            auto c = canonical(it.value());
            if (!c) return std::nullopt;
            map.insert(it.key(), *c);
        }
        return QVariant(map);
    }
    default: return std::nullopt;
    }
}

// Expects canonical() output: any other type, such as a plain Int, gives an empty object, which
// decode() rejects at the next load.
QJsonObject encode(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return {{QStringLiteral("bool"), value.toBool()}};
    case QMetaType::LongLong: return {{QStringLiteral("int"), QJsonValue(value.toLongLong())}};
    case QMetaType::Double: return {{QStringLiteral("double"), value.toDouble()}};
    case QMetaType::QString: return {{QStringLiteral("string"), value.toString()}};
    case QMetaType::QByteArray:
        // Base64 output is ASCII, so Latin-1 loses nothing.
        return {{QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant& item : value.toList()) array.append(encode(item));
        return {{QStringLiteral("array"), array}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) object.insert(it.key(), encode(it.value()));
        return {{QStringLiteral("dict"), object}};
    }
    default: return {};
    }
}

// Accepts only a one-member object whose tag fits its JSON type. Any failure here, at any depth,
// makes the constructor reject the whole file.
std::optional<QVariant> decode(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    if (object.size() != 1) return std::nullopt;
    const QString type = object.begin().key();
    const QJsonValue v = object.begin().value();
    if (type == QLatin1String("bool") && v.isBool()) return QVariant(v.toBool());
    if (type == QLatin1String("int") && v.isDouble()) {
        // JSON numbers are doubles: {"int": 2.5} fails the round-trip comparison and is refused
        // rather than truncated.
        const qint64 i = v.toInteger();
        if (static_cast<double>(i) != v.toDouble()) return std::nullopt;
        return QVariant(static_cast<qlonglong>(i));
    }
    // An integral number under "double" stays a double, keeping its stored type.
    if (type == QLatin1String("double") && v.isDouble()) return QVariant(v.toDouble());
    if (type == QLatin1String("string") && v.isString()) return QVariant(v.toString());
    if (type == QLatin1String("data") && v.isString()) {
        // Strict decoding: a bad character fails the value instead of being skipped.
        auto result = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!result) return std::nullopt;
        return QVariant(*result);
    }
    if (type == QLatin1String("array") && v.isArray()) {
        QVariantList list;
        for (const QJsonValue& item : v.toArray()) {
            auto d = decode(item);
            if (!d) return std::nullopt;
            list.append(*d);
        }
        return QVariant(list);
    }
    if (type == QLatin1String("dict") && v.isObject()) {
        QVariantMap map;
        const QJsonObject dict = v.toObject();
        for (auto it = dict.begin(); it != dict.end(); ++it) {
            auto d = decode(it.value());
            if (!d) return std::nullopt;
            map.insert(it.key(), *d);
        }
        return QVariant(map);
    }
    return std::nullopt;
}

// Equal as stored values: same type at every level. QVariant's own == would
// call 1 and 1.0 (or 1 and true) equal and so hide a change of type.
bool sameStored(const QVariant& a, const QVariant& b) {
    if (a.typeId() != b.typeId()) return false;
    switch (a.typeId()) {
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        // The four-iterator std::equal also requires equal lengths.
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), sameStored);
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap();
        const QVariantMap y = b.toMap();
        if (x.size() != y.size()) return false;
        // QVariantMap iterates in key order, so walking both maps in step pairs up equal keys.
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i.key() != j.key() || !sameStored(i.value(), j.value())) return false;
        return true;
    }
    // Both sides have the same type here, so == compares like with like.
    default: return a == b;
    }
}

template <typename T>
std::optional<T> typed(const QVariant& value, QMetaType::Type type) {
    if (!value.isValid() || value.typeId() != type) return std::nullopt;
    return value.value<T>();
}

} // namespace

UserDefaults::UserDefaults(QString filePath, QObject* parent) : QObject(parent), filePath_(std::move(filePath)) {
    QFile file(filePath_);
    // With no file the map starts empty, and the first write creates the file.
    if (!file.exists()) return;
    bool readable = file.open(QIODevice::ReadOnly);
    QVariantMap loaded;
    if (readable) {
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
        readable = document.isObject();
        const QJsonObject root = document.object();
        // One undecodable value marks the whole file unreadable: there is no partial load.
        for (auto it = root.begin(); readable && it != root.end(); ++it) {
            auto value = decode(it.value());
            if (value)
                loaded.insert(it.key(), *value);
            else
                readable = false;
        }
        file.close();
    }
    if (readable) {
        values_ = std::move(loaded);
        return;
    }
    // Never write over a file we could not understand: keep it for the user.
    if (const auto aside = moveDamagedFileAside(filePath_)) {
        qCWarning(defaultsLog) << "settings file unreadable, moved to" << *aside;
    } else {
        // Keeps the unreadable file in place; writeLocked() checks this flag before every write.
        writable_ = false;
        qCWarning(defaultsLog) << "settings file unreadable and could not be moved aside:" << filePath_;
    }}

UserDefaults& UserDefaults::standard() {
    // Created once on first use and never deleted, so it stays usable throughout shutdown.
    static UserDefaults* instance = new UserDefaults(AppPaths::config() + QStringLiteral("/Veltrane/defaults.json"));
    return *instance;
}

bool UserDefaults::contains(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.contains(key);
}

QVariant UserDefaults::object(const QString& key) const {
    QMutexLocker lock(&mutex_);
    return values_.value(key);
}

// Each getter locks only inside object(), then checks the type on its own copy.
std::optional<bool> UserDefaults::boolValue(const QString& key) const { return typed<bool>(object(key), QMetaType::Bool); }
std::optional<qint64> UserDefaults::integer(const QString& key) const {
    return typed<qlonglong>(object(key), QMetaType::LongLong);
}
std::optional<double> UserDefaults::doubleValue(const QString& key) const {
    return typed<double>(object(key), QMetaType::Double);
}
std::optional<QString> UserDefaults::string(const QString& key) const {
    return typed<QString>(object(key), QMetaType::QString);
}
std::optional<QByteArray> UserDefaults::data(const QString& key) const {
    return typed<QByteArray>(object(key), QMetaType::QByteArray);
}
std::optional<QVariantList> UserDefaults::array(const QString& key) const {
    return typed<QVariantList>(object(key), QMetaType::QVariantList);
}
std::optional<QVariantMap> UserDefaults::dictionary(const QString& key) const {
    return typed<QVariantMap>(object(key), QMetaType::QVariantMap);
}

bool UserDefaults::set(const QString& key, const QVariant& value) {
    // Normalized before locking: an unsupported value returns false without touching the file.
    const auto stored = canonical(value);
    if (!stored) return false;
    {
        QMutexLocker lock(&mutex_);
        auto existing = values_.constFind(key);
        // An equal value of the same stored type skips the write and the signal; 1 replacing 1.0
        // still counts as a change.
        if (existing != values_.constEnd() && sameStored(*existing, *stored)) return true;
        // Writes a copy first, so values_ changes only once the file is saved and memory never
        // runs ahead of disk.
        QVariantMap next = values_;
        next.insert(key, *stored);
        if (!writeLocked(next)) return false;
        values_ = std::move(next);
    }
    // Emitted after the lock is released, so a slot that reads or writes settings does not run
    // under it.
    emit valueChanged(key);
    return true;
}

bool UserDefaults::remove(const QString& key) {
    {
        QMutexLocker lock(&mutex_);
        // Removing an absent key succeeds with no write and no signal.
        if (!values_.contains(key)) return true;
        QVariantMap next = values_;
        next.remove(key);
        if (!writeLocked(next)) return false;
        values_ = std::move(next);
    }
    emit valueChanged(key);
    return true;
}

// Runs with the mutex held and rewrites the whole map, not just the changed key.
bool UserDefaults::writeLocked(const QVariantMap& values) const {
    if (!writable_) {
        qCWarning(defaultsLog) << "not writing over the unreadable settings file" << filePath_;
        return false;
    }
    QJsonObject root;
    for (auto it = values.begin(); it != values.end(); ++it) root.insert(it.key(), encode(it.value()));
    // Makes the folder first, so a first run without a config folder can still save; a failure
    // here shows up at open().
    QDir().mkpath(QFileInfo(filePath_).absolutePath());
    // QSaveFile replaces the target only on commit, so a failed write leaves the old file whole.
    QSaveFile file(filePath_);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(defaultsLog) << "cannot write settings file" << filePath_ << file.errorString();
        return false;
    }
    file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
    // A failed write() also makes commit() fail, so one check covers both.
    if (!file.commit()) {
        qCWarning(defaultsLog) << "cannot write settings file" << filePath_ << file.errorString();
        return false;
    }
    return true;
}

} // namespace veltrane
