#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "SharedModels/Clock.h"

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace veltrane {

// One running program per user. The first launch listens on a local socket
// only its user may open; a later launch hands its URLs (none: a reopen) to
// it and ends. A socket a crashed run left behind is replaced.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // A hand-off message: a 4-byte big-endian length, then the URLs as a
    // UTF-8 JSON array of strings; longer messages are refused.
    static constexpr quint32 maxMessage = 1024 * 1024;
    static constexpr std::chrono::milliseconds clientTimeout{5000};

    explicit SingleInstance(QString name = defaultName(), Clock& clock = Clock::system(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // A socket in the user's runtime folder, else "veltrane-<user id>".
    static QString defaultName();

    // True when another instance took the URLs; false when none answered.
    bool handOff(const QStringList& urls);
    // Starts listening, replacing a stale socket; false when it cannot.
    bool listen();
    void stopListening();
    bool isListening() const;

    // The program's own URLs ("veltrane:") among launch arguments or a
    // hand-off; anything else is not for the program to act on.
    static QStringList programUrls(const QStringList& arguments);

    static QByteArray encode(const QStringList& urls);
    // The URLs of a complete message; nothing when it is malformed.
    static std::optional<QStringList> decode(const QByteArray& payload);

signals:
    // Another launch asked for these URLs, only the program's own (none: reopen).
    void urlsReceived(const QStringList& urls);

private:
    void accept();
    void read(QLocalSocket* socket);

    QString name_;
    Clock& clock_;
    QLocalServer* server_ = nullptr;
};

} // namespace veltrane
