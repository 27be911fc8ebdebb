/*
 * Holds the program's language and keeps Qt's translators, the default QLocale and the stored
 * preference in step. The constructor uses the stored choice, else the first stored appleLanguages
 * entry, else "system". applyLanguage loads the table for the resolved folder and swaps both
 * translators. Only for the user's own choice does it store the preference and post change
 * notifications, later, on the event loop. The active table sits behind lock_ as a shared pointer,
 * so other threads can read it. The destructor undoes the translators and the locale.
 */
#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/Core/Common/NotificationCenter.h"

#include "SharedModels/UserDefaults.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QMutexLocker>
#include <QProcess>

namespace veltrane {

namespace {

// Process-wide, under its own lock; it falls back to "en" whenever no table is loaded or the
// manager is destroyed.
QMutex shownLanguageLock;
QString shownLanguageName = QStringLiteral("en");

} // namespace


// Passes notify false, so starting up neither rewrites the preferences nor posts notifications.
AppLanguageManager::AppLanguageManager(UserDefaults& defaults, QString tablesFolder,
                                       std::function<QStringList()> preferredLanguages, QObject* parent)
    : QObject(parent), defaults_(defaults), tablesFolder_(std::move(tablesFolder)),
      preferredLanguages_(std::move(preferredLanguages)) {
    if (const auto stored = defaults_.stored(AppPreferences::selectedLanguage)) {
        applyLanguage(*stored, false);
        return;
    }
    const auto languages = defaults_.stored(AppPreferences::appleLanguages);
    if (languages && !languages->isEmpty() && !languages->first().toString().isEmpty()) {
        applyLanguage(languages->first().toString(), false);
        return;
    }
    // Never chosen: follow the system, and keep following it until the user chooses.
    applyLanguage(QStringLiteral("system"), false);
}

// The shown language is reset only if this manager had installed its own table. The default locale
// goes back to localeBefore_.
AppLanguageManager::~AppLanguageManager() {
    if (installed_) {
        QCoreApplication::removeTranslator(installed_);
        QMutexLocker shownLocker(&shownLanguageLock);
        shownLanguageName = QStringLiteral("en");
    }
    delete installed_;
    if (qtInstalled_) QCoreApplication::removeTranslator(qtInstalled_);
    delete qtInstalled_;
    QLocale::setDefault(localeBefore_);
}

// The pointer is copied under the lock and the table is read outside it; the shared pointer keeps
// the table alive even if applyLanguage swaps it meanwhile. A missing or empty entry gives back
// the key, and is noted only when the table is not empty.
QString AppLanguageManager::localized(const QString& key) const {
    std::shared_ptr<const LanguageBundle::Table> table;
    {
        QMutexLocker locker(&lock_);
        table = activeBundle_;
    }
    if (!table) return key;
    const auto found = table->constFind(key);
    if (found == table->constEnd() || found->isEmpty()) {
        if (!table->isEmpty()) LanguageBundle::noteMissing(key);
        return key;
    }
    return *found;
}

void AppLanguageManager::setLanguage(const QString& code) { applyLanguage(code, true); }

QString AppLanguageManager::currentLanguageCode() const {
    QMutexLocker locker(&lock_);
    return currentLanguageCode_;
}

std::shared_ptr<const LanguageBundle::Table> AppLanguageManager::activeBundle() const {
    QMutexLocker locker(&lock_);
    return activeBundle_;
}

QString AppLanguageManager::shownLanguage() {
    QMutexLocker locker(&shownLanguageLock);
    return shownLanguageName;
}

// "system" resolves through the first preferred language's two-letter prefix: "zh-TW" gives
// "zh-Hans", "pt-BR" gives "en", and no preferred languages gives "en". Any other code is already
// a folder name.
QString AppLanguageManager::folderName(const QString& code) const {
    if (code != QLatin1String("system")) return code;
    const QStringList preferred = preferredLanguages_ ? preferredLanguages_() : QStringList();
    const QString prefix = preferred.isEmpty() ? QStringLiteral("en") : preferred.first().left(2).toLower();
    static const QStringList direct{QStringLiteral("ko"), QStringLiteral("ja"), QStringLiteral("de"),
                                    QStringLiteral("fr"), QStringLiteral("es")};
    if (direct.contains(prefix)) return prefix;
    if (prefix.startsWith(QLatin1String("zh"))) return QStringLiteral("zh-Hans");
    return QStringLiteral("en");
}

// Everything runs under lock_, so readers never see a new code alongside the old table. Choosing
// "de" stores "de" in both preferences, loads the "de" table, and installs Qt's German translator
// before the program's own.
void AppLanguageManager::applyLanguage(const QString& code, bool notify) {
    {
        QMutexLocker locker(&lock_);
        currentLanguageCode_ = code;
        // Only the user's own choice is stored; what the start applies is not.
        if (notify) {
            defaults_.setValue(AppPreferences::selectedLanguage, code);
            // Choosing "system" drops appleLanguages instead of storing the literal code.
            if (code == QLatin1String("system"))
                defaults_.remove(AppPreferences::appleLanguages);
            else
                defaults_.setValue(AppPreferences::appleLanguages, QVariantList{code});
        }
        const QString folder = folderName(code);
        activeBundle_ = LanguageBundle::load(tablesFolder_, folder);
        {
            QMutexLocker shownLocker(&shownLanguageLock);
            // A table that failed to load shows "en".
            shownLanguageName = activeBundle_ ? folder : QStringLiteral("en");
        }
        if (installed_) {
            QCoreApplication::removeTranslator(installed_);
            delete installed_;
            installed_ = nullptr;
        }
        // Qt's translator first: the last one installed is asked first, so
        // the program's own table has the say over any text both know.
        applyQtLanguage(code, folderName(code));
        if (activeBundle_) {
            installed_ = new LanguageBundle(activeBundle_, LanguageBundle::Mode::answerNotingMisses);
            QCoreApplication::installTranslator(installed_);
        }
    }
    if (notify) {
        // Queued, so receivers run after lock_ is released and after setLanguage has returned; the
        // two signals and two posts always come in this order.
        QMetaObject::invokeMethod(
            this,
            [this] {
                emit appLanguageDidChangeNotification();
                NotificationCenter::shared().post(QStringLiteral("AppLanguageDidChangeNotification"));
                emit hudShortcutsDidChangeNotification();
                NotificationCenter::shared().post(QStringLiteral("HUDShortcutsDidChangeNotification"));
            },
            Qt::QueuedConnection);
    }
}

void AppLanguageManager::applyQtLanguage(const QString& code, const QString& folder) {
    if (qtInstalled_) {
        QCoreApplication::removeTranslator(qtInstalled_);
        delete qtInstalled_;
        qtInstalled_ = nullptr;
    }
    // Qt names Simplified Chinese by its region.
    const QString qtName = folder == QLatin1String("zh-Hans") ? QStringLiteral("zh_CN") : folder;
    // With "de" chosen, a system locale of de_AT stays the default and keeps Austria's formats;
    // with en_US, the default becomes QLocale("de").
    const QLocale chosen(qtName);
    // The system's locale keeps its region's formats when it speaks the
    // chosen language (or the system is followed); otherwise the language's own.
    const QLocale system = QLocale::system();
    QLocale::setDefault(code == QLatin1String("system") || system.language() == chosen.language() ? system : chosen);
    // English needs no Qt translator, since Qt's own texts are English.
    if (chosen.language() == QLocale::English) return;
    auto* translator = new QTranslator;
    // "qt_<language>" gathers the translations of every Qt module installed.
    if (translator->load(QStringLiteral("qt_") + qtName, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qtInstalled_ = translator;
        QCoreApplication::installTranslator(qtInstalled_);
    } else {
        delete translator;
    }
}

void AppLanguageManager::relaunch() {
    // A failed start is ignored: the program quits all the same.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    // The process is started again before quitting, so the new instance reads the stored language
    // on its own start.
    QCoreApplication::quit();
}

QString L10n(const QString& key) {
    // The installed table is the program's manager's own, so Qt's lookup gives
    // the same answer, from any thread.
    return QCoreApplication::translate("Veltrane", key.toUtf8().constData());
}

} // namespace veltrane
