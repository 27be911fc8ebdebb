#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace veltrane {

// The user's keyring: secrets kept under a service and a key. Every operation
// is a coroutine because the keyring answers over D-Bus and may ask the user
// to unlock it first.
class SecretStore {
public:
    enum class Outcome {
        Ok,
        NotFound,
        // No keyring service is running (no Secret Service on the session bus).
        NoBackend,
        Failed,
    };

    struct ReadResult {
        Outcome outcome = Outcome::Failed;
        QByteArray data;
        // The keyring's own code and words for a failure (for the log).
        int code = 0;
        QString error;
    };

    struct WriteResult {
        Outcome outcome = Outcome::Failed;
        int code = 0;
        QString error;
        bool ok() const { return outcome == Outcome::Ok; }
    };

    virtual ~SecretStore() = default;

    virtual QCoro::Task<ReadResult> read(QString service, QString key) = 0;
    // Replaces whatever is stored under the key.
    virtual QCoro::Task<WriteResult> write(QString service, QString key, QByteArray data) = 0;
    virtual QCoro::Task<WriteResult> remove(QString service, QString key) = 0;

    // The Secret Service through QtKeychain, without its plain-file fallback.
    static SecretStore& system();
};

} // namespace veltrane
