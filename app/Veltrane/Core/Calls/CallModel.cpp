/*
 * Holds the state of the one call that the call panel draws. Each setter stores a value only when
 * it differs from the current one and then emits changed(), so a repeated value causes no redraw.
 * A new name clears the placeholder flag, and setPlaceholderName sets it again afterwards.
 * statusLine() builds the panel's second line from the phase, the elapsed time, the audio route
 * and the mute flag.
 */
#include "Veltrane/Core/Calls/CallModel.h"

#include <QCoreApplication>

namespace veltrane {

namespace {
// Looks up each label in the "Calls" translation context, so every string the panel shows can be
// localised.
QString text(const char* english) { return QCoreApplication::translate("Calls", english); }
} // namespace

CallModel::CallModel(QObject* parent) : QObject(parent) {}

// The setter body shared by the simple properties: `extra` runs after the store and before
// changed(). For example, setMuted(true) called twice emits changed() only once.
#define VELTRANE_CALL_SETTER(Name, field, Type, extra)                                                                 \
    void CallModel::Name(Type value) {                                                                                 \
        if (field == value) return;                                                                                    \
        field = value;                                                                                                 \
        extra;                                                                                                         \
        emit changed();                                                                                                \
    }

// setPhase also emits phaseChanged() ahead of changed(). setName clears the placeholder flag only
// when the name actually changes.
VELTRANE_CALL_SETTER(setPhase, phase_, Phase, emit phaseChanged())
VELTRANE_CALL_SETTER(setName, name_, const QString&, nameIsPlaceholder_ = false)

void CallModel::setPlaceholderName(const QString& shown) {
    setName(shown);
    // This must come after setName, because setName's extra step clears the flag when the text
    // differs. Reversing the two would leave a new placeholder unmarked.
    nameIsPlaceholder_ = true;
}
VELTRANE_CALL_SETTER(setDetail, detail_, const QString&, (void)0)
VELTRANE_CALL_SETTER(setMuted, muted_, bool, (void)0)
VELTRANE_CALL_SETTER(setElapsed, elapsed_, double, (void)0)
VELTRANE_CALL_SETTER(setShowKeypad, showKeypad_, bool, emit showKeypadChanged())
VELTRANE_CALL_SETTER(setDigits, digits_, const QString&, (void)0)
VELTRANE_CALL_SETTER(setOnMacAudio, onMacAudio_, bool, (void)0)
VELTRANE_CALL_SETTER(setSpeakerphone, speakerphone_, bool, (void)0)
VELTRANE_CALL_SETTER(setAudioRoute, audioRoute_, const QString&, (void)0)
#undef VELTRANE_CALL_SETTER

void CallModel::setPhoto(const QImage& value) {
    // Two null images count as equal, so clearing a photo that is already absent emits nothing.
    if (photo_.isNull() && value.isNull()) return;
    // Images that share a cache key hold the same data, so setting the same photo again emits
    // nothing.
    if (!photo_.isNull() && !value.isNull() && photo_.cacheKey() == value.cacheKey()) return;
    photo_ = value;
    emit changed();
}

QString CallModel::audioRouteDescription() const {
    // Only these four route keys have their own label; any other route string falls back to the
    // phone-audio label.
    if (audioRoute_ == QLatin1String("mac")) return text("Computer Speakers");
    if (audioRoute_ == QLatin1String("speaker")) return text("Speakerphone");
    if (audioRoute_ == QLatin1String("bluetooth")) return text("Galaxy Buds / Headset");
    if (audioRoute_ == QLatin1String("headset")) return text("Headset");
    return text("Phone Audio");
}

QString CallModel::statusLine() const {
    switch (phase_) {
    case Phase::ringing:
        return detail_.isEmpty() ? text("Incoming call") : detail_;
    case Phase::active: {
        // A negative elapsed time is clamped to zero and fractions are dropped. For example, 125.7
        // becomes 125, which is shown as "2:05".
        const long long seconds = static_cast<long long>(elapsed_ < 0 ? 0 : elapsed_);
        QString line = QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
        line += QStringLiteral("  ·  ") + audioRouteDescription();
        if (muted_) line += QStringLiteral("  ·  ") + text("Muted");
        return line;
    }
    case Phase::ended:
        return text("Call ended");
    }
    // Reached only for a phase value outside the enum's three cases.
    return {};
}

} // namespace veltrane
