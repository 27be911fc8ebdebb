#pragma once

#include "ADBKit/ADBClient.h"

#include <QCoroTask>
#include <QString>

namespace veltrane {

// The switch between DeX and freeform windows of a planned desktop mode. Not
// built yet: each operation throws SarnoltError unimplemented saying what it
// would do. Nothing in the program uses it.
class FusionActivator {
public:
    explicit FusionActivator(ADBClient adb);
    QCoro::Task<void> activateDeX(QString serial);
    QCoro::Task<void> activateFreeform(QString serial);
    QCoro::Task<void> deactivate(QString serial);

private:
    ADBClient adb_;
};

} // namespace veltrane
