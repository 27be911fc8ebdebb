#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace veltrane {

// The companion link's framing: one JSON object a line, ended by a line feed.
// The splitter keeps the bytes of an unfinished line between receives. A line
// is bounded: one that grows past `maxLineLength` is dropped up to its line
// feed, so a phone that never sends one cannot fill the computer's memory.
class BridgeLineSplitter {
public:
    static constexpr qsizetype maxLineLength = 4 * 1024 * 1024;

    explicit BridgeLineSplitter(qsizetype limit = maxLineLength) : limit_(limit) {}

    // Appends received bytes; returns the non-empty lines they finished, in
    // order, without their line feeds (a carriage return before the line feed
    // stays in the line).
    std::vector<QByteArray> append(QByteArrayView bytes);

    // Lines dropped for their length so far.
    int droppedLines() const { return dropped_; }
    // Bytes waiting for their line feed; dropped when the stream ends.
    qsizetype pendingBytes() const { return buffer_.size(); }

private:
    qsizetype limit_;
    QByteArray buffer_;
    bool discarding_ = false; // inside a line that went over the bound
    int dropped_ = 0;
};

// The phone's messages, by their "type".
enum class BridgeMessageType { hello, icon, posted, removed, callEvent, callAudio };

struct BridgeMessage {
    BridgeMessageType type;
    QJsonObject fields; // the whole object, "type" included
};

namespace BridgeProtocol {

// The object a line holds; nothing for invalid JSON or another top level.
std::optional<QJsonObject> decodeObject(QByteArrayView line);
// The message an object is; nothing when "type" is missing, not a string,
// unknown, or a field the type requires is missing or of another type.
std::optional<BridgeMessage> decodeMessage(const QJsonObject& object);
std::optional<BridgeMessageType> messageType(const QString& type);

// A command as one line: compact JSON and a line feed.
QByteArray encodeCommand(const QJsonObject& command);

// Typed reads: a value of another JSON type counts as absent.
std::optional<QString> string(const QJsonObject& object, const QString& key);
std::optional<bool> boolean(const QJsonObject& object, const QString& key);
std::optional<double> number(const QJsonObject& object, const QString& key);

} // namespace BridgeProtocol

} // namespace veltrane
