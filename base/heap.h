#pragma once

// How the process gives memory back to the system after large batches.
//
// A frame body is up to 4 MiB, and opening and reading one makes a few more
// buffers of about that size. By default glibc's malloc raises its mmap
// threshold each time such a buffer is freed, and from then on serves them
// from its arenas, which keep freed memory resident: the receiver then stays
// at its peak long after the batches have gone.

namespace dovra::heap {

// Serves every allocation of 128 KiB or more with a mapping of its own,
// unmapped as soon as it is freed, and keeps that threshold from moving.
// Process-wide. Call once at start, before other threads exist; failing
// only costs memory, so nothing is reported.
void mapLargeBuffers();

// Hands the free pages of every malloc arena back to the system. Call after
// a batch has been handled, on any thread; it takes the arenas' locks in
// turn; after a 4 MiB batch it took 0.2 to 1.4 ms.
void releaseFreed();

}  // namespace dovra::heap
