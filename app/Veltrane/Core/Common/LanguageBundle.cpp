#include "Veltrane/Core/Common/LanguageBundle.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace veltrane {

std::shared_ptr<const LanguageBundle::Table> LanguageBundle::load(const QString& folder, const QString& name) {
    QFile file(QDir(folder).filePath(name + QStringLiteral(".json")));
    if (!file.open(QIODevice::ReadOnly)) return nullptr;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) return nullptr;
    auto table = std::make_shared<Table>();
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString()) table->insert(it.key(), it.value().toString());
    return table;
}

LanguageBundle::LanguageBundle(std::shared_ptr<const Table> table, QObject* parent)
    : QTranslator(parent), table_(std::move(table)) {}

QString LanguageBundle::translate(const char*, const char* sourceText, const char*, int) const {
    // An empty answer lets Qt fall back to the source text.
    return table_->value(QString::fromUtf8(sourceText));
}

} // namespace veltrane
