#include "Veltrane/Core/Common/AppLanguageManager.h"

#include "Veltrane/Core/Common/AppPreferences.h"
#include "Veltrane/Core/Common/NotificationCenter.h"

#include "SharedModels/UserDefaults.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QProcess>

namespace veltrane {

namespace {

QMutex shownLanguageLock;
QString shownLanguageName = QStringLiteral("en");

} // namespace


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

AppLanguageManager::~AppLanguageManager() {
    if (installed_) {
        QCoreApplication::removeTranslator(installed_);
        QMutexLocker shownLocker(&shownLanguageLock);
        shownLanguageName = QStringLiteral("en");
    }
    delete installed_;
}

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

void AppLanguageManager::applyLanguage(const QString& code, bool notify) {
    {
        QMutexLocker locker(&lock_);
        currentLanguageCode_ = code;
        // Only the user's own choice is stored; what the start applies is not.
        if (notify) {
            defaults_.setValue(AppPreferences::selectedLanguage, code);
            if (code == QLatin1String("system"))
                defaults_.remove(AppPreferences::appleLanguages);
            else
                defaults_.setValue(AppPreferences::appleLanguages, QVariantList{code});
        }
        const QString folder = folderName(code);
        activeBundle_ = LanguageBundle::load(tablesFolder_, folder);
        {
            QMutexLocker shownLocker(&shownLanguageLock);
            shownLanguageName = activeBundle_ ? folder : QStringLiteral("en");
        }
        if (installed_) {
            QCoreApplication::removeTranslator(installed_);
            delete installed_;
            installed_ = nullptr;
        }
        if (activeBundle_) {
            installed_ = new LanguageBundle(activeBundle_, LanguageBundle::Mode::answerNotingMisses);
            QCoreApplication::installTranslator(installed_);
        }
    }
    if (notify) {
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

void AppLanguageManager::relaunch() {
    // A failed start is ignored: the program quits all the same.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
    QCoreApplication::quit();
}

QString L10n(const QString& key) {
    // The installed table is the program's manager's own, so Qt's lookup gives
    // the same answer, from any thread.
    return QCoreApplication::translate("Veltrane", key.toUtf8().constData());
}

} // namespace veltrane
