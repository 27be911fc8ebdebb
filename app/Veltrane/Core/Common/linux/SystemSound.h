#pragma once

#include <QString>

namespace veltrane {

// The program's own short sounds ("Ping", "Glass", "Pop", "Tink"), WAV files
// under Resources/Sounds, played once each through SDL2's audio output.
struct SystemSound {
    // Starts the sound and returns at once; false (with a log line) when the
    // sound or the audio output is missing.
    static bool play(const QString& name);
    // The file of a named sound, empty when there is none.
    static QString path(const QString& name);
};

} // namespace veltrane
