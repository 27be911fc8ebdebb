/*
 * Plays the program's short sounds through SDL. path accepts only four fixed names and returns
 * Sounds/<name>.wav under the resources folder, but only when that file exists. play loads the WAV
 * file and keeps a single audio device open across calls in static variables. It clears whatever
 * is still queued, so a new sound cuts off the previous one, and sets a timer to close the device
 * once the sound has had time to finish. Every successful SDL_InitSubSystem is paired with exactly
 * one SDL_QuitSubSystem: on failure, right away when a device is already open, or when the timer
 * closes the device.
 */
#include "Veltrane/Core/Common/linux/SystemSound.h"

#include "Veltrane/Core/Common/ResourceLocator.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTimer>

#include <SDL.h>

namespace veltrane {

Q_LOGGING_CATEGORY(lcSystemSound, "com.sarnolt.app.sounds")

QString SystemSound::path(const QString& name) {
    static const QStringList known{QStringLiteral("Ping"), QStringLiteral("Glass"), QStringLiteral("Pop"),
                                   QStringLiteral("Tink")};
    // An unknown name returns empty before the file system is touched.
    if (!known.contains(name)) return {};
    const QString file = QDir(ResourceLocator::resourcesFolder()).filePath(QStringLiteral("Sounds/%1.wav").arg(name));
    return QFileInfo(file).isFile() ? file : QString();
}

bool SystemSound::play(const QString& name) {
    const QString file = path(name);
    if (file.isEmpty()) {
        qCWarning(lcSystemSound) << "no sound named" << name;
        return false;
    }
    // SDL counts calls to SDL_InitSubSystem, so each successful call here needs exactly one
    // matching quit.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        qCWarning(lcSystemSound) << "no audio output for sounds:" << SDL_GetError();
        return false;
    }
    SDL_AudioSpec spec{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(file.toLocal8Bit().constData(), &spec, &samples, &length)) {
        qCWarning(lcSystemSound) << "sound" << name << "could not be read:" << SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    // One output for every sound, opened in the sounds' own format (all of
    // them are 16-bit mono 44.1 kHz); a new sound replaces one still playing,
    // and the output closes once the last sound had time to play out.
    static SDL_AudioDeviceID device = 0;
    static quint64 generation = 0;
    if (device == 0) {
        // The device is opened in the format of the first sound loaded, and later sounds are
        // queued into it without conversion.
        device = SDL_OpenAudioDevice(nullptr, 0, &spec, nullptr, 0);
        if (device == 0) {
            qCWarning(lcSystemSound) << "no audio output for sounds:" << SDL_GetError();
            SDL_FreeWAV(samples);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
    } else {
        // Undoes only this call's init; the subsystem stays up while the device is open.
        SDL_QuitSubSystem(SDL_INIT_AUDIO); // the open output already holds the subsystem
    }
    // Dropping the audio still queued is what lets a new sound replace one that is playing.
    SDL_ClearQueuedAudio(device);
    SDL_QueueAudio(device, samples, length);
    SDL_FreeWAV(samples);
    SDL_PauseAudioDevice(device, 0);
    // For example, 44100 Hz × 1 channel × 2 bytes gives 88200 bytes per second.
    const int bytesPerSecond = spec.freq * spec.channels * (SDL_AUDIO_BITSIZE(spec.format) / 8);
    // A 44100-byte sound therefore plays for 500 ms, plus 200 ms of margin, giving 700 ms. A zero
    // rate falls back to one second.
    const int milliseconds = bytesPerSecond > 0 ? static_cast<int>(qint64(length) * 1000 / bytesPerSecond) + 200 : 1000;
    // Each play bumps the generation, so when an earlier timer fires it returns without closing
    // the device the newer sound is using.
    const quint64 mine = ++generation;
    // The timer has no context object; it runs on the calling thread's event loop.
    QTimer::singleShot(milliseconds, [mine] {
        if (mine != generation || device == 0) return;
        SDL_CloseAudioDevice(device);
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    });
    return true;
}

} // namespace veltrane
