/*
 * Builds the error's English description from a fixed per-kind prefix and the message, and gives a
 * log form from the case name. shownDescription works back from a finished description: it matches
 * the text against the same English prefixes and swaps in the translated wording. prefix() and the
 * wording table must agree word for word, or descriptions are shown untranslated.
 */
#include "SharedModels/SarnoltError.h"

#include <QCoreApplication>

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
    // Reached only for a value outside the enum, giving an empty prefix.
    return {};
}

QString SarnoltError::shownDescription(const QString& description) {
    // Each prefix with its message as a placeholder, so that a language may
    // place the message where its grammar wants it.
    static const struct {
        Kind kind;
        const char* shown;
    } wordings[] = {
        {Kind::unimplemented, QT_TRANSLATE_NOOP("SarnoltError", "Unimplemented: %1")},
        {Kind::deviceNotFound, QT_TRANSLATE_NOOP("SarnoltError", "Device not found: %1")},
        {Kind::adbProtocol, QT_TRANSLATE_NOOP("SarnoltError", "ADB protocol error: %1")},
        {Kind::scrcpyProtocol, QT_TRANSLATE_NOOP("SarnoltError", "Mirror connection error: %1")},
        {Kind::audioUnavailable, QT_TRANSLATE_NOOP("SarnoltError", "Audio unavailable: %1")},
        {Kind::decoder, QT_TRANSLATE_NOOP("SarnoltError", "Decoder error: %1")},
        {Kind::fileTransfer, QT_TRANSLATE_NOOP("SarnoltError", "File transfer error: %1")},
    };
    // Tried in table order, and the first matching prefix wins. For example, "Decoder error: bad
    // frame" becomes the translated "Decoder error: %1" with "bad frame" as %1.
    for (const auto& wording : wordings) {
        const QString english = prefix(wording.kind);
        if (description.startsWith(english))
            return QCoreApplication::translate("SarnoltError", wording.shown).arg(description.mid(english.size()));
    }
    // A text with no known English prefix comes back unchanged.
    return description;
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

// For example, kind decoder with message x gives decoder("x"); quotes inside the message are not
// escaped.
QString SarnoltError::textualForm() const { return caseName(kind_) + QStringLiteral("(\"") + message_ + QStringLiteral("\")"); }

} // namespace veltrane
