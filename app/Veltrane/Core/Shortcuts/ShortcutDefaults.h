#pragma once

namespace veltrane {

class UserDefaults;

// The settings store that the Quick Bar, hotkey and keymap stores read and
// write: the user's own, unless one is put in its place (tests do, with a
// store of their own). Main thread only.
struct ShortcutDefaults {
    static UserDefaults& get();

    // Puts `defaults` in place for as long as it lives.
    class Scope {
    public:
        explicit Scope(UserDefaults& defaults);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        UserDefaults* previous_;
    };
};

} // namespace veltrane
