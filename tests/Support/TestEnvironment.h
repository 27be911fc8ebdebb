#pragma once

namespace veltrane::test {

// Points HOME and the XDG data, cache and config folders at a fresh temporary
// folder for this test process (removed at exit), so that no test reads or
// writes the user's own settings, caches or app data.
void isolateUserFolders();

// Sound goes to SDL's dummy driver, which plays in real time into nothing:
// tests need no sound card. Set here rather than in CTest's environment so
// that running a suite by hand behaves the same.
void useDummySoundOutput();

} // namespace veltrane::test
