#pragma once

#include "Veltrane/Core/Coordinator/FusionSeams.h"

#include <QString>

#include <memory>

namespace veltrane {

class MirrorSession;

// One running pop-out: the stream of a new virtual display of the phone and
// what shows on it (an app's package name, or "desktop"). Whoever ends the
// session stops its stream; the stream's server and display go with it.
class FusionAppSession final : public FusionSession {
public:
    // `keepAlive` lives as long as the session (the launcher whose late app
    // starts follow the window, not the launch).
    FusionAppSession(QString packageName, qint64 virtualDisplayId, std::shared_ptr<MirrorSession> mirrorSession,
                     std::shared_ptr<const void> keepAlive = {});

    MirrorSession& mirrorSession() override { return *mirrorSession_; }
    QString packageName() const override { return packageName_; }
    qint64 virtualDisplayId() const override { return virtualDisplayId_; }

private:
    QString packageName_;
    qint64 virtualDisplayId_;
    std::shared_ptr<MirrorSession> mirrorSession_;
    std::shared_ptr<const void> keepAlive_;
};

} // namespace veltrane
