#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrane::test {

// Reads the control messages that the computer writes to the mirror server's
// control socket, as the server does, and words each one for the phone's log:
//   key action=up keycode=4 repeat=0 meta=0
//   text hello
//   touch action=down pointer=-1 x=10 y=20 screen=1080x2340 pressure=65535 action-button=1 buttons=1
//   scroll x=10 y=20 screen=1080x2340 hscroll=0 vscroll=-32767 buttons=0
//   back-or-screen-on action=down
//   get-clipboard copy-key=0
//   set-clipboard sequence=7 paste=false text=hello
//   set-screen-power-mode mode=0
//   uhid-create id=1 vendor=0 product=0 name= descriptor=05010906
//   uhid-input id=1 data=0000040000000000
//   uhid-destroy id=1
// and "rotate-device", "expand-notification-panel", "expand-settings-panel",
// "collapse-panels", "open-hard-keyboard-settings", "start-app name=…",
// "reset-video". A type it does not know ends the stream ("unknown type=N").
class ControlMessageDecoder {
public:
    struct Message {
        std::uint8_t type = 0;
        QString text; // the log line
        // For the server's own answers.
        std::uint8_t copyKey = 0;
        std::uint64_t sequence = 0;
        QString clipboard;
    };

    // Takes the next bytes from the socket; returns every message they
    // complete. Nothing more is read after a failure.
    std::vector<Message> feed(const QByteArray& bytes);
    bool failed() const { return failed_; }

private:
    std::optional<Message> next();

    QByteArray buffer_;
    bool failed_ = false;
};

} // namespace veltrane::test
