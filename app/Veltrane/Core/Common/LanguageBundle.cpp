/*
 * Reads a language's JSON file into a shared, read-only table and answers Qt's translation lookups
 * from it. A table that cannot be used comes back as null, so English shows. translate() looks up
 * only the source text: depending on the mode, it returns the translation or an empty string (Qt
 * then shows the source), and in strict mode it records keys the table lacks. One process-wide
 * lock guards both the once-per-path log set and the missing-key list, so lookups on several
 * threads can note misses together.
 */
#include "Veltrane/Core/Common/LanguageBundle.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(languageLog, "com.sarnolt.app.language")

QMutex& noteLock() {
    // Shared by logOnce and the missing-key list; as a function-local static it is built on first
    // use, before anything can lock it.
    static QMutex lock;
    return lock;
}

// Each unusable table is said once per run, however often it is chosen.
void logOnce(const QString& path, const QString& why) {
    // Keyed by the full path, so the same name in another folder is logged on its own.
    static QSet<QString> logged;
    QMutexLocker locker(&noteLock());
    if (logged.contains(path)) return;
    logged.insert(path);
    qCWarning(languageLog).noquote() << QStringLiteral("language table %1 %2; texts show in English").arg(path, why);
}

// Read and written only under noteLock(); keeps each key once, in the order first seen.
QStringList& missing() {
    static QStringList keys;
    return keys;
}

// Qt's own texts (QShortcut, QLineEdit …) are asked of every translator too;
// they are not ours to translate.
bool isQtsOwn(const char* context) {
    // "QLineEdit" passes ('Q' then an upper-case letter); "Qfoo", "MainWindow" and a null context
    // are treated as ours.
    return context && context[0] == 'Q' && context[1] >= 'A' && context[1] <= 'Z';
}

} // namespace

std::shared_ptr<const LanguageBundle::Table> LanguageBundle::load(const QString& folder, const QString& name) {
    // For folder "tables" and name "de" this is "tables/de.json".
    const QString path = QDir(folder).filePath(name + QStringLiteral(".json"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // English needs no table.
        if (name != QLatin1String("en")) logOnce(path, QStringLiteral("cannot be read"));
        return nullptr;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (!document.isObject()) {
        // A parse error names its cause; valid JSON that is an array or a scalar is reported as
        // not an object.
        logOnce(path, error.error != QJsonParseError::NoError
                          ? QStringLiteral("is not valid JSON (%1)").arg(error.errorString())
                          : QStringLiteral("is not a JSON object"));
        return nullptr;
    }
    auto table = std::make_shared<Table>();
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One non-text value rejects the whole table, so a half-usable table never answers.
        if (!it.value().isString()) {
            logOnce(path, QStringLiteral("holds a value that is not a text (for \"%1\")").arg(it.key()));
            return nullptr;
        }
        table->insert(it.key(), it.value().toString());
    }
    return table;
}

LanguageBundle::LanguageBundle(std::shared_ptr<const Table> table, QObject* parent)
    : LanguageBundle(std::move(table), Mode::answer, parent) {}

LanguageBundle::LanguageBundle(std::shared_ptr<const Table> table, Mode mode, QObject* parent)
    : QTranslator(parent), table_(std::move(table)), mode_(mode) {}

// Context, disambiguation and plural count play no part in the key, so the same English text in
// two places gets one translation.
QString LanguageBundle::translate(const char* context, const char* sourceText, const char*, int) const {
    const QString key = QString::fromUtf8(sourceText);
    const auto found = table_->constFind(key);
    // An empty translation counts as missing, so an unfinished entry falls back to English rather
    // than showing blank.
    if (found == table_->constEnd() || found->isEmpty()) {
        // English's own table is empty: English is the key.
        if (mode_ != Mode::answer && !isQtsOwn(context) && !table_->isEmpty()) noteMissing(key);
        return {};
    }
    // An empty answer lets Qt fall back to the source text.
    return mode_ == Mode::auditOnly ? QString() : *found;
}

bool LanguageBundle::strict() {
    // Read once, on the first call; changing the variable later in the run has no effect, and any
    // value other than 1 leaves it off.
    static const bool on = qEnvironmentVariableIntValue("VELTRANE_L10N_STRICT") == 1;
    return on;
}

void LanguageBundle::noteMissing(const QString& key) {
    // Outside strict mode nothing is kept, so the list never grows in ordinary runs.
    if (!strict() || key.isEmpty()) return;
    QMutexLocker locker(&noteLock());
    if (!missing().contains(key)) missing().append(key);
}

QStringList LanguageBundle::missingKeys() {
    QMutexLocker locker(&noteLock());
    // Hands back a copy taken under the lock, so callers can read it while lookups keep noting.
    return missing();
}

void LanguageBundle::clearMissingKeys() {
    QMutexLocker locker(&noteLock());
    missing().clear();
}

} // namespace veltrane
