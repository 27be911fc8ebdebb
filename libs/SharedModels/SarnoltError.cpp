#include "SharedModels/SarnoltError.h"

namespace veltrane {

SarnoltError::SarnoltError(Kind kind, QString message)
    : kind_(kind), message_(std::move(message)), what_(description().toStdString()) {}

QString SarnoltError::prefix(Kind kind) {
    switch (kind) {
    case Kind::unimplemented: return QStringLiteral("Unimplemented: ");
    case Kind::deviceNotFound: return QStringLiteral("Device not found: ");
    case Kind::adbProtocol: return QStringLiteral("ADB protocol error: ");
    case Kind::scrcpyProtocol: return QStringLiteral("Mirror connection error: ");
    case Kind::audioUnavailable: return QStringLiteral("Audio unavailable: ");
    case Kind::decoder: return QStringLiteral("Decoder error: ");
    case Kind::fileTransfer: return QStringLiteral("File transfer error: ");
    }
    return {};
}

QString SarnoltError::description() const { return prefix(kind_) + message_; }

QString SarnoltError::caseName(Kind kind) {
    switch (kind) {
    case Kind::unimplemented: return QStringLiteral("unimplemented");
    case Kind::deviceNotFound: return QStringLiteral("deviceNotFound");
    case Kind::adbProtocol: return QStringLiteral("adbProtocol");
    case Kind::scrcpyProtocol: return QStringLiteral("scrcpyProtocol");
    case Kind::audioUnavailable: return QStringLiteral("audioUnavailable");
    case Kind::decoder: return QStringLiteral("decoder");
    case Kind::fileTransfer: return QStringLiteral("fileTransfer");
    }
    return {};
}

QString SarnoltError::textualForm() const { return caseName(kind_) + QStringLiteral("(\"") + message_ + QStringLiteral("\")"); }

} // namespace veltrane
