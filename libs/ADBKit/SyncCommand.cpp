/*
 * Maps each SYNC frame identifier to its four ASCII letters and back. The reverse lookup tries
 * every identifier in turn against the given bytes.
 */
#include "ADBKit/SyncCommand.h"

namespace veltrane {

QByteArray syncCommandRaw(SyncCommand command) {
    switch (command) {
    case SyncCommand::stat: return QByteArrayLiteral("STAT");
    case SyncCommand::list: return QByteArrayLiteral("LIST");
    case SyncCommand::send: return QByteArrayLiteral("SEND");
    case SyncCommand::recv: return QByteArrayLiteral("RECV");
    case SyncCommand::data: return QByteArrayLiteral("DATA");
    case SyncCommand::done: return QByteArrayLiteral("DONE");
    case SyncCommand::okay: return QByteArrayLiteral("OKAY");
    case SyncCommand::fail: return QByteArrayLiteral("FAIL");
    case SyncCommand::dent: return QByteArrayLiteral("DENT");
    case SyncCommand::quit: return QByteArrayLiteral("QUIT");
    }
    // Reached only for a value outside the ten enumerators, and then gives empty bytes.
    return {};
}

std::optional<SyncCommand> syncCommandFromRaw(const QByteArray& raw) {
    // A plain search over the ten identifiers. Bytes of another length or case, such as "STA" or
    // "stat", match none and give nothing.
    for (auto c : {SyncCommand::stat, SyncCommand::list, SyncCommand::send, SyncCommand::recv, SyncCommand::data,
                   SyncCommand::done, SyncCommand::okay, SyncCommand::fail, SyncCommand::dent, SyncCommand::quit})
        if (syncCommandRaw(c) == raw) return c;
    return std::nullopt;
}

} // namespace veltrane
