/*
 * Splits the companion's byte stream into bounded lines, then decodes each line into a JSON object
 * and the object into a typed message. Decoding runs in two steps: decodeObject rejects anything
 * that is not a JSON object, and decodeMessage maps "type" through messageType and checks the
 * string fields that type needs. Commands go the other way as compact JSON plus a line feed. The
 * typed reads treat a value of another JSON type exactly like a missing key, and decodeMessage
 * relies on that.
 */
#include "Veltrane/Core/Notifications/BridgeProtocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace veltrane {

// Each pass takes the bytes up to the next line feed. Example with a limit of 10: the buffer holds
// 8 bytes and "abc\nxy" arrives. 8+3 > 10, so the buffer is emptied and the line is counted as
// dropped. At the feed nothing is emitted, discarding ends, and "xy" starts the next line.
std::vector<QByteArray> BridgeLineSplitter::append(QByteArrayView bytes) {
    std::vector<QByteArray> lines;
    while (!bytes.isEmpty()) {
        const qsizetype feed = bytes.indexOf('\n');
        const QByteArrayView head = feed < 0 ? bytes : bytes.first(feed);
        if (discarding_) {
            // The rest of an over-long line goes unread up to its line feed.
        } else if (buffer_.size() + head.size() > limit_) {
            buffer_.clear();
            // Gives back the capacity the over-long line grew, not just its contents.
            buffer_.squeeze();
            discarding_ = true;
            ++dropped_;
        } else {
            buffer_.append(head);
        }
        // With no line feed the head stays buffered (or skipped) until a later append finishes the
        // line.
        if (feed < 0) break;
        // A bare line feed yields nothing, so blank lines never reach callers.
        if (!discarding_ && !buffer_.isEmpty()) lines.push_back(std::move(buffer_));
        // The moved-from buffer is reassigned before it is reused.
        buffer_ = QByteArray();
        discarding_ = false;
        bytes = bytes.sliced(feed + 1);
    }
    return lines;
}

namespace BridgeProtocol {

std::optional<QJsonObject> decodeObject(QByteArrayView line) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    // Top-level arrays and scalars are rejected along with malformed text.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<BridgeMessageType> messageType(const QString& type) {
    // Matching is exact and case-sensitive; any other text makes the message undecodable.
    if (type == QLatin1String("hello")) return BridgeMessageType::hello;
    if (type == QLatin1String("icon")) return BridgeMessageType::icon;
    if (type == QLatin1String("posted")) return BridgeMessageType::posted;
    if (type == QLatin1String("removed")) return BridgeMessageType::removed;
    if (type == QLatin1String("call_event")) return BridgeMessageType::callEvent;
    if (type == QLatin1String("call_audio")) return BridgeMessageType::callAudio;
    return std::nullopt;
}

std::optional<BridgeMessage> decodeMessage(const QJsonObject& object) {
    const auto typeText = string(object, QStringLiteral("type"));
    if (!typeText) return std::nullopt;
    const auto type = messageType(*typeText);
    if (!type) return std::nullopt;
    // A key counts as present only when it holds a string, so "key": 5 fails.
    const auto has = [&object](const char* key) { return string(object, QLatin1String(key)).has_value(); };
    switch (*type) {
    case BridgeMessageType::icon:
        if (!has("pkg") || !has("png")) return std::nullopt;
        break;
    case BridgeMessageType::posted:
    case BridgeMessageType::removed:
        if (!has("key")) return std::nullopt;
        break;
    // hello, callEvent and callAudio need nothing beyond their type.
    default:
        break;
    }
    return BridgeMessage{*type, object};
}

QByteArray encodeCommand(const QJsonObject& command) {
    // Compact output has no line feeds inside, since JSON escapes them in strings, so the appended
    // one is the only frame end.
    return QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QString> string(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<bool> boolean(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    if (!value.isBool()) return std::nullopt;
    return value.toBool();
}

std::optional<double> number(const QJsonObject& object, const QString& key) {
    const QJsonValue value = object.value(key);
    // Qt keeps every JSON number as a double, so integers pass here too.
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

} // namespace BridgeProtocol

} // namespace veltrane
