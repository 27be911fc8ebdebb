#pragma once

// A language chosen for a test, as the user would choose it. Needs no widgets.

#include "SharedModels/UserDefaults.h"
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace veltrane::test {

// A language chosen as the user would (a private settings file, the program's
// own tables), for as long as it lives.
class ChosenLanguage {
public:
    ChosenLanguage(const QString& tablesFolder, const QString& code)
        : defaults_(folder_.filePath(QStringLiteral("defaults.json"))),
          manager_(std::make_unique<AppLanguageManager>(defaults_, tablesFolder,
                                                        [] { return QStringList{QStringLiteral("en-US")}; })) {
        manager_->setLanguage(code);
    }
    const LanguageBundle::Table& table() const { return *manager_->activeBundle(); }
    bool hasTable() const { return manager_->activeBundle() != nullptr; }

private:
    QTemporaryDir folder_;
    UserDefaults defaults_;
    std::unique_ptr<AppLanguageManager> manager_;
};

} // namespace veltrane::test
