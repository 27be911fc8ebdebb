#pragma once

#include "ADBKit/PhoneStateLedger.h"

namespace veltrane {

// The program's one phone-state ledger.
struct PhoneLedger {
    PhoneLedger() = delete;

    // Created on first use (safe against concurrent first uses) at
    // PhoneStateLedger::defaultURL(). Its shell function sends each command
    // through a fresh ADBClient for the local adb server, with the shell
    // protocol that carries the exit status; a command that cannot be
    // delivered gives nothing.
    static PhoneStateLedger& shared();
};

} // namespace veltrane
