#pragma once

#include <QString>

#include <exception>
#include <string>

namespace veltrane {

// The common error of the phone link, the mirror stream and everything built on
// them. Each case carries a message; description() puts the case's fixed prefix
// before it, and that is the text the user sees.
class SarnoltError : public std::exception {
public:
    // The order is the case number.
    enum class Kind {
        unimplemented,
        deviceNotFound,
        adbProtocol,
        scrcpyProtocol,
        audioUnavailable,
        decoder,
        fileTransfer,
    };

    SarnoltError(Kind kind, QString message);

    static SarnoltError unimplemented(QString message) { return {Kind::unimplemented, std::move(message)}; }
    static SarnoltError deviceNotFound(QString message) { return {Kind::deviceNotFound, std::move(message)}; }
    static SarnoltError adbProtocol(QString message) { return {Kind::adbProtocol, std::move(message)}; }
    static SarnoltError scrcpyProtocol(QString message) { return {Kind::scrcpyProtocol, std::move(message)}; }
    static SarnoltError audioUnavailable(QString message) { return {Kind::audioUnavailable, std::move(message)}; }
    static SarnoltError decoder(QString message) { return {Kind::decoder, std::move(message)}; }
    static SarnoltError fileTransfer(QString message) { return {Kind::fileTransfer, std::move(message)}; }

    Kind kind() const { return kind_; }
    const QString& message() const { return message_; }

    // The case's prefix immediately followed by the message; never empty.
    QString description() const;
    QString errorDescription() const { return description(); }
    static QString prefix(Kind kind);
    // A description (this error's or one quoted from it) as an alert shows it:
    // a leading case prefix in the program's chosen language, the rest as it is.
    static QString shownDescription(const QString& description);
    // The error as logs and status lines quote it: the case name and its
    // message, as in adbProtocol("FAIL: device offline").
    QString textualForm() const;
    static QString caseName(Kind kind);

    const char* what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString message_;
    std::string what_;
};

} // namespace veltrane
