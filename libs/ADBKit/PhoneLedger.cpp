/*
 * Builds the program-wide phone-state ledger and the shell function it uses. Any std::exception
 * from the adb client becomes an empty result, so the ledger sees an undelivered command rather
 * than a throw.
 */
#include "ADBKit/PhoneLedger.h"

#include <exception>

namespace veltrane {

namespace {

QCoro::Task<std::optional<ADBClient::ShellResult>> runOnPhone(QString serial, QString command) {
    try {
        ADBClient client;
        co_return co_await client.shellWithStatus(std::move(command), std::move(serial));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

} // namespace

PhoneStateLedger& PhoneLedger::shared() {
    static PhoneStateLedger* ledger = new PhoneStateLedger(PhoneStateLedger::defaultURL(), runOnPhone);
    return *ledger;
}

} // namespace veltrane
