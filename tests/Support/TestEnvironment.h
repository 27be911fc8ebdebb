#pragma once

namespace veltrane::test {

// Points HOME and the XDG data, cache and config folders at a fresh temporary
// folder for this test process (removed at exit), so that no test reads or
// writes the user's own settings, caches or app data.
void isolateUserFolders();

} // namespace veltrane::test
