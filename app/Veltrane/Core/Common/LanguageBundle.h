#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTranslator>

#include <memory>

namespace veltrane {

// One language's table of texts, keyed by the English text. Installed as a
// translator while its language is chosen, so texts that other code looks up
// through Qt's translation (tr) follow the chosen language too.
class LanguageBundle : public QTranslator {
    Q_OBJECT
public:
    using Table = QHash<QString, QString>;

    // How the translator answers: with the table's texts; with them and, in
    // strict mode, noting what it lacks (the program's chosen language); or,
    // to check a language while every text stays English, only noting.
    enum class Mode { answer, answerNotingMisses, auditOnly };

    // Reads "<folder>/<name>.json" (one JSON object of text to translation);
    // nothing when there is no such file or it is not such an object of texts.
    // A table that cannot be used is logged once per run, and English shows.
    static std::shared_ptr<const Table> load(const QString& folder, const QString& name);

    explicit LanguageBundle(std::shared_ptr<const Table> table, QObject* parent = nullptr);
    LanguageBundle(std::shared_ptr<const Table> table, Mode mode, QObject* parent = nullptr);

    // Strict mode (VELTRANE_L10N_STRICT=1, set by the language runs of the
    // widget suites): every looked-up key that the active table lacks is noted,
    // so composed or forgotten keys that no scan of the sources can see fail.
    static bool strict();
    static void noteMissing(const QString& key);
    static QStringList missingKeys();
    static void clearMissingKeys();

    const std::shared_ptr<const Table>& table() const { return table_; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return table_->isEmpty(); }

private:
    std::shared_ptr<const Table> table_;
    Mode mode_ = Mode::answer;
};

} // namespace veltrane
