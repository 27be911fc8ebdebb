#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace veltrane {

// The steps that bring a phone from the adb server's list to its first
// picture on screen, each marked when it is reached. With the logging
// category "com.sarnolt.app.attach" at debug level every mark is logged with
// the time since the phone was listed, so a slow start shows where it waits;
// a benchmark or a test may also take the marks through a sink.
class AttachTrace {
public:
    enum class Step {
        listed,           // the device monitor published the phone online
        enriched,         // its properties (SDK level, maker) are known
        decided,          // the coordinator chose to mirror it and started
        phoneSettings,    // fold state reset and display picked
        pushed,           // the server archive is on the phone
        serverStarted,    // the tunnel stands and the server was asked to run
        socketsConnected, // every stream socket accepted, the video header read
        firstPacket,      // the first picture's packet arrived
        firstPicture,     // the decoder gave the first picture
        firstPaint,       // the window painted a picture
    };
    static constexpr int stepCount = int(Step::firstPaint) + 1;
    using TimePoint = std::chrono::steady_clock::time_point;
    using Sink = std::function<void(const QString& serial, Step step, TimePoint at)>;

    // Any thread. Cheap when nobody listens.
    static void mark(const QString& serial, Step step);
    // Replaces the sink (empty: none). The sink runs on the marking thread.
    static void setSink(Sink sink);
    static const char* name(Step step);
};

} // namespace veltrane
