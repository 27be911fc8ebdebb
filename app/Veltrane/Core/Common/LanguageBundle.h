#pragma once

#include <QHash>
#include <QString>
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

    // Reads "<folder>/<name>.json" (one JSON object of text to translation);
    // nothing when there is no such file or it is not such an object.
    static std::shared_ptr<const Table> load(const QString& folder, const QString& name);

    explicit LanguageBundle(std::shared_ptr<const Table> table, QObject* parent = nullptr);

    const std::shared_ptr<const Table>& table() const { return table_; }

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return table_->isEmpty(); }

private:
    std::shared_ptr<const Table> table_;
};

} // namespace veltrane
