#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace veltrane {

// The user-initiated update check. The feed is an RSS 2.0 document whose
// items carry a version (an element or enclosure attribute named
// "shortVersionString" or "version", any namespace) and a link. The check
// first asks the feed's server with a HEAD request whether it can be reached
// (a server that refuses HEAD with 405 or 501 is asked with GET instead),
// then reads the feed and tells the user what it found. Every outcome is
// said truthfully: a newer version, up to date, or that the check failed.
// Main thread only.
class AutoUpdateManager : public QObject {
    Q_OBJECT
public:
    struct Alert {
        QString title;
        QString text;
        // The release's page, offered with a "Download" button.
        std::optional<QUrl> link;
    };

    struct Environment {
        // Empty: this build has no update feed.
        QString feedAddress;
        // Empty version or build: "1.0.1" and "1".
        QString version;
        QString build;
        std::chrono::milliseconds timeout{10000};
        // Shows the alert; the default one is a message box.
        std::function<void(const Alert&)> present;
    };

    struct FeedItem {
        QString version;
        QUrl link;
    };

    enum class Outcome { newer, upToDate, unreachable, unreadable };

    // The build's feed address and version; alerts in message boxes.
    static AutoUpdateManager& shared();
    static Environment defaultEnvironment();

    explicit AutoUpdateManager(Environment environment, QObject* parent = nullptr);
    ~AutoUpdateManager() override;

    bool canCheckForUpdates() const { return true; }

    // Starts a check and returns at once; its alert follows.
    void checkForUpdates();
    // The whole check, alert included.
    QCoro::Task<Outcome> check();

    // Whether a HEAD (or, where refused, a GET) request to the feed gets a 2xx answer.
    QCoro::Task<bool> checkFeedReachable();

    // The feed's items, or nothing when it is not RSS 2.0 with a version and
    // an http(s) link in every item.
    static std::optional<QList<FeedItem>> parseFeed(const QByteArray& xml);
    // Dotted whole numbers compared part by part (missing parts are 0);
    // nothing when either is not such a version.
    static std::optional<int> compareVersions(const QString& a, const QString& b);

private:
    QString runningVersion() const;
    QString runningBuild() const;
    void show(const Alert& alert);
    std::optional<QUrl> feedUrl() const;

    Environment environment_;
    QNetworkAccessManager* network_;
};

} // namespace veltrane
