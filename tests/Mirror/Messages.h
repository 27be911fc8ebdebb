#pragma once

#include "ScrcpyClient/ControlMessage.h"
#include "TestSupport/QtPrinters.h"
#include "phone/ControlMessageDecoder.h"

#include <QStringList>

#include <vector>

namespace veltrane::test {

// Control messages as the emulated phone's log writes them, so unit tests
// and end-to-end tests compare the same lines.
inline QString line(const ControlMessage& message) {
    ControlMessageDecoder decoder;
    const auto decoded = decoder.feed(message.serialize());
    return decoded.empty() ? QStringLiteral("(incomplete)") : decoded.front().text;
}

// Collects what a sink is given.
struct MessageLog {
    std::vector<ControlMessage> messages;
    auto sink() {
        return [this](const ControlMessage& message) { messages.push_back(message); };
    }
    QStringList lines() const {
        QStringList out;
        for (const ControlMessage& m : messages) out << line(m);
        return out;
    }
    void clear() { messages.clear(); }
};

} // namespace veltrane::test
