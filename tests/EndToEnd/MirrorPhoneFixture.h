#pragma once

#include "PhoneFixture.h"
#include "TestSupport/RunTask.h"

#include "phone/MirrorServer.h"

#include "ScrcpyClient/ScrcpyServerLauncher.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace veltrane::test {

// A private adb server, the emulated phone with its mirror server, and a
// small file that stands in for the server archive (the phone only checks
// that it arrived).
class MirrorPhoneFixture : public PhoneFixture {
protected:
    void SetUp() override {
        PhoneFixture::SetUp();
        mirror = std::make_unique<MirrorServer>(*phone);
        archive = folder.filePath(QStringLiteral("scrcpy-server.jar"));
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK\x03\x04 a stand-in server archive");
    }

    void TearDown() override {
        mirror.reset();
        PhoneFixture::TearDown();
    }

    // The archive and the adb executable of the private server.
    ScrcpyServerLauncher::Resources resources() const { return {archive, server->adbPath()}; }

    // The phone's record of a server, once it satisfies `condition`; none
    // when it does not within `limit`.
    std::optional<MirrorServer::Run> runWhen(const QString& scid,
                                             const std::function<bool(const MirrorServer::Run&)>& condition,
                                             std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::optional<MirrorServer::Run> found;
        const bool met = processEventsUntil(
            [&] {
                found = mirror->run(scid);
                return found && condition(*found);
            },
            limit);
        return met ? found : std::nullopt;
    }

    std::unique_ptr<MirrorServer> mirror;
    QTemporaryDir folder;
    QString archive;
};

} // namespace veltrane::test
