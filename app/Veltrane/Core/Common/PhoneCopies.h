#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneQueue.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace veltrane {

// The program's own copies on the phone: a file on its way goes over under a
// hidden name and takes its own only once it is whole. The hidden name is
// ".veltrane-upload-" and 32 random hexadecimal digits, so no file of the
// person's has it or is given it, and nothing but the copy is ever mistaken
// for one: windows never list such a name, and the program removes only the
// copies it made itself, by their paths.
namespace PhoneCopies {

// A name no copy had before.
QString newName();
// Whether `name` has the copies' shape.
bool isCopyName(const QString& name);

// Removes the copies at `paths`, a folder's with all it holds (a removal
// takes the phone's edit turn in `edits`, as every edit of the program's
// does). A phone that cannot be reached is waited for, as edits wait after a
// lost answer, at most `wait`; what cannot be removed by then stays. The
// paths that were removed.
QCoro::Task<QStringList> remove(ADBClient adb, QString serial, QStringList paths, std::shared_ptr<PhoneQueue> edits,
                                std::chrono::milliseconds wait);

} // namespace PhoneCopies

} // namespace veltrane
