#pragma once

#include "Veltrane/Core/GameInput/ControllerSource.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace veltrane {

class GameKeymapStore;
class MirrorWindow;
class MirrorWindowSource;

// Plays the game keymap from a game controller: the left stick and direction
// pad hold "A", "D" and "W", the face buttons and triggers "SPACE", "S", "J"
// and "K"; each key down or up becomes a touch at the active profile's
// binding of that key on the first visible mirror window, while the keymap
// is playing. A key is down while any input holds it. Every touch that went
// down is remembered and its up goes to the same window with the same
// pointer: on release, when its pad leaves, when the keymap stops playing,
// or when another window becomes the target.
class GameControllerBridge : public QObject {
    Q_OBJECT
public:

    GameControllerBridge(std::unique_ptr<ControllerSource> source, MirrorWindowSource& windows,
                         GameKeymapStore& store, QObject* parent = nullptr);
    ~GameControllerBridge() override;

    // Begins watching; later calls do nothing.
    void startMonitoring();

    const std::optional<QString>& connectedControllerName() const { return connectedControllerName_; }
    bool hasConnectedController() const { return hasConnectedController_; }
    bool isMonitoring() const { return isMonitoring_; }
    // The keys the sticks and direction pads hold ("A", "D", "W").
    const QSet<QString>& activeLeftPressed() const { return activeLeftPressed_; }
    // The keys whose touch is down on a phone now.
    QStringList heldTouches() const;

    ControllerSource& source() const { return *source_; }

signals:
    void connectedControllerNameChanged();
    void hasConnectedControllerChanged();

private:
    struct Touch {
        std::weak_ptr<MirrorWindow> window;
        quint64 pointerId = 0;
        qint32 x = 0, y = 0;
        quint16 width = 0, height = 0;
    };

    void handleConnect(int id, const QString& name);
    void handleDisconnect(int id);
    void handleDirectional(int id, double x, double y);
    // An input of a pad holds or lets go of a key.
    void setHeld(int id, ControllerSource::Input input, const QString& key, bool pressed);
    void dispatchVirtualKey(const QString& keyLabel, bool pressed);
    void release(const QString& keyLabel);
    void releaseAll();
    // Lifts the touches of a window that is no longer the target, and all of
    // them once the keymap stops playing.
    void checkHeldTouches();

    std::unique_ptr<ControllerSource> source_;
    MirrorWindowSource& windows_;
    GameKeymapStore& store_;
    std::optional<QString> connectedControllerName_;
    bool hasConnectedController_ = false;
    bool isMonitoring_ = false;
    QSet<QString> activeLeftPressed_;
    // Which inputs of which pad hold each key.
    QHash<QString, QSet<QPair<int, int>>> holders_;
    QHash<QString, Touch> touches_;
    QTimer targetCheck_;
};

} // namespace veltrane
