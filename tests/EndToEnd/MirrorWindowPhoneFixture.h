#pragma once

#include "MirrorPhoneFixture.h"

#include "ScrcpyClient/MirrorOptions.h"
#include "SharedModels/Clock.h"
#include "TestSupport/RunTask.h"
#include "Veltrane/Core/GameInput/GameKeymapStore.h"
#include "Veltrane/Core/Privacy/ProximityPrivacyManager.h"
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"
#include "Veltrane/Gui/Mirror/MirrorWindowController.h"

#include <memory>

namespace veltrane::test {

// A real mirror window on the emulated phone, for which the test plays the
// coordinator: it makes the window, starts its session and binds it.
class MirrorWindowPhoneFixture : public MirrorPhoneFixture {
protected:
    void TearDown() override {
        closeWindow();
        MirrorPhoneFixture::TearDown();
    }

    // Closes the window, if there is one, and waits until it has closed.
    void closeWindow() {
        if (!window) return;
        window->close();
        runTask(window->closed());
        window.reset();
    }

    // Shows the window and starts its session (at most 640 pixels), as the
    // coordinator does before it binds the window.
    void startSession() {
        window->show();
        launcher = std::make_shared<ScrcpyServerLauncher>(client(), serial, resources());
        ScrcpyOptions options = mirrorOptions();
        options.maxSize = 640;
        runTask(window->startSession(launcher, options));
    }

    // The control messages the phone's mirror server has had this session.
    QStringList control() const {
        const auto run = mirror->run(launcher->sessionId());
        return run ? run->control : QStringList();
    }

    ManualClock clock;
    // What the window's controls follow and play, made before the window so
    // that they outlive it.
    ProximityPrivacyManager privacy;
    GameKeymapStore keymaps{ShortcutDefaults::get()};
    std::unique_ptr<MirrorWindowController> window;
    std::shared_ptr<ScrcpyServerLauncher> launcher;
};

} // namespace veltrane::test
