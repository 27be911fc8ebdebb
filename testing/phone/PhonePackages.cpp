#include "phone/PhonePackages.h"

#include "phone/ShellSession.h"
#include "phone/TestPhone.h"

#include <QFile>
#include <QMutexLocker>
#include <QRegularExpression>

namespace veltrane::test {

namespace {

const QByteArray marker = "VELTRANE-TEST-APK package=";

QString packageIn(const QByteArray& bytes) {
    const qsizetype at = bytes.indexOf(marker);
    if (at < 0) return {};
    const qsizetype end = bytes.indexOf('\n', at);
    return QString::fromUtf8(bytes.mid(at + marker.size(), end < 0 ? -1 : end - at - marker.size()));
}

} // namespace

struct PhonePackages::State {
    TestPhone* phone = nullptr;
    mutable QMutex mutex;
    QStringList installed;
    QMap<QString, QString> refusals;
    int requests = 0;
    // install-multiple sessions: id → the packages named by their splits.
    QMap<int, QStringList> sessions;
    int nextSession = 1000;

    // The answer pm gives for one package file's bytes.
    QByteArray verdict(const QByteArray& bytes) {
        const QString name = packageIn(bytes);
        QMutexLocker lock(&mutex);
        ++requests;
        if (name.isEmpty()) return "Failure [INSTALL_FAILED_INVALID_APK: Failed to parse package]\n";
        if (refusals.contains(name)) return "Failure [" + refusals.value(name).toUtf8() + ": refused by the test]\n";
        if (!installed.contains(name)) installed << name;
        return "Success\n";
    }
};

PhonePackages::PhonePackages(TestPhone& phone) : state_(std::make_shared<State>()) {
    state_->phone = &phone;
    std::weak_ptr<State> weak = state_;
    phone.onShellMatching(QRegularExpression(QStringLiteral("pm 'install' (?:'-r' )?'(/data/local/tmp/[^']+)'")),
                          [weak](const QString&, const QRegularExpressionMatch& match) -> ShellResponse {
                              auto s = weak.lock();
                              if (!s) return ShellResponse::failure("error\n", 1);
                              QFile file(s->phone->filesRoot() + match.captured(1));
                              const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                              const QByteArray answer = s->verdict(bytes);
                              return ShellResponse::output(answer, answer.startsWith("Success") ? 0 : 1);
                          });
    phone.onShellMatching(QRegularExpression(QStringLiteral("rm '(/data/local/tmp/[^']+)' </dev/null")),
                          [weak](const QString&, const QRegularExpressionMatch& match) -> ShellResponse {
                              auto s = weak.lock();
                              if (!s) return ShellResponse::failure("error\n", 1);
                              return removePushed(*s->phone, match.captured(1));
                          });
    // install-multiple: the splits come on the command's standard input.
    phone.addShellHook([weak](ShellSession& session) {
        auto s = weak.lock();
        if (!s) return false;
        static const QRegularExpression create(QStringLiteral("^pm install-create(?: -r)? -S (\\d+)\\s*$"));
        static const QRegularExpression write(QStringLiteral("^pm install-write -S (\\d+) (\\d+) (\\S+) -\\s*$"));
        static const QRegularExpression commit(QStringLiteral("^pm install-commit (\\d+)\\s*$"));
        const QString command = session.command();
        if (const auto m = create.match(command); m.hasMatch()) {
            int id = 0;
            {
                QMutexLocker lock(&s->mutex);
                id = s->nextSession++;
                s->sessions.insert(id, {});
            }
            session.writeStdout("Success: created install session [" + QByteArray::number(id) + "]\n");
            session.finish(0);
            return true;
        }
        if (const auto m = write.match(command); m.hasMatch()) {
            const qint64 size = m.captured(1).toLongLong();
            const int id = m.captured(2).toInt();
            auto received = std::make_shared<QByteArray>();
            auto* target = &session;
            QObject::connect(&session, &ShellSession::stdinReceived, &session,
                             [weak, target, received, size, id](const QByteArray& bytes) {
                                 received->append(bytes);
                                 if (received->size() < size) return;
                                 auto s = weak.lock();
                                 if (!s) return;
                                 {
                                     QMutexLocker lock(&s->mutex);
                                     s->sessions[id].append(packageIn(*received));
                                 }
                                 target->writeStdout("Success: streamed " + QByteArray::number(size) + " bytes\n");
                                 target->finish(0);
                             });
            if (size == 0) {
                session.writeStdout("Success: streamed 0 bytes\n");
                session.finish(0);
            }
            return true;
        }
        if (const auto m = commit.match(command); m.hasMatch()) {
            QStringList names;
            {
                QMutexLocker lock(&s->mutex);
                names = s->sessions.take(m.captured(1).toInt());
            }
            // The base package names the whole set.
            const QString base = names.isEmpty() ? QString() : names.first();
            const QByteArray answer = s->verdict(base.isEmpty() ? QByteArray() : marker + base.toUtf8() + '\n');
            session.writeStdout(answer);
            session.finish(answer.startsWith("Success") ? 0 : 1);
            return true;
        }
        return false;
    });
}

PhonePackages::~PhonePackages() = default;

ShellResponse PhonePackages::removePushed(TestPhone& phone, const QString& path) {
    if (path.contains(QLatin1String("..")) || !QFile::remove(phone.filesRoot() + path))
        return ShellResponse::failure("rm: " + path.toUtf8() + ": No such file or directory\n", 1);
    return ShellResponse{};
}

QByteArray PhonePackages::apk(const QString& packageName) {
    // A zip's magic first, as a real package has.
    return "PK\x03\x04" + marker + packageName.toUtf8() + "\n" + QByteArray(2048, 'x');
}

void PhonePackages::refuse(const QString& packageName, const QString& code) {
    QMutexLocker lock(&state_->mutex);
    state_->refusals.insert(packageName, code);
}

QStringList PhonePackages::installed() const {
    QMutexLocker lock(&state_->mutex);
    return state_->installed;
}

int PhonePackages::installRequests() const {
    QMutexLocker lock(&state_->mutex);
    return state_->requests;
}

} // namespace veltrane::test
