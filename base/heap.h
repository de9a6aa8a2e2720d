#pragma once

// How the process gives memory back to the system after large batches.
//
// A frame body is up to 4 MiB, and opening and reading one makes a few more
// buffers of about that size. By default glibc's malloc raises its mmap
// threshold each time such a buffer is freed, and from then on serves them
// from its arenas, which keep freed memory resident: the receiver then stays
// at its peak long after the batches have gone.

#include <chrono>

#include "base/queue.h"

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

// The same after a burst of small work, such as a flood of short
// connections: each leaves small blocks freed all over the arenas, which
// stay resident until released. Runs releaseFreed() on `queue` once
// kSettle has passed; calls made meanwhile, from any queue, join that one,
// so a long burst costs one release per kSettle and the last comes after
// it ends. Process-wide, like the heap; any thread.
void releaseFreedSoon(Queue& queue);
inline constexpr std::chrono::seconds kSettle{1};

}  // namespace dovra::heap
