#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>

namespace veltrane {

// The call panel's state: the one call in progress, as the pill draws it.
// The call manager owns it and wires its callbacks. Main thread only.
class CallModel : public QObject {
    Q_OBJECT
public:
    enum class Phase { ringing, active, ended };

    explicit CallModel(QObject* parent = nullptr);

    Phase phase() const { return phase_; }
    void setPhase(Phase value);
    QString name() const { return name_; }
    // A caller's name or number; it replaces a placeholder.
    void setName(const QString& value);
    // "Incoming Call" or "Outgoing Call" (as shown, in the interface's
    // language) while nobody is known yet: a name or number that comes later
    // replaces it. Known by this flag, never by comparing the shown text.
    void setPlaceholderName(const QString& shown);
    bool nameIsPlaceholder() const { return nameIsPlaceholder_; }
    QString detail() const { return detail_; }
    void setDetail(const QString& value);
    QImage photo() const { return photo_; } // null: none
    void setPhoto(const QImage& value);
    bool muted() const { return muted_; }
    void setMuted(bool value);
    double elapsed() const { return elapsed_; }
    void setElapsed(double value);
    bool showKeypad() const { return showKeypad_; }
    void setShowKeypad(bool value);
    QString digits() const { return digits_; }
    void setDigits(const QString& value);
    bool onMacAudio() const { return onMacAudio_; }
    void setOnMacAudio(bool value);
    bool speakerphone() const { return speakerphone_; }
    void setSpeakerphone(bool value);
    QString audioRoute() const { return audioRoute_; }
    void setAudioRoute(const QString& value);

    // Where the call's audio is heard, as the status line names it.
    QString audioRouteDescription() const;
    // The pill's second line for the current phase.
    QString statusLine() const;

    // The user's actions; each does nothing until the call manager sets it.
    std::function<void()> onAccept = [] {};
    std::function<void()> onDecline = [] {};
    std::function<void()> onEnd = [] {};
    std::function<void()> onMute = [] {};
    std::function<void()> onToggleSpeakerphone = [] {};
    std::function<void(const QString&)> onDigit = [](const QString&) {};

signals:
    // One signal for every published property: the pill redraws on any.
    void changed();
    void phaseChanged();
    void showKeypadChanged();

private:
    Phase phase_ = Phase::ringing;
    QString name_;
    bool nameIsPlaceholder_ = false;
    QString detail_;
    QImage photo_;
    bool muted_ = false;
    double elapsed_ = 0;
    bool showKeypad_ = false;
    QString digits_;
    bool onMacAudio_ = true;
    bool speakerphone_ = false;
    QString audioRoute_ = QStringLiteral("mac");
};

} // namespace veltrane
