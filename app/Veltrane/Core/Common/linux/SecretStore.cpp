#include "Veltrane/Core/Common/linux/SecretStore.h"

#include <QCoroSignal>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>

namespace veltrane {

namespace {

SecretStore::Outcome outcomeOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError: return SecretStore::Outcome::Ok;
    case QKeychain::EntryNotFound: return SecretStore::Outcome::NotFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented: return SecretStore::Outcome::NoBackend;
    default: return SecretStore::Outcome::Failed;
    }
}

// A job is deleted on the event loop: the coroutine resumes inside the job's
// own finished signal, where deleting it would pull the floor from under it.
struct LaterDelete {
    void operator()(QObject* object) const { object->deleteLater(); }
};

template <typename Job>
QCoro::Task<void> runJob(Job* job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // Started from the event loop, so that a job which fails at once (no
    // keyring) finishes after this coroutine is waiting for it.
    QTimer::singleShot(0, job, [job] { job->start(); });
    co_await qCoro(job, &QKeychain::Job::finished);
}

class KeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<ReadResult> read(QString service, QString key) override {
        std::unique_ptr<QKeychain::ReadPasswordJob, LaterDelete> job(new QKeychain::ReadPasswordJob(service));
        job->setKey(key);
        co_await runJob(job.get());
        ReadResult result;
        result.outcome = outcomeOf(job->error());
        result.code = int(job->error());
        result.error = job->errorString();
        if (result.outcome == Outcome::Ok) result.data = job->binaryData();
        co_return result;
    }

    QCoro::Task<WriteResult> write(QString service, QString key, QByteArray data) override {
        std::unique_ptr<QKeychain::WritePasswordJob, LaterDelete> job(new QKeychain::WritePasswordJob(service));
        job->setKey(key);
        job->setBinaryData(data);
        co_await runJob(job.get());
        co_return WriteResult{outcomeOf(job->error()), int(job->error()), job->errorString()};
    }

    QCoro::Task<WriteResult> remove(QString service, QString key) override {
        std::unique_ptr<QKeychain::DeletePasswordJob, LaterDelete> job(new QKeychain::DeletePasswordJob(service));
        job->setKey(key);
        co_await runJob(job.get());
        co_return WriteResult{outcomeOf(job->error()), int(job->error()), job->errorString()};
    }
};

} // namespace

SecretStore& SecretStore::system() {
    static KeychainSecretStore store;
    return store;
}

} // namespace veltrane
