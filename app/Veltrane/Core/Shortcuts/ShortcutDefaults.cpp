/*
 * Hands the shortcut stores the standard settings store, or the one the innermost live Scope put
 * in place; ending a Scope restores the previous choice.
 */
#include "Veltrane/Core/Shortcuts/ShortcutDefaults.h"

#include "SharedModels/UserDefaults.h"

namespace veltrane {

namespace {
UserDefaults* replacement = nullptr;
}

UserDefaults& ShortcutDefaults::get() { return replacement ? *replacement : UserDefaults::standard(); }

ShortcutDefaults::Scope::Scope(UserDefaults& defaults) : previous_(replacement) { replacement = &defaults; }

ShortcutDefaults::Scope::~Scope() { replacement = previous_; }

} // namespace veltrane
