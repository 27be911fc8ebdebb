/*
 * Runs a user-started update check and reports the result in one alert. check() reads the feed
 * address from the Environment and stops with a notice when there is none. Otherwise it asks
 * checkFeedReachable() whether the server answers, fetches the feed with GET, parses it with
 * parseFeed() and picks the highest version above the running one with compareVersions(). Each
 * path on which the manager still exists ends in one show() call, which builds an Alert and hands
 * it to the Environment's sink, or does nothing without one. After each network wait a QPointer
 * shows whether the manager still exists before its members are used.
 */
#include "Veltrane/Core/Updates/AutoUpdateManager.h"

#include "Veltrane/BuildInfo.h"
#include "Veltrane/Core/Support/BuildVersion.h"

#include <QCoroNetworkReply>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

namespace veltrane {

namespace {

// Used by the constructor and by the feed results in check().
Q_LOGGING_CATEGORY(updateLog, "com.veltrane.app.autoupdate")

// The alert's buttons, in the context their translations are kept under.
QString buttonTitle(const char* text) { return QCoreApplication::translate("AutoUpdateManager", text); }

// QXmlStreamReader gives element and attribute names without their prefix, so these match under
// any namespace prefix.
bool isVersionName(QStringView name) {
    return name == QLatin1String("shortVersionString") || name == QLatin1String("version");
}

} // namespace

// present stays empty here, so show() drops every notice until setAlertSink gives a sink; timeout
// keeps its 10-second default.
AutoUpdateManager::Environment AutoUpdateManager::defaultEnvironment() {
    Environment environment;
    environment.feedAddress = QString::fromUtf8(buildinfo::updateFeedURL);
    environment.version = buildVersion();
    environment.build = QString::fromUtf8(buildinfo::build);
    environment.openLink = [](const QUrl& link) { QDesktopServices::openUrl(link); };
    return environment;
}

AutoUpdateManager::AutoUpdateManager(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)), network_(new QNetworkAccessManager(this)) {
    // Logs only whether a feed address is set, never the address itself.
    qCInfo(updateLog) << "auto-update check ready;" << (environment_.feedAddress.isEmpty() ? "no feed in this build" : "feed set");
}

AutoUpdateManager::~AutoUpdateManager() = default;

// Trimmed, as the feed's values are: a version written by a build script
// may end in a line feed, which the strict comparison would not take.
QString AutoUpdateManager::runningVersion() const {
    const QString version = environment_.version.trimmed();
    // The fallbacks appear in the notices when the build supplies nothing; for example, an empty
    // or whitespace-only version shows as v1.0.1.
    return version.isEmpty() ? QStringLiteral("1.0.1") : version;
}

QString AutoUpdateManager::runningBuild() const {
    const QString build = environment_.build.trimmed();
    return build.isEmpty() ? QStringLiteral("1") : build;
}

// Without a sink the notice is dropped. The notice's title serves as both the alert's title and
// its message, and its text becomes the informative text.
void AutoUpdateManager::show(const Notice& notice) {
    if (!environment_.present) return;
    Alert alert;
    alert.style = Alert::Style::informational;
    alert.title = notice.title;
    alert.text = notice.title;
    alert.informativeText = notice.text;
    if (notice.link) {
        // Download comes first, so it is button 0 in the completion; any other index, such as
        // Later's 1, does nothing.
        alert.buttons = {{buttonTitle("Download"), Alert::Role::accept}, {buttonTitle("Later"), Alert::Role::reject}};
        // openLink and the page are captured by value, so the completion still works if the
        // manager is gone when the user answers.
        alert.completion = [openLink = environment_.openLink, page = *notice.link](int button) {
            if (button == 0 && openLink) openLink(page);
        };
    } else {
        alert.buttons = {{buttonTitle("OK"), Alert::Role::accept}};
    }
    environment_.present(std::move(alert));
}

void AutoUpdateManager::checkForUpdates() {
    // The coroutine lambda is called at once with a QPointer and returns to the caller at its
    // first wait; the pointer is checked first, so a manager that is already gone is never used.
    [](QPointer<AutoUpdateManager> self) -> QCoro::Task<void> {
        if (self) co_await self->check();
    }(this);
}

std::optional<QUrl> AutoUpdateManager::feedUrl() const {
    // StrictMode makes a malformed address invalid rather than repairing it. An empty, relative or
    // hostless address, or any scheme other than http and https, gives nothing.
    const QUrl url(environment_.feedAddress, QUrl::StrictMode);
    if (environment_.feedAddress.isEmpty() || !url.isValid() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return std::nullopt;
    return url;
}

QCoro::Task<bool> AutoUpdateManager::checkFeedReachable() {
    const auto url = feedUrl();
    if (!url) co_return false;
    QPointer<AutoUpdateManager> self(this);
    // The first pass sends HEAD and the second sends GET; the GET pass is reached only when HEAD
    // was answered with 405 or 501. For example, HEAD 405 then GET 200 gives true, while HEAD 404
    // gives false at once.
    for (const bool head : {true, false}) {
        QNetworkRequest request(*url);
        request.setTransferTimeout(static_cast<int>(environment_.timeout.count()));
        // The reply goes through deleteLater on every exit, including each co_return inside the
        // loop.
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
            head ? network_->head(request) : network_->get(request), [](QNetworkReply* r) { r->deleteLater(); });
        co_await reply.get();
        // The manager may be destroyed during the wait; then nothing more is read.
        if (!self) co_return false;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No HTTP status means the server gave no answer at all, for example a name lookup failure
        // or a timeout.
        if (!status.isValid()) co_return false;
        const int code = status.toInt();
        if (code >= 200 && code <= 299) co_return true;
        if (!head || (code != 405 && code != 501)) co_return false;
    }
    co_return false;
}

// Requires an rss root, then reads every channel directly under it and every item directly under a
// channel; any other element at each level is skipped whole. A single item without a usable
// version or link turns the whole feed into nothing. A channel with no items gives an empty list,
// which check() reports as unreadable.
std::optional<QList<AutoUpdateManager::FeedItem>> AutoUpdateManager::parseFeed(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("rss")) return std::nullopt;
    QList<FeedItem> items;
    bool sawChannel = false;
    while (reader.readNextStartElement()) {
        if (reader.name() != QLatin1String("channel")) {
            reader.skipCurrentElement();
            continue;
        }
        sawChannel = true;
        while (reader.readNextStartElement()) {
            if (reader.name() != QLatin1String("item")) {
                reader.skipCurrentElement();
                continue;
            }
            FeedItem item;
            QString link;
            QString enclosureUrl;
            while (reader.readNextStartElement()) {
                if (reader.name() == QLatin1String("link")) {
                    link = reader.readElementText().trimmed();
                } else if (isVersionName(reader.name())) {
                    const QString text = reader.readElementText().trimmed();
                    // A shortVersionString element always wins, and a version element only fills
                    // an empty version. After readElementText the reader sits on the end element,
                    // which has the same name, so the test still sees which one it was.
                    if (item.version.isEmpty() || reader.name() == QLatin1String("shortVersionString")) item.version = text;
                } else if (reader.name() == QLatin1String("enclosure")) {
                    for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                        if (attribute.name() == QLatin1String("url")) enclosureUrl = attribute.value().toString().trimmed();
                        // Enclosure attributes only fill a version that no earlier element or
                        // attribute set; a later shortVersionString element can still replace it.
                        if (isVersionName(attribute.name()) && item.version.isEmpty())
                            item.version = attribute.value().toString().trimmed();
                    }
                    reader.skipCurrentElement();
                } else {
                    reader.skipCurrentElement();
                }
            }
            // The link element is preferred, and the enclosure's url is the fallback.
            item.link = QUrl(link.isEmpty() ? enclosureUrl : link, QUrl::StrictMode);
            const QString scheme = item.link.scheme();
            if (item.version.isEmpty() || !item.link.isValid() || item.link.host().isEmpty() ||
                (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
                return std::nullopt;
            items.append(item);
        }
    }
    // An XML error anywhere, including truncated input, or an rss root without any channel,
    // rejects the feed.
    if (reader.hasError() || !sawChannel) return std::nullopt;
    return items;
}

std::optional<int> AutoUpdateManager::compareVersions(const QString& a, const QString& b) {
    // Each part may have at most nine digits, so it always fits in an int. Letters, empty parts, a
    // leading or trailing dot, or a suffix such as -beta give nothing, and \z also rejects a
    // trailing line feed.
    static const QRegularExpression dotted(QStringLiteral(R"(^\d{1,9}(\.\d{1,9})*\z)"));
    if (!dotted.match(a).hasMatch() || !dotted.match(b).hasMatch()) return std::nullopt;
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    // The shorter version is padded with zeros, and parts compare as numbers. For example, 1.2
    // against 1.2.0 gives 0, and 1.10 against 1.9 gives 1.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int l = i < left.size() ? left[i].toInt() : 0;
        const int r = i < right.size() ? right[i].toInt() : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

QCoro::Task<AutoUpdateManager::Outcome> AutoUpdateManager::check() {
    QPointer<AutoUpdateManager> self(this);
    const QString running = runningVersion();
    const QString build = runningBuild();
    // A whitespace-only address counts as none, as it does in hasFeed().
    if (environment_.feedAddress.trimmed().isEmpty()) {
        // Not a failure to reach anything: there is nothing to reach.
        show({tr("No update feed"),
              tr("Lumrick Mirror v%1 (build %2) is running. This build checks no update feed: its updates come the "
                 "way it was installed.")
                  .arg(running, build),
              std::nullopt});
        co_return Outcome::noFeed;
    }
    const Notice failed{tr("Couldn't check for updates"),
                       tr("Lumrick Mirror v%1 (build %2) is running. The update server is not currently reachable.")
                           .arg(running, build),
                       std::nullopt};
    if (!co_await checkFeedReachable()) {
        if (self) show(failed);
        co_return Outcome::unreachable;
    }
    if (!self) co_return Outcome::unreachable;

    // feedUrl() has a value here, because checkFeedReachable() returns true only when it had one.
    QNetworkRequest request(*feedUrl());
    request.setTransferTimeout(static_cast<int>(environment_.timeout.count()));
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(network_->get(request),
                                                                   [](QNetworkReply* r) { r->deleteLater(); });
    co_await reply.get();
    if (!self) co_return Outcome::unreachable;
    // An absent status converts to 0, which fails the range test below.
    const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || code < 200 || code > 299) {
        show(failed);
        co_return Outcome::unreachable;
    }
    const Notice unreadable{tr("Couldn't check for updates"),
                           tr("Lumrick Mirror v%1 (build %2) is running. The update information could not be read.")
                               .arg(running, build),
                           std::nullopt};
    const auto items = parseFeed(reply->readAll());
    if (!items || items->isEmpty()) {
        show(unreadable);
        co_return Outcome::unreadable;
    }
    qCInfo(updateLog) << "update feed fetched with" << items->size() << "items";
    const FeedItem* newest = nullptr;
    // Each item is compared with the best item so far, or with the running version before any is
    // found, so newest ends as the highest version above the running one. For example, with
    // running 1.0.1 and items 1.0.0, 1.2 and 1.1: 1.0.0 is lower, 1.2 becomes newest, and 1.1 is
    // below 1.2. A running version that is not dotted numbers fails the first comparison.
    for (const FeedItem& item : *items) {
        const auto order = compareVersions(item.version, newest ? newest->version : running);
        // One version that cannot be compared makes the whole result unreadable, even when other
        // items are newer.
        if (!order) {
            show(unreadable);
            co_return Outcome::unreadable;
        }
        if (*order > 0) newest = &item;
    }
    if (newest) {
        qCInfo(updateLog) << "valid update found:" << newest->version;
        show({tr("Lumrick Mirror %1 is available").arg(newest->version),
              tr("You have v%1 (build %2).").arg(running, build), newest->link});
        co_return Outcome::newer;
    }
    show({tr("You're up to date!"),
          tr("Lumrick Mirror v%1 (build %2) is currently the latest version.").arg(running, build), std::nullopt});
    co_return Outcome::upToDate;
}

} // namespace veltrane
