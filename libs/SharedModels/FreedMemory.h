#pragma once

namespace veltrane::FreedMemory {

// The C library's allocator keeps memory that was freed for later use, in a
// heap of each thread that allocated it; what the pictures of a mirror
// session took stays there, out of the system's reach, after the session
// and its threads are gone, and the next session's threads take new heaps.
// These hand what the heaps keep free back to the system.

// Soon, once the work that asked has had time to let go of the rest (calls
// close together make one), on a thread of its own. Any thread.
void giveBackSoon();

// Now, on the calling thread.
void giveBack();

} // namespace veltrane::FreedMemory
