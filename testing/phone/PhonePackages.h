#pragma once

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "phone/ShellResponse.h"

#include <memory>

namespace veltrane::test {

class TestPhone;

// The phone's package manager as Debian's adb 29 reaches it: "adb install"
// pushes the package to /data/local/tmp and runs "pm 'install' ['-r'] '<path>'"
// (then "rm '<path>' </dev/null"); "adb install-multiple" streams each split
// through "pm install-create", "pm install-write" and "pm install-commit".
// A package made by apk() installs ("Success") unless the test refused its
// name, which answers "Failure [INSTALL_FAILED_…]"; anything else is not a
// package ("Failure [INSTALL_FAILED_INVALID_APK: …]").
//
// Every member may be called from any thread.
class PhonePackages {
public:
    explicit PhonePackages(TestPhone& phone);
    ~PhonePackages();

    // The bytes of a package file of that name.
    static QByteArray apk(const QString& packageName);
    // Installs of the package answer "Failure [<code>]" from now on.
    void refuse(const QString& packageName, const QString& code);
    QStringList installed() const;
    // How many installs were asked for (single and multiple).
    int installRequests() const;
    // adb's clean-up after an install: "rm '<path>' </dev/null" of the pushed
    // package, below /data/local/tmp only.
    static ShellResponse removePushed(TestPhone& phone, const QString& path);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane::test
