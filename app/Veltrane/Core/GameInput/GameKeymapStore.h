#pragma once

#include "Veltrane/Core/GameInput/GameProfile.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace veltrane {

class UserDefaults;

// All game keymap profiles (GameInputPreferences::profiles, JSON data), the
// active one and whether the keymap is in use. The active index and the in-use
// flag start at 0 and false on every run and are never stored; every change to
// the profiles is written at once. Stored profiles that cannot be read are
// kept aside (GameInputPreferences::unreadableProfiles) before anything is
// written over them. Main thread only.
class GameKeymapStore : public QObject {
    Q_OBJECT
public:

    explicit GameKeymapStore(UserDefaults& defaults, QObject* parent = nullptr);

    int currentProfileIndex() const { return currentProfileIndex_; }
    void setCurrentProfileIndex(int index);
    const QList<GameProfile>& profiles() const { return profiles_; }
    void setProfiles(QList<GameProfile> profiles);
    bool isSessionActive() const { return isSessionActive_; }
    void setIsSessionActive(bool active);

    // The profile at the current index clamped into the list (the built-ins
    // are made first when there is none). Writing replaces it and saves.
    GameProfile activeProfile();
    void setActiveProfile(const GameProfile& profile);
    // In use and the active profile enabled; writing sets both and saves.
    bool isEnabled();
    void setIsEnabled(bool enabled);
    // "Racing" for index 0, "Action/FPS" for any other.
    QString activeProfileIndexLabel() const;

    // False when nothing was written.
    bool save();
    // The next profile becomes active and live.
    void cycleProfile();
    // Moves a binding of the active profile, each coordinate clamped to
    // 0.02 … 0.98 (not-a-number to 0.98).
    void updatePosition(const QUuid& id, double normX, double normY);
    // Appends a binding to the active profile with the smallest pointer id
    // from 100 up that no binding of it uses.
    void addBinding(const QString& keyLabel, quint16 keyCode, double normX, double normY, const QString& label);
    void removeBinding(const QUuid& id);

    // The racing and action profiles, off, with fresh binding ids.
    static QList<GameProfile> builtinProfiles();

signals:
    void currentProfileIndexChanged();
    void profilesChanged();
    void isSessionActiveChanged();

private:
    void load();
    void initDefaultProfiles();
    int clampedIndex() const;

    UserDefaults& defaults_;
    int currentProfileIndex_ = 0;
    QList<GameProfile> profiles_;
    bool isSessionActive_ = false;
    // The stored value that could not be read, until it has been kept aside.
    std::optional<QVariant> unreadable_;
};

} // namespace veltrane
