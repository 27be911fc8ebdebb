#pragma once

#include "Veltrane/Core/Common/Alert.h"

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
// then reads the feed and tells the user what it found, in an alert: a newer
// version (with "Download", which opens its page, and "Later"), up to date,
// that the check failed, or that this build checks no feed at all; every
// outcome is said truthfully. Main thread only.
class AutoUpdateManager : public QObject {
    Q_OBJECT
public:
    struct Environment {
        // Empty: this build has no update feed.
        QString feedAddress;
        // Empty version or build: "1.0.1" and "1".
        QString version;
        QString build;
        std::chrono::milliseconds timeout{10000};
        // Where the alert goes; none shows nothing.
        AlertSink present;
        // Opens a newer release's page when the user chose "Download".
        std::function<void(const QUrl& link)> openLink;
    };

    struct FeedItem {
        QString version;
        QUrl link;
    };

    // noFeed: this build names no update feed, so nothing was asked.
    enum class Outcome { newer, upToDate, unreachable, unreadable, noFeed };

    // The build's feed address and version, links opened in the desktop's
    // browser; alerts go where setAlertSink says.
    static Environment defaultEnvironment();

    explicit AutoUpdateManager(Environment environment, QObject* parent = nullptr);
    ~AutoUpdateManager() override;

    bool canCheckForUpdates() const { return true; }
    // The build names a feed (usable or not); without one a check only
    // tells which version runs.
    bool hasFeed() const { return !environment_.feedAddress.trimmed().isEmpty(); }
    // Where the alerts go from now on (the program gives the GUI's presenter).
    void setAlertSink(AlertSink present) { environment_.present = std::move(present); }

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
    // What a check tells: shown as an alert with the title as its message and
    // the text beneath; a link is offered with "Download" and "Later".
    struct Notice {
        QString title;
        QString text;
        std::optional<QUrl> link;
    };
    void show(const Notice& notice);
    std::optional<QUrl> feedUrl() const;

    Environment environment_;
    QNetworkAccessManager* network_;
};

} // namespace veltrane
