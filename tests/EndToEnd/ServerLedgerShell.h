#pragma once

#include "ADBKit/ADBClient.h"
#include "ADBKit/PhoneStateLedger.h"

#include <exception>
#include <optional>

namespace veltrane::test {

// The ledger's shell function as the program's shared ledger builds it, but
// for the private server: a fresh client per command, shell protocol 2 for
// the exit status, nothing when the command cannot be delivered.
inline PhoneStateLedger::Shell serverShell() {
    return [](QString serial, QString command) -> QCoro::Task<std::optional<ADBClient::ShellResult>> {
        try {
            ADBClient client(ADBClient::Config::local());
            co_return co_await client.shellWithStatus(std::move(command), std::move(serial));
        } catch (const std::exception&) {
            co_return std::nullopt;
        }
    };
}

} // namespace veltrane::test
