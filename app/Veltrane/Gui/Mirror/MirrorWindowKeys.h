#pragma once

#include "Veltrane/Gui/Mirror/MirrorOverlayBar.h"

namespace veltrane {

class MirrorWindowControls;
class MirrorWindowController;

// How the window's controls hand their phone keys, rotation, screen, fold,
// audio and keymap operations to the Quick Bar and to the window's binding
// and closing steps.
void installKeyHandlers(MirrorWindowControls& controls, MirrorOverlayBar::Handlers& handlers);
void installKeySteps(MirrorWindowControls& controls, MirrorWindowController& window);

} // namespace veltrane
