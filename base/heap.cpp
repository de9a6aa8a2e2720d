#include "base/heap.h"

#include <malloc.h>

namespace dovra::heap {
namespace {

// glibc's own starting threshold; setting it explicitly is what stops it
// from rising.
constexpr int kMapThreshold = 128 * 1024;

}  // namespace

void mapLargeBuffers() { mallopt(M_MMAP_THRESHOLD, kMapThreshold); }

void releaseFreed() { malloc_trim(0); }

}  // namespace dovra::heap
