#include "base/heap.h"

#include <malloc.h>

#include <atomic>
#include <memory>

namespace dovra::heap {
namespace {

// glibc's own starting threshold; setting it explicitly is what stops it
// from rising.
constexpr int kMapThreshold = 128 * 1024;

// Set while a releaseFreedSoon() task is on its way.
std::atomic<bool> releasePending{false};

// Held by that task: it lets go when the task has run, or when a queue
// that closed first drops it unrun, so that the next call asks again.
struct PendingRelease {
  PendingRelease() = default;
  PendingRelease(const PendingRelease&) = delete;
  PendingRelease& operator=(const PendingRelease&) = delete;
  ~PendingRelease() { releasePending.store(false); }
};

}  // namespace

void mapLargeBuffers() { mallopt(M_MMAP_THRESHOLD, kMapThreshold); }

void releaseFreed() { malloc_trim(0); }

void releaseFreedSoon(Queue& queue) {
  if (releasePending.exchange(true)) return;
  queue.after(kSettle, [pending = std::make_shared<PendingRelease>()]() mutable {
    // What is freed from here on needs a release of its own.
    pending.reset();
    releaseFreed();
  });
}

}  // namespace dovra::heap
