#pragma once

#include "Veltrane/Core/Common/LanguageBundle.h"

#include <QLocale>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace veltrane {

class UserDefaults;

// The interface language: the chosen code ("system" or a language code), the
// table every user-visible text is looked up in, and the announcement of a
// change. Texts are keyed by their English wording; a text the table lacks
// comes back as it is. Qt's own texts (its dialogs, "bytes" in sizes) and the
// formats of numbers and dates follow the same language while it lives.
class AppLanguageManager : public QObject {
    Q_OBJECT
public:
    // Applies the stored choice, or "system" when the user never chose; the
    // start stores nothing and announces nothing.
    AppLanguageManager(UserDefaults& defaults, QString tablesFolder, std::function<QStringList()> preferredLanguages,
                       QObject* parent = nullptr);
    ~AppLanguageManager() override;

    // Callable from any thread.
    QString localized(const QString& key) const;
    // The user's choice: stored, applied, then announced on the main loop.
    void setLanguage(const QString& code);

    QString currentLanguageCode() const;
    // The language the texts are shown in now, as its table is named ("de",
    // "zh-Hans"; "en" when no table answers). Callable from any thread.
    static QString shownLanguage();
    // The table that answers lookups; null when the language has none.
    std::shared_ptr<const LanguageBundle::Table> activeBundle() const;

    // Starts a new instance of the program and quits this one.
    static void relaunch();

signals:
    void appLanguageDidChangeNotification();
    // The Quick Bar redraws its labels on this, right after the language's own.
    void hudShortcutsDidChangeNotification();

private:
    void applyLanguage(const QString& code, bool notify);
    QString folderName(const QString& code) const;
    // Qt's own translations and the default locale, for the language of the table `folder`.
    void applyQtLanguage(const QString& code, const QString& folder);

    UserDefaults& defaults_;
    QString tablesFolder_;
    std::function<QStringList()> preferredLanguages_;

    mutable QMutex lock_;
    QString currentLanguageCode_ = QStringLiteral("system");
    LanguageBundle* installed_ = nullptr;
    QTranslator* qtInstalled_ = nullptr;
    QLocale localeBefore_;
    std::shared_ptr<const LanguageBundle::Table> activeBundle_;
};

// The lookup as a free function: the table the program's manager installed
// answers it, so texts come back as they are until one is installed.
QString L10n(const QString& key);

} // namespace veltrane
